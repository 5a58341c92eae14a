import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { type FakeCore, installFakeCore } from "../test-support/fake-core";
import { forgetOpenedStoresForTest } from "../shared/store-files";
import { anyScheduledBackupEnabled } from "../shared/scheduled-backups";
import {
  type BackupRunSummary,
  CHANGE_CHANNEL,
  deleteScheduledBackup,
  getScheduledBackup,
  hasEnabledScheduledBackups,
  listScheduledBackups,
  NAME_REQUIRED,
  recordScheduledBackupFailure,
  recordScheduledBackupRun,
  setScheduledBackupEnabled,
  subscribeScheduledBackups,
  uniqueIds,
  upsertScheduledBackup,
} from "./task-store";

const FILE = "scheduled-backups.json";
let core: FakeCore;
const at = (day: number, hour: number, minute: number) => new Date(2026, 11, day, hour, minute);

beforeEach(() => {
  localStorage.clear();
  forgetOpenedStoresForTest();
  core = installFakeCore();
});
afterEach(() => {
  core.uninstall();
  vi.restoreAllMocks();
});

const stored = () => (core.saved.get(FILE)?.scheduledBackups ?? null) as { tasks: Array<Record<string, unknown>> } | null;
const input = { name: " Nightly ", enabled: true, deviceIds: ["d1"], cadence: { type: "daily" as const, time: "02:00" }, notifyChannelIds: [] };

function summary(patch: Partial<BackupRunSummary> = {}): BackupRunSummary {
  return {
    taskId: "t",
    total: 1,
    success: 1,
    failed: 0,
    skippedDevices: [],
    failedDevices: [],
    startedAt: at(17, 2, 0).toISOString(),
    finishedAt: at(17, 2, 1).toISOString(),
    notificationErrors: [],
    status: "success",
    ...patch,
  };
}

describe("ids", () => {
  it.each([
    [["a", "b", "a", "", "  ", "c", "b"], ["a", "b", "c"]],
    [["x", 3, null, "x"], ["x"]],
    ["not a list", []],
    [undefined, []],
  ])("%o → %o", (list, expected) => {
    expect(uniqueIds(list)).toEqual(expected);
  });

  it("are de-duplicated when written and when read", async () => {
    const task = await upsertScheduledBackup({ ...input, deviceIds: ["d1", "d1", "", "d2"], notifyChannelIds: ["smtp-default", "smtp-default"] }, at(16, 1, 59));
    expect(task.deviceIds).toEqual(["d1", "d2"]);
    expect(stored()!.tasks[0].notifyChannelIds).toEqual(["smtp-default"]);
    // A file written by hand with repeats reads without them.
    core.files.get(FILE)!.scheduledBackups = { tasks: [{ ...stored()!.tasks[0], deviceIds: ["d3", "d3", ""] }] };
    expect((await listScheduledBackups())[0].deviceIds).toEqual(["d3"]);
  });
});

describe("upsert", () => {
  it("stores {tasks} with the id, trimmed name and the next due time; a disabled task has none", async () => {
    const task = await upsertScheduledBackup(input, at(16, 1, 59));
    expect(task.id).toBe(`scheduled-backup-${at(16, 1, 59).getTime()}`);
    expect(task.name).toBe("Nightly");
    expect(task.nextRunAt).toBe(at(16, 2, 0).toISOString());
    expect(task.templateOverrides).toEqual({});
    expect(stored()!.tasks).toHaveLength(1);
    expect(await anyScheduledBackupEnabled()).toBe(true);

    const off = await setScheduledBackupEnabled(task.id, false, at(16, 3, 0));
    expect(off!.nextRunAt).toBeUndefined();
    expect("nextRunAt" in stored()!.tasks[0]).toBe(false);
    expect(await hasEnabledScheduledBackups()).toBe(false);
    // Enabling again counts from now.
    const on = await setScheduledBackupEnabled(task.id, true, at(16, 3, 0));
    expect(on!.nextRunAt).toBe(at(17, 2, 0).toISOString());
    expect(on!.createdAt).toBe(task.createdAt);
    expect(await setScheduledBackupEnabled("nope", true)).toBeNull();
  });

  it("replaces a stored task in place, keeping its last run and overrides", async () => {
    const a = await upsertScheduledBackup({ ...input, name: "A", templateOverrides: { emailSubjectTemplate: "S", emailBodyTemplate: "" } }, at(16, 1, 0));
    const b = await upsertScheduledBackup({ ...input, name: "B" }, at(16, 1, 1));
    await recordScheduledBackupRun(a.id, summary({ taskId: a.id }), at(16, 1, 2));
    await upsertScheduledBackup({ ...input, id: a.id, name: "A2", cadence: { type: "weekly", weekday: 1, time: "05:00" } }, at(16, 1, 3));
    const list = await listScheduledBackups();
    expect(list.map((t) => t.name)).toEqual(["A2", "B"]);
    expect(list[0].templateOverrides).toEqual({ emailSubjectTemplate: "S" });
    expect(list[0].lastSummary?.taskId).toBe(a.id);
    expect(list[0].nextRunAt).toBe(at(21, 5, 0).toISOString());
    expect(list[1].id).toBe(b.id);
  });

  it("refuses a blank name and writes nothing", async () => {
    await expect(upsertScheduledBackup({ ...input, name: "  " })).rejects.toThrow(NAME_REQUIRED);
    expect(stored()).toBeNull();
  });

  it("keeps every change of concurrent writers", async () => {
    const tasks = await Promise.all(["A", "B", "C"].map((name, i) => upsertScheduledBackup({ ...input, name }, at(16, 1, i))));
    await Promise.all([
      recordScheduledBackupRun(tasks[0].id, summary({ taskId: tasks[0].id })),
      deleteScheduledBackup(tasks[1].id),
      setScheduledBackupEnabled(tasks[2].id, false),
    ]);
    const list = await listScheduledBackups();
    expect(list.map((t) => [t.name, t.enabled, Boolean(t.lastSummary)])).toEqual([
      ["A", true, true],
      ["C", false, false],
    ]);
  });

  it("falls back to browser storage when the file cannot be written, and tells subscribers", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    let told = 0;
    const off = subscribeScheduledBackups(() => told++);
    core.failSave.add(FILE);
    const task = await upsertScheduledBackup(input, at(16, 1, 59));
    off();
    expect(told).toBe(1);
    expect(JSON.parse(localStorage.getItem("tessaline:scheduled-backups")!).tasks[0].id).toBe(task.id);
    expect((await getScheduledBackup(task.id))?.name).toBe("Nightly");
  });

  it("reads a bare task list written by earlier builds", async () => {
    core.saved.set(FILE, { scheduledBackups: [{ id: "scheduled-backup-1", name: "Old", enabled: true, deviceIds: ["d"], cadence: { type: "daily", time: "01:00" }, nextRunAt: "2026-12-17T01:00:00.000Z" }] });
    const [task] = await listScheduledBackups();
    expect(task).toMatchObject({ id: "scheduled-backup-1", name: "Old", notifyChannelIds: [], templateOverrides: {} });
  });
});

