// LLDP/CDP neighbours of a collection as pending link relations: each
// neighbour found in the inventory (by name or address, never the device
// itself) gets one unconfirmed relation on both devices. Ids are derived
// from the two ends, so a repeated discovery refreshes instead of doubling.
import { getDevice, listDevices, updateDevice, type Device, type LinkRelation } from "../inventory";

export interface Neighbor {
  localInterface: string;
  peerName: string;
  peerInterface: string;
  peerAddress: string;
}

const IPV4 = /\b((?:25[0-5]|2[0-4]\d|1?\d?\d)(?:\.(?:25[0-5]|2[0-4]\d|1?\d?\d)){3})\b/;
const PORT = /^(Eth-Trunk|GigabitEthernet|XGigabitEthernet|Ten-GigabitEthernet|TenGigabitEthernet|FortyGigE|HundredGigE|25GE|40GE|100GE|GE|XGE|Ethernet|FastEthernet|Port-channel|Bridge-Aggregation|Gi|Te|Fa|Eth|et-|xe-|ge-|eth|ens|enp|eno|bond)\S*$/i;

function value(line: string, keys: RegExp): string | null {
  const m = keys.exec(line);
  return m ? m[1].trim() : null;
}

/** Neighbours of verbose (Cisco CDP detail, Huawei/H3C LLDP, lldpctl) and brief table answers. */
export function parseNeighbors(text: string): Neighbor[] {
  const out: Neighbor[] = [];
  const box: { current: Neighbor | null } = { current: null };
  const flush = () => {
    if (box.current && box.current.peerName) out.push(box.current);
    box.current = null;
  };
  const start = (local = "") => {
    flush();
    box.current = { localInterface: local, peerName: "", peerInterface: "", peerAddress: "" };
  };
  let verbose = false;
  for (const raw of text.split(/\r?\n/)) {
    const line = raw.trim();
    const port = /neighbor-information of port \d+\s*\[([^\]]+)\]/i.exec(line) ?? /^Interface:\s*([^,\s]+)\s*,\s*via/i.exec(line);
    if (port) {
      verbose = true;
      start(port[1]);
      continue;
    }
    const deviceId = value(line, /^Device ID\s*:\s*(.+)$/i);
    if (deviceId !== null) {
      verbose = true;
      if (!box.current || box.current.peerName) start(box.current?.localInterface ?? "");
      box.current!.peerName = deviceId;
      continue;
    }
    const c = box.current;
    if (!c) continue;
    const name = value(line, /^(?:System name|SysName)\s*:\s*(.+)$/i);
    if (name !== null) c.peerName = name;
    const cdpPorts = /^Interface:\s*([^,]+),\s*Port ID \(outgoing port\):\s*(.+)$/i.exec(line);
    if (cdpPorts) {
      c.localInterface = cdpPorts[1].trim();
      c.peerInterface = cdpPorts[2].trim();
    }
    const portId = value(line, /^Port ?ID\s*:\s*(.+)$/i);
    if (portId !== null && !cdpPorts) c.peerInterface = portId.replace(/^ifname\s+/i, "");
    if (/address|mgmtip/i.test(line)) {
      const ip = IPV4.exec(line);
      if (ip && !c.peerAddress) c.peerAddress = ip[1];
    }
  }
  flush();
  if (verbose) return out;
  // Brief tables: local port, peer name, peer port (then time-outs or capabilities).
  for (const raw of text.split(/\r?\n/)) {
    const fields = raw.trim().split(/\s+/);
    if (fields.length < 3 || !PORT.test(fields[0])) continue;
    const peerPort = fields.slice(2).find((f) => PORT.test(f)) ?? "";
    out.push({ localInterface: fields[0], peerName: fields[1], peerInterface: peerPort, peerAddress: "" });
  }
  return out;
}

export interface DiscoveryResult {
  discovered: number;
  matched: number;
  updatedDevices: string[];
  unmatchedPeers: string[];
}

export const DISCOVERY_NOTE = "LLDP/CDP 自动发现，待人工确认";

const stripDomain = (name: string) => name.toLowerCase().split(".")[0];

function findPeer(devices: Device[], self: Device, n: Neighbor): Device | undefined {
  const name = stripDomain(n.peerName);
  return devices.find((d) => d.id !== self.id && ((n.peerAddress && d.ip === n.peerAddress) || (name && stripDomain(d.name) === name)));
}

function relation(id: string, localInterface: string, peer: Device, peerInterface: string, at: string): LinkRelation {
  return {
    id,
    type: "peer",
    localInterface,
    peerDeviceId: peer.id,
    peerDeviceName: peer.name,
    peerInterface,
    status: "unknown",
    source: "command",
    confirmed: false,
    notes: DISCOVERY_NOTE,
    lastVerifiedAt: at,
  };
}

async function putRelation(deviceId: string, rel: LinkRelation): Promise<boolean> {
  const device = await getDevice(deviceId);
  if (!device) return false;
  const list = Array.isArray(device.metadata?.linkRelations) ? device.metadata!.linkRelations! : [];
  const at = list.findIndex((r) => (r as { id?: unknown }).id === rel.id);
  // A relation the engineer has confirmed meanwhile stays as it is.
  if (at >= 0 && (list[at] as { confirmed?: unknown }).confirmed === true) return false;
  const next = at >= 0 ? list.map((r, i) => (i === at ? rel : r)) : [...list, rel];
  return !!(await updateDevice(deviceId, { metadata: { ...device.metadata, linkRelations: next } }));
}

export async function discoverLinksFromNeighbors(device: Device, neighborText: string): Promise<DiscoveryResult> {
  const neighbors = parseNeighbors(neighborText);
  const result: DiscoveryResult = { discovered: neighbors.length, matched: 0, updatedDevices: [], unmatchedPeers: [] };
  if (neighbors.length === 0) return result;
  const devices = await listDevices();
  const now = new Date().toISOString();
  const touched = new Set<string>();
  for (const n of neighbors) {
    const peer = findPeer(devices, device, n);
    if (!peer) {
      result.unmatchedPeers.push(n.peerName);
      continue;
    }
    result.matched++;
    const local = relation(`lldp-${device.id}-${n.localInterface}-${peer.id}`, n.localInterface, peer, n.peerInterface, now);
    const remote = relation(`lldp-${peer.id}-${n.peerInterface}-${device.id}`, n.peerInterface, device, n.localInterface, now);
    if (await putRelation(device.id, local)) touched.add(device.id);
    if (await putRelation(peer.id, remote)) touched.add(peer.id);
  }
  result.updatedDevices = [...touched];
  return result;
}
