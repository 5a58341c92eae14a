// Collected device data into the IPAM store: ARP rows, and the VLANs,
// subnets and interface addresses of a configuration or of a collection's
// interface list, written as learned by that device. A stored address is
// updated (its own fields kept), a stored VLAN or subnet is left alone.
import type { Device } from "../inventory";
import { invoke, errorText } from "../platform";

export interface ArpEntry {
  ip: string;
  mac: string;
  interfaceName: string;
}

const IPV4 = /^(25[0-5]|2[0-4]\d|1?\d?\d)(\.(25[0-5]|2[0-4]\d|1?\d?\d)){3}$/;
// aabb.ccdd.eeff, aabb-ccdd-eeff, aa:bb:cc:dd:ee:ff, aa-bb-cc-dd-ee-ff
const MAC = /^([0-9a-f]{4}[.-][0-9a-f]{4}[.-][0-9a-f]{4}|([0-9a-f]{2}[:-]){5}[0-9a-f]{2})$/i;
const INTERFACE = /^(vlanif|vlan|eth|ge|xge|gi|te|fa|gigabitethernet|ten-gigabitethernet|fastethernet|port-channel|bridge-aggregation|ae|irb|mgmt|meth|bond|br|ens|enp|eno)/i;

/** "aa:bb:cc:dd:ee:ff" from any of the usual MAC forms. */
export function normalizeMac(text: string): string {
  const hex = text.replace(/[^0-9a-f]/gi, "").toLowerCase();
  return hex.match(/.{2}/g)!.join(":");
}

/** One row per line that holds an IPv4 address and a MAC (incomplete entries have none and are left out). */
export function parseArpEntries(arpText: string): ArpEntry[] {
  const seen = new Set<string>();
  const out: ArpEntry[] = [];
  for (const line of arpText.split(/\r?\n/)) {
    const fields = line.trim().split(/\s+/).map((f) => f.replace(/^\(|\)$/g, ""));
    const ip = fields.find((f) => IPV4.test(f));
    const mac = fields.find((f) => MAC.test(f));
    if (!ip || !mac || seen.has(ip)) continue;
    seen.add(ip);
    const after = fields.slice(fields.indexOf(mac) + 1);
    const named = fields.indexOf("dev") >= 0 ? fields[fields.indexOf("dev") + 1] : undefined;
    const interfaceName = named ?? [...after].reverse().find((f) => INTERFACE.test(f)) ?? "";
    out.push({ ip, mac: normalizeMac(mac), interfaceName });
  }
  return out;
}

interface StoredAddress {
  id: string;
  address_cidr?: string;
  host_ip?: string;
  [column: string]: unknown;
}

// The update replaces every column: the user's own fields of a stored address are carried over.
const KEPT = ["is_static_binding", "description", "user_note", "status", "device_id", "review_status"];

const hostOf = (a: StoredAddress) => a.host_ip || (a.address_cidr ?? "").split("/")[0];

/** Writes the entries as addresses learned by `device`; answers how many were written. */
export function writeArpToIpam(device: Pick<Device, "id" | "name">, entries: ArpEntry[]): Promise<number> {
  return writeAddresses(
    device,
    entries.map((e) => ({ cidr: `${e.ip}/32`, mac: e.mac, interfaceName: e.interfaceName })),
    `ARP 采集自 ${device.name}`,
  );
}

async function writeAddresses(
  device: Pick<Device, "id" | "name">,
  entries: Array<{ cidr: string; mac?: string; interfaceName: string }>,
  description: string,
): Promise<number> {
  if (entries.length === 0) return 0;
  const existing = await invoke<StoredAddress[]>("ipam_list_ip_addresses");
  const byHost = new Map(existing.map((a) => [hostOf(a), a]));
  let written = 0;
  for (const entry of entries) {
    const host = entry.cidr.split("/")[0];
    const input: Record<string, unknown> = { address_cidr: entry.cidr, collector_device_id: device.id, description, status: "active" };
    if (entry.mac) input.mac_address = entry.mac;
    if (entry.interfaceName) input.learned_interface = entry.interfaceName;
    const stored = byHost.get(host);
    if (stored) {
      input.id = stored.id;
      input.address_cidr = stored.address_cidr ?? input.address_cidr;
      for (const key of KEPT) if (stored[key] !== undefined && stored[key] !== null) input[key] = stored[key];
      if (!entry.mac && stored.mac_address) input.mac_address = stored.mac_address;
    }
    try {
      await invoke("ipam_upsert_ip_address", { input });
      written++;
    } catch (error) {
      console.warn(`写入 IP 地址 ${host} 失败:`, errorText(error));
    }
  }
  return written;
}

// ---- VLANs, subnets and interface addresses ----------------------------------------------

export interface IpamRecords {
  vlans: Array<{ vlanId: number; name: string }>;
  prefixes: string[];
  ipAddresses: Array<{ address: string; interfaceName: string }>;
}

export const emptyRecords = (): IpamRecords => ({ vlans: [], prefixes: [], ipAddresses: [] });

const toInt = (ip: string) => ip.split(".").reduce((n, part) => n * 256 + Number(part), 0);
const toIp = (n: number) => [24, 16, 8, 0].map((s) => Math.floor(n / 2 ** s) % 256).join(".");

