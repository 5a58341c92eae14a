// The terminal trace: from an IPv4 address to the switch port behind it,
// through the IPAM record or a gateway's ARP table, then hop by hop through
// MAC tables, link relations and neighbour tables, ending with the port's
// description and state. Device commands go through `executeCommand`.
import { type Device, resolveDeviceCommands } from "../inventory";
import { normalizeInterface as foldInterface } from "../inventory/interface-names";
import type { IpAddressView } from "./commands";
import { type CommandRunResult, runDeviceCommand } from "./device-runner";

export type TracePhase =
  | "starting"
  | "selecting_start"
  | "querying_arp"
  | "querying_mac"
  | "following_link"
  | "querying_interface"
  | "completed"
  | "failed";

export interface TraceProgress {
  phase: TracePhase;
  message: string;
  current: number;
  total: number;
  deviceId?: string;
  deviceName?: string;
}

export interface TracePathStep {
  deviceId: string;
  deviceName: string;
  interfaceName: string;
  role: "gateway" | "transit" | "access" | "unknown";
  evidenceType: "arp" | "mac_table" | "link_relation" | "partial";
}

export interface TraceFinalLocation {
  switchId: string;
  switchName: string;
  port: string;
  interfaceDescription?: string;
  portStatus?: string;
}

export interface TraceEvidence {
  deviceId?: string;
  deviceName?: string;
  type: "ipam" | "arp" | "mac_table" | "link_relation" | "neighbor";
  message: string;
}

export interface TerminalTraceResult {
  queryIp: string;
  macAddress?: string;
  vlan?: string;
  gatewayInterface?: string;
  path: TracePathStep[];
  finalLocation?: TraceFinalLocation;
  confidence: "low" | "medium" | "high";
  warnings: string[];
  evidence: TraceEvidence[];
}

export type TraceCommandKey = "get_arp" | "get_mac_table" | "get_neighbors" | "get_interface_description" | "get_interfaces";

export interface TraceContext {
  devices: Device[];
  ipAddresses: IpAddressView[];
  executeCommand?: (device: Device, key: TraceCommandKey, command: string) => Promise<CommandRunResult>;
  /** The command text of a key for a device (the user's templates applied). */
  commandFor?: (device: Device, key: TraceCommandKey) => string | undefined;
  onProgress?: (progress: TraceProgress) => void | Promise<void>;
  signal?: AbortSignal;
}

export interface TraceRequest {
  ip: string;
  startDeviceId?: string;
}

export const MAX_HOPS = 8;
export const MAX_START_DEVICES = 6;
export const INVALID_IP = "请输入有效的 IPv4 地址";
export const CANCELLED = "终端溯源任务已取消";

export class TraceCancelled extends Error {
  constructor() {
    super(CANCELLED);
    this.name = "TraceCancelled";
  }
}

// ---- text rules ----

export function isValidIpv4(text: string): boolean {
  if (!/^(?:\d{1,3}\.){3}\d{1,3}$/.test(text)) return false;
  return text.split(".").every((n) => Number(n) <= 255);
}

const IPV4_IN_LINE = /\b(?:\d{1,3}\.){3}\d{1,3}\b/;
const MAC_IN_LINE =
  /\b(?:[0-9a-fA-F]{4}[.-]){2}[0-9a-fA-F]{4}\b|\b(?:[0-9a-fA-F]{2}:){5}[0-9a-fA-F]{2}\b|\b(?:[0-9a-fA-F]{2}-){5}[0-9a-fA-F]{2}\b/;
const INTERFACE_TOKEN =
  /^(?:vlanif|vlan|ge|gi|eth|ethernet|gigabitethernet|tengigabitethernet|ten|te|xge|xe|hundredgige|fortygige|port-channel|po|eth-trunk|bridge-aggregation|bagg|irb|ae)\S*$/i;

