import { afterEach, expect, it, vi } from "vitest";
import { installFakeCore, type FakeCore } from "../test-support/fake-core";
import { assertPermission, deleteRole, deleteUser, recordAuditEvent } from "./commands";
import { applyLanguage } from "./i18n";
import { ALL_PERMISSIONS, permissionLabel } from "./permissions";
import { ProxyFetch } from "./proxy-fetch";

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

it("lists the 26 permissions with labels in both languages", async () => {
  expect(ALL_PERMISSIONS).toHaveLength(26);
  expect(ALL_PERMISSIONS[0]).toBe("device.read");
  expect(ALL_PERMISSIONS.at(-1)).toBe("data.migrate");
  expect(permissionLabel("ipam.terminal_trace")).toBe("终端溯源");
  await applyLanguage("en-US");
  expect(permissionLabel("ipam.terminal_trace")).toBe("Terminal Trace");
});

it("builds the proxy request and the response", async () => {
  const answers = [
    { status: 201, statusText: "Created", headers: { "x-a": "1" }, body: "ok" },
    { status: 404, headers: {}, body: "{}" },
  ];
  core = installFakeCore({ proxy_http_request: () => answers.shift() });
  const first = await ProxyFetch("http://127.0.0.1:9/x", { body: new Uint8Array([1]), headers: [["A", "b"]] }, 1000);
  expect(core.called("proxy_http_request")[0]).toEqual({
    request: { url: "http://127.0.0.1:9/x", method: "GET", headers: { A: "b" }, timeout_ms: 1000 },
  });
  expect([first.status, first.statusText, first.headers.get("x-a"), await first.text()]).toEqual([201, "Created", "1", "ok"]);
  const second = await ProxyFetch("http://h/", { method: "POST", body: "{}", headers: new Headers({ "Content-Type": "application/json" }) });
  expect(core.called("proxy_http_request")[1]).toMatchObject({
    request: { method: "POST", body: "{}", headers: { "content-type": "application/json" }, timeout_ms: 30000 },
  });
  expect([second.status, second.statusText]).toEqual([404, ""]);
});

it("times out a proxied call after timeoutMs + 5000 and a direct fetch after timeoutMs", async () => {
  vi.useFakeTimers();
  core = installFakeCore({ proxy_http_request: () => new Promise(() => {}) });
  const proxied = ProxyFetch("http://127.0.0.1:9/", {}, 1000).catch((e: Error) => e);
  await vi.advanceTimersByTimeAsync(5999);
  await vi.advanceTimersByTimeAsync(1);
  expect(((await proxied) as Error).message).toBe("请求超时 (6000ms)");

  core.uninstall();
  vi.stubGlobal(
    "fetch",
    (_url: string, init: RequestInit) =>
      new Promise((_, reject) => init.signal!.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError")))),
  );
  const direct = ProxyFetch("http://127.0.0.1:9/", {}, 1000).catch((e: Error) => e);
  await vi.advanceTimersByTimeAsync(1000);
  expect(((await direct) as Error).message).toBe("请求超时 (1000ms)");
});
