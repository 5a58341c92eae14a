import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { installFakeCore, type FakeCore } from "../test-support/fake-core";
import { forgetOpenedStoresForTest } from "../shared/store-files";
import { childSignIn, withOfflineUser } from "./child-signin";
import { masterUrl } from "./client";
import { EnterpriseModeStore, type OfflineUser } from "./store";

let core: FakeCore;
const now = () => Math.floor(Date.now() / 1000);
const masterSession = { user_id: "m1", username: "alice", display_name: "Alice", role_id: "r", role_name: "operator", permissions: ["device.read"], login_at: 1, expires_at: 2 };

function child(extra: Record<string, unknown> = {}) {
  return EnterpriseModeStore.saveConfig({
    customerMode: "enterprise",
    nodeRole: "child",
    masterAddress: "http://127.0.0.1:18765/",
    nodeName: "branch 1",
    ...extra,
  });
}

const json = (status: number, body: unknown) => ({ status, body });
// The child's core makes the requests to the master; the test answers for it.
let master: (args: Record<string, unknown>) => unknown;
const unreachable = () => {
  throw "无法连接企业主控: Couldn't connect to server";
};

beforeEach(() => {
  forgetOpenedStoresForTest();
  core = installFakeCore({
    commercial_set_cached_session: (a) => a.session,
    commercial_hash_offline_password: (a) => "$argon2id$" + String(a.password),
    commercial_verify_offline_password: (a) => a.passwordHash === "$argon2id$" + String(a.password),
    commercial_logout: () => null,
    enterprise_child_request: (a) => master(a),
  });
});

afterEach(() => {
  core.uninstall();
  vi.unstubAllGlobals();
});

it("removes one trailing slash from the master address", () => {
  expect(masterUrl("http://m:1/", "/api/x")).toBe("http://m:1/api/x");
  expect(masterUrl("http://m:1//", "/api/x")).toBe("http://m:1//api/x");
});

it("signs in online, pulls the sync data and caches the sign-in", async () => {
  master = (a) => {
    if (a.path === "/api/auth/login") return json(200, { ok: true, session: masterSession, policyVersion: "master-1" });
    return json(200, {
      ok: true,
      policyVersion: "master-2",
      lastSyncAt: "2026-12-15T10:00:00+00:00",
      syncPolicy: { appSettings: true, devices: false },
      approvalPolicy: { batchDeploymentRequiresMasterApproval: true },
      snapshot: { appSettings: { theme: "dark" } },
    });
  };
  const result = await childSignIn(await child(), "alice", "Str0ng!pw");
  expect(core.called("enterprise_child_request")).toEqual([
    { path: "/api/auth/login", body: { username: "alice", password: "Str0ng!pw" } },
    { path: "/api/sync/data" },
  ]);
  expect(result.offline).toBe(false);
  expect(core.called("commercial_set_cached_session")).toEqual([{ session: masterSession }]);
  const saved = await EnterpriseModeStore.loadConfig();
  expect(saved).toMatchObject({ policyVersion: "master-2", approvalPolicy: { batchDeploymentRequiresMasterApproval: true } });
  expect(saved.cachedSession).toEqual(masterSession);
  expect(saved.offlineUsers).toMatchObject([{ username: "alice", passwordHash: "$argon2id$Str0ng!pw", policyVersion: "master-2" }]);
  expect((core.saved.get("app-settings.json")!.appSettings as { theme: string }).theme).toBe("dark");
});

it("shows a refusal of the master and does not try offline", async () => {
  master = () => json(403, { ok: false, message: "该子客户端尚未被主控批准。" });
  await expect(childSignIn(await child(), "alice", "x")).rejects.toThrow(/^该子客户端尚未被主控批准。$/);
  expect(core.called("commercial_verify_offline_password")).toHaveLength(0);
  expect(core.called("commercial_set_cached_session")).toHaveLength(0);
});

