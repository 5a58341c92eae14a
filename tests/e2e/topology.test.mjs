// The topology page against the bridge: the lazily loaded module, nodes and
// edges from the inventory's link relations (a NetBox cable counted once),
// offline devices, interface states from a loopback snmpd, a layout saved in
// topology.json that a viewer cannot change, and the picture export.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { after, before, test } from "node:test";
import { ADMIN_PW, createAdmin, invokeOk, repoRoot, screenshot, scriptDialog, seedDevices, startApp, storeGet } from "./harness.mjs";

const run = promisify(execFile);
const VIEWER_PW = "V1ewer!pass";
let app;
let bridge;
let page;
let problems;
let snmpDir;
let snmp = {};
const requested = [];

const call = (command, args) => invokeOk(bridge, command, args);
const device = (id, extra = {}) => ({ id, name: id, ip: `10.9.0.${id.charCodeAt(0) % 200}`, vendor: "华为", deviceType: "交换机", metadata: { deviceGroup: "lab" }, ...extra });
const withLinks = (linkRelations, extra = {}) => ({ ...extra, metadata: { deviceGroup: "lab", linkRelations } });
const cableEnd = (cable, self, local, peer, remote, status = "up") => ({
  id: `netbox-cable-${cable}-${self}-${local}`, type: "peer", localInterface: local, peerDeviceName: peer, peerInterface: remote, status, source: "netbox",
});

/** Opens the topology route afresh and waits for `count` nodes. */
async function openTopology(count) {
  await page.goto(`${bridge.origin}/#/topology-management`);
  await page.reload();
  await page.locator(".react-flow__node").nth(count - 1).waitFor();
  assert.equal(await page.locator(".react-flow__node").count(), count);
}

const nodeOf = (id) => page.locator(`[data-testid="rf__node-${id}"]`);
const edges = () => page.locator(".react-flow__edge");
async function translateOf(id) {
  const t = await nodeOf(id).evaluate((el) => el.style.transform);
  const m = /translate\(([-\d.]+)px, ?([-\d.]+)px\)/.exec(t);
  assert.ok(m, t);
  return { x: Number(m[1]), y: Number(m[2]) };
}
async function drag(id, dx, dy) {
  const box = await nodeOf(id).boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width / 2 + dx / 2, box.y + box.height / 2 + dy / 2, { steps: 5 });
  await page.mouse.move(box.x + box.width / 2 + dx, box.y + box.height / 2 + dy, { steps: 5 });
  await page.mouse.up();
}

before(async () => {
  snmpDir = await mkdtemp(path.join(tmpdir(), "tess-topo-snmp-"));
  // Interface 1 of the agent reports operational state down.
  await writeFile(path.join(snmpDir, "extra.conf"), "override .1.3.6.1.2.1.2.2.1.8.1 integer 2\n");
  const { stdout } = await run(path.join(repoRoot, "tests/peers/snmp-peer"), ["start", snmpDir]);
  for (const line of stdout.split("\n")) {
    const eq = line.indexOf("=");
    if (eq > 0) snmp[line.slice(0, eq)] = line.slice(eq + 1);
  }
  app = await startApp();
  ({ bridge, page, problems } = app);
  page.on("request", (r) => requested.push(r.url()));
  await createAdmin(page, bridge);
});

after(async () => {
  await app?.stop();
  if (snmpDir) {
    await run(path.join(repoRoot, "tests/peers/snmp-peer"), ["stop", snmpDir]).catch(() => {});
    await rm(snmpDir, { recursive: true, force: true });
  }
});

test("the module loads on first visit and draws four devices with one manual and one cable link", async () => {
  await seedDevices(bridge, [
    device("a", withLinks([{ id: "link_1", type: "uplink", localInterface: "GE0/0/1", peerDeviceId: "b", peerDeviceName: "b", peerInterface: "GE0/0/2", status: "unknown", source: "manual", confirmed: true }], { deviceType: "出口路由器", status: "online" })),
    device("b", { status: "online" }),
    device("c", withLinks([cableEnd(7, "c", "Eth1", "d", "Eth2")], { deviceType: "防火墙", status: "online" })),
    device("d", withLinks([cableEnd(7, "d", "Eth2", "c", "Eth1")], { deviceType: "Linux 服务器", assetKind: "linux", status: "offline" })),
  ]);
  assert.ok(!requested.some((u) => /TopologyPage-[^/]*\.js$/.test(u)), "the topology module is loaded before its route is visited");
  // Hold the module back until the loading panel has been seen.
  let release;
  const held = new Promise((r) => (release = r));
  await page.route(/TopologyPage-[^/]*\.js$/, async (route) => {
    await held;
    await route.continue();
  });
  // Navigating from another page: the main area shows the loading panel, not
  // the old page, while the module loads.
  await page.goto(`${bridge.origin}/#/device-management`);
  await page.reload();
  await page.getByRole("heading", { name: "设备管理" }).waitFor();
  await page.evaluate(() => (location.hash = "#/topology-management"));
  await page.getByText("正在加载模块...").waitFor();
  assert.equal(await page.getByRole("heading", { name: "设备管理" }).count(), 0, "the old page stays on screen while the module loads");
  release();
  await page.locator(".react-flow__node").nth(3).waitFor();
  await page.unroute(/TopologyPage-[^/]*\.js$/);
  assert.equal(await page.locator(".react-flow__node").count(), 4);
  assert.equal(await edges().count(), 2);
  await page.getByText("4 台设备 · 2 条链路").waitFor();
  assert.equal(await nodeOf("d").locator(".topo-node").getAttribute("data-state"), "offline");
  assert.equal(await nodeOf("d").locator(".topo-node").getAttribute("data-kind"), "linux");
  assert.equal(await nodeOf("a").locator(".topo-node").getAttribute("data-kind"), "router");
  assert.equal(await nodeOf("c").locator(".topo-node").getAttribute("data-kind"), "firewall");
  // The cable ends at an offline device: drawn as down.
  assert.match(await page.locator('[data-testid="rf__edge-cable:7"]').getAttribute("class"), /topo-edge-down/);
  await screenshot(page, "topology");
});

