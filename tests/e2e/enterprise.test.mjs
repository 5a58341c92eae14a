// An enterprise child binds to a loopback master on a fresh installation, is
// refused while not approved, takes no session the page hands in, signs in
// online once approved, gets the master's devices and opens a terminal with
// their credentials, and signs in offline from its core's entry when the
// master is down.
import assert from "node:assert/strict";
import { readFile, rm, writeFile } from "node:fs/promises";
import { after, before, test } from "node:test";
import { skipWithoutPeers, startDevicePeers } from "./device-peers.mjs";
import { invokeDirect, openRoute, screenshot, startApp, stopAll, storeSet, until } from "./harness.mjs";
import { startMaster } from "./master.mjs";

const PASSWORD = "Str0ng!pw1";
const accounts = {
  alice: {
    password: PASSWORD,
    session: {
      user_id: "m-alice",
      username: "alice",
      display_name: "Alice",
      role_id: "role-operator",
      role_name: "operator",
      // No device.write: the master's devices are written by the child's core, not by the page.
      permissions: ["device.read", "ssh.execute"],
    },
  },
};
let app;
let bridge;
let page;
let master;
let masterPort;
let peers = null;
const approved = new Set();
const syncPolicy = { devices: true, connectionTemplates: false, commandTemplates: false, ipam: false, ipamSources: false, appSettings: false };
// The master's one device: the loopback sshd's test account, its password in the snapshot.
const snapshot = () => ({
  devices: peers ? [{ id: "device-master-1", name: "core-sw", ip: "127.0.0.1", vendor: "Linux", osType: "linux", sshConfig: peers.ssh("tess-tester") }] : [],
});
const startOurMaster = (port) => startMaster({ approved, accounts, pairingCode: "K7Q2ZP", syncPolicy, snapshot: snapshot(), port });

before(async () => {
  peers = await startDevicePeers("tess-enterprise-peers-");
  app = await startApp();
  ({ bridge, page } = app);
  master = await startOurMaster();
  masterPort = master.port;
});

after(async () => {
  await master?.stop();
  await stopAll(app, peers);
});

const config = async () =>
  JSON.parse(await readFile(bridge.dataFile("enterprise-mode.json"), "utf8")).enterpriseModeConfig;

async function signIn() {
  await page.locator('input[name="username"]').fill("alice");
  await page.locator('input[name="password"]').fill(PASSWORD);
  await page.getByRole("button", { name: "登录", exact: true }).click();
}

async function failureText() {
  const dialog = page.getByRole("dialog");
  await dialog.getByText("登录失败").waitFor();
  const text = await page.getByTestId("form-error").textContent();
  await dialog.getByRole("button", { name: "确定" }).click();
  return text;
}

// The sign-in screen's language box; the page is in that language once it returns.
async function chooseLanguage(language) {
  await page.locator(".gate-language select").selectOption(language);
  await page.waitForFunction((lang) => document.documentElement.lang === lang, language);
  // Saved after it is shown: a reload before the save would come back in the other language.
  await until(`the language ${language} saved`, async () => JSON.stringify(JSON.parse(await readFile(bridge.dataFile("app-settings.json"), "utf8").catch(() => "{}"))),
    (text) => text.includes(`"language":"${language}"`));
}

// The same in English.
async function signInEnglish() {
  await page.locator('input[name="username"]').fill("alice");
  await page.locator('input[name="password"]').fill(PASSWORD);
  await page.getByRole("button", { name: "Sign in", exact: true }).click();
  const dialog = page.getByRole("dialog");
  await dialog.getByText("Login failed").waitFor({ timeout: 30000 });
  const text = await page.getByTestId("form-error").textContent();
  await dialog.getByRole("button", { name: "OK" }).click();
  return text;
}

const CJK = /[\u3400-\u9fff\uff00-\uffef]/;

test("a child binds to its master through the gate", async () => {
  await page.goto(bridge.url);
  await page.getByRole("button", { name: "企业级客户" }).click();
  await page.getByRole("button", { name: "子客户端" }).click();
  await page.getByRole("heading", { name: "连接企业主控" }).waitFor();
  await page.locator('input[name="masterAddress"]').fill(` ${master.url}/ `);
  await page.locator('input[name="pairingCode"]').fill("K7Q2ZP");
  await page.getByRole("button", { name: "绑定主控" }).click();
  await page.getByRole("dialog").getByText("绑定申请已提交").waitFor();
  await page.getByRole("dialog").getByRole("button", { name: "确定" }).click();
  await page.getByRole("heading", { name: "登录 Tessaline" }).waitFor();
  // A bound child offers no recovery reset.
  assert.equal(await page.getByText("忘记密码？使用恢复码重置").count(), 0);
  const stored = await config();
  assert.equal(stored.masterAddress, `${master.url}/`);
  assert.match(stored.nodeName, /^client-[0-9a-z]{6}$/);
  assert.equal(stored.policyVersion, "local-pending");
  // The role is the core's, and so is the binding.
  assert.equal(stored.nodeRole, "child");
  const keys = JSON.parse(await readFile(bridge.dataFile("enterprise-child-keys.json"), "utf8"));
  assert.equal(keys.nodeName, stored.nodeName);
});

