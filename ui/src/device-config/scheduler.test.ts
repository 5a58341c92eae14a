import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { BackupSummary } from "../device-jobs/backup";
import { defaultAppSettings } from "../shared/app-settings";
import { type FakeCore, installFakeCore } from "../test-support/fake-core";
import { DEVICE_EDITOR, resetInventoryForTest } from "../test-support/inventory";
import { defaultRunDeps, RunInProgressError } from "./run";
import { nextRunTime, retryRunTime } from "./schedule";
import { defaultSchedulerDeps, MAX_TIMER_MS, type SchedulerClock, type SchedulerDeps, ScheduledBackupScheduler } from "./scheduler";
import { FakeLocks } from "../test-support/web-locks";
import { runExclusively, SCHEDULER_LOCK_NAME } from "./scheduler-lock";
import { getScheduledBackup, type ScheduledBackupTask, upsertScheduledBackup } from "./task-store";

/** A clock whose time moves only when the test says so; due timers fire in order. */
class FakeClock implements SchedulerClock {
  private timers = new Map<number, { at: number; fn: () => void }>();
  private seq = 0;
  constructor(public time: number) {}
  now = () => this.time;
  setTimeout = (fn: () => void, ms: number) => {
    const id = ++this.seq;
    this.timers.set(id, { at: this.time + ms, fn });
    return id;
  };
  clearTimeout = (handle: unknown) => void this.timers.delete(handle as number);
  pending(): number[] {
    return [...this.timers.values()].map((t) => t.at - this.time).sort((a, b) => a - b);
  }
  /** Moves time forward, firing due timers (and letting their promises settle). */
  async advance(ms: number): Promise<void> {
    const end = this.time + ms;
    for (let guard = 0; guard < 1000; guard++) {
      await flush();
      const due = [...this.timers.entries()].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
      if (!due) break;
      this.timers.delete(due[0]);
      this.time = Math.max(this.time, due[1].at);
      due[1].fn();
    }
    this.time = end;
    await flush();
  }
}

async function flush() {
  for (let i = 0; i < 20; i++) await Promise.resolve();
}

const local = (hour: number, minute: number, day = 16) => new Date(2026, 11, day, hour, minute).getTime();

function task(patch: Partial<ScheduledBackupTask> = {}): ScheduledBackupTask {
  return {
    id: "t1",
    name: "Nightly",
    enabled: true,
    deviceIds: ["d1"],
    cadence: { type: "daily", time: "02:00" },
    notifyChannelIds: [],
    templateOverrides: {},
    createdAt: "",
    updatedAt: "",
    ...patch,
  };
}

/** An in-memory task list with the store's recording rules. */
function fakeStore(clock: FakeClock, tasks: ScheduledBackupTask[], run: (t: ScheduledBackupTask, time: string) => Promise<void>) {
  const listeners = new Set<() => void>();
  const runs: Array<[string, string, number]> = [];
  const changed = () => listeners.forEach((l) => l());
  const deps: SchedulerDeps = {
    list: async () => tasks.map((t) => ({ ...t })),
    get: async (id) => tasks.find((t) => t.id === id) ?? null,
    run: async (t, time) => {
      runs.push([t.id, time, clock.now()]);
      await run(t, time);
      const stored = tasks.find((x) => x.id === t.id)!;
      stored.nextRunAt = nextRunTime(stored.cadence, new Date(clock.now()));
      changed();
    },
    recordFailure: async (id, _error, _started, now) => {
      const stored = tasks.find((x) => x.id === id)!;
      stored.consecutiveFailures = (stored.consecutiveFailures ?? 0) + 1;
      stored.nextRunAt = retryRunTime(stored.cadence, now, stored.consecutiveFailures);
      changed();
    },
    subscribe: (l) => (listeners.add(l), () => listeners.delete(l)),
  };
  return { deps, runs, changed };
}

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
});

