// The users, audit and data tabs against the bridge: the last manager's
// row, the fixed admin role, paging of the audit log, and a backup exported
// and merged back while the store plug-in holds the inventory file open.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { mkdir, readFile } from "node:fs/promises";
import path from "node:path";
import { after, before, test } from "node:test";
import { invokeDirect, invokeOk, openRoute, screenshot, scriptDialog, seedDevices, startPageTest } from "./harness.mjs";

let app;
let bridge;
let page;
let problems = [];
const commands = [];

const call = (command, args) => invokeOk(bridge, command, args);
const answerDialog = (answer) => scriptDialog(bridge, answer);
const openTab = async (tab) => {
  await openRoute(page, `#/settings?tab=${tab}`, page.getByTestId(`settings-tab-${tab}`));
};

before(async () => {
  app = await startPageTest({
    beforeSignIn: ({ page }) =>
      page.on("request", (r) => {
        const m = /\/invoke\/([^/?]+)/.exec(r.url());
        if (m) commands.push(decodeURIComponent(m[1]));
      }),
  });
  ({ bridge, page, problems } = app);
});

after(async () => {
  await app?.stop();
});

test("the only administrator has no delete button and the admin role cannot be toggled", async () => {
  await openTab("users");
  const row = page.getByTestId("user-row-admin");
  await row.waitFor();
  assert.equal(await row.getByRole("button", { name: "删除" }).count(), 0);
  const box = page.getByTestId("role-row-role-admin").locator('input[data-permission="ssh.execute"]');
  assert.equal(await box.isDisabled(), true);
  assert.equal(await box.isChecked(), true);
  // A toggle that reaches the disabled box anyway is refused in the tab.
  const before = commands.length;
  await box.dispatchEvent("click");
  await page.getByText("内置 admin 角色不可修改").waitFor();
  await page.getByRole("button", { name: "确定" }).click();
  assert.deepEqual(commands.slice(before).filter((c) => c === "commercial_upsert_role"), []);

  // A second enabled manager: both rows can be deleted.
  await page.locator('input[name="new-username"]').fill("boss");
  await page.locator('input[name="new-user-password"]').fill("An0ther!pass");
  await page.locator('select[name="new-user-role"]').selectOption("role-admin");
  await page.getByTestId("add-user").click();
  await page.getByTestId("user-row-boss").waitFor();
  await row.getByRole("button", { name: "删除" }).waitFor();
  assert.equal(await page.getByTestId("user-row-boss").getByRole("button", { name: "删除" }).count(), 1);
  await screenshot(page, "settings-users", { fullPage: true });
});

test("45 audit entries page by 20 and by 50", async () => {
  const have = (await call("commercial_list_audit_logs", { actionFilter: "" })).length;
  for (let i = have; i < 45; i++) await call("commercial_record_audit", { action: "device.created", target: "devices", detail: { n: i } });
  await openTab("audit");
  const footer = page.getByTestId("audit-footer");
  await page.getByText("共 45 条，当前第 1 / 3 页").waitFor();
  assert.equal(await page.getByTestId("audit-row").count(), 20);
  await page.locator('select[name="audit-page-size"]').selectOption("50");
  assert.equal(await footer.textContent(), "共 45 条，当前第 1 / 1 页");
  assert.equal(await page.getByTestId("audit-retention").textContent(), "保留期：永久保留");
  await page.getByTestId("audit-row").first().getByRole("button", { name: "查看" }).click();
  await page.getByRole("dialog", { name: "审计日志详情" }).waitFor();
  await page.getByRole("button", { name: "关闭" }).click();
});

