// One-click backup from the device page against the real core and the
// scripted device CLI behind sshd: of a scripted switch, a Linux server and
// a switch without connections only the first is read; its configuration
// becomes a version, the summary counts the other two as skipped, and one
// audit row closes the task.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { skipWithoutPeers, startDevicePeers } from "./device-peers.mjs";
import { ADMIN_PW, invokeOk, openRoute, readStoredDevices, screenshot, startPageTest, stopAll, takeNotice } from "./harness.mjs";

const VIEWER_PW = "Vi3wer!pass1";

let peers = null;
let app;
let bridge;
let page;
let problems = [];
let added = {};

const readDevices = () => readStoredDevices(bridge);
const call = (command, args) => invokeOk(bridge, command, args);
/** Reads the global notice's message and closes it. */
const noticeMessage = async () => (await takeNotice(page, { timeout: 60000 })).message;

before(async () => {
  peers = await startDevicePeers("tess-e2e-jobs-");
  if (!peers) return;
  const { ssh } = peers;
  const fields = {
    switch: { name: "sw-vrp", ip: "127.0.0.1", vendor: "华为", assetKind: "network", model: "S5700", metadata: { deviceGroup: "core" }, sshConfig: ssh("tess-vrp") },
    linux: { name: "web-1", ip: "127.0.0.2", vendor: "其他", assetKind: "linux", osType: "linux", metadata: { deviceGroup: "dc" }, sshConfig: ssh("tess-tester") },
    bare: { name: "sw-bare", ip: "127.0.0.3", vendor: "华为", assetKind: "network", model: "S5700", metadata: { deviceGroup: "core" } },
    refused: {
      name: "sw-refused", ip: "127.0.0.4", vendor: "华为", assetKind: "network", model: "S5700", metadata: { deviceGroup: "core" },
      sshConfig: { ...ssh("tess-vrp"), password: "not-the-password" },
    },
    // Reached by Telnet only; its login lands at the user-mode prompt and enable wants a password.
    router: { name: "rt-telnet", ip: "127.0.0.5", vendor: "思科", assetKind: "network", model: "C2900", metadata: { deviceGroup: "edge" }, telnetConfig: peers.telnet() },
  };
  app = await startPageTest({
    bundle: ["device-runs", "tessDeviceRuns"],
    devices: fields,
    route: "#/device-management",
    ready: (page) => [page.getByTestId("device-table"), page.getByRole("cell", { name: "sw-refused", exact: true })],
  });
  ({ bridge, page, problems, devices: added } = app);
});

after(() => stopAll(app, peers));

const needsPeers = (t) => skipWithoutPeers(t, peers);
const tick = async (names, on = true) => {
  for (const name of names) await page.getByRole("checkbox", { name: `勾选 ${name}` }).setChecked(on);
};
const history = () => page.evaluate(() => JSON.parse(localStorage.getItem("backgroundBatchTaskHistory")));

test("a backup over a scripted switch, a Linux server and an unconfigured switch versions only the first", async (t) => {
  if (needsPeers(t)) return;
  const from = await peers.cliLogSize();
  for (const name of ["sw-vrp", "web-1", "sw-bare"]) await page.getByRole("checkbox", { name: `勾选 ${name}` }).check();
  await page.getByRole("button", { name: "一键备份", exact: true }).click();
  const confirm = page.getByTestId("job-confirm");
  await confirm.waitFor();
  await screenshot(page, "device-jobs-confirm");
  assert.equal(await confirm.getByTestId("job-plan").innerText(), "本次任务范围：已勾选设备。共 3 台，将执行 1 台，不执行 2 台。");
  const listed = await confirm.innerText();
  assert.match(listed, /web-1 \(127\.0\.0\.2\) · 非网络设备不支持配置备份/);
  assert.match(listed, /sw-bare \(127\.0\.0\.3\) · 缺少 SSH\/Telnet 配置/);
  await confirm.getByRole("button", { name: "确认执行" }).click();

  assert.equal(await noticeMessage(), "一键备份完成：成功 1 台，跳过 2 台");
  const panel = page.getByTestId("one-click-task-panel");
  await panel.waitFor();
  assert.match(await panel.innerText(), /成功 1 台，跳过 2 台/);
  await screenshot(page, "device-jobs-panel");

  const devices = await readDevices();
  const byId = (id) => devices.find((d) => d.id === id);
  const versions = byId(added.switch.id).configVersions;
  assert.equal(versions.length, 1);
  assert.match(versions[0].version, /^V\d{8}_\d{4}_Manual$/);
  assert.equal(versions[0].description, "一键备份");
  assert.match(versions[0].config, /sysname SW1/);
  assert.deepEqual(byId(added.linux.id).configVersions, []);
  assert.deepEqual(byId(added.bare.id).configVersions, []);

  // Only the switch was asked, for its configuration after the paging command.
  const sent = (await peers.cliLog(from)).filter((e) => e.line);
  assert.deepEqual([...new Set(sent.map((e) => e.persona))], ["vrp"]);
  assert.equal(sent.at(-1).line, "display current-configuration");

  const history = await page.evaluate(() => JSON.parse(localStorage.getItem("backgroundBatchTaskHistory")));
  assert.equal(history.length, 1);
  assert.match(history[0].id, /^batch-\d+-[0-9a-z]{6}$/);
  assert.equal(history[0].artifacts.length, 1);
  assert.match(history[0].artifacts[0].filename, /^sw-vrp_config_\d{4}-\d{2}-\d{2}\.txt$/);

  const rows = await call("commercial_list_audit_logs", { actionFilter: "device.one_click_task_completed" });
  assert.equal(rows.length, 1);
  const detail = JSON.parse(rows[0].detail_json);
  assert.deepEqual(detail, { task_id: history[0].id, task_type: "backup", target_count: 3, success: 1, failed: 0, skipped: 2 });
  assert.equal(rows[0].target, "devices");
  // The store's own per-version rows are suppressed while the task writes.
  const versionRows = await call("commercial_list_audit_logs", { actionFilter: "device.config_version_saved" });
  assert.equal(versionRows.length, 0);
  assert.deepEqual(problems, []);
});