export function macKey(text: string | null | undefined): string | undefined {
  if (!text) return undefined;
  const hex = text.replace(/[^0-9a-fA-F]/g, "").toLowerCase();
  return hex.length === 12 ? hex : undefined;
}

export function macDisplay(text: string | null | undefined): string | undefined {
  const key = macKey(text);
  if (key) return key.match(/../g)!.join(":");
  return text ? text : undefined;
}

export function normalizeInterface(name: string | null | undefined): string {
  return (name ?? "")
    .replace(/^interface\s+/i, "")
    .replace(/\s*\([^)]*\)\s*$/, "")
    .trim()
    .toLowerCase();
}

/**
 * Whether two names are one port: equal after normalisation, or once the
 * usual abbreviations are folded (a MAC table's GE0/0/1 is the neighbour
 * table's GigabitEthernet0/0/1), so a port facing another switch is never
 * taken for an access port for the way it is written.
 */
export function samePort(a: string | null | undefined, b: string | null | undefined): boolean {
  const x = normalizeInterface(a);
  const y = normalizeInterface(b);
  return x !== "" && (x === y || foldInterface(x) === foldInterface(y));
}

export function isInterfaceToken(token: string): boolean {
  return INTERFACE_TOKEN.test(token);
}

function lastInterface(tokens: string[]): string | undefined {
  for (let i = tokens.length - 1; i >= 0; i--) if (isInterfaceToken(tokens[i])) return tokens[i];
  return undefined;
}

export function vlanFromText(text: string | null | undefined): string | undefined {
  const m = /(?:vlanif|vlan|vid|vlan-id)\s*\.?\s*(\d{1,4})/i.exec(text ?? "");
  return m ? m[1] : undefined;
}

export function isAggregateLike(name: string): boolean {
  return /trunk|eth-trunk|port-channel|bridge-aggregation|bagg|ae\d|po\d/.test(name.toLowerCase());
}

/** A port description that calls the port an uplink ("上行链路", "Uplink-to-Core"). */
export function describesUplink(description: string | null | undefined): boolean {
  return /uplink|up-link|上行|上联/i.test(description ?? "");
}

export function isLogicalInterface(name: string): boolean {
  return /^(?:vlanif|vlan|irb|loop|lo|null)/i.test(name);
}

export function deviceByKey(devices: Device[], key: string | null | undefined): Device | undefined {
  if (!key) return undefined;
  const wanted = key.trim().toLowerCase();
  return devices.find((d) => d.id === key || (d.name ?? "").trim().toLowerCase() === wanted);
}

function lines(output: string): string[] {
  return output.split(/\r?\n/).map((l) => l.trim());
}

function tokens(line: string): string[] {
  return line.split(/\s+/).filter(Boolean);
}

// ---- parsers ----

export interface ArpRow {
  ip: string;
  macAddress?: string;
  interfaceName?: string;
  vlan?: string;
}

export function parseArp(output: string): ArpRow[] {
  const rows: ArpRow[] = [];
  for (const line of lines(output)) {
    if (!line) continue;
    const ipMatch = IPV4_IN_LINE.exec(line);
    if (!ipMatch) continue;
    const ip = ipMatch[0];
    if (!isValidIpv4(ip) || Number(ip.split(".")[0]) >= 224 || ip === "0.0.0.0" || ip === "255.255.255.255") continue;
    const mac = MAC_IN_LINE.exec(line);
    const interfaceName = lastInterface(tokens(line));
    const vlan = vlanFromText(interfaceName) ?? /\bVLAN\s*(\d{1,4})\b/i.exec(line)?.[1];
    rows.push({ ip, macAddress: mac ? macDisplay(mac[0]) : undefined, interfaceName, vlan });
  }
  return rows;
}

export interface MacRow {
  macAddress: string;
  vlan?: string;
  interfaceName: string;
}

