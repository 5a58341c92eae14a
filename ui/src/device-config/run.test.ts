import { describe, expect, it } from "vitest";
import type { BackupSummary } from "../device-jobs/backup";
import type { Device } from "../inventory";
import { type AppSettings, defaultAppSettings } from "../shared/app-settings";
import { FakeLocks } from "../test-support/web-locks";
import { type BackupRunDeps, isBackupRunning, RUN_IN_PROGRESS, RUN_LOCK_PREFIX, runScheduledBackup } from "./run";
import type { BackupRunSummary, ScheduledBackupTask } from "./task-store";

const device = (id: string): Device => ({ id, name: id, ip: `10.0.0.${id.length}`, vendor: "华为" });

function task(deviceIds: string[]): ScheduledBackupTask {
  return {
    id: "scheduled-backup-1",
    name: "Nightly",
    enabled: true,
    deviceIds,
    cadence: { type: "daily", time: "02:00" },
    notifyChannelIds: ["webhook-default"],
    templateOverrides: {},
    createdAt: "",
    updatedAt: "",
  };
}

function deps(patch: Partial<BackupRunDeps> & { inventory?: Device[]; backup?: Partial<BackupSummary>; settings?: AppSettings } = {}) {
  const recorded: Array<[string, BackupRunSummary]> = [];
  const backedUp: Array<[string[], string]> = [];
  const notified: BackupRunSummary[] = [];
  const d: BackupRunDeps = {
    readDevices: async () => patch.inventory ?? [],
    backupDevices: async (devices, description) => {
      backedUp.push([devices.map((x) => x.id), description]);
      return { total: devices.length, runnable: devices.length, success: devices.length, failed: 0, skipped: 0, failedDevices: [], skippedDevices: [], ...patch.backup };
    },
    loadSettings: async () => patch.settings ?? defaultAppSettings(),
    notify: async (_s, _t, summary) => {
      notified.push(structuredClone(summary));
      return [];
    },
    record: async (id, summary) => {
      recorded.push([id, summary]);
    },
    now: () => new Date("2026-12-16T02:00:00.000Z"),
    ...patch,
  };
  return { d, recorded, backedUp, notified };
}

