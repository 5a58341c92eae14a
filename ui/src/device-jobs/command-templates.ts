// The commands a device is sent for collection and inspection, and the
// editing of template profiles: the effective command set of one device,
// profiles handed to devices as device command settings, and the edits of
// the template editor (new, delete, reset, custom items).
import {
  assignProfileToDevices,
  CAPABILITY_KEYS,
  DeviceCommandCatalog,
  deviceVendorKey,
  matchingTemplates,
  normalizeVendor,
  saveCommandTemplates,
  type CommandTemplate,
  type CommandTemplateProfile,
  type CustomCommand,
  type Device,
  type VendorLabel,
  vendorDisplayName,
} from "../inventory";
import { pickText } from "../shared/i18n";

const KNOWN = new Set<string>(CAPABILITY_KEYS);
const blank = (v: unknown) => typeof v !== "string" || v.trim() === "";

export interface EffectiveCommands {
  id: string;
  name: string;
  vendor: VendorLabel;
  commands: Record<string, string>;
  customCommands: CustomCommand[];
}

export function vendorDefaultCommands(vendor: string): Record<string, string> {
  const label = vendor === "Linux" ? "Linux" : normalizeVendor(vendor);
  return { ...DeviceCommandCatalog[label] };
}

/**
 * The vendor defaults with the matching templates laid over them, vendor
 * scope first, then device group, then device: a blank command removes
 * the capability, removed keys drop both commands and custom items.
 */
export function effectiveDeviceCommands(device: Device, templates: CommandTemplate[]): EffectiveCommands {
  const vendor = deviceVendorKey(device);
  const commands = new Map<string, string>(Object.entries(vendorDefaultCommands(vendor)));
  const custom = new Map<string, CustomCommand>();
  for (const template of matchingTemplates(device, templates)) {
    for (const [key, command] of Object.entries(template.commands ?? {})) {
      if (typeof command !== "string") continue;
      if (command.trim() === "") commands.delete(key);
      else commands.set(key, command.trim());
    }
    for (const item of template.customCommands ?? []) {
      if (item && item.key && !blank(item.command)) custom.set(item.key, { ...item, command: item.command.trim() });
    }
    for (const key of template.removedKeys ?? []) {
      commands.delete(key);
      custom.delete(key);
    }
  }
  const kept: Record<string, string> = {};
  for (const [key, command] of commands) if (KNOWN.has(key) && command.trim() !== "") kept[key] = command;
  return {
    id: `device-${device.id}-effective`,
    name: pickText(`${device.name} 当前生效命令`, `${device.name} effective commands`),
    vendor,
    commands: kept,
    customCommands: [...custom.values()],
  };
}

export interface ApplyOutcome {
  ok: boolean;
  title: string;
  message: string;
  templates?: CommandTemplate[];
  assigned: number;
}

const profileVendor = (profile: Pick<CommandTemplateProfile, "vendor">) => (profile.vendor === "Linux" ? "Linux" : normalizeVendor(profile.vendor));

/** Writes the profile as the device command settings of the targets of its vendor; answers the notice to show. */
export function applyCommandProfile(
  profile: CommandTemplateProfile,
  devices: Device[],
  overwrite: boolean,
  templates: CommandTemplate[],
  save: (list: CommandTemplate[]) => void = saveCommandTemplates,
): ApplyOutcome {
  if (devices.length === 0) {
    return {
      ok: false,
      title: pickText("无法下发命令模板", "Cannot apply the command template"),
      message: pickText("当前目标设备为空，请调整筛选或勾选设备后重试。", "There are no target devices; change the filter or tick devices and try again."),
      assigned: 0,
    };
  }
  const vendor = profileVendor(profile);
  if (!devices.some((d) => deviceVendorKey(d) === vendor)) {
    return {
      ok: false,
      title: pickText("未匹配到可下发设备", "No matching devices"),
      message: pickText(`模板厂商为 ${vendor}，当前目标设备中没有该厂商设备。`, `The template is for ${vendorDisplayName(vendor)}; none of the target devices is of that vendor.`),
      assigned: 0,
    };
  }
  const result = assignProfileToDevices({ ...profile, vendor }, devices, templates, overwrite);
  save(result.templates);
  let message = pickText(`已下发 ${result.assigned.length} 台设备。`, `Applied to ${result.assigned.length} device(s).`);
  if (result.skipped.length > 0) message += pickText(` 跳过 ${result.skipped.length} 台（已有设备命令配置）。`, ` Skipped ${result.skipped.length} (they have device commands already).`);
  if (result.otherVendor.length > 0) message += pickText(` 未匹配厂商 ${result.otherVendor.length} 台。`, ` ${result.otherVendor.length} of another vendor.`);
  return { ok: true, title: pickText("命令模板下发完成", "Command template applied"), message, templates: result.templates, assigned: result.assigned.length };
}

// ---- editor operations ------------------------------------------------------------------------

function base36(length: number): string {
  const bytes = crypto.getRandomValues(new Uint8Array(length));
  return Array.from(bytes, (b) => (b % 36).toString(36)).join("");
}

export function newProfile(vendor: string, existing: CommandTemplateProfile[], now: Date = new Date()): CommandTemplateProfile {
  const label = vendor === "Linux" ? "Linux" : normalizeVendor(vendor || "华为");
  return {
    id: `profile-${now.getTime()}-${base36(4)}`,
    name: pickText(`模板 ${existing.length + 1}`, `Template ${existing.length + 1}`),
    vendor: label,
    commands: vendorDefaultCommands(label),
    customCommands: [],
    updatedAt: now.toISOString(),
  };
}

export const lastProfileText = () => pickText("至少保留 1 个命令模板", "Keep at least one command template");