describe("scheduler", () => {
  it("a daily 02:00 task saved at 01:59 runs at 02:00 the same day, then the next day", async () => {
    const clock = new FakeClock(local(1, 59));
    const t = task({ nextRunAt: nextRunTime({ type: "daily", time: "02:00" }, new Date(local(1, 59))) });
    const { deps, runs } = fakeStore(clock, [t], async () => {});
    const scheduler = new ScheduledBackupScheduler(clock, deps);
    await scheduler.start();
    expect(clock.pending()).toEqual([60000]);
    await clock.advance(59999);
    expect(runs).toEqual([]);
    await clock.advance(1);
    expect(runs).toEqual([["t1", new Date(local(2, 0)).toISOString(), local(2, 0)]]);
    expect(clock.pending()).toEqual([24 * 3600 * 1000]);
    scheduler.stop();
    expect(clock.pending()).toEqual([]);
  });

  it("keeps one timer per enabled task and follows store changes", async () => {
    const clock = new FakeClock(local(1, 0));
    const tasks = [
      task({ id: "a", nextRunAt: new Date(local(1, 30)).toISOString() }),
      task({ id: "b", enabled: false }),
      task({ id: "c", nextRunAt: new Date(local(3, 0)).toISOString() }),
    ];
    const { deps, changed } = fakeStore(clock, tasks, async () => {});
    const scheduler = new ScheduledBackupScheduler(clock, deps);
    await scheduler.start();
    expect(scheduler.scheduledIds().sort()).toEqual(["a", "c"]);
    tasks.splice(0, 1);
    changed();
    await flush();
    expect(scheduler.scheduledIds()).toEqual(["c"]);
    expect(clock.pending()).toEqual([2 * 3600 * 1000]);
    scheduler.stop();
  });

  it("a task missed while closed runs right after start", async () => {
    const clock = new FakeClock(local(9, 0));
    const { deps, runs } = fakeStore(clock, [task({ nextRunAt: new Date(local(2, 0)).toISOString() })], async () => {});
    const scheduler = new ScheduledBackupScheduler(clock, deps);
    await scheduler.start();
    await clock.advance(0);
    expect(runs.map((r) => r[1])).toEqual([new Date(local(2, 0)).toISOString()]);
    expect(clock.pending()).toEqual([17 * 3600 * 1000]);
    scheduler.stop();
  });

  it("a run that fails as a whole is recorded and backs off; it never re-fires at once", async () => {
    const clock = new FakeClock(local(2, 0));
    const t = task({ nextRunAt: new Date(local(2, 0)).toISOString() });
    const { deps, runs } = fakeStore(clock, [t], async () => {
      throw new Error("inventory unreadable");
    });
    const scheduler = new ScheduledBackupScheduler(clock, deps);
    await scheduler.start();
    await clock.advance(0);
    expect(runs).toHaveLength(1);
    expect(clock.pending()).toEqual([5 * 60000]);
    await clock.advance(5 * 60000);
    expect(runs).toHaveLength(2);
    expect(clock.pending()).toEqual([10 * 60000]);
    expect(console.error).toHaveBeenCalledWith("执行定时备份任务失败:", expect.any(Error));
    scheduler.stop();
  });

  it("when even recording the failure fails, waits in memory instead of looping", async () => {
    const clock = new FakeClock(local(2, 0));
    const t = task({ nextRunAt: new Date(local(2, 0)).toISOString() });
    const store = fakeStore(clock, [t], async () => {
      throw new Error("boom");
    });
    store.deps.recordFailure = async () => {
      throw new Error("disk full");
    };
    const scheduler = new ScheduledBackupScheduler(clock, store.deps);
    await scheduler.start();
    await clock.advance(60000);
    expect(store.runs).toHaveLength(1);
    expect(clock.pending()).toEqual([4 * 60000]);
    scheduler.stop();
  });

  it("a due run refused because another tab runs the task records no failure and looks again later", async () => {
    const clock = new FakeClock(local(2, 0));
    const t = task({ nextRunAt: new Date(local(2, 0)).toISOString() });
    const store = fakeStore(clock, [t], async () => {
      throw new RunInProgressError();
    });
    let failures = 0;
    store.deps.recordFailure = async () => void failures++;
    vi.mocked(console.error).mockClear();
    const scheduler = new ScheduledBackupScheduler(clock, store.deps);
    await scheduler.start();
    await clock.advance(0);
    expect(store.runs).toHaveLength(1);
    expect(failures).toBe(0);
    expect(clock.pending()).toEqual([5 * 60000]);
    expect(console.error).not.toHaveBeenCalled();

    // The other tab's run records itself and moves the due time on: nothing runs again here.
    t.nextRunAt = nextRunTime(t.cadence, new Date(local(2, 1)));
    await clock.advance(5 * 60000);
    expect(store.runs).toHaveLength(1);
    expect(clock.pending()).toEqual([local(2, 0) + 24 * 3600000 - clock.now()]);
    scheduler.stop();
  });

  it("fires nothing for a task that was disabled meanwhile, and one run at a time", async () => {
    const clock = new FakeClock(local(2, 0));
    const tasks = [task({ nextRunAt: new Date(local(2, 0)).toISOString() })];
    let release!: () => void;
    const { deps, runs, changed } = fakeStore(clock, tasks, () => new Promise<void>((r) => (release = r)));
    const scheduler = new ScheduledBackupScheduler(clock, deps);
    await scheduler.start();
    await clock.advance(0);
    expect(scheduler.isRunning("t1")).toBe(true);
    // A store change while it runs sets no second timer for it.
    changed();
    await clock.advance(1000);
    expect(runs).toHaveLength(1);
    release();
    await clock.advance(0);
    expect(scheduler.isRunning("t1")).toBe(false);

    tasks[0].nextRunAt = new Date(local(2, 10)).toISOString();
    changed();
    await flush();
    const get = deps.get;
    deps.get = async (id) => ({ ...(await get(id))!, enabled: false });
    await clock.advance(10 * 60000);
    expect(runs).toHaveLength(1);
    scheduler.stop();
  });

  it("re-arms a wait longer than one timer allows", async () => {
    const clock = new FakeClock(local(0, 0));
    const far = local(0, 0) + MAX_TIMER_MS + 1000;
    const { deps, runs } = fakeStore(clock, [task({ nextRunAt: new Date(far).toISOString() })], async () => {});
    const scheduler = new ScheduledBackupScheduler(clock, deps);
    await scheduler.start();
    expect(clock.pending()).toEqual([MAX_TIMER_MS]);
    await clock.advance(MAX_TIMER_MS);
    expect(runs).toEqual([]);
    expect(clock.pending()).toEqual([1000]);
    await clock.advance(1000);
    expect(runs).toHaveLength(1);
    scheduler.stop();
  });
});

