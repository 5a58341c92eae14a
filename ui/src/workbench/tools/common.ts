// Shared pieces of the workbench tools: the device list of a run, the
// device line, the modules' device look-up, the latest stored
// configuration, and the live-read gate that keeps device reads inside an
// approval or a session grant.
import type { CollectOptions } from "../../device-runs/collect";
import { type ConfigVersion, type Device, resolveDeviceCommands } from "../../inventory";
import type { EvidenceCommand } from "../analysis/types";
import { pickText } from "../../shared/i18n";
import { deviceNamedIn, UNKNOWN_IP } from "../intents/devices";
import { ipv4Of } from "../intents/rules";
import { liveReadRefusal } from "./registry";
import type { ToolRun, WorkbenchServices } from "./types";

/** The run's device list when it has one, else the device store's. */
export async function devicesOf(run: ToolRun, services: WorkbenchServices): Promise<Device[]> {
  const given = run.context?.devices;
  if (Array.isArray(given) && given.length > 0) return given;
  try {
    return await services.listDevices();
  } catch {
    return [];
  }
}

export function deviceLine(d: Device): string {
  return `- ${d.name} (${d.ip || UNKNOWN_IP}) | ${d.vendor || "未知厂商"} ${d.model ?? ""} | 状态: ${d.status || "未知"}`;
}

const lower = (v: unknown) => (typeof v === "string" ? v.toLowerCase() : "");

/**
 * The asset and operations look-up: the address in the query decides alone;
 * otherwise the first device whose name contains the query, else vendor,
 * else model (`byNameOnly`: the name only); else a device the query names.
 */
export function findDevice(devices: Device[], query: string, byNameOnly = false): Device | null {
  const ip = ipv4Of(query);
  if (ip) return devices.find((d) => d.ip === ip) ?? null;
  const q = query.trim().toLowerCase();
  if (q === "") return null;
  const byName = devices.find((d) => lower(d.name).includes(q));
  if (byName) return byName;
  const byFacts = byNameOnly
    ? undefined
    : (devices.find((d) => lower(d.vendor).includes(q)) ?? devices.find((d) => lower(d.model).includes(q)));
  return byFacts ?? deviceNamedIn(devices, q);
}

/** The newest stored configuration version by time stamp, or null. */
export function latestVersionOf(device: Pick<Device, "configVersions">): ConfigVersion | null {
  let latest: ConfigVersion | null = null;
  for (const v of device.configVersions ?? []) {
    if (!v || typeof v.config !== "string") continue;
    if (!latest || Date.parse(v.timestamp) > Date.parse(latest.timestamp)) latest = v;
  }
  return latest;
}

/** Whether the run holds a live read (approval or session grant) that covers these devices. */
export function liveReadCovers(run: ToolRun, devices: Array<Pick<Device, "id">>): boolean {
  const grant = run.liveRead;
  if (!grant || typeof grant.id !== "string" || grant.id === "") return false;
  if (grant.deviceIds === "all") return true;
  const ids = Array.isArray(grant.deviceIds) ? grant.deviceIds : [];
  return devices.length > 0 && devices.every((d) => ids.includes(d.id));
}

/** null when the read may run, else the refusal text naming the tool. */
export function liveReadGate(tool: string, run: ToolRun, devices: Array<Pick<Device, "id">>): string | null {
  return liveReadCovers(run, devices) ? null : liveReadRefusal(tool);
}

export const BULK_WORDS = /批量|全部|所有|全网/;
export const bulkConfirmationText = () =>
  pickText(
    "全量采集会读取设备清单中的每一台设备，需要明确确认后才能执行。",
    "A collection of the whole inventory reads every device in it and runs only after you confirm it.",
  );

// The collector reads an empty key list as "every command": a key no template has selects none.
const APPROVED_ONLY = ["approved_commands_only"];

/**
 * Collector options that run exactly these commands: a template key runs as
 * the template's command only when that is the approved text (so its answer
 * is parsed as the collector parses it); anything else runs as approved.
 * The approved reads share one login.
 */
export function approvedCollectOptions(device: Device, commands: EvidenceCommand[]): CollectOptions {
  const templates = resolveDeviceCommands(device);
  const asTemplate = commands.filter((c) => (templates[c.key] ?? "").trim() !== "" && templates[c.key]!.trim() === c.command.trim());
  const builtin = asTemplate.map((c) => c.key);
  const custom = commands.filter((c) => !asTemplate.includes(c)).map((c) => ({ key: c.key, label: c.label ?? c.key, command: c.command, section: "diagnosis" }));
  return {
    commandKeys: builtin.length > 0 ? builtin : APPROVED_ONLY,
    customCommands: custom,
    customCommandKeys: custom.length > 0 ? custom.map((c) => c.key) : APPROVED_ONLY,
    oneSession: true,
  };
}

/**
 * The approved command of one key: its text, undefined when the live read
 * lists no commands (the device's template runs), or null when the approval
 * lists commands but not this one: the engineer struck it, so nothing reads it.
 */
export function approvedCommandOf(run: ToolRun, key: string): string | null | undefined {
  const listed = run.liveRead?.commands;
  if (!listed) return undefined;
  return listed.find((c) => c.key === key)?.command ?? null;
}

export const configReadStruckText = () =>
  pickText("本次批准的只读命令不含配置读取（get_config），未读取配置。", "The approved read-only commands do not include the configuration read (get_config); the configuration was not read.");
