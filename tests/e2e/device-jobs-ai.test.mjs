// One-click collection and AI inspection from the device page against the
// real core, the scripted device CLI behind sshd and telnetd, and the
// loopback AI peer: progress and artifacts in the task panel, the collection
// history, the prompt with the configuration's secrets masked, the scored
// report, and replies the model garbles or refuses.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { startAiPeer } from "../peers/ai_peers.mjs";
import { skipWithoutPeers, startDevicePeers } from "./device-peers.mjs";
import {
  callInPage,
  invokeOk,
  openRoute,
  readStoredDevices,
  screenshot,
  seedDataFile,
  startPageTest,
  stopAll,
  takeNotice,
  until,
} from "./harness.mjs";

const CHAT = "/v1/chat/completions";
// Secrets of a stored configuration that must never reach the model.
const SECRETS = ["Lu-Secret-4471", "Comm-Secret-9920", "Psk-Secret-3318"];
const SECRET_CONFIG = [
  "sysname SW1",
  "#",
  `local-user admin password irreversible-cipher ${SECRETS[0]}`,
  `snmp-agent community read cipher ${SECRETS[1]}`,
  "ike peer branch",
  ` pre-shared-key cipher ${SECRETS[2]}`,
  "#",
  "return",
].join("\n");
const VERDICT = {
  score: 62,
  issues: [
    {
      severity: "critical",
      category: "security",
      description: "Telnet 服务未关闭",
      recommendation: "关闭 Telnet，仅保留 SSH",
      fixScript: "undo telnet server enable",
    },
    { severity: "warning", category: "configuration", description: "未配置 NTP", recommendation: "配置 NTP 服务器" },
  ],
  baselineCompliance: { passed: 7, failed: 3, details: [{ item: "Telnet 服务已关闭", status: "fail", description: "telnet 开启" }] },
};

let peers = null;
let ai;
let app;
let bridge;
let page;
let problems = [];
let added = {};

const storedDevice = async (key) => (await readStoredDevices(bridge)).find((d) => d.id === added[key].id);
/** The stored device once `ready(device)` holds. */
const storedDeviceWhen = (key, what, ready) => until(`${key}: ${what}`, () => storedDevice(key), (d) => d && ready(d));
const readTaskHistory = () => page.evaluate(() => JSON.parse(localStorage.getItem("backgroundBatchTaskHistory") ?? "[]"));
/** The task history once its newest record of `kind` has ended. */
const taskHistory = (kind) =>
  until(`the ${kind} record`, readTaskHistory, (list) => list[0]?.kind === kind && ["completed", "failed"].includes(list[0]?.status));
/** The audit rows of `action` once one names `taskId`. */
const auditRowsFor = (action, taskId) =>
  until(`the audit entry of ${taskId}`, () => call("commercial_list_audit_logs", { actionFilter: action }), (rows) =>
    rows.some((r) => JSON.parse(r.detail_json).task_id === taskId),
  );
const chatRequests = async () => (await ai.requests()).filter((r) => r.method === "POST" && r.path === CHAT);
const call = (command, args) => invokeOk(bridge, command, args);

async function inPage(name, ...args) {
  const answer = await callInPage(page, "tessDeviceRuns", name, ...args);
  assert.equal(answer.error, undefined, answer.error);
  return answer.value;
}

/** Reads the global notice (title and message) and closes it. */
const notice = () => takeNotice(page, { timeout: 90000 });

async function tick(names) {
  for (const box of await page.getByRole("checkbox", { name: /^勾选 / }).all()) {
    const name = (await box.getAttribute("aria-label")).slice("勾选 ".length);
    if (names.includes(name)) await box.check();
    else if (name !== "本页") await box.uncheck();
  }
}

async function startJob(button) {
  await page.getByRole("button", { name: button, exact: true }).click();
  const confirm = page.getByTestId("job-confirm");
  await confirm.waitFor();
  return confirm;
}

/** Closes the finished task's panel so it covers nothing. */
async function closePanel() {
  const panel = page.getByTestId("one-click-task-panel");
  await panel.getByRole("button", { name: "关闭" }).click();
  await panel.waitFor({ state: "detached" });
}

