import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeCore, type FakeCore } from "../test-support/fake-core";
import { DEVICE_EDITOR, resetInventoryForTest } from "../test-support/inventory";
import { encryptDeviceSecret } from "../shared/cipher";
import { addDevice, saveCommandTemplates, loadCommandTemplates, type Device } from "../inventory";
import {
  buildSshRunConfig,
  buildTelnetRunConfig,
  latestConfigVersion,
  manualVersionName,
  runDeviceCommand,
  saveCollectedConfiguration,
} from "./runs";
import { collectConfiguration } from "./config-read";

let core: FakeCore;

beforeEach(() => {
  resetInventoryForTest();
  core = installFakeCore({
    ...DEVICE_EDITOR,
    execute_single_ssh: (a) => ({ ip: (a.config as { ip: string }).ip, success: true, output: "sysname SW1\nreturn", error: null }),
    execute_single_telnet: () => ({ ip: "10.0.0.9", success: false, output: "", error: "Telnet login refused by 10.0.0.9" }),
  });
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  core.uninstall();
  vi.restoreAllMocks();
});

const device = (more: Partial<Device>): Device => ({ id: "d1", name: "core-1", ip: "10.0.0.1", vendor: "华为", ...more });
const ssh = { host: "10.0.0.1", port: 2222, username: "admin", password: "pw", enablePassword: " En-pw " };

describe("run configurations", () => {
  it("passes the enable password to Cisco devices only", async () => {
    const cisco = await buildSshRunConfig(device({ vendor: "思科", sshConfig: ssh }), " show version ");
    expect(cisco).toEqual({
      ip: "10.0.0.1",
      port: 2222,
      username: "admin",
      password: "pw",
      enable_password: "En-pw",
      command: "show version",
      pre_commands: ["terminal length 0"],
    });
    const typedCisco = await buildSshRunConfig(device({ vendor: "其他", metadata: { originalVendor: "Cisco Systems" }, sshConfig: ssh }), "x");
    expect(typedCisco.enable_password).toBe("En-pw");
    const huawei = await buildSshRunConfig(device({ sshConfig: ssh }), "display version");
    expect("enable_password" in huawei).toBe(false);
    expect(huawei.pre_commands).toEqual(["screen-length 0 temporary"]);
    const blank = await buildSshRunConfig(device({ vendor: "思科", sshConfig: { ...ssh, enablePassword: "  " } }), "x");
    expect("enable_password" in blank).toBe(false);
  });

  it("sends no pre_commands when the templates removed the paging command", async () => {
    saveCommandTemplates(
      loadCommandTemplates().map((t) => (t.vendor === "华为" ? { ...t, commands: { ...t.commands, disable_paging: "" } } : t)),
    );
    const run = await buildSshRunConfig(device({ sshConfig: ssh }), "display version");
    expect("pre_commands" in run).toBe(false);
    const telnet = await buildTelnetRunConfig(device({ telnetConfig: { host: "10.0.0.9" } }), "display version");
    expect("pre_commands" in telnet).toBe(false);
  });

  it("builds the Telnet run with its defaults and decrypts the stored password", async () => {
    const stored = await encryptDeviceSecret("Tel-pw");
    const run = await buildTelnetRunConfig(device({ telnetConfig: { host: "10.0.0.9", username: "  ", password: stored } }), "display cu");
    expect(run).toEqual({
      ip: "10.0.0.9",
      port: 23,
      password: "Tel-pw",
      command: "display cu",
      timeout: 10,
      pre_commands: ["screen-length 0 temporary"],
    });
  });

  it("refuses a device without the channel or a blank command", async () => {
    await expect(buildSshRunConfig(device({}), "x")).rejects.toThrow("设备未配置 SSH 连接信息");
    await expect(buildTelnetRunConfig(device({}), "x")).rejects.toThrow("设备未配置 Telnet 连接信息");
    await expect(buildSshRunConfig(device({ sshConfig: ssh }), "  ")).rejects.toThrow("模板命令为空，无法执行");
    await expect(runDeviceCommand(device({}), "x")).rejects.toThrow("设备未配置 SSH 或 Telnet 连接信息");
    expect(core.called("execute_single_ssh")).toHaveLength(0);
  });

  it("runs over SSH first and sends the built record", async () => {
    const r = await runDeviceCommand(device({ sshConfig: ssh, telnetConfig: { host: "10.0.0.9" } }), "display version");
    expect(r.success).toBe(true);
    expect(core.called("execute_single_ssh")[0].config).toMatchObject({ ip: "10.0.0.1", command: "display version" });
    expect(core.called("execute_single_telnet")).toHaveLength(0);
  });
});

describe("configuration collection", () => {
  it("answers the output, or fails with the run's error", async () => {
    expect(await collectConfiguration(device({ sshConfig: ssh }))).toBe("sysname SW1\nreturn");
    expect(core.called("execute_single_ssh")[0].config).toMatchObject({ command: "display current-configuration" });
    await expect(collectConfiguration(device({ telnetConfig: { host: "10.0.0.9" } }))).rejects.toThrow(
      "Telnet login refused by 10.0.0.9",
    );
    core.handlers.execute_single_ssh = () => ({ success: false, output: "" });
    await expect(collectConfiguration(device({ sshConfig: ssh }))).rejects.toThrow("配置采集失败");
  });

  it("fails when the templates removed get_config", async () => {
    saveCommandTemplates(loadCommandTemplates().map((t) => (t.vendor === "华为" ? { ...t, removedKeys: ["get_config"] } : t)));
    await expect(collectConfiguration(device({ sshConfig: ssh }))).rejects.toThrow("模板命令为空，无法执行");
  });

  it("keeps a collected configuration as a manual version", async () => {
    const added = await addDevice({ name: "core-1", ip: "10.0.0.1", vendor: "华为" });
    const at = new Date(2025, 0, 2, 9, 30, 15);
    const saved = await saveCollectedConfiguration(added.id, "sysname SW1", "巡检前", at);
    expect(saved.version).toMatchObject({ version: "V20250102_0930_Manual", source: "ssh", author: "手动采集", config: "sysname SW1" });
    expect(saved.version!.id).toMatch(new RegExp(`^config-${at.getTime()}-[0-9a-z]{9}$`));
    expect(saved).toMatchObject({ needsCleanup: false, currentCount: 1, deviceName: "core-1" });
    await saveCollectedConfiguration(added.id, "sysname SW2", "", new Date(2025, 0, 3));
    expect((await latestConfigVersion(added.id))?.config).toBe("sysname SW2");
    expect((await saveCollectedConfiguration("missing", "x", "")).version).toBeNull();
    expect(manualVersionName(new Date(2026, 11, 6, 7, 5))).toBe("V20261206_0705_Manual");
  });
});
