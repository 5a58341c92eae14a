// The batch deployment page against the bridge and the device peers: a
// script pushed over SSH and then Telnet, a file uploaded into a directory
// the run creates, a binary script refused, and a reload during a run.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import net from "node:net";
import { hostname, tmpdir } from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { skipWithoutPeers, startDevicePeers } from "./device-peers.mjs";
import { openRoute, screenshot, scriptDialog, startPageTest, takeNotice, until } from "./harness.mjs";

let peers = null;
let app;
let bridge;
let page;
let problems = [];
let scratch;
let silent;
const silentSockets = new Set();
const invokes = [];
let devices = {};

const history = () => page.evaluate(() => JSON.parse(localStorage.getItem("batch_deployment_history") ?? "[]"));
const target = (name) => page.getByTestId("deploy-target").filter({ hasText: name }).locator("input");

async function openDeployPage() {
  await openRoute(page, "#/batch-deployment", page.getByTestId("deploy-targets"), page.getByTestId("deploy-target").first());
}

before(async () => {
  peers = await startDevicePeers("tess-deploy-peers-");
  if (!peers) return;
  scratch = await mkdtemp(path.join(tmpdir(), "tess-deploy-"));
  // A TCP peer that accepts and never answers: an SSH login to it waits.
  silent = net.createServer((s) => {
    silentSockets.add(s);
    s.on("close", () => silentSockets.delete(s));
  });
  await new Promise((r) => silent.listen(0, "127.0.0.1", r));

  const { ssh } = peers;
  const fields = {
    ssh: { name: "r1-ssh", ip: "127.0.1.1", vendor: "思科", sshConfig: ssh("tess-ios", { enablePassword: "En-pw-8812" }) },
    telnet: {
      name: "r1-telnet",
      ip: "127.0.1.2",
      vendor: "思科",
      telnetConfig: peers.telnet(),
    },
    linux: { name: "web-1", ip: "127.0.1.3", vendor: "Linux", osType: "linux", sshConfig: ssh("tess-tester") },
    silent: { name: "silent-1", ip: "127.0.1.4", vendor: "华为", sshConfig: { host: "127.0.0.1", port: silent.address().port, username: "x", password: "y" } },
  };
  app = await startPageTest({
    beforeSignIn: ({ page }) => {
      page.on("request", (r) => {
        const m = /\/invoke\/([^/?]+)$/.exec(r.url());
        if (m) invokes.push({ name: decodeURIComponent(m[1]), body: r.postData() ? JSON.parse(r.postData()) : {}, request: r, at: Date.now() });
      });
      page.on("requestfinished", (r) => {
        const entry = invokes.find((i) => i.request === r);
        if (entry) entry.doneAt = Date.now();
      });
    },
    bundle: ["inventory", "tessInventory"],
    devices: fields,
  });
  ({ bridge, page, problems, devices } = app);
  await openDeployPage();
});

after(async () => {
  await app?.stop();
  for (const s of silentSockets) s.destroy();
  silent?.close();
  await peers?.stop();
  if (scratch) await rm(scratch, { recursive: true, force: true });
});

const needsPeers = (t) => skipWithoutPeers(t, peers);

