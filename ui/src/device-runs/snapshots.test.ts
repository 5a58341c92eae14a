import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { addDevice, getDevice, type Device } from "../inventory";
import { installFakeCore, type FakeCore } from "../test-support/fake-core";
import { DEVICE_EDITOR, resetInventoryForTest } from "../test-support/inventory";
import { snapshotConfigurations } from "./snapshots";

let core: FakeCore;
let answer: () => unknown;
const GOOD = { ip: "10.0.0.1", success: true, output: "sysname SW1\nreturn", error: null, command_logs: [] };

beforeEach(() => {
  resetInventoryForTest();
  answer = () => GOOD;
  core = installFakeCore({
    ...DEVICE_EDITOR,
    execute_single_ssh: () => answer(),
  });
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

afterEach(() => {
  core.uninstall();
  vi.restoreAllMocks();
});

const switchRecord: Device = {
  id: "sw",
  name: "sw1",
  ip: "10.0.0.1",
  vendor: "华为",
  assetKind: "network",
  sshConfig: { host: "10.0.0.1", port: 22, username: "admin", password: "pw" },
};
const readCommand = "display current-configuration";

describe("snapshotConfigurations", () => {
  it.each([
    ["a failed run", { success: false, output: "", error: "Connection closed by 10.0.0.1" }, "Connection closed by 10.0.0.1"],
    ["a failed run without a reason", { success: false, output: "sysname SW1" }, "配置采集失败"],
    ["a time-out on the read itself", {
      success: true, output: "sysname SW1\n", error: null,
      command_logs: [{ command: readCommand, success: false, error: "Timed out waiting for the prompt" }],
    }, "Timed out waiting for the prompt"],
    ["a run error beside partial output", { success: true, output: "sysname SW1\n#\nvlan 10", error: "Channel closed by peer" }, "Channel closed by peer"],
    ["an empty answer", { success: true, output: " \r\n ", error: null }, "配置采集返回空结果"],
    ["a CLI error answer", { success: true, output: "Error: Unrecognized command found at '^' position.", error: null }, "配置采集失败: 设备返回命令错误"],
    ["a Cisco-style error answer", { success: true, output: "show running-config\n        ^\n% Invalid input detected at '^' marker.\n", error: null }, "配置采集失败: 设备返回命令错误"],
    ["an ambiguous command answer", { success: true, output: "% Ambiguous command:  \"sh\"", error: null }, "配置采集失败: 设备返回命令错误"],
  ])("keeps %s out of the versions and counts it as a failure", async (_, bad, reason) => {
    const [sw] = [await addDevice(switchRecord)];
    expect((await snapshotConfigurations([sw])).success).toBe(1);
    answer = () => ({ ip: "10.0.0.1", ...bad });
    const seen: string[] = [];
    const summary = await snapshotConfigurations([sw], { onDeviceConfig: (_d, c) => void seen.push(c) });
    expect(summary).toMatchObject({ runnable: 1, success: 0, failed: 1 });
    expect(summary.failedDevices.map((d) => [d.deviceId, d.reason])).toEqual([[sw.id, reason]]);
    expect(seen).toEqual([]);
    const versions = (await getDevice(sw.id))!.configVersions!;
    expect(versions.map((v) => v.config)).toEqual(["sysname SW1\nreturn"]);
  });

  it("keeps a read whose only failed step is the paging command before it", async () => {
    const [sw] = [await addDevice(switchRecord)];
    answer = () => ({ ...GOOD, command_logs: [{ command: "screen-length 0 temporary", success: false, error: "x" }] });
    expect(await snapshotConfigurations([sw])).toMatchObject({ success: 1, failed: 0 });
    expect((await getDevice(sw.id))!.configVersions).toHaveLength(1);
  });

  it("counts a version the store did not save as a failure", async () => {
    // Not in the store (removed meanwhile): the store answers without a version.
    const summary = await snapshotConfigurations([{ ...switchRecord, id: "gone" }]);
    expect(summary).toMatchObject({ success: 0, failed: 1 });
    expect(summary.failedDevices[0].reason).toBe("保存配置版本失败");
  });

  it("keeps the saved version when the caller's hook fails", async () => {
    const [sw] = [await addDevice(switchRecord)];
    const summary = await snapshotConfigurations([sw], { onDeviceConfig: () => { throw new Error("hook broke"); } });
    expect(summary).toMatchObject({ success: 1, failed: 0 });
    expect((await getDevice(sw.id))!.configVersions).toHaveLength(1);
  });
});
