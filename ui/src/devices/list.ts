// The device list's view logic: filter, sort, pages, summary counts.
import type { Device } from "../inventory";
import { normalizeVendor } from "../inventory";

export type SortKey = "name" | "ip" | "vendor" | "status" | "healthScore" | "lastSeen";
export type SortDirection = "asc" | "desc";
export const PAGE_SIZES = [10, 20, 50, 100] as const;

export interface ListFilters {
  search: string;
  status: string;
  vendor: string;
  group: string;
  type: string;
  focusId?: string | null;
}

export const ALL = "all";

export function deviceGroupOf(device: Device): string {
  return device.metadata?.deviceGroup ?? device.metadata?.site ?? "";
}

export function matchesFilters(device: Device, filters: ListFilters): boolean {
  if (filters.focusId && device.id !== filters.focusId) return false;
  const search = filters.search;
  if (search) {
    const lower = search.toLowerCase();
    const texts = [device.name, device.vendor, device.model, device.serialNumber, device.rackPosition];
    const inText = texts.some((t) => typeof t === "string" && t.toLowerCase().includes(lower));
    if (!inText && !(device.ip ?? "").includes(search)) return false;
  }
  if (filters.status !== ALL && (device.status ?? "unknown") !== filters.status) return false;
  if (filters.vendor !== ALL && normalizeVendor(device.vendor) !== filters.vendor) return false;
  if (filters.group !== ALL && deviceGroupOf(device) !== filters.group) return false;
  if (filters.type !== ALL && (device.deviceType ?? "") !== filters.type) return false;
  return true;
}

/** IPv4 as one number; anything else sorts after every address, by text. */
function ipKey(ip: string): number | null {
  const m = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/.exec(ip.trim());
  if (!m) return null;
  const parts = m.slice(1).map(Number);
  if (parts.some((p) => p > 255)) return null;
  return ((parts[0] * 256 + parts[1]) * 256 + parts[2]) * 256 + parts[3];
}

export function compareIp(a: string, b: string): number {
  const ka = ipKey(a);
  const kb = ipKey(b);
  if (ka !== null && kb !== null) return ka - kb;
  if (ka !== null) return -1;
  if (kb !== null) return 1;
  return a < b ? -1 : a > b ? 1 : 0;
}

const STATUS_RANK: Record<string, number> = { online: 0, warning: 1, error: 2 };

function compareBy(key: SortKey, a: Device, b: Device): number {
  switch (key) {
    case "ip":
      return compareIp(a.ip ?? "", b.ip ?? "");
    case "vendor":
      return (a.vendor ?? "").localeCompare(b.vendor ?? "", "zh-CN");
    case "status":
      return (STATUS_RANK[a.status ?? ""] ?? 3) - (STATUS_RANK[b.status ?? ""] ?? 3);
    case "healthScore":
      return (a.healthScore ?? -1) - (b.healthScore ?? -1);
    case "lastSeen": {
      const t = (d: Device) => (d.lastSeen ? Date.parse(d.lastSeen) || 0 : 0);
      return t(a) - t(b);
    }
    default: {
      const na = (a.name ?? "").toLowerCase();
      const nb = (b.name ?? "").toLowerCase();
      return na < nb ? -1 : na > nb ? 1 : 0;
    }
  }
}

/** Stable: equal keys keep their order in either direction. */
export function sortDevices(devices: readonly Device[], key: SortKey, direction: SortDirection): Device[] {
  const sign = direction === "asc" ? 1 : -1;
  return [...devices].sort((a, b) => sign * compareBy(key, a, b));
}

/** Clicking the current key reverses it; another key starts ascending. */
export function nextSort(current: { key: SortKey; direction: SortDirection }, clicked: SortKey) {
  if (current.key === clicked) return { key: clicked, direction: current.direction === "asc" ? "desc" : "asc" } as const;
  return { key: clicked, direction: "asc" } as const;
}

export interface PageSlice<T> {
  items: T[];
  page: number;
  pageCount: number;
  total: number;
}

/** The page clamped to 1..last page (an empty list has one empty page). */
export function pageOf<T>(items: readonly T[], page: number, pageSize: number): PageSlice<T> {
  const pageCount = Math.max(1, Math.ceil(items.length / pageSize));
  const current = Math.min(Math.max(1, Math.floor(page) || 1), pageCount);
  const start = (current - 1) * pageSize;
  return { items: items.slice(start, start + pageSize), page: current, pageCount, total: items.length };
}

export function unresolvedAlerts(device: Device): number {
  return (device.alerts ?? []).filter((a) => !a.resolved).length;
}

export function summaryOf(devices: readonly Device[]) {
  return {
    total: devices.length,
    online: devices.filter((d) => d.status === "online").length,
    offline: devices.filter((d) => d.status === "offline").length,
    alerts: devices.reduce((n, d) => n + unresolvedAlerts(d), 0),
  };
}

/** Distinct present values, for the filter selectors. */
export function filterOptions(devices: readonly Device[]) {
  const vendors = [...new Set(devices.map((d) => normalizeVendor(d.vendor)))].sort((a, b) => a.localeCompare(b, "zh-CN"));
  const groups = [...new Set(devices.map(deviceGroupOf).filter(Boolean))].sort();
  const types = [...new Set(devices.map((d) => d.deviceType ?? "").filter(Boolean))].sort();
  return { vendors, groups, types };
}

/** Web address of a web asset, or null when its web access is off. */
export function webAddress(device: Device): string | null {
  const web = device.webAccess;
  if (!web?.enabled) return null;
  const protocol = web.protocol === "http" ? "http" : "https";
  const port = web.port || (protocol === "https" ? 443 : 80);
  let path = (web.path ?? "").trim();
  if (path && !path.startsWith("/")) path = "/" + path;
  return `${protocol}://${device.ip}:${port}${path}`;
}

/**
 * The latest time a read proved the device reachable: the last-seen time a
 * successful collection left, a configuration read, a successful collection
 * in the history; null when nothing was ever read.
 */
export function lastProvenReach(device: Device): string | null {
  const times = [
    device.lastSeen,
    ...(device.configVersions ?? []).map((v) => v.timestamp),
    ...(device.collectionHistory ?? []).filter((c) => c.success).map((c) => c.timestamp),
  ].filter((t): t is string => typeof t === "string" && Number.isFinite(Date.parse(t)));
  if (times.length === 0) return null;
  return times.reduce((a, b) => (Date.parse(b) > Date.parse(a) ? b : a));
}