describe("a device store that cannot be read", () => {
  let core: FakeCore;
  let readFails: boolean;
  beforeEach(() => {
    resetInventoryForTest();
    readFails = true;
    core = installFakeCore({ ...DEVICE_EDITOR });
    const get = (a: Record<string, unknown>) => structuredClone(core.files.get(String(a.path))?.[String(a.key)] ?? null);
    core.handlers["plugin:store|get"] = (a) => {
      if (readFails && a.path === "devices.json") throw "无法读取文件 devices.json: 权限不足";
      return get(a);
    };
  });
  afterEach(() => core.uninstall());

  it("fails the run with the store's message, reports no device deleted, and is due again by the retry rule", async () => {
    core.files.set("devices.json", { devices: { devices: [{ id: "d1", name: "core-1", ip: "10.0.0.1", vendor: "华为" }], migrationVersions: { juniperVendor: "juniper-v1" } } });
    const clock = new FakeClock(local(2, 0));
    await upsertScheduledBackup({ name: "Nightly", enabled: true, deviceIds: ["d1"], cadence: { type: "daily", time: "02:00" }, notifyChannelIds: [] }, new Date(local(1, 59)));
    const backedUp: string[][] = [];
    const notified: string[] = [];
    const scheduler = new ScheduledBackupScheduler(
      clock,
      defaultSchedulerDeps(clock, {
        ...defaultRunDeps,
        loadSettings: async () => defaultAppSettings(),
        backupDevices: async (devices): Promise<BackupSummary> => {
          backedUp.push(devices.map((d) => d.id));
          return { total: devices.length, runnable: devices.length, success: devices.length, failed: 0, skipped: 0, failedDevices: [], skippedDevices: [] };
        },
        notify: async (_s, _t, summary) => (notified.push(summary.status), []),
      }),
    );
    await scheduler.start();
    const [id] = scheduler.scheduledIds();
    await clock.advance(0);
    await vi.waitFor(async () => expect((await getScheduledBackup(id))?.lastSummary).toBeDefined());

    const failed = (await getScheduledBackup(id))!;
    expect(failed.lastSummary).toMatchObject({ status: "failed", error: "加载设备列表失败: 无法读取文件 devices.json: 权限不足", success: 0, failed: 0, skippedDevices: [] });
    expect(failed.consecutiveFailures).toBe(1);
    expect(failed.nextRunAt).toBe(retryRunTime(failed.cadence, new Date(local(2, 0)), 1));
    expect(backedUp).toEqual([]);
    expect(notified).toEqual([]);
    expect(console.error).toHaveBeenCalledWith("执行定时备份任务失败:", expect.any(Error));

    // Once the store reads again, the retry backs the device up.
    readFails = false;
    await vi.waitFor(() => expect(clock.pending()).toEqual([5 * 60000]));
    await clock.advance(5 * 60000);
    await vi.waitFor(async () => expect((await getScheduledBackup(id))?.lastSummary?.status).toBe("success"));
    expect(backedUp).toEqual([["d1"]]);
    scheduler.stop();
  });
});