export function maskLength(mask: string): number | null {
  if (/^\d{1,2}$/.test(mask)) return Number(mask) <= 32 ? Number(mask) : null;
  if (!IPV4.test(mask)) return null;
  const bits = toInt(mask).toString(2).padStart(32, "0");
  return /^1*0*$/.test(bits) ? bits.indexOf("0") < 0 ? 32 : bits.indexOf("0") : null;
}

export function networkOf(ip: string, length: number): string {
  const size = 2 ** (32 - length);
  return `${toIp(Math.floor(toInt(ip) / size) * size)}/${length}`;
}

function addAddress(records: IpamRecords, ip: string, length: number, interfaceName: string): void {
  if (length >= 31) return;
  if (!records.ipAddresses.some((a) => a.address.split("/")[0] === ip)) records.ipAddresses.push({ address: `${ip}/${length}`, interfaceName });
  const prefix = networkOf(ip, length);
  if (!records.prefixes.includes(prefix)) records.prefixes.push(prefix);
}

function addVlan(records: IpamRecords, vlanId: number, name = ""): void {
  if (!(vlanId >= 1 && vlanId <= 4094)) return;
  const known = records.vlans.find((v) => v.vlanId === vlanId);
  if (known) {
    if (name && !known.name) known.name = name;
  } else records.vlans.push({ vlanId, name });
}

/** VLANs (vlan N, vlan batch A to B C), subnets and addresses (ip address A M|A/L under interfaces) of a configuration. */
export function parseConfigIpam(configText: string): IpamRecords {
  const records = emptyRecords();
  let iface = "";
  let vlan: number | null = null;
  for (const raw of configText.split(/\r?\n/)) {
    const line = raw.trim();
    const top = raw.length > 0 && !/^\s/.test(raw);
    if (top) {
      iface = /^interface\s+(\S+)/i.exec(line)?.[1] ?? "";
      const single = /^vlan\s+(\d+)\s*$/i.exec(line);
      vlan = single ? Number(single[1]) : null;
      if (vlan !== null) addVlan(records, vlan);
      const batch = /^vlan\s+batch\s+(.+)$/i.exec(line) ?? /^vlan\s+([\d,\s-]+(?:to\s+\d+)?)$/i.exec(line);
      if (batch) {
        const text = batch[1].replace(/\s+to\s+/gi, "-");
        for (const part of text.split(/[\s,]+/).filter(Boolean)) {
          const [a, b] = part.split("-").map(Number);
          for (let n = a; n <= (b || a) && n - a < 4094; n++) addVlan(records, n);
        }
      }
      continue;
    }
    const name = /^name\s+(.+)$/i.exec(line);
    if (vlan !== null && name) addVlan(records, vlan, name[1].trim());
    const desc = /^description\s+(.+)$/i.exec(line);
    if (vlan !== null && desc) addVlan(records, vlan, desc[1].trim());
    const address = /^ip(?:v4)?\s+address\s+(\S+?)(?:\/(\d+))?(?:\s+(\S+))?(?:\s|$)/i.exec(line);
    if (iface && address && IPV4.test(address[1])) {
      const length = maskLength(address[2] ?? address[3] ?? "");
      if (length !== null) addAddress(records, address[1], length, iface);
    }
  }
  return records;
}

/** The interface addresses of a collection as records. */
export function interfaceIpsToIpam(entries: Array<{ interfaceName: string; address: string; prefixLength: number | null }>): IpamRecords {
  const records = emptyRecords();
  for (const e of entries) {
    if (IPV4.test(e.address) && e.prefixLength !== null && e.prefixLength !== undefined) addAddress(records, e.address, e.prefixLength, e.interfaceName);
  }
  return records;
}

export interface WrittenCounts {
  vlans: number;
  prefixes: number;
  ipAddresses: number;
}

/** Writes new VLANs and subnets and the addresses (learned by `device`); answers what was written. */
export async function writeIpamRecords(device: Pick<Device, "id" | "name">, records: IpamRecords): Promise<WrittenCounts> {
  const counts: WrittenCounts = { vlans: 0, prefixes: 0, ipAddresses: 0 };
  if (records.vlans.length > 0) {
    const known = new Set((await invoke<Array<{ vlan_id: number }>>("ipam_list_vlans")).map((v) => v.vlan_id));
    for (const v of records.vlans.filter((v) => !known.has(v.vlanId))) {
      try {
        await invoke("ipam_upsert_vlan", { input: { vlan_id: v.vlanId, name: v.name || `VLAN${v.vlanId}`, description: `采集自 ${device.name}` } });
        counts.vlans++;
      } catch (error) {
        console.warn(`写入 VLAN ${v.vlanId} 失败:`, errorText(error));
      }
    }
  }
  if (records.prefixes.length > 0) {
    const known = new Set((await invoke<Array<{ prefix_cidr: string }>>("ipam_list_prefixes")).map((p) => p.prefix_cidr));
    for (const prefix of records.prefixes.filter((p) => !known.has(p))) {
      try {
        await invoke("ipam_upsert_prefix", { input: { prefix_cidr: prefix, description: `采集自 ${device.name}` } });
        counts.prefixes++;
      } catch (error) {
        console.warn(`写入子网 ${prefix} 失败:`, errorText(error));
      }
    }
  }
  if (records.ipAddresses.length > 0) {
    counts.ipAddresses = await writeAddresses(
      device,
      records.ipAddresses.map((a) => ({ cidr: a.address, interfaceName: a.interfaceName })),
      `接口地址采集自 ${device.name}`,
    );
  }
  return counts;
}
