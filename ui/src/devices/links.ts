// Interface names for the link relation editor: physical ports for the
// local and member selectors, aggregate groups for the group selector.
import type { Device } from "../inventory";
import { normalizeInterface } from "../inventory/interface-names";
import { naturalSort } from "../shared/natural-order";
import { dt } from "./tx";

const NOT_PORT = /^(Vlanif|Vlan-interface|Vlan|LoopBack|Loopback|Tunnel|NULL|Null|MEth|Management|mgmt|irb|lo)(\b|\d|$)/i;
const PORT =
  /^(Eth-Trunk|Bridge-Aggregation|Port-channel|Bundle-Ether|ae\d|ge-|xe-|et-|GigabitEthernet|XGigabitEthernet|Ten-GigabitEthernet|Twenty-FiveGigE|FortyGigE|HundredGigE|TenGigabitEthernet|Ethernet|FastEthernet|GE|XGE|25GE|40GE|100GE|Gi|Te|Fa|Eth)/i;
/** Interfaces an agent reports that no cable ends at. */
const NOT_CABLED = /loopback|vlan|null|tunnel|^lo\d*$|^mgmt|^meth|^management/i;
const AGGREGATE = /^(Eth-Trunk|Bridge-Aggregation|Port-channel|Bundle-Ether|ae\d|Aggregate-Ethernet)/i;

export function cleanInterfaceName(name: string): string {
  return name.replace(/^interface\s+/i, "").trim();
}

export function isPortName(name: string): boolean {
  const n = cleanInterfaceName(name);
  return n !== "" && !/\s/.test(n) && !NOT_PORT.test(n) && PORT.test(n);
}

export function isAggregateName(name: string): boolean {
  return AGGREGATE.test(cleanInterfaceName(name));
}

/** Local and member ports: physical ports only. */
export function physicalPorts(names: readonly string[]): string[] {
  return naturalSort(new Set(names.map(cleanInterfaceName).filter((n) => isPortName(n) && !isAggregateName(n))));
}

/** Aggregate groups named on interface lines or built from member statements. */
export function aggregateGroupsOf(names: readonly string[], configText = ""): string[] {
  const groups = new Set(names.map(cleanInterfaceName).filter((n) => isPortName(n) && isAggregateName(n)));
  for (const line of configText.split(/\r?\n/)) {
    const t = line.trim();
    const iface = /^interface\s+(\S+)/i.exec(t);
    if (iface && isAggregateName(iface[1])) groups.add(iface[1]);
    const rules: [RegExp, string][] = [
      [/^eth-trunk\s+(\d+)/i, "Eth-Trunk"],
      [/^channel-group\s+(\d+)\s+mode/i, "Port-channel"],
      [/^port\s+link-aggregation\s+group\s+(\d+)/i, "Bridge-Aggregation"],
      [/^bundle\s+id\s+(\d+)/i, "Bundle-Ether"],
      [/802\.3ad\s+ae(\d+)/i, "ae"],
    ];
    for (const [re, prefix] of rules) {
      const m = re.exec(t);
      if (m) groups.add(prefix + m[1]);
    }
  }
  return naturalSort(groups);
}

function interfaceLines(configText: string): string[] {
  return configText
    .split(/\r?\n/)
    .map((l) => /^\s*interface\s+(\S+)/i.exec(l)?.[1])
    .filter((n): n is string => !!n);
}

function snapshotNames(data: unknown): { names: string[]; config: string } {
  const d = (data ?? {}) as { interfaces?: unknown; configText?: unknown };
  const names = Array.isArray(d.interfaces)
    ? d.interfaces.map((i) => (typeof i === "string" ? i : String((i as { name?: unknown })?.name ?? ""))).filter(Boolean)
    : [];
  const config = typeof d.configText === "string" ? d.configText : "";
  return { names: [...names, ...interfaceLines(config)], config };
}

export type NameOrigin = "collection" | "config" | "none";

function fromSources(device: Device, pick: (names: string[], config: string) => string[]): { names: string[]; origin: NameOrigin } {
  for (const snap of device.collectionHistory ?? []) {
    const { names, config } = snapshotNames(snap.data);
    const got = pick(names, config);
    if (got.length) return { names: got, origin: "collection" };
  }
  for (const version of device.configVersions ?? []) {
    const config = version.config ?? "";
    const got = pick(interfaceLines(config), config);
    if (got.length) return { names: got, origin: "config" };
  }
  return { names: [], origin: "none" };
}

export function deviceInterfaces(device: Device) {
  return fromSources(device, (names) => physicalPorts(names));
}

/**
 * What a link editor offers for a device: the ports its collections found
 * and the interfaces its SNMP agent reported (VLAN, loopback, tunnel and
 * management interfaces left out), in natural order, one per interface
 * however it is written (GE0/0/1 and GigabitEthernet0/0/1 are one).
 */
export function interfaceChoices(device: Device, snmpNames: readonly string[] = []): string[] {
  const offered = new Map<string, string>();
  const add = (name: string) => {
    const key = normalizeInterface(name);
    if (!offered.has(key)) offered.set(key, name);
  };
  deviceInterfaces(device).names.forEach(add);
  snmpNames.map(cleanInterfaceName).filter((n) => n !== "" && !NOT_CABLED.test(n)).forEach(add);
  return naturalSort(offered.values());
}

export function aggregateGroups(device: Device) {
  return fromSources(device, (names, config) => aggregateGroupsOf(names, config));
}

export const AGGREGATED_TYPES = ["aggregate", "mlag", "vpc"];
export const LINK_TYPES = ["uplink", "downlink", "peer", "aggregate", "mlag", "vpc", "irf", "css", "stack"];
export function linkTypeLabel(type: string, selector = false): string {
  if (type === "aggregate") return dt(selector ? "links.types.aggregateSelector" : "links.types.aggregate");
  if (["uplink", "downlink", "peer", "stack"].includes(type)) return dt(`links.types.${type}`);
  return type.toUpperCase();
}
