// Scheduled backup tasks in scheduled-backups.json ({tasks: [...]}, with the
// browser-storage fallback of the shared store). Every change reads the
// file afresh inside one queue, so the panel and the scheduler never write
// over each other's change.
import { errorText } from "../platform";
import {
  loadScheduledBackups,
  saveScheduledBackups,
  subscribeScheduledBackups as subscribeStore,
  type ScheduledBackupTask as StoredTask,
} from "../shared/scheduled-backups";
import { StoreWriteError } from "../shared/store-files";
import type { TemplateOverrides } from "../notify/delivery";
import { type Cadence, nextRunTime, retryRunTime } from "./schedule";

export interface BackupDeviceEntry {
  deviceId: string;
  deviceName: string;
  deviceIp: string;
  reason: string;
}

export type BackupRunStatus = "success" | "partial" | "failed";

export interface BackupRunSummary {
  taskId: string;
  total: number;
  success: number;
  failed: number;
  skippedDevices: BackupDeviceEntry[];
  failedDevices: BackupDeviceEntry[];
  startedAt: string;
  finishedAt: string;
  notificationErrors: string[];
  status: BackupRunStatus;
  /** Set when the run failed as a whole (nothing was backed up). */
  error?: string;
}

export interface ScheduledBackupTask {
  id: string;
  name: string;
  enabled: boolean;
  deviceIds: string[];
  cadence: Cadence;
  notifyChannelIds: string[];
  templateOverrides: TemplateOverrides;
  lastRunAt?: string;
  lastSummary?: BackupRunSummary;
  nextRunAt?: string;
  createdAt: string;
  updatedAt: string;
  /** Runs in a row that failed as a whole; sets the retry back-off. */
  consecutiveFailures?: number;
}

export interface ScheduledBackupInput {
  id?: string;
  name: string;
  enabled: boolean;
  deviceIds: string[];
  cadence: Cadence;
  notifyChannelIds: string[];
  templateOverrides?: TemplateOverrides;
}

export const TASK_ID_PREFIX = "scheduled-backup-";
export const NAME_REQUIRED = "请输入任务名称。";

/** Texts in list order, without empty ones and repeats. */
export function uniqueIds(list: unknown): string[] {
  if (!Array.isArray(list)) return [];
  const seen = new Set<string>();
  for (const item of list) {
    if (typeof item !== "string" || item.trim() === "") continue;
    seen.add(item);
  }
  return [...seen];
}

function normalizeCadence(value: unknown): Cadence {
  const raw = (typeof value === "object" && value !== null ? value : {}) as Record<string, unknown>;
  const time = typeof raw.time === "string" ? raw.time : "02:00";
  if (raw.type === "weekly") {
    const weekday = Number(raw.weekday);
    return { type: "weekly", weekday: Number.isInteger(weekday) && weekday >= 0 && weekday <= 6 ? weekday : 1, time };
  }
  return { type: "daily", time };
}

function normalizeOverrides(value: unknown): TemplateOverrides {
  const raw = (typeof value === "object" && value !== null && !Array.isArray(value) ? value : {}) as Record<string, unknown>;
  const out: TemplateOverrides = {};
  for (const key of ["emailSubjectTemplate", "emailBodyTemplate", "webhookBodyTemplate"] as const) {
    if (typeof raw[key] === "string" && raw[key] !== "") out[key] = raw[key] as string;
  }
  return out;
}

/** A stored task in its full shape; the id lists de-duplicated. */
export function normalizeTask(raw: StoredTask | ScheduledBackupTask): ScheduledBackupTask {
  const r = raw as unknown as Record<string, unknown>;
  const task: ScheduledBackupTask = {
    ...(r as object),
    id: String(r.id),
    name: typeof r.name === "string" ? r.name : "",
    enabled: r.enabled === true,
    deviceIds: uniqueIds(r.deviceIds),
    cadence: normalizeCadence(r.cadence),
    notifyChannelIds: uniqueIds(r.notifyChannelIds),
    templateOverrides: normalizeOverrides(r.templateOverrides),
    createdAt: typeof r.createdAt === "string" ? r.createdAt : "",
    updatedAt: typeof r.updatedAt === "string" ? r.updatedAt : "",
  };
  if (!task.enabled || typeof task.nextRunAt !== "string") delete task.nextRunAt;
  return task;
}

async function readTasks(): Promise<ScheduledBackupTask[]> {
  return (await loadScheduledBackups()).map(normalizeTask);
}

async function writeTasks(tasks: ScheduledBackupTask[]): Promise<void> {
  try {
    await saveScheduledBackups(tasks.map(normalizeTask) as unknown as StoredTask[]);
  } catch (error) {
    // The shared store already kept the value in browser storage and logged it.
    if (error instanceof StoreWriteError && error.fellBack) return;
    throw error;
  }
}

// Other tabs of the same page (the bridge) hear of every change written here,
// so the one tab running the scheduler follows tasks edited in another.
export const CHANGE_CHANNEL = "tessaline:scheduled-backups";
const otherTabListeners = new Set<() => void>();
let channel: BroadcastChannel | null = null;
const hasChannels = () => typeof BroadcastChannel === "function";

function announceChange(): void {
  if (!hasChannels()) return;
  // The open channel never hears its own message, so this tab is not told twice.
  if (channel) {
    channel.postMessage("changed");
    return;
  }
  const once = new BroadcastChannel(CHANGE_CHANNEL);
  once.postMessage("changed");
  once.close();
}

function listenToOtherTabs(listener: () => void): () => void {
  if (!hasChannels()) return () => {};
  otherTabListeners.add(listener);
  if (!channel) {
    channel = new BroadcastChannel(CHANGE_CHANNEL);
    channel.onmessage = () => otherTabListeners.forEach((l) => l());
  }
  return () => {
    otherTabListeners.delete(listener);
    if (otherTabListeners.size === 0 && channel) {
      channel.close();
      channel = null;
    }
  };
}

