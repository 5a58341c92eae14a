// What the object lists show: the texts a row is searched by, the search
// itself, the selection kept to the rows still shown, and the prefix text a
// scan's events carry.
import type { ObjectTab, TabRows } from "./commands";

type AnyRow = TabRows[ObjectTab][number];

/** The texts of a row that the search box matches. */
export function searchTexts(tab: ObjectTab, row: AnyRow): Array<string | number | null | undefined> {
  const common = [row.description, row.source_status, row.review_status];
  switch (tab) {
    case "vlan_groups": {
      const r = row as TabRows["vlan_groups"][number];
      return [r.name, r.slug, ...common];
    }
    case "vlans": {
      const r = row as TabRows["vlans"][number];
      return [r.vlan_id, r.name, r.vlan_group_name, r.user_note, ...common];
    }
    case "prefixes": {
      const r = row as TabRows["prefixes"][number];
      return [r.prefix_cidr, r.user_note, ...common];
    }
    case "ip_ranges": {
      const r = row as TabRows["ip_ranges"][number];
      return [r.start_ip, r.end_ip, r.prefix_cidr, ...common];
    }
    case "ip_addresses": {
      const r = row as TabRows["ip_addresses"][number];
      return [r.address_cidr, r.host_ip, r.mac_address, r.status, r.device_id, r.learned_interface, r.prefix_cidr, r.user_note, ...common];
    }
  }
}

/** Rows whose texts hold every blank-separated word of the query (any case). */
export function filterRows<T extends ObjectTab>(tab: T, rows: TabRows[T], query: string): TabRows[T] {
  const words = query.trim().toLowerCase().split(/\s+/).filter(Boolean);
  if (words.length === 0) return rows;
  return rows.filter((row) => {
    const text = searchTexts(tab, row)
      .filter((v) => v !== null && v !== undefined)
      .map((v) => String(v).toLowerCase())
      .join("\n");
    return words.every((w) => text.includes(w));
  }) as TabRows[T];
}

/** The selected ids that the list still shows, in list order. */
export function visibleSelection(rows: Array<{ id: string }>, selected: ReadonlySet<string>): string[] {
  return rows.filter((r) => selected.has(r.id)).map((r) => r.id);
}

/** "a.b.c.d/n" with host bits cleared, as the core stores and reports a scanned prefix; null for other text. */
export function normalizeIpv4Prefix(text: string): string | null {
  const m = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})\/\+?(\d{1,3})$/.exec(text.trim());
  if (!m) return null;
  const parts = m.slice(1, 5).map(Number);
  const length = Number(m[5]);
  if (parts.some((p, i) => p > 255 || m[i + 1].length > 1 && m[i + 1].startsWith("0")) || length > 32) return null;
  const value = parts.reduce((acc, p) => acc * 256 + p, 0);
  const size = 2 ** (32 - length);
  const network = Math.floor(value / size) * size;
  const out = [24, 16, 8, 0].map((shift) => Math.floor(network / 2 ** shift) % 256);
  return `${out.join(".")}/${length}`;
}

/** Usage of a prefix for its bar: percent rounded to one decimal, 0..100. */
export function usagePercent(used: number, total: number, reported?: number): number {
  const value = typeof reported === "number" && Number.isFinite(reported) ? reported : total > 0 ? (used / total) * 100 : 0;
  return Math.min(100, Math.max(0, Math.round(value * 10) / 10));
}

/** An IPv4 or IPv6 address (a mask after "/" ignored) as family and value; null for other text. */
export function parseIp(text: string): { family: 4 | 6; value: bigint } | null {
  const host = text.trim().split("/")[0].split("%")[0];
  const v4 = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/.exec(host);
  if (v4) {
    const parts = v4.slice(1).map(Number);
    if (parts.some((p) => p > 255)) return null;
    return { family: 4, value: parts.reduce((acc, p) => acc * 256n + BigInt(p), 0n) };
  }
  if (!host.includes(":")) return null;
  const halves = host.split("::");
  if (halves.length > 2) return null;
  const groups = (s: string) => (s === "" ? [] : s.split(":"));
  const head = groups(halves[0]);
  const tail = halves.length === 2 ? groups(halves[1]) : [];
  const fill = 8 - head.length - tail.length;
  if ((halves.length === 2 && fill < 1) || (halves.length === 1 && fill !== 0)) return null;
  const all = [...head, ...Array<string>(halves.length === 2 ? fill : 0).fill("0"), ...tail];
  if (!all.every((g) => /^[0-9a-f]{1,4}$/i.test(g))) return null;
  return { family: 6, value: all.reduce((acc, g) => acc * 65536n + BigInt(Number.parseInt(g, 16)), 0n) };
}

/** Numeric order of address texts: IPv4 before IPv6, then the address, then the mask; unreadable text last, as text. */
export function compareAddresses(a: string, b: string): number {
  const x = parseIp(a);
  const y = parseIp(b);
  if (!x || !y) return x ? -1 : y ? 1 : a.localeCompare(b);
  if (x.family !== y.family) return x.family - y.family;
  if (x.value !== y.value) return x.value < y.value ? -1 : 1;
  const mask = (t: string) => Number(t.split("/")[1] ?? 0);
  return mask(a) - mask(b);
}

/** The list in the order it is shown: addresses, subnets and ranges numerically. */
export function sortRows<T extends ObjectTab>(tab: T, rows: TabRows[T]): TabRows[T] {
  const key = (row: AnyRow): string | null => {
    switch (tab) {
      case "prefixes":
        return (row as TabRows["prefixes"][number]).prefix_cidr;
      case "ip_addresses":
        return (row as TabRows["ip_addresses"][number]).address_cidr;
      case "ip_ranges":
        return (row as TabRows["ip_ranges"][number]).start_ip;
      default:
        return null;
    }
  };
  if (tab !== "prefixes" && tab !== "ip_addresses" && tab !== "ip_ranges") return rows;
  return [...(rows as AnyRow[])].sort((a, b) => compareAddresses(key(a) ?? "", key(b) ?? "")) as TabRows[T];
}
