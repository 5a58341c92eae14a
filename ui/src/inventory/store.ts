// The device store over `devices.json` (key `devices`; browser storage key
// `devices` outside the shell). Every change is one job of a single FIFO
// queue: load, read form, change, write only when something changed; its
// audit entry follows outside the queue. Nothing is cached between
// operations: each one reads the store again.
import { assertPermission, recordAuditEvent } from "../accounts/commands";
import { invoke, isDesktopShell, storeDelete, storeSet } from "../platform";
import { translate } from "../shared/i18n";
import { openStoreFile, readStoreKey, STORE_FILES, writeStoreKeys } from "../shared/store-files";
import { loadPassphrases } from "../shared/branding";
import { decryptDeviceSecret, encryptDeviceSecret } from "../shared/cipher";
import { serialQueue } from "../shared/serial-queue";
import { decryptDeviceSecrets, encryptDeviceSecrets, readDeviceSecrets, warmDeviceSecrets, withPlainSecrets } from "./secrets";
import { isVendorLabel, needsJuniperVendor, normalizeVendor } from "./vendors";
import type {
  CollectionSnapshot,
  ConfigVersion,
  ConfigVersionInput,
  DataSourceConfig,
  DeleteDevicesResult,
  Device,
  DeviceAlert,
  DeviceAlertInput,
  DeviceExport,
  DeviceInput,
  DeviceInventory,
  DeviceMetadata,
  DevicePatch,
  HealthReport,
  ImportDevicesResult,
  LinkRelation,
  SaveConfigVersionResult,
} from "./types";

const FILE = STORE_FILES.devices.path;
const KEY = "devices";
const DATA_SOURCE_KEY = "dataSourceConfig";
// What the core shows of the NetBox token to a session that may not use it.
const MASKED_TOKEN = "***";
const FALLBACK_KEY = STORE_FILES.devices.fallbackKeys.devices;
const TARGET = "devices";

export const MIGRATION_JUNIPER = "juniper-v1";
export const MAX_CONFIG_VERSIONS = 50;
export const MAX_COLLECTION_HISTORY = 20;

// ---- ids and clock ------------------------------------------------------------------

function randomBase36(length: number): string {
  const bytes = crypto.getRandomValues(new Uint8Array(length));
  return Array.from(bytes, (b) => (b % 36).toString(36)).join("");
}

/** "<prefix>-<unix ms>-<random base-36>", the form of every id the store hands out. */
export function newId(prefix: string, randomLength = 9): string {
  return `${prefix}-${Date.now()}-${randomBase36(randomLength)}`;
}

const nowIso = () => new Date().toISOString();

// ---- errors -------------------------------------------------------------------------

/** The change was written but its audit entry was refused; `result` is the change's result. */
export class DeviceAuditError<T = unknown> extends Error {
  readonly result: T;
  constructor(cause: string, result: T) {
    super(translate("inventory.auditFailed", { cause }));
    this.name = "DeviceAuditError";
    this.result = result;
  }
}

const causeOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

// ---- load and write -----------------------------------------------------------------

function asObject(value: unknown): Record<string, unknown> | null {
  return value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
}

/** The inventory and the value the store held for it (put back when a write fails). */
interface Loaded {
  inventory: DeviceInventory;
  held: unknown;
}

/**
 * Starts opening the store file and reading the passphrases while a read's
 * permission is checked: neither reads a device, and the first read of a
 * page then waits for one round trip instead of four in a row.
 */
function startReading(): void {
  if (!isDesktopShell()) return;
  openStoreFile(FILE).catch(() => {});
  void loadPassphrases();
}

async function readRaw(): Promise<Loaded> {
  let value: unknown;
  if (isDesktopShell()) {
    // The plug-in opens the file itself for a get: the first read of a page
    // does not wait for the page's own load of it first.
    [, value] = await Promise.all([openStoreFile(FILE), invoke("plugin:store|get", { path: FILE, key: KEY })]);
  } else {
    const text = window.localStorage.getItem(FALLBACK_KEY);
    value = text ? JSON.parse(text) : null;
  }
  // A bare list (hand-written file) counts as the device list.
  if (Array.isArray(value)) return { inventory: { devices: value as Device[] }, held: value };
  const inventory = asObject(value);
  if (!inventory) return { inventory: { devices: [] }, held: value ?? null };
  const devices = Array.isArray(inventory.devices) ? (inventory.devices as Device[]) : [];
  return { inventory: { ...inventory, devices }, held: value };
}

