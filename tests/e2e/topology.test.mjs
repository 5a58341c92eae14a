// The topology page against the bridge: the lazily loaded module, nodes and
// edges from the inventory's link relations (a NetBox cable counted once),
// never-probed devices shown unknown, vendor icons, a layout and layers kept
// in topology.json and the devices' records, links drawn and edited on both
// devices, read-only drawings, interface states and traffic from a loopback
// snmpd whose interface names are written another way in the relations, and
// the PNG and PDF exports, which hold the whole drawing whatever the view.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { copyFile, mkdir, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { after, before, test } from "node:test";
import { ADMIN_PW, createAdmin, decodePng, invokeOk, readStoredDevices, repoRoot, screenshot, scriptDialog, seedDevices, shotsDir, startApp, storeGet, storeSet, until } from "./harness.mjs";

const run = promisify(execFile);
const VIEWER_PW = "V1ewer!pass";
const PEER = path.join(repoRoot, "tests/peers/snmp-peer");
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
const manual = (id, local, peer, remote) => ({ id, type: "peer", localInterface: local, peerDeviceId: peer, peerDeviceName: peer, peerInterface: remote, status: "unknown", source: "manual", confirmed: true });
const cableEnd = (cable, self, local, peer, remote, status = "up") => ({
  id: `netbox-cable-${cable}-${self}-${local}`, type: "peer", localInterface: local, peerDeviceName: peer, peerInterface: remote, status, source: "netbox",
});

/**
 * The agent: its interface 1 (the loopback, whose counters move with every
 * request) is named GigabitEthernet0/0/1; a made-up interface 100,
 * GigabitEthernet0/0/9, is down with fixed 32-bit counters of `octets`.
 */
async function startSnmp(octets) {
  await writeFile(
    path.join(snmpDir, "extra.conf"),
    [
      'override .1.3.6.1.2.1.2.2.1.2.1 octet_str "GigabitEthernet0/0/1"',
      'override .1.3.6.1.2.1.2.2.1.2.100 octet_str "GigabitEthernet0/0/9"',
      "override .1.3.6.1.2.1.2.2.1.7.100 integer 1",
      "override .1.3.6.1.2.1.2.2.1.8.100 integer 2",
      `override .1.3.6.1.2.1.2.2.1.10.100 counter ${octets}`,
      `override .1.3.6.1.2.1.2.2.1.16.100 counter ${octets}`,
      "",
    ].join("\n"),
  );
  const { stdout } = await run(PEER, ["start", snmpDir]);
  snmp = {};
  for (const line of stdout.split("\n")) {
    const eq = line.indexOf("=");
    if (eq > 0) snmp[line.slice(0, eq)] = line.slice(eq + 1);
  }
}
const snmpConfig = () => ({ version: "v2c", host: snmp.SNMP_ADDRESS, port: Number(snmp.SNMP_PORT), community: snmp.SNMP_COMMUNITY, timeout: 5, retries: 1 });

/** Opens the topology route afresh and waits for `count` device nodes. */
async function openTopology(count) {
  await page.goto(`${bridge.origin}/#/topology-management`);
  await page.reload();
  await page.locator(".react-flow__node-device").nth(count - 1).waitFor();
  assert.equal(await page.locator(".react-flow__node-device").count(), count);
}