test("a long detail stays on one line cut at 28rem, and the table stays within the page", async () => {
  await call("commercial_record_audit", {
    action: "device.updated",
    target: "devices",
    detail: { note: "long ".repeat(120), name: "edge-router" },
  });
  await openTab("audit");
  await page.getByRole("button", { name: "刷新" }).click();
  const row = page.getByTestId("audit-row").filter({ hasText: "edge-router" });
  const text = row.getByTestId("audit-detail-text");
  await text.waitFor();
  const measured = await text.evaluate((el) => {
    const rem = parseFloat(getComputedStyle(document.documentElement).fontSize);
    const box = el.getBoundingClientRect();
    const cell = el.closest("td").getBoundingClientRect();
    const table = el.closest("table").getBoundingClientRect();
    const card = el.closest("section").getBoundingClientRect();
    return { width: box.width, height: box.height, line: parseFloat(getComputedStyle(el).lineHeight) || rem * 1.5, rem, cell: cell.width, table: table.width, card: card.width, full: el.scrollWidth };
  });
  assert.ok(measured.full > measured.width, `the text is cut: ${JSON.stringify(measured)}`);
  assert.ok(measured.width <= 28 * measured.rem + 0.5, `at most 28rem: ${JSON.stringify(measured)}`);
  assert.ok(measured.cell <= 28 * measured.rem + 64, `the cell follows it: ${JSON.stringify(measured)}`);
  assert.ok(measured.height < 2 * measured.line, `one line: ${JSON.stringify(measured)}`);
  assert.ok(measured.table <= measured.card, `the table fits its card: ${JSON.stringify(measured)}`);
  // The whole text is in the detail view, indented.
  await row.getByRole("button", { name: "查看" }).click();
  const shown = await page.getByTestId("audit-detail-json").textContent();
  assert.equal(shown, `{\n  "name": "edge-router",\n  "note": "${"long ".repeat(120)}"\n}`);
  await page.getByRole("button", { name: "关闭" }).click();
});

test("the audit log exports to the file the dialog chose; a path no dialog gave is refused and left alone", async () => {
  const chosen = path.join(bridge.dataHome, "export", "audit.csv");
  const elsewhere = path.join(bridge.dataHome, "export", "elsewhere.csv");
  await mkdir(path.dirname(chosen), { recursive: true });
  const refused = await invokeDirect(bridge, "commercial_export_audit_csv", { outputPath: elsewhere });
  assert.equal(refused.body.error, `不允许写入该路径：${elsewhere}（请通过文件对话框选择，或使用用户主目录中的文件）`);
  assert.equal(existsSync(elsewhere), false);
  const core = await invokeDirect(bridge, "commercial_export_audit_csv", { outputPath: bridge.dataFile("commercial.db") });
  assert.match(core.body.error, /^不允许写入该路径：/);
  const backup = await invokeDirect(bridge, "commercial_export_backup", { request: { outputPath: elsewhere, password: "backup-pass-1", sections: ["devices"] } });
  assert.match(backup.body.error, /^不允许写入该路径：/);
  const restore = await invokeDirect(bridge, "commercial_import_backup", {
    request: { inputPath: "/etc/passwd", password: "backup-pass-1", sections: ["devices"], strategy: "merge" },
  });
  assert.equal(restore.body.error, "不允许读取该路径：/etc/passwd（请通过文件对话框选择，或使用用户主目录中的文件）");

  await openTab("audit");
  // The filter narrows the table, not the export: the file holds the whole log, times in unix seconds.
  await page.locator('select[name="audit-action"]').selectOption("device.created");
  assert.match(await page.getByTestId("audit-row").first().locator("td").first().textContent(), /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);
  const whole = await call("commercial_list_audit_logs", { actionFilter: "" });
  await answerDialog(chosen);
  await page.getByRole("button", { name: "导出", exact: true }).click();
  await page.getByText("审计日志已导出").waitFor();
  await page.getByRole("button", { name: "确定" }).click();
  const csv = await readFile(chosen, "utf8");
  assert.match(csv, /^id,actor,action,target,detail_json,created_at\n/);
  const rows = csv.trimEnd().split("\n").slice(1);
  assert.equal(rows.length, whole.length);
  assert.equal(rows[0], `${whole[0].id},"${whole[0].actor}","${whole[0].action}","${whole[0].target}","${whole[0].detail_json.replaceAll('"', '""')}",${whole[0].created_at}`);
});

