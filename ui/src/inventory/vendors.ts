// Vendor labels, free vendor text to label, the asset-kind tests, device type
// inference, and the default command of each vendor for each capability.
import { isEnglish } from "../shared/i18n";

export const VENDOR_LABELS = ["华为", "思科", "H3C", "锐捷", "Arista", "Juniper", "Linux", "其他"] as const;
export type VendorLabel = (typeof VENDOR_LABELS)[number];

const ENGLISH_NAMES: Record<VendorLabel, string> = {
  华为: "Huawei",
  思科: "Cisco",
  H3C: "H3C",
  锐捷: "Ruijie",
  Arista: "Arista",
  Juniper: "Juniper",
  Linux: "Linux",
  其他: "Other",
};

export function isVendorLabel(text: unknown): text is VendorLabel {
  return typeof text === "string" && (VENDOR_LABELS as readonly string[]).includes(text);
}

/** The English name in the English interface, else the label itself. */
export function vendorDisplayName(label: string): string {
  if (!isEnglish()) return label;
  return isVendorLabel(label) ? ENGLISH_NAMES[label] : label;
}

// The device types the system itself writes; a type a user typed shows as typed.
const TYPE_ENGLISH: Record<string, string> = {
  交换机: "Switch",
  路由器: "Router",
  防火墙: "Firewall",
  无线控制器: "Wireless controller",
  负载均衡器: "Load balancer",
  "Linux 服务器": "Linux server",
  "Web 类资产": "Web asset",
  服务器: "Server",
  其他: "Other",
};

/** A stored device type as the interface's language shows it (display only). */
export function deviceTypeDisplayName(type: string): string {
  if (!isEnglish()) return type;
  return TYPE_ENGLISH[type] ?? type;
}

const STATUS_LABELS: Record<string, [string, string]> = {
  online: ["在线", "Online"],
  offline: ["离线", "Offline"],
  warning: ["告警", "Warning"],
  error: ["错误", "Error"],
  alive: ["在线", "Online"],
  unknown: ["未知", "Unknown"],
};

/** A device status ("online", "offline", ...) in the interface's language; none (never probed) is "unknown"; a value without a label as it is. */
export function deviceStatusLabel(status: string | undefined): string {
  const value = status || "unknown";
  const label = STATUS_LABELS[value];
  return label ? label[isEnglish() ? 1 : 0] : value;
}

export function vendorEnglishName(label: VendorLabel): string {
  return ENGLISH_NAMES[label];
}

export const CAPABILITY_KEYS = [
  "disable_paging",
  "get_config",
  "get_serial",
  "get_arp",
  "get_mac_table",
  "get_routes",
  "check_health",
  "get_interfaces",
  "get_interface_detail",
  "get_interface_description",
  "get_logs",
  "get_version",
  "get_cpu",
  "get_memory",
  "get_neighbors",
  "get_fans",
  "get_power",
  "get_modules",
  "get_transceivers",
  "get_optical",
  "get_stack_members",
  "get_stack_ports",
  "get_stack_logs",
  "get_uptime",
  "get_disk",
  "get_failed_services",
  "get_top_processes",
] as const;
export type CapabilityKey = (typeof CAPABILITY_KEYS)[number];

/** One command per capability; the empty text means "no default command". */
export type CommandRow = Record<CapabilityKey, string>;