test("an editor's saved layout is kept in topology.json and read back after a reload", async () => {
  await openTopology(4);
  const before = await translateOf("a");
  await drag("a", 160, 90);
  await page.getByText("布局有未保存的更改").waitFor();
  await page.getByRole("button", { name: "保存布局" }).click();
  await page.getByText("布局已保存").waitFor();
  const snapshot = await storeGet(bridge, "topology.json", "layoutSnapshot");
  const saved = snapshot.positions.a;
  assert.ok(Math.abs(saved.x - before.x) > 40 || Math.abs(saved.y - before.y) > 40, JSON.stringify({ before, saved }));
  assert.deepEqual(Object.keys(snapshot.positions).sort(), ["a", "b", "c", "d"]);
  // Only the file remains: the page reads it back.
  await page.evaluate(() => window.localStorage.removeItem("tessaline.topology.layoutSnapshot"));
  await openTopology(4);
  assert.deepEqual(await translateOf("a"), saved);
});

test("a viewer sees the drawing but cannot move nodes or save", async () => {
  await call("commercial_upsert_role", { request: { id: "role-topo-viewer", name: "topology viewer", permissions: ["device.read", "topology.read"] } });
  await call("commercial_upsert_user", { request: { username: "vic", roleId: "role-topo-viewer", enabled: true, password: VIEWER_PW } });
  await call("commercial_logout");
  await call("commercial_login", { username: "vic", password: VIEWER_PW });
  try {
    await openTopology(4);
    await page.getByText("只读：当前用户没有拓扑编辑权限（topology.write），不能移动设备。").waitFor();
    assert.equal(await page.getByRole("button", { name: "保存布局" }).count(), 0);
    const before = await translateOf("b");
    await drag("b", 150, 120);
    assert.deepEqual(await translateOf("b"), before);
  } finally {
    await call("commercial_logout");
    await call("commercial_login", { username: "admin", password: ADMIN_PW });
  }
});

test("an interface the SNMP walk reports down colours its edge as down", async () => {
  // The name of the agent's interface 1, as the command reports it.
  const walk = await call("collect_snmp_topology_interfaces", {
    config: { version: "v2c", host: snmp.SNMP_ADDRESS, port: Number(snmp.SNMP_PORT), community: snmp.SNMP_COMMUNITY, timeout: 5, retries: 1 },
  });
  const down = walk.interfaces.find((i) => i.index === "1");
  assert.equal(down?.operStatus, "down", JSON.stringify(walk.interfaces));
  const snmpConfig = { version: "v2c", host: snmp.SNMP_ADDRESS, port: Number(snmp.SNMP_PORT), community: snmp.SNMP_COMMUNITY, timeout: 5, retries: 1 };
  await seedDevices(bridge, [
    device("e", withLinks([cableEnd(11, "e", "Eth9", "f", "Eth8")], { snmpConfig, status: "online" })),
    device("f", withLinks([cableEnd(11, "f", "Eth8", "e", "Eth9")], { status: "online" })),
    device("g", withLinks([{ id: "link_2", type: "peer", localInterface: "GE1", peerDeviceId: "e", peerDeviceName: "e", peerInterface: down.name, status: "unknown", source: "manual" }], { status: "online" })),
  ]);
  await openTopology(3);
  assert.equal(await edges().count(), 2);
  const manual = page.locator(".react-flow__edge.topo-edge-unknown");
  assert.equal(await manual.count(), 1);
  await page.getByRole("button", { name: "采集接口状态" }).click();
  await page.getByText("已采集 1 台设备的接口状态，0 台失败").waitFor();
  assert.equal(await page.locator(".react-flow__edge.topo-edge-down").count(), 1);
  assert.match(await page.locator('[data-testid="rf__edge-cable:11"]').getAttribute("class"), /topo-edge-up/);
  await screenshot(page, "topology-interfaces");
});

test("the picture is exported as a PNG file", async () => {
  await openTopology(3);
  const out = path.join(bridge.dataHome, "topology-export.png");
  await scriptDialog(bridge, out);
  await page.getByRole("button", { name: "导出图片" }).click();
  await page.getByText(`已导出到：${out}`).waitFor({ timeout: 30000 });
  const bytes = await readFile(out);
  assert.deepEqual([...bytes.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  assert.ok(bytes.length > 1000);
  assert.deepEqual(problems, []);
});
