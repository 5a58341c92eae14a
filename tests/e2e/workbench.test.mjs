// The operations workbench against the real core, a simulated model (the AI
// peer, reached by the page itself) and the scripted device CLI behind sshd:
// the home page's empty state, rule answers without a model, the diagnosis
// with its read approval (corrected before it is decided), session grants
// that spare the question until they lapse, a script that opens batch deployment, stop and the
// watchdog on the page's fake clock, the export into the vault, the plan
// path with a model (synthesis, refusals, a live read asked for, verified
// diagnosis, the session read back after a reload), and screenshots in both
// languages. Run records are read back through the core.
import assert from "node:assert/strict";
import { execFile, execFileSync } from "node:child_process";
import { mkdtemp, readdir, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { promisify } from "node:util";
import { startAiPeer } from "../peers/ai_peers.mjs";
import { skipWithoutPeers, startDevicePeers } from "./device-peers.mjs";
import { invokeOk, openRoute, screenshot, scriptDialog, seedDataFile, startPageTest, stopAll, storeSet, takeNotice } from "./harness.mjs";

const run = promisify(execFile);
const DIAGNOSIS = "核心交换机 10.0.0.1 丢包";
const WAITING = "诊断已进入固定取证手册，等待你确认本次只读实时采集后继续执行。";
const REWORDED = "核心交换机 10.0.0.1 的丢包需结合接口错误计数进一步确认。";
const SECTIONS = ["结论", "已确认异常事实", "根因候选", "数据来源", "证据缺口", "建议检查", "审批前动作"];
const STAGES = ["device_lock", "evidence_source", "read_approval", "runtime_collection", "config_collection", "rule_analysis", "result_synthesis"];
const CHAT_PATH = "/v1/chat/completions";
const MODEL_PASSPHRASE = "wb-model-passphrase";

let peers = null;
let ai;
let app;
let bridge;
let page;
let problems = [];
let device;
let vault;
/** Model requests the page is made to wait on, and whether new ones are held. */
const held = [];
let holdModel = false;
let onHeld = () => {};
/** Resolves when the page's next model request is held. */
const nextHeld = () => new Promise((resolve) => (onHeld = resolve));

const query = () => page.locator('textarea[name="workbench-query"]');
const replies = () => page.getByTestId("message-assistant");
const trace = () => page.getByTestId("trace");
const needsPeers = (t) => skipWithoutPeers(t, peers);
const detail = (runId) => invokeOk(bridge, "agent_get_run_detail", { runId });
const stepOf = (d, key) => d.steps.find((s) => s.step_key === key);
const outputOf = (d, key) => JSON.parse(stepOf(d, key)?.output_json ?? "null");
const grantOf = (sessionId) => invokeOk(bridge, "agent_get_session_grant", { sessionId, deviceId: device.id, grantType: "diagnostic_live_read" });

/** The open session as the page keeps it: {id, messages}. */
async function openSession() {
  return page.evaluate(() => {
    // The signed-in account's own keys.
    const mine = (key) => Object.keys(localStorage).find((k) => k.startsWith(`${key}:`)) ?? key;
    const sessions = JSON.parse(localStorage.getItem(mine("operations_workbench_sessions")) ?? "[]");
    const id = localStorage.getItem(mine("operations_workbench_active_session_id"));
    return sessions.find((s) => s.id === id);
  });
}

/** Sends a question and waits until its answer is in and the input is free again; answers the reply's locator and record. */
async function ask(text) {
  const before = await replies().count();
  await query().fill(text);
  await query().press("Enter");
  await replies().nth(before).waitFor({ timeout: 90000 });
  await page.locator('textarea[name="workbench-query"]:not([disabled])').waitFor({ timeout: 90000 });
  const session = await openSession();
  return { locator: replies().nth(before), message: session.messages.at(-1), sessionId: session.id };
}

// Each session's terminal set-up (the template's paging command, then the core's own), not a command of the run.
const PAGING = new Set(["screen-length disable", "screen-length 0 temporary"]);

/** Lines the scripted CLI received since `from` bytes of its log, the paging commands left out. */
async function sentLines(from) {
  const entries = await peers.cliLog(from);
  return entries.map((e) => (e.line ?? e.exec ?? "").trim()).filter((l) => l !== "" && !PAGING.has(l));
}

/** The model key in the store's form (OpenSSL enc, salted, MD5 key derivation) under the test's passphrase. */
function encryptedKey(plain) {
  return execFileSync("openssl", ["enc", "-aes-256-cbc", "-md", "md5", "-a", "-A", "-pass", `pass:${MODEL_PASSPHRASE}`], { input: plain }).toString().trim();
}

const commandsOf = (approval) => JSON.parse(approval.payload_json).commands;

async function newSession() {
  await page.getByRole("button", { name: /^(新建会话|New Session)$/ }).click();
  await page.getByTestId("workbench-empty").waitFor();
}

/** Remounts the page so it reads the model and vault configuration afresh. */
async function reopen() {
  await openRoute(page, "#/settings", page.getByRole("heading").first());
  await openRoute(page, "#/operations-workbench", query());
  await page.getByTestId("model-line").or(page.getByTestId("messages")).first().waitFor();
}

before(async () => {
  peers = await startDevicePeers("tess-e2e-wb-");
  ai = await startAiPeer();
  vault = await mkdtemp(path.join(tmpdir(), "tess-wb-vault-"));
  app = await startPageTest({
    beforeSignIn: async ({ page: p, bridge: b }) => {
      // The passphrase the page encrypts model keys with, known to the test.
      await seedDataFile(b, "branding.json", { encryptionKey: MODEL_PASSPHRASE });
      // Timers run on their own until a test moves the clock (the watchdog).
      await p.clock.install();
      // The peer sends no cross-origin headers; the web view's own fetch needs them.
      await p.route(`http://127.0.0.1:${ai.http}/**`, async (route) => {
        const cors = { "access-control-allow-origin": "*", "access-control-allow-headers": "*", "access-control-allow-methods": "*" };
        if (route.request().method() === "OPTIONS") return route.fulfill({ status: 204, headers: cors });
        if (holdModel) {
          held.push(route);
          return onHeld();
        }
        const response = await route.fetch({ timeout: 60000 });
        return route.fulfill({ response, headers: { ...response.headers(), ...cors } });
      });
    },
    bundle: ["inventory", "tessInventory"],
    devices: peers ? { core: { name: "核心交换机", ip: "10.0.0.1", vendor: "华为", model: "S6730", sshConfig: peers.ssh("tess-vrp") } } : undefined,
  });
  ({ bridge, page, problems } = app);
  device = app.devices.core;
  // The vault is the folder the user chose in the core's dialog.
  await scriptDialog(bridge, vault);
  assert.equal(await invokeOk(bridge, "plugin:dialog|open", { directory: true }), vault);
  await invokeOk(bridge, "set_obsidian_vault_config", { request: { vaultRoot: vault } });
  await reopen();
});

after(async () => {
  for (const route of held.splice(0)) await route.abort().catch(() => {});
  await stopAll(app, ai, peers);
  if (vault) await rm(vault, { recursive: true, force: true });
});

test("the home page says what it can do, and without a model a question gets the rules' answer and the reason", async () => {
  const empty = page.getByTestId("workbench-empty");
  await empty.getByText("我可以帮你做设备查询、状态查看、故障定位、知识库检索和部署方案生成。").waitFor();
  assert.match(await page.getByTestId("model-line").innerText(), /尚未配置可用的大模型.*去配置模型/);
  await screenshot(page, "workbench-empty-zh");

  const { locator, message } = await ask("你好");
  assert.notEqual((await locator.locator(".workbench-message-text").innerText()).trim(), "");
  assert.equal(await locator.getByTestId("fallback-note").innerText(), "已按内置规则回答：未配置可用的大模型");
  const d = await detail(message.runId);
  assert.equal(d.run.status, "completed");
  assert.equal(d.run.summary, message.content);
  assert.deepEqual(JSON.parse(d.run.result_json).fallback, { kind: "rules", reason: "mastra_provider_unsupported" });
  assert.equal(await page.getByRole("button", { name: "停止" }).count(), 0);
});

test("with the simulated model configured, the home page names it", async () => {
  await storeSet(bridge, "model-config.json", "providers", {
    custom: {
      provider: "custom", apiKey: encryptedKey("sk-peer"), baseUrl: ai.url("/v1"), modelName: "gpt-peer", is_default: true,
      temperature: 0.2, maxTokens: 2000, topP: 1, enabled: true,
      testSettings: { timeout: 20000, retryCount: 0, testMessage: "Hello", autoTestOnSave: false },
    },
  });
  await ai.script(CHAT_PATH, [{ when: "网络运维诊断总结助手", chat: { content: REWORDED } }, { chat: { content: "pong" } }]);
  await reopen();
  await newSession();
  await page.getByTestId("model-line").filter({ hasText: "gpt-peer" }).waitFor();
});

test("a diagnosis asks once for the live read, and what was approved, as corrected, is all that reaches the device", async (t) => {
  if (needsPeers(t)) return;
  const { locator, message, sessionId } = await ask(DIAGNOSIS);
  assert.match(await locator.innerText(), new RegExp(WAITING));
  let d = await detail(message.runId);
  assert.equal(d.run.status, "approval_pending");
  assert.deepEqual(d.steps.map((s) => s.step_key), ["intent", "device_lock", "evidence_source", "read_approval"]);
  assert.equal(stepOf(d, "read_approval").step_kind, "approval");
  assert.equal(d.approvals.length, 1);
  const [asked] = d.approvals;
  assert.equal(asked.action_type, "diagnostic_live_read");
  assert.equal(asked.status, "pending");
  const listed = commandsOf(asked);
  assert.ok(listed.some((c) => c.key === "get_interfaces") && listed.some((c) => c.scope === "config"), JSON.stringify(listed));
  await screenshot(page, "workbench-approval-zh");

  // The engineer narrows the first command before approving.
  const card = locator.locator('.workbench-approval[data-status="pending"]');
  const corrected = `${listed[0].command} | include GE`;
  await card.getByRole("textbox", { name: "命令 1" }).fill(corrected);
  const from = await peers.cliLogSize();
  await card.getByRole("button", { name: "批准并继续" }).click();
  // The run's trace is read back while the decision runs (every 1200 ms).
  await trace().getByText("运行态采集").first().waitFor({ timeout: 60000 });
  await locator.locator('.workbench-approval[data-status="approved"]').waitFor({ timeout: 90000 });
  await page.locator('textarea[name="workbench-query"]:not([disabled])').waitFor({ timeout: 90000 });

  d = await detail(message.runId);
  assert.equal(d.run.status, "completed");
  assert.deepEqual([...new Set(d.steps.map((s) => s.step_key))].filter((k) => STAGES.includes(k)), STAGES);
  const approved = d.approvals[0];
  assert.equal(approved.status, "approved");
  const expected = [corrected, ...listed.slice(1).map((c) => c.command)];
  assert.deepEqual(commandsOf(approved).map((c) => c.command), expected);
  const grant = await grantOf(sessionId);
  assert.equal(grant?.approval_id, approved.approval_id);
  // Only the approved commands reached the device, the corrected one as corrected.
  const sent = await sentLines(from);
  assert.deepEqual([...new Set(sent)].sort(), [...expected].sort());
  const text = await locator.locator(".workbench-message-text").innerText();
  for (const heading of SECTIONS) assert.match(text, new RegExp(`^${heading}$`, "m"));
  assert.match(text, new RegExp(REWORDED));
  await screenshot(page, "workbench-answer-zh");
});

test("the same device in the same session is not asked again, and that answer is exported into the vault", async (t) => {
  if (needsPeers(t)) return;
  const from = await peers.cliLogSize();
  const { locator, message } = await ask(DIAGNOSIS);
  const d = await detail(message.runId);
  assert.equal(d.run.status, "completed");
  assert.deepEqual(d.approvals, []);
  assert.equal(outputOf(d, "read_approval").summary, "检测到当前会话已授权该设备实时只读诊断");
  await trace().getByText("检测到当前会话已授权该设备实时只读诊断").first().waitFor();
  assert.ok((await sentLines(from)).length > 0);

  await locator.getByRole("button", { name: "导出" }).click();
  const dialog = page.locator('[aria-labelledby="global-dialog-title"]');
  await dialog.getByText("创建导出目录").waitFor();
  await dialog.getByRole("button", { name: "创建并导出" }).click();
  await dialog.getByText("已保存到知识库").waitFor();
  const notice = await takeNotice(page);
  assert.equal(notice.title, "已保存到知识库");
  const files = await readdir(path.join(vault, "Tessaline Outputs"));
  assert.equal(files.length, 1);
  assert.match(await readFile(path.join(vault, "Tessaline Outputs", files[0]), "utf8"), new RegExp(REWORDED));
});

test("a lapsed grant asks again; a rejection collects nothing; a new session asks again", async (t) => {
  if (needsPeers(t)) return;
  const { id: first } = await openSession();
  // Nine hours on in the store: the grant has lapsed.
  await run("sqlite3", [bridge.dataFile("memory.db"), `.timeout 5000`,
    `UPDATE agent_session_grants SET updated_at = updated_at - ${9 * 3600 * 1000} WHERE session_id = '${first}'`]);
  const lapsed = await ask(DIAGNOSIS);
  assert.equal((await detail(lapsed.message.runId)).run.status, "approval_pending");

  const from = await peers.cliLogSize();
  await lapsed.locator.getByRole("button", { name: "拒绝" }).click();
  await lapsed.locator.locator('.workbench-approval[data-status="rejected"]').waitFor({ timeout: 60000 });
  await page.locator('textarea[name="workbench-query"]:not([disabled])').waitFor();
  const d = await detail(lapsed.message.runId);
  assert.equal(d.run.status, "completed");
  assert.deepEqual(outputOf(d, "runtime_collection").collectionErrors, ["实时只读采集未获批准"]);
  assert.equal(outputOf(d, "read_approval").summary, "用户未批准实时只读采集，本次按可用本地证据继续");
  assert.deepEqual(await sentLines(from), []);

  await newSession();
  const fresh = await ask(DIAGNOSIS);
  assert.notEqual(fresh.sessionId, first);
  const asked = await detail(fresh.message.runId);
  assert.equal(asked.run.status, "approval_pending");
  assert.equal(asked.approvals.length, 1);
  assert.equal(await grantOf(fresh.sessionId), null);
});

/** The step rows of a run as the page wrote them, last write of each key. */
const stepKeys = (d) => [...new Set(d.steps.map((s) => s.step_key))];
const resultOf = (d) => JSON.parse(d.run.result_json);
const SCHEDULER = "Scheduler Agent";
const planAnswer = (tasks) => ({ when: SCHEDULER, chat: { content: JSON.stringify({ completionMode: "single_result", tasks }) } });
const planTask = (toolName, agentName = "OpsAgent", mode = "auto_read") => ({ agentName, toolName, mode, timeoutMs: 25000 });

test("with a model the plan path synthesises the answer, falls back when the model fails, and the gate and contracts refuse what they must", async () => {
  await newSession();
  const answer = "你的清单里有 1 台设备：核心交换机。";
  await ai.script(CHAT_PATH, [planAnswer([planTask("asset_query", "AssetAgent")]), { when: "Synthesis Agent", chat: { content: JSON.stringify({ answer }) } }, { chat: { content: "pong" } }]);
  let { message } = await ask("有哪些设备");
  let d = await detail(message.runId);
  assert.deepEqual(stepKeys(d), ["intent", "scheduler", "task_1_asset_query", "synthesis"]);
  assert.deepEqual(
    (({ agent_name, tool_name, timeout_ms, status }) => ({ agent_name, tool_name, timeout_ms, status }))(stepOf(d, "synthesis")),
    { agent_name: "SynthesisAgent", tool_name: "result_synthesis", timeout_ms: 20000, status: "success" },
  );
  assert.equal(d.run.summary, answer);
  const stored = resultOf(d);
  assert.deepEqual(stored.finalResult.runState.plan.tasks.map((t) => t.taskId), ["task_1_asset_query"]);
  assert.equal(stored.finalResult.runState.answer, answer);
  for (const e of stored.trace) {
    assert.match(e.checkpointId, new RegExp(`^checkpoint_${e.stepId}_\\d+$`));
    assert.equal(typeof e.timeoutMs, "number");
    assert.equal(e.statusReason, "completed");
    assert.equal(typeof e.retryable, "boolean");
  }

  // The synthesis answer unreadable: the tasks' messages and the degraded note.
  await ai.script(CHAT_PATH, [planAnswer([planTask("asset_query", "AssetAgent")]), { when: "Synthesis Agent", chat: { content: "不是 JSON" } }, { chat: { content: "pong" } }]);
  ({ message } = await ask("有哪些设备"));
  d = await detail(message.runId);
  assert.match(d.run.summary, /^当前设备清单：\n- 核心交换机 \(10\.0\.0\.1\)[^]*\n\n部分步骤已降级或缺少证据，结果已按当前可用信息返回。$/);

  const refused = [
    [[planTask("deploy_plan", "DeployAgent")], "task_1_deploy_plan", /^deploy_plan 是写类或变更类工具，必须进入人工审批。$/],
    [[planTask("suggest_actions", "SynthesisAgent")], "task_1_suggest_actions", /^工具输入不符合契约：缺少诊断的建议检查/],
  ];
  for (const [tasks, key, text] of refused) {
    await ai.script(CHAT_PATH, [planAnswer(tasks), { chat: { content: "pong" } }]);
    ({ message } = await ask("有哪些设备"));
    d = await detail(message.runId);
    assert.equal(d.run.status, "failed", key);
    assert.equal(stepOf(d, key).status, "error");
    assert.match(stepOf(d, key).error_text, text);
    assert.deepEqual(d.approvals, []);
  }
  // Nothing was drafted: the deploy module never asked the model for a script.
  assert.equal((await ai.requests()).filter((r) => (r.body ?? "").includes("生成可执行的设备配置脚本")).length, 0);
});

test("a plan that reads the device asks first; approved, the device gets exactly those commands and the diagnosis is verified; after a reload the session is rebuilt from the records", async (t) => {
  if (needsPeers(t)) return;
  await newSession();
  const diagnosis = { summary: "GE0/0/1 物理层 down，需要检查光模块。", probableRootCauses: [{ title: "链路物理层异常", confidence: 0.7, rationale: "接口 down" }], evidence: [], missingEvidence: [], recommendedChecks: ["检查 GE0/0/1 光模块与对端端口"], confidence: 0.7 };
  // The scripted CLI answers a line in about a second and a half: the plan gives the collection the longest limit.
  const plan = [{ ...planTask("collect_runtime_evidence"), timeoutMs: 60000 }, planTask("synthesize_diagnosis", "SynthesisAgent"), planTask("suggest_actions", "SynthesisAgent")];
  await ai.script(CHAT_PATH, [planAnswer(plan), { when: "故障定位专家", chat: { content: JSON.stringify(diagnosis) } }, { chat: { content: "pong" } }]);
  const before = (await ai.requests()).length;
  const from = await peers.cliLogSize();
  const { locator, message } = await ask("10.0.0.1 是哪台设备");
  let d = await detail(message.runId);
  assert.equal(d.run.status, "approval_pending");
  const [asked] = d.approvals;
  assert.equal(asked.task_id, "task_1_collect_runtime_evidence");
  assert.equal(asked.action_type, "diagnostic_live_read");
  const listed = commandsOf(asked).map((c) => c.command);
  assert.ok(listed.length > 0);
  assert.deepEqual(await sentLines(from), []);

  await locator.getByRole("button", { name: "批准并继续" }).click();
  await locator.locator('.workbench-approval[data-status="approved"]').waitFor({ timeout: 90000 });
  await page.locator('textarea[name="workbench-query"]:not([disabled])').waitFor({ timeout: 90000 });
  d = await detail(message.runId);
  assert.equal(d.run.status, "completed", `${d.run.summary} ${JSON.stringify(d.steps.map((s) => [s.step_key, s.status, s.error_text]))}`);
  assert.deepEqual([...new Set(await sentLines(from))].sort(), [...new Set(listed)].sort());
  // The collected evidence reached the model's diagnosis prompt.
  const prompt = (await ai.requests()).slice(before).find((r) => (r.body ?? "").includes("故障定位专家"));
  assert.match(prompt.body, /运行态摘要：\\n(?!无运行态采集结果)/);
  const stored = resultOf(d);
  const verifier = stored.trace.find((e) => e.agentName === "VerifierAgent");
  assert.equal(verifier.toolName, "verify_evidence_support");
  assert.ok(stored.data.diagnosis.verificationReport);
  assert.ok(stored.data.evidenceLedger.some((e) => e.kind === "verification"));
  assert.equal(JSON.parse(d.run.diagnosis_json).summary, stored.data.diagnosis.summary);
  assert.equal(outputOf(d, "task_3_suggest_actions").data.output.suggestedActions[0].description, diagnosis.recommendedChecks[0]);
  assert.equal(typeof stored.approvals[0].payload, "object");

  // A reload with the page's own copies of trace and approvals gone: both come back from the records; an unknown run is skipped.
  const shown = await openSession();
  const reply = shown.messages.at(-1);
  await page.evaluate((id) => {
    const key = Object.keys(localStorage).find((k) => k.startsWith("operations_workbench_sessions:"));
    const sessions = JSON.parse(localStorage.getItem(key));
    const s = sessions.find((x) => x.id === id);
    s.traceHistory = [];
    s.messages = s.messages.map((m) => ({ ...m, approvals: undefined, diagnosis: undefined }));
    s.messages.push({ id: "msg_gone", role: "assistant", content: "已不存在的运行", createdAt: Date.now(), runId: "workbench_run_1_gone00" });
    localStorage.setItem(key, JSON.stringify(sessions));
  }, shown.id);
  await page.reload();
  await trace().getByText("结果合成").first().waitFor({ timeout: 30000 });
  await replies().filter({ hasText: "已不存在的运行" }).waitFor();
  const back = (await openSession()).messages.find((m) => m.id === reply.id);
  assert.equal(back.approvals[0].status, "approved");
  assert.equal(back.diagnosis.summary, reply.diagnosis.summary);
  assert.ok((await openSession()).traceHistory.some((e) => e.id === `trace_${message.runId}_task_1_collect_runtime_evidence`));

  // In a new session the read is asked again; rejected, the plan goes on without it.
  await newSession();
  const rejectFrom = await peers.cliLogSize();
  const second = await ask("10.0.0.1 是哪台设备");
  await second.locator.getByRole("button", { name: "拒绝" }).click();
  await second.locator.locator('.workbench-approval[data-status="rejected"]').waitFor({ timeout: 60000 });
  await page.locator('textarea[name="workbench-query"]:not([disabled])').waitFor({ timeout: 60000 });
  d = await detail(second.message.runId);
  assert.equal(d.run.status, "completed");
  assert.equal(stepOf(d, "task_1_collect_runtime_evidence").error_text, "实时只读采集未获批准");
  assert.equal(resultOf(d).partial, true);
  assert.deepEqual(await sentLines(rejectFrom), []);
  assert.deepEqual(problems, []);
});

test("a script request becomes a write approval; approving opens batch deployment with the draft and runs nothing", async (t) => {
  if (needsPeers(t)) return;
  const script = "vlan 10\n description office";
  await ai.script(CHAT_PATH, [{ when: "生成可执行的设备配置脚本", chat: { content: script } }, { chat: { content: "pong" } }]);
  const invoked = [];
  const record = (r) => {
    const m = /\/invoke\/([^/?]+)$/.exec(r.url());
    if (m) invoked.push(decodeURIComponent(m[1]));
  };
  const { locator, message } = await ask("给我写一个批量下发脚本，设备 10.0.0.1");
  const d = await detail(message.runId);
  assert.equal(d.run.status, "completed");
  assert.equal(JSON.parse(d.run.result_json).status, "approval_pending");
  const [approval] = d.approvals;
  assert.equal(approval.action_type, "open_batch_deployment");
  assert.deepEqual(JSON.parse(approval.payload_json), { ...JSON.parse(approval.payload_json), script, deviceIds: [device.id] });

  const from = await peers.cliLogSize();
  page.on("request", record);
  await locator.getByRole("button", { name: "批准并继续" }).click();
  await page.waitForURL(/#\/batch-deployment/);
  // The page took the draft: the script in its editor, nothing started.
  await page.getByTestId("deploy-draft").waitFor();
  assert.equal(await page.locator('textarea[name="deploy-script"]').inputValue(), script);
  assert.equal((await detail(message.runId)).approvals[0].status, "approved");
  page.off("request", record);
  assert.deepEqual(invoked.filter((c) => /^(execute_|connect_|upload_file)/.test(c)), []);
  assert.deepEqual(await sentLines(from), []);
  await openRoute(page, "#/operations-workbench", query());
});

test("stop, or the watchdog after 150000 ms, leaves the run cancelled", async () => {
  for (const how of ["stop", "watchdog"]) {
    holdModel = true;
    const asked = nextHeld();
    const before = await replies().count();
    await query().fill("你好");
    await query().press("Enter");
    // The intent agent's request is in flight and held.
    await asked;
    if (how === "stop") await page.getByRole("button", { name: "停止" }).click();
    else await page.clock.fastForward(150000);
    const reply = replies().nth(before);
    await reply.getByText("当前运行已取消。").waitFor();
    const { messages } = await openSession();
    const d = await detail(messages.at(-1).runId);
    assert.equal(d.run.status, "cancelled", how);
    assert.equal(d.run.summary, "当前运行已取消。");
    await trace().getByText("运行已取消").first().waitFor();
    holdModel = false;
    for (const route of held.splice(0)) await route.abort();
  }
});

test("the page in English: empty, waiting for the read approval, and the finished seven-section answer", async (t) => {
  await openRoute(page, "#/settings?tab=appearance", page.getByRole("button", { name: /English/ }).first());
  await page.getByRole("button", { name: /English/ }).first().click();
  await openRoute(page, "#/operations-workbench", query());
  await newSession();
  await page.getByText("I can look up devices, check their status, locate faults").waitFor();
  await screenshot(page, "workbench-empty-en");
  assert.deepEqual(problems, []);
  if (needsPeers(t)) return;
  const { locator } = await ask(DIAGNOSIS);
  const card = locator.locator('.workbench-approval[data-status="pending"]');
  await card.getByRole("button", { name: "Approve and Continue" }).waitFor();
  await screenshot(page, "workbench-approval-en");
  // Declined, the answer still has its seven sections, from the local evidence.
  await card.getByRole("button", { name: "Reject" }).click();
  await locator.locator('.workbench-approval[data-status="rejected"]').waitFor({ timeout: 60000 });
  const text = await locator.locator(".workbench-message-text").innerText();
  for (const heading of ["Conclusion", "Confirmed abnormal facts", "Root-cause candidates", "Data sources", "Evidence gaps", "Recommended checks", "Actions awaiting approval"]) {
    assert.match(text, new RegExp(`^${heading}$`, "m"));
  }
  await screenshot(page, "workbench-answer-en");
  assert.deepEqual(problems, []);
});