// Columns in label order: 华为, 思科, H3C, 锐捷, Arista, Juniper, Linux, 其他.
type Cells = readonly [string, string, string, string, string, string, string, string];
const NM = "| no-more";
const CATALOGUE_CELLS: Record<CapabilityKey, Cells> = {
  disable_paging: ["screen-length 0 temporary", "terminal length 0", "screen-length disable", "terminal length 0", "terminal length 0", "set cli screen-length 0", "", ""],
  get_config: ["display current-configuration", "show running-config", "display current-configuration", "show running-config", "show running-config", `show configuration ${NM}`, "", "show running-config"],
  get_serial: ["display device elabel brief", "show inventory", "display device manuinfo", "show version", "show inventory", `show chassis hardware ${NM}`, "", "show inventory"],
  get_arp: ["display arp", "show arp", "display arp", "show arp", "show arp", `show arp no-resolve ${NM}`, "", "show arp"],
  get_mac_table: ["display mac-address", "show mac address-table", "display mac-address", "show mac address-table", "show mac address-table", `show ethernet-switching table ${NM}`, "", "show mac address-table"],
  get_routes: ["display ip routing-table", "show ip route", "display ip routing-table", "show ip route", "show ip route", `show route ${NM}`, "ip route", "show ip route"],
  check_health: ["display cpu-usage", "show processes cpu", "display cpu-usage", "show cpu", "show processes cpu", `show system alarms ${NM}`, "", "show system"],
  get_interfaces: ["display interface brief", "show interfaces status", "display interface brief", "show interfaces status", "show interfaces status", `show interfaces terse ${NM}`, "ip addr", "show interfaces"],
  get_interface_detail: ["display interface", "show interfaces", "display interface", "show interfaces", "show interfaces", `show interfaces ${NM}`, "", "show interfaces"],
  get_interface_description: ["display interface description", "show interfaces description", "display interface description", "show interfaces description", "show interfaces description", `show interfaces descriptions ${NM}`, "", "show interfaces description"],
  get_logs: ["display logbuffer", "show logging", "display logbuffer", "show logging", "show logging", `show log messages | last 100 ${NM}`, "journalctl -p warning -n 80 --no-pager 2>/dev/null || dmesg | tail -80", "show log"],
  get_version: ["display version", "show version", "display version", "show version", "show version", `show version ${NM}`, "uname -a", "show version"],
  get_cpu: ["display cpu-usage", "show processes cpu", "display cpu-usage", "show cpu", "show processes cpu", `show chassis routing-engine ${NM}`, "top -bn1 | head -20", "show cpu"],
  get_memory: ["display memory-usage", "show memory", "display memory", "show memory", "show memory", `show chassis routing-engine ${NM}`, "free -h", "show memory"],
  get_neighbors: ["display lldp neighbor brief", "show cdp neighbors", "display lldp neighbor brief", "show lldp neighbors", "show lldp neighbors", `show lldp neighbors ${NM}`, "", "show lldp neighbors"],
  get_fans: ["display device", "show environment all", "display fan", "show environment", "show environment all", `show chassis environment ${NM}`, "", "show environment"],
  get_power: ["display device", "show environment all", "display power", "show environment", "show environment all", `show chassis environment ${NM}`, "", "show environment"],
  get_modules: ["display device", "show inventory", "display device", "show inventory", "show inventory", `show chassis environment ${NM}`, "", "show inventory"],
  get_transceivers: ["display transceiver interface", "show interfaces transceiver", "display transceiver", "show interfaces transceiver", "show interfaces transceiver", `show interfaces diagnostics optics ${NM}`, "", "show interfaces transceiver"],
  get_optical: ["display transceiver diagnosis interface", "show interfaces transceiver", "display interface optical", "show interfaces transceiver", "show interfaces transceiver", `show interfaces diagnostics optics ${NM}`, "", "show interfaces transceiver"],
  get_stack_members: ["display stack", "show switch", "display irf", "show switch virtual", "show switch", "", "", ""],
  get_stack_ports: ["display stack port", "show switch stack-ports", "display irf topology", "show switch virtual link", "show switch stack-ports", "", "", ""],
  get_stack_logs: [
    "display logbuffer | include -i stack|css|member|split|dual",
    "show logging | include STACK|SWITCH|DUAL|VSS|StackWise",
    "display logbuffer | include -i irf|stack|member|split|dual",
    "show logging | include VSU|virtual|stack|member|dual",
    "show logging | include STACK|SWITCH|MLAG|peer",
    `show log messages | match "virtual-chassis|vc|member|split" ${NM}`,
    "",
    "",
  ],
  get_uptime: ["", "", "", "", "", "", "uptime", ""],
  get_disk: ["", "", "", "", "", "", "df -h", ""],
  get_failed_services: ["", "", "", "", "", "", "systemctl --failed --no-pager 2>/dev/null || true", ""],
  get_top_processes: ["", "", "", "", "", "", "ps aux --sort=-%cpu | head", ""],
};