/**
 * Sets and saves at once. When the save fails, the store plug-in is given
 * back the value it held, so a change reported as failed never reaches the
 * file with a later save.
 */
async function putRaw(inventory: DeviceInventory, held: unknown): Promise<void> {
  if (!isDesktopShell()) {
    window.localStorage.setItem(FALLBACK_KEY, JSON.stringify(inventory));
    return;
  }
  try {
    await writeStoreKeys(FILE, { [KEY]: inventory });
  } catch (error) {
    try {
      if (held === null || held === undefined) await storeDelete(FILE, KEY);
      else await storeSet(FILE, KEY, held);
    } catch (restoreError) {
      console.error("恢复设备存储内容失败:", causeOf(restoreError));
    }
    throw error;
  }
}

/** The inventory as stored (or as `read` gives it), after the one-time vendor migration. */
async function loadInventory(read: Promise<Loaded> = readRaw()): Promise<Loaded> {
  const loaded = await read;
  const inventory = loaded.inventory;
  if (inventory.migrationVersions?.juniperVendor === MIGRATION_JUNIPER) return loaded;
  const now = nowIso();
  const migrated: DeviceInventory = {
    ...inventory,
    devices: inventory.devices.map((d) => (needsJuniperVendor(d) ? { ...d, vendor: "Juniper", updatedAt: now } : d)),
    migrationVersions: { ...(asObject(inventory.migrationVersions) ?? {}), juniperVendor: MIGRATION_JUNIPER },
    lastSync: now,
  };
  try {
    // The core keeps the file for device.write: a reader without it reads the migrated form only.
    await assertPermission("device.write");
    await putRaw(migrated, loaded.held);
    return { inventory: migrated, held: migrated };
  } catch (error) {
    // Reads go on with the migrated devices; the next change writes them.
    console.error("保存设备厂商迁移结果失败:", causeOf(error));
    return { inventory: migrated, held: loaded.held };
  }
}

/** A stored device as pages see it, but for its secrets: vendor shown, group read from the old name. */
function withReadFields(stored: Device): Device {
  let device: Device = stored;
  if (needsJuniperVendor(device)) device = { ...device, vendor: "Juniper" };
  const metadata = asObject(device.metadata);
  if (metadata && metadata.deviceGroup === undefined && metadata.site !== undefined) {
    device = { ...device, metadata: { ...metadata, deviceGroup: metadata.site as string } };
  }
  return device;
}

/** A stored device as pages see it: vendor shown, group read from the old name, secrets plain. */
export async function toReadForm(stored: Device): Promise<Device> {
  return decryptDeviceSecrets(withReadFields(stored));
}

// The secrets of all devices are read in one batch first, then each device from it.
async function readAll(devices: Device[]): Promise<Device[]> {
  const reads = await readDeviceSecrets(devices);
  return devices.map((d) => withPlainSecrets(withReadFields(d), reads));
}

// C0 controls, DEL and C1 controls: a login field holding one would end the
// line it is typed in and send the rest as commands.
const CONTROL_CHARACTER = /[\u0000-\u001f\u007f-\u009f]/;
const LOGIN_FIELDS = [
  ["sshConfig", "SSH", "username", "inventory.fieldUser"],
  ["sshConfig", "SSH", "password", "inventory.fieldPassword"],
  ["sshConfig", "SSH", "enablePassword", "inventory.fieldEnable"],
  ["telnetConfig", "Telnet", "username", "inventory.fieldUser"],
  ["telnetConfig", "Telnet", "password", "inventory.fieldPassword"],
] as const;

const loginField = (device: Device | undefined, config: "sshConfig" | "telnetConfig", key: string) =>
  (asObject(device?.[config]) ?? {})[key];

/**
 * Throws the refusal when a change gives a device (in read form, secrets
 * plain) a login field with a control character; fields a change leaves as
 * they were are not its to refuse.
 */
export function assertLoginFields(before: Device[], after: Device[]): void {
  const previous = new Map(before.map((d) => [d.id, d]));
  for (const device of after) {
    for (const [config, road, key, field] of LOGIN_FIELDS) {
      const value = loginField(device, config, key);
      if (typeof value !== "string" || !CONTROL_CHARACTER.test(value)) continue;
      if (value === loginField(previous.get(device.id), config, key)) continue;
      throw new Error(translate("inventory.loginFieldControl", { name: device.name || device.id, road, field: translate(field) }));
    }
  }
}

