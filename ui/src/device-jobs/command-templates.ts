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
} from "../inventory";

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
    name: `${device.name} 当前生效命令`,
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
    return { ok: false, title: "无法下发命令模板", message: "当前目标设备为空，请调整筛选或勾选设备后重试。", assigned: 0 };
  }
  const vendor = profileVendor(profile);
  if (!devices.some((d) => deviceVendorKey(d) === vendor)) {
    return { ok: false, title: "未匹配到可下发设备", message: `模板厂商为 ${vendor}，当前目标设备中没有该厂商设备。`, assigned: 0 };
  }
  const result = assignProfileToDevices({ ...profile, vendor }, devices, templates, overwrite);
  save(result.templates);
  let message = `已下发 ${result.assigned.length} 台设备。`;
  if (result.skipped.length > 0) message += ` 跳过 ${result.skipped.length} 台（已有设备命令配置）。`;
  if (result.otherVendor.length > 0) message += ` 未匹配厂商 ${result.otherVendor.length} 台。`;
  return { ok: true, title: "命令模板下发完成", message, templates: result.templates, assigned: result.assigned.length };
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
    name: `模板 ${existing.length + 1}`,
    vendor: label,
    commands: vendorDefaultCommands(label),
    customCommands: [],
    updatedAt: now.toISOString(),
  };
}

export const LAST_PROFILE = "至少保留 1 个命令模板";

/** The list without the profile, or the refusal text when it is the last one. */
export function removeProfile(list: CommandTemplateProfile[], id: string): CommandTemplateProfile[] | string {
  if (list.length <= 1) return LAST_PROFILE;
  return list.filter((p) => p.id !== id);
}

export function resetProfile(profile: CommandTemplateProfile, now: Date = new Date()): CommandTemplateProfile {
  return { ...profile, commands: vendorDefaultCommands(profile.vendor), customCommands: [], removedKeys: [], updatedAt: now.toISOString() };
}

export type CustomSection = "general" | "hardware";

export function newCustomItem(section: CustomSection, count: number, now: Date = new Date()): CustomCommand {
  return {
    key: `custom_${section}_${now.getTime()}`,
    label: section === "hardware" ? `自定义硬件项 ${count + 1}` : `自定义采集项 ${count + 1}`,
    command: "",
    section,
    hint: "用户自定义巡检/采集命令",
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

const LINUX_SECTIONS: CapabilitySection[] = [
  {
    title: "采集/巡检通用",
    section: "general",
    rows: [
      { key: "get_version", label: "系统信息" },
      { key: "get_uptime", label: "运行时间" },
      { key: "get_interfaces", label: "网络地址" },
      { key: "get_routes", label: "路由表" },
      { key: "get_logs", label: "日志信息" },
      { key: "get_failed_services", label: "失败服务" },
    ],
  },
  {
    title: "硬件健康",
    section: "hardware",
    rows: [
      { key: "get_cpu", label: "CPU 使用率" },
      { key: "get_memory", label: "内存使用" },
      { key: "get_disk", label: "磁盘空间" },
      { key: "get_top_processes", label: "高 CPU 进程" },
    ],
  },
];

const NETWORK_SECTIONS: CapabilitySection[] = [
  {
    title: "采集/巡检通用",
    section: "general",
    rows: [
      { key: "get_version", label: "设备信息" },
      { key: "get_serial", label: "序列号采集" },
      { key: "get_interfaces", label: "接口信息" },
      { key: "get_arp", label: "ARP 表" },
      { key: "get_routes", label: "路由表" },
      { key: "get_cpu", label: "CPU 使用率" },
      { key: "get_memory", label: "内存使用率" },
      { key: "get_logs", label: "日志信息" },
      { key: "get_neighbors", label: "邻居信息" },
      { key: "get_stack_members", label: "堆叠成员" },
      { key: "get_stack_ports", label: "堆叠端口" },
      { key: "get_stack_logs", label: "堆叠日志" },
    ],
  },
  {
    title: "硬件健康",
    section: "hardware",
    rows: [
      { key: "get_fans", label: "风扇状态" },
      { key: "get_power", label: "电源状态" },
      { key: "get_modules", label: "板卡/模块" },
      { key: "get_transceivers", label: "光模块" },
      { key: "get_optical", label: "光衰/光功率" },
    ],
  },
  {
    title: "配置采集",
    section: "config",
    rows: [
      { key: "disable_paging", label: "关闭分页" },
      { key: "get_config", label: "设备配置" },
    ],
  },
];

export function capabilitySections(vendor: string): CapabilitySection[] {
  return vendor === "Linux" ? LINUX_SECTIONS : NETWORK_SECTIONS;
}