export function parseMacTable(output: string): MacRow[] {
  const rows: MacRow[] = [];
  for (const line of lines(output)) {
    if (!line) continue;
    const mac = MAC_IN_LINE.exec(line);
    if (!mac) continue;
    const words = tokens(line);
    const interfaceName = lastInterface(words);
    if (!interfaceName || isLogicalInterface(interfaceName)) continue;
    const vlan = vlanFromText(line) ?? words.find((w) => /^\d{1,4}$/.test(w) && Number(w) <= 4094);
    rows.push({ macAddress: macDisplay(mac[0])!, vlan, interfaceName });
  }
  return rows;
}

export interface InterfaceRow {
  interfaceName: string;
  status?: string;
  description?: string;
}

const IF_A = /^(\S+)\s+(up|down|\*?down|admin\s+down|administratively\s+down)\s+(up|down|--|\S+)\s*(.*)$/i;
const IF_B = /^(\S+)\s+(.+?)\s+(connected|notconnect|disabled|err-disabled|up|down)\s+(?:\S+\s+){0,3}(.+)?$/i;
const IF_C = /^(\S+)\s+(up|down)\s+(up|down)\b/i;
const IF_DESCRIPTION = /^(?:Description|description)\s*[: ]\s*(.+)$/;
const IF_NAME_ONLY =
  /^(?:interface\s+)?((?:GE|Gi|Eth|GigabitEthernet|Ten|Te|XGE|Xe|Vlanif|Vlan|Port-channel|Eth-Trunk|Bridge-Aggregation|BAGG|ae)\S+)/i;

export function parseInterfaces(output: string): InterfaceRow[] {
  const map = new Map<string, InterfaceRow>();
  let lastKey: string | undefined;
  const put = (row: InterfaceRow) => {
    const key = normalizeInterface(row.interfaceName);
    const earlier = map.get(key);
    map.set(key, {
      interfaceName: row.interfaceName,
      status: row.status ?? earlier?.status,
      description: row.description ?? earlier?.description,
    });
    lastKey = key;
  };
  for (const line of lines(output)) {
    if (!line) continue;
    let m: RegExpExecArray | null;
    if ((m = IF_A.exec(line))) {
      const description = m[4].trim();
      put({ interfaceName: m[1], status: `${m[2]}/${m[3]}`, description: description || undefined });
    } else if ((m = IF_B.exec(line))) {
      put({ interfaceName: m[1], status: m[3], description: m[2].trim() || undefined });
    } else if ((m = IF_C.exec(line))) {
      put({ interfaceName: m[1], status: `${m[2]}/${m[3]}` });
    } else if ((m = IF_DESCRIPTION.exec(line))) {
      if (lastKey !== undefined) {
        const entry = map.get(lastKey)!;
        map.set(lastKey, { ...entry, description: m[1].trim() });
      }
    } else if ((m = IF_NAME_ONLY.exec(line))) {
      const key = normalizeInterface(m[1]);
      if (!map.has(key)) put({ interfaceName: m[1] });
    }
  }
  return [...map.values()];
}

export interface NeighborRow {
  localInterface: string;
  peerDeviceName?: string;
  peerInterface?: string;
}

export function parseNeighbors(output: string): NeighborRow[] {
  const rows: NeighborRow[] = [];
  for (const line of lines(output)) {
    if (!line || /neighbor|device|local|interface|---/i.test(line)) continue;
    const words = tokens(line);
    const localIndex = words.findIndex(isInterfaceToken);
    if (localIndex < 0) continue;
    const peerInterface = lastInterface(words.slice(localIndex + 1));
    // Never a bare number: some tables put the hold time before the neighbour's name.
    const peerDeviceName = words.find((w, i) => i !== localIndex && w !== peerInterface && !/^\d+$/.test(w));
    rows.push({ localInterface: words[localIndex], peerDeviceName, peerInterface });
  }
  return rows;
}

// ---- start devices and links ----

