import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { installFakeCore, type FakeCore } from "../test-support/fake-core";
import { applyLanguage } from "../shared/i18n";
import { forgetOpenedStoresForTest } from "../shared/store-files";
import { childSignIn } from "./child-signin";
import { masterUrl, NOT_APPROVED_TEXT, REVOKED_TEXT } from "./client";
import { EnterpriseModeStore } from "./store";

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

// The core's offline entries: who signed in online, with which password.
let offline: Map<string, string>;
let offlineAge: number;

beforeEach(() => {
  forgetOpenedStoresForTest();
  offline = new Map();
  offlineAge = 0;
  core = installFakeCore({
    commercial_logout: () => null,
    commercial_offline_login: (a) => {
      const kept = offline.get(String(a.username));
      if (kept === undefined) throw "主控不可达，且本机没有该子账号的离线登录缓存。请先在主控可达时登录一次。";
      if (kept !== a.password) throw "用户名或密码错误。";
      if (offlineAge > 7 * 24 * 3600) throw "离线登录缓存已过期，请在主控可达时重新登录。";
      const t = now();
      return { ...masterSession, login_at: t, expires_at: t + 43200 };
    },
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

it("signs in online through the core and keeps no verifier or session of its own making", async () => {
  master = (a) => {
    if (a.path === "/api/auth/login") return json(200, { ok: true, session: masterSession, policyVersion: "master-1" });
    return json(200, {
      ok: true,
      policyVersion: "master-2",
      lastSyncAt: "2026-12-15T10:00:00+00:00",
      syncPolicy: { appSettings: true, devices: false },
      approvalPolicy: { batchDeploymentRequiresMasterApproval: true },
      snapshot: { appSettings: { theme: "dark" } },
      applied: { sections: ["appSettings"], removedDevices: 0 },
    });
  };
  const result = await childSignIn(await child({ offlineUsers: [{ username: "old", passwordHash: "h" }] }), "alice", "Str0ng!pw");
  expect(core.called("enterprise_child_request")).toEqual([
    { path: "/api/auth/login", body: { username: "alice", password: "Str0ng!pw" } },
    { path: "/api/sync/data" },
  ]);
  expect(result.offline).toBe(false);
  expect(result.session).toEqual(masterSession);
  // The core installed the session from the answer it verified; the page hands none in.
  expect(core.called("commercial_set_cached_session")).toHaveLength(0);
  expect(core.called("commercial_hash_offline_password")).toHaveLength(0);
  const saved = await EnterpriseModeStore.loadConfig();
  expect(saved).toMatchObject({ policyVersion: "master-2", approvalPolicy: { batchDeploymentRequiresMasterApproval: true } });
  expect(saved.cachedSession).toEqual(masterSession);
  expect(saved.offlineUsers).toEqual([]);
  expect(JSON.stringify(core.saved.get("enterprise-mode.json"))).not.toContain("Str0ng!pw");
  // The core wrote the settings section before answering; the page writes none of it.
  expect(core.saved.has("app-settings.json")).toBe(false);
});

it("shows a refusal of the master and does not try offline", async () => {
  master = () => json(403, { ok: false, message: "该子客户端尚未被主控批准。" });
  await expect(childSignIn(await child(), "alice", "x")).rejects.toThrow(/^该子客户端尚未被主控批准。$/);
  expect(core.called("commercial_offline_login")).toHaveLength(0);
});

it("falls back to the core's offline entry when the master is unreachable", async () => {
  master = unreachable;
  await expect(childSignIn(await child(), "alice", "Str0ng!pw")).rejects.toThrow(
    /^主控不可达，且本机没有该子账号的离线登录缓存。请先在主控可达时登录一次。$/,
  );
  offline.set("alice", "Str0ng!pw");
  const config = await child();
  await expect(childSignIn(config, "alice", "wrong")).rejects.toThrow(/^用户名或密码错误。$/);
  const before = now();
  const result = await childSignIn(config, "alice", "Str0ng!pw");
  expect(result.offline).toBe(true);
  expect(result.session.expires_at - result.session.login_at).toBe(43200);
  expect(result.session.login_at).toBeGreaterThanOrEqual(before);
  expect(core.called("commercial_offline_login").at(-1)).toEqual({ username: "alice", password: "Str0ng!pw" });
  expect((await EnterpriseModeStore.loadConfig()).cachedSession).toEqual(result.session);
});

it("shows the core's refusal of an entry older than seven days in the interface language", async () => {
  master = unreachable;
  offline.set("alice", "Str0ng!pw");
  offlineAge = 8 * 24 * 3600;
  await expect(childSignIn(await child(), "alice", "Str0ng!pw")).rejects.toThrow(/^离线登录缓存已过期，请在主控可达时重新登录。$/);
  await applyLanguage("en-US");
  try {
    await expect(childSignIn(await child(), "alice", "Str0ng!pw")).rejects.toThrow(
      /^The offline login cache has expired\. Sign in again while enterprise control is reachable\.$/,
    );
  } finally {
    await applyLanguage("zh-CN");
  }
});

it("counts a master that did not answer in time as unreachable", async () => {
  master = () => {
    throw "无法连接企业主控: Operation timed out after 15000 milliseconds with 0 bytes received";
  };
  await expect(childSignIn(await child(), "alice", "Str0ng!pw")).rejects.toThrow(
    "主控不可达，且本机没有该子账号的离线登录缓存。请先在主控可达时登录一次。",
  );
  expect(core.called("commercial_offline_login")).toHaveLength(1);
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
  expect(core.called("commercial_offline_login")).toHaveLength(0);
});

it("asks to bind again when the master no longer accepts the secret", async () => {
  master = () => json(401, { ok: false, message: "子客户端凭据无效。" });
  await expect(childSignIn(await child(), "alice", "x")).rejects.toThrow(/重新选择使用模式/);
});

// A failed sign-in leaves nobody signed in: a session kept behind the sign-in
// form would let a reload of the page enter as that user without a password.
it.each([
  ["the sync pull", (a: Record<string, unknown>) => (a.path === "/api/sync/data" ? json(500, {}) : undefined), /^同步数据拉取失败: 500$/],
  [
    "writing a section",
    (a: Record<string, unknown>) =>
      a.path === "/api/sync/data"
        ? json(200, {
            ok: true,
            syncPolicy: { ipam: true },
            snapshot: { ipam: { prefixes: [{ id: "p1", prefix_cidr: "10.0.0.0/24" }] } },
            applied: { sections: [], removedDevices: 0, failed: { section: "ipam", message: "无法打开 ipam.db" } },
          })
        : undefined,
    /无法打开 ipam\.db/,
  ],
])("clears the master's session when %s fails", async (_step, answer, error) => {
  master = (a) => answer(a) ?? json(200, { ok: true, session: masterSession });
  await expect(childSignIn(await child(), "alice", "Str0ng!pw")).rejects.toThrow(error);
  expect(core.called("commercial_logout")).toHaveLength(1);
  expect(core.called("commercial_offline_login")).toHaveLength(0);
  expect((await EnterpriseModeStore.loadConfig()).cachedSession).toBeUndefined();
});

it("names a revoked approval as such, and the master's refusals in the interface language", async () => {
  const cases: Array<[number, string, RegExp, RegExp]> = [
    [403, NOT_APPROVED_TEXT, /^该子客户端尚未被主控批准。$/, /^This child client has not been approved by the enterprise master yet\.$/],
    [403, REVOKED_TEXT, /^主控已撤销对本子客户端的批准/, /^The enterprise master has revoked its approval of this child client/],
    [401, "用户名或密码错误", /^用户名或密码错误$/, /^Invalid username or password\.$/],
    [403, "当前节点不是企业主控。", /^当前节点不是企业主控。$/, /^The installation at this address is not an enterprise master\.$/],
  ];
  for (const [status, text, zh, en] of cases) {
    master = () => json(status, { ok: false, message: text });
    await expect(childSignIn(await child(), "alice", "x")).rejects.toThrow(zh);
    await applyLanguage("en-US");
    try {
      await expect(childSignIn(await child(), "alice", "x")).rejects.toThrow(en);
    } finally {
      await applyLanguage("zh-CN");
    }
  }
  expect(core.called("commercial_offline_login")).toHaveLength(0);
});

