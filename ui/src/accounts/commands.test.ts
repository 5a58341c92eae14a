import { afterEach, expect, it, vi } from "vitest";
import { installFakeCore, type FakeCore } from "../test-support/fake-core";
import { assertPermission, deleteRole, deleteUser, recordAuditEvent } from "./commands";
import { applyLanguage } from "../shared/i18n";

let core: FakeCore | undefined;
afterEach(async () => {
  core?.uninstall();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  await applyLanguage("zh-CN");
});

const session = (permissions: string[]) => ({ user_id: "u", username: "a", permissions });

it("checks permissions against the core's session on every call", async () => {
  let current: unknown = null;
  core = installFakeCore({ commercial_current_session: () => current });
  await expect(assertPermission("device.write")).rejects.toThrow(/^请先登录后再操作。$/);
  current = session(["device.read"]);
  await expect(assertPermission("device.write")).rejects.toThrow(/^当前用户缺少权限: device\.write$/);
  await applyLanguage("en-US");
  await expect(assertPermission("device.write")).rejects.toThrow("The current user lacks permission: device.write");
  current = session(["device.write"]);
  await expect(assertPermission("device.write")).resolves.toBeUndefined();
  expect(core.called("commercial_current_session")).toHaveLength(4);
});

it("rejects with the core's text unchanged when there is no session command", async () => {
  core = installFakeCore();
  await expect(assertPermission("x")).rejects.toThrow(/^Command commercial_current_session is not available in this build$/);
});

it("sends an empty detail, and drops the results of deletes", async () => {
  core = installFakeCore({
    commercial_record_audit: () => null,
    commercial_delete_role: () => ({ deleted: true }),
    commercial_delete_user: () => 1,
  });
  await recordAuditEvent("device.created", "devices");
  expect(core.called("commercial_record_audit")).toEqual([{ action: "device.created", target: "devices", detail: {} }]);
  await expect(deleteRole("r1")).resolves.toBeUndefined();
  await expect(deleteUser("u1")).resolves.toBeUndefined();
  expect(core.called("commercial_delete_role")).toEqual([{ id: "r1" }]);
});
