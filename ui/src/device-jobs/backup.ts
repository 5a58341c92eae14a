// Configuration backup of devices: read the running configuration over the
// device's command channel and keep it as a new configuration version.
// A read that ended in an error, a time-out, a closed connection or a CLI
// error answer is a failure of that device and never becomes a version.
import {
  readDeviceConfiguration,
  saveCollectedConfiguration,
  versionConfigurations,
  RUN_TEXTS,
  type SnapshotDeviceEntry,
  type SnapshotOptions,
  type SnapshotSummary,
} from "../device-runs";
import type { ConfigVersion, Device } from "../inventory";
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

export type BackupEntry = SnapshotDeviceEntry;
export type BackupSummary = SnapshotSummary;
export type BackupOptions = SnapshotOptions;

/** Backs up the network devices with a command channel, in groups of `concurrency`; the others are skipped. */
export function backupDeviceConfigs(devices: readonly Device[], options: BackupOptions = {}): Promise<BackupSummary> {
  return versionConfigurations(
    devices,
    (device) =>
      !isNetworkDevice(device)
        ? BACKUP_TEXTS.skippedNotNetwork
        : !hasCommandChannel(device)
          ? BACKUP_TEXTS.skippedNoChannel
          : null,
    { ...options, defaultDescription: BACKUP_TEXTS.defaultDescription, read: readDeviceConfiguration },
  );
}
