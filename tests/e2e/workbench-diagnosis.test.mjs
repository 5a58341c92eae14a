// The workbench's diagnosis against the real core, the scripted device CLI
// and a Linux server behind the test sshd, and the simulated model service:
// a decision's running state and the two approval groups, the two
// collection rounds on the device's log, a remembered capability command
// asked again as remembered, a Linux server read with its own commands and
// answered with live figures, a configuration command slipped into its
// approval refused by the core, the approved reads of the device in one
// login each round with every answer analysed, the same device behind a
// closed port named unreachable, and the finished diagnosis in English.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFile } from "node:fs/promises";
import { createServer } from "node:net";
import path from "node:path";
import { after, before, test } from "node:test";
import { startAiPeer } from "../peers/ai_peers.mjs";
import { skipWithoutPeers, startDevicePeers } from "./device-peers.mjs";
import { invokeOk, openRoute, screenshot, seedDataFile, startPageTest, stopAll, storeSet } from "./harness.mjs";

const CHAT_PATH = "/v1/chat/completions";
const MODEL_PASSPHRASE = "wb-diag-passphrase";
const CJK = /[\u3400-\u9fff\uff00-\uffef]/;

let peers = null;
let ai;
let app;
let bridge;
let page;
let problems = [];
// A loopback port nobody listens on (taken and let go before the test starts).
let closedPort = 0;