async function selectDevice(name) {
  await page.getByRole("cell", { name, exact: true }).click();
}

before(async () => {
  peers = await startDevicePeers("tess-e2e-jobs-ai-");
  if (!peers) return;
  ai = await startAiPeer();
  app = await startPageTest({
    // A keyless model against the peer, stored before the page reads the file.
    beforeSignIn: ({ bridge }) =>
      seedDataFile(bridge, "model-config.json", {
        providers: {
          custom: {
            provider: "custom", apiKey: "", baseUrl: ai.url("/v1"), modelName: "gpt-peer", is_default: true,
            temperature: 0.2, maxTokens: 6000, topP: 1, enabled: true,
            testSettings: { timeout: 20000, retryCount: 0, testMessage: "Hello", autoTestOnSave: false },
          },
        },
      }),
    bundle: ["device-runs", "tessDeviceRuns"],
    devices: {
      vrp: {
        name: "sw-vrp", ip: "127.0.0.1", vendor: "华为", assetKind: "network", model: "S5700",
        sshConfig: peers.ssh("tess-vrp"),
      },
      telnet: {
        name: "r1-telnet", ip: "127.0.0.1", vendor: "思科", assetKind: "network", model: "C2960",
        telnetConfig: peers.telnet(),
      },
    },
  });
  ({ bridge, page, problems, devices: added } = app);
  // Collections read only version and configuration: every step costs a login and a pause.
  await page.evaluate((devices) => {
    const api = window.tessDeviceRuns;
    const keep = new Set(["get_version", "get_config", "disable_paging"]);
    const drop = (device) => Object.keys(api.resolveDeviceCommands(device)).filter((k) => !keep.has(k));
    const vendors = new Map(devices.map((d) => [d.vendor, drop(d)]));
    api.saveCommandTemplates(api.loadCommandTemplates().map((t) => (vendors.has(t.vendor) ? { ...t, removedKeys: vendors.get(t.vendor) } : t)));
  }, Object.values(added));
  await openRoute(page, "#/device-management", page.getByTestId("device-table"), page.getByRole("cell", { name: "r1-telnet", exact: true }));
});

after(() => stopAll(app, ai, peers));

const needsPeers = (t) => skipWithoutPeers(t, peers);

