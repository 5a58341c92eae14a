// The one-click tasks of the device page as background tasks of the shell's
// task store: backup, collection and AI inspection of the ticked devices,
// and automated collection of one device or of devices just changed.
// Devices run in consecutive groups; one summary audit row per task.
import { recordAuditEvent } from "../accounts/commands";
import { BatchRunner, collectDevice, saveCollectedConfiguration, type BatchProgressEntry, type CollectionResult } from "../device-runs";
import {
  addCollectionSnapshot,
  listDevices,
  newId,
  saveHealthReport,
  updateDevice,
  withoutDeviceAudit,
  type CollectionSnapshot,
  type Device,
  type DevicePatch,
} from "../inventory";
import { errorText } from "../platform";
import { OneClickTaskStore, type EnqueuedTask, type OneClickTaskKind, type OneClickTaskRun } from "../tasks/store";
import {
  interfaceIpsToIpam,
  parseArpEntries,
  parseConfigIpam,
  writeArpToIpam,
  writeIpamRecords,
  type IpamRecords,
  type WrittenCounts,
} from "./ipam-sync";
import { discoverLinksFromNeighbors, type DiscoveryResult } from "./link-discovery";
import { backupDeviceConfigs, readDeviceConfiguration } from "./backup";
import { inspectDevice, type InspectionResult } from "./inspection";
import {
  backupArtifactName,
  autoCollectionSummary,
  backupSummary,
  collectChannelOf,
  collectionArtifactName,
  collectionSummary,
  inspectionArtifactName,
  isNetworkDevice,
  JOB_TITLES,
} from "./plan";
import { collectionReport, inspectionReport } from "./reports";
import { AUTO_COLLECT_KEY, DISCOVER_LINKS_KEY, readSwitch } from "./switches";

export const JOB_TEXTS = {
  backupDescription: "一键备份",
  collectedDescription: "自动化采集同步",
  changedDescription: "自动化采集设备数据",
  noValidData: "采集未返回有效数据",
  noReport: "巡检未生成健康报告",
  collecting: "正在采集设备数据...",
  savingSnapshot: "正在保存采集快照...",
  inspecting: "正在执行 AI 巡检...",
  arpSync: "正在解析 ARP 表并同步 IP...",
  parsingConfig: "正在解析配置中的 VLAN、子网和 IP...",
  fetchingConfig: "正在补采设备配置...",
  parsingInterfaces: "正在解析接口 IP...",
  writingIpam: "正在同步 VLAN、子网和 IP 到 IP 管理...",
} as const;

export const TEXT_TYPE = "text/plain;charset=utf-8";
export const MARKDOWN_TYPE = "text/markdown;charset=utf-8";

/** What the tasks call for device work; tests give their own. */
export interface JobDeps {
  collect(device: Device): Promise<CollectionResult>;
  inspect(device: Device, onProgress?: (text: string) => void): Promise<InspectionResult>;
  /** Writes the ARP table of a collection to IPAM; answers the addresses written. */
  syncArp(device: Device, arpText: string): Promise<number>;
  writeIpam(device: Device, records: IpamRecords): Promise<WrittenCounts>;
  readConfig(device: Device): Promise<string>;
}

const defaultDeps: JobDeps = {
  collect: (device) => collectDevice(device),
  inspect: (device, onProgress) => inspectDevice(device, onProgress),
  syncArp: (device, arpText) => writeArpToIpam(device, parseArpEntries(arpText)),
  writeIpam: (device, records) => writeIpamRecords(device, records),
  readConfig: (device) => readDeviceConfiguration(device),
};
let deps: JobDeps = defaultDeps;

export function setJobDepsForTest(next: Partial<JobDeps> | null): void {
  deps = next ? { ...defaultDeps, ...next } : defaultDeps;
}
export const jobDeps = (): JobDeps => deps;

/** How a finished task tells the page: a reload of the list and a notice. */
export interface JobHooks {
  reload?: () => Promise<unknown> | void;
  notify?: (title: string, message: string, failed: boolean) => void;
}

const progressOf = (entries: BatchProgressEntry[]) => entries.map((e) => ({ ...e }));
const taskDevice = (d: Device) => ({ deviceId: d.id, deviceName: d.name, deviceIp: d.ip });

async function audit(detail: Record<string, unknown>): Promise<void> {
  try {
    await recordAuditEvent("device.one_click_task_completed", "devices", detail as never);
  } catch (error) {
    console.warn("记录审计失败:", errorText(error));
  }
}

