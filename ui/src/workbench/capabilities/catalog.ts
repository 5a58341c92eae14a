// The workbench's vendor capability catalogue: 21 read-only command
// capabilities, each with the keyword patterns that recognise it in a
// question, an optional target picked out of the question, and one command
// per vendor. `matchCapabilities` ranks them for a question and
// `renderCapabilityCommand` fills the vendor's command with the target.
import { DeviceCommandCatalog, isLinuxDevice, normalizeVendor, type CapabilityKey, type VendorFacts } from "../../inventory";

/** The vendor columns of the catalogue; a device's vendor label maps onto one. */
export const CAPABILITY_VENDORS = ["华为", "H3C", "思科", "锐捷", "Arista", "Juniper", "其他"] as const;
export type CapabilityVendor = (typeof CAPABILITY_VENDORS)[number];

export interface VendorCapability {
  key: string;
  label: string;
  patterns: readonly RegExp[];
  /** How many patterns must match (the first always must). */
  needed: number;
  targets: readonly RegExp[];
  commands: Readonly<Record<CapabilityVendor, string>>;
}

export interface CapabilityMatch {
  capability: VendorCapability;
  confidence: number;
  target: string;
  matchedPatterns: string[];
}

const IPV4 = "\\d{1,3}(?:\\.\\d{1,3}){3}";
const INTERFACE_TARGET = /\b((?:Ten-GigabitEthernet|GigabitEthernet|Ethernet|XGE|GE|Eth|Gi|Te)[A-Za-z0-9_/.-]+)/i;
const PORT_WORDS = /接口|端口|interface|port/i;

// Columns: 华为, H3C, 思科, 锐捷, Arista, Juniper, 其他.
type Row = readonly [string, string, string, string, string, string, string];
const NM = "| no-more";

/** A row taken from the device catalogue, where the workbench asks the same command. */
const fromDevice = (key: CapabilityKey): Row =>
  CAPABILITY_VENDORS.map((vendor) => DeviceCommandCatalog[vendor][key]) as unknown as Row;

function capability(
  key: string,
  label: string,
  patterns: RegExp[],
  row: Row,
  targets: RegExp[] = [],
  needed = 1,
): VendorCapability {
  const commands = Object.fromEntries(CAPABILITY_VENDORS.map((v, i) => [v, row[i]])) as Record<CapabilityVendor, string>;
  return Object.freeze({ key, label, patterns, needed, targets, commands: Object.freeze(commands) });
}

export const VendorCapabilityCatalog: readonly VendorCapability[] = Object.freeze([
  capability(
    "interface_config",
    "接口配置",
    [PORT_WORDS, /配置|current-configuration|running-config/i],
    [
      "display current-configuration interface {target}",
      "display current-configuration interface {target}",
      "show running-config interface {target}",
      "show running-config interface {target}",
      "show running-config interfaces {target}",
      `show configuration interfaces {target} ${NM}`,
      "show running-config interface {target}",
    ],
    [INTERFACE_TARGET],
    2,
  ),
  capability(
    "interface_status",
    "接口状态",
    [PORT_WORDS, /状态|up|down|错包|利用率|速率|双工/i],
    [
      "display interface {target}",
      "display interface {target}",
      "show interfaces {target}",
      "show interfaces {target}",
      "show interfaces {target}",
      `show interfaces {target} terse ${NM}`,
      "show interfaces {target}",
    ],
    [INTERFACE_TARGET],
    2,
  ),
  capability("cpu_usage", "CPU 使用率", [/cpu|处理器|控制平面/i, /使用率|利用率|状态|负载|高不高|正常/i], [
    "display cpu-usage",
    "display cpu-usage",
    "show processes cpu",
    "show cpu",
    "show processes top once",
    `show chassis routing-engine ${NM}`,
    "show cpu",
  ]),
  capability("memory_usage", "内存使用率", [/内存|memory|mem/i, /使用率|利用率|状态|剩余|高不高|正常/i], [
    "display memory-usage",
    "display memory",
    "show memory",
    "show memory",
    "show version",
    `show chassis routing-engine ${NM}`,
    "show memory",
  ]),
  capability("log_status", "设备日志", [/日志|log|logbuffer|告警日志|系统日志/i], fromDevice("get_logs")),
  capability("neighbor_status", "邻居状态", [/lldp|cdp|邻居|neighbor/i], fromDevice("get_neighbors")),
  capability("ospf_status", "OSPF 状态", [/ospf/i, /邻居|peer|neighbor|状态|路由/i], [
    "display ospf peer",
    "display ospf peer",
    "show ip ospf neighbor",
    "show ip ospf neighbor",
    "show ip ospf neighbor",
    `show ospf neighbor ${NM}`,
    "show ip ospf neighbor",
  ]),
  capability(
    "route_status",
    "路由状态",
    [/路由|routing|route|默认路由|网关|下一跳|路由表/i],
    [
      "display ip routing-table {target}",
      "display ip routing-table {target}",
      "show ip route {target}",
      "show ip route {target}",
      "show ip route {target}",
      `show route {target} ${NM}`,
      "show ip route {target}",
    ],
    [new RegExp(`(?:到|去往|目的|目标|destination)\\s*(${IPV4}(?:\\/\\d{1,2})?)`, "i")],
  ),
  capability("stp_status", "生成树状态", [/生成树|stp|rstp|mstp|阻塞端口|根桥|root bridge/i], [
    "display stp brief",
    "display stp brief",
    "show spanning-tree summary",
    "show spanning-tree summary",
    "show spanning-tree summary",
    `show spanning-tree bridge ${NM}`,
    "show spanning-tree summary",
  ]),
  capability("stack_status", "堆叠状态", [/堆叠|stack|irf|css|虚拟化|成员|主备/i], [
    "display stack",
    "display irf",
    "show switch",
    "show switch virtual",
    "show redundancy status",
    `show virtual-chassis status ${NM}`,
    "show switch",
  ]),
  capability(
    "vlan_status",
    "VLAN 状态",
    [/vlan|trunk|access|二层|广播域/i],
    [
      "display vlan {target}",
      "display vlan {target}",
      "show vlan id {target}",
      "show vlan id {target}",
      "show vlan id {target}",
      `show vlans {target} ${NM}`,
      "show vlan id {target}",
    ],
    [/vlan\s*(\d{1,4})/i],
  ),
  capability("bgp_status", "BGP 状态", [/bgp/i, /邻居|peer|neighbor|路由/i], [
    "display bgp peer",
    "display bgp peer",
    "show ip bgp summary",
    "show ip bgp summary",
    "show ip bgp summary",
    `show bgp summary ${NM}`,
    "show ip bgp summary",
  ]),
  capability(
    "arp_status",
    "ARP 状态",
    [/arp|mac 地址|地址解析/i],
    [
      "display arp {target}",
      "display arp {target}",
      "show arp {target}",
      "show arp {target}",
      "show arp {target}",
      `show arp no-resolve | match {target} ${NM}`,
      "show arp {target}",
    ],
    [
      new RegExp(`arp\\s*(${IPV4})`, "i"),
      new RegExp(`(${IPV4})\\s*的\\s*arp`, "i"),
      new RegExp(`(?:查询|查看)\\s*(${IPV4})(?:\\s*的?\\s*arp)?`, "i"),
    ],
  ),
  capability("mac_table", "MAC 地址表", [/mac 地址|mac-address|mac表|mac 表|地址表/i], fromDevice("get_mac_table")),
  capability("device_version", "版本信息", [/版本|version|系统版本|软件版本|补丁/i], fromDevice("get_version")),
  capability("serial_number", "序列号", [/序列号|serial|sn|条码|资产编号/i], fromDevice("get_serial")),
  capability("fan_status", "风扇状态", [/风扇|fan/i], fromDevice("get_fans")),
  capability("power_status", "电源状态", [/电源|power|psu/i], fromDevice("get_power")),
  capability("module_status", "板卡状态", [/板卡|模块|槽位|slot|module/i], fromDevice("get_modules")),
  capability("transceiver_status", "光模块状态", [/光模块|transceiver|sfp|光口模块/i], fromDevice("get_transceivers")),
  capability("optical_status", "光功率/光衰", [/光功率|光衰|收光|发光|rx power|tx power|optical/i], fromDevice("get_optical")),
]);

