// Device runs in the page against the real core and the scripted device CLI
// behind sshd and telnetd: run configurations built from inventory devices,
// the enable password for Cisco only, configuration backups with versions
// and diffs, collection with the pauses and the shared hardware command, and
// a device with only SNMP collected from the loopback snmpd.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { promisify } from "node:util";
import { skipWithoutPeers, startDevicePeers } from "./device-peers.mjs";
import { COLLECT_PAUSE_SCALE, callInPage, invokeOk, readStoredDevices, repoRoot, startPageTest, stopAll } from "./harness.mjs";

const run = promisify(execFile);
const snmpPeer = path.join(repoRoot, "tests/peers/snmp-peer");

let peers = null;
let app;
let bridge;
let page;
let problems = [];
let devices = {};

const call = (command, args) => invokeOk(bridge, command, args);
/** Runs one exported function in the page; answers {value} or {error}. */
const inPage = (fn, ...args) => callInPage(page, "tessDeviceRuns", fn, ...args);

before(async () => {
  peers = await startDevicePeers();
  if (!peers) return;
  const { ssh } = peers;
  app = await startPageTest({
    signIn: "core",
    bundle: ["device-runs", "tessDeviceRuns"],
    devices: {
      vrp: { name: "sw-vrp", ip: "127.0.0.1", vendor: "华为", sshConfig: ssh("tess-vrp", { enablePassword: "never-sent" }) },
      ios: { name: "r1-ssh", ip: "127.0.0.1", vendor: "思科", sshConfig: ssh("tess-ios", { enablePassword: "En-pw-8812" }) },
      telnet: {
        name: "r1-telnet",
        ip: "127.0.0.1",
        vendor: "思科",
        telnetConfig: peers.telnet(),
      },
      linux: { name: "web-1", ip: "127.0.0.2", vendor: "Linux", osType: "linux", sshConfig: ssh("tess-tester") },
    },
  });
  ({ bridge, page, problems, devices } = app);
});

after(() => stopAll(app, peers));

const needsPeers = (t) => skipWithoutPeers(t, peers);

test("runs a command with the paging command first; the enable password goes to Cisco only", async (t) => {
  if (needsPeers(t)) return;
  const from = await peers.cliLogSize();
  const huawei = await inPage("runDeviceCommand", devices.vrp, "display version");
  assert.equal(huawei.error, undefined);
  assert.equal(huawei.value.success, true, huawei.value.error);
  assert.match(huawei.value.output, /VRP \(R\) software/);
  const vrpLines = (await peers.cliLog(from)).filter((e) => e.persona === "vrp" && e.line).map((e) => e.line);
  // The device's paging command goes first (the core adds its own after it).
  assert.equal(vrpLines[0], "screen-length 0 temporary");
  assert.equal(vrpLines.at(-1), "display version");

  // show running-config answers only in the enable view: it works when the password was sent.
  const cisco = await inPage("runDeviceCommand", devices.ios, "show running-config");
  assert.equal(cisco.value.success, true, cisco.value.error);
  assert.match(cisco.value.output, /hostname R1/);
  const ios = await peers.cliLog(from);
  assert.ok(ios.some((e) => e.persona === "ios" && e.enable_password === "En-pw-8812"));
  assert.ok(!ios.some((e) => e.persona === "vrp" && (e.line === "enable" || "enable_password" in e)));
});

test("runs over Telnet with the automatic login", async (t) => {
  if (needsPeers(t)) return;
  const r = await inPage("runDeviceCommand", devices.telnet, "show clock");
  assert.equal(r.error, undefined);
  assert.equal(r.value.success, true, r.value.error);
  assert.match(r.value.output, /10:00:00\.000 UTC/);
});

test("backs up configurations as versions and compares them", async (t) => {
  if (needsPeers(t)) return;
  const progress = [];
  await page.exposeFunction("recordProgress", (entries) => progress.push(entries));
  const summary = await page.evaluate(async (list) => {
    const api = window.tessDeviceRuns;
    return api.snapshotConfigurations(list, { concurrency: 2, onProgress: (e) => window.recordProgress(e) });
  }, [devices.vrp, devices.ios, devices.linux]);
  assert.deepEqual(
    { total: summary.total, runnable: summary.runnable, success: summary.success, failed: summary.failed, skipped: summary.skipped },
    { total: 3, runnable: 2, success: 2, failed: 0, skipped: 1 },
  );
  assert.deepEqual(summary.skippedDevices.map((d) => [d.deviceName, d.reason]), [["web-1", "非网络设备不支持配置备份，已跳过"]]);
  const last = progress.at(-1);
  assert.deepEqual(last.map((e) => e.status), ["success", "success"]);

  const [first] = (await inPage("listConfigVersions", devices.vrp.id)).value;
  assert.equal(first.description, "批量快照");
  assert.match(first.config, /sysname SW1/);
  assert.match(first.version, /^V\d{8}_\d{4}_Manual$/);
  // The version is in the file the core keeps for the page.
  const stored = await readStoredDevices(bridge);
  assert.equal(stored.find((d) => d.id === devices.vrp.id).configVersions[0].id, first.id);

  const again = await inPage("collectConfiguration", devices.vrp);
  const diff = await page.evaluate(
    ([a, b]) => window.tessDeviceRuns.formatConfigDiff(window.tessDeviceRuns.diffConfigurations(a, b)),
    [first.config, again.value],
  );
  assert.equal(diff, "配置无变化");
});