async function reloadQuietly(hooks: JobHooks): Promise<void> {
  try {
    await hooks.reload?.();
  } catch (error) {
    console.warn("刷新设备列表失败:", errorText(error));
  }
}

function enqueue(kind: OneClickTaskKind, title: string, devices: Device[], run: (task: OneClickTaskRun) => Promise<void>): EnqueuedTask {
  return OneClickTaskStore.enqueueBackgroundTask({
    kind,
    title,
    devices: devices.map(taskDevice),
    run: async (task) => {
      try {
        await run(task);
      } catch (error) {
        console.error(`${title}失败:`, error);
        throw error;
      }
    },
  });
}

// ---- backup ---------------------------------------------------------------------------

/**
 * One-click backup of the ticked devices: the runnable ones are read and
 * versioned, the others counted as skipped; every configuration fetched is
 * also an artifact of the task.
 */
export function startOneClickBackup(devices: Device[], runnable: Device[], hooks: JobHooks = {}): EnqueuedTask {
  const title = JOB_TITLES.backup;
  return enqueue("backup", title, runnable, async (task) => {
    const summary = await withoutDeviceAudit(() =>
      backupDeviceConfigs(devices, {
        concurrency: 5,
        description: JOB_TEXTS.backupDescription,
        onProgress: (entries) => task.setProgress(progressOf(entries)),
        onDeviceConfig: (device, config) =>
          task.addArtifact({ ...taskDevice(device), filename: backupArtifactName(device), mimeType: TEXT_TYPE, content: config }),
      }),
    );
    await reloadQuietly(hooks);
    const message = backupSummary(summary);
    const failed = summary.failed > 0;
    task.finish(failed ? "failed" : "completed", message);
    await audit({
      task_id: task.id,
      task_type: "backup",
      target_count: summary.total,
      success: summary.success,
      failed: summary.failed,
      skipped: summary.skipped,
    });
    hooks.notify?.(title, `一键备份完成：${message}`, failed);
  });
}

// ---- collection -------------------------------------------------------------------------

export function collectionSnapshotOf(result: CollectionResult, now: Date = new Date()): CollectionSnapshot {
  const data = result.data ?? {};
  const version = data.commandOutputs?.get_version?.output ?? "";
  const hardware = data.hardware ?? {};
  return {
    id: `collection-${now.getTime()}-${newId("x", 6).split("-").pop()}`,
    timestamp: result.timestamp,
    success: result.success,
    summary: {
      hasVersion: version.trim() !== "",
      interfaces: data.interfaces?.length ?? 0,
      logs: data.logs?.length ?? 0,
      hasCpu: !!data.cpuUsage,
      hasMemory: !!data.memoryUsage,
      hasHardware: Object.values(hardware).some((v) => typeof v === "string" && v.trim() !== ""),
      customItems: data.customResults?.length ?? 0,
    },
    data: result,
    errors: result.errors ?? [],
  };
}

/**
 * A collection result on its device: its configuration text (only present
 * when the device answered the configuration command) as a version, and the
 * last-seen time and serial number on the record.
 */
export async function applyCollectionResult(
  device: Device,
  result: CollectionResult,
  description: string,
  discoverLinks = false,
): Promise<DiscoveryResult | null> {
  const config = result.data?.configText;
  if (config && config.trim() !== "") await saveCollectedConfiguration(device.id, config, description);
  const patch: DevicePatch = {};
  if (result.success) patch.lastSeen = new Date().toISOString();
  const serial = result.data?.serialNumber;
  if (serial && serial !== device.serialNumber) patch.serialNumber = serial;
  if (Object.keys(patch).length > 0) await updateDevice(device.id, patch);
  const neighbors = result.data?.neighbors;
  if (!discoverLinks || !neighbors || neighbors.trim() === "") return null;
  try {
    return await discoverLinksFromNeighbors(device, neighbors);
  } catch (error) {
    console.warn("链路发现失败:", errorText(error));
    return null;
  }
}

/** The failure text of a collection that did not succeed. */
export const collectionFailure = (result: CollectionResult) =>
  (result.errors ?? []).filter((e) => e && e.trim() !== "").join("；") || JOB_TEXTS.noValidData;