test("a configuration read the device refuses is a failure of that device, never a version", async (t) => {
  if (needsPeers(t)) return;
  for (const name of ["sw-vrp", "web-1", "sw-bare"]) await page.getByRole("checkbox", { name: `勾选 ${name}` }).uncheck();
  await page.getByRole("checkbox", { name: "勾选 sw-refused" }).check();
  await page.getByRole("button", { name: "一键备份", exact: true }).click();
  await page.getByTestId("job-confirm").getByRole("button", { name: "确认执行" }).click();
  assert.equal(await noticeMessage(), "一键备份完成：成功 0 台，失败 1 台");
  const history = await page.evaluate(() => JSON.parse(localStorage.getItem("backgroundBatchTaskHistory")));
  assert.equal(history[0].status, "failed");
  assert.equal(history[0].progress[0].status, "error");
  assert.ok(history[0].progress[0].message, "the failure names its reason");
  assert.deepEqual(history[0].artifacts, []);
  const refused = (await readDevices()).find((d) => d.id === added.refused.id);
  assert.deepEqual(refused.configVersions, []);
  const rows = await call("commercial_list_audit_logs", { actionFilter: "device.one_click_task_completed" });
  assert.deepEqual(JSON.parse(rows[0].detail_json), { task_id: history[0].id, task_type: "backup", target_count: 1, success: 0, failed: 1, skipped: 0 });
  assert.deepEqual(problems, []);
});

test("a backup of a Telnet-only router left at its user prompt names why, and keeps no version", async (t) => {
  if (needsPeers(t)) return;
  await tick(["sw-vrp", "web-1", "sw-bare", "sw-refused"], false);
  await tick(["rt-telnet"]);
  const from = await peers.cliLogSize();
  await page.getByRole("button", { name: "一键备份", exact: true }).click();
  await page.getByTestId("job-confirm").getByRole("button", { name: "确认执行" }).click();
  assert.equal(await noticeMessage(), "一键备份完成：成功 0 台，失败 1 台");
  const [task] = await history();
  assert.equal(task.progress[0].status, "error");
  assert.match(task.progress[0].message, /^设备停在用户模式提示符 "R1>"，命令未在特权模式下执行：Telnet 连接没有 enable 步骤.*SSH 设置中填写 enable 密码/);
  assert.doesNotMatch(task.progress[0].message, /Invalid input/);
  // The router was asked at its user prompt over Telnet and answered its error; no enable was tried.
  const lines = (await peers.cliLog(from)).filter((e) => e.line).map((e) => e.line);
  assert.ok(lines.includes("show running-config"), lines.join(" | "));
  assert.ok(!lines.includes("enable"));
  const router = (await readDevices()).find((d) => d.id === added.router.id);
  assert.deepEqual(router.configVersions, []);
  await tick(["rt-telnet"], false);
  assert.deepEqual(problems, []);
});