/** The catalogue: one row of 27 commands per vendor label. */
export const DeviceCommandCatalog: Readonly<Record<VendorLabel, Readonly<CommandRow>>> = Object.freeze(
  Object.fromEntries(
    VENDOR_LABELS.map((label, column) => [
      label,
      Object.freeze(Object.fromEntries(CAPABILITY_KEYS.map((key) => [key, CATALOGUE_CELLS[key][column]])) as CommandRow),
    ]),
  ) as Record<VendorLabel, CommandRow>,
);

const LINUX_WORDS = ["ubuntu", "debian", "centos", "rocky", "alma", "rhel", "red hat"];
const LINUX_WORD = /\blinux\b/i;
const JUNIPER_WORD = /\b(juniper|junos)\b/i;
const JUNIPER_MODEL = /^(EX|MX|QFX|SRX|ACX|PTX)[0-9-]/i;

export function isJuniperText(text: unknown): boolean {
  return typeof text === "string" && JUNIPER_WORD.test(text.trim());
}

export function isJuniperModel(model: unknown): boolean {
  return typeof model === "string" && JUNIPER_MODEL.test(model.trim());
}

/** Vendor text as typed or imported → one of the eight labels. */
export function normalizeVendor(text: unknown): VendorLabel {
  const value = typeof text === "string" ? text.trim() : "";
  if (value === "") return "其他";
  const lower = value.toLowerCase();
  if (value === "华为" || lower.includes("huawei")) return "华为";
  if (value === "思科" || lower.includes("cisco")) return "思科";
  if (lower === "h3c") return "H3C";
  if (value === "锐捷" || lower.includes("ruijie")) return "锐捷";
  if (lower.includes("arista")) return "Arista";
  if (isJuniperText(value)) return "Juniper";
  if (LINUX_WORD.test(value) || [...LINUX_WORDS, "suse", "服务器"].some((w) => lower.includes(w))) return "Linux";
  return "其他";
}

/** The slice of a device that the vendor and asset tests read. */
export interface VendorFacts {
  id?: string;
  vendor?: string;
  model?: string;
  deviceType?: string;
  assetKind?: string;
  osType?: string;
  metadata?: { originalVendor?: unknown; deviceGroup?: unknown; [field: string]: unknown };
}

/** A device kept under "其他" that is a Juniper one (by its typed vendor or its model). */
export function needsJuniperVendor(device: VendorFacts): boolean {
  return device.vendor === "其他" && (isJuniperText(device.metadata?.originalVendor) || isJuniperModel(device.model));
}

export function assetKindOf(device: VendorFacts): "network" | "linux" | "web" | "other" {
  const kind = device.assetKind;
  if (kind === "network" || kind === "linux" || kind === "web" || kind === "other") return kind;
  return device.osType === "linux" ? "linux" : "network";
}

export function isLinuxDevice(device: VendorFacts): boolean {
  if (device.osType === "linux" || device.assetKind === "linux") return true;
  const text = [device.deviceType, device.vendor, device.model]
    .filter((v): v is string => typeof v === "string" && v !== "")
    .join(" ")
    .toLowerCase();
  return LINUX_WORD.test(text) || [...LINUX_WORDS, "服务器"].some((w) => text.includes(w));
}

/** The label a device's commands are chosen by: "Linux" for Linux servers, else its normalised vendor. */
export function deviceVendorKey(device: VendorFacts): VendorLabel {
  return isLinuxDevice(device) ? "Linux" : normalizeVendor(device.vendor);
}

/** A copy of the catalogue row of the vendor text's label. */
export function defaultCommandsFor(vendorText: unknown): CommandRow {
  return { ...DeviceCommandCatalog[normalizeVendor(vendorText)] };
}

// ---- template migration test ------------------------------------------------------

const JUNIPER_TEMPLATE_TEXT = [
  /\bjuniper\b/i,
  /\bjunos\b/i,
  /show\s+configuration/i,
  /show\s+interfaces\s+terse/i,
  /show\s+interfaces\s+extensive/i,
  /set\s+cli\s+screen-length/i,
];

export interface TemplateFacts {
  vendor?: string;
  name?: string;
  commands?: Record<string, unknown>;
  customCommands?: Array<{ label?: unknown; command?: unknown }>;
}