async function writeDevices({ inventory, held }: Loaded, devices: Device[]): Promise<void> {
  const previous = new Map<string, Device>();
  for (const d of inventory.devices) if (typeof d?.id === "string") previous.set(d.id, d);
  const stored = await Promise.all(devices.map((d) => encryptDeviceSecrets(d, previous.get(d.id))));
  await putRaw({ ...inventory, devices: stored, lastSync: nowIso() }, held);
}

// ---- queue and audit -----------------------------------------------------------------

const queue = serialQueue();
const enqueue = queue.enqueue;
let auditSuppressed = 0;

/** The end of the queue as it is now: resolves once every change queued so far has settled. */
export function whenIdle(): Promise<void> {
  return queue.idle();
}

interface Change<T> {
  /** The devices to write, or null when nothing changed. */
  devices: Device[] | null;
  result: T;
  /** The audit entry to record after the job, if any. */
  audit?: { action: string; detail: Record<string, unknown> };
}

async function change<T>(permission: string | null, apply: (devices: Device[]) => Change<T> | Promise<Change<T>>): Promise<T> {
  // A change called inside bulk work belongs to it, however late its job ends.
  const quiet = auditSuppressed > 0;
  const done = await enqueue(async () => {
    if (permission) await assertPermission(permission);
    const loaded = await loadInventory();
    const devices = await readAll(loaded.inventory.devices);
    const outcome = await apply(devices);
    if (outcome.devices) {
      // In plain form, before the secrets are encrypted (the core's guard sees the plain fields only).
      assertLoginFields(devices, outcome.devices);
      await writeDevices(loaded, outcome.devices);
    }
    return outcome;
  });
  if (done.audit && !quiet) {
    try {
      await recordAuditEvent(done.audit.action, TARGET, done.audit.detail);
    } catch (error) {
      throw new DeviceAuditError(causeOf(error), done.result);
    }
  }
  return done.result;
}

/** Runs `work` with the store's own audit entries held back (bulk work writes one summary entry itself). */
export async function withoutDeviceAudit<T>(work: () => Promise<T> | T): Promise<T> {
  auditSuppressed++;
  try {
    return await work();
  } finally {
    auditSuppressed = Math.max(0, auditSuppressed - 1);
  }
}

// ---- vendor label on the way in -------------------------------------------------------

/** A typed vendor becomes its label; a text that is no label keeps its wording in `metadata.originalVendor`. */
function withVendorLabel<T extends DevicePatch>(device: T): T {
  if (device.vendor === undefined || isVendorLabel(device.vendor)) return device;
  const text = typeof device.vendor === "string" ? device.vendor.trim() : "";
  const label = normalizeVendor(text);
  const out = { ...device, vendor: label };
  if (label === "其他" && text !== "" && !device.metadata?.originalVendor) {
    out.metadata = { ...(device.metadata ?? {}), originalVendor: text };
  }
  return out;
}

function requireText(value: unknown, key: string): string {
  if (typeof value !== "string" || value.trim() === "") throw new Error(translate(key));
  return value.trim();
}

function newDevice(input: DeviceInput, now: string): Device {
  const { id: _ignored, ...fields } = withVendorLabel(input);
  return {
    id: newId("device"),
    ...fields,
    name: requireText(input.name, "inventory.nameRequired"),
    ip: requireText(input.ip, "inventory.ipRequired"),
    vendor: typeof fields.vendor === "string" && fields.vendor !== "" ? fields.vendor : "其他",
    // No status until a probe gives one: a device never probed is "unknown", not "offline".
    alerts: [],
    configVersions: [],
    createdAt: now,
    updatedAt: now,
  };
}

const indexOf = (devices: Device[], id: string) => devices.findIndex((d) => d.id === id);

// ---- reading ----------------------------------------------------------------------------

/** Every device in read form, after all queued changes; rejects when the read fails or is not allowed. */
export function readDevices(): Promise<Device[]> {
  return enqueue(async () => {
    startReading();
    // The file is read while the permission is checked; nothing of it is
    // used, nor the migration written, before the check has passed.
    const read = readRaw();
    read.catch(() => {});
    await assertPermission("device.read");
    return readAll((await loadInventory(read)).inventory.devices);
  });
}

/** As `readDevices`, but [] when the read fails or is not allowed (pages show an empty list). */
export async function listDevices(): Promise<Device[]> {
  try {
    return await readDevices();
  } catch (error) {
    console.error("加载设备列表失败:", causeOf(error));
    return [];
  }
}

