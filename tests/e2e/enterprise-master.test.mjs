// The real master and a child: two bridges with their own data folders and
// two browsers. The administrator runs the master from the settings tab, the
// child binds with a code, signs in online (receiving the shared sections,
// with no secret readable on the wire) and offline, and its gated
// deployments wait for the master's approval.
import assert from "node:assert/strict";
import net from "node:net";
import { readFile, writeFile } from "node:fs/promises";
import { after, before, test } from "node:test";
import { startAiPeer } from "../peers/ai_peers.mjs";
import { buildBundle } from "./bundles/build.mjs";
import { skipWithoutPeers, startDevicePeers } from "./device-peers.mjs";
import {
  ADMIN_PW,
  addDevices,
  callInPage,
  invokeDirect,
  invokeOk,
  readStoredDevices,
  repoRoot,
  screenshot,
  startApp,
  storeSet,
  takeNotice,
  until,
} from "./harness.mjs";

let M;
let C;
// The kept runs of an installation, as the core's store file holds them (none before the first).
async function keptRuns(app) {
  try {
    return JSON.parse(await readFile(app.bridge.dataFile("deployment-history.json"), "utf8")).batchDeploymentHistory ?? [];
  } catch {
    return [];
  }
}
let port;
let nodeName;
let closedPort;
let silent;
const silentSockets = new Set();
// When the child's core opened each connection to the silent master.
const silentHeld = [];
let peers;
let wire;
// The webhook endpoint the master's channel posts to (its key in the query).
let hook;
// One of each secret a master shares; the device's are the SSH peer's own.
const ENABLE_PW = "En-pw-8812";
const SECRETS = {
  community: "Comm-e2e-4417",
  netboxToken: "nbtok-e2e-5523",
  phpipamPassword: "phpipam-e2e-6631",
  smtpPassword: "Smtp-e2e-7745",
  webhookSecret: "Bearer hook-e2e-8859",
  webhookKey: "hookkey-e2e-9913",
};