test("the administrator changes the audit retention through the core; the page cannot write it itself", async () => {
  // The page's store plug-in reads the settings file but may not write it.
  const forged = await invokeDirect(bridge, "plugin:store|set", { path: "audit-settings.json", key: "audit_retention_days", value: 0 });
  assert.equal(forged.body.error, "此文件只能由程序核心写入: audit-settings.json");
  assert.equal(existsSync(bridge.dataFile("audit-settings.json")), false);
  const rows = (await call("commercial_list_audit_logs", { actionFilter: "" })).length;

  await openTab("audit");
  const field = page.locator('input[name="audit-retention-days"]');
  await field.fill("30");
  await page.getByRole("button", { name: "保存保留期" }).click();
  await page.getByText("保留期已保存").waitFor();
  await page.getByRole("button", { name: "确定" }).click();
  assert.equal(await page.getByTestId("audit-retention").textContent(), "保留期：30 天");
  assert.deepEqual(JSON.parse(await readFile(bridge.dataFile("audit-settings.json"), "utf8")), { audit_retention_days: 30 });
  // Nothing of the last 30 days went, and the change is on record.
  const after = await call("commercial_list_audit_logs", { actionFilter: "retention" });
  assert.equal(after[0].action, "audit.retention_changed");
  assert.ok((await call("commercial_list_audit_logs", { actionFilter: "" })).length > rows);

  // Empty keeps every entry again.
  await field.fill("");
  await page.getByRole("button", { name: "保存保留期" }).click();
  await page.getByText("保留期已保存").waitFor();
  await page.getByRole("button", { name: "确定" }).click();
  assert.equal(await page.getByTestId("audit-retention").textContent(), "保留期：永久保留");
  assert.deepEqual(JSON.parse(await readFile(bridge.dataFile("audit-settings.json"), "utf8")), {});
});

test("a backup exported and merged back reaches the store the page reads", async () => {
  const A = { id: "dev-a", name: "core-a", ip: "10.0.0.1" };
  const B = { id: "dev-b", name: "edge-b", ip: "10.0.0.2" };
  const setDevices = (list) => seedDevices(bridge, list, { lastSync: "t" });
  await setDevices([A]);
  const archive = path.join(bridge.dataHome, "export", "tessaline-backup.zip");
  await mkdir(path.dirname(archive), { recursive: true });

  await openTab("data");
  await page.locator('input[name="backup-password"]').fill("1234567");
  assert.equal(await page.getByRole("button", { name: "导出加密备份" }).isDisabled(), true);
  await page.locator('input[name="backup-password"]').fill("backup-pass-1");
  await answerDialog(archive);
  await page.getByRole("button", { name: "导出加密备份" }).click();
  await page.getByText("配置备份已导出").waitFor();
  assert.ok(existsSync(archive));
  await page.getByRole("button", { name: "确定" }).click();

  // The store plug-in now holds B only; the import merges A back behind it.
  await setDevices([B]);
  await answerDialog(archive);
  await page.getByRole("button", { name: "导入备份" }).click();
  await page.getByText("建议重启应用让所有配置重新加载。").waitFor();
  const inventory = await call("plugin:store|get", { path: "devices.json", key: "devices" });
  assert.deepEqual(inventory.devices.map((d) => d.id), ["dev-b", "dev-a"]);
  assert.equal(inventory.lastSync, "t");
  await screenshot(page, "settings-data", { fullPage: true });

  // A wrong password changes nothing.
  await page.getByRole("button", { name: "确定" }).click();
  await page.locator('input[name="backup-password"]').fill("wrong-pass-1");
  await answerDialog(archive);
  await page.getByRole("button", { name: "导入备份" }).click();
  await page.getByText("备份密码错误或文件已损坏").waitFor();
  const after = await call("plugin:store|get", { path: "devices.json", key: "devices" });
  assert.deepEqual(after, inventory);
  assert.deepEqual(problems, []);
});

test("an administrator who deletes their own account is taken out of the frame to the sign-in form", async () => {
  // The last test's notice may still be open.
  const open = page.locator(".dialog-backdrop");
  if ((await open.count()) > 0) {
    await open.getByRole("button", { name: "确定" }).click();
    await open.waitFor({ state: "detached" });
  }
  await openTab("users");
  // The second manager from the first test keeps the delete button on the own row.
  await page.getByTestId("user-row-boss").waitFor();
  const own = page.getByTestId("user-row-admin").getByRole("button", { name: "删除" });
  await own.click();
  await page.getByRole("heading", { name: "登录 Tessaline" }).waitFor({ timeout: 15000 });
  assert.equal(await page.getByRole("navigation", { name: "主导航" }).count(), 0);
  const session = await invokeDirect(bridge, "commercial_current_session");
  assert.equal(session.body.value, null);
  assert.deepEqual(problems, []);
});
