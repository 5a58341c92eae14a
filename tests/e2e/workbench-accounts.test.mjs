// The workbench's sessions, runs and approvals are each account's own, in
// one browser: the administrator starts a diagnosis and leaves its read
// approval pending, signs out, and a viewer signs in: none of the
// administrator's sessions or its approval shows, the core refuses the
// administrator's run and approval to the viewer, and the viewer's own
// diagnosis, whose reads the core refuses for the viewer's permission, says
// so in its answer, with no cause and no network advice, in Chinese and in
// English. The administrator, back, finds its session and approval as left.
// Above the administrator's conversation the first administrator's recovery
// offer leaves the send button on screen.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { ADMIN_PW, invokeDirect, invokeOk, onScreen, openRoute, screenshot, startPageTest, storeSet } from "./harness.mjs";

const VIEWER_PW = "V1ewer!pass";
const OTHER_ACCOUNT = "该记录属于其他账号，无法访问。";
// Nobody listens on port 1: a read that got as far as connecting would fail as a connection.
const DEVICES = [
  {
    id: "device-1700000000001-aaaaaaaaa", name: "核心交换机", ip: "10.0.0.1", vendor: "华为", model: "S6730", deviceType: "交换机",
    sshConfig: { host: "127.0.0.1", port: 1, username: "netops", password: "pw-1", authMethod: "password" },
  },
];

let app;
let page;
let bridge;
let problems = [];

const query = () => page.locator('textarea[name="workbench-query"]');
const replies = () => page.getByTestId("message-assistant");
const free = () => page.locator('textarea[name="workbench-query"]:not([disabled])').waitFor({ timeout: 90000 });

/** The open session of the signed-in account, as the page keeps it under the account's own keys. */
async function openSession() {
  const { user_id: account } = await invokeOk(bridge, "commercial_current_session");
  return page.evaluate((account) => {
    const sessions = JSON.parse(localStorage.getItem(`operations_workbench_sessions:${account}`) ?? "[]");
    const id = localStorage.getItem(`operations_workbench_active_session_id:${account}`);
    return sessions.find((s) => s.id === id);
  }, account);
}

async function ask(text) {
  await page.getByRole("button", { name: /^(新建会话|New Session)$/ }).click();
  await page.getByTestId("workbench-empty").waitFor();
  await query().fill(text);
  await query().press("Enter");
  await replies().first().getByTestId("approvals-pending").waitFor({ timeout: 90000 });
  await free();
  return { locator: replies().first(), message: (await openSession()).messages.at(-1) };
}

async function signOut() {
  await page.getByRole("button", { name: /^(退出登录|Log out)$/ }).click();
  await page.locator('input[name="username"]').waitFor({ timeout: 15000 });
}

async function signIn(username, password) {
  await page.locator('input[name="username"]').fill(username);
  await page.locator('input[name="password"]').fill(password);
  await page.locator('button[type="submit"]').click();
  await page.getByRole("navigation").first().waitFor({ timeout: 15000 });
  await openRoute(page, "#/operations-workbench", query());
}

before(async () => {
  app = await startPageTest({ seedDevices: DEVICES, route: "#/operations-workbench", ready: (p) => [p.locator('textarea[name="workbench-query"]')] });
  ({ bridge, page, problems } = app);
  await invokeOk(bridge, "commercial_upsert_user", { request: { username: "vic", displayName: "Vic", roleId: "role-viewer", enabled: true, password: VIEWER_PW } });
});

after(async () => {
  await app?.stop();
});

