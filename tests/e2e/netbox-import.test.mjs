// The device page's NetBox import against the bridge and the loopback NetBox
// simulator: the data-source dialog keeps its token encrypted, tests the
// connection, syncs devices (matched by address) with their cables as link
// relations, and "刷新" runs the import once the source is enabled.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFile } from "node:fs/promises";
import { after, before, test } from "node:test";
import { startHttpSim } from "../peers/http_sim.mjs";
import { screenshot, startPageTest, stopAll, takeNotice } from "./harness.mjs";

const TOKEN = "0123456789abcdef0123456789abcdef01234567";
const NOT_ENABLED = "错误: 请先配置并启用 NetBox 数据源";
let app;
let bridge;
let page;
let problems = [];
let sim;

const readStore = async () => JSON.parse(await readFile(bridge.dataFile("devices.json"), "utf8"));
const dialog = () => page.getByRole("dialog", { name: "NetBox 数据源同步配置" });
const nbDevice = (id, name, ip, more = {}) => ({
  id,
  name,
  display: name,
  primary_ip: { id: 100 + id, address: `${ip}/24` },
  device_type: { model: "S5735", manufacturer: { name: "Huawei Technologies" } },
  site: { name: "DC1" },
  status: { value: "active", label: "Active" },
  ...more,
});
const nbCable = (id, a, ia, b, ib, status = "connected") => ({
  id,
  a_terminations: [{ object_type: "dcim.interface", object: { name: ia, device: { name: a } } }],
  b_terminations: [{ object_type: "dcim.interface", object: { name: ib, device: { name: b } } }],
  status: { value: status, label: status },
});


async function serveNetbox(devices, cables) {
  await sim.configure({ token: TOKEN, dcim: { devices, cables } });
}

const closeDialog = () => dialog().locator(".dialog-actions").getByRole("button", { name: "关闭" }).click();

/** Reads the global notice's message and closes it. */
const noticeMessage = async () => (await takeNotice(page)).message;

before(async () => {
  sim = await startHttpSim("netbox_sim.py");
  // A device kept by hand at an address NetBox also knows, with a relation of its own.
  const manual = { id: "link_1", type: "uplink", localInterface: "Gi1/0/1", peerDeviceName: "wan-r1", peerInterface: "ge0", status: "unknown", source: "manual", confirmed: true };
  const old = { id: "device-1-abcdefghi", name: "acc-old", ip: "127.0.50.2", vendor: "思科", model: "C2960", assetKind: "network", metadata: { deviceGroup: "floor2", linkRelations: [manual] } };
  app = await startPageTest({
    seedDevices: [old],
    route: "#/device-management",
    ready: (page) => [page.getByRole("cell", { name: "acc-old", exact: true })],
  });
  ({ bridge, page, problems } = app);
});

after(() => stopAll(app, sim));

test("without an enabled source neither the sync nor refresh asks NetBox", async () => {
  await serveNetbox([nbDevice(1, "core-sw1", "127.0.50.1")], []);
  await page.getByRole("button", { name: "数据源同步" }).click();
  await dialog().getByRole("button", { name: "开始同步" }).click();
  await dialog().getByTestId("netbox-progress").getByText(NOT_ENABLED).waitFor();
  // Address and token alone are not enough: the switch stays off.
  await dialog().getByLabel("NetBox URL").fill(`${sim.base}/`);
  await dialog().getByLabel("API Token").fill(TOKEN);
  await dialog().getByRole("button", { name: "开始同步" }).click();
  await dialog().getByTestId("netbox-progress").getByText(NOT_ENABLED).waitFor();
  await closeDialog();
  await page.getByRole("button", { name: "刷新" }).click();
  await page.getByRole("cell", { name: "acc-old", exact: true }).waitFor();
  assert.deepEqual(await sim.requests(), []);
  // The edits were saved when the sync started, the token encrypted.
  const { dataSourceConfig } = await readStore();
  assert.equal(dataSourceConfig.netbox.url, `${sim.base}/`);
  assert.equal(dataSourceConfig.netbox.enabled, false);
  assert.match(dataSourceConfig.netbox.token, /^U2FsdGVkX1/);
});

test("the connection test asks the trimmed address with the token and passes on a refusal", async () => {
  await page.getByRole("button", { name: "数据源同步" }).click();
  assert.equal(await dialog().getByLabel("API Token").getAttribute("type"), "password");
  await dialog().getByRole("button", { name: "测试连接" }).click();
  await dialog().getByTestId("netbox-test-result").getByText("连接成功！NetBox API 可正常访问").waitFor();
  const [first] = await sim.requests();
  assert.equal(first.path, "/api/dcim/devices/");
  assert.equal(first.query, "limit=1&exclude=config_context");
  assert.deepEqual(first.headers.find(([name]) => name === "authorization"), ["authorization", `Token ${TOKEN}`]);

  await dialog().getByLabel("API Token").fill("wrong-token");
  await dialog().getByRole("button", { name: "测试连接" }).click();
  await dialog().getByTestId("netbox-test-result").getByText(/^连接失败: /).waitFor();
  assert.match(await dialog().getByTestId("netbox-test-result").innerText(), /^连接失败: \S/);
  await dialog().getByLabel("API Token").fill(TOKEN);
  await closeDialog();
});

