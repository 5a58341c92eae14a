// The first run of a personal installation through the gate into the frame:
// password policy, routes, theme and language, recovery reset, logout, and
// screenshots of the sign-in screen and the frame in both themes.
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import path from "node:path";
import { after, before, test } from "node:test";
import { invokeDirect, invokeOk, repoRoot, restartBridge, screenshot, startApp, until } from "./harness.mjs";

let app;
let bridge;
let page;
let problems = [];
let recoveryCodes = [];

before(async () => {
  app = await startApp();
  ({ bridge, page, problems } = app);
});

after(async () => {
  // The bridge may have been restarted: the one running now goes.
  await app?.browser.close();
  await bridge?.stop();
});

const hash = () => page.evaluate(() => location.hash);

/** Reads a store file again until `check` holds for its parsed content. */
function fileSettles(name, check) {
  // Not written yet, or caught between writes, reads as undefined.
  const read = () => readFile(bridge.dataFile(name), "utf8").then((text) => JSON.parse(text)).catch(() => undefined);
  return until(`${name} settled`, read, (content) => content !== undefined && check(content));
}
const initAdminCalls = [];

test("a fresh install creates the administrator and opens the frame", async () => {
  page.on("request", (r) => r.url().includes("/invoke/commercial_init_admin") && initAdminCalls.push(r.url()));
  await page.goto(bridge.url);
  await page.getByText("选择使用模式").waitFor({ timeout: 15000 });
  await page.getByRole("button", { name: "个人用户" }).click();
  await page.getByRole("heading", { name: "初始化管理员" }).waitFor();
  assert.equal(await page.locator('input[name="username"]').inputValue(), "admin");

  await page.locator('input[name="password"]').fill("Abc12!x");
  await page.locator('input[name="confirmPassword"]').fill("Abc12!x");
  await page.getByRole("button", { name: "创建 admin 并进入" }).click();
  const dialog = page.getByRole("dialog");
  await dialog.getByText("密码强度不足").waitFor();
  assert.match(await dialog.textContent(), /密码至少 8 位/);
  assert.equal(initAdminCalls.length, 0);
  await screenshot(page, "first-run-weak-password");
  await dialog.getByRole("button", { name: "确定" }).click();

  await page.locator('input[name="password"]').fill("Str0ng!pass");
  await page.locator('input[name="confirmPassword"]').fill("Str0ng!pass");
  await page.getByRole("button", { name: "创建 admin 并进入" }).click();
  const nav = page.getByRole("navigation", { name: "主导航" });
  await nav.waitFor();
  assert.deepEqual(await nav.getByRole("link").allTextContents(), ["运维工作台", "设备管理", "拓扑管理", "IP 管理", "批量部署", "知识库"]);
  assert.equal(await hash(), "#/operations-workbench");
  assert.equal(initAdminCalls.length, 1);
  await fileSettles("enterprise-mode.json", (f) => f.enterpriseModeConfig?.customerMode === "personal");
  // The page's session is the core's: codes for the recovery test below.
  const session = await invokeDirect(bridge, "commercial_current_session");
  assert.equal(session.body.value.username, "admin");
  const codes = await invokeDirect(bridge, "commercial_generate_recovery_codes", {
    userId: session.body.value.user_id,
    currentPassword: "Str0ng!pass",
  });
  assert.ok(codes.body.ok, JSON.stringify(codes.body));
  recoveryCodes = codes.body.value;
  await screenshot(page, "frame-light");
});

test("unknown paths and the old model settings path are redirected in place", async () => {
  const before = await page.evaluate(() => history.length);
  await page.evaluate(() => (location.hash = "#/nope"));
  await page.waitForFunction(() => location.hash === "#/operations-workbench");
  await page.evaluate(() => (location.hash = "#/model-settings"));
  await page.waitForFunction(() => location.hash === "#/settings?tab=models");
  await page.getByRole("tab", { name: "模型", exact: true, selected: true }).waitFor();
  // Each redirect replaced the entry its navigation made.
  assert.equal(await page.evaluate(() => history.length), before + 2);
});

