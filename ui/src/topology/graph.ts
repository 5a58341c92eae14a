// The topology drawn from the inventory: one node per device, one edge per
// physical link (a NetBox cable or a relation recorded on both ends counts
// once), each coloured by the last known device status and SNMP interface state.
import type { Device, LinkRelation } from "../inventory";
import { normalizeInterface } from "../inventory/interface-names";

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
}

/** Operational state per device id, then per normalised interface name. */
export type InterfaceStates = Map<string, Map<string, string>>;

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

export function linkState(
  relationStatus: unknown,
  ends: [{ device: Device; iface: string }, { device: Device; iface: string }],
  states: InterfaceStates,
  deviceStates: ReadonlyMap<string, NodeState>,
): LinkState {
  const snmp = ends.map((e) => reported(states, e.device.id, e.iface));
  if (snmp.includes("down")) return "down";
  if (snmp.includes("up")) return "up";
  if (ends.some((e) => deviceStates.get(e.device.id) === "offline")) return "down";
  if (relationStatus === "up" || relationStatus === "down") return relationStatus;
  return "unknown";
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
}

export function buildTopology({ devices, positions = {}, liveStatus = new Map(), interfaces = new Map() }: TopologyInput): {
  nodes: TopoNode[];
  edges: TopoEdge[];
} {
  const deviceStates = new Map<string, NodeState>();
  const nodes = devices.map((d, i) => {
    const state = nodeState(liveStatus.get(d.id) ?? d.status);
    deviceStates.set(d.id, state);
    const saved = positions[d.id];
    const position = saved && Number.isFinite(saved.x) && Number.isFinite(saved.y) ? { x: saved.x, y: saved.y } : defaultPosition(i, devices.length);
    return { id: d.id, name: d.name, ip: d.ip, kind: deviceKind(d), state, position };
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
        state: linkState(relation.status, [{ device, iface: local }, { device: peer, iface: remote }], interfaces, deviceStates),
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