/** The list without the profile, or the refusal text when it is the last one. */
export function removeProfile(list: CommandTemplateProfile[], id: string): CommandTemplateProfile[] | string {
  if (list.length <= 1) return lastProfileText();
  return list.filter((p) => p.id !== id);
}

export function resetProfile(profile: CommandTemplateProfile, now: Date = new Date()): CommandTemplateProfile {
  return { ...profile, commands: vendorDefaultCommands(profile.vendor), customCommands: [], removedKeys: [], updatedAt: now.toISOString() };
}

export type CustomSection = "general" | "hardware";

export function newCustomItem(section: CustomSection, count: number, now: Date = new Date()): CustomCommand {
  return {
    key: `custom_${section}_${now.getTime()}`,
    label:
      section === "hardware"
        ? pickText(`自定义硬件项 ${count + 1}`, `Custom hardware item ${count + 1}`)
        : pickText(`自定义采集项 ${count + 1}`, `Custom collection item ${count + 1}`),
    command: "",
    section,
    hint: pickText("用户自定义巡检/采集命令", "User-defined inspection / collection command"),
  };
}

/** The commands the editor shows: vendor defaults overlaid by the profile's own, blank ones hidden. */
export function shownCommands(profile: Pick<CommandTemplateProfile, "vendor" | "commands">): Record<string, string> {
  const merged = { ...vendorDefaultCommands(profile.vendor), ...profile.commands };
  const out: Record<string, string> = {};
  for (const [k, v] of Object.entries(merged)) if (!blank(v)) out[k] = v;
  return out;
}

// ---- capabilities shown by the editors ------------------------------------------------------------

export interface CapabilityRow {
  key: string;
  label: string;
}

export interface CapabilitySection {
  title: string;
  section: CustomSection | "config";
  rows: CapabilityRow[];
}

type Pair = [chinese: string, english: string];

interface SectionTexts {
  title: Pair;
  section: CustomSection | "config";
  rows: { key: string; label: Pair }[];
}

const LINUX_SECTIONS: SectionTexts[] = [
  {
    title: ["采集/巡检通用", "Collection / inspection"],
    section: "general",
    rows: [
      { key: "get_version", label: ["系统信息", "System info"] },
      { key: "get_uptime", label: ["运行时间", "Uptime"] },
      { key: "get_interfaces", label: ["网络地址", "Network addresses"] },
      { key: "get_routes", label: ["路由表", "Routing table"] },
      { key: "get_logs", label: ["日志信息", "Logs"] },
      { key: "get_failed_services", label: ["失败服务", "Failed services"] },
    ],
  },
  {
    title: ["硬件健康", "Hardware health"],
    section: "hardware",
    rows: [
      { key: "get_cpu", label: ["CPU 使用率", "CPU usage"] },
      { key: "get_memory", label: ["内存使用", "Memory usage"] },
      { key: "get_disk", label: ["磁盘空间", "Disk space"] },
      { key: "get_top_processes", label: ["高 CPU 进程", "Top CPU processes"] },
    ],
  },
];

const NETWORK_SECTIONS: SectionTexts[] = [
  {
    title: ["采集/巡检通用", "Collection / inspection"],
    section: "general",
    rows: [
      { key: "get_version", label: ["设备信息", "Device info"] },
      { key: "get_serial", label: ["序列号采集", "Serial number"] },
      { key: "get_interfaces", label: ["接口信息", "Interfaces"] },
      { key: "get_arp", label: ["ARP 表", "ARP table"] },
      { key: "get_routes", label: ["路由表", "Routing table"] },
      { key: "get_cpu", label: ["CPU 使用率", "CPU usage"] },
      { key: "get_memory", label: ["内存使用率", "Memory usage"] },
      { key: "get_logs", label: ["日志信息", "Logs"] },
      { key: "get_neighbors", label: ["邻居信息", "Neighbours"] },
      { key: "get_stack_members", label: ["堆叠成员", "Stack members"] },
      { key: "get_stack_ports", label: ["堆叠端口", "Stack ports"] },
      { key: "get_stack_logs", label: ["堆叠日志", "Stack logs"] },
    ],
  },
  {
    title: ["硬件健康", "Hardware health"],
    section: "hardware",
    rows: [
      { key: "get_fans", label: ["风扇状态", "Fans"] },
      { key: "get_power", label: ["电源状态", "Power supplies"] },
      { key: "get_modules", label: ["板卡/模块", "Boards / modules"] },
      { key: "get_transceivers", label: ["光模块", "Transceivers"] },
      { key: "get_optical", label: ["光衰/光功率", "Optical power"] },
    ],
  },
  {
    title: ["配置采集", "Configuration"],
    section: "config",
    rows: [
      { key: "disable_paging", label: ["关闭分页", "Disable paging"] },
      { key: "get_config", label: ["设备配置", "Configuration"] },
    ],
  },
];

/** A command key of the catalogue by its name in the interface's language ("get_config" → "设备配置"); an unknown key unchanged. */
export function commandLabel(key: string): string {
  for (const { rows } of [...NETWORK_SECTIONS, ...LINUX_SECTIONS]) {
    const row = rows.find((r) => r.key === key);
    if (row) return pickText(...row.label);
  }
  return key;
}

/** The editor's sections and rows for a vendor, in the interface's language. */
export function capabilitySections(vendor: string): CapabilitySection[] {
  return (vendor === "Linux" ? LINUX_SECTIONS : NETWORK_SECTIONS).map(({ title, section, rows }) => ({
    title: pickText(...title),
    section,
    rows: rows.map(({ key, label }) => ({ key, label: pickText(...label) })),
  }));
}
