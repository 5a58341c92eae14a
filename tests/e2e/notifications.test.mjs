// The notifications tab against the bridge, the loopback SMTP servers and
// the AI peer as a webhook endpoint: validation, test sends through the
// core, header rows, the stored password encrypted (openssl decrypts it),
// English defaults, and a screenshot of the tab.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFile } from "node:fs/promises";
import { after, before, test } from "node:test";
import { startAiPeer } from "../peers/ai_peers.mjs";
import { startSmtpPeer } from "../peers/smtp_peers.mjs";
import { screenshot, startPageTest, stopAll } from "./harness.mjs";

const DEVICE_PASSPHRASE = "tessaline-device-vault-key-2024";
let app;
let bridge;
let page;
let problems = [];
let smtp;
let hook;

const email = () => page.getByTestId("notify-email");
const webhook = () => page.getByTestId("notify-webhook");

before(async () => {
  smtp = await startSmtpPeer();
  hook = await startAiPeer();
  app = await startPageTest({ route: "#/settings?tab=notifications", ready: (page) => [page.getByTestId("settings-tab-notifications")] });
  ({ bridge, page, problems } = app);
});

after(() => stopAll(app, hook, smtp));

/** The notice's message, after which the notice is closed. */
async function notice(title) {
  const dialog = page.getByRole("dialog");
  await dialog.getByText(title, { exact: true }).waitFor({ timeout: 20000 });
  const text = (await dialog.locator("p").first().textContent()) ?? "";
  await dialog.getByRole("button").first().click();
  await dialog.waitFor({ state: "hidden" });
  return text;
}

function decodeWords(header) {
  return [...header.matchAll(/=\?utf-8\?b\?([^?]*)\?=/g)].map((m) => Buffer.from(m[1], "base64").toString("utf8")).join("");
}

test("port 22 is refused before anything is sent", async () => {
  await email().locator('input[name="smtpHost"]').fill("127.0.0.1");
  await email().locator('input[name="smtpPort"]').fill("22");
  await email().locator('input[name="smtpFrom"]').fill("Ops <ops@example.com>");
  await email().locator('input[name="smtpTo"]').fill("x@example.com");
  await email().getByRole("button", { name: "发送测试邮件" }).click();
  assert.equal(await notice("测试失败"), "当前端口不是邮件服务端口，请确认企业邮箱提供的 SMTP 端口。");
  assert.deepEqual(await smtp.messages(), []);
});

test("the test mail reaches the SMTP server; the saved password is stored encrypted", async () => {
  await email().locator('input[name="smtpPort"]').fill(String(smtp.plain));
  await email().locator('input[name="smtpTo"]').fill("x@example.com; y@example.com");
  await email().locator('input[name="smtpPassword"]').fill(" app pass ");
  await email().getByRole("button", { name: "发送测试邮件" }).click();
  assert.equal(await notice("测试成功"), "邮件通知测试发送成功。");
  const [sent] = await smtp.messages();
  assert.deepEqual(sent.rcpt_tos, ["x@example.com", "y@example.com"]);
  assert.equal(sent.mail_from, "ops@example.com");
  const subject = sent.data.split("\r\n").find((l) => l.startsWith("Subject: "));
  assert.equal(decodeWords(subject), "[Tessaline] 测试通知");

  await email().getByRole("button", { name: "保存邮件配置" }).click();
  assert.equal(await notice("保存成功"), "邮件通知配置已更新。");
  const file = await readFile(bridge.dataFile("app-settings.json"), "utf8");
  assert.ok(!file.includes("app pass"), "the password is stored in clear");
  const stored = JSON.parse(file).appSettings.notificationChannels[0];
  assert.match(stored.password, /^U2FsdGVkX1/);
  const plain = execFileSync("openssl", ["enc", "-d", "-aes-256-cbc", "-md", "md5", "-a", "-A", "-pass", `pass:${DEVICE_PASSPHRASE}`],
    { input: stored.password, stdio: ["pipe", "pipe", "ignore"] }).toString("utf8");
  assert.equal(plain, " app pass ");
  assert.equal(stored.port, smtp.plain);
});

test("header rows are added, disabled and removed; the webhook test goes through the proxy", async () => {
  await hook.reset();
  await hook.script("/hook", [{ status: 200, body: "ok" }, { status: 500, reason: "Internal Server Error", body: "boom" }]);
  await webhook().locator('input[name="webhookUrl"]').fill(hook.url("/hook"));
  assert.ok(await webhook().getByText("暂无自定义请求头。").isVisible());
  const rows = webhook().getByTestId("webhook-header-row");
  for (let i = 0; i < 3; i++) await webhook().getByRole("button", { name: "添加请求头" }).click();
  assert.equal(await rows.count(), 3);
  await rows.nth(0).locator('input[name="headerKey"]').fill("Authorization");
  await rows.nth(0).locator('input[name="headerValue"]').fill("Bearer t0ken");
  await rows.nth(1).locator('input[name="headerKey"]').fill("X-Disabled");
  await rows.nth(1).locator('input[name="headerValue"]').fill("no");
  await rows.nth(1).locator('input[name="headerEnabled"]').uncheck();
  await rows.nth(2).getByTestId("webhook-header-delete").click();
  assert.equal(await rows.count(), 2);

  await webhook().getByRole("button", { name: "测试 Webhook" }).click();
  assert.equal(await notice("测试成功"), "Webhook 通知测试发送成功。");
  const [request] = await hook.requests();
  const names = request.headers.map(([n]) => n.toLowerCase());
  assert.ok(request.headers.some(([n, v]) => n === "Authorization" && v === "Bearer t0ken"));
  assert.ok(!names.includes("x-disabled"));
  assert.ok(request.headers.some(([n, v]) => n.toLowerCase() === "content-type" && v === "application/json"));
  assert.deepEqual(Object.keys(JSON.parse(request.body)), ["taskName", "status", "scheduledTime", "finishedAt", "total",
    "success", "failed", "failedDevices"]);

  await webhook().getByRole("button", { name: "测试 Webhook" }).click();
  assert.equal(await notice("测试失败"), "Webhook request failed (500): boom");
});

test("English shows the English defaults; the tab's screenshot", async () => {
  await page.evaluate(() => (location.hash = "#/settings?tab=appearance"));
  await page.getByRole("button", { name: /English/ }).first().click();
  await page.evaluate(() => (location.hash = "#/settings?tab=notifications"));
  await page.getByRole("heading", { name: "Email notification" }).waitFor();
  const body = await page.locator('textarea[name="emailBodyTemplate"]').inputValue();
  assert.equal(body.split("\n")[0], "Task: {{taskName}}");
  assert.ok(await page.getByRole("button", { name: "Send test email" }).isVisible());
  await page.evaluate(() => document.querySelectorAll("*").forEach((el) => (el.scrollTop = 0)));
  await screenshot(page, "notifications-tab", { fullPage: true });
  assert.deepEqual(problems, []);
});
