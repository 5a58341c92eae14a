import { afterEach, expect, it } from "vitest";
import { applyLanguage } from "./i18n";
import { ALL_PERMISSIONS, permissionLabel, permissionsInWords } from "./permissions";

afterEach(async () => {
  await applyLanguage("zh-CN");
});

it("lists the 26 permissions with labels in both languages", async () => {
  expect(ALL_PERMISSIONS).toHaveLength(26);
  expect(ALL_PERMISSIONS[0]).toBe("device.read");
  expect(ALL_PERMISSIONS.at(-1)).toBe("data.migrate");
  expect(permissionLabel("ipam.terminal_trace")).toBe("终端溯源");
  await applyLanguage("en-US");
  expect(permissionLabel("ipam.terminal_trace")).toBe("Terminal Trace");
});

it("puts a refusal's permission id into words, in either language, leaving other texts alone", async () => {
  const cases: Array<[language: string, raw: string, shown: string]> = [
    ["zh-CN", "当前用户缺少权限: device.write", "当前用户缺少“设备新增/编辑”权限"],
    ["zh-CN", "连接失败: 当前用户缺少权限: ssh.execute。", "连接失败: 当前用户缺少“SSH 执行”权限。"],
    ["zh-CN", "缺少权限: user.manage", "当前用户缺少“用户与角色管理”权限"],
    ["zh-CN", "当前用户缺少权限: ipam.terminal_trace", "当前用户缺少“终端溯源”权限"],
    ["en-US", "当前用户缺少权限: topology.read", "You lack the permission “View Topology”"],
    ["zh-CN", "请先登录后再操作。", "请先登录后再操作。"],
    ["zh-CN", "设备 10.0.0.1 的 device.write 字段", "设备 10.0.0.1 的 device.write 字段"],
  ];
  for (const [language, raw, shown] of cases) {
    await applyLanguage(language);
    expect(permissionsInWords(raw)).toBe(shown);
  }
});