it("falls back to the offline cache when the master is unreachable", async () => {
  master = unreachable;
  await expect(childSignIn(await child(), "alice", "Str0ng!pw")).rejects.toThrow(
    "主控不可达，且本机没有该子账号的离线登录缓存。请先在主控可达时登录一次。",
  );
  const entry: OfflineUser = {
    username: "alice",
    passwordHash: "$argon2id$Str0ng!pw",
    session: masterSession,
    cachedAt: new Date(Date.now() - 6 * 24 * 3600 * 1000).toISOString(),
  };
  const config = await child({ offlineUsers: [entry] });
  await expect(childSignIn(config, "alice", "wrong")).rejects.toThrow(/^用户名或密码错误。$/);
  const before = now();
  const result = await childSignIn(config, "alice", "Str0ng!pw");
  expect(result.offline).toBe(true);
  expect(result.session.expires_at - result.session.login_at).toBe(43200);
  expect(result.session.login_at).toBeGreaterThanOrEqual(before);
  expect(core.called("commercial_set_cached_session").at(-1)).toEqual({ session: result.session });
  expect((await EnterpriseModeStore.loadConfig()).offlineUsers[0].session).toEqual(result.session);
});

it("refuses an offline cache entry older than seven days", async () => {
  master = unreachable;
  for (const cachedAt of [new Date(Date.now() - 8 * 24 * 3600 * 1000).toISOString(), "not a time"]) {
    const entry: OfflineUser = { username: "alice", passwordHash: "$argon2id$Str0ng!pw", session: masterSession, cachedAt };
    await expect(childSignIn(await child({ offlineUsers: [entry] }), "alice", "Str0ng!pw")).rejects.toThrow(
      /^离线登录缓存已过期，请在主控可达时重新登录。$/,
    );
  }
  expect(core.called("commercial_set_cached_session")).toHaveLength(0);
});

it("counts a master that did not answer in time as unreachable", async () => {
  master = () => {
    throw "无法连接企业主控: Operation timed out after 15000 milliseconds with 0 bytes received";
  };
  await expect(childSignIn(await child(), "alice", "Str0ng!pw")).rejects.toThrow(
    "主控不可达，且本机没有该子账号的离线登录缓存。请先在主控可达时登录一次。",
  );
  expect(core.called("commercial_verify_offline_password")).toHaveLength(0);
});

it("does not go offline when the core refuses the master's answer", async () => {
  master = () => {
    throw "主控的应答未通过校验，已忽略。";
  };
  await expect(childSignIn(await child(), "alice", "x")).rejects.toThrow(/^主控的应答未通过校验，已忽略。$/);
});

it("does not go offline on a refusal whose text mentions the network", async () => {
  master = () => json(401, { ok: false, message: "网络策略拒绝" });
  await expect(childSignIn(await child(), "alice", "x")).rejects.toThrow(/^网络策略拒绝$/);
  expect(core.called("commercial_verify_offline_password")).toHaveLength(0);
});

it("asks to bind again when the master no longer accepts the secret", async () => {
  master = () => json(401, { ok: false, message: "子客户端凭据无效。" });
  await expect(childSignIn(await child(), "alice", "x")).rejects.toThrow(/重新选择使用模式/);
});

it("clears the master's session when a later step fails", async () => {
  master = (a) => (a.path === "/api/auth/login" ? json(200, { ok: true, session: masterSession }) : json(500, {}));
  await expect(childSignIn(await child(), "alice", "Str0ng!pw")).rejects.toThrow(/^同步数据拉取失败: 500$/);
  expect(core.called("commercial_logout")).toHaveLength(1);
  expect((await EnterpriseModeStore.loadConfig()).offlineUsers).toEqual([]);
});

it("keeps at most 20 offline entries, one per name, newest first", () => {
  let list: OfflineUser[] = [];
  for (let i = 0; i < 25; i++) {
    list = withOfflineUser(list, { username: `u${i}`, passwordHash: "h", session: masterSession, cachedAt: String(i) });
  }
  expect(list).toHaveLength(20);
  expect(list[0].username).toBe("u24");
  list = withOfflineUser(list, { username: "u10", passwordHash: "h2", session: masterSession, cachedAt: "new" });
  expect(list).toHaveLength(20);
  expect(list[0]).toMatchObject({ username: "u10", passwordHash: "h2" });
  expect(list.filter((u) => u.username === "u10")).toHaveLength(1);
});