function isEligible(device: Device): boolean {
  const kind = device.assetKind ?? "";
  const os = device.osType ?? "";
  const otherAsset = !(kind === "" || kind === "network") || !(os === "" || os === "network_os" || os === "unknown");
  return !otherAsset && Boolean(device.sshConfig || device.telnetConfig);
}

function rank(device: Device): number {
  const text = [device.name, device.deviceType, device.metadata?.netboxRole, device.metadata?.netboxRoleSlug]
    .filter((x) => x)
    .join(" ")
    .toLowerCase();
  const has = (...words: string[]) => words.some((w) => text.includes(w));
  if (has("core", "核心", "gateway", "网关")) return 0;
  if (has("dist", "aggregation", "汇聚")) return 1;
  if (has("access", "接入")) return 2;
  if (has("switch", "交换机", "router", "路由器")) return 3;
  return 4;
}

export function chooseStartDevices(devices: Device[], record: IpAddressView | undefined, startDeviceId?: string): Device[] {
  const named: Device[] = [];
  for (const id of [startDeviceId, record?.collector_device_id, record?.device_id]) {
    if (!id) continue;
    const device = devices.find((d) => d.id === id);
    if (device && !named.includes(device)) named.push(device);
  }
  if (named.length > 0) return named.filter(isEligible);
  return devices
    .filter(isEligible)
    .map((device, index) => ({ device, index, rank: rank(device) }))
    .sort((a, b) => a.rank - b.rank || a.index - b.index)
    .slice(0, MAX_START_DEVICES)
    .map((x) => x.device);
}

interface TraceLink {
  localInterface?: string;
  peerDeviceId?: string;
  peerDeviceName?: string;
  members?: TraceLink[];
}

function asLinks(value: unknown): TraceLink[] {
  return Array.isArray(value) ? (value.filter((x) => x && typeof x === "object") as TraceLink[]) : [];
}

/**
 * The link relation on a port: the next device it leads to, and the peer it
 * names (also when the inventory does not hold that peer).
 */
export function linkOnPort(devices: Device[], device: Device, port: string): { next?: Device; peer?: string } {
  for (const relation of asLinks(device.metadata?.linkRelations)) {
    const member = asLinks(relation.members).find((m) => samePort(m.localInterface, port));
    if (!samePort(relation.localInterface, port) && !member) continue;
    if (member) {
      const viaMember = deviceByKey(devices, member.peerDeviceId || member.peerDeviceName);
      if (viaMember) return { next: viaMember, peer: viaMember.name };
    }
    const key = relation.peerDeviceId || relation.peerDeviceName;
    const next = deviceByKey(devices, key);
    return { next, peer: next?.name ?? (member?.peerDeviceName || relation.peerDeviceName || key || undefined) };
  }
  return {};
}

export function nextDeviceByLink(devices: Device[], device: Device, port: string): Device | undefined {
  return linkOnPort(devices, device, port).next;
}

// ---- the run ----

