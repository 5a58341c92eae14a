import { afterEach, describe, expect, it } from "vitest";
import type { Device } from "../inventory";
import { applyLanguage } from "../shared/i18n";
import { installFakeCore, type FakeCore } from "../test-support/fake-core";
import { readDeviceConfiguration } from "./config-read";
import { CORE_ENABLE_MISSING, privilegeCause, userModePrompt, withPrivilegeCause, type PrivilegeRun } from "./privilege";

const telnet = { name: "R1", vendor: "思科", telnetConfig: { host: "10.0.0.1", port: 23, username: "admin", password: "pw" } };
const ssh = { name: "R1", vendor: "思科", sshConfig: { host: "10.0.0.1", username: "admin", password: "pw" } };
const sshEnable = { ...ssh, sshConfig: { ...ssh.sshConfig, enablePassword: "en" } };
const sshOther = { ...ssh, vendor: "锐捷" };
const invalid = "show running-config\r\n                  ^\r\n% Invalid input detected at '^' marker.\r\n\r\nR1>";
const failedAt = (raw: string): PrivilegeRun => ({ success: false, output: "", raw_output: raw, error: "% Invalid input detected at '^' marker." });

describe("runs left outside the privileged view", () => {
  it.each([
    ["R1>", "R1>"],
    ["edge-rt.lab>\r\n", "edge-rt.lab>"],
    ["R1#", null],
    ["<SW1>", null],
    ["[~SW1]", null],
    ["a > b", null],
    ["", null],
  ])("reads %j as the user-mode prompt %j", (answer, prompt) => {
    expect(userModePrompt(answer)).toBe(prompt);
  });

  it.each([
    ["Telnet at a user prompt", telnet, failedAt(invalid), /^设备停在用户模式提示符 "R1>"，命令未在特权模式下执行：Telnet 连接没有 enable 步骤.*SSH 设置中填写 enable 密码/],
    ["Telnet asked for an enable password", telnet, { success: false, output: "Password:", error: CORE_ENABLE_MISSING }, /^设备要求输入 enable 密码，但Telnet 连接没有 enable 步骤/],
    ["SSH at a user prompt without an enable password", ssh, failedAt(invalid), /^设备停在用户模式提示符 "R1>".*该设备的 SSH 设置中没有 enable 密码/],
    ["SSH at a user prompt with an enable password", sshEnable, failedAt(invalid), null],
    ["SSH at a user prompt of a vendor the SSH road takes no enable step for", sshOther, failedAt(invalid), null],
    ["Telnet at a user prompt of any vendor", { ...telnet, vendor: "锐捷" }, failedAt(invalid), /^设备停在用户模式提示符 "R1>"/],
    ["SSH asked for an enable password (the core's text holds)", ssh, { success: false, output: "", error: CORE_ENABLE_MISSING }, null],
    ["a privileged prompt", telnet, failedAt("show x\r\n% Invalid input\r\nR1#"), null],
    ["a run that succeeded", telnet, { success: true, output: "ok", raw_output: "ok\r\nR1>" }, null],
  ])("%s", (_name, device, run, cause) => {
    const found = privilegeCause(device, run);
    if (cause === null) expect(found).toBeNull();
    else expect(found).toMatch(cause);
  });

  it("puts the cause on the run and its enable log, in the page's language", async () => {
    const run = { success: false, output: "Password:", error: CORE_ENABLE_MISSING, command_logs: [{ command: "enable", error: CORE_ENABLE_MISSING }, { command: "x", error: null }] };
    const zh = withPrivilegeCause(telnet, run);
    expect(zh.error).toMatch(/^设备要求输入 enable 密码，但Telnet/);
    expect(zh.command_logs).toEqual([{ command: "enable", error: zh.error }, { command: "x", error: null }]);
    await applyLanguage("en-US");
    try {
      expect(withPrivilegeCause(telnet, run).error).toBe(
        "The device asks for an enable password, but Telnet runs have no enable step (Telnet settings hold no enable password). Configure SSH for this device and enter the enable password in its SSH settings, or give the Telnet account a login that starts in privileged mode.",
      );
      expect(privilegeCause(telnet, failedAt(invalid))).toMatch(/^The device answered at the user-mode prompt "R1>", so the command did not run in privileged mode: Telnet runs have no enable step/);
    } finally {
      await applyLanguage("zh-CN");
    }
    expect(withPrivilegeCause(sshEnable, failedAt(invalid))).toEqual(failedAt(invalid));
  });
});

describe("a configuration read at a user prompt", () => {
  let core: FakeCore | undefined;
  afterEach(() => core?.uninstall());

  it("fails with the cause rather than the device's error", async () => {
    core = installFakeCore({
      execute_single_telnet: () => ({ ip: "10.0.0.1", success: false, output: "% Invalid input detected at '^' marker.", raw_output: invalid, error: "% Invalid input detected at '^' marker." }),
    });
    const router = { id: "r1", ip: "10.0.0.1", ...telnet } as Device;
    await expect(readDeviceConfiguration(router)).rejects.toThrow(/^设备停在用户模式提示符 "R1>"/);
  });
});