test("the appearance tab shows the version the project is built as", async () => {
  const cmake = await readFile(path.join(repoRoot, "CMakeLists.txt"), "utf8");
  const version = cmake.match(/project\(tessaline VERSION ([0-9.]+)/)?.[1];
  assert.ok(version, "no project version in CMakeLists.txt");
  await page.evaluate(() => (location.hash = "#/settings"));
  const shown = page.getByTestId("app-version");
  await page.waitForFunction((text) => document.querySelector('[data-testid="app-version"]')?.textContent === text, "v" + version);
  assert.equal(await shown.textContent(), "v" + version);
});

test("theme and language switch at once and are stored", async () => {
  await page.evaluate(() => (location.hash = "#/settings"));
  await page.getByTestId("theme-dark").click();
  await page.waitForFunction(() => document.documentElement.classList.contains("dark"));
  await page.getByTestId("language-en-US").click();
  await page.getByRole("heading", { name: "Settings" }).waitFor();
  assert.equal(await page.evaluate(() => document.documentElement.lang), "en-US");
  await fileSettles("app-settings.json", (f) => f.appSettings?.language === "en-US" && f.appSettings?.theme === "dark");
  await page.getByRole("link", { name: "Operations" }).click();
  await screenshot(page, "frame-dark");
  await page.getByRole("link", { name: "Settings" }).click();
  await page.getByTestId("language-zh-CN").click();
  await page.getByRole("heading", { name: "设置中心" }).waitFor();
});

test("logout returns to the sign-in form, which keeps the stored theme", async () => {
  await page.getByRole("button", { name: "退出登录" }).click();
  await page.getByRole("heading", { name: "登录 Tessaline" }).waitFor({ timeout: 15000 });
  assert.ok(await page.evaluate(() => document.documentElement.classList.contains("dark")));
  await screenshot(page, "sign-in-dark");
});

test("a recovery code resets the password, then the new one signs in", async () => {
  await page.getByRole("button", { name: "忘记密码？使用恢复码重置" }).click();
  await page.getByRole("heading", { name: "重置管理员密码" }).waitFor();
  await page.locator('input[name="recoveryCode"]').fill(recoveryCodes[0]);
  await page.locator('input[name="newPassword"]').fill("N3w!secret");
  await page.locator('input[name="confirmNewPassword"]').fill("N3w!secret");
  await page.getByRole("button", { name: "重置密码" }).click();
  const dialog = page.getByRole("dialog");
  await dialog.getByText("密码已重置").waitFor();
  await dialog.getByRole("button", { name: "确定" }).click();
  await page.locator('input[name="password"]').fill("Str0ng!pass");
  await page.getByRole("button", { name: "登录", exact: true }).click();
  await page.getByRole("dialog").getByText("登录失败").waitFor();
  await page.getByRole("dialog").getByRole("button", { name: "确定" }).click();
  await page.locator('input[name="password"]').fill("N3w!secret");
  await page.getByRole("button", { name: "登录", exact: true }).click();
  await page.getByRole("navigation", { name: "主导航" }).waitFor();
});

test("the light sign-in screen", async () => {
  await page.evaluate(() => (location.hash = "#/settings"));
  await page.getByTestId("theme-light").click();
  await page.waitForFunction(() => !document.documentElement.classList.contains("dark"));
  await page.getByRole("button", { name: "退出登录" }).click();
  await page.getByRole("heading", { name: "登录 Tessaline" }).waitFor({ timeout: 15000 });
  await screenshot(page, "sign-in-light");
  assert.deepEqual(problems, []);
});

const VIEWER_PW = "V1ewer!pass";
const signInAs = async (username, password) => {
  await page.locator('input[name="username"]').fill(username);
  await page.locator('input[name="password"]').fill(password);
  await page.locator('button[type="submit"]').click();
};
const languageBox = () => page.locator(".gate-language select");

test("a viewer chooses either language, and the sign-in screen takes the saved one after a restart", async () => {
  // Channels stored without every field the page fills in (another version's
  // file, an imported backup): the page's write of a language sends them filled.
  await invokeOk(bridge, "commercial_login", { username: "admin", password: "N3w!secret" });
  await invokeOk(bridge, "commercial_upsert_user", { request: { username: "vic", displayName: "Vic", roleId: "role-viewer", enabled: true, password: VIEWER_PW } });
  const webhook = { id: "webhook-default", type: "webhook", enabled: true, url: "https://hooks.example/x", headers: [] };
  await invokeOk(bridge, "plugin:store|set", { path: "app-settings.json", key: "appSettings", value: { theme: "light", language: "zh-CN", notificationChannels: [webhook] } });
  await invokeOk(bridge, "plugin:store|save", { path: "app-settings.json" });
  await invokeOk(bridge, "commercial_logout");
  await page.reload();
  await page.getByRole("heading", { name: "登录 Tessaline" }).waitFor({ timeout: 15000 });
  await signInAs("vic", VIEWER_PW);
  await page.getByRole("navigation", { name: "主导航" }).waitFor();

  for (const [language, heading] of [["en-US", "Settings"], ["zh-CN", "设置中心"], ["en-US", "Settings"]]) {
    await page.evaluate(() => (location.hash = "#/settings"));
    await page.getByTestId(`language-${language}`).click();
    await page.getByRole("heading", { name: heading }).waitFor();
    await fileSettles("app-settings.json", (f) => f.appSettings?.language === language);
    assert.equal(await page.locator('[aria-labelledby="global-dialog-title"]').count(), 0, `a notice after choosing ${language}`);
  }
  // The viewer's choice reached the file; the channels it may not change did not move.
  const stored = JSON.parse(await readFile(bridge.dataFile("app-settings.json"), "utf8")).appSettings;
  assert.deepEqual(stored.notificationChannels, [webhook]);

  // A restart: a new bridge on the same data folder, a fresh page origin (no browser copy).
  await page.getByRole("button", { name: "Log out" }).click();
  await page.getByRole("heading", { name: "Sign in to Tessaline" }).waitFor({ timeout: 15000 });
  bridge = await restartBridge(bridge);
  await page.goto(bridge.url);
  await page.getByRole("heading", { name: "Sign in to Tessaline" }).waitFor({ timeout: 15000 });
  assert.equal(await languageBox().inputValue(), "en-US");
  assert.equal(await page.evaluate(() => document.documentElement.lang), "en-US");
  await screenshot(page, "sign-in-english-after-restart");

  // Chinese chosen on the sign-in screen itself, by nobody signed in: kept for the next start too.
  await languageBox().selectOption("zh-CN");
  await page.getByRole("heading", { name: "登录 Tessaline" }).waitFor();
  await fileSettles("app-settings.json", (f) => f.appSettings?.language === "zh-CN");
  assert.equal(await page.locator('[aria-labelledby="global-dialog-title"]').count(), 0, "a notice after the gate's choice");
  bridge = await restartBridge(bridge);
  await page.goto(bridge.url);
  await page.getByRole("heading", { name: "登录 Tessaline" }).waitFor({ timeout: 15000 });
  assert.equal(await languageBox().inputValue(), "zh-CN");

  // A browser copy newer than the file (its write failed) wins, as it does for the theme.
  await page.evaluate(() => {
    localStorage.setItem("tessaline:app-settings", JSON.stringify({ theme: "dark", language: "en-US" }));
    localStorage.setItem("tessaline:app-settings.updatedAt", String(Date.now() + 60000));
  });
  await page.reload();
  await page.getByRole("heading", { name: "Sign in to Tessaline" }).waitFor({ timeout: 15000 });
  assert.equal(await languageBox().inputValue(), "en-US");
  assert.ok(await page.evaluate(() => document.documentElement.classList.contains("dark")));
  await page.evaluate(() => localStorage.clear());
  assert.deepEqual(problems, []);
});
