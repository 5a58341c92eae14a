// The topology drawn from the inventory: one node per device, one edge per
// physical link (a NetBox cable or a relation recorded on both ends counts
// once). Nodes are coloured by the last known device status, links by what
// was measured (SNMP interface states, live statuses); links carry the
// traffic of their ends.
import type { Device, LinkRelation } from "../inventory";
import { normalizeInterface } from "../inventory/interface-names";
import { mirrored, type Rate } from "./traffic";

export type DeviceKind = "router" | "switch" | "firewall" | "wireless" | "server" | "cloud" | "waf" | "ac" | "linux";
export type NodeState = "online" | "offline" | "warning" | "unknown";
export type LinkState = "up" | "down" | "unknown";

export interface Point {
  x: number;
  y: number;
}

export interface TopoNode {
  id: string;
  name: string;
  ip: string;
  kind: DeviceKind;
  /** The vendor's own icon for the kind ("ruijie-switch"), or "" for the generic one. */
  icon: string;
  state: NodeState;
  position: Point;
}

export interface TopoEdge {
  id: string;
  source: string;
  target: string;
  sourceInterface: string;
  targetInterface: string;
  type: string;
  /** Where the relation came from: "manual", "command", "netbox". */
  origin: string;
  state: LinkState;
  /** The relation the edge was drawn from: its device and id. */
  relation: { deviceId: string; id: string };
  /** Traffic as the source end sees it (in: towards the source). */
  traffic: Rate | null;
}

/** Operational state per device id, then per normalised interface name. */
export type InterfaceStates = Map<string, Map<string, string>>;
/** Interface rates per device id, then per normalised interface name. */
export type InterfaceRates = Map<string, Map<string, Rate>>;

const has = (text: string, ...words: string[]) => words.some((w) => text.includes(w));

/** The icon a device is drawn with, from its kind, type, model and name. */
export function deviceKind(device: Pick<Device, "assetKind" | "osType" | "deviceType" | "model" | "name">): DeviceKind {
  const text = `${device.deviceType ?? ""} ${device.model ?? ""} ${device.name ?? ""}`.toLowerCase();
  const words = new Set(text.split(/[^a-z0-9]+/).filter(Boolean));
  if (has(text, "waf", "web应用防火墙", "应用防火墙")) return "waf";
  if (has(text, "防火墙", "firewall") || words.has("fw") || words.has("ngfw")) return "firewall";
  if (has(text, "无线控制器", "wlc") || words.has("ac")) return "ac";
  if (has(text, "无线", "wireless", "wlan") || words.has("ap")) return "wireless";
  if (has(text, "云", "cloud", "internet", "互联网")) return "cloud";
  if (has(text, "路由", "router")) return "router";
  if (has(text, "交换", "switch")) return "switch";
  if (device.assetKind === "linux" || device.osType === "linux" || has(text, "linux")) return "linux";
  if (device.assetKind === "web" || device.assetKind === "other" || has(text, "服务器", "server")) return "server";
  return "switch";
}

/** The outside vendors whose product kinds have icons of their own. */
const VENDOR_ICONS: Record<string, { words: string[]; kinds: DeviceKind[] }> = {
  ruijie: { words: ["ruijie", "锐捷"], kinds: ["cloud", "firewall", "router", "server", "switch", "wireless"] },
  sangfor: { words: ["sangfor", "深信服"], kinds: ["ac", "cloud", "firewall", "linux", "server", "switch", "waf"] },
  sundray: { words: ["sundray", "信锐"], kinds: ["wireless"] },
};

/** The vendor icon's name for a device of that kind, or "" when the vendor has none for it. */
export function vendorIcon(device: Pick<Device, "vendor" | "model" | "metadata">, kind: DeviceKind): string {
  const text = `${device.vendor ?? ""} ${device.metadata?.originalVendor ?? ""} ${device.model ?? ""}`.toLowerCase();
  for (const [vendor, { words, kinds }] of Object.entries(VENDOR_ICONS)) {
    if (words.some((w) => text.includes(w))) return kinds.includes(kind) ? `${vendor}-${kind}` : "";
  }
  return "";
}

export function nodeState(status: unknown): NodeState {
  if (status === "online") return "online";
  if (status === "warning") return "warning";
  if (status === "offline" || status === "error") return "offline";
  return "unknown";
}

/** The NetBox cable a relation stands for, or "". */
export function cableIdOf(relation: LinkRelation): string {
  if (relation.cableId !== undefined && relation.cableId !== null && relation.cableId !== "") return String(relation.cableId);
  if (relation.source !== "netbox" || typeof relation.id !== "string") return "";
  return /^netbox-cable-([^-]+)-/.exec(relation.id)?.[1] ?? "";
}

const text = (v: unknown) => (typeof v === "string" ? v : "");

function peerOf(devices: readonly Device[], relation: LinkRelation, self: Device): Device | undefined {
  const id = text(relation.peerDeviceId);
  if (id) {
    const byId = devices.find((d) => d.id === id);
    if (byId) return byId;
  }
  const name = text(relation.peerDeviceName);
  return name ? devices.find((d) => d.id !== self.id && d.name === name) : undefined;
}

function relationsOf(device: Device): LinkRelation[] {
  const list = device.metadata?.linkRelations;
  return Array.isArray(list) ? list.filter((r): r is LinkRelation => !!r && typeof r === "object") : [];
}

/** "up" or "down" for an interface the SNMP walk reported, else "". */
function reported(states: InterfaceStates, deviceId: string, iface: string): "up" | "down" | "" {
  const s = states.get(deviceId)?.get(normalizeInterface(iface));
  if (!s) return "";
  if (s === "up") return "up";
  return s === "down" || s === "lowerLayerDown" || s === "notPresent" ? "down" : "";
}