test("a sync adds and updates devices by address, with both cable ends as NetBox relations", async () => {
  await serveNetbox(
    [
      nbDevice(1, "core-sw1", "127.0.50.1", { role: { name: "核心交换机", slug: "core" }, comments: "sysname core-sw1", rack: { name: "R01" }, position: 12 }),
      nbDevice(2, "acc-sw2", "127.0.50.2", { device_type: { model: "C9300", manufacturer: { name: "Cisco Systems" } }, status: { value: "planned", label: "Planned" } }),
    ],
    [nbCable(11, "core-sw1", "GE1/0/1", "acc-sw2", "Gi1/0/48"), nbCable(12, "core-sw1", "GE1/0/2", "elsewhere", "ge-0/0/0", "planned")],
  );
  await page.getByRole("button", { name: "数据源同步" }).click();
  await dialog().getByLabel("启用 NetBox 同步").check();
  await dialog().getByRole("button", { name: "开始同步" }).click();
  const result = dialog().getByTestId("netbox-result");
  await result.getByText("同步完成：新增 1 台设备，更新 1 台设备，发现 0 个告警").waitFor({ timeout: 30000 });
  assert.match(await result.innerText(), /NetBox 读取设备: 2/);
  await screenshot(page, "netbox-import-dialog");
  await closeDialog();
  await page.getByRole("cell", { name: "core-sw1", exact: true }).waitFor();

  const store = await readStore();
  assert.equal(store.dataSourceConfig.netbox.enabled, true);
  const plain = execFileSync("openssl", ["enc", "-d", "-aes-256-cbc", "-md", "md5", "-a", "-A", "-pass", "pass:tessaline-device-vault-key-2024"], {
    input: store.dataSourceConfig.netbox.token,
    encoding: "utf8",
  });
  assert.equal(plain, TOKEN);

  const byName = Object.fromEntries(store.devices.devices.map((d) => [d.name, d]));
  assert.deepEqual(Object.keys(byName).sort(), ["acc-sw2", "core-sw1"]);
  const core = byName["core-sw1"];
  assert.equal(core.deviceType, "核心交换机");
  assert.equal(core.vendor, "华为");
  assert.equal(core.status, "online");
  assert.equal(core.rackPosition, "R01-12");
  assert.equal(core.configVersions[0].version, "V0_NetBox_Import");
  assert.deepEqual(
    core.metadata.linkRelations.map((r) => [r.id, r.localInterface, r.peerDeviceName, r.peerInterface, r.status, r.source, r.notes]),
    [
      ["netbox-cable-11-core-sw1-GE1/0/1", "GE1/0/1", "acc-sw2", "Gi1/0/48", "up", "netbox", "NetBox Cable 同步"],
      ["netbox-cable-12-core-sw1-GE1/0/2", "GE1/0/2", "elsewhere", "ge-0/0/0", "unknown", "netbox", "NetBox Cable 同步"],
    ],
  );
  // The stored device of the same address was updated in place and kept its own relation.
  const acc = byName["acc-sw2"];
  assert.equal(acc.id, "device-1-abcdefghi");
  assert.equal(acc.status, "offline");
  assert.equal(acc.vendor, "思科");
  assert.equal(acc.metadata.deviceGroup, "DC1");
  assert.deepEqual(
    acc.metadata.linkRelations.map((r) => [r.id, r.source]),
    [
      ["link_1", "manual"],
      ["netbox-cable-11-acc-sw2-Gi1/0/48", "netbox"],
    ],
  );
  assert.ok(!JSON.stringify(store).includes(TOKEN), "the token is stored only encrypted");
});

test("refresh runs the import once the source is enabled", async () => {
  await serveNetbox([nbDevice(1, "core-sw1", "127.0.50.1"), nbDevice(2, "acc-sw2", "127.0.50.2"), nbDevice(3, "dist-sw3", "127.0.50.3")], []);
  await page.getByRole("button", { name: "刷新" }).click();
  assert.equal(await noticeMessage(), "同步完成：新增 1 台设备，更新 2 台设备，发现 0 个告警");
  await page.getByRole("cell", { name: "dist-sw3", exact: true }).waitFor();
  const paths = (await sim.requests()).map((r) => r.path);
  assert.deepEqual([...new Set(paths)], ["/api/dcim/devices/", "/api/dcim/cables/"]);
  // Relations from NetBox stay when the next sync brings no cables.
  const acc = (await readStore()).devices.devices.find((d) => d.name === "acc-sw2");
  assert.deepEqual(acc.metadata.linkRelations.map((r) => r.id), ["link_1", "netbox-cable-11-acc-sw2-Gi1/0/48"]);
});

test("a failing NetBox leaves the inventory as it was and says why", async () => {
  const before = (await readStore()).devices.devices.length;
  await sim.configure({ token: "another-token" });
  await page.getByRole("button", { name: "刷新" }).click();
  assert.match(await noticeMessage(), /^同步失败：NetBox API error: 403 /);
  assert.equal((await readStore()).devices.devices.length, before);
  assert.deepEqual(problems, []);
});