test("pushes a script over SSH, then Telnet, and keeps a completed record", async (t) => {
  if (needsPeers(t)) return;
  const from = await peers.cliLogSize();
  const first = invokes.length;
  // Both peers' CLI answers "show version" (the Cisco persona behind sshd and telnetd).
  await target("r1-ssh").check();
  await target("r1-telnet").check();
  await page.getByTestId("deploy-selected-count").getByText("已选择 2 / 4 台设备").waitFor();
  await page.locator('textarea[name="deploy-script"]').fill("show version");
  await page.getByRole("button", { name: "开始下发" }).click();
  await page.getByTestId("deploy-record-status").getByText("已完成").waitFor({ timeout: 60000 });

  // One run started in the core, then each device's step within it.
  const sent = invokes.slice(first);
  const starts = sent.filter((i) => i.name === "deployment_start_run");
  assert.ok(!sent.some((i) => i.name === "execute_single_ssh" || i.name === "execute_single_telnet"), "no one-shot command carries a deployment");
  const runs = sent.filter((i) => i.name === "execute_deployment_step");
  assert.deepEqual(runs.map((i) => [i.body.deviceId, "ssh" in i.body ? "ssh" : "telnet"]), [[devices.ssh.id, "ssh"], [devices.telnet.id, "telnet"]]);
  // The run is started for each device as its step reaches it: road, address, port, login user.
  const reached = runs.map((i) => {
    const c = i.body.ssh ?? i.body.telnet;
    return { deviceId: i.body.deviceId, protocol: "ssh" in i.body ? "ssh" : "telnet", address: c.ip, port: c.port, username: c.username ?? "" };
  });
  assert.deepEqual(starts.map((i) => i.body.run), [{ operation: "script", targets: reached, content: "show version" }]);
  const [sshRun, telnetRun] = runs;
  // The device's SSH settings hold an enable password: the deployment uses it.
  assert.deepEqual(sshRun.body.ssh, {
    ip: "127.0.0.1",
    port: Number(peers.env.SSH_PORT),
    username: "tess-ios",
    password: peers.env.SSH_PASSWORD,
    enable_password: "En-pw-8812",
    command: "show version",
    execution_mode: "shell",
  });
  assert.deepEqual(telnetRun.body.telnet, {
    ip: "127.0.0.1",
    port: Number(peers.env.TELNETD_PORT),
    username: "admin",
    password: "Tel-pw-5521",
    command: "show version",
    timeout: 10,
  });
  assert.ok(telnetRun.at >= sshRun.doneAt, "the Telnet run starts after the SSH answer");

  const [record] = await history();
  assert.match(record.id, /^batch_deploy_\d+_[0-9a-z]{7}$/);
  assert.deepEqual([record.status, record.taskKind, record.targetCount, record.successCount, record.failedCount], ["completed", "script", 2, 2, 0]);
  assert.deepEqual(record.deviceResults.map((r) => r.name), ["r1-ssh", "r1-telnet"]);
  const logs = await page.getByTestId("deploy-result-log").allInnerTexts();
  assert.equal(logs.length, 2);
  for (const log of logs) assert.match(log, /Cisco IOS Software/);
  // The SSH device entered its enable view with its own enable password; the Telnet one has none.
  const cli = await peers.cliLog(from);
  assert.ok(cli.some((e) => e.persona === "ios" && e.line === "show version"));
  assert.deepEqual(cli.filter((e) => "enable_password" in e).map((e) => e.enable_password), ["En-pw-8812"], JSON.stringify(cli));
  await screenshot(page, "deploy-script");
});

test("a three-line script reaches a Linux server as one remote command, in seconds", async (t) => {
  if (needsPeers(t)) return;
  for (const name of ["r1-ssh", "r1-telnet"]) if (await target(name).isChecked()) await target(name).uncheck();
  await target("web-1").check();
  const first = invokes.length;
  const before = (await history()).length;
  await page.locator('textarea[name="deploy-script"]').fill("uname -a\nhostname\nid");
  await page.getByRole("button", { name: "开始下发" }).click();
  // The run starts once the core has started it: wait for its own record, not the previous one.
  assert.equal((await finishedRecord(before + 1))[0].status, "completed");
  await page.getByTestId("deploy-record-status").getByText("已完成").waitFor({ timeout: 60000 });

  const [run] = invokes.slice(first).filter((i) => i.name === "execute_deployment_step");
  assert.equal(run.body.deviceId, devices.linux.id);
  assert.equal(run.body.ssh.execution_mode, "exec");
  assert.equal(run.body.ssh.command, "uname -a\nhostname\nid");
  assert.ok(run.doneAt - run.at < 10000, `the run took ${run.doneAt - run.at} ms`);
  const log = await page.getByTestId("deploy-result-log").innerText();
  assert.ok(log.includes(execFileSync("uname", ["-a"], { encoding: "utf8" }).trim()), log);
  assert.ok(log.includes(hostname()), log);
  assert.match(log, /uid=\d+\(tess-tester\)/);
  await target("web-1").uncheck();
});