export async function runTerminalTrace(request: TraceRequest, context: TraceContext): Promise<TerminalTraceResult> {
  const ip = request.ip.trim();
  if (!isValidIpv4(ip)) throw new Error(INVALID_IP);
  const { devices, ipAddresses, signal } = context;
  const result: TerminalTraceResult = { queryIp: ip, path: [], confidence: "low", warnings: [], evidence: [] };
  const check = () => {
    if (signal?.aborted) throw new TraceCancelled();
  };
  const report = async (progress: TraceProgress) => {
    if (context.onProgress) await context.onProgress(progress);
  };
  const run = async (device: Device, key: TraceCommandKey): Promise<string> => {
    const commandFor = context.commandFor ?? ((d: Device, k: TraceCommandKey) => resolveDeviceCommands(d)[k]);
    const command = (commandFor(device, key) ?? "").trim();
    if (!command) {
      result.warnings.push(`${device.name} 未配置 ${key} 命令`);
      return "";
    }
    const execute = context.executeCommand ?? ((d: Device, _k: TraceCommandKey, text: string) => runDeviceCommand(d, text));
    try {
      const answer = await execute(device, key, command);
      if (answer.success) return answer.output ?? "";
      result.warnings.push(`${device.name} 执行 ${key} 失败：${answer.error || "未知错误"}`);
    } catch (error) {
      result.warnings.push(`${device.name} 执行 ${key} 异常：${error instanceof Error ? error.message : String(error)}`);
    }
    return "";
  };

  await report({ phase: "starting", message: `开始溯源 ${ip}`, current: 0, total: MAX_HOPS });
  check();

  const record = ipAddresses.find((r) => r.host_ip === ip || (r.address_cidr ?? "").split("/")[0].trim() === ip);
  if (record) {
    result.macAddress = macDisplay(record.mac_address);
    result.gatewayInterface = record.learned_interface || undefined;
    result.evidence.push({
      type: "ipam",
      message: `IPAM 已保存 ${record.address_cidr}` + (record.mac_address ? `，MAC ${record.mac_address}` : ""),
    });
  }

  const starts = chooseStartDevices(devices, record, request.startDeviceId);
  await report({
    phase: "selecting_start",
    message: `已选择 ${starts.length} 个候选起点设备`,
    current: 0,
    total: starts.length || 1,
  });
  if (starts.length === 0) {
    result.warnings.push("没有找到可远程登录的网络设备作为定位起点");
    return result;
  }

  let start: Device | undefined;
  if (result.macAddress) {
    start = starts[0];
  } else {
    for (let i = 0; i < starts.length && !start; i++) {
      const device = starts[i];
      check();
      await report({
        phase: "querying_arp",
        message: `正在查询 ${device.name} ARP 表`,
        current: i + 1,
        total: starts.length,
        deviceId: device.id,
        deviceName: device.name,
      });
      const hit = parseArp(await run(device, "get_arp")).find((row) => row.ip === ip);
      if (!hit) continue;
      if (hit.macAddress) result.macAddress = hit.macAddress;
      if (hit.vlan) result.vlan = hit.vlan;
      if (hit.interfaceName) result.gatewayInterface = hit.interfaceName;
      result.evidence.push({
        deviceId: device.id,
        deviceName: device.name,
        type: "arp",
        message: `${device.name} ARP 表命中 ${ip}` + (hit.macAddress ? ` -> ${hit.macAddress}` : ""),
      });
      if (hit.interfaceName)
        result.path.push({ deviceId: device.id, deviceName: device.name, interfaceName: hit.interfaceName, role: "gateway", evidenceType: "arp" });
      start = device;
    }
    start ??= starts[0];
  }
  if (!start) {
    result.warnings.push("没有可用起点设备");
    return result;
  }
  if (!result.macAddress) {
    result.warnings.push("未能从现有记录或 ARP 表解析到 MAC 地址");
    return result;
  }

  const key = macKey(result.macAddress);
  const visited = new Set<string>();
  let current: Device | undefined = start;
  let lastPort = result.gatewayInterface ?? "-";
  for (let hop = 0; hop < MAX_HOPS && current; hop++) {
    const device: Device = current;
    check();
    if (visited.has(device.id)) {
      result.warnings.push(`检测到链路循环，停止在 ${device.name}`);
      break;
    }
    visited.add(device.id);
    await report({ phase: "querying_mac", message: `正在查询 ${device.name} MAC 表`, current: hop + 1, total: MAX_HOPS, deviceId: device.id, deviceName: device.name });
    const table = await run(device, "get_mac_table");
    check();
    const row = parseMacTable(table).find((r) => key !== undefined && macKey(r.macAddress) === key);
    if (!row) {
      result.path.push({ deviceId: device.id, deviceName: device.name, interfaceName: lastPort, role: hop === 0 ? "gateway" : "unknown", evidenceType: "partial" });
      result.warnings.push(`${device.name} MAC 表未找到 ${result.macAddress}`);
      break;
    }
    if (row.vlan) result.vlan = row.vlan;
    lastPort = row.interfaceName;
    result.evidence.push({ deviceId: device.id, deviceName: device.name, type: "mac_table", message: `${device.name} MAC 表命中 ${result.macAddress}，端口 ${lastPort}` });
    const link = linkOnPort(devices, device, lastPort);
    if (link.next) {
      result.path.push({ deviceId: device.id, deviceName: device.name, interfaceName: lastPort, role: "transit", evidenceType: "link_relation" });
      const text = `${device.name} ${lastPort} 指向 ${link.next.name}`;
      await report({ phase: "following_link", message: text, current: hop + 1, total: MAX_HOPS, deviceId: device.id, deviceName: device.name });
      result.evidence.push({ deviceId: device.id, deviceName: device.name, type: "link_relation", message: text });
      current = link.next;
      continue;
    }
    const neighbors = parseNeighbors(await run(device, "get_neighbors"));
    check();
    const neighbor = neighbors.find((n) => samePort(n.localInterface, lastPort));
    const peer = deviceByKey(devices, neighbor?.peerDeviceName);
    if (peer) {
      // The MAC was learned from the neighbour: this port is a transit, not the access port.
      result.path.push({ deviceId: device.id, deviceName: device.name, interfaceName: lastPort, role: "transit", evidenceType: "mac_table" });
      const text = `${device.name} ${lastPort} 邻居为 ${peer.name}`;
      await report({ phase: "following_link", message: text, current: hop + 1, total: MAX_HOPS, deviceId: device.id, deviceName: device.name });
      result.evidence.push({ deviceId: device.id, deviceName: device.name, type: "neighbor", message: text });
      current = peer;
      continue;
    }
    result.path.push({ deviceId: device.id, deviceName: device.name, interfaceName: lastPort, role: "access", evidenceType: "mac_table" });
    // A relation or a neighbour names a device behind the port that the walk cannot follow.
    const beyond = link.peer ?? neighbor?.peerDeviceName;
    if (neighbor?.peerDeviceName)
      result.evidence.push({ deviceId: device.id, deviceName: device.name, type: "neighbor", message: `${device.name} ${lastPort} 邻居为 ${neighbor.peerDeviceName}` });
    await report({ phase: "querying_interface", message: `正在确认 ${device.name} ${lastPort} 接口状态`, current: hop + 1, total: MAX_HOPS, deviceId: device.id, deviceName: device.name });
    const [descriptions, states] = await Promise.all([run(device, "get_interface_description"), run(device, "get_interfaces")]);
    // The port as written first; else the same port under another spelling.
    const rows = [...parseInterfaces(descriptions), ...parseInterfaces(states)];
    const wanted = normalizeInterface(lastPort);
    const entry = rows.find((r) => normalizeInterface(r.interfaceName) === wanted) ?? rows.find((r) => samePort(r.interfaceName, lastPort));
    check();
    result.finalLocation = {
      switchId: device.id,
      switchName: device.name,
      port: lastPort,
      interfaceDescription: entry?.description,
      portStatus: entry?.status,
    };
    if (isAggregateLike(lastPort) || describesUplink(entry?.description)) {
      result.confidence = "medium";
      result.warnings.push(`${device.name} ${lastPort} 像聚合或上联端口，未确认最终接入口`);
    } else if (beyond) {
      result.confidence = "medium";
      result.warnings.push(`${device.name} ${lastPort} 的对端 ${beyond} 不在设备清单中，可能是上联端口，未确认最终接入口`);
    } else {
      result.confidence = "high";
    }
    break;
  }
  if (!result.finalLocation && result.path.length > 0) result.confidence = "medium";
  await report({
    phase: "completed",
    message: result.finalLocation ? "已确认最终接入位置" : "已结束溯源，未确认最终接入口",
    current: MAX_HOPS,
    total: MAX_HOPS,
  });
  return result;
}