test("one-click collection of an SSH and a Telnet device: progress, reports, versions and the collection history", async (t) => {
  if (needsPeers(t)) return;
  await tick(["sw-vrp", "r1-telnet"]);
  const confirm = await startJob("一键采集");
  assert.equal(await confirm.getByTestId("job-plan").innerText(), "本次任务范围：已勾选设备。共 2 台，将执行 2 台，不执行 0 台。");
  const listed = await confirm.innerText();
  assert.match(listed, /sw-vrp \(127\.0\.0\.1\) · SSH/);
  assert.match(listed, /r1-telnet \(127\.0\.0\.1\) · Telnet/);
  for (const box of await confirm.getByRole("checkbox").all()) await box.uncheck();
  await confirm.getByRole("button", { name: "确认执行" }).click();

  // While the devices are collected the panel counts them.
  const panel = page.getByTestId("one-click-task-panel");
  await panel.waitFor();
  assert.match(await panel.getByTestId("task-status-line").innerText(), /^(执行中|采集完成，后台处理中) · [0-2] \/ 2$/);
  await screenshot(page, "device-jobs-ai-collecting");

  assert.deepEqual(await notice(), { title: "一键采集完成", message: "一键采集完成：成功 2 台设备" });
  await until("the panel's end line", () => panel.getByTestId("task-status-line").innerText(), (t) => t === "执行完成 · 2 / 2");
  assert.equal(await panel.getByTestId("task-percent").innerText(), "100%");

  const [record] = await taskHistory("collection");
  assert.equal(record.kind, "collection");
  assert.equal(record.status, "completed");
  assert.equal(record.message, "成功 2 台设备");
  assert.deepEqual(record.progress.map((p) => [p.deviceName, p.status]).sort(), [["r1-telnet", "success"], ["sw-vrp", "success"]]);
  const reports = Object.fromEntries(record.artifacts.map((a) => [a.deviceName, a]));
  for (const name of ["sw-vrp", "r1-telnet"]) {
    assert.match(reports[name].filename, new RegExp(`^采集分析报告-${name}-\\d{4}-\\d{2}-\\d{2}\\.md$`));
    assert.equal(reports[name].mimeType, "text/markdown;charset=utf-8");
    assert.match(reports[name].content, /^# 自动化采集 AI 分析报告/);
  }
  assert.match(reports["sw-vrp"].content, /sysname SW1/);
  assert.match(reports["r1-telnet"].content, /Cisco IOS/);

  // Each device keeps one snapshot; the switch's configuration becomes a version.
  for (const key of ["vrp", "telnet"]) {
    const device = await storedDeviceWhen(key, "its collection snapshot", (d) => d.collectionHistory?.length > 0);
    assert.equal(device.collectionHistory.length, 1);
    assert.equal(device.collectionHistory[0].success, true);
    assert.match(device.collectionHistory[0].id, /^collection-\d+-[0-9a-z]{6}$/);
  }
  const vrp = await storedDeviceWhen("vrp", "its collected version", (d) => d.configVersions?.length > 0);
  assert.equal(vrp.configVersions.length, 1);
  assert.equal(vrp.configVersions[0].description, "自动化采集同步");
  assert.match(vrp.configVersions[0].config, /sysname SW1\n[\s\S]*return$/);
  // Without the enable view the router answers its configuration command with a
  // CLI error: recorded as that command's failure, never as a version.
  const telnet = await storedDevice("telnet");
  assert.deepEqual(telnet.configVersions, []);
  assert.ok(telnet.collectionHistory[0].errors.some((e) => e.includes("show running-config")), telnet.collectionHistory[0].errors.join("\n"));
  assert.match(reports["r1-telnet"].content, /部分成功/);
  const rows = await auditRowsFor("device.one_click_task_completed", record.id);
  assert.deepEqual(JSON.parse(rows[0].detail_json), { task_id: record.id, task_type: "collection", target_count: 2, success: 2, failed: 0 });

  await closePanel();

  // The history dialog lists the snapshot and opens it as a result.
  await selectDevice("sw-vrp");
  await page.getByRole("button", { name: "采集历史", exact: true }).click();
  const history = page.getByTestId("collection-history");
  // The dialog reads the stored history after it opens: wait for the record, not the first paint.
  const historyText = await until("the history dialog's record", () => history.innerText(), (t) => /最近 1 条记录/.test(t));
  assert.match(historyText, /采集历史 - sw-vrp[\s\S]*最近 1 条记录[\s\S]*成功[\s\S]*版本 已采集/);
  await history.getByRole("button", { name: /成功/ }).first().click();
  const result = page.getByTestId("collection-result");
  await result.waitFor();
  assert.match(await result.innerText(), /采集结果 - sw-vrp[\s\S]*采集成功/);
  await screenshot(page, "device-jobs-ai-collection-result");
  await result.getByRole("button", { name: "关闭" }).last().click();
  if (await history.isVisible()) await history.getByRole("button", { name: "关闭" }).last().click();
  assert.deepEqual(problems, []);
});

test("one-click inspection sends the configuration masked and keeps the scored report", async (t) => {
  if (needsPeers(t)) return;
  await inPage("saveConfigVersion", added.vrp.id, { version: "V20990101_0000_Manual", config: SECRET_CONFIG, timestamp: new Date(Date.now() + 60000).toISOString() });
  await ai.reset();
  await ai.script(CHAT, [{ chat: { content: "```json\n" + JSON.stringify(VERDICT) + "\n```" } }]);
  await tick(["sw-vrp"]);
  await (await startJob("一键巡检")).getByRole("button", { name: "确认执行" }).click();
  assert.deepEqual(await notice(), { title: "一键巡检完成", message: "一键巡检完成：成功 1 台设备" });

  const sent = await chatRequests();
  assert.equal(sent.length, 1);
  const body = sent[0].body;
  for (const secret of [...SECRETS, peers.env.SSH_PASSWORD]) assert.ok(!body.includes(secret), `the request carries ${secret.length} secret characters`);
  const prompt = JSON.parse(body).messages.at(-1).content;
  assert.match(prompt, /local-user admin password irreversible-cipher \*\*\*/);
  assert.match(prompt, /snmp-agent community read cipher \*\*\*/);
  assert.match(prompt, /pre-shared-key cipher \*\*\*/);

  // Score 62 with one critical issue stays 62; the list shows it.
  const device = await storedDeviceWhen("vrp", "its score 62", (d) => d.healthScore === 62);
  assert.equal(device.healthScore, 62);
  assert.deepEqual(device.healthReport.issues.filter((i) => i.category === "security").map((i) => i.fixScript), ["undo telnet server enable"]);
  const row = page.getByRole("row").filter({ has: page.getByRole("cell", { name: "sw-vrp", exact: true }) });
  await row.getByRole("cell", { name: "62", exact: true }).waitFor();

  const [record] = await taskHistory("inspection");
  assert.deepEqual([record.kind, record.status, record.message], ["inspection", "completed", "成功 1 台设备"]);
  assert.equal(record.artifacts.length, 1);
  assert.match(record.artifacts[0].filename, /^AI巡检报告-sw-vrp-\d{4}-\d{2}-\d{2}\.md$/);
  assert.match(record.artifacts[0].content, /^# 设备 AI 健康巡检报告[\s\S]*62[\s\S]*Telnet 服务未关闭/);
  assert.ok(!SECRETS.some((s) => record.artifacts[0].content.includes(s)));
  await closePanel();
  const rows = await auditRowsFor("device.one_click_task_completed", record.id);
  assert.deepEqual(JSON.parse(rows[0].detail_json), { task_id: record.id, task_type: "inspection", target_count: 1, success: 1, failed: 0 });
  assert.deepEqual(problems, []);
});

test("a garbled reply becomes a fallback report scored 50 with an alert; a refused call fails the device", async (t) => {
  if (needsPeers(t)) return;
  await ai.reset();
  await ai.script(CHAT, [{ chat: { content: "抱歉，我现在无法给出结论。" } }]);
  await selectDevice("sw-vrp");
  await page.getByRole("button", { name: "AI 智能巡检", exact: true }).click();
  const report = page.getByTestId("health-report");
  await report.waitFor({ timeout: 90000 });
  const shown = await report.innerText();
  assert.match(shown, /AI 健康巡检报告 - sw-vrp/);
  assert.match(shown, /健康评分: 50 \/ 100/);
  assert.match(shown, /AI 模型返回的内容中未找到有效的 JSON 格式数据。/);
  await screenshot(page, "device-jobs-ai-report");
  await report.getByRole("button", { name: "关闭" }).click();
  const device = await storedDeviceWhen("vrp", "its score 50 and alert", (d) => d.healthScore === 50 && d.alerts?.length > 0);
  assert.equal(device.healthScore, 50);
  const alert = device.alerts.at(-1);
  assert.equal(alert.title, "健康巡检告警");
  assert.equal(alert.severity, "critical");
  assert.match(alert.description, /^设备健康分过低 \(50分\)。/);

  // A model that answers 500: the device fails with the reason, the last report stays.
  await ai.script(CHAT, [{ status: 500, json: { error: { message: "upstream exploded" } } }]);
  await tick(["sw-vrp"]);
  await (await startJob("一键巡检")).getByRole("button", { name: "确认执行" }).click();
  assert.deepEqual(await notice(), { title: "一键巡检完成", message: "成功 0 台，失败 1 台。失败原因可在右侧进度面板中查看。" });
  const [record] = await until("the failed inspection record", readTaskHistory, (list) => list[0]?.kind === "inspection" && list[0]?.status === "failed");
  assert.deepEqual([record.kind, record.status, record.message], ["inspection", "failed", "成功 0 台，失败 1 台"]);
  assert.equal(record.progress[0].status, "error");
  assert.match(record.progress[0].message, /^AI 分析失败: .*500/);
  assert.deepEqual(record.artifacts, []);
  assert.match(await page.getByTestId("one-click-task-panel").innerText(), /AI 分析失败/);
  assert.equal((await storedDevice("vrp")).healthScore, 50);
  await closePanel();
  assert.deepEqual(problems, []);
});
