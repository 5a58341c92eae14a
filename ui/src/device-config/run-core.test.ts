// The run with its real device layer and store, against a fake core: only a
// configuration that was read completely becomes a version.
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { installFakeCore, type FakeCore } from "../test-support/fake-core";
import { DEVICE_EDITOR, resetInventoryForTest } from "../test-support/inventory";
import { listScheduledBackups, upsertScheduledBackup } from "./task-store";
import { defaultRunDeps, runScheduledBackup } from "./run";

let core: FakeCore;
const GOOD = "sysname sw-good\nreturn";

beforeEach(() => {
  resetInventoryForTest();
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  const ssh = (host: string) => ({ host, port: 22, username: "u", password: "p" });
  core = installFakeCore({
    ...DEVICE_EDITOR,
    execute_single_ssh: (a) => {
      const ip = (a.config as { ip: string }).ip;
      if (ip === "10.0.0.1") return { ip, success: true, output: GOOD, error: null };
      if (ip === "10.0.0.2") return { ip, success: false, output: "sysname sw-cut", error: "配置输出不完整：未检测到 return 结束标记或设备提示符" };
      if (ip === "10.0.0.3") throw "Failed to read from channel: connection closed";
      return { ip, success: true, output: "   ", error: null };
    },
  });
  const device = (id: string, ip: string, more: Record<string, unknown> = {}) => ({
    id, name: id, ip, vendor: "华为", assetKind: "network", sshConfig: ssh(ip),
    configVersions: [{ id: `old-${id}`, version: "V20261201_0200_Manual", timestamp: "2026-12-01T02:00:00.000Z", config: "old", description: "定时备份" }],
    ...more,
  });
  core.saved.set("devices.json", {
    devices: {
      devices: [
        device("good", "10.0.0.1"),
        device("cut", "10.0.0.2"),
        device("closed", "10.0.0.3"),
        device("blank", "10.0.0.4"),
        device("server", "10.0.0.5", { assetKind: "linux", osType: "linux", vendor: "Linux" }),
      ],
    },
  });
});
afterEach(() => {
  core.uninstall();
  vi.restoreAllMocks();
});

it("keeps complete reads as versions; errors, closed connections and empty answers are failures", async () => {
  const task = await upsertScheduledBackup(
    { name: "N", enabled: true, deviceIds: ["good", "cut", "closed", "blank", "server"], cadence: { type: "daily", time: "02:00" }, notifyChannelIds: [] },
    new Date(2026, 11, 16, 1, 59),
  );
  const summary = await runScheduledBackup(task, task.nextRunAt!, { ...defaultRunDeps, now: () => new Date(2026, 11, 16, 2, 0, 5) });
  expect(summary).toMatchObject({ total: 5, success: 1, failed: 3, status: "partial" });
  expect(Object.fromEntries(summary.failedDevices.map((e) => [e.deviceId, e.reason]))).toEqual({
    cut: "配置输出不完整：未检测到 return 结束标记或设备提示符",
    closed: "Failed to read from channel: connection closed",
    blank: "配置采集返回空结果",
  });
  expect(summary.skippedDevices.map((e) => [e.deviceId, e.reason])).toEqual([["server", "非网络设备不支持配置备份，已跳过"]]);

  const devices = (core.saved.get("devices.json")!.devices as { devices: Array<{ id: string; configVersions: Array<{ config: string; description?: string }> }> }).devices;
  const versions = Object.fromEntries(devices.map((d) => [d.id, d.configVersions.map((v) => v.config)]));
  expect(versions).toEqual({ good: [GOOD, "old"], cut: ["old"], closed: ["old"], blank: ["old"], server: ["old"] });
  expect(devices[0].configVersions[0].description).toBe("定时备份");

  const [stored] = await listScheduledBackups();
  expect(stored.lastSummary?.status).toBe("partial");
  expect(stored.nextRunAt).toBe(new Date(2026, 11, 17, 2, 0).toISOString());
});