let queue: Promise<unknown> = Promise.resolve();

function change<T>(work: (tasks: ScheduledBackupTask[]) => { tasks: ScheduledBackupTask[] | null; result: T }): Promise<T> {
  const next = queue.then(async () => {
    const { tasks, result } = work(await readTasks());
    if (tasks) {
      await writeTasks(tasks);
      announceChange();
    }
    return result;
  });
  queue = next.catch(() => undefined);
  return next;
}

export async function listScheduledBackups(): Promise<ScheduledBackupTask[]> {
  await queue;
  return readTasks();
}

export async function getScheduledBackup(id: string): Promise<ScheduledBackupTask | null> {
  return (await listScheduledBackups()).find((t) => t.id === id) ?? null;
}

export async function hasEnabledScheduledBackups(): Promise<boolean> {
  return (await listScheduledBackups()).some((t) => t.enabled);
}

export function subscribeScheduledBackups(listener: () => void): () => void {
  const offHere = subscribeStore(listener);
  const offElsewhere = listenToOtherTabs(listener);
  return () => {
    offHere();
    offElsewhere();
  };
}

function newTaskId(now: Date, taken: ScheduledBackupTask[]): string {
  let ms = now.getTime();
  // Two tasks made within one millisecond still get different ids.
  while (taken.some((t) => t.id === `${TASK_ID_PREFIX}${ms}`)) ms++;
  return `${TASK_ID_PREFIX}${ms}`;
}

export function upsertScheduledBackup(input: ScheduledBackupInput, now: Date = new Date()): Promise<ScheduledBackupTask> {
  const name = (input.name ?? "").trim();
  if (name === "") return Promise.reject(new Error(NAME_REQUIRED));
  return change((tasks) => {
    const at = input.id ? tasks.findIndex((t) => t.id === input.id) : -1;
    const stored = at >= 0 ? tasks[at] : null;
    const cadence = normalizeCadence(input.cadence);
    const stamp = now.toISOString();
    const task: ScheduledBackupTask = {
      id: stored?.id ?? input.id ?? newTaskId(now, tasks),
      name,
      enabled: input.enabled === true,
      deviceIds: uniqueIds(input.deviceIds),
      cadence,
      notifyChannelIds: uniqueIds(input.notifyChannelIds),
      templateOverrides: normalizeOverrides(input.templateOverrides ?? stored?.templateOverrides),
      createdAt: stored?.createdAt || stamp,
      updatedAt: stamp,
    };
    if (stored?.lastRunAt) task.lastRunAt = stored.lastRunAt;
    if (stored?.lastSummary) task.lastSummary = stored.lastSummary;
    if (task.enabled) task.nextRunAt = nextRunTime(cadence, now);
    const next = tasks.slice();
    if (at >= 0) next[at] = task;
    else next.push(task);
    return { tasks: next, result: task };
  });
}

export function setScheduledBackupEnabled(id: string, enabled: boolean, now: Date = new Date()): Promise<ScheduledBackupTask | null> {
  return getScheduledBackup(id).then((task) => (task ? upsertScheduledBackup({ ...task, enabled }, now) : null));
}

export function deleteScheduledBackup(id: string): Promise<boolean> {
  return change((tasks) => {
    const next = tasks.filter((t) => t.id !== id);
    return next.length === tasks.length ? { tasks: null, result: false } : { tasks: next, result: true };
  });
}

/** Keeps the run on the task and sets the next regular due time from its end. */
export function recordScheduledBackupRun(id: string, summary: BackupRunSummary, now: Date = new Date()): Promise<ScheduledBackupTask | null> {
  return change((tasks) => {
    const at = tasks.findIndex((t) => t.id === id);
    if (at < 0) return { tasks: null, result: null };
    const task: ScheduledBackupTask = { ...tasks[at], lastRunAt: summary.finishedAt, lastSummary: summary, updatedAt: now.toISOString() };
    delete task.consecutiveFailures;
    if (task.enabled) task.nextRunAt = nextRunTime(task.cadence, new Date(summary.finishedAt));
    else delete task.nextRunAt;
    const next = tasks.slice();
    next[at] = task;
    return { tasks: next, result: task };
  });
}

/**
 * A run that failed as a whole is kept as a failed run, and the task is due
 * again after a growing back-off (or at its regular time when that is
 * sooner), so the scheduler never fires it again at once.
 */
export function recordScheduledBackupFailure(id: string, error: unknown, startedAt: Date, now: Date = new Date()): Promise<ScheduledBackupTask | null> {
  return change((tasks) => {
    const at = tasks.findIndex((t) => t.id === id);
    if (at < 0) return { tasks: null, result: null };
    const stored = tasks[at];
    const failures = (stored.consecutiveFailures ?? 0) + 1;
    const summary: BackupRunSummary = {
      taskId: id,
      total: stored.deviceIds.length,
      success: 0,
      failed: 0,
      skippedDevices: [],
      failedDevices: [],
      startedAt: startedAt.toISOString(),
      finishedAt: now.toISOString(),
      notificationErrors: [],
      status: "failed",
      error: errorText(error),
    };
    const task: ScheduledBackupTask = {
      ...stored,
      lastRunAt: summary.finishedAt,
      lastSummary: summary,
      consecutiveFailures: failures,
      updatedAt: now.toISOString(),
    };
    if (task.enabled) task.nextRunAt = retryRunTime(task.cadence, now, failures);
    else delete task.nextRunAt;
    const next = tasks.slice();
    next[at] = task;
    return { tasks: next, result: task };
  });
}