test("what the page writes and hands in makes nobody a signed-in administrator", async () => {
  const forged = {
    user_id: "user-mallory", username: "mallory", display_name: "M", role_id: "role-admin", role_name: "admin",
    permissions: ["user.manage", "settings.manage"], login_at: Math.floor(Date.now() / 1000), expires_at: Math.floor(Date.now() / 1000) + 43200,
  };
  await storeSet(bridge, "enterprise-mode.json", "enterpriseModeConfig", { ...(await config()), cachedSession: forged });
  const installed = await invokeDirect(bridge, "commercial_set_cached_session", { session: forged });
  assert.deepEqual(installed.body, { ok: false, error: "无法核实该登录会话：只能恢复本机核心在已验证的登录中建立的会话，请重新登录。" });
  assert.equal((await invokeDirect(bridge, "commercial_current_session")).body.value, null);
  const upsert = await invokeDirect(bridge, "commercial_upsert_user", {
    request: { username: "mallory", displayName: "M", roleId: "role-admin", password: "Forged-Pw1!", enabled: true },
  });
  assert.equal(upsert.body.error, "请先登录后再操作。");
  const init = await invokeDirect(bridge, "commercial_init_admin", { username: "mallory", password: "Forged-Pw1!" });
  assert.equal(init.body.ok, false);
  // A reload offers the sign-in, not the forged session, after saying the core refused it.
  await page.reload();
  const notice = page.getByRole("dialog");
  await notice.getByText("读取登录状态失败").waitFor();
  await notice.getByText("无法核实该登录会话").waitFor();
  await notice.getByRole("button", { name: "确定" }).click();
  await page.getByRole("heading", { name: "登录 Tessaline" }).waitFor();
});

test("an unapproved child is refused with the master's text and no offline attempt", async () => {
  const verifies = [];
  const onRequest = (r) => r.url().includes("commercial_offline_login") && verifies.push(r.url());
  page.on("request", onRequest);
  await signIn();
  assert.equal(await failureText(), "该子客户端尚未被主控批准。");
  page.off("request", onRequest);
  assert.deepEqual(verifies, []);
  assert.equal((await invokeDirect(bridge, "commercial_current_session")).body.value, null);
});

test("with the master down and no cache the sign-in says so", async () => {
  await master.stop();
  await signIn();
  assert.equal(await failureText(), "主控不可达，且本机没有该子账号的离线登录缓存。请先在主控可达时登录一次。");
});

test("online, the core installs the master's session; the child gets its devices and opens a terminal with them", async (t) => {
  approved.add((await config()).nodeName);
  master = await startOurMaster(masterPort);
  await signIn();
  await page.getByRole("navigation", { name: "主导航" }).waitFor();
  const session = (await invokeDirect(bridge, "commercial_current_session")).body.value;
  assert.equal(session.username, "alice");
  assert.ok(master.requests.some((r) => r.path === "/api/sync/data"));
  // The offline verifier is the core's: none in the page's file, the password nowhere.
  const cached = await config();
  assert.deepEqual(cached.offlineUsers, []);
  const kept = await readFile(bridge.dataFile("enterprise-child-sessions.json"), "utf8");
  assert.equal(JSON.parse(kept).users[0].username, "alice");
  for (const text of [JSON.stringify(cached), kept]) assert.ok(!text.includes(PASSWORD), "the password itself is never stored");
  if (skipWithoutPeers(t, peers)) return;

  await openRoute(page, "#/device-management", page.getByTestId("device-table"));
  await page.getByRole("cell", { name: "core-sw", exact: true }).click();
  await page.getByRole("button", { name: "SSH 远程终端" }).click();
  const win = page.locator('[data-testid^="terminal-ssh-"]');
  await win.getByText("SSH 连接成功！").waitFor({ timeout: 20000 });
  await page.keyboard.type("echo synced-$((40+2))");
  await page.keyboard.press("Enter");
  await win.locator(".xterm-rows").getByText("synced-42", { exact: true }).waitFor({ timeout: 10000 });
  await win.getByRole("button", { name: "关闭" }).click();
  await win.waitFor({ state: "detached" });
  // The deployment page offers the synced device to the operator.
  await openRoute(page, "#/batch-deployment", page.getByTestId("deploy-selected-count"));
  await page.getByText("core-sw").first().waitFor();
});

