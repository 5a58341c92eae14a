// scheduled-backups.json as far as the shell needs it: whether any task is
// enabled, and a change signal. The device page owns the tasks themselves.
import { BrandingConfig } from "./branding";
import { keyedStore, STORE_FILES } from "./store-files";

export interface ScheduledBackupTask {
  id: string;
  enabled: boolean;
  [field: string]: unknown;
}

const store = keyedStore<ScheduledBackupTask[]>(
  STORE_FILES.scheduledBackups.path,
  "scheduledBackups",
  BrandingConfig.scheduledBackupsStorageKey,
  "定时备份任务",
);

const listeners = new Set<() => void>();

export async function loadScheduledBackups(): Promise<ScheduledBackupTask[]> {
  const value = await store.load();
  return Array.isArray(value) ? value : [];
}

export async function saveScheduledBackups(tasks: ScheduledBackupTask[]): Promise<void> {
  try {
    await store.save(tasks);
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
