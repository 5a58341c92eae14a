import { afterEach, beforeEach, expect, it } from "vitest";
import type { Device } from "../inventory";
import { installFakeCore, type FakeCore } from "../test-support/fake-core";
import { resetInventoryForTest } from "../test-support/inventory";
import { probeCommandOf, testSnmpConnection, testSshConnection } from "./connection-test";

let core: FakeCore;
const clock = () => {
  let t = 1000;
  return () => (t += 700);
};
const device = (fields: Partial<Device>): Device => ({ id: "d", name: "sw", ip: "127.0.0.1", vendor: "华为", ...fields });

beforeEach(() => {
  resetInventoryForTest();
  core = installFakeCore();
});
afterEach(() => core.uninstall());

it("tries a login with the device's version read, or uname on a server", () => {
  expect(probeCommandOf(device({ vendor: "华为" }))).toBe("display version");
  expect(probeCommandOf(device({ vendor: "思科" }))).toBe("show version");
  expect(probeCommandOf(device({ vendor: "Linux", assetKind: "linux" }))).toBe("uname -a");
});

it.each([
  ["answered", { success: true, output: "\n Huawei VRP V200R019\nmore" }, { ok: true, ms: 700, detail: "Huawei VRP V200R019" }],
  ["refused", { success: false, output: "", error: "认证失败: 用户名或密码错误" }, { ok: false, ms: 700, error: "认证失败: 用户名或密码错误" }],
])("an SSH test that the device %s says so, with the settings as typed", async (_what, answer, want) => {
  core.handlers.execute_single_ssh = () => ({ ip: "127.0.0.1", ...answer });
  const typed = { host: "127.0.0.2", port: 2222, username: "ops", authMethod: "password" as const, password: "pw-typed" };
  expect(await testSshConnection(device({}), typed, clock())).toEqual(want);
  expect(core.called("execute_single_ssh")[0].config).toMatchObject({ ip: "127.0.0.2", port: 2222, username: "ops", password: "pw-typed", command: "display version" });
});

it("a core refusal is a failed test, never a success", async () => {
  core.handlers.execute_single_ssh = () => {
    throw "连接失败: Connection refused";
  };
  expect(await testSshConnection(device({}), { host: "127.0.0.1", port: 1, username: "u", password: "p" }, clock())).toEqual({ ok: false, ms: 700, error: "连接失败: Connection refused" });
});

it.each([
  ["names itself", { success: true, system: { sysName: "core-sw", sysDescr: "x" } }, { ok: true, ms: 700, detail: "core-sw" }],
  ["answers nothing", { success: false, errors: ["Timeout: No Response from 127.0.0.1"] }, { ok: false, ms: 700, error: "Timeout: No Response from 127.0.0.1" }],
  ["answers without a name", { success: true, system: {} }, { ok: false, ms: 700, error: "SNMP" }],
])("an SNMP test whose agent %s", async (_what, answer, want) => {
  core.handlers.collect_snmp_device = () => answer;
  expect(await testSnmpConnection({ version: "v2c", host: "127.0.0.1", port: 1161, community: "public" }, clock())).toEqual(want);
});