test("the collection dialogs put each box beside its own words", async (t) => {
  if (needsPeers(t)) return;
  // The distance from each box to the words after it, and the row's width.
  const gaps = (dialog) =>
    page.getByTestId(dialog).evaluate((root) =>
      [...root.querySelectorAll("label")].filter((l) => l.querySelector('input[type="checkbox"]')).map((label) => {
        const box = label.querySelector("input").getBoundingClientRect();
        const range = document.createRange();
        range.selectNodeContents(label);
        range.setStartAfter(label.querySelector("input"));
        const words = [...range.getClientRects()].filter((r) => r.width > 0);
        return { text: label.textContent.trim(), gap: words.length ? words[0].left - box.right : -1 };
      }),
    );
  // The task panel of the earlier runs covers the detail panel.
  const panel = page.getByTestId("one-click-task-panel");
  if (await panel.isVisible()) await panel.getByRole("button", { name: "关闭" }).click();
  await page.getByRole("cell", { name: "sw-vrp", exact: true }).click();
  await page.getByRole("button", { name: "自动化采集", exact: true }).click();
  const single = await gaps("auto-collect");
  assert.deepEqual(single.map((g) => g.text), ["采集后同步 ARP 到 IPAM", "自动发现并同步链路"]);
  for (const g of single) assert.ok(g.gap >= 0 && g.gap <= 16, `${g.text}: ${g.gap}px`);
  await screenshot(page, "device-jobs-auto-collect");
  await page.getByTestId("auto-collect").getByRole("button", { name: "关闭" }).click();

  await tick(["sw-vrp"]);
  await page.getByRole("button", { name: "一键采集", exact: true }).click();
  const confirm = await gaps("job-confirm");
  assert.deepEqual(confirm.map((g) => g.text), ["采集后同步 ARP 到 IPAM", "自动发现并同步链路"]);
  for (const g of confirm) assert.ok(g.gap >= 0 && g.gap <= 16, `${g.text}: ${g.gap}px`);
  await page.getByTestId("job-confirm").getByRole("button", { name: "取消" }).click();
  await tick(["sw-vrp"], false);
  assert.deepEqual(problems, []);
});

test("a viewer finds the one-click jobs shut, named by the permission they need, and nothing is kept", async (t) => {
  if (needsPeers(t)) return;
  await call("commercial_upsert_user", { request: { username: "vera", roleId: "role-viewer", enabled: true, password: VIEWER_PW } });
  const before = (await readDevices()).find((d) => d.id === added.switch.id);
  await call("commercial_logout");
  await call("commercial_login", { username: "vera", password: VIEWER_PW });
  await page.reload();
  await page.getByRole("cell", { name: "sw-vrp", exact: true }).waitFor();
  await tick(["sw-vrp"]);
  const needs = async (button) => ({ disabled: await button.isDisabled(), title: await button.getAttribute("title") });
  for (const name of ["一键备份", "一键采集"]) {
    assert.deepEqual(await needs(page.getByRole("button", { name, exact: true })), { disabled: true, title: "需要“设备新增/编辑”权限" }, name);
  }
  assert.deepEqual(await needs(page.getByRole("button", { name: "一键巡检", exact: true })), { disabled: true, title: "需要“AI 巡检”权限" });
  await page.getByRole("cell", { name: "sw-vrp", exact: true }).click();
  assert.deepEqual(await needs(page.getByRole("button", { name: "自动化采集", exact: true })), { disabled: true, title: "需要“设备新增/编辑”权限" });
  assert.deepEqual(await needs(page.getByRole("button", { name: "AI 智能巡检", exact: true })), { disabled: true, title: "需要“AI 巡检”权限" });
  // 添加设备 is shut the same way.
  assert.deepEqual(await needs(page.getByRole("button", { name: "添加设备", exact: true })), { disabled: true, title: "需要“设备新增/编辑”权限" });
  await screenshot(page, "device-jobs-viewer");
  const after = (await readDevices()).find((d) => d.id === added.switch.id);
  assert.deepEqual(after.collectionHistory ?? [], before.collectionHistory ?? []);
  assert.deepEqual(after.configVersions, before.configVersions);

  // The same in English: the administrator chooses the language, the viewer reads it.
  const signIn = async (username, password, route, ready) => {
    await call("commercial_logout");
    await call("commercial_login", { username, password });
    await page.reload();
    await openRoute(page, route, ready);
  };
  const chooseLanguage = async (id) => {
    await signIn("admin", ADMIN_PW, "#/settings", page.getByTestId(`language-${id}`));
    await page.getByTestId(`language-${id}`).click();
    await page.waitForFunction((lang) => document.documentElement.lang === lang, id);
  };
  await chooseLanguage("en-US");
  try {
    await signIn("vera", VIEWER_PW, "#/device-management", page.getByRole("cell", { name: "sw-vrp", exact: true }));
    const writes = "Needs the permission “Create/Edit Devices”";
    for (const name of ["One-click Backup", "One-click Collection"]) {
      assert.deepEqual(await needs(page.getByRole("button", { name, exact: true })), { disabled: true, title: writes }, name);
    }
    assert.deepEqual(await needs(page.getByRole("button", { name: "One-click Inspection", exact: true })), { disabled: true, title: "Needs the permission “AI Inspection”" });
    await page.getByRole("cell", { name: "sw-vrp", exact: true }).click();
    assert.deepEqual(await needs(page.getByRole("button", { name: "Automated Collection", exact: true })), { disabled: true, title: writes });
  } finally {
    await chooseLanguage("zh-CN");
  }
  await openRoute(page, "#/device-management", page.getByRole("cell", { name: "sw-vrp", exact: true }));
  assert.deepEqual(problems, []);
});
