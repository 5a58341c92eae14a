// The in-page scheduler of backup tasks: one timer per enabled task, set for
// its stored due time; a run at a time per task; every store change sets
// the timers again. The clock is injectable so tests move time themselves.
import { errorText } from "../platform";
import { type BackupRunDeps, defaultRunDeps, isBackupRunning, runScheduledBackup, RunInProgressError } from "./run";
import { RETRY_BASE_MS } from "./schedule";
import {
  getScheduledBackup,
  listScheduledBackups,
  recordScheduledBackupFailure,
  type ScheduledBackupTask,
  subscribeScheduledBackups,
} from "./task-store";

export interface SchedulerClock {
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export const systemClock: SchedulerClock = {
  now: () => Date.now(),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export interface SchedulerDeps {
  list(): Promise<ScheduledBackupTask[]>;
  get(id: string): Promise<ScheduledBackupTask | null>;
  run(task: ScheduledBackupTask, scheduledTime: string): Promise<unknown>;
  recordFailure(id: string, error: unknown, startedAt: Date, now: Date): Promise<unknown>;
  subscribe(listener: () => void): () => void;
}

export function defaultSchedulerDeps(clock: SchedulerClock, runDeps: BackupRunDeps = defaultRunDeps): SchedulerDeps {
  return {
    list: listScheduledBackups,
    get: getScheduledBackup,
    run: (task, scheduledTime) => runScheduledBackup(task, scheduledTime, { ...runDeps, now: () => new Date(clock.now()) }),
    recordFailure: (id, error, startedAt, now) => recordScheduledBackupFailure(id, error, startedAt, now),
    subscribe: subscribeScheduledBackups,
  };
}

// Browsers fire longer timeouts at once; a longer wait is re-armed when it ends.
export const MAX_TIMER_MS = 2 ** 31 - 1;

export class ScheduledBackupScheduler {
  private readonly timers = new Map<string, unknown>();
  private readonly running = new Set<string>();
  // When recording a failure failed too: not before this time again.
  private readonly notBefore = new Map<string, number>();
  private unsubscribe: (() => void) | null = null;
  private generation = 0;
  private started = false;

  constructor(
    private readonly clock: SchedulerClock = systemClock,
    private readonly deps: SchedulerDeps = defaultSchedulerDeps(clock),
  ) {}

  start(): Promise<void> {
    if (this.started) return Promise.resolve();
    this.started = true;
    this.unsubscribe = this.deps.subscribe(() => void this.scheduleAll());
    return this.scheduleAll();
  }

  stop(): void {
    this.started = false;
    this.generation++;
    this.clearTimers();
    this.unsubscribe?.();
    this.unsubscribe = null;
  }

  /** Task ids with a timer set (tests and the panel's view). */
  scheduledIds(): string[] {
    return [...this.timers.keys()];
  }

  isRunning(id: string): boolean {
    return this.running.has(id);
  }

  private clearTimers(): void {
    for (const handle of this.timers.values()) this.clock.clearTimeout(handle);
    this.timers.clear();
  }

  async scheduleAll(): Promise<void> {
    if (!this.started) return;
    const generation = ++this.generation;
    let tasks: ScheduledBackupTask[];
    try {
      tasks = await this.deps.list();
    } catch (error) {
      console.error("读取定时备份任务失败:", error);
      return;
    }
    // A later call (or stop) superseded this one.
    if (generation !== this.generation || !this.started) return;
    this.clearTimers();
    const now = this.clock.now();
    for (const task of tasks) {
      if (!task.enabled || !task.nextRunAt || this.running.has(task.id)) continue;
      const due = Date.parse(task.nextRunAt);
      if (!Number.isFinite(due)) continue;
      const at = Math.max(due, this.notBefore.get(task.id) ?? 0);
      const wait = Math.min(MAX_TIMER_MS, Math.max(0, at - now));
      this.timers.set(task.id, this.clock.setTimeout(() => void this.fire(task.id, task.nextRunAt as string, at), wait));
    }
  }

  private async fire(id: string, scheduledTime: string, at: number): Promise<void> {
    this.timers.delete(id);
    // A run already going (here or started by hand) records itself, and that change sets the timers again.
    if (this.running.has(id) || isBackupRunning(id) || !this.started) return;
    if (this.clock.now() < at) {
      // A wait longer than one timer allows.
      await this.scheduleAll();
      return;
    }
    this.running.add(id);
    const startedAt = new Date(this.clock.now());
    try {
      const task = await this.deps.get(id);
      if (!task || !task.enabled) return;
      // Run meanwhile in another tab: its record moved the due time on.
      if (task.nextRunAt !== scheduledTime && Date.parse(task.nextRunAt ?? "") > this.clock.now()) return;
      await this.deps.run(task, scheduledTime);
      this.notBefore.delete(id);
    } catch (error) {
      const now = new Date(this.clock.now());
      if (error instanceof RunInProgressError) {
        // Started by hand in another tab: that run records itself; look again later.
        this.notBefore.set(id, now.getTime() + RETRY_BASE_MS);
        return;
      }
      console.error("执行定时备份任务失败:", error);
      try {
        await this.deps.recordFailure(id, errorText(error), startedAt, now);
        this.notBefore.delete(id);
      } catch (recordError) {
        console.error("记录定时备份失败结果失败:", recordError);
        this.notBefore.set(id, now.getTime() + RETRY_BASE_MS);
      }
    } finally {
      this.running.delete(id);
      await this.scheduleAll();
    }
  }
}
