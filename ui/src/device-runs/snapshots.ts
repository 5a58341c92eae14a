// The one-click configuration backup: the running configuration of every
// network device with a command channel, kept as a new configuration version.
// A failed read, and a version the store did not keep, fail that device.
import { assetKindOf, type Device } from "../inventory";
import { errorText } from "../platform";
import { BatchRunner, type BatchProgressEntry } from "./batch";
import { collectConfiguration, configurationCommand } from "./config-read";
import { commandChannelOf, saveCollectedConfiguration } from "./runs";
import { RUN_TEXTS } from "./texts";

export interface SnapshotDeviceEntry {
  deviceId: string;
  deviceName: string;
  deviceIp: string;
  reason: string;
}

export interface SnapshotSummary {
  total: number;
  runnable: number;
  success: number;
  failed: number;
  skipped: number;
  failedDevices: SnapshotDeviceEntry[];
  skippedDevices: SnapshotDeviceEntry[];
}

export interface SnapshotOptions {
  concurrency?: number;
  onProgress?: (entries: BatchProgressEntry[]) => void;
  description?: string;
  onDeviceConfig?: (device: Device, config: string) => void | Promise<void>;
}

const entryOf = (device: Device, reason: string): SnapshotDeviceEntry => ({
  deviceId: device.id,
  deviceName: device.name,
  deviceIp: device.ip,
  reason,
});

/**
 * Versions the running configuration of every device `skipReason` lets
 * through (it answers null), in groups of `concurrency`; the others are
 * skipped with the reason. `read` fetches one configuration and throws the
 * failure text.
 */
export async function versionConfigurations(
  devices: readonly Device[],
  skipReason: (device: Device) => string | null,
  options: SnapshotOptions & { defaultDescription: string; read?: (device: Device) => Promise<string> },
): Promise<SnapshotSummary> {
  const runnable: Device[] = [];
  const skippedDevices: SnapshotDeviceEntry[] = [];
  for (const device of devices) {
    const reason = skipReason(device);
    if (reason) skippedDevices.push(entryOf(device, reason));
    else runnable.push(device);
  }
  const summary: SnapshotSummary = {
    total: devices.length,
    runnable: runnable.length,
    success: 0,
    failed: 0,
    skipped: skippedDevices.length,
    failedDevices: [],
    skippedDevices,
  };
  if (runnable.length === 0) return summary;

  const description = options.description ?? options.defaultDescription;
  const read = options.read ?? collectConfiguration;
  const runner = new BatchRunner(options.concurrency ?? 5, options.onProgress);
  const outcomes = await runner.run(runnable, async (device, reporter) => {
    reporter.waitOn(configurationCommand(device));
    const config = await read(device);
    const saved = await saveCollectedConfiguration(device.id, config, description);
    if (!saved.version) throw new Error(RUN_TEXTS.saveFailed);
    try {
      await options.onDeviceConfig?.(device, config);
    } catch (error) {
      // The version is saved; a failing caller hook does not undo it.
      console.warn("处理配置版本失败:", errorText(error));
    }
    return config;
  });
  for (const device of runnable) {
    const outcome = outcomes.get(device.id);
    if (outcome?.success) summary.success++;
    else summary.failedDevices.push(entryOf(device, (outcome && !outcome.success && outcome.error) || RUN_TEXTS.runFailed));
  }
  summary.failed = summary.failedDevices.length;
  return summary;
}

export function snapshotConfigurations(devices: Device[], options: SnapshotOptions = {}): Promise<SnapshotSummary> {
  return versionConfigurations(
    devices,
    (device) =>
      assetKindOf(device) !== "network"
        ? RUN_TEXTS.skippedNotNetwork
        : !commandChannelOf(device)
          ? RUN_TEXTS.skippedNoChannel
          : null,
    { ...options, defaultDescription: RUN_TEXTS.snapshotDescription },
  );
}
