// An enterprise child binds to a loopback master, is refused while not
// approved, signs in online once approved, and offline from its cache when
// the master is down.
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { after, before, test } from "node:test";
import { invokeDirect, startApp } from "./harness.mjs";
import { startMaster } from "./master.mjs";

const PASSWORD = "Str0ng!pw1";
const accounts = {
  alice: {
    password: PASSWORD,
    session: { user_id: "m-alice", username: "alice", display_name: "Alice", role_id: "role-operator", role_name: "operator", permissions: ["device.read"] },
  },
};
let app;
let bridge;
let page;
let master;
let masterPort;
const approved = new Set();

before(async () => {
  app = await startApp();
  ({ bridge, page } = app);
  master = await startMaster({ approved, accounts, pairingCode: "K7Q2ZP" });
  masterPort = master.port;
});

after(async () => {
  await master?.stop();
  await app?.stop();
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
});

test("an unapproved child is refused with the master's text and no offline attempt", async () => {
  const verifies = [];
  const onRequest = (r) => r.url().includes("commercial_verify_offline_password") && verifies.push(r.url());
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

test("after one online sign-in the child signs in offline for 43200 s", async () => {
  approved.add((await config()).nodeName);
  master = await startMaster({ approved, accounts, pairingCode: "K7Q2ZP", port: masterPort });
  await signIn();
  await page.getByRole("navigation", { name: "主导航" }).waitFor();
  const cached = await config();
  assert.equal(cached.offlineUsers.length, 1);
  assert.equal(cached.offlineUsers[0].username, "alice");
  assert.ok(!JSON.stringify(cached).includes(PASSWORD), "the password itself is never stored");
  assert.ok(master.requests.some((r) => r.path === "/api/sync/data"));

  await page.getByRole("button", { name: "退出登录" }).click();
  await page.getByRole("heading", { name: "登录 Tessaline" }).waitFor({ timeout: 15000 });
  await master.stop();
  await signIn();
  await page.getByRole("dialog").getByText("已离线登录").waitFor();
  const now = Math.floor(Date.now() / 1000);
  const session = (await invokeDirect(bridge, "commercial_current_session")).body.value;
  assert.equal(session.username, "alice");
  assert.ok(Math.abs(session.expires_at - (now + 43200)) <= 5, JSON.stringify(session));
  await page.getByRole("dialog").getByRole("button", { name: "确定" }).click();
  await page.getByRole("navigation", { name: "主导航" }).waitFor();
});