test("with the master down, the child signs in offline from its core's entry for 43200 s", async () => {
  await page.getByRole("button", { name: "退出登录" }).click();
  await page.getByRole("heading", { name: "登录 Tessaline" }).waitFor({ timeout: 15000 });
  await master.stop();
  await page.locator('input[name="username"]').fill("alice");
  await page.locator('input[name="password"]').fill("Wr0ng!pw99");
  await page.getByRole("button", { name: "登录", exact: true }).click();
  assert.equal(await failureText(), "用户名或密码错误。");
  await signIn();
  await page.getByRole("dialog").getByText("已离线登录").waitFor();
  const now = Math.floor(Date.now() / 1000);
  const session = (await invokeDirect(bridge, "commercial_current_session")).body.value;
  assert.equal(session.username, "alice");
  assert.ok(Math.abs(session.expires_at - (now + 43200)) <= 5, JSON.stringify(session));
  await page.getByRole("dialog").getByRole("button", { name: "确定" }).click();
  await page.getByRole("navigation", { name: "主导航" }).waitFor();
});

test("a child whose approval the master revoked is told so, in either language", async () => {
  await page.getByRole("button", { name: "退出登录" }).click();
  await page.getByRole("heading", { name: "登录 Tessaline" }).waitFor({ timeout: 15000 });
  const node = (await config()).nodeName;
  // The master's administrator pressed "Reject" on the approved node.
  approved.delete(node);
  master = await startOurMaster(masterPort);
  await signIn();
  assert.equal(
    await failureText(),
    "主控已撤销对本子客户端的批准，主控账号无法再在本机登录或同步。请联系主控管理员在“子客户端审批”中重新批准本节点。",
  );
  await chooseLanguage("en-US");
  try {
    assert.equal(
      await signInEnglish(),
      "The enterprise master has revoked its approval of this child client: master accounts can no longer sign in or sync here. Ask the master's administrator to approve this node again under Child Client Approval.",
    );
  } finally {
    await chooseLanguage("zh-CN");
  }
  assert.equal((await invokeDirect(bridge, "commercial_current_session")).body.value, null);
  approved.add(node);
});

test("with its master gone for good, the sign-in screen says what happened and the way out", async () => {
  await master.stop();
  // The offline entries are past their seven days.
  const sessionsFile = bridge.dataFile("enterprise-child-sessions.json");
  const kept = JSON.parse(await readFile(sessionsFile, "utf8"));
  kept.users = kept.users.map((u) => ({ ...u, cachedAt: Math.floor(Date.now() / 1000) - 8 * 86400 }));
  await writeFile(sessionsFile, JSON.stringify(kept));
  const note = page.getByTestId("master-gone");
  assert.equal(await note.count(), 0, "no notice before a sign-in found nothing");
  await signIn();
  assert.equal(await failureText(), "离线登录缓存已过期，请在主控可达时重新登录。");
  await note.waitFor();
  const zh = await note.innerText();
  for (const part of ["无法连接企业主控", "7 天", "enterprise-child-keys.json", "enterprise-child-sessions.json", "enterprise-mode.json", "属于主控所在的组织"])
    assert.ok(zh.includes(part), `the notice names ${part}: ${zh}`);
  await screenshot(page, "enterprise-child-master-gone");
  await chooseLanguage("en-US");
  try {
    assert.equal(await signInEnglish(), "The offline login cache has expired. Sign in again while enterprise control is reachable.");
    const en = await note.innerText();
    for (const part of ["gone for good", "enterprise-child-keys.json", "belongs to the master's organisation"])
      assert.ok(en.includes(part), `the notice names ${part}: ${en}`);
    assert.ok(!CJK.test(en), `no Chinese in the English notice: ${en}`);
  } finally {
    await chooseLanguage("zh-CN");
  }
  // The way out the notice gives: the binding's files go, and the installation is no longer bound.
  for (const name of ["enterprise-child-keys.json", "enterprise-child-sessions.json", "enterprise-child-policy.json", "enterprise-mode.json"])
    await rm(bridge.dataFile(name), { force: true });
  await page.reload();
  await page.getByText("选择使用模式").waitFor({ timeout: 15000 });
  assert.equal((await invokeDirect(bridge, "commercial_current_session")).body.value, null);
});