test("collects hardware with one run of the shared command and records CLI errors", async (t) => {
  if (needsPeers(t)) return;
  const from = await peers.cliLogSize();
  // This collection measures the pauses themselves: the whole of them.
  const pauseScale = (scale) => page.evaluate((s) => (window.__TESSALINE_TEST__.collectPauseScale = s), scale);
  await pauseScale(1);
  t.after(() => pauseScale(COLLECT_PAUSE_SCALE));
  const started = Date.now();
  const result = await inPage("collectDevice", devices.vrp, { commandKeys: ["get_version", "get_fans", "get_power", "get_modules", "get_stack_ports"] });
  const took = Date.now() - started;
  assert.equal(result.error, undefined);
  const { data, errors } = result.value;
  const sent = (await peers.cliLog(from)).filter((e) => e.persona === "vrp" && e.line && !e.line.startsWith("screen-length")).map((e) => e.line);
  assert.deepEqual(sent, ["display version", "display stack port", "display device"]);
  assert.match(data.hardware.fans, /FAN1/);
  assert.equal(data.hardware.power, data.hardware.fans);
  assert.equal(data.hardware.modules, data.hardware.fans);
  assert.equal(data.commandOutputs.get_stack_ports.success, false);
  assert.equal(data.commandOutputs.get_stack_ports.error, "命令返回错误");
  assert.ok(errors.includes("堆叠状态采集失败 (display stack port): 命令返回错误"), errors.join("\n"));
  assert.equal(result.value.success, true);
  // A pause stands only between two commands sent: 1000 ms after the version, then the longest
  // left by the steps skipped between the stack port and the hardware command, 1000 ms.
  assert.ok(took >= 2000, `collection took ${took} ms`);
  assert.deepEqual(problems, []);
});

test("collects a device with only an SNMP configuration through the core's SNMP collection", async (t) => {
  if (needsPeers(t)) return;
  const dir = await mkdtemp(path.join(tmpdir(), "tess-runs-snmp-"));
  t.after(async () => {
    await run(snmpPeer, ["stop", dir]).catch(() => {});
    await rm(dir, { recursive: true, force: true });
  });
  const { stdout } = await run(snmpPeer, ["start", dir]);
  const env = Object.fromEntries(stdout.split("\n").filter((l) => l.includes("=")).map((l) => [l.slice(0, l.indexOf("=")), l.slice(l.indexOf("=") + 1)]));
  const device = {
    id: "device-snmp-only", name: "snmp-sw", ip: "127.0.0.1", vendor: "华为",
    snmpConfig: { version: "v2c", host: env.SNMP_ADDRESS, port: Number(env.SNMP_PORT), community: env.SNMP_COMMUNITY, timeout: 5 },
  };
  const result = await inPage("collectDevice", device);
  assert.equal(result.error, undefined);
  const { success, data, errors } = result.value;
  assert.equal(success, true, errors.join("\n"));
  assert.equal(result.value.deviceId, "device-snmp-only");
  // The agent's two processors stand at 10 and 30 percent.
  assert.deepEqual(
    [data.cpuUsage.current, data.cpuUsage.max1Sec, data.cpuUsage.max1Min, data.cpuUsage.max5Min].map((v) => Math.round(v)),
    [20, 20, 20, 20],
  );
  assert.ok(data.interfaces.some((i) => i.interface === "lo" && i.physical === "up"), JSON.stringify(data.interfaces));
  assert.ok(data.ipAddresses.some((a) => a.interfaceName === "lo" && a.address === "127.0.0.1"), JSON.stringify(data.ipAddresses));
  assert.equal(data.commandOutputs.get_version.command, "SNMP GET sysDescr/sysName/sysUpTime");
  assert.match(data.commandOutputs.get_version.output, /^sysName: .+/m);
  assert.match(data.commandOutputs.get_cpu.output, /^CPU average: 20\.0%$/m);
  const summary = data.customResults.find((c) => c.key === "snmp_summary");
  assert.equal(summary.command, `V2C ${env.SNMP_ADDRESS}:${env.SNMP_PORT}`);
  assert.match(summary.output, /^CPU：20\.0%$/m);
  assert.deepEqual(problems, []);
});
