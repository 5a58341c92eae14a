import { afterEach, expect, it } from "vitest";
import { applyLanguage } from "./i18n";
import { ALL_PERMISSIONS, permissionLabel } from "./permissions";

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
