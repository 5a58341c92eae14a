// Command templates (per vendor, device group or device) and the template
// library (vendor-wide profiles), both kept in browser storage only, and
// the resolution of the commands a device is sent for each capability.
import { isEnglish } from "../shared/i18n";
import {
  DeviceCommandCatalog,
  defaultCommandsFor,
  deviceVendorKey,
  normalizeVendor,
  templateLooksJuniper,
  VENDOR_LABELS,
  vendorEnglishName,
  isVendorLabel,
  type VendorFacts,
  type VendorLabel,
} from "./vendors";

export const TEMPLATES_KEY = "deviceCommandTemplates";
export const TEMPLATES_MIGRATION_KEY = "deviceCommandTemplatesMigrationVersion";
export const PROFILES_KEY = "deviceCommandTemplateProfiles";
export const PROFILES_MIGRATION_KEY = "deviceCommandTemplateProfilesMigrationVersion";
export const TEMPLATE_MIGRATION = "juniper-v1";

export type TemplateScope = "vendor" | "device_group" | "device";
export type CustomCommandSection = "general" | "hardware" | "config";

export interface CustomCommand {
  key: string;
  label: string;
  command: string;
  section: CustomCommandSection | string;
  hint?: string;
}

export interface CommandTemplate {
  id: string;
  name: string;
  scope: TemplateScope | string;
  vendor: string;
  deviceGroup?: string;
  deviceId?: string;
  /** Capability key → command; an empty text removes the capability. */
  commands: Record<string, string>;
  customCommands: CustomCommand[];
  removedKeys?: string[];
  enabled: boolean;
  updatedAt: string;
}

export interface CommandTemplateProfile {
  id: string;
  name: string;
  vendor: string;
  commands: Record<string, string>;
  customCommands: CustomCommand[];
  removedKeys?: string[];
  updatedAt: string;
}

/** One effective command of a device and where it comes from. */
export interface DescribedCommand {
  key: string;
  command: string;
  source: "default" | TemplateScope | string;
  label?: string;
  section?: string;
  hint?: string;
  isCustom?: true;
}

/** The slice of a device that template matching reads. */
export type TemplateDevice = VendorFacts & { id?: string; name?: string };

// ---- names --------------------------------------------------------------------------

export function defaultTemplateName(label: VendorLabel, english = isEnglish()): string {
  return english ? `${vendorEnglishName(label)} Default Commands` : `${label} 默认命令`;
}

export function defaultProfileName(label: VendorLabel, english = isEnglish()): string {
  return english ? `${vendorEnglishName(label)} Default Template` : `${label} 默认模板`;
}

function localisedName(stored: unknown, label: VendorLabel, nameOf: (l: VendorLabel, english: boolean) => string): string {
  const text = typeof stored === "string" ? stored : "";
  if (text === "" || text === nameOf(label, false) || text === nameOf(label, true)) return nameOf(label, isEnglish());
  return text;
}

// ---- defaults ---------------------------------------------------------------------------

const nowIso = () => new Date().toISOString();

export function defaultVendorTemplate(label: VendorLabel, now = nowIso()): CommandTemplate {
  return {
    id: `vendor-${label}`,
    name: defaultTemplateName(label),
    scope: "vendor",
    vendor: label,
    commands: { ...DeviceCommandCatalog[label] },
    customCommands: [],
    enabled: true,
    updatedAt: now,
  };
}

export function defaultVendorTemplates(): CommandTemplate[] {
  const now = nowIso();
  return VENDOR_LABELS.map((label) => defaultVendorTemplate(label, now));
}

export function defaultProfile(label: VendorLabel, now = nowIso()): CommandTemplateProfile {
  return {
    id: `profile-${label}`,
    name: defaultProfileName(label),
    vendor: label,
    commands: { ...DeviceCommandCatalog[label] },
    customCommands: [],
    updatedAt: now,
  };
}

export function defaultProfiles(): CommandTemplateProfile[] {
  const now = nowIso();
  return VENDOR_LABELS.map((label) => defaultProfile(label, now));
}