test("uploads a file into a directory the run creates on a Linux server", async (t) => {
  if (needsPeers(t)) return;
  const local = path.join(scratch, "agent.tgz");
  const content = Buffer.from("tessaline deploy payload\n".repeat(40));
  await writeFile(local, content);
  const remoteDir = path.join(peers.dir, "upload", "new dir");
  const first = invokes.length;

  await page.getByRole("tab", { name: "文件上传" }).click();
  // Telnet-only devices are not offered for uploads.
  assert.equal(await page.getByTestId("deploy-target").filter({ hasText: "r1-telnet" }).count(), 0);
  for (const name of ["r1-ssh", "silent-1"]) if (await target(name).isChecked()) await target(name).uncheck();
  await target("web-1").check();
  await scriptDialog(bridge, local);
  await page.getByRole("button", { name: "选择文件" }).click();
  assert.deepEqual(await takeNotice(page), { title: "已选择文件", message: "agent.tgz" });
  await page.getByTestId("deploy-file").getByText("大小：1000 B").waitFor();
  await page.locator('input[name="deploy-remote-dir"]').fill(remoteDir);
  await page.locator('input[name="deploy-create-dir"]').check();
  await page.getByRole("button", { name: "开始上传" }).click();
  await page.getByTestId("deploy-record-status").getByText("已完成").waitFor({ timeout: 60000 });

  const [start] = invokes.slice(first).filter((i) => i.name === "deployment_start_run");
  // Started for the file the core read: its SHA-256 and size.
  assert.deepEqual(start.body.run, {
    operation: "file_upload",
    targets: [{ deviceId: devices.linux.id, protocol: "ssh", address: "127.0.0.1", port: Number(peers.env.SSH_PORT), username: "tess-tester" }],
    upload: {
      filename: "agent.tgz",
      size: 1000,
      remoteDir,
      transferMode: "auto",
      createRemoteDir: true,
      sha256: createHash("sha256").update(content).digest("hex"),
    },
  });
  const sent = invokes.slice(first).filter((i) => i.name === "execute_deployment_step");
  assert.deepEqual(sent.map((i) => Object.keys(i.body).filter((k) => k !== "runId" && k !== "deviceId")), [["ssh"], ["upload"]]);
  assert.equal(sent[0].body.ssh.command, `mkdir -p -- '${remoteDir}'`);
  assert.equal(sent[0].body.ssh.execution_mode, "exec");
  assert.deepEqual(sent[1].body.upload, {
    sshConfig: { ip: "127.0.0.1", port: Number(peers.env.SSH_PORT), username: "tess-tester", password: peers.env.SSH_PASSWORD },
    localPath: local,
    remotePath: `${remoteDir}/agent.tgz`,
    transferMode: "auto",
  });
  assert.deepEqual(await readFile(path.join(remoteDir, "agent.tgz")), content);
  const log = await page.getByTestId("deploy-result-log").innerText();
  assert.match(log, new RegExp(`^上传成功：${local.replaceAll("/", "\\/")} -> .*agent\\.tgz\\n方式：(scp|sftp)\\n大小：1000 bytes`));
  const [record] = await history();
  assert.equal(record.command, `upload ${local} ${remoteDir}/agent.tgz`);
  assert.deepEqual(record.fileUpload, {
    localPath: local,
    filename: "agent.tgz",
    size: 1000,
    remoteDir,
    transferMode: "auto",
    createRemoteDir: true,
    remotePath: `${remoteDir}/agent.tgz`,
  });
  await screenshot(page, "deploy-upload");
  await page.getByRole("tab", { name: "脚本下发" }).click();
});

// The run's record of one device, once the run has ended.
async function finishedRecord(count) {
  return until(
    "the run's end",
    history,
    (list) => list.length === count && list[0].status !== "running",
    90000,
  );
}

