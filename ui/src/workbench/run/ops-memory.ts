// OpsMemory: the capability commands that returned output before, kept in
// browser storage newest first, so a later diagnosis of the same kind of
// device asks for the command that worked instead of the catalogue's.
import { randomBase36 } from "./sessions";

export const OPS_MEMORY_KEY = "opsCommandExperiences";
export const OPS_MEMORY_LIMIT = 500;

export interface CommandExperience {
  id: string;
  capability: string;
  vendor: string;
  model?: string;
  deviceId?: string;
  command: string;
  label?: string;
  query?: string;
  successCount: number;
  lastSuccessAt: string;
  source: string;
}

/** What is remembered of a command that worked; the entry's id, count and time are the memory's. */
export type CommandToRemember = Omit<CommandExperience, "id" | "successCount" | "lastSuccessAt">;

/** The command as it is compared and kept: white space folded to one blank, trimmed. */
export const foldCommand = (command: string) => command.replace(/\s+/g, " ").trim();

const text = (v: unknown): string | undefined => (typeof v === "string" && v !== "" ? v : undefined);

function readEntry(value: unknown): CommandExperience | null {
  if (!value || typeof value !== "object") return null;
  const e = value as Record<string, unknown>;
  if (typeof e.id !== "string" || typeof e.capability !== "string" || typeof e.vendor !== "string" || typeof e.command !== "string") return null;
  return {
    id: e.id, capability: e.capability, vendor: e.vendor, command: e.command,
    ...(text(e.model) ? { model: text(e.model) } : {}),
    ...(text(e.deviceId) ? { deviceId: text(e.deviceId) } : {}),
    ...(text(e.label) ? { label: text(e.label) } : {}),
    ...(text(e.query) ? { query: text(e.query) } : {}),
    successCount: typeof e.successCount === "number" && Number.isFinite(e.successCount) ? e.successCount : 1,
    lastSuccessAt: typeof e.lastSuccessAt === "string" ? e.lastSuccessAt : "",
    source: typeof e.source === "string" ? e.source : "",
  };
}

/** The remembered commands, newest first; a list that cannot be read counts as empty. */
export function loadExperiences(storage: Storage = window.localStorage): CommandExperience[] {
  try {
    const parsed: unknown = JSON.parse(storage.getItem(OPS_MEMORY_KEY) ?? "[]");
    return Array.isArray(parsed) ? parsed.map(readEntry).filter((e): e is CommandExperience => e !== null) : [];
  } catch {
    return [];
  }
}

function saveExperiences(list: CommandExperience[], storage: Storage): void {
  storage.setItem(OPS_MEMORY_KEY, JSON.stringify(list.slice(0, OPS_MEMORY_LIMIT)));
}

const same = (a: string | undefined, b: string | undefined) => (a ?? "") === (b ?? "");

/**
 * Remembers a command that worked: a repeat raises its count and renews its
 * time, query, label and source; anything else goes first as a new entry.
 * An empty command is not kept. Answers the entry as stored.
 */
export function rememberCommand(input: CommandToRemember, storage: Storage = window.localStorage, now = new Date()): CommandExperience | null {
  const command = foldCommand(input.command);
  if (command === "") return null;
  const list = loadExperiences(storage);
  const at = now.toISOString();
  const index = list.findIndex(
    (e) => e.capability === input.capability && e.vendor === input.vendor && same(e.model, input.model) && same(e.deviceId, input.deviceId) && e.command === command,
  );
  let entry: CommandExperience;
  if (index >= 0) {
    const known = list[index]!;
    entry = {
      ...known, successCount: known.successCount + 1, lastSuccessAt: at, source: input.source,
      ...(input.query ? { query: input.query } : {}), ...(input.label ? { label: input.label } : {}),
    };
    list[index] = entry;
  } else {
    entry = {
      id: `cmd_exp_${now.getTime()}_${randomBase36(6)}`, capability: input.capability, vendor: input.vendor, command,
      ...(input.model ? { model: input.model } : {}), ...(input.deviceId ? { deviceId: input.deviceId } : {}),
      ...(input.label ? { label: input.label } : {}), ...(input.query ? { query: input.query } : {}),
      successCount: 1, lastSuccessAt: at, source: input.source,
    };
    list.unshift(entry);
  }
  saveExperiences(list, storage);
  return entry;
}

/**
 * The remembered command for a capability on a device: entries of that
 * capability and vendor whose device and model do not contradict the
 * device's, the same device first, then the same model, then the higher
 * count, then the later success.
 */
export function lookupCommand(
  capability: string,
  vendor: string,
  device: { id?: string; model?: string },
  storage: Storage = window.localStorage,
): CommandExperience | null {
  const fits = (mine: string | undefined, theirs: string | undefined) => !mine || !theirs || mine === theirs;
  const candidates = loadExperiences(storage).filter(
    (e) => e.capability === capability && e.vendor === vendor && fits(e.deviceId, device.id) && fits(e.model, device.model),
  );
  const score = (e: CommandExperience) => [
    device.id && e.deviceId === device.id ? 1 : 0,
    device.model && e.model === device.model ? 1 : 0,
    e.successCount,
    Date.parse(e.lastSuccessAt) || 0,
  ];
  candidates.sort((a, b) => {
    const x = score(a);
    const y = score(b);
    for (let i = 0; i < x.length; i++) if (x[i] !== y[i]) return y[i]! - x[i]!;
    return 0;
  });
  return candidates[0] ?? null;
}