/**
 * Down when either end is down, up when both are up, unknown otherwise: from
 * what was measured only. An end is down when SNMP reported its interface
 * down, or when its device was measured offline (`measured`: the live
 * statuses) and SNMP got no answer from it; up when SNMP reported it up. A
 * stored device status never counts: it may be an import's placeholder.
 * Without any reading of either end the relation's own recorded status (a
 * NetBox cable's) stands.
 */
export function linkState(
  relationStatus: unknown,
  ends: [{ device: Device; iface: string }, { device: Device; iface: string }],
  states: InterfaceStates,
  measured: ReadonlyMap<string, NodeState>,
): LinkState {
  const snmp = ends.map((e) => reported(states, e.device.id, e.iface));
  // A device that answered SNMP is reachable, whatever its status said.
  const offline = ends.some((e) => measured.get(e.device.id) === "offline" && !states.has(e.device.id));
  if (snmp.includes("down") || offline) return "down";
  if (snmp.some((s) => s !== "")) return snmp.every((s) => s === "up") ? "up" : "unknown";
  return relationStatus === "up" || relationStatus === "down" ? relationStatus : "unknown";
}

/** The traffic of a link as its source end sees it, from whichever end was read. */
function trafficOf(rates: InterfaceRates, source: string, sourceIface: string, target: string, targetIface: string): Rate | null {
  const near = sourceIface ? rates.get(source)?.get(normalizeInterface(sourceIface)) : undefined;
  if (near) return near;
  const far = targetIface ? rates.get(target)?.get(normalizeInterface(targetIface)) : undefined;
  return far ? mirrored(far) : null;
}

/** Where a device was placed: the saved layout, else its own record's position. */
export function savedPosition(device: Device, layout: Readonly<Record<string, Point>>): Point | null {
  const valid = (p: unknown): p is Point => !!p && Number.isFinite((p as Point).x) && Number.isFinite((p as Point).y);
  const fromLayout = layout[device.id];
  if (valid(fromLayout)) return { x: fromLayout.x, y: fromLayout.y };
  const own = device.metadata?.topologyPosition;
  return valid(own) ? { x: own.x, y: own.y } : null;
}

/**
 * Default places: a circle with about 200 px between neighbours, so that a
 * straight link between two devices never runs under a third one.
 */
export function defaultPosition(index: number, count: number): Point {
  if (count <= 1) return { x: 0, y: 0 };
  const radius = Math.max(220, (200 * count) / (2 * Math.PI));
  const angle = (2 * Math.PI * index) / count - Math.PI / 2;
  return { x: Math.round(radius * Math.cos(angle)), y: Math.round(radius * Math.sin(angle)) };
}

export interface TopologyInput {
  devices: readonly Device[];
  positions?: Readonly<Record<string, Point>>;
  /** Live statuses by device id (the status socket), over the stored ones. */
  liveStatus?: ReadonlyMap<string, unknown>;
  interfaces?: InterfaceStates;
  rates?: InterfaceRates;
}

export function buildTopology({ devices, positions = {}, liveStatus = new Map(), interfaces = new Map(), rates = new Map() }: TopologyInput): {
  nodes: TopoNode[];
  edges: TopoEdge[];
} {
  // Links go by live measurements only; nodes also show the stored status.
  const measured = new Map<string, NodeState>();
  for (const [id, status] of liveStatus) measured.set(id, nodeState(status));
  const nodes = devices.map((d, i) => {
    const state = nodeState(liveStatus.get(d.id) ?? d.status);
    const position = savedPosition(d, positions) ?? defaultPosition(i, devices.length);
    const kind = deviceKind(d);
    return { id: d.id, name: d.name, ip: d.ip, kind, icon: vendorIcon(d, kind), state, position };
  });
  const edges: TopoEdge[] = [];
  const seen = new Set<string>();
  for (const device of devices) {
    for (const relation of relationsOf(device)) {
      if (relation.type === "stack") continue;  // inside one logical device
      const peer = peerOf(devices, relation, device);
      if (!peer || peer.id === device.id) continue;
      const local = text(relation.localInterface);
      const remote = text(relation.peerInterface);
      const cable = cableIdOf(relation);
      const ends = [`${device.id}|${normalizeInterface(local)}`, `${peer.id}|${normalizeInterface(remote)}`].sort();
      const key = cable ? `cable:${cable}` : `ends:${ends.join("~")}`;
      if (seen.has(key)) continue;
      seen.add(key);
      edges.push({
        id: key,
        source: device.id,
        target: peer.id,
        sourceInterface: local,
        targetInterface: remote,
        type: text(relation.type),
        origin: text(relation.source),
        state: linkState(relation.status, [{ device, iface: local }, { device: peer, iface: remote }], interfaces, measured),
        relation: { deviceId: device.id, id: text(relation.id) },
        traffic: trafficOf(rates, device.id, local, peer.id, remote),
      });
    }
  }
  return { nodes, edges };
}

/** The SNMP answer of one device as interface states (names and descriptions both count). */
export function interfaceStatesOf(result: unknown): Map<string, string> {
  const out = new Map<string, string>();
  const list = (result as { interfaces?: unknown })?.interfaces;
  if (!Array.isArray(list)) return out;
  for (const i of list) {
    const status = text((i as { operStatus?: unknown })?.operStatus);
    const name = normalizeInterface((i as { name?: unknown })?.name);
    if (status && name) out.set(name, status);
  }
  return out;
}