/**
 * Decrypts the stored secrets into the read cache in one batch off the hot
 * path (the shell starts it after sign-in), so the first device list does not
 * wait for them. Changes nothing; a failure only leaves the cache cold.
 */
export async function warmDeviceSecretCache(): Promise<void> {
  try {
    await assertPermission("device.read");
    await warmDeviceSecrets((await readRaw()).inventory.devices);
  } catch (error) {
    console.warn("预先解密设备凭据失败:", causeOf(error));
  }
}

export async function getDevice(id: string): Promise<Device | null> {
  return (await listDevices()).find((d) => d.id === id) ?? null;
}

export async function getCollectionHistory(id: string): Promise<CollectionSnapshot[]> {
  const device = await getDevice(id);
  return Array.isArray(device?.collectionHistory) ? device.collectionHistory : [];
}

export async function exportDevices(): Promise<DeviceExport> {
  return { devices: await listDevices(), lastSync: nowIso() };
}

function requireShell(): void {
  if (!isDesktopShell()) throw new Error(translate("inventory.needsShell"));
}

/** The NetBox source of the device import; {} when none is kept or it cannot be read. */
export async function loadDataSourceConfig(): Promise<DataSourceConfig> {
  try {
    requireShell();
    const stored = asObject(await readStoreKey(FILE, DATA_SOURCE_KEY));
    const netbox = asObject(stored?.netbox);
    if (!stored || !netbox) return {};
    const token = typeof netbox.token === "string" ? netbox.token : "";
    return {
      netbox: {
        url: typeof netbox.url === "string" ? netbox.url : "",
        // Shown masked to a session without the data-source right: there is none to use.
        token: token === MASKED_TOKEN ? "" : await decryptDeviceSecret(token),
        enabled: netbox.enabled === true,
      },
    };
  } catch (error) {
    console.error("加载数据源配置失败:", causeOf(error));
    return {};
  }
}

export async function saveDataSourceConfig(config: DataSourceConfig): Promise<void> {
  try {
    requireShell();
    const value = config.netbox
      ? {
          netbox: {
            url: config.netbox.url ?? "",
            token: await encryptDeviceSecret(config.netbox.token),
            enabled: config.netbox.enabled === true,
          },
        }
      : {};
    await writeStoreKeys(FILE, { [DATA_SOURCE_KEY]: value });
  } catch (error) {
    console.error("保存数据源配置失败:", causeOf(error));
    throw error;
  }
}

// ---- changing -----------------------------------------------------------------------------

/** Replaces the whole list (other inventory members stay). */
export async function saveAllDevices(devices: Device[]): Promise<void> {
  try {
    await change("device.write", () => ({
      devices: devices.map((d) => withVendorLabel(d)),
      result: undefined,
      audit: { action: "device.save_all", detail: { count: devices.length } },
    }));
  } catch (error) {
    console.error("保存设备列表失败:", causeOf(error));
    throw error;
  }
}

export function addDevice(input: DeviceInput): Promise<Device> {
  try {
    requireText(input?.name, "inventory.nameRequired");
    requireText(input?.ip, "inventory.ipRequired");
  } catch (error) {
    return Promise.reject(error);
  }
  return change("device.write", (devices) => {
    const device = newDevice(input, nowIso());
    return {
      devices: [...devices, device],
      result: device,
      audit: { action: "device.created", detail: { device_id: device.id, name: device.name, ip: device.ip } },
    };
  });
}

/** Shallow overlay: a patched member (`metadata`, `sshConfig`, …) replaces the old one whole. */
export function updateDevice(id: string, patch: DevicePatch): Promise<Device | null> {
  return change<Device | null>("device.write", (devices) => {
    const at = indexOf(devices, id);
    if (at < 0) return { devices: null, result: null };
    const { id: _id, ...fields } = patch as DevicePatch & { id?: string };
    const updated: Device = withVendorLabel({ ...devices[at], ...fields, id, updatedAt: nowIso() });
    const next = devices.slice();
    next[at] = updated;
    return {
      devices: next,
      result: updated,
      audit: {
        action: "device.updated",
        detail: { device_id: id, name: updated.name, ip: updated.ip, fields: Object.keys(fields) },
      },
    };
  });
}

/**
 * Overlays members of several devices' `metadata` in one change (the link
 * relations of both ends of a link, the topology positions), so no other
 * change can land between the reading and the writing. Unknown ids are
 * skipped; answers the ids changed.
 */