export function findCapability(key: string): VendorCapability | undefined {
  return VendorCapabilityCatalog.find((c) => c.key === key);
}

function targetOf(capability: VendorCapability, query: string): string {
  for (const pattern of capability.targets) {
    const found = pattern.exec(query);
    if (found) return (found[1] ?? found[0]).trim();
  }
  return "";
}

/** The capabilities the question asks for, best first (ties keep the catalogue's order). */
export function matchCapabilities(query: string): CapabilityMatch[] {
  const text = typeof query === "string" ? query : "";
  const matches: CapabilityMatch[] = [];
  for (const capability of VendorCapabilityCatalog) {
    if (!capability.patterns[0].test(text)) continue;
    const matched = capability.patterns.filter((p) => p.test(text));
    if (matched.length < capability.needed) continue;
    const target = targetOf(capability, text);
    const confidence = Math.min(0.96, 0.52 + 0.18 * matched.length + (target ? 0.08 : 0));
    matches.push({ capability, confidence: round(confidence), target, matchedPatterns: matched.map((p) => p.source) });
  }
  return matches.map((m, i) => [m, i] as const).sort(([a, i], [b, j]) => b.confidence - a.confidence || i - j).map(([m]) => m);
}

const round = (n: number) => Math.round(n * 1000) / 1000;

/** The catalogue column of a device: its vendor label, with Linux and unknown vendors under "其他". */
export function capabilityVendorOf(device: VendorFacts | string | null | undefined): CapabilityVendor {
  if (device && typeof device === "object" && isLinuxDevice(device)) return "其他";
  const label = normalizeVendor(typeof device === "string" ? device : device?.vendor);
  return (CAPABILITY_VENDORS as readonly string[]).includes(label) ? (label as CapabilityVendor) : "其他";
}

/** A command template with "{target}" (and the blanks before it) replaced, blanks folded. */
export function fillCommandTarget(template: string, target: string): string {
  const filled = template.replace(/\s*\{target\}/g, target ? ` ${target}` : "");
  return filled.replace(/\s+/g, " ").trim();
}

export function renderCapabilityCommand(capability: VendorCapability, vendor: CapabilityVendor, target = ""): string {
  return fillCommandTarget(capability.commands[vendor] ?? capability.commands["其他"], target);
}

/** The best capability of the question rendered for the device, or null when none matches. */
export function commandForQuery(query: string, device: VendorFacts | string): { match: CapabilityMatch; command: string } | null {
  const [best] = matchCapabilities(query);
  if (!best) return null;
  return { match: best, command: renderCapabilityCommand(best.capability, capabilityVendorOf(device), best.target) };
}