async function freePort() {
  const server = createServer();
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

const query = () => page.locator('textarea[name="workbench-query"]');
const replies = () => page.getByTestId("message-assistant");
const trace = () => page.getByTestId("trace");
const detail = (runId) => invokeOk(bridge, "agent_get_run_detail", { runId });
const stepOf = (d, key) => d.steps.find((s) => s.step_key === key);
const outputOf = (d, key) => JSON.parse(stepOf(d, key)?.output_json ?? "null");
const commandsOf = (approval) => JSON.parse(approval.payload_json).commands;
const free = () => page.locator('textarea[name="workbench-query"]:not([disabled])').waitFor({ timeout: 90000 });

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

/** Sends a question in a fresh session and waits for its answer; answers the reply's locator and record. */
async function ask(text) {
  await newSession();
  await query().fill(text);
  await query().press("Enter");
  await replies().first().waitFor({ timeout: 90000 });
  await free();
  const session = await openSession();
  return { locator: replies().first(), message: session.messages.at(-1) };
}

/** Approves the pending read of an answer and waits until the decision is done. */
async function approve(locator) {
  await locator.getByTestId("approvals-pending").getByRole("button", { name: /^(批准并继续|Approve and Continue)$/ }).click();
  await locator.getByTestId("approvals-decided").waitFor({ timeout: 90000 });
  await free();
}

before(async () => {
  closedPort = await freePort();
  peers = await startDevicePeers("tess-e2e-wbdiag-");
  ai = await startAiPeer();
  app = await startPageTest({
    beforeSignIn: async ({ page: p, bridge: b }) => {
      // The passphrase the page encrypts model keys with, known to the test.
      await seedDataFile(b, "branding.json", { encryptionKey: MODEL_PASSPHRASE });
      await p.route(`http://127.0.0.1:${ai.http}/**`, async (route) => {
        const cors = { "access-control-allow-origin": "*", "access-control-allow-headers": "*", "access-control-allow-methods": "*" };
        if (route.request().method() === "OPTIONS") return route.fulfill({ status: 204, headers: cors });
        const response = await route.fetch({ timeout: 60000 });
        return route.fulfill({ response, headers: { ...response.headers(), ...cors } });
      });
    },
    bundle: ["inventory", "tessInventory"],
    devices: peers
      ? {
          core: { name: "核心交换机", ip: "10.0.0.1", vendor: "华为", model: "S6730", sshConfig: peers.ssh("tess-vrp") },
          web: { name: "web-1", ip: "127.0.1.3", vendor: "Linux", osType: "linux", sshConfig: peers.ssh("tess-tester") },
          edge: { name: "汇聚交换机", ip: "10.0.0.2", vendor: "华为", model: "S6730", sshConfig: peers.ssh("tess-vrp", { port: closedPort }) },
          // Behind an enable password; it knows few of the reads, and every port of its configuration is shut.
          access: { name: "接入交换机", ip: "10.0.0.3", vendor: "思科", model: "C2960", sshConfig: peers.ssh("tess-ios", { enablePassword: "En-pw-8812" }) },
        }
      : undefined,
  });
  ({ bridge, page, problems } = app);
  await openRoute(page, "#/operations-workbench", query());
});

after(async () => {
  await stopAll(app, ai, peers);
});

test("a decision runs as the session's run, lists its approvals apart, and collects the logs in a round of their own", async (t) => {
  if (skipWithoutPeers(t, peers)) return;
  const { locator, message } = await ask("核心交换机 10.0.0.1 丢包 版本");
  const asked = (await detail(message.runId)).approvals[0];
  const listed = commandsOf(asked);
  assert.deepEqual(listed.find((c) => c.key === "cap_device_version"), { key: "cap_device_version", label: "版本信息", command: "display version", source: "default", scope: "runtime" });
  assert.equal(await locator.getByTestId("approvals-decided").count(), 0);
  await locator.getByTestId("approvals-pending").getByRole("heading", { name: "待审批" }).waitFor();

  // The engineer drops the CPU and memory reads before approving.
  const card = locator.getByTestId("approvals-pending");
  const dropped = new Set(["display cpu-usage", "display memory-usage"]);
  for (const [i, c] of listed.entries()) {
    if (dropped.has(c.command)) await card.getByRole("textbox", { name: `命令 ${i + 1}`, exact: true }).fill("");
  }
  const approvedList = listed.filter((c) => !dropped.has(c.command));
  const from = await peers.cliLogSize();
  // The decision is held at its first record, so its running state can be seen.
  let release;
  const held = new Promise((resolve) => (release = resolve));
  await page.route("**/invoke/agent_resume_approval", async (route) => {
    await held;
    await route.continue();
  });
  await locator.getByRole("button", { name: "批准并继续" }).click();
  // While the decision runs: the run's state, the input locked, and a way to stop it.
  await page.getByTestId("run-status").filter({ hasText: `运行中 · ${message.runId}` }).waitFor();
  assert.equal(await query().isDisabled(), true);
  await page.getByRole("button", { name: "停止" }).waitFor();
  assert.equal((await openSession()).activeRunId, message.runId);
  release();
  await page.unroute("**/invoke/agent_resume_approval");
  await locator.getByTestId("approvals-decided").getByRole("heading", { name: "已处理" }).waitFor({ timeout: 90000 });
  await free();

  const d = await detail(message.runId);
  assert.equal(d.run.status, "completed");
  assert.match(outputOf(d, "rule_analysis").summary, /^\d+ 项异常事实，\d+ 项证据缺口$/);
  // The logs are read in the second round, after every other runtime command.
  const runtime = new Set(approvedList.filter((c) => c.scope === "runtime").map((c) => c.command));
  const sent = (await peers.cliLog(from)).map((e) => (e.line ?? e.exec ?? "").trim()).filter((l) => runtime.has(l));
  assert.equal(sent.at(-1), "display logbuffer", sent.join(" | "));
  assert.deepEqual(new Set(sent), runtime);
  // The capability command that returned output is remembered.
  const remembered = await page.evaluate(() => JSON.parse(localStorage.getItem("opsCommandExperiences") ?? "[]"));
  assert.deepEqual(remembered.map((e) => [e.capability, e.command, e.source, e.successCount]), [["device_version", "display version", "successful_execution", 1]]);
  await locator.getByRole("button", { name: "导出" }).waitFor();
  await screenshot(page, "workbench-diagnosis-zh");

  // The next diagnosis of the device asks for it first, as remembered.
  const next = await ask("核心交换机 10.0.0.1 丢包 版本");
  const [first] = commandsOf((await detail(next.message.runId)).approvals[0]);
  assert.deepEqual(first, { key: "cap_device_version", label: "版本信息（记忆）", command: "display version", source: "device", scope: "runtime" });
  await next.locator.getByTestId("approvals-pending").getByText("记忆").first().waitFor();
});

/** The logins sshd accepted for a scripted CLI so far. */
async function cliLogins(user = "tess-vrp") {
  const log = await readFile(path.join(peers.dir, "sshd.log"), "utf8");
  return log.split("\n").filter((l) => l.includes(`Accepted password for ${user} `)).length;
}

test("the approved reads and the configuration read run in one login, every answer is analysed and nothing blames the network", async (t) => {
  if (skipWithoutPeers(t, peers)) return;
  const { locator, message } = await ask("核心交换机 10.0.0.1 丢包 版本");
  const listed = commandsOf((await detail(message.runId)).approvals[0]);
  const runtime = listed.filter((c) => c.scope === "runtime");
  assert.deepEqual(runtime.map((c) => c.command).sort(), ["display cpu-usage", "display interface brief", "display logbuffer", "display memory-usage", "display version"]);
  const logins = await cliLogins();
  await approve(locator);

  const d = await detail(message.runId);
  assert.equal(d.run.status, "completed");
  const collected = outputOf(d, "runtime_collection");
  assert.deepEqual([...collected.executedCommandKeys].sort(), runtime.map((c) => c.key).sort());
  assert.deepEqual(collected.collectionErrors, []);
  // Every answer is read: interfaces, CPU, memory, the version and the whole log buffer.
  const data = collected.collectionResult.data;
  assert.deepEqual(data.interfaces.map((i) => [i.interface, i.physical]), [["GE0/0/1", "up"], ["GE0/0/2", "up"], ["GE0/0/3", "down"]]);
  assert.equal(data.cpuUsage.current, 12);
  assert.equal(data.memoryUsage.usage, 40);
  assert.match(data.customResults.find((c) => c.key === "cap_device_version").output, /VRP \(R\) software/);
  assert.equal(data.logs.at(-1).message, "Fan 1 of slot 1 works normally.");
  // Two rounds (the logs apart) and the configuration read, all in one login.
  assert.equal((await cliLogins()) - logins, 1);
  const findings = JSON.parse(d.run.diagnosis_json).findings;
  assert.ok(findings.some((f) => f.id === "interface_state_1"), JSON.stringify(findings));
  assert.equal(findings.some((f) => f.id === "runtime_connectivity_unavailable"), false);
  const text = await locator.locator(".workbench-message-text").innerText();
  assert.doesNotMatch(text, /ACL|防火墙|运行态采集超时/);
});

test("with most reads failing, the diagnosis names no cause from the configuration's shutdown, caps its confidence and says so, in one login with enable", async (t) => {
  if (skipWithoutPeers(t, peers)) return;
  const { locator, message } = await ask("检查一下接入交换机 10.0.0.3 是否正常 版本");
  const listed = commandsOf((await detail(message.runId)).approvals[0]);
  // The CPU read and the health check are the same command: asked once.
  assert.equal(listed.filter((c) => c.command === "show processes cpu").length, 1, JSON.stringify(listed));
  // While it waits, the read approval's entry says what waits.
  await trace().getByText(`等待确认：${listed.length} 条只读命令尚未执行`).first().waitFor();
  const logins = await cliLogins("tess-ios");
  await approve(locator);

  const d = await detail(message.runId);
  assert.equal(d.run.status, "completed");
  assert.equal((await cliLogins("tess-ios")) - logins, 1);
  const runtime = outputOf(d, "runtime_collection");
  assert.deepEqual(runtime.executedCommandKeys, ["cap_device_version"]);
  const failed = listed.filter((c) => c.scope === "runtime" && c.key !== "cap_device_version").map((c) => c.command);
  assert.equal(runtime.summary, `已采集 1 条运行态命令，${failed.length} 条失败：${failed.join("、")}`);
  // The configuration was read in enable view, in the same login.
  assert.equal(outputOf(d, "config_collection").source, "live_ssh");
  const diagnosis = JSON.parse(d.run.diagnosis_json);
  assert.ok(diagnosis.findings.some((f) => f.id === "config_shutdown"), JSON.stringify(diagnosis.findings));
  assert.ok(!diagnosis.rootCauseCandidates.some((c) => c.title === "协议状态与配置存在不一致"), JSON.stringify(diagnosis.rootCauseCandidates));
  assert.ok(diagnosis.confidence <= diagnosis.confidenceCap.cap, JSON.stringify(diagnosis.confidenceCap));
  const text = await locator.locator(".workbench-message-text").innerText();
  assert.match(text, new RegExp(`${failed.length}/${failed.length + 1} 条运行态读取未成功：置信度上限 \\d+%`));
  assert.doesNotMatch(text, /协议状态与配置存在不一致/);
  await screenshot(page, "workbench-diagnosis-failed-reads-zh");
});

test("the same device behind a closed SSH port is named unreachable", async (t) => {
  if (skipWithoutPeers(t, peers)) return;
  const { locator, message } = await ask("汇聚交换机 10.0.0.2 丢包 版本");
  await approve(locator);
  const d = await detail(message.runId);
  const collected = outputOf(d, "runtime_collection");
  assert.equal(collected.collectionResult, null);
  assert.ok(collected.collectionErrors.some((e) => e.includes(`Failed to connect to 127.0.0.1:${closedPort}`)), collected.collectionErrors.join("\n"));
  const findings = JSON.parse(d.run.diagnosis_json).findings;
  assert.deepEqual(findings.map((f) => f.id), ["runtime_connectivity_unavailable"]);
  assert.match(await locator.locator(".workbench-message-text").innerText(), /设备实时连接不可用/);
});

test("a Linux server is read with its own commands and answered with live figures; a configuration command slipped in is refused", async (t) => {
  if (skipWithoutPeers(t, peers)) return;
  const { locator, message } = await ask("127.0.1.3 内存 负载 异常");
  const listed = commandsOf((await detail(message.runId)).approvals[0]);
  assert.deepEqual(listed.map((c) => c.command).slice(0, 3), ["uname -a", "uptime", "ip addr"]);
  assert.ok(listed.some((c) => c.command === "free -h"));

  // A write slipped into the list: the core refuses the corrected approval and it stays pending.
  const card = locator.getByTestId("approvals-pending");
  await card.getByRole("textbox", { name: "命令 1", exact: true }).fill("reboot");
  await card.getByRole("button", { name: "批准并继续" }).click();
  await trace().locator(".trace-error").first().waitFor({ timeout: 30000 });
  await free();
  assert.equal((await detail(message.runId)).approvals[0].status, "pending");
  assert.equal(commandsOf((await detail(message.runId)).approvals[0])[0].command, "uname -a");

  // The engineer keeps what the question needs: the system, the load and the memory.
  const keep = new Set(["uname -a", "uptime", "free -h"]);
  for (const [i, c] of listed.entries()) {
    await card.getByRole("textbox", { name: `命令 ${i + 1}`, exact: true }).fill(keep.has(c.command) ? c.command : "");
  }
  await approve(locator);
  const d = await detail(message.runId);
  assert.equal(d.run.status, "completed");
  assert.notEqual(outputOf(d, "runtime_collection").collectionResult, null);
  const text = await locator.locator(".workbench-message-text").innerText();
  assert.match(text, /- 运行态：实时 SSH\/Telnet 采集（[^）]*内存 [\d.]+%[^）]*负载 [\d.]+ \/ [\d.]+ \/ [\d.]+）/);
  assert.deepEqual(problems, []);
});

test("in English the finished diagnosis reads English, from the example questions to the answer", async (t) => {
  await openRoute(page, "#/settings?tab=appearance", page.getByRole("button", { name: /English/ }).first());
  await page.getByRole("button", { name: /English/ }).first().click();
  await openRoute(page, "#/operations-workbench", query());
  await newSession();
  const examples = await page.locator(".workbench-examples button").allInnerTexts();
  assert.deepEqual(examples, ["Packet loss on core switch 10.0.0.1", "How to troubleshoot OSPF neighbor faults", "Write me a batch deployment script"]);
  if (skipWithoutPeers(t, peers)) return;
  // A model that answers the rewording in the language it is asked for.
  await storeSet(bridge, "model-config.json", "providers", {
    custom: {
      provider: "custom", apiKey: encryptedKey("sk-peer"), baseUrl: ai.url("/v1"), modelName: "gpt-peer", is_default: true,
      temperature: 0.2, maxTokens: 2000, topP: 1, enabled: true,
      testSettings: { timeout: 20000, retryCount: 0, testMessage: "Hello", autoTestOnSave: false },
    },
  });
  await ai.script(CHAT_PATH, [
    { when: "in English", chat: { content: "Only a partial judgement is possible: interface GE0/0/3 is down." } },
    { chat: { content: "pong" } },
  ]);
  await openRoute(page, "#/settings", page.getByRole("heading").first());
  await openRoute(page, "#/operations-workbench", query());
  await page.locator(".workbench-examples button").first().click();
  await query().press("Enter");
  const locator = replies().first();
  await locator.getByTestId("approvals-pending").waitFor({ timeout: 90000 });
  await free();
  await screenshot(page, "workbench-diagnosis-approval-en");
  await approve(locator);
  const text = await locator.innerText();
  for (const heading of ["Conclusion", "Confirmed abnormal facts", "Root-cause candidates", "Data sources", "Evidence gaps", "Recommended checks", "Actions awaiting approval"]) {
    assert.match(text, new RegExp(`^${heading}$`, "m"));
  }
  // Nothing Chinese but the device's own name.
  assert.equal(CJK.test(text.replaceAll("核心交换机", "")), false, text);
  assert.equal(CJK.test((await trace().innerText()).replaceAll("核心交换机", "")), false, await trace().innerText());
  await screenshot(page, "workbench-diagnosis-en");
  assert.deepEqual(problems, []);
});

/** The model key in the store's form (OpenSSL enc, salted, MD5 key derivation) under the test's passphrase. */
function encryptedKey(plain) {
  return execFileSync("openssl", ["enc", "-aes-256-cbc", "-md", "md5", "-a", "-A", "-pass", `pass:${MODEL_PASSPHRASE}`], { input: plain }).toString().trim();
}