describe("one scheduler across tabs", () => {
  it("only the tab holding the lock runs a due task; another tab takes over when it closes", async () => {
    const clock = new FakeClock(local(2, 0));
    const tasks = [task({ nextRunAt: new Date(local(2, 0)).toISOString() })];
    const { deps, runs, changed } = fakeStore(clock, tasks, async () => {});
    const locks = new FakeLocks();
    const tabA = new ScheduledBackupScheduler(clock, deps);
    const tabB = new ScheduledBackupScheduler(clock, deps);
    const closeA = runExclusively(tabA, locks);
    const closeB = runExclusively(tabB, locks);
    await clock.advance(0);
    expect(runs).toHaveLength(1);
    expect(tabA.scheduledIds()).toEqual(["t1"]);
    expect(tabB.scheduledIds()).toEqual([]);

    closeA();
    await flush();
    expect(locks.isHeld(SCHEDULER_LOCK_NAME)).toBe(true);
    expect(tabA.scheduledIds()).toEqual([]);
    expect(tabB.scheduledIds()).toEqual(["t1"]);
    tasks[0].nextRunAt = new Date(local(2, 5)).toISOString();
    changed();
    await clock.advance(5 * 60000);
    expect(runs.map((r) => r[2])).toEqual([local(2, 0), local(2, 5)]);

    closeB();
    await flush();
    expect(locks.isHeld(SCHEDULER_LOCK_NAME)).toBe(false);
    expect(clock.pending()).toEqual([]);
  });

  it("a tab closed while waiting gives up its place and never starts", async () => {
    const clock = new FakeClock(local(1, 0));
    const { deps } = fakeStore(clock, [task({ nextRunAt: new Date(local(2, 0)).toISOString() })], async () => {});
    const locks = new FakeLocks();
    const tabA = new ScheduledBackupScheduler(clock, deps);
    const tabB = new ScheduledBackupScheduler(clock, deps);
    const closeA = runExclusively(tabA, locks);
    const closeB = runExclusively(tabB, locks);
    await flush();
    closeB();
    closeA();
    await flush();
    expect(locks.isHeld(SCHEDULER_LOCK_NAME)).toBe(false);
    expect(tabB.scheduledIds()).toEqual([]);
    expect(clock.pending()).toEqual([]);
    expect(console.error).not.toHaveBeenCalledWith("定时备份调度锁请求失败:", expect.anything());
  });

  it("runs at once where the API is missing (the desktop shell's one view)", async () => {
    const clock = new FakeClock(local(1, 0));
    const { deps } = fakeStore(clock, [task({ nextRunAt: new Date(local(2, 0)).toISOString() })], async () => {});
    const scheduler = new ScheduledBackupScheduler(clock, deps);
    const close = runExclusively(scheduler, null);
    await flush();
    expect(scheduler.scheduledIds()).toEqual(["t1"]);
    close();
    expect(clock.pending()).toEqual([]);
  });
});