const nodeOf = (id) => page.locator(`[data-testid="rf__node-${id}"]`);
const edgeOf = (id) => page.locator(`[data-testid="rf__edge-${id}"]`);
const labelOf = (id) => page.getByTestId(`edge-label-${id}`);
const edges = () => page.locator(".react-flow__edge");
async function translateOf(id) {
  const t = await nodeOf(id).evaluate((el) => el.style.transform);
  const m = /translate\(([-\d.]+)px, ?([-\d.]+)px\)/.exec(t);
  assert.ok(m, t);
  return { x: Number(m[1]), y: Number(m[2]) };
}
async function centre(locator) {
  const box = await locator.boundingBox();
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}
async function drag(from, to) {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move((from.x + to.x) / 2, (from.y + to.y) / 2, { steps: 5 });
  await page.mouse.move(to.x, to.y, { steps: 5 });
  await page.mouse.up();
}
async function dragNode(id, dx, dy) {
  const c = await centre(nodeOf(id));
  await drag(c, { x: c.x + dx, y: c.y + dy });
}
/** Clicks the straight link between two nodes (away from its label) until `dialog` shows. */
async function openLink(a, b, dialog) {
  await until(`the editor of ${a}-${b}`, async () => {
    const [p, q] = [await centre(nodeOf(a)), await centre(nodeOf(b))];
    await page.mouse.click(p.x + (q.x - p.x) * 0.35, p.y + (q.y - p.y) * 0.35);
    return dialog.isVisible();
  }, Boolean, 20000);
  return dialog;
}
async function relationsOf(id) {
  return (await readStoredDevices(bridge)).find((d) => d.id === id)?.metadata?.linkRelations ?? [];
}
async function asUser(username, permissions, work) {
  await call("commercial_upsert_role", { request: { id: `role-${username}`, name: `topology ${username}`, permissions } });
  await call("commercial_upsert_user", { request: { username, roleId: `role-${username}`, enabled: true, password: VIEWER_PW } });
  await call("commercial_logout");
  await call("commercial_login", { username, password: VIEWER_PW });
  try {
    await work();
  } finally {
    await call("commercial_logout");
    await call("commercial_login", { username: "admin", password: ADMIN_PW });
  }
}
async function setLanguage(language) {
  await storeSet(bridge, "app-settings.json", "appSettings", { language, theme: "light" });
}
/** Collects until the link's label shows a rate that is not zero (the loopback's counters move with each collection). */
async function collectUntilTraffic(id, collect, collected) {
  await until(
    `traffic on ${id}`,
    async () => {
      await page.getByRole("button", { name: collect }).click();
      await page.getByText(collected).waitFor();
      return (await labelOf(id).count()) ? labelOf(id).innerText() : "";
    },
    (label) => /[1-9][\d.]* (K|M|G)?bps/.test(label),
  );
}

before(async () => {
  snmpDir = await mkdtemp(path.join(tmpdir(), "tess-topo-snmp-"));
  await startSnmp(9000000);
  app = await startApp();
  ({ bridge, page, problems } = app);
  page.on("request", (r) => requested.push(r.url()));
  await createAdmin(page, bridge);
  // Collections only when a test asks for them.
  await page.evaluate(() => window.localStorage.setItem("tessaline.topology.refreshSeconds", "0"));
});

after(async () => {
  await app?.stop();
  if (snmpDir) {
    await run(PEER, ["stop", snmpDir]).catch(() => {});
    await rm(snmpDir, { recursive: true, force: true });
  }
});

