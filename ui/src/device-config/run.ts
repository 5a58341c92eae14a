// One scheduled backup run: back up the task's devices, count, notify the
// chosen channels and keep the run on the task.
import { backupDeviceConfigs, type BackupSummary } from "../device-jobs/backup";
import { type Device, readDevices } from "../inventory";
import { notifyScheduledBackupChannels, scheduledBackupRunStatus, storedRunStatus } from "../notify/delivery";
import { errorText } from "../platform";
import { type AppSettings, loadAppSettings } from "../shared/app-settings";
import { isEnglish } from "../shared/i18n";
import { browserLocks, type LockRequester } from "./scheduler-lock";
import {
  type BackupDeviceEntry,
  type BackupRunSummary,
  recordScheduledBackupRun,
  type ScheduledBackupTask,
} from "./task-store";

export interface BackupRunDeps {
  /** Rejects when the device store cannot be read: an empty list would mark every device deleted. */
  readDevices(): Promise<Device[]>;
  /** Backs up the devices and keeps each configuration read as a version; a failed read never is one. */
  backupDevices(devices: Device[], description: string): Promise<BackupSummary>;
  loadSettings(): Promise<AppSettings>;
  notify(settings: AppSettings, task: ScheduledBackupTask, summary: BackupRunSummary, scheduledTime: string): Promise<string[]>;
  record(id: string, summary: BackupRunSummary): Promise<unknown>;
  now(): Date;
  /** Web Locks (null: none; absent: the browser's own). */
  locks?: LockRequester | null;
}

export const defaultRunDeps: BackupRunDeps = {
  readDevices: () => readDevices(),
  backupDevices: (devices, description) => backupDeviceConfigs(devices, { description }),
  loadSettings: () => loadAppSettings(),
  notify: (settings, task, summary, scheduledTime) => notifyScheduledBackupChannels(settings, task, summary, scheduledTime),
  record: (id, summary) => recordScheduledBackupRun(id, summary),
  now: () => new Date(),
};

// One run per task at a time, whether the scheduler or "立即执行" started it:
// in this tab by the set, across the bridge's tabs by a Web Lock per task.
const activeRuns = new Set<string>();

export const RUN_LOCK_PREFIX = "tessaline:scheduled-backup-run:";

export const RUN_IN_PROGRESS = "该任务正在执行中，请稍后再试。";
export const RUN_IN_PROGRESS_EN = "This task is already running. Try again later.";

/** The task is being run already, here or in another tab. */
export class RunInProgressError extends Error {
  constructor() {
    super(isEnglish() ? RUN_IN_PROGRESS_EN : RUN_IN_PROGRESS);
    this.name = "RunInProgressError";
  }
}

export function isBackupRunning(taskId: string): boolean {
  return activeRuns.has(taskId);
}

export async function runScheduledBackup(
  task: ScheduledBackupTask,
  scheduledTime: string,
  deps: BackupRunDeps = defaultRunDeps,
): Promise<BackupRunSummary> {
  if (activeRuns.has(task.id)) throw new RunInProgressError();
  activeRuns.add(task.id);
  try {
    const locks = deps.locks === undefined ? browserLocks() : deps.locks;
    if (!locks) return await runOnce(task, scheduledTime, deps);
    // Never waits: a second start while another tab runs the task is refused.
    return (await locks.request(RUN_LOCK_PREFIX + task.id, { ifAvailable: true }, async (lock) => {
      if (!lock) throw new RunInProgressError();
      return runOnce(task, scheduledTime, deps);
    })) as BackupRunSummary;
  } finally {
    activeRuns.delete(task.id);
  }
}

async function runOnce(task: ScheduledBackupTask, scheduledTime: string, deps: BackupRunDeps): Promise<BackupRunSummary> {
  const startedAt = deps.now().toISOString();
  const settings = await deps.loadSettings();
  const en = settings.language === "en-US";
  let inventory: Device[];
  try {
    inventory = await deps.readDevices();
  } catch (error) {
    // Fails the run as a whole, so the scheduler keeps it as failed and retries it.
    const cause = errorText(error);
    throw new Error(en ? `Failed to load the device list: ${cause}` : `加载设备列表失败: ${cause}`);
  }
  const byId = new Map(inventory.map((d) => [d.id, d]));

  const deleted: BackupDeviceEntry[] = [];
  const present: Device[] = [];
  for (const id of task.deviceIds) {
    const device = byId.get(id);
    if (device) present.push(device);
    else
      deleted.push({
        deviceId: id,
        deviceName: en ? "Deleted device" : "已删除设备",
        deviceIp: "-",
        reason: en ? "Device does not exist, skipped" : "设备不存在，已跳过",
      });
  }

  const backup = await deps.backupDevices(present, en ? "Scheduled backup" : "定时备份");
  const skippedDevices = [...deleted, ...backup.skippedDevices];
  const summary: BackupRunSummary = {
    taskId: task.id,
    total: task.deviceIds.length,
    success: backup.success,
    failed: backup.failed,
    skippedDevices,
    failedDevices: backup.failedDevices,
    startedAt,
    finishedAt: deps.now().toISOString(),
    notificationErrors: [],
    status: scheduledBackupRunStatus({ success: backup.success, failed: backup.failed, skipped: skippedDevices.length }),
  };

  const errors = await deps.notify(settings, task, summary, scheduledTime);
  summary.notificationErrors = errors;
  summary.status = storedRunStatus(summary.status, errors);

  await deps.record(task.id, summary);
  return summary;
}