describe("one run", () => {
  it("skips deleted devices, backs up the rest with the scheduled description and records the run", async () => {
    const { d, recorded, backedUp } = deps({
      inventory: [device("sw1"), device("sw2")],
      backup: {
        success: 1,
        failed: 1,
        failedDevices: [{ deviceId: "sw2", deviceName: "sw2", deviceIp: "10.0.0.3", reason: "连接超时" }],
        skippedDevices: [],
      },
    });
    const summary = await runScheduledBackup(task(["sw1", "gone", "sw2"]), "2026-12-16T02:00:00.000Z", d);
    expect(backedUp).toEqual([[["sw1", "sw2"], "定时备份"]]);
    expect(summary).toMatchObject({ taskId: "scheduled-backup-1", total: 3, success: 1, failed: 1, status: "partial" });
    expect(summary.skippedDevices).toEqual([{ deviceId: "gone", deviceName: "已删除设备", deviceIp: "-", reason: "设备不存在，已跳过" }]);
    expect(recorded).toEqual([["scheduled-backup-1", summary]]);
  });

  it("a task whose devices were all deleted ends failed, in the settings' language", async () => {
    const { d } = deps({ settings: defaultAppSettings("en-US") });
    const summary = await runScheduledBackup(task(["a", "b"]), "t", d);
    expect(summary.status).toBe("failed");
    expect(summary.skippedDevices.map((e) => [e.deviceName, e.reason])).toEqual([
      ["Deleted device", "Device does not exist, skipped"],
      ["Deleted device", "Device does not exist, skipped"],
    ]);
  });

  it("a task without devices backs up nothing and ends partial, as its notification says", async () => {
    const { d, backedUp, notified } = deps();
    const summary = await runScheduledBackup(task([]), "t", d);
    expect(backedUp).toEqual([[[], "定时备份"]]);
    expect(notified[0].status).toBe("partial");
    expect(summary).toMatchObject({ total: 0, success: 0, failed: 0, status: "partial" });
  });

  it("a successful run whose notification failed is partial and lists the error", async () => {
    const { d, notified } = deps({
      inventory: [device("sw1")],
      notify: async (_s, _t, summary) => {
        notified.push(structuredClone(summary));
        return ["Webhook 通知: Webhook request failed (500): boom"];
      },
    });
    const notifiedRef = notified;
    const summary = await runScheduledBackup(task(["sw1"]), "t", d);
    // Channels hear the backup's own status.
    expect(notifiedRef[0].status).toBe("success");
    expect(summary.status).toBe("partial");
    expect(summary.notificationErrors).toEqual(["Webhook 通知: Webhook request failed (500): boom"]);
  });

  it("a failed run stays failed when notifications fail too", async () => {
    const { d } = deps({ inventory: [device("sw1")], backup: { success: 0, failed: 1 }, notify: async () => ["x: y"] });
    expect((await runScheduledBackup(task(["sw1"]), "t", d)).status).toBe("failed");
  });

  it("runs one task once at a time", async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const { d } = deps({ inventory: [device("sw1")], loadSettings: async () => (await gate, defaultAppSettings()) });
    const first = runScheduledBackup(task(["sw1"]), "t", d);
    expect(isBackupRunning("scheduled-backup-1")).toBe(true);
    await expect(runScheduledBackup(task(["sw1"]), "t", d)).rejects.toThrow(RUN_IN_PROGRESS);
    release();
    await first;
    expect(isBackupRunning("scheduled-backup-1")).toBe(false);
  });

  it("across tabs: a run holds the task's lock, and a second start while another tab holds it is refused at once", async () => {
    const locks = new FakeLocks();
    let release!: () => void;
    const otherTab = locks.request(RUN_LOCK_PREFIX + "scheduled-backup-1", {}, () => new Promise<void>((r) => (release = r)));
    const { d, backedUp, recorded } = deps({ inventory: [device("sw1")], locks });
    await expect(runScheduledBackup(task(["sw1"]), "t", d)).rejects.toThrow(RUN_IN_PROGRESS);
    expect(backedUp).toEqual([]);
    expect(recorded).toEqual([]);
    expect(isBackupRunning("scheduled-backup-1")).toBe(false);
    release();
    await otherTab;

    let heldDuringRun = false;
    const next = deps({ inventory: [device("sw1")], locks });
    next.d.backupDevices = async (devices) => {
      heldDuringRun = locks.isHeld(RUN_LOCK_PREFIX + "scheduled-backup-1");
      return { total: devices.length, runnable: devices.length, success: devices.length, failed: 0, skipped: 0, failedDevices: [], skippedDevices: [] };
    };
    expect((await runScheduledBackup(task(["sw1"]), "t", next.d)).status).toBe("success");
    expect(heldDuringRun).toBe(true);
    expect(locks.isHeld(RUN_LOCK_PREFIX + "scheduled-backup-1")).toBe(false);
  });

  it("a failure of the whole run records nothing", async () => {
    const { d, recorded } = deps({ readDevices: async () => Promise.reject(new Error("store gone")) });
    await expect(runScheduledBackup(task(["sw1"]), "t", d)).rejects.toThrow("store gone");
    expect(recorded).toEqual([]);
    expect(isBackupRunning("scheduled-backup-1")).toBe(false);
  });

  it.each([
    ["zh-CN", "加载设备列表失败: 无法读取文件 devices.json: 权限不足"],
    ["en-US", "Failed to load the device list: 无法读取文件 devices.json: 权限不足"],
  ] as const)("a device store that cannot be read fails the run (%s) without reporting any device deleted", async (language, message) => {
    const { d, recorded, backedUp, notified } = deps({
      settings: defaultAppSettings(language),
      readDevices: async () => Promise.reject("无法读取文件 devices.json: 权限不足"),
    });
    await expect(runScheduledBackup(task(["sw1", "sw2"]), "t", d)).rejects.toThrow(new Error(message));
    expect(backedUp).toEqual([]);
    expect(notified).toEqual([]);
    expect(recorded).toEqual([]);
  });
});