// ---- browser storage -------------------------------------------------------------------

function storage(): Storage | null {
  try {
    return typeof window !== "undefined" && window.localStorage ? window.localStorage : null;
  } catch {
    return null;
  }
}

function parseList(text: string): Record<string, unknown>[] {
  const value: unknown = JSON.parse(text);
  return Array.isArray(value) ? value.filter((v) => v !== null && typeof v === "object") : [];
}

function textCommands(value: unknown): Record<string, string> {
  const out: Record<string, string> = {};
  if (value && typeof value === "object" && !Array.isArray(value)) {
    for (const [key, command] of Object.entries(value)) if (typeof command === "string") out[key] = command;
  }
  return out;
}

function customList(value: unknown): CustomCommand[] {
  return Array.isArray(value) ? (value.filter((c) => c && typeof c === "object") as CustomCommand[]) : [];
}

/** Stored entries moved to "Juniper" once; the list and the flag are written back even when nothing matched. */
function migrate(
  store: Storage,
  list: Record<string, unknown>[],
  listKey: string,
  flagKey: string,
  idPrefix: string,
  renames: (entry: Record<string, unknown>) => boolean,
): Record<string, unknown>[] {
  if (store.getItem(flagKey) === TEMPLATE_MIGRATION) return list;
  const now = nowIso();
  const migrated = list.map((entry) => {
    if (!templateLooksJuniper(entry as Parameters<typeof templateLooksJuniper>[0])) return entry;
    const out: Record<string, unknown> = { ...entry, vendor: "Juniper", updatedAt: now };
    if (renames(entry) && typeof entry.id === "string" && entry.id.startsWith(idPrefix)) out.id = `${idPrefix}Juniper`;
    return out;
  });
  store.setItem(listKey, JSON.stringify(migrated));
  store.setItem(flagKey, TEMPLATE_MIGRATION);
  return migrated;
}

/** The effective templates: one per vendor label in label order (stored or default), then the others as stored. */
export function loadCommandTemplates(): CommandTemplate[] {
  try {
    const store = storage();
    const text = store?.getItem(TEMPLATES_KEY);
    if (!store || text === null || text === undefined) return defaultVendorTemplates();
    const list = migrate(store, parseList(text), TEMPLATES_KEY, TEMPLATES_MIGRATION_KEY, "vendor-", (e) => e.scope === "vendor");
    const byVendor = new Map<VendorLabel, CommandTemplate>();
    const others: CommandTemplate[] = [];
    for (const entry of list) {
      const template = entry as unknown as CommandTemplate;
      if (template.scope !== "vendor") {
        others.push({
          ...template,
          commands: textCommands(template.commands),
          customCommands: customList(template.customCommands),
          enabled: template.enabled !== false,
        });
        continue;
      }
      if (!isVendorLabel(template.vendor)) continue;
      const label = template.vendor;
      byVendor.set(label, {
        ...template,
        commands: { ...DeviceCommandCatalog[label], ...textCommands(template.commands) },
        customCommands: customList(template.customCommands),
        enabled: template.enabled !== false,
        name: localisedName(template.name, label, defaultTemplateName),
      });
    }
    const now = nowIso();
    return [...VENDOR_LABELS.map((label) => byVendor.get(label) ?? defaultVendorTemplate(label, now)), ...others];
  } catch (error) {
    console.error("加载命令模板失败:", error);
    return defaultVendorTemplates();
  }
}

export function saveCommandTemplates(list: CommandTemplate[]): void {
  try {
    const store = storage();
    if (!store) return;
    store.setItem(TEMPLATES_KEY, JSON.stringify(list));
    store.setItem(TEMPLATES_MIGRATION_KEY, TEMPLATE_MIGRATION);
  } catch (error) {
    console.error("保存命令模板失败:", error);
  }
}