export function updateDevicesMetadata(members: Readonly<Record<string, Partial<DeviceMetadata>>>): Promise<string[]> {
  return change<string[]>("device.write", (devices) => {
    const changed: string[] = [];
    const now = nowIso();
    const next = devices.map((d) => {
      const patch = members[d.id];
      if (!patch) return d;
      changed.push(d.id);
      return { ...d, metadata: { ...(d.metadata ?? {}), ...patch }, updatedAt: now };
    });
    if (changed.length === 0) return { devices: null, result: changed };
    const fields = [...new Set(Object.values(members).flatMap((m) => Object.keys(m).map((k) => `metadata.${k}`)))];
    return { devices: next, result: changed, audit: { action: "device.updated", detail: { device_ids: changed, fields } } };
  });
}

export function deleteDevice(id: string): Promise<boolean> {
  return change("device.delete", (devices) => {
    if (indexOf(devices, id) < 0) return { devices: null, result: false };
    return {
      devices: devices.filter((d) => d.id !== id),
      result: true,
      audit: { action: "device.deleted", detail: { device_id: id } },
    };
  });
}

export function deleteDevices(ids: string[]): Promise<DeleteDevicesResult> {
  return change<DeleteDevicesResult>("device.delete", (devices) => {
    const wanted = new Set(ids);
    if (wanted.size === 0) return { devices: null, result: { deleted: 0, missing: 0 } };
    const kept = devices.filter((d) => !wanted.has(d.id));
    const deleted = devices.length - kept.length;
    const result = { deleted, missing: wanted.size - deleted };
    if (deleted === 0) return { devices: null, result };
    return { devices: kept, result, audit: { action: "device.batch_deleted", detail: { ...result } } };
  });
}

export function saveHealthReport(id: string, report: HealthReport): Promise<boolean> {
  if (!report || typeof report.score !== "number" || !Array.isArray(report.issues)) {
    return Promise.reject(new Error(translate("inventory.badHealthReport")));
  }
  return change(null, (devices) => {
    const at = indexOf(devices, id);
    if (at < 0) return { devices: null, result: false };
    const next = devices.slice();
    next[at] = { ...devices[at], healthScore: report.score, healthReport: report, updatedAt: nowIso() };
    return {
      devices: next,
      result: true,
      audit: {
        action: "device.health_report_saved",
        detail: { device_id: id, score: report.score, issue_count: report.issues.length },
      },
    };
  });
}

export function addCollectionSnapshot(id: string, snapshot: CollectionSnapshot): Promise<boolean> {
  return change(null, (devices) => {
    const at = indexOf(devices, id);
    if (at < 0) return { devices: null, result: false };
    const stored: CollectionSnapshot = { ...snapshot, id: snapshot.id || newId("collection", 6) };
    const history = Array.isArray(devices[at].collectionHistory) ? devices[at].collectionHistory : [];
    const next = devices.slice();
    next[at] = { ...devices[at], collectionHistory: [stored, ...history].slice(0, MAX_COLLECTION_HISTORY) };
    return {
      devices: next,
      result: true,
      audit: {
        action: "device.collection_saved",
        detail: { device_id: id, snapshot_id: stored.id, success: stored.success === true },
      },
    };
  });
}

export function updateCollectionSnapshot(
  id: string,
  snapshotId: string,
  patch: Partial<CollectionSnapshot>,
): Promise<boolean> {
  return change(null, (devices) => {
    const at = indexOf(devices, id);
    const history = at >= 0 && Array.isArray(devices[at].collectionHistory) ? devices[at].collectionHistory : [];
    const which = history.findIndex((s) => s.id === snapshotId);
    if (which < 0) return { devices: null, result: false };
    const nextHistory = history.slice();
    nextHistory[which] = { ...history[which], ...patch, id: snapshotId };
    const next = devices.slice();
    next[at] = { ...devices[at], collectionHistory: nextHistory };
    return { devices: next, result: true };
  });
}

export function addAlert(id: string, alert: DeviceAlertInput): Promise<DeviceAlert | null> {
  return change<DeviceAlert | null>(null, (devices) => {
    const at = indexOf(devices, id);
    if (at < 0) return { devices: null, result: null };
    const stored = { ...alert, id: newId("alert"), timestamp: nowIso() } as DeviceAlert;
    const alerts = Array.isArray(devices[at].alerts) ? devices[at].alerts : [];
    const next = devices.slice();
    next[at] = { ...devices[at], alerts: [...alerts, stored] };
    return {
      devices: next,
      result: stored,
      audit: {
        action: "device.alert_created",
        detail: { device_id: id, alert_id: stored.id, severity: stored.severity, source: stored.source },
      },
    };
  });
}