describe("recording runs", () => {
  it("a run sets the next regular due time from its end", async () => {
    const task = await upsertScheduledBackup(input, at(16, 1, 59));
    const done = await recordScheduledBackupRun(task.id, summary({ taskId: task.id, status: "failed", success: 0, failed: 1 }));
    expect(done).toMatchObject({ lastRunAt: at(17, 2, 1).toISOString(), nextRunAt: at(18, 2, 0).toISOString() });
    expect(done!.lastSummary!.status).toBe("failed");
    expect(await recordScheduledBackupRun("gone", summary())).toBeNull();
  });

  it("a run that failed as a whole is kept as failed and backs off instead of staying due", async () => {
    const task = await upsertScheduledBackup(input, at(16, 1, 59));
    const first = await recordScheduledBackupFailure(task.id, new Error("设备存储不可读"), at(16, 2, 0), at(16, 2, 0));
    expect(first!.lastSummary).toMatchObject({ status: "failed", error: "设备存储不可读", total: 1, success: 0 });
    expect(first!.nextRunAt).toBe(at(16, 2, 5).toISOString());
    const second = await recordScheduledBackupFailure(task.id, "again", at(16, 2, 5), at(16, 2, 5));
    expect(second!.nextRunAt).toBe(at(16, 2, 15).toISOString());
    // A good run ends the back-off.
    const good = await recordScheduledBackupRun(task.id, summary({ taskId: task.id, finishedAt: at(16, 2, 20).toISOString() }));
    expect(good!.consecutiveFailures).toBeUndefined();
    expect(good!.nextRunAt).toBe(at(17, 2, 0).toISOString());
  });
});

describe("other tabs", () => {
  /** Resolves with the next message on the channel, or "none" once the bound passes. */
  const nextMessage = (tab: BroadcastChannel) =>
    new Promise<unknown>((resolve) => {
      const timer = setTimeout(() => resolve("none"), 200);
      tab.onmessage = (event) => {
        clearTimeout(timer);
        resolve(event.data);
      };
    });

  it("hear of every change written here, and are heard by subscribers", async () => {
    const otherTab = new BroadcastChannel(CHANGE_CHANNEL);
    try {
      let told = 0;
      const off = subscribeScheduledBackups(() => told++);
      const heard = nextMessage(otherTab);
      const task = await upsertScheduledBackup(input, at(16, 1, 59));
      expect(await heard).toBe("changed");

      // A change that writes nothing is not announced.
      const quiet = nextMessage(otherTab);
      expect(await deleteScheduledBackup("unknown")).toBe(false);
      expect(await quiet).toBe("none");
      // This tab had the store's own notice only, no echo of its broadcast.
      expect(told).toBe(1);

      otherTab.postMessage("changed");
      await vi.waitFor(() => expect(told).toBe(2));
      off();
      expect(await deleteScheduledBackup(task.id)).toBe(true);
      expect(told).toBe(2);
    } finally {
      otherTab.close();
    }
  });
});