/** The effective profiles: the stored ones in order, then a default for each label none covers. */
export function loadCommandProfiles(): CommandTemplateProfile[] {
  try {
    const store = storage();
    const text = store?.getItem(PROFILES_KEY);
    if (!store || text === null || text === undefined) return defaultProfiles();
    const list = migrate(store, parseList(text), PROFILES_KEY, PROFILES_MIGRATION_KEY, "profile-", () => true);
    if (list.length === 0) return defaultProfiles();
    const profiles = list.map((entry) => {
      const profile = entry as unknown as CommandTemplateProfile;
      const label = normalizeVendor(profile.vendor);
      const commands: Record<string, string> = { ...defaultCommandsFor(profile.vendor), ...textCommands(profile.commands) };
      for (const key of Array.isArray(profile.removedKeys) ? profile.removedKeys : []) {
        if (typeof key === "string") commands[key] = "";
      }
      return {
        ...profile,
        commands,
        removedKeys: [],
        customCommands: customList(profile.customCommands),
        name: localisedName(profile.name, label, defaultProfileName),
      };
    });
    const covered = new Set(profiles.map((p) => normalizeVendor(p.vendor)));
    const now = nowIso();
    return [...profiles, ...VENDOR_LABELS.filter((l) => !covered.has(l)).map((l) => defaultProfile(l, now))];
  } catch (error) {
    console.error("加载命令模板库失败:", error);
    return defaultProfiles();
  }
}

export function saveCommandProfiles(list: CommandTemplateProfile[]): void {
  try {
    const store = storage();
    if (!store) return;
    store.setItem(PROFILES_KEY, JSON.stringify(list));
    store.setItem(PROFILES_MIGRATION_KEY, TEMPLATE_MIGRATION);
  } catch (error) {
    console.error("保存命令模板库失败:", error);
  }
}

// ---- matching and resolution --------------------------------------------------------------

function deviceGroupOf(device: TemplateDevice): string | undefined {
  const metadata = device.metadata;
  const group = metadata?.deviceGroup ?? metadata?.site;
  return typeof group === "string" ? group : undefined;
}

export function templateMatchesDevice(template: CommandTemplate, device: TemplateDevice): boolean {
  if (!template.enabled) return false;
  if (template.scope === "device") return typeof template.deviceId === "string" && template.deviceId === device.id;
  const vendorsMatch = normalizeVendor(template.vendor) === deviceVendorKey(device);
  if (template.scope === "device_group") {
    return !!template.deviceGroup && template.deviceGroup === deviceGroupOf(device) && vendorsMatch;
  }
  return vendorsMatch;
}

const RANK: Record<string, number> = { device_group: 2, device: 3 };

/** The templates that match the device, vendor ones first, then group, then device (stable within a rank). */
export function matchingTemplates(device: TemplateDevice, templates: CommandTemplate[] = loadCommandTemplates()): CommandTemplate[] {
  return templates
    .filter((t) => templateMatchesDevice(t, device))
    .map((t, i) => [t, i] as const)
    .sort(([a, i], [b, j]) => (RANK[a.scope] ?? 1) - (RANK[b.scope] ?? 1) || i - j)
    .map(([t]) => t);
}

const isBlank = (value: unknown) => typeof value !== "string" || value.trim() === "";

/** Capability key (and custom key) → the trimmed command the device is sent; capabilities without one are absent. */
export function resolveDeviceCommands(
  device: TemplateDevice,
  templates: CommandTemplate[] = loadCommandTemplates(),
): Record<string, string> {
  const commands = new Map<string, string>(Object.entries(defaultCommandsFor(device.vendor)));
  for (const template of matchingTemplates(device, templates)) {
    for (const [key, command] of Object.entries(template.commands ?? {})) {
      if (typeof command !== "string") continue;
      const trimmed = command.trim();
      if (trimmed === "") commands.delete(key);
      else commands.set(key, trimmed);
    }
    for (const custom of customList(template.customCommands)) {
      if (custom.key && !isBlank(custom.command)) commands.set(custom.key, custom.command.trim());
    }
    for (const key of template.removedKeys ?? []) commands.delete(key);
  }
  const out: Record<string, string> = {};
  for (const [key, command] of commands) {
    const trimmed = command.trim();
    if (trimmed !== "") out[key] = trimmed;
  }
  return out;
}

