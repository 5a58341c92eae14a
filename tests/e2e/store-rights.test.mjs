// The stores that hold credentials, as the page meets them against the real
// core: signed out, the sign-in screen opens without the inventory and the
// store answers nothing of it; a signed-in operator's device page lists and
// edits devices; a viewer's deletion of a deployment record is refused by the
// core and said, an operator's goes through.
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { after, before, test } from "node:test";
import { invokeDirect, invokeOk, openRoute, readStoredDevices, seedDataFile, seedDevices, startPageTest, takeNotice } from "./harness.mjs";

const USER_PW = "Us3r!pass1";
let app;
let bridge;
let page;
let problems = [];

const run = {
  id: "batch_deploy_1767225600000_abcdefg",
  taskKind: "script",
  command: "display version",
  status: "completed",
  createdAt: "2026-01-01T00:00:00.000Z",
  startedAt: "2026-01-01T00:00:00.000Z",
  endedAt: "2026-01-01T00:00:05.000Z",
  targetCount: 1,
  successCount: 1,
  failedCount: 0,
  deviceResults: [{ id: "device-1-a", name: "sw-a", ip: "10.0.0.1", status: "success", success: true, output: "VRP", commandLogs: [] }],
};
const storedRuns = async () => JSON.parse(await readFile(bridge.dataFile("deployment-history.json"), "utf8")).batchDeploymentHistory;

async function signInAs(username) {
  await invokeOk(bridge, "commercial_logout");
  await page.reload();
  await page.getByRole("heading", { name: "登录 Tessaline" }).waitFor({ timeout: 15000 });
  await page.locator('input[name="username"]').fill(username);
  await page.locator('input[name="password"]').fill(USER_PW);
  await page.locator('button[type="submit"]').click();
  await page.getByRole("navigation", { name: "主导航" }).waitFor();
}

before(async () => {
  app = await startPageTest();
  ({ bridge, page, problems } = app);
  await invokeOk(bridge, "commercial_upsert_user", { request: { username: "otto", roleId: "role-operator", enabled: true, password: USER_PW } });
  await invokeOk(bridge, "commercial_upsert_user", { request: { username: "vera", roleId: "role-viewer", enabled: true, password: USER_PW } });
  await seedDevices(bridge, [
    { id: "device-1-a", name: "sw-a", ip: "10.0.0.1", vendor: "华为", model: "S5700", metadata: { deviceGroup: "core" }, sshConfig: { host: "10.0.0.1", port: 22, username: "ops" } },
  ]);
  await seedDataFile(bridge, "deployment-history.json", { batchDeploymentHistory: [run] });
});

after(async () => {
  await app?.stop();
});

test("signed out, the sign-in screen opens and neither plug-in hands out the inventory", async () => {
  await invokeOk(bridge, "commercial_logout");
  await page.reload();
  await page.getByRole("heading", { name: "登录 Tessaline" }).waitFor({ timeout: 15000 });
  assert.equal(await page.locator('[aria-labelledby="global-dialog-title"]').count(), 0, "no notice on the sign-in screen");
  const read = await invokeDirect(bridge, "plugin:store|get", { path: "devices.json", key: "devices" });
  assert.deepEqual(read.body, { ok: false, error: "请先登录后再操作。" });
  const moved = await invokeDirect(bridge, "plugin:store|set", { path: "devices.json", key: "devices", value: { devices: [] } });
  assert.equal(moved.body.ok, false);
  const file = await invokeDirect(bridge, "plugin:fs|read_text_file", { path: bridge.dataFile("devices.json") });
  assert.equal(file.body.ok, false);
  assert.ok(!JSON.stringify(file.body).includes("sw-a"));
  assert.equal((await readStoredDevices(bridge)).length, 1);
});

test("a signed-in operator's device page lists the inventory and edits a device", async () => {
  await signInAs("otto");
  await openRoute(page, "#/device-management", page.getByTestId("device-table"));
  await page.getByRole("cell", { name: "sw-a", exact: true }).click();
  await page.getByRole("button", { name: "编辑", exact: true }).click();
  await page.locator("#dev-name").fill("sw-a-renamed");
  await page.getByRole("button", { name: "保存", exact: true }).click();
  await page.getByRole("cell", { name: "sw-a-renamed", exact: true }).waitFor();
  const [stored] = await readStoredDevices(bridge);
  assert.equal(stored.name, "sw-a-renamed");
  assert.equal(stored.sshConfig.username, "ops");
});

test("a viewer's deletion of a deployment record is refused by the core; an operator's deletes it", async () => {
  await signInAs("vera");
  await openRoute(page, "#/batch-deployment", page.getByText("批量部署历史记录"));
  await page.getByRole("button", { name: "删除记录" }).click();
  const refused = await takeNotice(page);
  assert.equal(refused.title, "删除记录失败");
  // The core's refusal, the permission named in words.
  assert.equal(refused.message, "当前用户缺少“批量部署”权限");
  assert.deepEqual((await storedRuns()).map((r) => r.id), [run.id]);

  await signInAs("otto");
  await openRoute(page, "#/batch-deployment", page.getByText("批量部署历史记录"));
  await page.getByRole("button", { name: "删除记录" }).click();
  await page.getByText("等待下发脚本/命令").waitFor();
  assert.deepEqual(await storedRuns(), []);
  assert.deepEqual(problems, []);
});
