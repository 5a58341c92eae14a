// ARP tables of collections into the IP address store: the device's ARP
// answer read as (address, MAC, interface) rows, written as addresses
// learned by that device; an address already stored is updated, not doubled.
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
export async function writeArpToIpam(device: Pick<Device, "id" | "name">, entries: ArpEntry[]): Promise<number> {
  if (entries.length === 0) return 0;
  const existing = await invoke<StoredAddress[]>("ipam_list_ip_addresses");
  const byHost = new Map(existing.map((a) => [hostOf(a), a]));
  let written = 0;
  for (const entry of entries) {
    const input: Record<string, unknown> = {
      address_cidr: `${entry.ip}/32`,
      mac_address: entry.mac,
      collector_device_id: device.id,
      description: `ARP 采集自 ${device.name}`,
      status: "active",
    };
    if (entry.interfaceName) input.learned_interface = entry.interfaceName;
    const stored = byHost.get(entry.ip);
    if (stored) {
      input.id = stored.id;
      input.address_cidr = stored.address_cidr ?? input.address_cidr;
      for (const key of KEPT) if (stored[key] !== undefined && stored[key] !== null) input[key] = stored[key];
    }
    try {
      await invoke("ipam_upsert_ip_address", { input });
      written++;
    } catch (error) {
      console.warn(`写入 IP 地址 ${entry.ip} 失败:`, errorText(error));
    }
  }
  return written;
}
