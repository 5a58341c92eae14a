// Pure parts of the NetBox import: the base address and Authorization value
// the page uses itself, cable ends as link relations, NetBox devices as
// inventory records, and the sync's status line.
import { type DeviceInput, type DeviceStatus, inferDeviceType, type LinkRelation, normalizeVendor } from "../inventory";
import { translate } from "../shared/i18n";
import type { NetBoxImportedCable, NetBoxImportedDevice, NetBoxSyncSummary } from "./types";

export const UNKNOWN_MODEL = "未知型号";
export const CABLE_NOTES = "NetBox Cable 同步";

/** The address typed, trimmed of blanks and of every trailing "/". */
export function netboxBase(url: string): string {
  return url.trim().replace(/\/+$/, "");
}

const V2_TOKEN_PREFIX = "nbt_";

/** The Authorization value for a token as typed (the core's rule for its own requests). */
export function netboxAuthHeader(token: string): string {
  const t = token.replace(/^\p{White_Space}+|\p{White_Space}+$/gu, "");
  const lower = t.toLowerCase();
  if (lower.startsWith("token ") || lower.startsWith("bearer ")) return t;
  if (t.startsWith(V2_TOKEN_PREFIX)) return `Bearer ${t}`;
  return `Token ${t}`;
}

export function cableStatus(status: unknown): "up" | "down" | "unknown" {
  if (status === "connected") return "up";
  if (status === "decommissioning") return "down";
  return "unknown";
}

function relation(cableId: unknown, device: string, local: string, peer: string, peerInterface: string, status: unknown): LinkRelation {
  return {
    id: `netbox-cable-${String(cableId)}-${device}-${local}`,
    type: "peer",
    localInterface: local,
    peerDeviceName: peer,
    peerInterface,
    status: cableStatus(status),
    source: "netbox",
    confirmed: false,
    notes: CABLE_NOTES,
  };
}

/** Both ends of every cable, collected per device name (exact text), in cable order. */
export function relationsByDevice(cables: readonly NetBoxImportedCable[] | null | undefined): Map<string, LinkRelation[]> {
  const out = new Map<string, LinkRelation[]>();
  const add = (name: string, r: LinkRelation) => {
    const list = out.get(name);
    if (list) list.push(r);
    else out.set(name, [r]);
  };
  for (const c of cables ?? []) {
    add(c.device_a, relation(c.id, c.device_a, c.interface_a, c.device_b, c.interface_b, c.status));
    add(c.device_b, relation(c.id, c.device_b, c.interface_b, c.device_a, c.interface_a, c.status));
  }
  return out;
}

export function deviceStatusOf(status: unknown): DeviceStatus {
  const s = typeof status === "string" ? status.toLowerCase() : "";
  if (s === "active") return "online";
  if (s === "failed") return "error";
  return "offline";
}

const text = (v: unknown): string => (typeof v === "string" ? v : "");
const optional = (v: unknown): string | undefined => (typeof v === "string" ? v : undefined);

/** The inventory record of one NetBox device; throws when the record lacks a name or an address. */
export function inventoryDevice(d: NetBoxImportedDevice, relations: Map<string, LinkRelation[]>, now: Date = new Date()): DeviceInput {
  const name = text(d?.name);
  const ip = text(d?.ip);
  if (name.trim() === "") throw new Error(translate("netbox.mapping.noName"));
  if (ip.trim() === "") throw new Error(translate("netbox.mapping.noIp"));
  const vendor = normalizeVendor(text(d.vendor));
  const model = text(d.model);
  const role = text(d.device_role);
  const device: DeviceInput = {
    name,
    ip,
    vendor,
    deviceType: role !== "" ? role : inferDeviceType(vendor, model, name),
    model: model !== "" ? model : UNKNOWN_MODEL,
    status: deviceStatusOf(d.status),
    lastSeen: now.toISOString(),
    metadata: {},
  };
  // A value NetBox left out leaves the stored one in place when the device is updated.
  const metadata = device.metadata!;
  const keep = (key: string, value: string | undefined) => value !== undefined && (metadata[key] = value);
  keep("netboxStatus", optional(d.status));
  keep("initialComments", optional(d.comments));
  keep("deviceGroup", optional(d.site));
  keep("netboxRole", optional(d.device_role));
  keep("netboxRoleSlug", optional(d.device_role_slug));
  keep("originalVendor", optional(d.vendor));
  metadata.linkRelations = relations.get(name) ?? [];
  const rack = optional(d.rack_position);
  if (rack !== undefined) device.rackPosition = rack;
  return device;
}

/** The status line after a sync that ran to its end. */
export function summaryLine(summary: NetBoxSyncSummary): string {
  if (summary.success && summary.devices.length > 0) {
    return [
      translate("netbox.sync.added", { n: summary.added }),
      translate("netbox.sync.updated", { n: summary.updated }),
      translate("netbox.sync.alerts", { n: summary.alerts }),
    ].join(translate("netbox.sync.joiner"));
  }
  if (summary.success) return translate("netbox.sync.nothingNew");
  return translate("netbox.sync.failed", { errors: summary.errors.map((e) => e.error).join(", ") });
}
