// Configuration backup of devices: read the running configuration over the
// device's command channel and keep it as a new configuration version.
// A read that ended in an error, a time-out, a closed connection or a CLI
// error answer is a failure of that device and never becomes a version.
import {
  commandChannelOf,
  looksLikeCliError,
  runDeviceCommand,
  saveCollectedConfiguration,
  BatchRunner,
  RUN_TEXTS,
  type BatchProgressEntry,
  type RunResult,
} from "../device-runs";
import { resolveDeviceCommands, type ConfigVersion, type Device } from "../inventory";
import { errorText } from "../platform";
import { hasCommandChannel, isNetworkDevice } from "./plan";

export const BACKUP_TEXTS = {
  saveFailed: "保存配置版本失败",
  cliError: "配置采集失败: 设备返回命令错误",
  defaultDescription: "批量快照",
  skippedNoChannel: RUN_TEXTS.skippedNoChannel,
  skippedNotNetwork: RUN_TEXTS.skippedNotNetwork,
} as const;

interface CommandLog {
  command?: string;
  success?: boolean;
  error?: string | null;
}

/** The reason a run's answer is not a usable configuration, or null when it is one. */
export function configurationReadFailure(command: string, run: RunResult): string | null {
  if (!run.success) return run.error || RUN_TEXTS.collectFailed;
  if (run.error) return run.error;
  const logs = (Array.isArray(run.command_logs) ? run.command_logs : []) as CommandLog[];
  const own = logs.filter((l) => l && typeof l === "object" && l.command?.trim() === command);
  const failed = own.find((l) => l.success === false || !!l.error);
  if (failed) return failed.error || RUN_TEXTS.collectFailed;
  const output = run.output ?? "";
  if (output.trim() === "") return RUN_TEXTS.emptyConfig;
  if (looksLikeCliError(output)) return BACKUP_TEXTS.cliError;
  return null;
}

/** The running configuration as the device's `get_config` command prints it; throws the failure text. */
export async function readDeviceConfiguration(device: Device): Promise<string> {
  if (!commandChannelOf(device)) throw new Error(RUN_TEXTS.noChannel);
  const command = (resolveDeviceCommands(device).get_config ?? "").trim();
  const run = await runDeviceCommand(device, command);
  const failure = configurationReadFailure(command, run);
  if (failure) throw new Error(failure);
  return run.output;
}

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