/** Collect, keep the snapshot, the report artifact and the result on the device; throws when the collection failed. */
async function collectAndKeep(
  device: Device,
  task: OneClickTaskRun,
  description: string,
  say: (text: string) => void,
  discoverLinks: boolean,
): Promise<CollectionResult> {
  say(JOB_TEXTS.collecting);
  const result = await deps.collect(device);
  say(JOB_TEXTS.savingSnapshot);
  const snapshot = collectionSnapshotOf(result);
  await addCollectionSnapshot(device.id, snapshot);
  task.addArtifact({
    ...taskDevice(device),
    filename: collectionArtifactName(device, result.timestamp),
    mimeType: MARKDOWN_TYPE,
    content: collectionReport(device, result, snapshot),
  });
  await applyCollectionResult(device, result, description, discoverLinks);
  if (!result.success) throw new Error(collectionFailure(result));
  return result;
}

/** The ARP table of a network device's collection into IPAM; 0 when there is none. */
export async function syncCollectedArp(device: Device, result: CollectionResult): Promise<number> {
  const arp = result.data?.arpTable;
  if (!isNetworkDevice(device) || !arp || arp.trim() === "") return 0;
  return deps.syncArp(device, arp);
}

/**
 * The IPAM records of a changed device's collection: from its configuration
 * text; without one, a network device's configuration is fetched (and
 * versioned) for it; otherwise the collection's interface addresses.
 */
async function ipamRecordsOf(device: Device, result: CollectionResult, say: (text: string) => void): Promise<IpamRecords> {
  const data = result.data ?? {};
  if (data.configText?.trim()) {
    say(JOB_TEXTS.parsingConfig);
    return parseConfigIpam(data.configText);
  }
  if (isNetworkDevice(device) && (device.sshConfig || device.telnetConfig)) {
    say(JOB_TEXTS.fetchingConfig);
    try {
      const config = await deps.readConfig(device);
      await saveCollectedConfiguration(device.id, config, JOB_TEXTS.changedDescription);
      say(JOB_TEXTS.parsingConfig);
      return parseConfigIpam(config);
    } catch (error) {
      // A failed read is no version and no records; the collection itself stands.
      console.warn("补采设备配置失败:", errorText(error));
    }
  }
  if (data.ipAddresses?.length) {
    say(JOB_TEXTS.parsingInterfaces);
    return interfaceIpsToIpam(data.ipAddresses);
  }
  return { vlans: [], prefixes: [], ipAddresses: [] };
}

function countOutcomes<R>(outcomes: Map<string, { success: boolean; result?: R }>): { success: number; failed: number } {
  let success = 0;
  let failed = 0;
  for (const o of outcomes.values()) (o.success ? success++ : failed++);
  return { success, failed };
}

export interface CollectionChoices {
  /** Write the ARP tables of network devices to IPAM. */
  syncArp?: boolean;
  /** Turn LLDP/CDP neighbours into pending link relations. */
  discoverLinks?: boolean;
}

/** One-click collection of the ticked devices that have a channel, three at a time. */
export function startOneClickCollection(devices: Device[], hooks: JobHooks = {}, choices: CollectionChoices = {}): EnqueuedTask {
  const title = JOB_TITLES.collection;
  return enqueue("collection", title, devices, async (task) => {
    const runner = new BatchRunner(3, (entries) => task.setProgress(progressOf(entries)));
    let arp = 0;
    const outcomes = await withoutDeviceAudit(() =>
      runner.run(devices, async (device, reporter) => {
        const result = await collectAndKeep(device, task, JOB_TEXTS.collectedDescription, (t) => reporter.update(t), !!choices.discoverLinks);
        if (choices.syncArp) arp += await syncCollectedArp(device, result);
        return result;
      }),
    );
    await reloadQuietly(hooks);
    const { success, failed } = countOutcomes(outcomes);
    // A collection with failures always names its ARP count; a clean one only when ARP sync was chosen.
    const message = collectionSummary(success, failed, choices.syncArp || failed > 0 ? arp : undefined);
    task.finish(failed > 0 ? "failed" : "completed", message);
    await audit({ task_id: task.id, task_type: "collection", target_count: devices.length, success, failed });
    hooks.notify?.(
      "一键采集完成",
      failed > 0 ? `成功 ${success} 台，失败 ${failed} 台。失败原因可在右侧进度面板中查看。` : `一键采集完成：${message}`,
      failed > 0,
    );
  });
}

