// scheduled-backups.json as far as the shell needs it: whether any task is
// enabled, and a change signal. The device page owns the tasks themselves
// (ui/src/device-config/task-store.ts).
import { BrandingConfig } from "./branding";
import { keyedStore, STORE_FILES } from "./store-files";

export interface ScheduledBackupTask {
  id: string;
  enabled: boolean;
  [field: string]: unknown;
}

/** The stored value: {tasks: [...]}. */
export interface ScheduledBackupsValue {
  tasks: ScheduledBackupTask[];
}

const store = keyedStore<ScheduledBackupsValue | ScheduledBackupTask[]>(
  STORE_FILES.scheduledBackups.path,
  "scheduledBackups",
  BrandingConfig.scheduledBackupsStorageKey,
  "定时备份任务",
);

const listeners = new Set<() => void>();

function isTask(value: unknown): value is ScheduledBackupTask {
  return typeof value === "object" && value !== null && !Array.isArray(value) && typeof (value as { id?: unknown }).id === "string";
}

/** The tasks of a stored value; a bare list (written by earlier builds) is read as the task list. */
export function tasksOfStoredValue(value: unknown): ScheduledBackupTask[] {
  const list = Array.isArray(value)
    ? value
    : typeof value === "object" && value !== null && Array.isArray((value as { tasks?: unknown }).tasks)
      ? (value as { tasks: unknown[] }).tasks
      : [];
  return list.filter(isTask);
}

export async function loadScheduledBackups(): Promise<ScheduledBackupTask[]> {
  return tasksOfStoredValue(await store.load());
}

/** Writes {tasks}; subscribers are told after every write, failed or not. */
export async function saveScheduledBackups(tasks: ScheduledBackupTask[]): Promise<void> {
  try {
    await store.save({ tasks });
  } finally {
    for (const listener of [...listeners]) listener();
  }
}

export async function anyScheduledBackupEnabled(): Promise<boolean> {
  return (await loadScheduledBackups()).some((task) => task.enabled === true);
}

export function subscribeScheduledBackups(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}
