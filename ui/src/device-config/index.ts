// Configuration management and scheduled backups as the device page and the
// shell use them.
//
// - task-store.ts: the tasks of scheduled-backups.json; schedule.ts: due times.
// - run.ts: one backup run with its notifications; scheduler.ts: the timers;
//   scheduler-lock.ts: one scheduler across the tabs of the bridge.
// - rollback.ts, explain.ts: rollback files and the AI explanation.
// - DeviceConfigExtras: the page's toolbar button, dialogs and hand-over key.
// - ScheduledBackupHost: the shell's mount of the scheduler.
export { DeviceConfigExtras, type DeviceConfigHandle, OPEN_CONFIG_DEVICE_KEY } from "./DeviceConfigExtras";
export { default as ScheduledBackupHost } from "./ScheduledBackupHost";
export { hasEnabledScheduledBackups, subscribeScheduledBackups } from "./task-store";