/** A command template kept under "其他" whose texts are Juniper ones. */
export function templateLooksJuniper(template: TemplateFacts): boolean {
  if (template.vendor !== "其他") return false;
  const texts: unknown[] = [template.name];
  if (template.commands && typeof template.commands === "object") texts.push(...Object.values(template.commands));
  if (Array.isArray(template.customCommands)) {
    for (const c of template.customCommands) texts.push(c?.label, c?.command);
  }
  return texts.some((t) => typeof t === "string" && JUNIPER_TEMPLATE_TEXT.some((re) => re.test(t)));
}

// ---- device type inference (NetBox import view) ----------------------------------------

type Rule = readonly [RegExp, string];
const WLC = "无线控制器";
const FW = "防火墙";
const RT = "路由器";
const LB = "负载均衡器";
const SW = "交换机";

const MODEL_RULES: Partial<Record<VendorLabel, readonly Rule[]>> = {
  华为: [
    [/^AC\d+|AIR-AC|AIRAC/i, WLC],
    [/^(USG\d+|NGFW|Eudemon)/i, FW],
    [/^(AR\d+|NE\d+|ATN)/i, RT],
    [/^SLB/i, LB],
    [/^(S\d+|CE\d+|CloudEngine)/i, SW],
  ],
  H3C: [
    [/^(WA\d+|AC-|WLAN)/i, WLC],
    [/^(F\d+|SecPath|SecBlade)/i, FW],
    [/^(MSR\d+|MER\d+|CR\d+)/i, RT],
    [/^(S\d+|HP\s*\d+)/i, SW],
  ],
  思科: [
    [/^(AIR-CT|WLC\d+)|Wireless.*Controller/i, WLC],
    [/^(ASA\d+|FTD|Firepower|PIX)/i, FW],
    [/^(ISR\d+|ASR\d+|NCS\d+|CSR\d+)/i, RT],
    [/^ACE\d+/i, LB],
    [/^(Catalyst|Nexus|C\d{4}|N\d{4})/i, SW],
  ],
  锐捷: [
    [/^(RGAC|WS-AC)/i, WLC],
    [/^(RG-WALL|NGFW)/i, FW],
    [/^(RG-NBR|RSR\d+)/i, RT],
    [/^RG-RCD/i, LB],
    [/^(RG-S\d+|S\d+)/i, SW],
  ],
  Arista: [
    [/^(DCS-7280|DCS-7500)/i, RT],
    [/^DCS-/i, SW],
  ],
  Juniper: [
    [/^SRX[0-9-]/i, FW],
    [/^(MX|PTX|ACX)[0-9-]/i, RT],
    [/^(EX|QFX)[0-9-]/i, SW],
  ],
};

// Short tokens count only as whole segments of the name ("access-sw" is no
// wireless controller); the longer words may appear anywhere.
const NAME_RULES: ReadonlyArray<readonly [readonly string[], readonly string[], string]> = [
  [["ac"], ["无线", "wlan", "wireless"], WLC],
  [["fw"], ["firewall", "防火墙", "usg"], FW],
  [["ar"], ["router", "路由", "边界", "isr"], RT],
  [["lb"], ["loadbalancer", "负载均衡"], LB],
  [[], ["switch", "交换", "核心", "汇聚", "接入"], SW],
];

function nameRule(name: string): string | null {
  const lower = name.toLowerCase();
  const segments = new Set(lower.split(/[^\p{L}\p{N}]+/u).filter(Boolean));
  for (const [tokens, words, type] of NAME_RULES) {
    if (tokens.some((t) => segments.has(t)) || words.some((w) => lower.includes(w))) return type;
  }
  return null;
}

/** The device type text for an imported device: the NetBox role, else by model, then by name. */
export function inferDeviceType(vendor: unknown, model: unknown, name: unknown, role?: unknown): string {
  if (typeof role === "string" && role.trim() !== "") return role;
  const modelText = typeof model === "string" ? model.trim() : "";
  let byModel = "其他";
  if (modelText !== "") {
    const rules = MODEL_RULES[normalizeVendor(vendor)] ?? [];
    byModel = rules.find(([re]) => re.test(modelText))?.[1] ?? SW;
  }
  if (byModel === SW || byModel === "其他") {
    const byName = typeof name === "string" ? nameRule(name) : null;
    if (byName !== null && byName !== SW) return byName;
  }
  return byModel;
}