// A loopback hop between the child and the master that keeps every byte
// each way, as anyone on the LAN could.
async function startWireRecorder(targetPort) {
  const bytes = { toChild: [], toMaster: [] };
  const sockets = new Set();
  const server = net.createServer((client) => {
    const upstream = net.connect(targetPort, "127.0.0.1");
    for (const s of [client, upstream]) {
      sockets.add(s);
      s.on("close", () => sockets.delete(s));
      s.on("error", () => {});
    }
    client.on("data", (d) => bytes.toMaster.push(d));
    upstream.on("data", (d) => bytes.toChild.push(d));
    client.pipe(upstream);
    upstream.pipe(client);
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    text: (way) => Buffer.concat(bytes[way]).toString("latin1"),
    stop: () => {
      for (const s of sockets) s.destroy();
      server.close();
    },
  };
}

const config = async (app) =>
  JSON.parse(await readFile(app.bridge.dataFile("enterprise-mode.json"), "utf8")).enterpriseModeConfig;

const freePort = () =>
  new Promise((resolve) => {
    const s = net.createServer();
    s.listen(0, "127.0.0.1", () => {
      const { port: p } = s.address();
      s.close(() => resolve(p));
    });
  });

async function firstRun(app, role) {
  const { page, bridge } = app;
  await page.goto(bridge.url);
  await page.getByText("选择使用模式").waitFor({ timeout: 15000 });
  await page.getByRole("button", { name: "企业级客户" }).click();
  await page.getByRole("button", { name: role }).click();
}

const consoleOf = () => M.page.getByTestId("enterprise-console");

// The master page's calls to its core, in order: {name, args}.
const invoked = [];
const calledWith = (name) => invoked.filter((c) => c.name === name).map((c) => c.args);

function recordInvokes(page) {
  page.on("request", (request) => {
    const at = request.url().indexOf("/invoke/");
    if (at < 0) return;
    let args = null;
    try {
      args = JSON.parse(request.postData() ?? "null");
    } catch {
      args = null;
    }
    invoked.push({ name: decodeURIComponent(request.url().slice(at + 8)), args });
  });
}

async function openConsole() {
  // The tab is listed once the page has read the master's configuration.
  await M.page.evaluate(() => (location.hash = "#/settings"));
  await M.page.getByRole("tab", { name: "企业主控" }).click();
  await M.page.getByTestId("enterprise-service").waitFor();
}

async function childSignIn(password = ADMIN_PW) {
  await C.page.locator('input[name="username"]').fill("admin");
  await C.page.locator('input[name="password"]').fill(password);
  await C.page.getByRole("button", { name: "登录", exact: true }).click();
}

async function signInFailure() {
  const dialog = C.page.getByRole("dialog");
  await dialog.getByText("登录失败").waitFor({ timeout: 30000 });
  const text = await C.page.getByTestId("form-error").textContent();
  await dialog.getByRole("button", { name: "确定" }).click();
  return text;
}

// The frame after a sign-in, or the test fails with the form's error text.
async function signedIn() {
  const nav = C.page.getByRole("navigation", { name: "主导航" });
  const failed = C.page.getByTestId("form-error");
  await nav.or(failed).first().waitFor({ timeout: 30000 });
  if (await failed.isVisible()) assert.fail(`sign-in failed: ${await failed.textContent()}`);
}

async function childSignOut() {
  await C.page.getByRole("button", { name: "退出登录" }).click();
  await C.page.getByRole("heading", { name: "登录 Tessaline" }).waitFor({ timeout: 15000 });
}

// The gate keeps the configuration it read: a changed file is read again on reload.
async function writeChildConfig(value) {
  await storeSet(C.bridge, "enterprise-mode.json", "enterpriseModeConfig", value);
  await C.page.reload();
  await C.page.getByRole("heading", { name: "登录 Tessaline" }).waitFor({ timeout: 15000 });
}

// A quiet confirmation under the boxes, no dialog; the box shows the stored policy.
async function toggleSection(label, on) {
  const box = consoleOf().getByLabel(label);
  if ((await box.isChecked()) === on) return;
  await box.click();
  await consoleOf().getByTestId("enterprise-sync-saved").waitFor();
  await M.page.waitForFunction(
    ([text, checked]) =>
      [...document.querySelectorAll('[data-testid="enterprise-sync"] label')].some(
        (l) => l.textContent.includes(text) && l.querySelector("input").checked === checked,
      ),
    [label, on],
  );
  assert.equal(await M.page.getByRole("dialog").count(), 0, "no dialog for a section's change");
}

before(async () => {
  hook = await startAiPeer();
  peers = await startDevicePeers();
  M = await startApp();
  recordInvokes(M.page);
  C = await startApp();
  closedPort = await freePort();
  silent = net.createServer((s) => {
    silentSockets.add(s);
    silentHeld.push(Date.now());
    s.on("close", () => silentSockets.delete(s));
  });
  await new Promise((r) => silent.listen(0, "127.0.0.1", r));
});

after(async () => {
  wire?.stop();
  await peers?.stop();
  for (const s of silentSockets) s.destroy();
  silent?.close();
  await C?.stop();
  await M?.stop();
  await hook?.stop();
});

test("the administrator starts the master from the console and issues a code", async () => {
  await firstRun(M, "主控节点");
  await M.page.locator('input[name="password"]').fill(ADMIN_PW);
  await M.page.locator('input[name="confirmPassword"]').fill(ADMIN_PW);
  await M.page.getByRole("button", { name: "创建 admin 并进入" }).click();
  await M.page.getByRole("navigation", { name: "主导航" }).waitFor();

  // The master's own data, shared later: a device behind the SSH peer (its
  // password and enable password), an SNMP community, the NetBox token, the
  // phpIPAM password, the SMTP password and a webhook's secret header.
  await M.page.addScriptTag({ content: await buildBundle(repoRoot, "inventory", "tessInventory") });
  const sshConfig = peers ? peers.ssh("tess-ios", { enablePassword: ENABLE_PW }) : { host: "127.0.0.1", port: closedPort, username: "netops", password: "Tess-pw-7391", enablePassword: ENABLE_PW };
  await addDevices(M.page, "tessInventory", {
    core: { name: "core-1", ip: "127.0.0.1", vendor: "思科", sshConfig, snmpConfig: { version: "v2c", community: SECRETS.community } },
  });
  await callInPage(M.page, "tessInventory", "saveDataSourceConfig", { netbox: { url: "http://127.0.0.1:9", token: SECRETS.netboxToken, enabled: false } });
  await invokeOk(M.bridge, "ipam_save_source_config", {
    config: {
      netbox: { url: "", token: "", enabled: false },
      phpipam: { url: "http://127.0.0.1:9", app_id: "tess", token: "", username: "api", password: SECRETS.phpipamPassword, auth_mode: "user_token", enabled: false },
    },
  });
  await storeSet(M.bridge, "app-settings.json", "appSettings", {
    theme: "light",
    language: "zh-CN",
    notificationChannels: [
      { id: "smtp-default", type: "smtp", name: "mail", enabled: false, host: "127.0.0.1", port: 25, username: "ops", password: SECRETS.smtpPassword, from: "a@b.c", to: "d@e.f", useTls: false },
      { id: "webhook-default", type: "webhook", name: "hook", enabled: false, url: `${hook.url("/hook")}?key=${SECRETS.webhookKey}`, method: "POST", contentType: "application/json", headers: [{ id: "h1", key: "Authorization", value: SECRETS.webhookSecret, enabled: true }], bodyTemplate: "{}" },
    ],
  });
  M.device = sshConfig;
  await M.page.evaluate(() =>
    localStorage.setItem("deviceCommandTemplates", JSON.stringify([{ id: "tpl-e2e", scope: "device", name: "e2e", vendor: "华为", commands: {}, customCommands: [], enabled: true }])),
  );
  await invokeOk(M.bridge, "ipam_upsert_prefix", { input: { id: "pfx-e2e", prefix_cidr: "10.20.0.0/24", description: "e2e" } });
  await invokeOk(M.bridge, "ipam_upsert_ip_address", { input: { id: "ip-e2e", address_cidr: "10.20.0.5/24" } });

  await openConsole();
  await consoleOf().getByText("主控服务未启动").waitFor();
  assert.equal((await invokeOk(M.bridge, "enterprise_control_status")).running, false, "opening the tab starts nothing");

  port = await freePort();
  await consoleOf().locator('input[name="masterPort"]').fill(String(port));
  await consoleOf().getByRole("button", { name: "启动服务" }).click();
  assert.equal((await takeNotice(M.page)).title, "主控服务已启动");
  const status = await invokeOk(M.bridge, "enterprise_control_status");
  assert.deepEqual([status.running, status.port], [true, port]);
  assert.equal((await config(M)).masterAddress, `http://127.0.0.1:${port}`);

  await consoleOf().getByRole("button", { name: "生成配对码" }).click();
  assert.deepEqual(await takeNotice(M.page), { title: "配对码已生成", message: "配对码 30 分钟内有效。" });
  const code = (await consoleOf().getByTestId("enterprise-codes").locator("code").first().innerText()).trim();
  assert.match(code, /^[0-9A-Z]{6}$/);
  M.code = code;
  wire = await startWireRecorder(port);
});

test("the child binds; the master lists it pending and refuses its sign-in", async () => {
  await firstRun(C, "子客户端");
  await C.page.getByRole("heading", { name: "连接企业主控" }).waitFor();
  await C.page.locator('input[name="masterAddress"]').fill(wire.url);
  await C.page.locator('input[name="pairingCode"]').fill(M.code);
  await C.page.getByRole("button", { name: "绑定主控" }).click();
  await C.page.getByRole("dialog").getByText("绑定申请已提交").waitFor();
  await C.page.getByRole("dialog").getByRole("button", { name: "确定" }).click();
  await C.page.getByRole("heading", { name: "登录 Tessaline" }).waitFor();
  const bound = await config(C);
  nodeName = bound.nodeName;
  // The node's keys were agreed, not sent, and only the child's core holds them.
  assert.equal(bound.nodeSecret ?? null, null, "the page's file holds no secret");
  const keys = JSON.parse(await readFile(C.bridge.dataFile("enterprise-child-keys.json"), "utf8"));
  assert.equal(keys.nodeName, nodeName);
  for (const key of [keys.auth, keys.seal]) {
    assert.ok(!wire.text("toChild").includes(key) && !wire.text("toMaster").includes(key), "no key on the wire");
    assert.ok(!(await C.page.content()).includes(key));
  }
  await screenshot(C.page, "enterprise-child-sign-in");

  await consoleOf().getByRole("button", { name: "刷新" }).click();
  const child = consoleOf().getByTestId("enterprise-child").filter({ hasText: nodeName });
  await child.getByText("待审批").waitFor();
  await consoleOf().getByText("暂无配对码。").waitFor();
  await screenshot(M.page, "enterprise-master-pending-node");

  await childSignIn();
  assert.equal(await signInFailure(), "该子客户端尚未被主控批准。");

  // What the page (or anything holding the bridge's token) writes decides nothing.
  const stored = await config(M);
  const forged = { ...stored, childNodes: stored.childNodes.map((n) => ({ ...n, status: "approved" })) };
  await invokeOk(M.bridge, "plugin:store|load", { path: "enterprise-mode.json" });
  const approve = await invokeDirect(M.bridge, "plugin:store|set", { path: "enterprise-mode.json", key: "enterpriseModeConfig", value: forged });
  assert.equal(approve.body.ok, false);
  assert.match(approve.body.error, /childNodes 只能由程序核心修改/);
  const plant = await invokeDirect(M.bridge, "plugin:store|set", { path: "enterprise-node-secrets.json", key: "node-x", value: { auth: "AAAA", seal: "AAAA" } });
  assert.equal(plant.body.error, "此文件只能由程序核心读写: enterprise-node-secrets.json");
  assert.equal((await config(M)).childNodes[0].status, "pending");
  await childSignIn();
  assert.equal(await signInFailure(), "该子客户端尚未被主控批准。");
});

test("an approved child receives the shared sections, none of their secrets readable on the wire", async (t) => {
  for (const label of ["设备清单", "命令模板", "IPAM VLAN/子网/IP", "数据源配置", "通用应用设置"]) await toggleSection(label, true);
  const row = consoleOf().getByTestId("enterprise-child").filter({ hasText: nodeName });
  await row.getByRole("button", { name: "批准" }).click();
  await row.getByText("已批准").waitFor();
  // The decision is the core's command; no page write carries a trust member.
  const nodeId = (await config(M)).childNodes.find((n) => n.nodeName === nodeName).id;
  assert.deepEqual(calledWith("enterprise_control_decide_node"), [{ nodeId, decision: "approved" }]);
  assert.ok(calledWith("enterprise_control_save_policies").length >= 5, "each section's change is the policy command");
  for (const args of calledWith("plugin:store|set").filter((a) => a?.path === "enterprise-mode.json")) {
    const value = args.value ?? {};
    // A master's policies are the core's too (before the role was chosen they were the page's).
    const master = value.customerMode === "enterprise" && value.nodeRole === "master";
    for (const member of ["childNodes", "pairingCodes", "batchDeploymentApprovals", ...(master ? ["syncPolicy", "approvalPolicy"] : [])])
      assert.ok(!(member in value), `the page wrote ${member}`);
  }
  assert.equal(calledWith("enterprise_control_create_pairing_code").length, 1);
  // An approved child offers only what changes it.
  assert.equal(await row.getByRole("button", { name: "批准" }).count(), 0);
  assert.equal(await row.getByRole("button", { name: "拒绝" }).count(), 1);

  const before = { toChild: wire.text("toChild").length, toMaster: wire.text("toMaster").length };
  await childSignIn();
  await signedIn();
  const received = wire.text("toChild").slice(before.toChild);
  const sent = wire.text("toMaster").slice(before.toMaster);
  assert.match(received, /GET|HTTP\/1\.1 200 OK/);
  assert.ok(received.includes('"snapshot"'), "the sync data came through the recorder");
  const secrets = { devicePassword: M.device.password, enablePassword: ENABLE_PW, ...SECRETS };
  for (const [name, secret] of Object.entries(secrets)) assert.ok(!received.includes(secret), `${name} readable on the wire`);
  assert.ok(!sent.includes(ADMIN_PW), "the account's password readable on the wire");

  // The child's stores hold them (under its own cipher) and its device connects with them.
  const masterDevices = await readStoredDevices(M.bridge);
  const childDevices = await readStoredDevices(C.bridge);
  assert.deepEqual(childDevices.map((d) => d.id), masterDevices.map((d) => d.id));
  assert.ok(!JSON.stringify(childDevices).includes(M.device.password), "stored encrypted");
  await C.page.addScriptTag({ content: await buildBundle(repoRoot, "device-runs", "tessDeviceRuns") });
  const read = await callInPage(C.page, "tessDeviceRuns", "readDevices");
  assert.equal(read.value[0].sshConfig.password, M.device.password);
  assert.equal(read.value[0].sshConfig.enablePassword, ENABLE_PW);
  assert.equal(read.value[0].snmpConfig.community, SECRETS.community);
  const sources = await callInPage(C.page, "tessDeviceRuns", "loadDataSourceConfig");
  assert.equal(sources.value.netbox.token, SECRETS.netboxToken);
  if (!skipWithoutPeers(t, peers)) {
    const run = await callInPage(C.page, "tessDeviceRuns", "runDeviceCommand", read.value[0], "show running-config");
    assert.equal(run.error, undefined);
    assert.equal(run.value.success, true, run.value.error);
    assert.match(run.value.output, /hostname/);
  }
  const templates = await C.page.evaluate(() => JSON.parse(localStorage.getItem("deviceCommandTemplates") ?? "[]"));
  assert.ok(templates.some((tpl) => tpl.id === "tpl-e2e"));
  assert.ok((await invokeOk(C.bridge, "ipam_list_prefixes")).some((p) => p.id === "pfx-e2e"));
  assert.ok((await invokeOk(C.bridge, "ipam_list_ip_addresses")).some((a) => a.id === "ip-e2e"));
  const stored = await config(C);
  assert.equal(stored.cachedSession.username, "admin");
  // The offline verifier is kept by the child's core, not in the page's file.
  assert.equal(stored.offlineUsers.length, 0);
  assert.equal(JSON.parse(await readFile(C.bridge.dataFile("enterprise-child-sessions.json"), "utf8")).users.length, 1);

  // The webhook channel came whole, its key with it, and still posts from the child.
  await hook.reset();
  await hook.script("/hook", [{ status: 200, body: "ok" }]);
  await C.page.evaluate(() => (location.hash = "#/settings?tab=notifications"));
  const childHook = C.page.getByTestId("notify-webhook");
  await childHook.getByRole("button", { name: "测试 Webhook" }).click();
  const testSent = C.page.getByRole("dialog");
  await testSent.getByText("测试成功", { exact: true }).waitFor({ timeout: 20000 });
  await testSent.getByRole("button").first().click();
  const posted = (await hook.requests()).filter((r) => r.path === "/hook");
  assert.equal(posted.length, 1);
  assert.equal(posted[0].query, `key=${SECRETS.webhookKey}`);
  assert.ok(posted[0].headers.some(([n, v]) => n === "Authorization" && v === SECRETS.webhookSecret));
  await C.page.evaluate(() => (location.hash = "#/"));

  // Only the data sources shared: the snapshot holds that one member.
  for (const label of ["设备清单", "命令模板", "IPAM VLAN/子网/IP", "通用应用设置"]) await toggleSection(label, false);
  const answer = await invokeOk(C.bridge, "enterprise_child_request", { path: "/api/sync/data" });
  assert.equal(answer.status, 200);
  assert.deepEqual(Object.keys(answer.body.snapshot), ["dataSources"]);
  assert.equal(answer.body.snapshot.dataSources.ipamSources.phpipam.password, SECRETS.phpipamPassword);
  // Without the node's signature the master serves nothing.
  assert.equal((await fetch(`http://127.0.0.1:${port}/api/sync/data?nodeName=${encodeURIComponent(nodeName)}`)).status, 401);
});

test("with the master stopped the child signs in offline, within the cache's age", async () => {
  await childSignOut();
  await consoleOf().getByRole("button", { name: "停止服务" }).click();
  assert.equal((await takeNotice(M.page)).title, "主控服务已停止");

  await childSignIn("Wrong-Pw-1!");
  assert.equal(await signInFailure(), "用户名或密码错误。");
  await childSignIn();
  await C.page.getByRole("dialog").getByText("已离线登录").waitFor({ timeout: 30000 });
  await C.page.getByRole("dialog").getByRole("button", { name: "确定" }).click();
  await childSignOut();

  const cfg = await config(C);
  // Aged in the core's own file, where the entry lives.
  const sessionsFile = C.bridge.dataFile("enterprise-child-sessions.json");
  const sessions = await readFile(sessionsFile, "utf8");
  const aged = JSON.parse(sessions);
  aged.users = aged.users.map((u) => ({ ...u, cachedAt: Math.floor(Date.now() / 1000) - 8 * 86400 }));
  await writeFile(sessionsFile, JSON.stringify(aged));
  await childSignIn();
  assert.equal(await signInFailure(), "离线登录缓存已过期，请在主控可达时重新登录。");
  await writeFile(sessionsFile, sessions);

  // A master that accepts and never answers counts as unreachable after 15 s
  // (the core speaks to the address it paired with).
  const keysFile = C.bridge.dataFile("enterprise-child-keys.json");
  const keys = await readFile(keysFile, "utf8");
  await writeFile(keysFile, JSON.stringify({ ...JSON.parse(keys), masterAddress: `http://127.0.0.1:${silent.address().port}` }));
  await writeChildConfig(cfg);
  silentHeld.length = 0;
  await childSignIn();
  await C.page.getByRole("dialog").getByText("已离线登录").waitFor({ timeout: 30000 });
  // Timed from the core's connection, not from the click, which a loaded
  // machine delays: the core waited its 15 s, then the page fell back.
  assert.equal(silentHeld.length, 1);
  const held = Date.now() - silentHeld[0];
  assert.ok(held >= 14000 && held < 25000, `fell back ${held} ms after the core reached the silent master`);
  await C.page.getByRole("dialog").getByRole("button", { name: "确定" }).click();
  await childSignOut();
  await writeFile(keysFile, keys);
  await writeChildConfig(cfg);
});

test("a gated deployment waits for the master's approval of its exact script", async () => {
  await toggleSection("设备清单", true);
  // A controlled box: it turns checked once the change is saved.
  await consoleOf().getByLabel("批量部署前需要主控审批").click();
  await consoleOf().locator('input[name="requireApproval"]:checked').waitFor();
  await consoleOf().locator('input[name="masterPort"]').fill(String(port));
  await consoleOf().getByRole("button", { name: "启动服务" }).click();
  await takeNotice(M.page);

  await childSignIn();
  await signedIn();
  await C.page.evaluate(() => (location.hash = "#/batch-deployment"));
  await C.page.getByTestId("deploy-target").first().waitFor();
  await C.page.getByTestId("deploy-target").filter({ hasText: "core-1" }).locator("input").check();
  const history = () => keptRuns(C);
  const run = async (script) => {
    await C.page.locator('textarea[name="deploy-script"]').fill(script);
    await C.page.getByRole("button", { name: "开始下发" }).click();
  };

  await run("display version");
  assert.equal((await takeNotice(C.page)).title, "审批申请已提交");
  assert.deepEqual(await history(), []);

  await consoleOf().getByRole("button", { name: "刷新" }).click();
  const approval = consoleOf().getByTestId("enterprise-approval").first();
  await approval.getByText("待审批").waitFor();
  await approval.locator("summary").click();
  assert.match(await approval.getByTestId("approval-content").innerText(), /display version$/);
  // The request names its target by the device's name.
  assert.match(await approval.getByTestId("approval-targets").innerText(), /core-1/);
  await screenshot(M.page, "enterprise-master-pending-approval");
  await approval.getByRole("button", { name: "批准" }).click();
  await approval.getByText("已批准").waitFor();
  const approvalId = (await config(M)).batchDeploymentApprovals[0].id;
  assert.deepEqual(calledWith("enterprise_control_decide_batch_approval"), [{ approvalId, decision: "approved" }]);
  assert.equal((await config(M)).approvalPolicy.batchDeploymentRequiresMasterApproval, true);

  await run("display version");
  // It runs (and fails at once: the device's port is closed).
  await until("the run's end", history, (records) => records.length === 1 && records[0].status !== "running");

  await run("display versio");
  assert.equal((await takeNotice(C.page, { timeout: 60000 })).title, "审批申请已提交");
  assert.equal(M.problems.length + C.problems.length, 0, [...M.problems, ...C.problems].join("\n"));
});

test("an approved deployment runs once with the device's enable password, and the child's page follows the request", async (t) => {
  if (skipWithoutPeers(t, peers)) return;
  const history = () => keptRuns(C);
  const approvalIn = (state) => C.page.locator(`[data-testid="deploy-approval-state"][data-state="${state}"]`);
  const script = "enable\nconfigure terminal\nhostname E2E-CHILD\nend";
  await C.page.locator('textarea[name="deploy-script"]').fill(script);
  // Before any request the page says where it stands, without Start.
  await approvalIn("none").waitFor();
  const before = (await history()).length;
  await C.page.getByRole("button", { name: "开始下发" }).click();
  assert.equal((await takeNotice(C.page, { timeout: 60000 })).title, "审批申请已提交");
  await approvalIn("pending").waitFor();
  await screenshot(C.page, "deploy-child-approval-pending");

  // Unapproved, the child's core refuses the run on every road, whoever calls.
  const device = (await readStoredDevices(C.bridge)).find((d) => d.name === "core-1");
  const direct = await invokeDirect(C.bridge, "deployment_start_run", {
    run: { operation: "script", targets: [{ deviceId: device.id, protocol: "ssh", address: "127.0.0.1", port: 22, username: "tess-ios" }], content: script },
  });
  assert.match(direct.body.error, /^需要企业主控审批：申请标识 [0-9a-f]{64} 的批量部署没有可用的主控批准。/);
  const batch = await invokeDirect(C.bridge, "execute_batch_ssh", { request: { ips: ["127.0.0.1"], username: "tess-ios", command: "reload" } });
  assert.match(batch.body.error, /^需要企业主控审批：申请标识 [0-9a-f]{64} /);
  assert.equal((await history()).length, before);

  // The console lists the new request first once its list is read again.
  const approval = consoleOf().getByTestId("enterprise-approval").first();
  await until(
    "the new request on the console",
    async () => {
      await consoleOf().getByRole("button", { name: "刷新" }).click();
      await approval.locator("summary").waitFor();
      if (!(await approval.locator("details").evaluate((d) => d.open))) await approval.locator("summary").click();
      return approval.getByTestId("approval-content").innerText();
    },
    (text) => /hostname E2E-CHILD/.test(text),
    30000,
  );
  await approval.getByRole("button", { name: "批准" }).click();
  await approval.getByText("已批准").waitFor();

  // The child's page hears of the grant by itself and offers the run.
  await approvalIn("approved").waitFor({ timeout: 30000 });
  await screenshot(C.page, "deploy-child-approval-granted");
  const from = await peers.cliLogSize();
  await approvalIn("approved").getByRole("button", { name: "开始执行" }).click();
  const [record] = await until("the approved run", history, (list) => list.length === before + 1 && list[0].status !== "running", 90000);
  assert.deepEqual([record.status, record.successCount, record.failedCount], ["completed", 1, 0], JSON.stringify(record.deviceResults[0]));
  const cli = await peers.cliLog(from);
  assert.deepEqual(cli.filter((e) => "enable_password" in e).map((e) => e.enable_password), [ENABLE_PW]);
  assert.ok(cli.some((e) => e.line === "hostname E2E-CHILD"), JSON.stringify(cli));
  const key = (await config(M)).batchDeploymentApprovals[0].requestKey;
  assert.equal((await config(M)).batchDeploymentApprovals[0].status, "consumed");
  await approvalIn("consumed").waitFor();

  // The approval covered that one run: Start again asks anew and runs nothing.
  await C.page.getByRole("button", { name: "开始下发" }).click();
  assert.equal((await takeNotice(C.page, { timeout: 60000 })).title, "审批申请已提交");
  await approvalIn("pending").waitFor();
  assert.equal((await history()).length, before + 1);
  const sameKey = (await config(M)).batchDeploymentApprovals.filter((a) => a.requestKey === key).map((a) => a.status);
  assert.deepEqual(sameKey, ["pending", "consumed"]);
  await consoleOf().getByRole("button", { name: "刷新" }).click();
  await consoleOf().getByTestId("enterprise-approval").nth(1).getByText("已执行（批准已用完）").waitFor();
  await screenshot(M.page, "enterprise-master-used-approval");
  assert.equal(M.problems.length + C.problems.length, 0, [...M.problems, ...C.problems].join("\n"));
});