test("the module loads on first visit and draws four devices with one manual and one cable link; never-probed devices are unknown", async () => {
  await seedDevices(bridge, [
    device("a", withLinks([manual("link_1", "GE0/0/1", "b", "GE0/0/2")], { deviceType: "出口路由器", status: "online" })),
    device("b", { vendor: "锐捷" }),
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
  // The device list shows the never-probed device as unknown too.
  assert.equal(await page.getByTestId("status-b").innerText(), "未知");
  await page.evaluate(() => (location.hash = "#/topology-management"));
  await page.getByText("正在加载模块...").waitFor();
  assert.equal(await page.getByRole("heading", { name: "设备管理" }).count(), 0, "the old page stays on screen while the module loads");
  release();
  await page.locator(".react-flow__node-device").nth(3).waitFor();
  await page.unroute(/TopologyPage-[^/]*\.js$/);
  assert.equal(await page.locator(".react-flow__node-device").count(), 4);
  assert.equal(await edges().count(), 2);
  await page.getByText("4 台设备 · 2 条链路").waitFor();
  const state = (id) => nodeOf(id).locator(".topo-node").getAttribute("data-state");
  assert.equal(await state("d"), "offline");
  assert.equal(await state("b"), "unknown");
  assert.equal(await nodeOf("b").locator(".topo-node-state").innerText(), "未知");
  assert.equal(await nodeOf("d").locator(".topo-node").getAttribute("data-kind"), "linux");
  assert.equal(await nodeOf("a").locator(".topo-node").getAttribute("data-kind"), "router");
  assert.equal(await nodeOf("c").locator(".topo-node").getAttribute("data-kind"), "firewall");
  // A Ruijie switch is drawn with that vendor's own icon, a PNG next to the module.
  const icon = nodeOf("b").locator("img.topo-vendor-icon");
  assert.match(await icon.getAttribute("src"), /ruijie-switch-[^/]*\.png$/);
  await until("the vendor icon", () => icon.evaluate((img) => img.complete && img.naturalWidth), (w) => w === 64);
  // The cable ends at a device only stored offline (an import's placeholder, never measured): with
  // nothing measured, NetBox's own "up" for the cable stands. The manual link to the never-probed device: unknown.
  assert.match(await edgeOf("cable:7").getAttribute("class"), /topo-edge-up/);
  assert.match(await page.locator(".react-flow__edge").first().getAttribute("class"), /topo-edge-unknown/);
  await screenshot(page, "topology");
});

test("layout, positions on the devices and layers are kept and read back after a reload", async () => {
  await openTopology(4);
  const canvasTop = (await page.getByTestId("topology-canvas").boundingBox()).y;
  const before = await translateOf("a");
  await dragNode("a", 160, 90);
  await page.getByText("布局有未保存的更改").waitFor();
  // Leaving with the move unsaved asks first; staying keeps the page and the move.
  await page.getByRole("navigation", { name: "主导航" }).getByRole("link", { name: "设备管理" }).click();
  const question = page.locator('[aria-labelledby="global-dialog-title"]');
  await question.getByText("布局有未保存的更改（移动过的设备位置），离开后将丢失。").waitFor();
  await screenshot(page, "topology-leave-unsaved-zh");
  await question.getByRole("button", { name: "留在此页" }).click();
  await question.waitFor({ state: "hidden" });
  assert.match(page.url(), /#\/topology-management$/);
  await page.getByText("布局有未保存的更改").waitFor();
  await page.getByRole("button", { name: "保存布局" }).click();
  await page.getByText("布局已保存").waitFor();
  // The saved line floats over the drawing: the canvas did not move down.
  assert.equal((await page.getByTestId("topology-canvas").boundingBox()).y, canvasTop);
  const snapshot = await storeGet(bridge, "topology.json", "layoutSnapshot");
  const saved = snapshot.positions.a;
  assert.ok(Math.abs(saved.x - before.x) > 40 || Math.abs(saved.y - before.y) > 40, JSON.stringify({ before, saved }));
  assert.deepEqual(Object.keys(snapshot.positions).sort(), ["a", "b", "c", "d"]);
  const stored = await readStoredDevices(bridge);
  assert.deepEqual(stored.find((d) => d.id === "a").metadata.topologyPosition, saved);
  assert.equal(stored.find((d) => d.id === "a").metadata.deviceGroup, "lab", "the rest of the metadata stays");

  // Layers: two created, a and b put into the first.
  for (const name of ["核心层", "接入层"]) {
    await page.getByLabel("新图层名称").fill(name);
    await page.getByRole("button", { name: "添加图层" }).click();
    await page.getByText("图层已保存").waitFor();
    // The status line may still show the last save: the layer's own row says this one is kept.
    await page.getByText(`${name} (0)`).waitFor();
  }
  for (const id of ["a", "b"]) {
    await nodeOf(id).click();
    await page.getByLabel(`${id} 所在图层`).selectOption({ label: "核心层" });
    await page.getByText("核心层 (1)").or(page.getByText("核心层 (2)")).waitFor();
  }
  await page.getByText("核心层 (2)").waitFor();
  const layers = await storeGet(bridge, "topology.json", "layers");
  assert.deepEqual(layers.map((l) => [l.name, l.deviceIds]), [["核心层", ["a", "b"]], ["接入层", []]]);
  assert.equal(typeof (await storeGet(bridge, "topology.json", "layersUpdatedAt")), "number");

  // Only the files remain: the page reads the layout, the layers and, without a layout, the devices' own positions.
  await page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith("tessaline.topology.") && !k.endsWith("refreshSeconds")).forEach((k) => localStorage.removeItem(k)));
  await openTopology(4);
  assert.deepEqual(await translateOf("a"), saved);
  await page.getByTestId("layer-frame-核心层").waitFor();
  assert.equal(await page.getByTestId("layer-frame-接入层").count(), 0, "an empty layer draws no frame");
  await storeSet(bridge, "topology.json", "layoutSnapshot", null);
  await openTopology(4);
  assert.deepEqual(await translateOf("a"), saved);
});

test("without the edit permissions the drawing is read-only: no moving, saving, layers or link handles", async () => {
  await asUser("vic", ["device.read", "topology.read"], async () => {
    await openTopology(4);
    await page.getByText("只读：当前用户没有“拓扑编辑”权限，不能移动设备。").waitFor();
    assert.equal(await page.getByRole("button", { name: "保存布局" }).count(), 0);
    assert.equal(await page.getByRole("button", { name: "添加图层" }).count(), 0);
    assert.equal(await page.locator(".topo-link-handle").count(), 0);
    const before = await translateOf("b");
    await dragNode("b", 150, 120);
    assert.deepEqual(await translateOf("b"), before);
  });
});

test("a link dragged between two devices is a manual relation on both; it is edited and deleted there, and a NetBox link stays read-only", async () => {
  await seedDevices(bridge, [
    device("p", { status: "online", collectionHistory: [{ id: "s1", timestamp: "", success: true, data: { interfaces: [{ name: "GigabitEthernet0/0/10" }, { name: "GigabitEthernet0/0/2" }] } }] }),
    device("q", withLinks([cableEnd(3, "q", "Eth1", "r", "Eth2")], { status: "online" })),
    device("r", withLinks([cableEnd(3, "r", "Eth2", "q", "Eth1")], { status: "online" })),
  ]);
  await openTopology(3);
  assert.equal(await edges().count(), 1);
  await drag(await centre(nodeOf("p").locator(".topo-link-handle")), await centre(nodeOf("q")));
  const dialog = page.getByRole("dialog", { name: "新建链路：p → q" });
  await dialog.waitFor();
  // The collected interfaces are offered in natural order; the peer's is typed.
  const offered = await dialog.getByLabel("p 的接口").evaluate((input) => [...input.list.options].map((o) => o.value));
  assert.deepEqual(offered, ["GigabitEthernet0/0/2", "GigabitEthernet0/0/10"]);
  await dialog.getByLabel("链路类型").selectOption({ label: "上联" });
  await dialog.getByLabel("p 的接口").fill("GigabitEthernet0/0/2");
  await dialog.getByRole("button", { name: "保存链路" }).click();
  await dialog.getByText("请填写两端的接口（Linux/Web 资产可不填写接口）。").waitFor();
  await dialog.getByLabel("q 的接口").fill("XGE1/0/1");
  await screenshot(page, "topology-link-editor");
  await dialog.getByRole("button", { name: "保存链路" }).click();
  // The editor closes once both devices are written.
  await dialog.waitFor({ state: "hidden" });
  await page.getByText("链路已保存到两端设备").waitFor();
  await until("the second edge", () => edges().count(), (n) => n === 2);
  const [onP] = await relationsOf("p");
  const [onQ] = (await relationsOf("q")).filter((r) => r.source === "manual");
  assert.deepEqual(
    [onP.id, onP.type, onP.localInterface, onP.peerDeviceId, onP.peerInterface, onP.source],
    [onQ.id, "uplink", "GigabitEthernet0/0/2", "q", "XGE1/0/1", "manual"],
  );
  assert.deepEqual([onQ.type, onQ.localInterface, onQ.peerDeviceId, onQ.peerInterface], ["downlink", "XGE1/0/1", "p", "GigabitEthernet0/0/2"]);

  const editor = await openLink("p", "q", page.getByRole("dialog", { name: "编辑链路：p → q" }));
  await editor.getByLabel("q 的接口").fill("XGE1/0/2");
  await editor.getByRole("button", { name: "保存链路" }).click();
  await editor.waitFor({ state: "hidden" });
  assert.equal((await relationsOf("p"))[0].peerInterface, "XGE1/0/2");
  assert.equal((await relationsOf("q")).find((r) => r.source === "manual").localInterface, "XGE1/0/2");

  const deleting = await openLink("p", "q", page.getByRole("dialog", { name: "编辑链路：p → q" }));
  // Asked first: cancelling keeps the link on both devices.
  const question = page.locator('[aria-labelledby="global-dialog-title"]');
  await deleting.getByRole("button", { name: "删除链路" }).click();
  await question.getByText("删除 p 与 q 之间的链路？两端设备上的这条链路关系都会删除。").waitFor();
  await screenshot(page, "topology-link-delete-confirm-zh");
  await question.getByRole("button", { name: "取消" }).click();
  await question.waitFor({ state: "hidden" });
  assert.equal((await relationsOf("p")).length, 1);
  await deleting.getByRole("button", { name: "删除链路" }).click();
  await question.getByRole("button", { name: "删除链路" }).click();
  await deleting.waitFor({ state: "hidden" });
  await page.getByText("链路已从两端设备删除").waitFor();
  assert.deepEqual(await relationsOf("p"), []);
  assert.deepEqual((await relationsOf("q")).map((r) => r.source), ["netbox"]);
  await until("one edge", () => edges().count(), (n) => n === 1);

  const cable = await openLink("q", "r", page.getByRole("dialog", { name: "链路：q → r" }));
  await cable.getByText("此链路来自 NetBox，只读：请在其来源处修改。").waitFor();
  assert.equal(await cable.getByRole("button", { name: "保存链路" }).count(), 0);
  assert.equal(await cable.getByRole("button", { name: "删除链路" }).count(), 0);
  await cable.getByRole("button", { name: "关闭" }).click();

  // Moving and layers without the link permission: no handle is offered.
  await asUser("tom", ["device.read", "topology.read", "topology.write"], async () => {
    await openTopology(3);
    await page.getByText("当前用户没有“链路关系写入”权限，不能在拓扑上增改链路。").waitFor();
    assert.equal(await page.locator(".topo-link-handle").count(), 0);
    assert.equal(await page.getByRole("button", { name: "保存布局" }).count(), 1);
  });
});

test("SNMP interfaces written another way meet the relations: states, traffic between collections, no rate after a counter reset", async () => {
  const devicesWith = () => [
    device("e", withLinks([manual("link_e", "GE0/0/1", "f", "Gi0/0/1")], { snmpConfig: snmpConfig() })),
    device("f", { snmpConfig: snmpConfig() }),
    device("g", withLinks([manual("link_g", "GE1", "e", "GigabitEthernet0/0/9")])),
  ];
  await seedDevices(bridge, devicesWith());
  await openTopology(3);
  const ids = (await edges().evaluateAll((list) => list.map((e) => e.getAttribute("data-testid")))).map((id) => id.replace("rf__edge-", ""));
  const efId = ids.find((id) => id.includes("f|"));
  const geId = ids.find((id) => id.includes("g|"));
  assert.ok(efId && geId, JSON.stringify(ids));
  assert.equal(await page.locator(".react-flow__edge.topo-edge-unknown").count(), 2);

  await collectUntilTraffic(efId, "采集接口状态", "已采集 2 台设备的接口状态，0 台失败");
  // "GE0/0/1" and "Gi0/0/1" both met GigabitEthernet0/0/1 and took its state.
  assert.match(await edgeOf(efId).getAttribute("class"), /topo-edge-up/);
  assert.match(await edgeOf(geId).getAttribute("class"), /topo-edge-down/);
  assert.match(await labelOf(efId).innerText(), /入 [\d.]+ (K|M|G)?bps \/ 出 [\d.]+ (K|M|G)?bps/);
  // Fixed counters: a rate of nothing.
  assert.match(await labelOf(geId).innerText(), /入 0 bps \/ 出 0 bps/);

  // Layers on the screenshot: e and f in the core layer.
  for (const id of ["e", "f"]) {
    await nodeOf(id).click();
    await page.getByLabel(`${id} 所在图层`).selectOption({ label: "核心层" });
    await page.getByText("图层已保存").waitFor();
  }
  await page.getByTestId("layer-frame-核心层").waitFor();
  await screenshot(page, "topology-traffic");

  // The agent starts again with its fixed counters lower: that end shows no rate.
  await run(PEER, ["stop", snmpDir]);
  await startSnmp(1000);
  await seedDevices(bridge, devicesWith());
  await page.getByRole("button", { name: "刷新" }).click();
  await page.locator(".react-flow__node-device").nth(2).waitFor();
  await page.getByRole("button", { name: "采集接口状态" }).click();
  await page.getByText("已采集 2 台设备的接口状态，0 台失败").waitFor();
  await until("the reset counter's rate gone", () => labelOf(geId).innerText(), (text) => !/bps/.test(text));
  assert.match(await labelOf(geId).innerText(), /GE1 ↔ GigabitEthernet0\/0\/9/);

  // The same drawing and the link editor in English.
  await setLanguage("en-US");
  try {
    await openTopology(3);
    await page.getByText("3 devices · 2 links").waitFor();
    await collectUntilTraffic(efId, "Collect interface states", "Collected interface states of 2 devices, 0 failed");
    assert.match(await labelOf(efId).innerText(), /In [\d.]+ (K|M|G)?bps \/ Out/);
    await screenshot(page, "topology-traffic-en");
    await openLink("e", "f", page.getByRole("dialog", { name: "Edit link: e → f" }));
    await screenshot(page, "topology-link-editor-en");
    await page.getByRole("button", { name: "Cancel" }).click();
  } finally {
    await setLanguage("zh-CN");
  }
});

test("the drawing is exported as a PNG picture and as a PDF page, and in a browser the notice names the download", async () => {
  await openTopology(3);
  const png = path.join(bridge.dataHome, "topology-export.png");
  await scriptDialog(bridge, png);
  await page.getByRole("button", { name: "导出图片" }).click();
  await page.getByText(`已导出到：${png}`).waitFor({ timeout: 30000 });
  const bytes = await readFile(png);
  assert.deepEqual([...bytes.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  assert.ok(bytes.length > 1000);

  const pdf = path.join(bridge.dataHome, "topology-export.pdf");
  await scriptDialog(bridge, pdf);
  await page.getByRole("button", { name: "导出 PDF" }).click();
  await page.getByText(`已导出到：${pdf}`).waitFor({ timeout: 30000 });
  const document = await readFile(pdf);
  assert.equal(document.subarray(0, 4).toString("latin1"), "%PDF");
  assert.match(document.toString("latin1"), /\/Subtype \/Image/, "the drawing is on the page as an image");

  // No scripted answer: the browser downloads the file.
  const download = page.waitForEvent("download");
  await page.getByRole("button", { name: "导出图片" }).click();
  assert.equal((await download).suggestedFilename(), "topology.png");
  await page.getByText("已下载：topology.png").waitFor({ timeout: 30000 });
  assert.deepEqual(problems, []);
});

/** The colour at (x, y) of a decoded picture, as [r, g, b]. */
function colourAt(picture, x, y) {
  const at = (Math.round(y) * picture.width + Math.round(x)) * picture.channels;
  return [picture.data[at], picture.data[at + 1], picture.data[at + 2]];
}
const hex = (h) => [1, 3, 5].map((i) => parseInt(h.slice(i, i + 2), 16));
const near = (c, want, within = 40) => Math.hypot(c[0] - want[0], c[1] - want[1], c[2] - want[2]) <= within;
/** The box of every pixel near `want` (null when there is none). */
function boxOfColour(picture, want, right = picture.width) {
  let box = null;
  for (let y = 0; y < picture.height; y++) {
    for (let x = 0; x < right; x++) {
      if (!near(colourAt(picture, x, y), want, 12)) continue;
      box = box ? { left: Math.min(box.left, x), top: Math.min(box.top, y), right: Math.max(box.right, x), bottom: Math.max(box.bottom, y) } : { left: x, top: y, right: x, bottom: y };
    }
  }
  return box;
}
/** Whether some pixel of the square of `r` around (x, y) is near `want` (a colour, or a test of one). */
function colourAround(picture, x, y, want, r = 6) {
  const fits = typeof want === "function" ? want : (c) => near(c, want);
  for (let dy = -r; dy <= r; dy++) for (let dx = -r; dx <= r; dx++) if (fits(colourAt(picture, x + dx, y + dy))) return true;
  return false;
}
/** Text ink: dark, whatever the smoothing of a rendered page did to its exact colour. */
const dark = (c) => c[0] + c[1] + c[2] < 300;

test("an export holds the whole drawing, far larger than the view: every node, the link with its label and the layer frame with its title, in the PNG and on the PDF page", async () => {
  const far = { p: { x: 0, y: 0 }, q: { x: 2400, y: 0 }, r: { x: 0, y: 1700 }, s: { x: 2400, y: 1700 } };
  const status = { p: "online", q: "warning", r: "offline", s: "unknown" };
  await storeSet(bridge, "topology.json", "layoutSnapshot", null);
  await storeSet(bridge, "topology.json", "layers", [{ id: "layer-far", name: "远端机房", deviceIds: ["r"] }]);
  await seedDevices(
    bridge,
    Object.entries(far).map(([id, at]) =>
      device(id, { status: status[id], metadata: { deviceGroup: "lab", topologyPosition: at, linkRelations: id === "p" ? [manual("link_far", "GE0/0/1", "s", "GE0/0/2")] : [] } }),
    ),
  );
  await openTopology(4);
  // The view shows only a part of it.
  const view = await page.getByTestId("topology-canvas").boundingBox();
  const inView = [];
  for (const id of Object.keys(far)) {
    const b = await nodeOf(id).boundingBox();
    if (b.x >= view.x && b.y >= view.y && b.x + b.width <= view.x + view.width && b.y + b.height <= view.y + view.height) inView.push(id);
  }
  assert.ok(inView.length < 4, `the drawing is larger than the view: ${inView}`);

  const png = path.join(bridge.dataHome, "topology-whole.png");
  await scriptDialog(bridge, png);
  await page.getByRole("button", { name: "导出图片" }).click();
  await page.getByText(`已导出到：${png}`).waitFor({ timeout: 30000 });
  const pdf = path.join(bridge.dataHome, "topology-whole.pdf");
  await scriptDialog(bridge, pdf);
  await page.getByRole("button", { name: "导出 PDF" }).click();
  await page.getByText(`已导出到：${pdf}`).waitFor({ timeout: 30000 });

  // Kept beside the screenshots, for a look at what the user gets.
  await mkdir(shotsDir, { recursive: true });
  await copyFile(png, path.join(shotsDir, "topology-export-whole.png"));
  const picture = decodePng(await readFile(png));
  assert.ok(picture.width >= 2400 + 132 && picture.height >= 1700 + 92, `${picture.width}×${picture.height}`);
  await run("pdftoppm", ["-png", "-singlefile", "-scale-to-x", String(picture.width), "-scale-to-y", String(picture.height), pdf, path.join(bridge.dataHome, "page")]);
  await copyFile(path.join(bridge.dataHome, "page.png"), path.join(shotsDir, "topology-export-whole-pdf-page.png"));
  const rendered = decodePng(await readFile(path.join(bridge.dataHome, "page.png")));
  for (const [what, shot] of [["PNG", picture], ["PDF", rendered]]) {
    // The online node is the only green thing left of the legend: its frame is a whole node, and it places the others.
    const green = boxOfColour(shot, hex("#16a34a"), Math.floor(shot.width / 2));
    assert.ok(green, `${what}: the online node`);
    assert.ok(Math.abs(green.right - green.left + 1 - 132) <= 3 && green.bottom - green.top > 60, `${what}: the whole online node ${JSON.stringify(green)}`);
    const origin = { x: green.left, y: green.top };
    const corner = (id) => ({ x: origin.x + far[id].x, y: origin.y + far[id].y });
    for (const [id, colour] of [["q", "#f59e0b"], ["r", "#dc2626"], ["s", "#94a3b8"]]) {
      const c = corner(id);
      // The left and right edges of the node's border, halfway up its first line.
      assert.ok(colourAround(shot, c.x + 1, c.y + 24, hex(colour), 3), `${what}: node ${id}'s left border at ${JSON.stringify(c)}`);
      assert.ok(colourAround(shot, c.x + 130, c.y + 24, hex(colour), 3), `${what}: node ${id}'s right border`);
    }
    // The dashed link from the centre of p to the centre of s, a quarter and three quarters along.
    const [from, to] = [corner("p"), corner("s")].map((c) => ({ x: c.x + 66, y: c.y + 46 }));
    for (const t of [0.25, 0.75]) {
      assert.ok(colourAround(shot, from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t, hex("#94a3b8"), 8), `${what}: the link at ${t}`);
    }
    // Its label halfway, with dark text on it.
    assert.ok(colourAround(shot, (from.x + to.x) / 2, (from.y + to.y) / 2, dark, 14), `${what}: the link's label`);
    // The layer frame's title above r, in full.
    const r = corner("r");
    assert.ok(colourAround(shot, r.x - 24 + 10 + 12, r.y - 42 + 4 + 8, hex("#1e40af"), 10), `${what}: the layer's title`);
  }
  assert.deepEqual(problems, []);
});