/** The custom commands of the matching templates, one per key (a later template wins), in order of first appearance. */
export function resolveDeviceCustomCommands(
  device: TemplateDevice,
  templates: CommandTemplate[] = loadCommandTemplates(),
): CustomCommand[] {
  const byKey = new Map<string, CustomCommand>();
  for (const template of matchingTemplates(device, templates)) {
    for (const custom of customList(template.customCommands)) {
      if (custom.key && !isBlank(custom.command)) byKey.set(custom.key, { ...custom, command: custom.command.trim() });
    }
  }
  return [...byKey.values()];
}

/** The effective command list with the source of each entry, for display. */
export function describeDeviceCommands(
  device: TemplateDevice,
  templates: CommandTemplate[] = loadCommandTemplates(),
): DescribedCommand[] {
  const entries = new Map<string, DescribedCommand>();
  for (const [key, command] of Object.entries(defaultCommandsFor(device.vendor))) {
    if (command.trim() !== "") entries.set(key, { key, command: command.trim(), source: "default" });
  }
  for (const template of matchingTemplates(device, templates)) {
    for (const [key, command] of Object.entries(template.commands ?? {})) {
      if (typeof command !== "string") continue;
      if (command.trim() === "") entries.delete(key);
      else entries.set(key, { key, command: command.trim(), source: template.scope });
    }
    for (const custom of customList(template.customCommands)) {
      if (!custom.key || isBlank(custom.command)) continue;
      entries.set(custom.key, {
        key: custom.key,
        command: custom.command.trim(),
        source: template.scope,
        label: custom.label,
        section: custom.section,
        hint: custom.hint,
        isCustom: true,
      });
    }
    for (const key of template.removedKeys ?? []) entries.delete(key);
  }
  return [...entries.values()];
}

// ---- handing a profile to devices -------------------------------------------------------------

export interface ProfileAssignment {
  /** The template list with the new device templates (save it with `saveCommandTemplates`). */
  templates: CommandTemplate[];
  assigned: string[];
  /** Devices that already had a device template and were left alone. */
  skipped: string[];
  /** Devices of another vendor, which never receive the profile. */
  otherVendor: string[];
}

export function deviceTemplateName(deviceName: string, profileName: string, english = isEnglish()): string {
  return english
    ? `${deviceName} Collection / Inspection Commands (${profileName})`
    : `${deviceName} 采集/巡检命令（${profileName}）`;
}

/** Gives each device of the profile's vendor a device template copied from the profile. */
export function assignProfileToDevices(
  profile: CommandTemplateProfile,
  devices: Array<TemplateDevice & { id: string; name: string }>,
  templates: CommandTemplate[],
  overwrite: boolean,
): ProfileAssignment {
  const result: ProfileAssignment = { templates: templates.slice(), assigned: [], skipped: [], otherVendor: [] };
  const vendor = normalizeVendor(profile.vendor);
  const now = nowIso();
  for (const device of devices) {
    const key = deviceVendorKey(device);
    if (key !== vendor) {
      result.otherVendor.push(device.id);
      continue;
    }
    const id = `device-${device.id}`;
    const at = result.templates.findIndex((t) => t.id === id || (t.scope === "device" && t.deviceId === device.id));
    if (at >= 0 && !overwrite) {
      result.skipped.push(device.id);
      continue;
    }
    const template: CommandTemplate = {
      id,
      name: deviceTemplateName(device.name, profile.name),
      scope: "device",
      vendor: key,
      deviceId: device.id,
      commands: { ...profile.commands },
      customCommands: customList(profile.customCommands).map((c) => ({ ...c })),
      enabled: true,
      updatedAt: now,
    };
    if (at >= 0) result.templates[at] = template;
    else result.templates.push(template);
    result.assigned.push(device.id);
  }
  return result;
}