/**
 * Automated collection of devices a connection save, a template or an
 * import just changed, two at a time; devices without any channel are left
 * out, and nothing is queued when none remain.
 */
export function startChangedDevicesCollection(devices: Device[], title: string, hooks: JobHooks = {}): EnqueuedTask | null {
  const runnable = devices.filter((d) => collectChannelOf(d) !== null);
  if (runnable.length === 0) return null;
  return enqueue("collection", title, runnable, async (task) => {
    const runner = new BatchRunner(2, (entries) => task.setProgress(progressOf(entries)));
    const counts: WrittenCounts = { vlans: 0, prefixes: 0, ipAddresses: 0 };
    const add = (c: WrittenCounts) => {
      counts.vlans += c.vlans;
      counts.prefixes += c.prefixes;
      counts.ipAddresses += c.ipAddresses;
    };
    const outcomes = await withoutDeviceAudit(() =>
      runner.run(runnable, async (device, reporter) => {
        const say = (t: string) => reporter.update(t);
        const result = await collectAndKeep(device, task, JOB_TEXTS.changedDescription, say, readSwitch(DISCOVER_LINKS_KEY));
        const records = await ipamRecordsOf(device, result, say);
        if (records.vlans.length + records.prefixes.length + records.ipAddresses.length > 0) {
          say(JOB_TEXTS.writingIpam);
          add(await deps.writeIpam(device, records));
        }
        if (isNetworkDevice(device) && result.data?.arpTable?.trim()) {
          say(JOB_TEXTS.arpSync);
          add({ vlans: 0, prefixes: 0, ipAddresses: await deps.syncArp(device, result.data.arpTable) });
        }
        return result;
      }),
    );
    await reloadQuietly(hooks);
    const { success, failed } = countOutcomes(outcomes);
    const message = autoCollectionSummary(success, counts);
    task.finish(failed > 0 ? "failed" : "completed", message);
    await audit({
      task_id: task.id,
      task_type: "auto_collection",
      target_count: runnable.length,
      success,
      failed,
      vlans: counts.vlans,
      prefixes: counts.prefixes,
      ip_addresses: counts.ipAddresses,
    });
    hooks.notify?.(`${title}完成`, `${title}完成：${message}`, failed > 0);
  });
}

// ---- inspection -------------------------------------------------------------------------

/** One-click AI inspection of the ticked devices that have a channel, five at a time. */
export function startOneClickInspection(devices: Device[], hooks: JobHooks = {}): EnqueuedTask {
  const title = JOB_TITLES.inspection;
  return enqueue("inspection", title, devices, async (task) => {
    const runner = new BatchRunner(5, (entries) => task.setProgress(progressOf(entries)));
    const outcomes = await withoutDeviceAudit(() =>
      runner.run(devices, async (device, reporter) => {
        const result = await deps.inspect(device, (text) => reporter.update(text));
        if (!result.success || !result.report) throw new Error(result.error || JOB_TEXTS.noReport);
        await saveHealthReport(device.id, result.report);
        task.addArtifact({
          ...taskDevice(device),
          filename: inspectionArtifactName(device, result.report.timestamp),
          mimeType: MARKDOWN_TYPE,
          content: inspectionReport(device, result.report),
        });
        return result.report.score;
      }),
    );
    await reloadQuietly(hooks);
    const { success, failed } = countOutcomes(outcomes);
    const message = collectionSummary(success, failed);
    task.finish(failed > 0 ? "failed" : "completed", message);
    await audit({ task_id: task.id, task_type: "inspection", target_count: devices.length, success, failed });
    hooks.notify?.(
      "一键巡检完成",
      failed > 0 ? `成功 ${success} 台，失败 ${failed} 台。失败原因可在右侧进度面板中查看。` : `一键巡检完成：${message}`,
      failed > 0,
    );
  });
}

/** The switch that runs automated collection after a connection save, a template application or an import. */
export const autoCollectEnabled = () => readSwitch(AUTO_COLLECT_KEY);

/**
 * Automated collection of the devices with these ids, read afresh from the
 * store so the collection uses the connections just written.
 */
export async function collectChangedDevices(ids: string[], title: string, hooks: JobHooks = {}): Promise<EnqueuedTask | null> {
  if (ids.length === 0) return null;
  const wanted = new Set(ids);
  const fresh = (await listDevices()).filter((d) => wanted.has(d.id));
  return startChangedDevicesCollection(fresh, title, hooks);
}
