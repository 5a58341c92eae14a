// Two personal installations already in use (each with its administrator)
// change their usage mode from the settings page: one becomes the master,
// the other binds to it as a child, waits for the approval and then signs
// in with the master's account. Signed out, the sign-in page says where the
// mode is changed instead of failing on it.
import assert from "node:assert/strict";
import net from "node:net";
import { readFile } from "node:fs/promises";
import { after, before, test } from "node:test";
import { ADMIN_PW, createAdmin, invokeOk, openRoute, screenshot, startApp, stopAll, storeSet, takeNotice } from "./harness.mjs";

let M;
let C;
let code;
let port;

const config = async (app) => JSON.parse(await readFile(app.bridge.dataFile("enterprise-mode.json"), "utf8")).enterpriseModeConfig;
const card = (app) => app.page.getByTestId("mode-change");
const freePort = () =>
  new Promise((resolve) => {
    const s = net.createServer();
    s.listen(0, "127.0.0.1", () => {
      const { port: p } = s.address();
      s.close(() => resolve(p));
    });
  });

async function inLanguage(app, language, work) {
  await storeSet(app.bridge, "app-settings.json", "appSettings", { language, theme: "light" });
  await app.page.reload();
  try {
    await work();
  } finally {
    await storeSet(app.bridge, "app-settings.json", "appSettings", { language: "zh-CN", theme: "light" });
    await app.page.reload();
  }
}

before(async () => {
  M = await startApp();
  C = await startApp();
  await createAdmin(M.page, M.bridge);
  await createAdmin(C.page, C.bridge);
});

after(async () => {
  await stopAll(C, M);
});

test("signed out, choosing the mode again says to sign in and change it in the settings; the sign-in shows no new-password rules", async () => {
  await C.page.getByRole("button", { name: "退出登录" }).click();
  await C.page.getByRole("heading", { name: "登录 Tessaline" }).waitFor({ timeout: 15000 });
  assert.equal(await C.page.getByText("强密码要求").count(), 0);
  await C.page.getByTestId("mode-hint").waitFor();
  await C.page.getByRole("button", { name: "重新选择使用模式" }).click();
  const notice = await takeNotice(C.page);
  assert.equal(notice.title, "保存企业模式配置失败");
  assert.match(notice.message, /请先登录，再由拥有“设置管理”权限的用户在“设置”页更改/);
  await screenshot(C.page, "sign-in-mode-hint-zh");
  await inLanguage(C, "en-US", async () => {
    await C.page.getByRole("heading", { name: "Sign in to Tessaline" }).or(C.page.getByText("Choose usage mode again")).first().waitFor({ timeout: 15000 });
    await C.page.getByText("sign in first; a user with the permission “Manage Settings” changes the usage mode on the Settings page").waitFor();
    assert.equal(await C.page.getByText("Strong password requirements").count(), 0);
    await screenshot(C.page, "sign-in-mode-hint-en");
  });
  // Nothing was changed: still a personal installation with its administrator.
  assert.equal((await config(C)).customerMode, "personal");
  await C.page.locator('input[name="username"]').fill("admin");
  await C.page.locator('input[name="password"]').fill(ADMIN_PW);
  await C.page.getByRole("button", { name: "登录", exact: true }).click();
  await C.page.getByRole("navigation", { name: "主导航" }).waitFor();
});

test("a personal installation with its administrator becomes the master from the settings page", async () => {
  await openRoute(M.page, "#/settings", card(M));
  await inLanguage(M, "en-US", async () => {
    await card(M).getByRole("button", { name: "Become an Enterprise Master" }).waitFor();
    await screenshot(M.page, "settings-mode-change-en");
  });
  await card(M).waitFor();
  await screenshot(M.page, "settings-mode-change-zh");
  await card(M).getByRole("button", { name: "成为企业主控" }).click();
  await M.page.getByRole("dialog").getByRole("button", { name: "确认" }).click();
  assert.equal((await takeNotice(M.page)).title, "本机已成为企业主控");
  const stored = await config(M);
  assert.deepEqual([stored.customerMode, stored.nodeRole], ["enterprise", "master"]);
  // The console opens; the signed-in administrator stays signed in.
  const console_ = M.page.getByTestId("enterprise-console");
  await console_.getByText("主控服务未启动").waitFor();
  port = await freePort();
  await console_.locator('input[name="masterPort"]').fill(String(port));
  await console_.getByRole("button", { name: "启动服务" }).click();
  assert.equal((await takeNotice(M.page)).title, "主控服务已启动");
  await console_.getByRole("button", { name: "生成配对码" }).click();
  await takeNotice(M.page);
  code = (await console_.getByTestId("enterprise-codes").locator("code").first().innerText()).trim();
  assert.match(code, /^[0-9A-Z]{6}$/);
});

test("the other installation, with its own administrator, binds to the master from the settings page and signs in with the master's account once approved", async () => {
  await openRoute(C.page, "#/settings", card(C));
  await card(C).getByRole("button", { name: "绑定到企业主控" }).click();
  await C.page.locator('input[name="modeMasterAddress"]').fill(`http://127.0.0.1:${port}`);
  await C.page.locator('input[name="modePairingCode"]').fill(code);
  await screenshot(C.page, "settings-mode-bind-zh");
  await card(C).getByRole("button", { name: "绑定主控" }).click();
  await C.page.getByRole("dialog").getByRole("button", { name: "确认" }).click();
  // The local session ends with the binding: the sign-in page of a bound child says what comes next.
  assert.equal((await takeNotice(C.page)).title, "绑定申请已提交");
  await C.page.getByRole("heading", { name: "登录 Tessaline" }).waitFor({ timeout: 15000 });
  const bound = await config(C);
  assert.deepEqual([bound.customerMode, bound.nodeRole, bound.masterAddress], ["enterprise", "child", `http://127.0.0.1:${port}`]);
  const keys = JSON.parse(await readFile(C.bridge.dataFile("enterprise-child-keys.json"), "utf8"));
  assert.equal(keys.nodeName, bound.nodeName);
  assert.equal(await invokeOk(C.bridge, "commercial_current_session"), null);

  // The master approves the child it now lists.
  const console_ = M.page.getByTestId("enterprise-console");
  await console_.getByRole("button", { name: "刷新" }).click();
  const row = console_.getByTestId("enterprise-child").filter({ hasText: bound.nodeName });
  await row.getByRole("button", { name: "批准" }).click();
  await row.getByText("已批准").waitFor();

  await C.page.locator('input[name="username"]').fill("admin");
  await C.page.locator('input[name="password"]').fill(ADMIN_PW);
  await C.page.getByRole("button", { name: "登录", exact: true }).click();
  await C.page.getByRole("navigation", { name: "主导航" }).waitFor({ timeout: 30000 });
  const session = await invokeOk(C.bridge, "commercial_current_session");
  assert.equal(session.username, "admin");
  assert.equal(new URL(C.page.url()).hash, "#/operations-workbench", "a sign-in starts at home");
  assert.deepEqual([...M.problems, ...C.problems], []);
});
