// Scheduled backups and configuration management on the device page, against
// the bridge, the scripted device CLI behind sshd, the loopback SMTP peer and
// a webhook that answers 500. The page's clock is moved instead of waiting:
// a daily 02:00 task saved at 01:58 runs when the clock passes 02:00.
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { mkdtemp, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { startSmtpPeer } from "../peers/smtp_peers.mjs";
import { skipWithoutPeers, startDevicePeers } from "./device-peers.mjs";
import {
  addDevices,
  callInPage,
  screenshot,
  scriptDialog,
  startPageTest,
  stopAll,
  storeGet,
  storeSet,
  takeNotice,
  until,
} from "./harness.mjs";

let peers = null;
let scratch;
let app;
let bridge;
let page;
let problems = [];
let smtp;
let hook;
let devices = {};

// 2026-12-16 01:58 in the machine's (and so the browser's) local time.
const START = new Date(2026, 11, 16, 1, 58, 0);

const inPage = (fn, ...args) => callInPage(page, "tessDeviceRuns", fn, ...args);

/** A loopback webhook that records each request and answers 500. */
async function startWebhook() {
  const requests = [];
  const server = createServer((req, res) => {
    let body = "";
    req.on("data", (d) => (body += d));
    req.on("end", () => {
      requests.push({ method: req.method, url: req.url, headers: req.headers, body });
      res.writeHead(500, { "Content-Type": "text/plain" });
      res.end("boom");
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/hook`,
    requests,
    stop: () => new Promise((resolve) => server.close(resolve)),
  };
}

before(async () => {
  peers = await startDevicePeers();
  if (!peers) return;
  scratch = await mkdtemp(path.join(tmpdir(), "tess-e2e-config-"));
  smtp = await startSmtpPeer();
  hook = await startWebhook();
  app = await startPageTest({
    // Time flows from START; the test jumps it forward past the due time.
    beforeSignIn: ({ page }) => page.clock.install({ time: START }),
    bundle: ["device-runs", "tessDeviceRuns"],
  });
  ({ bridge, page, problems } = app);

  await storeSet(bridge, "app-settings.json", "appSettings", {
    language: "zh-CN",
    theme: "light",
    notificationChannels: [
      { id: "smtp-default", type: "smtp", name: "邮件通知", enabled: true, host: "127.0.0.1", port: smtp.plain, username: "", password: "",
        from: "Ops <ops@example.com>", to: "noc@example.com", useTls: false },
      { id: "webhook-default", type: "webhook", name: "Webhook 通知", enabled: true, url: hook.url, method: "POST",
        contentType: "application/json", headers: [], bodyTemplate: "" },
    ],
  });

  const ssh = (username, more = {}) => peers.ssh(username, { authMethod: "password", ...more });
  devices = await addDevices(page, "tessDeviceRuns", {
    vrp: { name: "sw-core", ip: "127.0.0.1", vendor: "华为", model: "S5700", assetKind: "network", metadata: { deviceGroup: "core" }, sshConfig: ssh("tess-vrp") },
    ios: { name: "R1/core", ip: "127.0.0.2", vendor: "思科", model: "C9300", assetKind: "network", metadata: { deviceGroup: "core" },
      sshConfig: ssh("tess-ios", { enablePassword: "En-pw-8812" }) },
  });
});

after(async () => {
  await stopAll(app, smtp, hook, peers);
  if (scratch) await rm(scratch, { recursive: true, force: true });
});

const needsPeers = (t) => skipWithoutPeers(t, peers);

test("a daily 02:00 task saved at 01:58 runs at 02:00: mail sent, webhook 500, run partial", async (t) => {
  if (needsPeers(t)) return;
  await page.evaluate(() => (location.hash = "#/device-management"));
  const table = page.getByTestId("device-table");
  await table.getByText("sw-core").waitFor();
  await page.getByRole("checkbox", { name: "勾选本页" }).check();
  await page.getByRole("button", { name: "定时备份" }).click();
  const panel = page.getByTestId("scheduled-backups");
  await panel.getByText("已勾选 2 台支持配置备份的网络设备。").waitFor();
  await panel.locator('input[name="taskName"]').fill("核心夜间备份");
  await panel.locator('input[name="notify-smtp-default"]').check();
  await panel.locator('input[name="notify-webhook-default"]').check();
  await panel.getByRole("button", { name: "保存任务" }).click();
  assert.deepEqual(await takeNotice(page), { title: "保存成功", message: "任务“核心夜间备份”已保存。" });

  const due = await page.evaluate(() => new Date(2026, 11, 16, 2, 0).toISOString());
  const [task] = (await storeGet(bridge, "scheduled-backups.json", "scheduledBackups")).tasks;
  assert.equal(task.nextRunAt, due);
  assert.deepEqual([...task.deviceIds].sort(), [devices.vrp.id, devices.ios.id].sort());
  assert.deepEqual(await smtp.messages(), []);
  await screenshot(page, "device-config-schedule");

  // Past the due time: the shell's scheduler fires the task's timer.
  await page.clock.fastForward("02:30");
  const [stored] = await until(
    "the run's record",
    async () => (await storeGet(bridge, "scheduled-backups.json", "scheduledBackups")).tasks,
    ([task]) => task?.lastSummary,
  );
  const summary = stored.lastSummary;
  assert.equal(summary.status, "partial", JSON.stringify(summary));
  assert.equal(summary.success, 2, JSON.stringify(summary.failedDevices));
  assert.equal(summary.notificationErrors.length, 1);
  assert.ok(summary.notificationErrors[0].startsWith("Webhook 通知: Webhook request failed (500)"), summary.notificationErrors[0]);
  assert.equal(stored.nextRunAt, await page.evaluate(() => new Date(2026, 11, 17, 2, 0).toISOString()));

  const mails = await smtp.messages();
  assert.equal(mails.length, 1);
  assert.deepEqual(mails[0].rcpt_tos, ["noc@example.com"]);
  assert.equal(hook.requests.length, 1);
  const body = JSON.parse(hook.requests[0].body);
  assert.equal(body.taskName, "核心夜间备份");
  assert.equal(body.scheduledTime, due);
  assert.equal(body.status, "成功");
  assert.equal(body.success, "2");

  const [version] = (await inPage("listConfigVersions", devices.vrp.id)).value;
  assert.equal(version.description, "定时备份");
  assert.match(version.config, /sysname SW1/);
  await panel.getByTestId("task-last-result").getByText("最近结果：成功 2 台，异常 0 台").waitFor();
  await panel.getByRole("button", { name: "关闭", exact: true }).click();
});

test("立即执行 while another tab runs the task is refused at once, and nothing reaches a device", async (t) => {
  if (needsPeers(t)) return;
  const [task] = (await storeGet(bridge, "scheduled-backups.json", "scheduledBackups")).tasks;
  // Held as another tab's run of the task holds it (Web Locks are shared by the origin's tabs).
  await page.evaluate(
    (name) =>
      new Promise((held) =>
        navigator.locks.request(name, () => {
          held();
          return new Promise((release) => (window.tessReleaseRun = release));
        }),
      ),
    `tessaline:scheduled-backup-run:${task.id}`,
  );
  const from = await peers.cliLogSize();
  await page.getByRole("checkbox", { name: "勾选本页" }).check();
  await page.getByRole("button", { name: "定时备份" }).click();
  const panel = page.getByTestId("scheduled-backups");
  await panel.getByRole("button", { name: "立即执行" }).click();
  assert.deepEqual(await takeNotice(page), { title: "执行失败", message: "该任务正在执行中，请稍后再试。" });
  assert.deepEqual(await peers.cliLog(from), []);
  const [kept] = (await storeGet(bridge, "scheduled-backups.json", "scheduledBackups")).tasks;
  assert.deepEqual(kept.lastSummary, task.lastSummary);
  await page.evaluate(() => window.tessReleaseRun());
  await panel.getByRole("button", { name: "关闭", exact: true }).click();
});

test("the rollback file of R1/core: name, Cisco instructions, content; only the read reaches the device", async (t) => {
  if (needsPeers(t)) return;
  const saved = await inPage("saveConfigVersion", devices.ios.id, {
    version: "V20240101_0000_Manual",
    timestamp: "2024-01-01T00:00:00.000Z",
    config: "hostname R1\r\ninterface Gi0/1\r\n ip address 10.0.0.1 255.255.255.0\r\nend   \r\n\r\n",
    description: "定时备份",
    source: "ssh",
    author: "手动采集",
  });
  assert.equal(saved.error, undefined, saved.error);
  const [target] = (await inPage("listConfigVersions", devices.ios.id)).value;

  await page.evaluate(() => (location.hash = "#/device-management"));
  await page.getByTestId("device-table").getByText("R1/core").click();
  await page.getByTestId("device-detail").getByRole("button", { name: "配置管理" }).click();
  const dialog = page.getByTestId("config-management");
  await dialog.getByText("配置管理 - R1/core").waitFor();
  await dialog.getByRole("tab", { name: "版本历史" }).click();
  await dialog.getByRole("combobox", { name: "版本历史" }).selectOption(target.id);
  await dialog.getByTestId("version-info").getByText("V20240101_0000_Manual").waitFor();

  const from = await peers.cliLogSize();
  await dialog.getByRole("button", { name: "生成回滚配置文件" }).click();
  const rollback = page.getByTestId("rollback-dialog");
  await rollback.getByTestId("rollback-filename").waitFor({ timeout: 30000 });
  assert.equal(await rollback.getByTestId("rollback-filename").innerText(), "R1_core_V20240101_0000_Manual_rollback.cfg");
  assert.equal(await rollback.getByTestId("rollback-mode").innerText(), "Cisco/锐捷/Arista 配置文件替换");
  assert.equal(await rollback.getByTestId("rollback-instructions").locator("li").first().innerText(), "先执行 copy running-config startup-config 或等效命令备份当前配置。");
  assert.match(await rollback.getByTestId("rollback-baseline").innerText(), /^实时采集当前配置 · /);
  await screenshot(page, "device-config-rollback");

  const out = path.join(scratch, "R1_core_V20240101_0000_Manual_rollback.cfg");
  await scriptDialog(bridge, out);
  await rollback.getByRole("button", { name: "导出回滚配置文件" }).click();
  assert.deepEqual(await takeNotice(page), { title: "提示", message: "回滚配置文件已生成。请在维护窗口按导入说明执行。" });
  assert.equal(await readFile(out, "utf8"), "hostname R1\ninterface Gi0/1\n ip address 10.0.0.1 255.255.255.0\nend\n");

  // The live baseline read is all that went to the device: no configuration line, no copy.
  const sent = (await peers.cliLog(from)).filter((e) => e.persona === "ios" && (e.line || e.exec)).map((e) => e.line ?? e.exec);
  assert.ok(sent.includes("show running-config"), sent.join(" | "));
  const reads = /^(show running-config|terminal (length|width|pager) 0|screen-length 0.*|no page|set cli screen-length 0|enable|exit)$/;
  assert.deepEqual(sent.filter((l) => !reads.test(l)), []);
  assert.equal((await inPage("listConfigVersions", devices.ios.id)).value.length, 2);
  assert.deepEqual(problems, []);
});
