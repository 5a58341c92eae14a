// The workbench's follow-ups and batches against the real core, the scripted
// device CLI and the simulated model service: a question about 这个设备
// after a diagnosis of a named device reads that device, asks again for a
// command struck in the first approval and answers about what it asked; a
// new session asks again however soon it is asked, also one opened the
// moment a decision's answer shows; and 采集全部设备
// asks once in one card, reads each device kept there, saves each
// configuration as 批量快照 and answers the counts with the failures.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createServer } from "node:net";
import { after, before, test } from "node:test";
import { startAiPeer } from "../peers/ai_peers.mjs";
import { skipWithoutPeers, startDevicePeers } from "./device-peers.mjs";
import { invokeOk, openRoute, readStoredDevices, screenshot, seedDataFile, startPageTest, stopAll, storeSet, until } from "./harness.mjs";

const CHAT_PATH = "/v1/chat/completions";
const MODEL_PASSPHRASE = "wb-followup-passphrase";

let peers = null;
let ai;
let app;
let bridge;
let page;
let problems = [];

async function freePort() {
  const server = createServer();
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

const query = () => page.locator('textarea[name="workbench-query"]');
const replies = () => page.getByTestId("message-assistant");
const detail = (runId) => invokeOk(bridge, "agent_get_run_detail", { runId });
const stepOf = (d, key) => d.steps.find((s) => s.step_key === key);
const outputOf = (d, key) => JSON.parse(stepOf(d, key)?.output_json ?? "null");
const free = () => page.locator('textarea[name="workbench-query"]:not([disabled])').waitFor({ timeout: 90000 });
const snapshots = (device) => (device.configVersions ?? []).filter((v) => v.description === "批量快照");

async function openSession() {
  return page.evaluate(() => {
    // The signed-in account's own keys.
    const mine = (key) => Object.keys(localStorage).find((k) => k.startsWith(`${key}:`)) ?? key;
    const sessions = JSON.parse(localStorage.getItem(mine("operations_workbench_sessions")) ?? "[]");
    const id = localStorage.getItem(mine("operations_workbench_active_session_id"));
    return sessions.find((s) => s.id === id);
  });
}

async function newSession() {
  await page.getByRole("button", { name: /^(新建会话|New Session)$/ }).click();
  await page.getByTestId("workbench-empty").waitFor();
}

/** Sends a question in the open session and waits for its answer; answers the reply's locator and record. */
async function send(text) {
  const before = await replies().count();
  await query().fill(text);
  await query().press("Enter");
  await replies().nth(before).waitFor({ timeout: 90000 });
  await free();
  const session = await openSession();
  return { locator: replies().nth(before), message: session.messages.at(-1) };
}

/** Approves the pending approval of an answer and waits until the decision is done. */
async function approve(locator) {
  await locator.getByTestId("approvals-pending").getByRole("button", { name: /^(批准并继续|Approve and Continue)$/ }).click();
  await locator.getByTestId("approvals-decided").waitFor({ timeout: 90000 });
  await free();
}

before(async () => {
  const closedPort = await freePort();
  peers = await startDevicePeers("tess-e2e-wbfollow-");
  ai = await startAiPeer();
  app = await startPageTest({
    beforeSignIn: async ({ page: p, bridge: b }) => {
      await seedDataFile(b, "branding.json", { encryptionKey: MODEL_PASSPHRASE });
      await p.route(`http://127.0.0.1:${ai.http}/**`, async (route) => {
        const cors = { "access-control-allow-origin": "*", "access-control-allow-headers": "*", "access-control-allow-methods": "*" };
        if (route.request().method() === "OPTIONS") return route.fulfill({ status: 204, headers: cors });
        const response = await route.fetch({ timeout: 60000 });
        return route.fulfill({ response, headers: { ...response.headers(), ...cors } });
      });
    },
    bundle: ["inventory", "tessInventory"],
    // A Linux server first, so a follow-up that lost its device would not land on the switch by chance.
    devices: peers
      ? {
          web: { name: "web-1", ip: "127.0.1.3", vendor: "Linux", osType: "linux", sshConfig: peers.ssh("tess-tester") },
          core: { name: "核心交换机", ip: "10.0.0.1", vendor: "华为", model: "S6730", sshConfig: peers.ssh("tess-vrp") },
          edge: { name: "汇聚交换机", ip: "10.0.0.2", vendor: "华为", model: "S6730", sshConfig: peers.ssh("tess-vrp", { host: peers.env.ACCESS_ADDR }) },
          down: { name: "断开交换机", ip: "10.0.0.3", vendor: "华为", model: "S6730", sshConfig: peers.ssh("tess-vrp", { port: closedPort }) },
        }
      : undefined,
  });
  ({ bridge, page, problems } = app);
  // The simulated model words the diagnosis' conclusion.
  await storeSet(bridge, "model-config.json", "providers", {
    custom: {
      provider: "custom", apiKey: encryptedKey("sk-peer"), baseUrl: ai.url("/v1"), modelName: "gpt-peer", is_default: true,
      temperature: 0.2, maxTokens: 2000, topP: 1, enabled: true,
      testSettings: { timeout: 20000, retryCount: 0, testMessage: "Hello", autoTestOnSave: false },
    },
  });
  await ai.script(CHAT_PATH, [{ chat: { content: "当前只能部分判断：接口 GE0/0/3 处于 down 状态。" } }]);
  await openRoute(page, "#/operations-workbench", query());
});

after(async () => {
  await stopAll(app, ai, peers);
});

const vrpLines = async (from) => (await peers.cliLog(from)).filter((e) => e.persona === "vrp").map((e) => (e.line ?? e.exec ?? "").trim());

/** Clears the approval's command field that holds `command` (the engineer strikes it). */
async function strike(locator, approval, command) {
  const listed = JSON.parse(approval.payload_json).commands;
  const at = listed.findIndex((c) => c.command === command);
  assert.ok(at >= 0, JSON.stringify(listed));
  await locator.getByTestId("approvals-pending").getByRole("textbox", { name: `命令 ${at + 1}`, exact: true }).fill("");
}

test("a follow-up about 这个设备 reads that device, asks again for a command struck before, never runs it on the grant, and answers about the CPU", async (t) => {
  if (skipWithoutPeers(t, peers)) return;
  const { core } = app.devices;
  await newSession();
  const first = await send("核心交换机 10.0.0.1 丢包");
  const from0 = await peers.cliLogSize();
  await strike(first.locator, (await detail(first.message.runId)).approvals[0], "display memory-usage");
  await approve(first.locator);
  const diagnosed = (await openSession()).messages.at(-1);
  assert.equal(diagnosed.device?.id, core.id, JSON.stringify(diagnosed));
  assert.equal((await detail(first.message.runId)).run.status, "completed");
  assert.ok(!(await vrpLines(from0)).includes("display memory-usage"));

  const from = await peers.cliLogSize();
  const next = await send("这个设备的CPU呢？");
  // The session's grant lacks the struck read: the follow-up asks, for the device diagnosed before, and nothing is read meanwhile.
  await next.locator.getByTestId("approvals-pending").waitFor();
  const asked = (await detail(next.message.runId)).approvals;
  assert.equal(asked.length, 1);
  assert.equal(asked[0].status, "pending");
  const payload = JSON.parse(asked[0].payload_json);
  assert.equal(payload.deviceId, core.id);
  assert.ok(payload.commands.some((c) => c.command === "display memory-usage"), asked[0].payload_json);
  assert.deepEqual(await vrpLines(from), []);
  // Struck again: the memory read never reaches the switch; the CPU read does.
  await strike(next.locator, asked[0], "display memory-usage");
  await approve(next.locator);
  const d = await detail(next.message.runId);
  assert.equal(d.run.status, "completed");
  assert.equal(outputOf(d, "device_lock").deviceId, core.id);
  assert.equal(outputOf(d, "runtime_collection").collectionResult.data.cpuUsage.current, 12);
  const lines = await vrpLines(from);
  assert.ok(lines.includes("display cpu-usage"), lines.join(" | "));
  assert.ok(!lines.includes("display memory-usage"), lines.join(" | "));
  // The answer speaks of what was asked: the CPU.
  const text = await next.locator.locator(".workbench-message-text").innerText();
  assert.match(text.split("\n\n")[0], /\nCPU：当前 12%，5 分钟峰值 \d+%，未达到异常阈值/, text);
  assert.doesNotMatch(text, /需要指定目标设备/);
  assert.deepEqual(problems, []);
});

test("a new session always asks, however soon after the last answer it is asked", async (t) => {
  if (skipWithoutPeers(t, peers)) return;
  const { core } = app.devices;
  let left = null;
  for (let round = 0; round < 3; round++) {
    for (let n = 0; n < 3; n++) {
      // The new session is opened and asked as soon as the page takes input again.
      await newSession();
      const from = await peers.cliLogSize();
      const asked = await send("核心交换机 10.0.0.1 丢包");
      await asked.locator.getByTestId("approvals-pending").waitFor();
      const [approval] = (await detail(asked.message.runId)).approvals;
      assert.equal(approval.status, "pending", `round ${round}, diagnosis ${n + 1}: ${JSON.stringify(approval)}`);
      assert.equal(approval.resolved_at, null);
      assert.equal(JSON.parse(approval.payload_json).deviceId, core.id);
      assert.deepEqual(await vrpLines(from), [], `round ${round}, diagnosis ${n + 1} read the switch unasked`);
      if (left) {
        // The one left undecided stays undecided.
        const earlier = (await detail(left)).approvals[0];
        assert.equal(earlier.status, "pending", JSON.stringify(earlier));
      }
      if (n < 2) await approve(asked.locator);
      else left = asked.message.runId;
    }
  }
  const last = (await detail(left)).approvals[0];
  assert.equal(last.status, "pending");
  assert.deepEqual(problems, []);
});

test("a new session opened the moment a decision's answer shows asks again, and reads nothing unasked", async (t) => {
  if (skipWithoutPeers(t, peers)) return;
  const { core } = app.devices;
  await newSession();
  let asked = await send("核心交换机 10.0.0.1 丢包");
  for (let round = 0; round < 2; round++) {
    const before = (await openSession()).id;
    // The person clicks 新建会话 in the same frame the answer appears in.
    await page.evaluate(() => {
      window.__newSessionClick = null;
      const observer = new MutationObserver(() => {
        const last = [...document.querySelectorAll('[data-testid="message-assistant"]')].at(-1);
        if (!last?.querySelector('[data-testid="approvals-decided"]')) return;
        observer.disconnect();
        const button = [...document.querySelectorAll("button")].find((b) => /^(新建会话|New Session)$/.test(b.textContent ?? ""));
        window.__newSessionClick = { disabled: button.disabled };
        button.click();
      });
      observer.observe(document.body, { childList: true, subtree: true });
    });
    await asked.locator.getByTestId("approvals-pending").getByRole("button", { name: /^(批准并继续|Approve and Continue)$/ }).click();
    const click = await until("the click on the answer", () => page.evaluate(() => window.__newSessionClick), (c) => c !== null);
    assert.deepEqual(click, { disabled: false }, `round ${round}: the answer was shown while the page was locked`);
    await page.getByTestId("workbench-empty").waitFor();
    assert.notEqual((await openSession()).id, before);
    const from = await peers.cliLogSize();
    asked = await send("核心交换机 10.0.0.1 丢包");
    await asked.locator.getByTestId("approvals-pending").waitFor();
    const d = await detail(asked.message.runId);
    assert.notEqual(d.run.session_id, before);
    assert.equal(d.approvals.length, 1);
    assert.equal(d.approvals[0].status, "pending");
    assert.equal(JSON.parse(d.approvals[0].payload_json).deviceId, core.id);
    assert.deepEqual(await vrpLines(from), [], `round ${round}: the switch was read unasked`);
  }
  assert.deepEqual(problems, []);
});

test("采集全部设备 asks once for every device, reads each, saves each 批量快照 and answers the counts", async (t) => {
  if (skipWithoutPeers(t, peers)) return;
  const { web, core, edge, down } = app.devices;
  await newSession();
  const asked = await send("采集全部设备");
  const card = asked.locator.getByTestId("bulk-approval");
  await card.waitFor();
  assert.match(await card.innerText(), /批量只读确认 · 4 台设备/);
  for (const name of ["web-1", "核心交换机", "汇聚交换机", "断开交换机"]) {
    await card.getByRole("checkbox", { name: `采集 ${name}` }).waitFor();
  }
  // The card lists the commands each device will be read with.
  await card.locator(`[data-device-id="${core.id}"]`).getByText("display current-configuration").waitFor();
  let d = await detail(asked.message.runId);
  assert.equal(d.run.status, "approval_pending");
  assert.equal(d.approvals.length, 1);
  const listed = JSON.parse(d.approvals[0].payload_json).devices;
  assert.deepEqual(listed.map((x) => x.deviceId), [web.id, core.id, edge.id, down.id]);
  await screenshot(page, "workbench-bulk-approval");

  const from = await peers.cliLogSize();
  await approve(asked.locator);
  d = await detail(asked.message.runId);
  assert.equal(d.run.status, "completed");
  assert.equal(d.approvals.length, 1);
  assert.equal(d.approvals[0].status, "approved");
  const text = await asked.locator.locator(".workbench-message-text").innerText();
  assert.match(text, /^批量快照完成：成功 3 台，失败 1 台。\n失败列表：\n断开交换机: /, text);
  // Both switches were read, each with its configuration.
  const sent = (await peers.cliLog(from)).filter((e) => e.persona === "vrp").map((e) => (e.line ?? e.exec ?? "").trim());
  assert.equal(sent.filter((l) => l === "display current-configuration").length, 2, sent.join(" | "));
  const stored = await until("the snapshots saved", () => readStoredDevices(bridge), (list) => snapshots(list.find((x) => x.id === edge.id)).length === 1);
  const byId = (id) => stored.find((x) => x.id === id);
  assert.equal(snapshots(byId(core.id)).length, 1);
  assert.match(snapshots(byId(core.id))[0].config, /sysname SW1/);
  assert.equal(snapshots(byId(down.id)).length, 0);

  // Struck before approval: the edge switch and the closed one are not read, the others are.
  await newSession();
  const again = await send("采集所有设备");
  const second = again.locator.getByTestId("bulk-approval");
  await second.getByRole("checkbox", { name: "采集 汇聚交换机" }).uncheck();
  await second.getByRole("checkbox", { name: "采集 断开交换机" }).uncheck();
  assert.match(await second.innerText(), /批量只读确认 · 2 台设备/);
  await approve(again.locator);
  const kept = JSON.parse((await detail(again.message.runId)).approvals[0].payload_json).devices.map((x) => x.deviceId);
  assert.deepEqual(kept, [web.id, core.id]);
  assert.match(await again.locator.locator(".workbench-message-text").innerText(), /^批量快照完成：成功 2 台，失败 0 台。$/m);
  const after = await until("the second snapshot", () => readStoredDevices(bridge), (list) => snapshots(list.find((x) => x.id === core.id)).length === 2);
  assert.equal(snapshots(after.find((x) => x.id === edge.id)).length, 1);
  await screenshot(page, "workbench-bulk-done");
  assert.deepEqual(problems, []);
});

/** The model key in the store's form (OpenSSL enc, salted, MD5 key derivation) under the test's passphrase. */
function encryptedKey(plain) {
  return execFileSync("openssl", ["enc", "-aes-256-cbc", "-md", "md5", "-a", "-A", "-pass", `pass:${MODEL_PASSPHRASE}`], { input: plain }).toString().trim();
}