test("a configuration the switch refuses reads as a failure and shows the failing line", async (t) => {
  if (needsPeers(t)) return;
  await page.reload();
  await openDeployPage();
  const before = (await history()).length;
  // The Telnet device stays in user EXEC: every configuration line is refused there.
  await target("r1-telnet").check();
  await page.locator('textarea[name="deploy-script"]').fill("configure terminal\nhostname X\nend");
  await page.getByRole("button", { name: "开始下发" }).click();
  const [record] = await finishedRecord(before + 1);
  assert.deepEqual([record.status, record.successCount, record.failedCount], ["failed", 0, 1]);
  const [device] = record.deviceResults;
  // The record names why: the Telnet login stayed at its user-mode prompt, and Telnet has no enable step.
  assert.match(device.error, /^设备停在用户模式提示符 "[^"]+>"，命令未在特权模式下执行：Telnet 连接没有 enable 步骤/);
  assert.deepEqual(device.commandLogs.map((l) => [l.command, l.success]), [["configure terminal", false], ["hostname X", false], ["end", false]]);
  await page.getByTestId("deploy-record-status").getByText("有失败").waitFor();
  const log = await page.getByTestId("deploy-result-log").first().innerText();
  assert.match(log, /#1 \$ configure terminal[\s\S]*ERROR: % Invalid input detected at '\^' marker\./);
  await screenshot(page, "deploy-refused-configuration");
});

test("a script that enters enable and configures runs with the device's enable password", async (t) => {
  if (needsPeers(t)) return;
  await page.reload();
  await openDeployPage();
  const before = (await history()).length;
  const from = await peers.cliLogSize();
  await target("r1-ssh").check();
  await page.locator('textarea[name="deploy-script"]').fill("enable\nconfigure terminal\nhostname E2E-R1\nend");
  const started = Date.now();
  await page.getByRole("button", { name: "开始下发" }).click();
  const [record] = await finishedRecord(before + 1);
  const took = Date.now() - started;
  assert.deepEqual([record.status, record.successCount, record.failedCount], ["completed", 1, 0], JSON.stringify(record.deviceResults[0]));
  assert.ok(took < 30000, `the run took ${took} ms`);
  const cli = await peers.cliLog(from);
  // The password prompt was answered with the enable password, and no script line went there.
  assert.deepEqual(cli.filter((e) => "enable_password" in e).map((e) => e.enable_password), ["En-pw-8812"]);
  assert.deepEqual(
    cli.filter((e) => "line" in e && ["configure terminal", "hostname E2E-R1", "end"].includes(e.line)).map((e) => e.line),
    ["configure terminal", "hostname E2E-R1", "end"],
  );
  await page.getByTestId("deploy-record-status").getByText("已完成").waitFor();
  await screenshot(page, "deploy-enable-configuration");
});

test("refuses a script file with a NUL byte", async (t) => {
  if (needsPeers(t)) return;
  const file = path.join(scratch, "firmware.cfg");
  await writeFile(file, Buffer.from([0x73, 0x79, 0x73, 0x00, 0x0a]));
  await page.locator('textarea[name="deploy-script"]').fill("show clock");
  await scriptDialog(bridge, file);
  await page.getByRole("button", { name: "导入脚本" }).click();
  assert.deepEqual(await takeNotice(page), { title: "导入失败", message: "文件看起来不是可执行文本脚本，检测到二进制内容。" });
  assert.equal(await page.locator('textarea[name="deploy-script"]').inputValue(), "show clock");
});

test("a reload during a run leaves the record failed with the pending devices saying why", async (t) => {
  if (needsPeers(t)) return;
  for (const name of ["r1-ssh", "r1-telnet", "web-1"]) if (await target(name).isChecked()) await target(name).uncheck();
  await target("silent-1").check();
  await target("r1-ssh").check();
  await page.locator('textarea[name="deploy-script"]').fill("display version");
  await page.getByRole("button", { name: "开始下发" }).click();
  await page.getByTestId("deploy-result-status").getByText("执行中").first().waitFor();
  // The waiting card names the device and the command, and counts the seconds.
  await page.getByTestId("deploy-result-waiting").getByText(/^正在 silent-1 上执行：display version · 已等待 [1-9]\d* 秒$/).waitFor();
  const [running] = await history();
  assert.equal(running.status, "running");

  await page.reload();
  await page.getByRole("navigation", { name: "主导航" }).waitFor({ timeout: 15000 });
  await openDeployPage();
  const [closed] = await history();
  assert.equal(closed.id, running.id);
  assert.equal(closed.status, "failed");
  assert.deepEqual([closed.successCount, closed.failedCount], [0, 2]);
  assert.ok(closed.endedAt);
  for (const r of closed.deviceResults) {
    assert.equal(r.status, "failed");
    assert.equal(r.success, false);
    assert.equal(r.error, "应用关闭或刷新，未完成的批量部署不会自动恢复。");
  }
  await page.getByTestId("deploy-record-status").getByText("有失败").waitFor();
  assert.deepEqual(problems, []);
});

// Last: the peers' host key changes for every device behind their sshd.
test("a changed host key fails a deployment and an upload naming both fingerprints and the terminal, in both languages", async (t) => {
  if (needsPeers(t)) return;
  await page.reload();
  await openDeployPage();
  // The key is remembered from the runs above.
  const { before, after } = await peers.rekey();
  assert.notEqual(before, after);
  const address = `127.0.0.1:${peers.env.SSH_PORT}`;
  for (const name of ["r1-ssh", "r1-telnet", "web-1", "silent-1"]) if (await target(name).isChecked()) await target(name).uncheck();

  const count = (await history()).length;
  await target("r1-ssh").check();
  await page.locator('textarea[name="deploy-script"]').fill("show version");
  await page.getByRole("button", { name: "开始下发" }).click();
  const [script] = await finishedRecord(count + 1);
  assert.equal(script.status, "failed");
  const zh = script.deviceResults[0].error;
  assert.ok(zh.startsWith(`设备 ${address} 的 SSH 主机密钥已变更`), zh);
  assert.ok(zh.includes(`记录的指纹: ${before}；设备出示的指纹: ${after}`), zh);
  assert.ok(zh.includes("请在设备管理页打开该设备的 SSH 终端，核对指纹后接受新密钥"), zh);
  await page.getByText(`记录的指纹: ${before}`).first().waitFor();
  await target("r1-ssh").uncheck();

  await openRoute(page, "#/settings", page.getByTestId("language-en-US"));
  await page.getByTestId("language-en-US").click();
  await page.waitForFunction(() => document.documentElement.lang === "en-US");
  try {
    await openDeployPage();
    const local = path.join(scratch, "notes.txt");
    await writeFile(local, "notes\n");
    await page.getByRole("tab", { name: "File Upload" }).click();
    await target("web-1").check();
    await scriptDialog(bridge, local);
    await page.getByRole("button", { name: "Select File" }).click();
    await takeNotice(page);
    await page.locator('input[name="deploy-remote-dir"]').fill(path.join(peers.dir, "upload"));
    await page.getByRole("button", { name: "Start Upload" }).click();
    const [upload] = await finishedRecord(count + 2);
    assert.equal(upload.status, "failed");
    const en = upload.deviceResults[0].error;
    assert.ok(en.startsWith(`The SSH host key of ${address} has changed`), en);
    assert.ok(en.includes(`Remembered fingerprint: ${before}; presented fingerprint: ${after}`), en);
    assert.ok(en.includes("open the device's SSH terminal on the Devices page"), en);
    assert.ok(!/SCP failed|[\u4e00-\u9fff]/.test(en), en);
    await page.getByText(`Remembered fingerprint: ${before}`).first().waitFor();
    await screenshot(page, "deploy-host-key-changed");
  } finally {
    await openRoute(page, "#/settings", page.getByTestId("language-zh-CN"));
    await page.getByTestId("language-zh-CN").click();
    await page.waitForFunction(() => document.documentElement.lang === "zh-CN");
  }
  assert.deepEqual(problems, []);
});