test("a viewer in the administrator's browser finds none of its sessions, runs or approvals, and its own refused reads say why", async () => {
  const admin = await ask("核心交换机 10.0.0.1 丢包");
  // The first administrator's recovery offer above a conversation with an approval card keeps the send button on screen.
  await page.getByTestId("recovery-offer").waitFor();
  await query().fill("下一个问题");
  assert.equal(await onScreen(page.locator('form button[type="submit"]')), true, "the send button is below the fold");
  assert.equal(await onScreen(query()), true, "the question box is below the fold");
  await query().fill("");
  await screenshot(page, "workbench-recovery-offer-conversation");
  const adminRun = admin.message.runId;
  const adminApproval = admin.message.approvals[0].approvalId;
  assert.ok(adminRun && adminApproval, JSON.stringify(admin.message));

  await signOut();
  await signIn("vic", VIEWER_PW);
  // Nothing of the administrator's: no session by its title, no message, no approval.
  await page.getByTestId("workbench-empty").waitFor();
  const sessions = page.getByRole("complementary", { name: /^(会话|Sessions)$/ });
  assert.doesNotMatch(await sessions.innerText(), /核心交换机 10\.0\.0\.1 丢包/);
  assert.equal(await page.getByTestId("approvals-pending").count(), 0);
  assert.equal(await replies().count(), 0);
  // The core refuses them too, whatever the page asks.
  for (const [command, args] of [
    ["agent_get_run_detail", { runId: adminRun }],
    ["agent_resume_approval", { runId: adminRun, approvalId: adminApproval, decision: "approved" }],
  ]) {
    const answer = await invokeDirect(bridge, command, args);
    assert.equal(answer.body?.ok, false, `${command}: ${JSON.stringify(answer.body)}`);
    assert.equal(answer.body.error, OTHER_ACCOUNT);
  }
  await screenshot(page, "workbench-viewer-own-sessions-zh");

  // The viewer's own diagnosis: its approval is its own, the reads are refused for its permission.
  const mine = await ask("核心交换机 10.0.0.1 丢包");
  await mine.locator.getByTestId("approvals-pending").getByRole("button", { name: "批准并继续" }).click();
  await mine.locator.getByTestId("approvals-decided").waitFor({ timeout: 90000 });
  await free();
  const text = await mine.locator.locator(".workbench-message-text").innerText();
  assert.match(text, /^结论\n当前账号缺少“SSH 执行”权限，设备读取被拒绝/, text);
  assert.match(text, /根因候选\n当前没有足够证据形成稳定根因候选。/);
  assert.doesNotMatch(text, /设备实时连接不可用|ACL|防火墙|SSH 连通性/);
  const detail = await invokeOk(bridge, "agent_get_run_detail", { runId: mine.message.runId });
  assert.equal(detail.run.status, "completed");
  assert.deepEqual(JSON.parse(detail.run.diagnosis_json).rootCauseCandidates, []);
  await screenshot(page, "workbench-viewer-refused-zh");

  // In English the same refusal reads English.
  await storeSet(bridge, "app-settings.json", "appSettings", { language: "en-US", theme: "light" });
  await page.reload();
  await openRoute(page, "#/operations-workbench", query());
  const english = await ask("Why is the core switch 10.0.0.1 slow?");
  await english.locator.getByTestId("approvals-pending").getByRole("button", { name: "Approve and Continue" }).click();
  await english.locator.getByTestId("approvals-decided").waitFor({ timeout: 90000 });
  await free();
  const answer = await english.locator.locator(".workbench-message-text").innerText();
  assert.match(answer, /^Conclusion\nThe signed-in account lacks the permission “SSH Execute”, so the device reads were refused/, answer);
  assert.doesNotMatch(answer, /ACL|firewall|Live connection to the device unavailable|SSH connectivity/i);
  assert.equal(/[\u3400-\u9fff\uff00-\uffef]/.test(answer.replaceAll("核心交换机", "")), false, answer);
  await screenshot(page, "workbench-viewer-refused-en");
  await storeSet(bridge, "app-settings.json", "appSettings", { language: "zh-CN", theme: "light" });

  // The administrator, back, finds its session and its approval still pending.
  await signOut();
  await signIn("admin", ADMIN_PW);
  await page.getByRole("button", { name: "核心交换机 10.0.0.1 丢包" }).first().click();
  await page.getByTestId("approvals-pending").first().waitFor();
  const kept = await invokeOk(bridge, "agent_get_run_detail", { runId: adminRun });
  assert.equal(kept.approvals[0].status, "pending");
  assert.deepEqual(problems, []);
});
