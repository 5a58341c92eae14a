// Configuration backup of devices: read the running configuration over the
// device's command channel and keep it as a new configuration version.
// A read that ended in an error, a time-out, a closed connection or a CLI
// error answer is a failure of that device and never becomes a version.
import {
  readDeviceConfiguration,
  saveCollectedConfiguration,
  BatchRunner,
  RUN_TEXTS,
  type BatchProgressEntry,
} from "../device-runs";
import type { ConfigVersion, Device } from "../inventory";
import { errorText } from "../platform";
import { hasCommandChannel, isNetworkDevice } from "./plan";

// The read rule lives with the device runs; callers of the jobs keep their import.
export { configurationReadFailure, readDeviceConfiguration } from "../device-runs";

export const BACKUP_TEXTS = {
  saveFailed: RUN_TEXTS.saveFailed,
  cliError: RUN_TEXTS.cliError,
  defaultDescription: "批量快照",
  skippedNoChannel: RUN_TEXTS.skippedNoChannel,
  skippedNotNetwork: RUN_TEXTS.skippedNotNetwork,
} as const;

export interface BackedUpConfiguration {
  config: string;
  version: ConfigVersion;
  /** The device already had the most versions the store keeps; the oldest was dropped. */
  needsCleanup: boolean;
}

/** One device's backup: fetch its configuration and save it as a version with `description`. */
export async function backupDeviceConfig(device: Device, description: string): Promise<BackedUpConfiguration> {
  const config = await readDeviceConfiguration(device);
  const saved = await saveCollectedConfiguration(device.id, config, description);
  if (!saved.version) throw new Error(BACKUP_TEXTS.saveFailed);
  return { config, version: saved.version, needsCleanup: saved.needsCleanup };
}

export interface BackupEntry {
  deviceId: string;
  deviceName: string;
  deviceIp: string;
  reason: string;
}

export interface BackupSummary {
  total: number;
  runnable: number;
  success: number;
  failed: number;
  skipped: number;
  failedDevices: BackupEntry[];
  skippedDevices: BackupEntry[];
}

export interface BackupOptions {
  concurrency?: number;
  description?: string;
  onProgress?: (entries: BatchProgressEntry[]) => void;
  onDeviceConfig?: (device: Device, config: string) => void | Promise<void>;
}

const entryOf = (device: Device, reason: string): BackupEntry => ({
  deviceId: device.id,
  deviceName: device.name,
  deviceIp: device.ip,
  reason,
});

/** Backs up the network devices with a command channel, in groups of `concurrency`; the others are skipped. */
export async function backupDeviceConfigs(devices: readonly Device[], options: BackupOptions = {}): Promise<BackupSummary> {
  const runnable: Device[] = [];
  const skippedDevices: BackupEntry[] = [];
  for (const device of devices) {
    if (!isNetworkDevice(device)) skippedDevices.push(entryOf(device, BACKUP_TEXTS.skippedNotNetwork));
    else if (!hasCommandChannel(device)) skippedDevices.push(entryOf(device, BACKUP_TEXTS.skippedNoChannel));
    else runnable.push(device);
  }
  const summary: BackupSummary = {
    total: devices.length,
    runnable: runnable.length,
    success: 0,
    failed: 0,
    skipped: skippedDevices.length,
    failedDevices: [],
    skippedDevices,
  };
  if (runnable.length === 0) return summary;
  const description = options.description ?? BACKUP_TEXTS.defaultDescription;
  const runner = new BatchRunner(options.concurrency ?? 5, options.onProgress);
  const outcomes = await runner.run(runnable, async (device) => {
    const done = await backupDeviceConfig(device, description);
    try {
      await options.onDeviceConfig?.(device, done.config);
    } catch (error) {
      // The version is saved; a failing caller hook does not undo the backup.
      console.warn("处理备份配置失败:", errorText(error));
    }
    return done;
  });
  for (const device of runnable) {
    const outcome = outcomes.get(device.id);
    if (outcome?.success) summary.success++;
    else summary.failedDevices.push(entryOf(device, (outcome && !outcome.success && outcome.error) || RUN_TEXTS.runFailed));
  }
  summary.failed = summary.failedDevices.length;
  return summary;
}
