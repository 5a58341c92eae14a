// What a new user meets in the first minutes, in Chinese and in English: a
// viewer signs in after an administrator left the users tab open and starts
// at home, without a notice, without the pages it cannot read, with the
// actions it lacks disabled and named in words; a device's status shows
// what a read proved; the connection dialog tests the typed settings; the
// backup's IPAM box says what it holds; the
// recovery codes' section opens from the offer, in sight. Screenshots of each.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { ADMIN_PW, invokeOk, onScreen, openRoute, screenshot, startPageTest, storeSet } from "./harness.mjs";

const VIEWER_PW = "V1ewer!pass";
let app;
let page;
let bridge;

const DEVICES = [
  {
    id: "device-1700000000001-aaaaaaaaa", name: "core-sw", ip: "127.0.0.1", vendor: "华为", model: "S5700", deviceType: "交换机",
    lastSeen: "2026-12-17T09:30:00Z", metadata: { deviceGroup: "core" },
    sshConfig: { host: "127.0.0.1", port: 1, username: "netops", authMethod: "password" },
  },
];

async function inLanguage(language, work) {
  await storeSet(bridge, "app-settings.json", "appSettings", { language, theme: "light" });
  await page.reload();
  try {
    await work(language === "en-US" ? "en" : "zh");
  } finally {
    await storeSet(bridge, "app-settings.json", "appSettings", { language: "zh-CN", theme: "light" });
  }
}

async function signIn(username, password) {
  await page.locator('input[name="username"]').fill(username);
  await page.locator('input[name="password"]').fill(password);
  await page.locator('button[type="submit"]').click();
}

before(async () => {
  app = await startPageTest({ seedDevices: DEVICES });
  ({ page, bridge } = app);
});

after(async () => {
  await app?.stop();
});

test("the first administrator's recovery offer leaves the workbench's send button on screen", async () => {
  const offer = page.getByTestId("recovery-offer");
  await offer.waitFor();
  await openRoute(page, "#/operations-workbench", page.locator('form button[type="submit"]'));
  assert.equal(await onScreen(offer), true);
  assert.equal(await onScreen(page.locator('form button[type="submit"]')), true, "the send button is below the fold");
  await screenshot(page, "first-day-recovery-offer");
});

test("a viewer signs in where the administrator left the users tab: home, no notice, no topology, the lacking actions disabled and named", async () => {
  await invokeOk(bridge, "commercial_upsert_user", { request: { username: "vic", displayName: "Vic", roleId: "role-viewer", enabled: true, password: VIEWER_PW } });
  await openRoute(page, "#/settings?tab=users", page.getByTestId("settings-tab-users"));
  await page.getByRole("button", { name: "退出登录" }).click();
  await page.getByRole("heading", { name: "登录 Tessaline" }).waitFor({ timeout: 15000 });
  await signIn("vic", VIEWER_PW);
  const nav = page.getByRole("navigation", { name: "主导航" });
  await nav.waitFor();
  assert.match(page.url(), /#\/operations-workbench$/);
  assert.equal(await page.locator('[aria-labelledby="global-dialog-title"]').count(), 0, "no notice follows the viewer");
  assert.equal(await page.getByTestId("recovery-offer").count(), 0, "the first administrator's offer ended with its session");
  assert.deepEqual(await nav.getByRole("link").allInnerTexts(), ["运维工作台", "设备管理", "IP 管理", "批量部署", "知识库"]);

  for (const language of ["zh-CN", "en-US"]) {
    await inLanguage(language, async (tag) => {
      await page.getByRole("navigation").first().waitFor();
      await screenshot(page, `first-day-viewer-home-${tag}`);
      await openRoute(page, "#/device-management", page.getByTestId("device-table"));
      const add = page.getByRole("button", { name: tag === "zh" ? "添加设备" : "Add device", exact: true });
      assert.equal(await add.isDisabled(), true);
      assert.equal(await add.getAttribute("title"), tag === "zh" ? "需要“设备新增/编辑”权限" : "Needs the permission “Create/Edit Devices”");
      await page.getByRole("cell", { name: "core-sw", exact: true }).click();
      const detail = page.getByTestId("device-detail");
      const ssh = detail.getByRole("button", { name: tag === "zh" ? "SSH 远程终端" : "SSH Terminal" });
      assert.equal(await ssh.isDisabled(), true);
      assert.equal(await ssh.getAttribute("data-needs"), "ssh.execute");
      // Never probed, but a read proved it reachable.
      await detail.getByText(tag === "zh" ? "读取成功 · " : "Read OK · ").waitFor();
      await screenshot(page, `first-day-viewer-devices-${tag}`);
      await openRoute(page, "#/settings?tab=users", page.getByTestId("users-manage-hidden"));
      await screenshot(page, `first-day-viewer-users-tab-${tag}`);
    });
  }
  // A page the viewer cannot read is no route either.
  await page.reload();
  await page.evaluate(() => (location.hash = "#/topology-management"));
  await page.waitForFunction(() => location.hash === "#/operations-workbench");
  await page.getByRole("button", { name: "退出登录" }).click();
  await page.getByRole("heading", { name: "登录 Tessaline" }).waitFor({ timeout: 15000 });
  await signIn("admin", ADMIN_PW);
  await page.getByRole("navigation", { name: "主导航" }).waitFor();
  assert.match(page.url(), /#\/operations-workbench$/);
});

test("the connection dialog tests the typed settings and says why it failed", async () => {
  for (const language of ["zh-CN", "en-US"]) {
    await inLanguage(language, async (tag) => {
      await openRoute(page, "#/device-management", page.getByTestId("device-table"));
      await page.getByRole("cell", { name: "core-sw", exact: true }).click();
      await page.getByTestId("conn-snmp").getByRole("button").click();
      const dialog = page.locator(".dev-dialog");
      await dialog.locator("#conn-community").fill("public");
      await dialog.locator("#conn-port").fill("1");
      await dialog.locator("#conn-timeout").fill("1");
      await dialog.getByRole("button", { name: tag === "zh" ? "测试连接" : "Test connection" }).click();
      const result = dialog.getByTestId("connection-test");
      await result.filter({ hasText: tag === "zh" ? "连接失败：" : "Connection failed: " }).waitFor({ timeout: 30000 });
      await screenshot(page, `first-day-connection-test-${tag}`);
      await dialog.getByRole("button", { name: tag === "zh" ? "取消" : "Cancel" }).click();
    });
  }
});

test("the backup's IPAM box says it holds the sources, and the recovery codes' section opens focused", async () => {
  for (const language of ["zh-CN", "en-US"]) {
    await inLanguage(language, async (tag) => {
      await openRoute(page, "#/settings?tab=data", page.getByText(tag === "zh" ? "IPAM 数据源配置（NetBox/phpIPAM 连接，不含 IP 地址记录）" : "IPAM Source Settings (NetBox/phpIPAM connections, not the IP records)"));
      await screenshot(page, `first-day-backup-sections-${tag}`);
      await openRoute(page, "#/settings?tab=users&section=recovery", page.locator("#recovery-codes"));
      await page.waitForFunction(() => document.activeElement?.getAttribute("name") === "recovery-password");
      // Focused is not enough: the section's heading and its field are in sight.
      assert.equal(await onScreen(page.locator("#recovery-codes h2")), true, "the section's heading is off-screen");
      assert.equal(await onScreen(page.locator('input[name="recovery-password"]')), true, "the field is off-screen");
      await screenshot(page, `first-day-recovery-section-${tag}`);
    });
  }
});
