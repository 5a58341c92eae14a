// The device store in the page against the real core: the file it writes,
// its audit rows, and the permission checks for a viewer and an operator.
import assert from "node:assert/strict";
import { readFile, writeFile } from "node:fs/promises";
import { after, before, test } from "node:test";
import { ADMIN_PW, callInPage, invokeOk, startPageTest } from "./harness.mjs";

const USER_PW = "Us3r!pass1";
let app;
let bridge;
let page;
let problems = [];

const dataFile = (name) => bridge.dataFile(name);
const readDevicesFile = async () => JSON.parse(await readFile(dataFile("devices.json"), "utf8"));

const call = (command, args) => invokeOk(bridge, command, args);

async function loginAs(username, password) {
  await call("commercial_logout");
  await call("commercial_login", { username, password });
}

/** Runs one store function in the page; answers {value} or {error}. */
const store = (fn, ...args) => callInPage(page, "tessInventory", fn, ...args);

async function auditRows(action) {
  await loginAs("admin", ADMIN_PW);
  return (await call("commercial_list_audit_logs", { actionFilter: action })).filter((r) => r.action === action);
}

before(async () => {
  app = await startPageTest({ signIn: "core", bundle: ["inventory", "tessInventory"] });
  ({ bridge, page, problems } = app);
  await call("commercial_upsert_user", { request: { username: "vera", roleId: "role-viewer", enabled: true, password: USER_PW } });
  await call("commercial_upsert_user", { request: { username: "otto", roleId: "role-operator", enabled: true, password: USER_PW } });
});

after(async () => {
  await app?.stop();
});

test("an older file is migrated once on the first read", async () => {
  await writeFile(
    dataFile("devices.json"),
    JSON.stringify({ devices: { devices: [{ id: "j1", name: "edge", ip: "10.0.0.1", vendor: "其他", model: "EX4300-48T" }] } }),
  );
  const listed = await store("listDevices");
  assert.deepEqual(listed.value.map((d) => d.vendor), ["Juniper"]);
  const file = await readDevicesFile();
  assert.equal(file.devices.migrationVersions.juniperVendor, "juniper-v1");
  assert.equal(file.devices.devices[0].vendor, "Juniper");
  const before = await readFile(dataFile("devices.json"), "utf8");
  await store("listDevices");
  assert.equal(await readFile(dataFile("devices.json"), "utf8"), before);
});

test("an added device keeps its password encrypted and is audited", async () => {
  const added = await store("addDevice", {
    name: "core-1",
    ip: "10.1.1.1",
    vendor: "华为",
    sshConfig: { username: "admin", password: "S3cret!pw", port: 22 },
  });
  assert.equal(added.error, undefined);
  assert.equal(added.value.sshConfig.password, "S3cret!pw");
  const text = await readFile(dataFile("devices.json"), "utf8");
  assert.ok(!text.includes("S3cret!pw"));
  const stored = JSON.parse(text).devices.devices.find((d) => d.id === added.value.id);
  assert.match(stored.sshConfig.password, /^U2FsdGVkX1/);
  const rows = await auditRows("device.created");
  assert.equal(rows.length, 1);
  assert.equal(rows[0].target, "devices");
  assert.equal(rows[0].actor, "admin");
  assert.deepEqual(JSON.parse(rows[0].detail_json), { device_id: added.value.id, ip: "10.1.1.1", name: "core-1" });
  const read = await store("getDevice", added.value.id);
  assert.equal(read.value.sshConfig.password, "S3cret!pw");
});

test("a viewer is refused and the file stays as it was; an operator's change is audited", async () => {
  await loginAs("vera", USER_PW);
  const before = await readFile(dataFile("devices.json"), "utf8");
  const refused = await store("addDevice", { name: "x", ip: "10.9.9.9", vendor: "思科" });
  assert.equal(refused.error, "当前用户缺少权限: device.write");
  assert.equal(await readFile(dataFile("devices.json"), "utf8"), before);
  assert.equal((await store("listDevices")).value.length, 2);

  await loginAs("otto", USER_PW);
  const ok = await store("addDevice", { name: "acc-1", ip: "10.2.2.2", vendor: "思科" });
  assert.equal(ok.error, undefined);
  const rows = await auditRows("device.created");
  const mine = rows.find((r) => JSON.parse(r.detail_json).device_id === ok.value.id);
  assert.ok(mine, "the operator's change has an audit row");
  assert.equal(mine.actor, "otto");
});

test("deletions, version and collection limits, and imports through the core", async () => {
  await loginAs("admin", ADMIN_PW);
  const [first] = (await store("listDevices")).value;
  assert.deepEqual((await store("deleteDevices", [first.id, first.id, "nope"])).value, { deleted: 1, missing: 1 });
  const batch = await auditRows("device.batch_deleted");
  assert.deepEqual(JSON.parse(batch.at(-1).detail_json), { deleted: 1, missing: 1 });

  const target = (await store("listDevices")).value[0];
  const results = await page.evaluate(async (id) => {
    const out = [];
    await window.tessInventory.withoutDeviceAudit(async () => {
      for (let i = 0; i < 51; i++) out.push(await window.tessInventory.saveConfigVersion(id, { version: `V${i}`, config: `c${i}` }));
      for (let i = 0; i < 21; i++) await window.tessInventory.addCollectionSnapshot(id, { id: `s${i}`, timestamp: "t", success: true });
    });
    return out;
  }, target.id);
  assert.deepEqual(results.at(-1), { success: true, needsCleanup: true, currentCount: 50, deviceName: target.name });
  const stored = (await readDevicesFile()).devices.devices.find((d) => d.id === target.id);
  assert.equal(stored.configVersions.length, 50);
  assert.equal(stored.configVersions[0].config, "c50");
  assert.deepEqual(stored.collectionHistory.map((s) => s.id).slice(0, 1), ["s20"]);
  assert.equal(stored.collectionHistory.length, 20);
  assert.ok(!stored.collectionHistory.some((s) => s.id === "s0"));
  assert.equal((await auditRows("device.config_version_saved")).length, 0);

  await store("updateDevice", target.id, {
    metadata: { deviceGroup: "g", linkRelations: [{ id: "m", source: "manual" }, { id: "n", source: "netbox" }, { id: "c", source: "command" }] },
  });
  const imported = await store(
    "importDevices",
    [
      { name: "renamed", ip: target.ip, vendor: target.vendor, metadata: { linkRelations: [{ id: "n2", source: "netbox" }] } },
      { name: "new-a", ip: "10.8.8.8", vendor: "H3C" },
      { name: "new-b", ip: "10.8.8.8", vendor: "H3C" },
    ],
    true,
  );
  assert.deepEqual(imported.value.added.map((d) => d.name), ["new-b"]);
  const after = (await readDevicesFile()).devices.devices;
  assert.deepEqual(after.find((d) => d.id === target.id).metadata.linkRelations.map((r) => r.id), ["m", "c", "n2"]);
  assert.equal(after.filter((d) => d.ip === "10.8.8.8").length, 1);
  const importRow = (await auditRows("device.imported")).at(-1);
  assert.deepEqual(JSON.parse(importRow.detail_json), { added: 1, update_existing: true, updated: 1 });
  assert.deepEqual(problems, []);
});
