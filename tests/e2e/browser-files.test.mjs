// Import and export in a browser tab on the bridge, with no test answer for
// the shell's dialogs: the page's open dialog is the browser's file picker
// and its save dialog a download. Devices exported as CSV import again to
// the same list, an encrypted backup downloaded imports through the picker,
// and the one-click task history's exports download.
import assert from "node:assert/strict";
import { mkdtemp, readFile, readdir, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { invokeOk, openRoute, readStoredDevices, seedDevices, startPageTest, stopAll, takeNotice } from "./harness.mjs";

let app;
let bridge;
let page;
let problems = [];
let scratch;

const DEVICES = [
  { id: "device-1700000000001-aaaaaaaaa", name: "core-sw", ip: "10.9.0.1", vendor: "华为", model: "S5700", deviceType: "交换机", metadata: { deviceGroup: "core" } },
  { id: "device-1700000000002-bbbbbbbbb", name: "edge-r1", ip: "10.9.0.2", vendor: "思科", model: "ISR4331", deviceType: "路由器", metadata: { deviceGroup: "edge" } },
];
const summary = (list) => list.map((d) => [d.name, d.ip, d.vendor, d.model, d.metadata?.deviceGroup]).sort();

/** Clicks `button` and saves the download it starts; answers {name, file}. */
async function download(button) {
  const [started] = await Promise.all([page.waitForEvent("download"), button.click()]);
  const file = path.join(scratch, `${Date.now()}-${started.suggestedFilename()}`);
  await started.saveAs(file);
  return { name: started.suggestedFilename(), file };
}

/** Clicks `button` and picks `file` in the file chooser it opens. */
async function pick(button, file) {
  const [chooser] = await Promise.all([page.waitForEvent("filechooser"), button.click()]);
  await chooser.setFiles(file);
}

const openDevices = () => openRoute(page, "#/device-management", page.getByTestId("device-table"));

before(async () => {
  scratch = await mkdtemp(path.join(tmpdir(), "tess-browser-files-"));
  app = await startPageTest({ seedDevices: DEVICES });
  ({ bridge, page, problems } = app);
  assert.equal(await invokeOk(bridge, "get_dialog_kind"), "browser");
});

after(async () => {
  await stopAll(app);
  if (scratch) await rm(scratch, { recursive: true, force: true });
});

test("devices exported as a CSV download import again to the same list", async () => {
  await openDevices();
  await page.getByRole("cell", { name: "edge-r1", exact: true }).waitFor();
  const exported = await download(page.getByRole("button", { name: "导出", exact: true }));
  assert.match(exported.name, /\.csv$/);
  assert.match((await takeNotice(page)).message, new RegExp(exported.name.replace(/[.]/g, "\\.")));
  const csv = await readFile(exported.file, "utf8");
  for (const d of DEVICES) assert.ok(csv.includes(d.name) && csv.includes(d.ip), csv);

  await seedDevices(bridge, []);
  await page.reload();
  await openDevices();
  await page.getByText("core-sw").waitFor({ state: "detached" });
  await pick(page.getByRole("button", { name: "导入", exact: true }), exported.file);
  await takeNotice(page);
  await page.getByRole("cell", { name: "edge-r1", exact: true }).waitFor();
  assert.deepEqual(summary(await readStoredDevices(bridge)), summary(DEVICES));

  const template = await download(page.getByRole("button", { name: "模板 CSV", exact: true }));
  assert.equal(template.name, "devices-import-template.csv");
  await takeNotice(page);
  // Nothing crossed through the data folder on the way.
  assert.deepEqual((await readdir(bridge.dataFile(""))).filter((n) => n.startsWith(".browser-transfer")), []);
});

test("an encrypted backup downloaded imports again through the file picker", async () => {
  await openRoute(page, "#/settings?tab=data", page.getByTestId("settings-tab-data"));
  await page.locator('input[name="backup-password"]').fill("backup-pass-1");
  const backup = await download(page.getByRole("button", { name: "导出加密备份" }));
  assert.match(backup.name, /\.zip$/);
  assert.deepEqual(await takeNotice(page), { title: "配置备份已导出", message: backup.name });
  assert.equal((await readFile(backup.file)).subarray(0, 2).toString(), "PK");

  // The merge brings back the device the store lost since.
  const exported = await readStoredDevices(bridge);
  await seedDevices(bridge, [exported[0]]);
  await pick(page.getByRole("button", { name: "导入备份" }), backup.file);
  await page.getByText("建议重启应用让所有配置重新加载。").waitFor();
  await takeNotice(page);
  assert.deepEqual(summary(await readStoredDevices(bridge)), summary(DEVICES));
  // The picked file's copy for the core is gone again.
  assert.deepEqual((await readdir(bridge.dataFile(""))).filter((n) => n.startsWith(".browser-transfer")), []);
});

test("the audit log exports as a CSV download", async () => {
  await openRoute(page, "#/settings?tab=audit", page.getByTestId("settings-tab-audit"));
  const audit = await download(page.getByRole("button", { name: "导出", exact: true }));
  assert.match(audit.name, /\.csv$/);
  assert.match(await readFile(audit.file, "utf8"), /backup\.imported/);
  await takeNotice(page);
});

test("the one-click task history's exports download", async () => {
  const record = {
    id: "task-1", kind: "backup", title: "一键备份", status: "completed", total: 1, panelOpen: false, artifacts: [],
    startedAt: "2026-01-02T03:04:05.000Z", finishedAt: "2026-01-02T03:04:09.000Z",
    progress: [{ deviceId: DEVICES[0].id, deviceName: "core-sw", deviceIp: "10.9.0.1", status: "success", message: "已备份" }],
  };
  await page.evaluate((r) => localStorage.setItem("backgroundBatchTaskHistory", JSON.stringify([r])), record);
  await page.reload();
  await openDevices();
  await page.getByRole("button", { name: "一键任务历史" }).click();
  const csv = await download(page.getByRole("button", { name: "导出明细 CSV" }));
  assert.match(csv.name, /\.csv$/);
  assert.match(await readFile(csv.file, "utf8"), /core-sw/);
  const all = await download(page.getByRole("button", { name: "导出全部数据" }));
  assert.match(await readFile(all.file, "utf8"), /task-1/);
  const one = await download(page.getByRole("button", { name: "明细 CSV", exact: true }));
  assert.match(await readFile(one.file, "utf8"), /10\.9\.0\.1/);

  // A record's own data: its one artifact under the artifact's name.
  const artifact = { deviceId: DEVICES[0].id, deviceName: "core-sw", deviceIp: "10.9.0.1", filename: "core-sw_config_2026-01-02.txt", mimeType: "text/plain;charset=utf-8", content: "sysname core-sw\nreturn" };
  await page.evaluate((r) => localStorage.setItem("backgroundBatchTaskHistory", JSON.stringify([r])), { ...record, artifacts: [artifact] });
  await page.reload();
  await openDevices();
  await page.getByRole("button", { name: "一键任务历史" }).click();
  const data = await download(page.getByRole("button", { name: "导出数据", exact: true }));
  assert.equal(data.name, "core-sw_config_2026-01-02.txt");
  assert.equal(await readFile(data.file, "utf8"), "sysname core-sw\nreturn");
  assert.deepEqual(problems, []);
});