export function saveConfigVersion(id: string, version: ConfigVersionInput): Promise<SaveConfigVersionResult> {
  return change<SaveConfigVersionResult>("device.write", (devices) => {
    const at = indexOf(devices, id);
    if (at < 0) return { devices: null, result: { success: false } };
    const stored = { ...version, id: version.id || newId("config"), timestamp: version.timestamp || nowIso() } as ConfigVersion;
    const before = Array.isArray(devices[at].configVersions) ? devices[at].configVersions : [];
    const versions = [stored, ...before].slice(0, MAX_CONFIG_VERSIONS);
    const next = devices.slice();
    next[at] = { ...devices[at], configVersions: versions };
    return {
      devices: next,
      result: {
        success: true,
        needsCleanup: before.length >= MAX_CONFIG_VERSIONS,
        currentCount: versions.length,
        deviceName: devices[at].name,
      },
      audit: {
        action: "device.config_version_saved",
        detail: { device_id: id, version_id: stored.id, source: stored.source ?? "", description: stored.description ?? "" },
      },
    };
  });
}

/** Current relations not from NetBox, then the incoming ones; an empty incoming list keeps the current. */
export function mergeLinkRelations(current: unknown, incoming: unknown): LinkRelation[] | undefined {
  const currentList = Array.isArray(current) ? (current as LinkRelation[]) : undefined;
  if (!Array.isArray(incoming) || incoming.length === 0) return currentList;
  return [...(currentList ?? []).filter((r) => r?.source !== "netbox"), ...(incoming as LinkRelation[])];
}

/**
 * Adds the devices whose ip is new and, with `updateExisting`, overlays the
 * others onto the device of the same ip (which keeps its id). Entries
 * without a name or an ip are skipped.
 */
export function importDevices(list: DeviceInput[], updateExisting = false): Promise<ImportDevicesResult> {
  return change<ImportDevicesResult>("device.write", (devices) => {
    const next = devices.slice();
    const byIp = new Map<string, number>();
    next.forEach((d, i) => byIp.set(d.ip, i));
    const added: Device[] = [];
    const updated: Device[] = [];
    const now = nowIso();
    for (const raw of list) {
      const incoming = withVendorLabel(raw);
      const ip = typeof incoming.ip === "string" ? incoming.ip.trim() : "";
      if (ip === "" || typeof incoming.name !== "string" || incoming.name.trim() === "") {
        console.warn("导入设备时跳过缺少名称或 IP 的条目");
        continue;
      }
      const at = byIp.get(ip);
      if (at !== undefined) {
        if (!updateExisting) continue;
        const current = next[at];
        const { id: _id, metadata: incomingMeta, ...fields } = incoming;
        const metadata = { ...(current.metadata ?? {}), ...(incomingMeta ?? {}) };
        const links = mergeLinkRelations(current.metadata?.linkRelations, incomingMeta?.linkRelations);
        if (links === undefined) delete metadata.linkRelations;
        else metadata.linkRelations = links;
        const merged: Device = { ...current, ...fields, ip, id: current.id, updatedAt: now };
        if (current.metadata || incomingMeta) merged.metadata = metadata;
        next[at] = merged;
        const seen = updated.findIndex((d) => d.id === merged.id);
        if (seen >= 0) updated[seen] = merged;
        else {
          const fresh = added.findIndex((d) => d.id === merged.id);
          if (fresh >= 0) added[fresh] = merged;
          else updated.push(merged);
        }
        continue;
      }
      const device = newDevice({ ...incoming, ip }, now);
      const comments = device.metadata?.initialComments;
      if (typeof comments === "string" && comments.trim() !== "") {
        device.configVersions = [
          {
            id: newId("config"),
            version: "V0_NetBox_Import",
            timestamp: now,
            config: comments,
            description: "从 NetBox 导入的初始配置",
            source: "netbox",
            author: "NetBox 同步",
          },
        ];
      }
      next.push(device);
      byIp.set(ip, next.length - 1);
      added.push(device);
    }
    const result = { added, updated };
    if (added.length === 0 && updated.length === 0) return { devices: null, result };
    return {
      devices: next,
      result,
      audit: {
        action: "device.imported",
        detail: { added: added.length, updated: updated.length, update_existing: updateExisting },
      },
    };
  });
}

/** Forgets the queue and the audit counter (tests). */
export function resetDeviceStoreForTest(): void {
  queue.reset();
  auditSuppressed = 0;
}
