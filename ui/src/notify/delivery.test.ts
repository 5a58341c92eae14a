import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeCore, type FakeCore } from "../test-support/fake-core";
import { defaultAppSettings, type SmtpChannel, type WebhookChannel, WEBHOOK_BODY_TEMPLATE } from "../shared/app-settings";
import {
  buildNotificationVariables,
  notificationErrorsLine,
  notifyScheduledBackupChannels,
  renderNotificationTemplate,
  scheduledBackupRunStatus,
  sendEmailNotification,
  sendTestNotification,
  storedRunStatus,
  smtpFailureText,
  webhookHeaders,
  type ScheduledBackupSummary,
} from "./delivery";

let core: FakeCore;
let webhookAnswer: { status: number; status_text: string; body: string };

beforeEach(() => {
  webhookAnswer = { status: 200, status_text: "OK", body: "" };
  core = installFakeCore({
    send_smtp_notification: () => "邮件发送成功",
    proxy_http_request: () => ({ ...webhookAnswer, headers: {}, success: webhookAnswer.status < 300 }),
  });
});
afterEach(() => core.uninstall());

function settings(language: "zh-CN" | "en-US" = "zh-CN") {
  const s = defaultAppSettings(language);
  const [smtp, hook] = s.notificationChannels as [SmtpChannel, WebhookChannel];
  Object.assign(smtp, { enabled: true, host: " smtp.example.com ", port: 587, username: " u ", password: " p ",
    from: " Ops <a@example.com> ", to: " x@example.com ", useTls: true });
  Object.assign(hook, { enabled: true, url: " http://127.0.0.1:9/hook " });
  return { s, smtp, hook };
}

function summary(patch: Partial<ScheduledBackupSummary> = {}): ScheduledBackupSummary {
  return { taskId: "t1", total: 2, success: 2, failed: 0, skippedDevices: [], failedDevices: [],
    startedAt: "2026-12-16T02:00:00.000Z", finishedAt: "2026-12-16T02:01:00.000Z", ...patch };
}

const task = { id: "t1", name: "Nightly", notifyChannelIds: ["smtp-default", "webhook-default"] };

describe("renderNotificationTemplate", () => {
  it.each([
    ["{{ a }}{{b}}", { b: "x" }, false, "{{ a }}x"],
    ["<{{missing}}>", {}, false, "<>"],
    ["{{{a}}} {a} {{a-b}}", { a: "1" }, false, "{1} {a} {{a-b}}"],
    ["{{a}}{{a}}", { a: "$&" }, false, "$&$&"],
    ['"{{a}}"', { a: 'q"\\\n\t\u0001' }, true, '"q\\"\\\\\\n\\t\\u0001"'],
    ['"{{a}}"', { a: 'q"\n' }, false, '"q"\n"'],
  ])("%s with %o (jsonSafe %s)", (template, vars, jsonSafe, expected) => {
    expect(renderNotificationTemplate(template, vars, jsonSafe)).toBe(expected);
  });

  it("keeps the default webhook body valid JSON only when escaping", () => {
    const vars = buildNotificationVariables(
      { id: "t", name: 'Core "A"\nB' },
      summary({ failedDevices: [{ deviceName: "sw1", deviceIp: "10.0.0.1", reason: 'timeout "x"' }],
        skippedDevices: [{ deviceName: "已删除设备", deviceIp: "-", reason: "设备不存在，已跳过" }] }),
      "partial", "2026-12-16T02:00:00.000Z", "zh-CN");
    const parsed = JSON.parse(renderNotificationTemplate(WEBHOOK_BODY_TEMPLATE, vars, true));
    expect(parsed.taskName).toBe('Core "A"\nB');
    expect(parsed.failedDevices).toBe("sw1 (10.0.0.1): timeout 'x'\n已删除设备 (-): 设备不存在，已跳过");
    expect(parsed.status).toBe("部分成功");
    expect(() => JSON.parse(renderNotificationTemplate(WEBHOOK_BODY_TEMPLATE, vars, false))).toThrow();
  });
});

describe("run status and variables", () => {
  it.each([
    [2, 0, 0, "success"],
    [0, 0, 0, "partial"],
    [1, 1, 0, "partial"],
    [1, 0, 1, "partial"],
    [0, 2, 0, "failed"],
    [0, 0, 3, "failed"],
  ])("success %i, failed %i, skipped %i → %s", (success, failed, skipped, expected) => {
    expect(scheduledBackupRunStatus({ success, failed, skipped })).toBe(expected);
  });

  it("words the status and the device list in the settings' language", () => {
    const en = buildNotificationVariables(task, summary(), "success", "2026-12-16T02:00:00.000Z", "en-US");
    expect(en).toEqual({ taskName: "Nightly", status: "Success", scheduledTime: "2026-12-16T02:00:00.000Z",
      finishedAt: "2026-12-16T02:01:00.000Z", total: "2", success: "2", failed: "0", failedDevices: "None" });
    expect(buildNotificationVariables(task, summary(), "failed", "t", "zh-CN")).toMatchObject({ status: "失败", failedDevices: "无" });
  });
});

describe("sending", () => {
  it("trims the mail fields but never the password", async () => {
    const { smtp } = settings();
    await expect(sendEmailNotification(smtp, "s", "b")).resolves.toBe("邮件发送成功");
    expect(core.called("send_smtp_notification")[0].request).toEqual({ host: "smtp.example.com", port: 587,
      username: "u", password: " p ", from: "Ops <a@example.com>", to: "x@example.com", subject: "s", body: "b", useTls: true });
  });

  it("sends enabled headers with a key, later names winning, Content-Type last", () => {
    const { hook } = settings();
    hook.headers = [
      { id: "1", key: " Authorization ", value: "Bearer one", enabled: true },
      { id: "2", key: "  ", value: "blank", enabled: true },
      { id: "3", key: "X-Off", value: "off", enabled: false },
      { id: "4", key: "Authorization", value: "Bearer two", enabled: true },
      { id: "5", key: "content-type", value: "text/html", enabled: true },
      { id: "6", key: "Content-Type", value: "text/html", enabled: true },
    ];
    expect(webhookHeaders(hook)).toEqual({ Authorization: "Bearer two", "content-type": "text/html",
      "Content-Type": "application/json" });
  });

  it("sends the test messages in the page's language, placeholders unfilled", async () => {
    const { smtp, hook } = settings();
    smtp.enabled = false;
    await sendTestNotification(smtp, "en-US");
    expect(core.called("send_smtp_notification")[0].request).toMatchObject({ subject: "[Tessaline] Test notification",
      body: "This is a test email for validating the Tessaline notification configuration." });
    await sendTestNotification(smtp, "zh-CN");
    expect(core.called("send_smtp_notification")[1].request).toMatchObject({ subject: "[Tessaline] 测试通知",
      body: "这是一条测试邮件，用于验证 Tessaline 的通知配置。" });
    await sendTestNotification(hook, "zh-CN");
    hook.bodyTemplate = "";
    await sendTestNotification(hook, "en-US");
    const bodies = core.called("proxy_http_request").map((a) => (a.request as { body: string }).body);
    expect(bodies[1]).toBe("Tessaline test notification");
    // The default template filled as a run fills it: valid JSON, no placeholder left.
    expect(bodies[0]).not.toMatch(/\{\{/);
    const sent = JSON.parse(bodies[0]);
    expect(sent).toMatchObject({ taskName: "Tessaline 测试通知", status: "成功", total: "0", success: "0", failed: "0", failedDevices: "无" });
    expect(sent.scheduledTime).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    expect(Object.keys(sent)).toEqual(Object.keys(JSON.parse(WEBHOOK_BODY_TEMPLATE)));
    expect(core.called("proxy_http_request")[0].request).toMatchObject({ url: "http://127.0.0.1:9/hook", method: "POST",
      timeout_ms: 30000 });
  });

  it.each([
    [{ status: 500, status_text: "Internal Server Error", body: "boom" }, "Webhook request failed (500): boom"],
    [{ status: 404, status_text: "Not Found", body: "" }, "Webhook request failed (404): Not Found"],
  ])("a %o answer fails the webhook", async (answer, message) => {
    webhookAnswer = answer;
    await expect(sendTestNotification(settings().hook, "zh-CN")).rejects.toThrow(message);
  });
});

describe("notifyScheduledBackupChannels", () => {
  it("keeps going after a failed channel and names it in the line", async () => {
    core.handlers.send_smtp_notification = () => {
      throw "发送邮件失败: Connection error: refused";
    };
    const { s } = settings();
    const errors = await notifyScheduledBackupChannels(s, task, { ...summary(), status: "success" }, "2026-12-16T02:00:00.000Z");
    expect(errors).toEqual(["邮件通知: 发送邮件失败: Connection error: refused"]);
    const sent = JSON.parse((core.called("proxy_http_request")[0].request as { body: string }).body);
    expect(sent).toMatchObject({ taskName: "Nightly", status: "成功", total: "2", failedDevices: "无" });
    expect(storedRunStatus("success", errors)).toBe("partial");
    expect(storedRunStatus("failed", errors)).toBe("failed");
    expect(storedRunStatus("success", [])).toBe("success");

    webhookAnswer = { status: 500, status_text: "Internal Server Error", body: "boom" };
    core.handlers.send_smtp_notification = () => "邮件发送成功";
    expect(await notifyScheduledBackupChannels(s, task, { ...summary(), status: "success" }, "t")).toEqual([
      "Webhook 通知: Webhook request failed (500): boom",
    ]);
  });

  it("touches only enabled channels the task chose", async () => {
    const { s, hook } = settings();
    hook.enabled = false;
    expect(await notifyScheduledBackupChannels(s, task, { ...summary(), status: "success" }, "t")).toEqual([]);
    expect(await notifyScheduledBackupChannels(s, { ...task, notifyChannelIds: [] }, { ...summary(), status: "success" }, "t"))
      .toEqual([]);
    expect(core.called("send_smtp_notification")).toHaveLength(1);
    expect(core.called("proxy_http_request")).toHaveLength(0);
  });

  it("takes non-empty overrides first, then the channel's and the defaults' templates", async () => {
    const { s, hook } = settings();
    hook.contentType = "text/plain";
    hook.bodyTemplate = "";
    s.notificationDefaults.webhookBodyTemplate = 'hook {{taskName}}';
    const run = { ...summary(), status: "success" as const };
    await notifyScheduledBackupChannels(s, { ...task, name: 'a"b', templateOverrides: { emailSubjectTemplate: "S {{status}}",
      emailBodyTemplate: "" } }, run, "t");
    expect(core.called("send_smtp_notification")[0].request).toMatchObject({ subject: "S 成功",
      body: '任务：a"b\n状态：成功\n计划时间：t\n完成时间：2026-12-16T02:01:00.000Z\n总设备数：2\n成功：2\n失败：0\n失败设备：无' });
    expect((core.called("proxy_http_request")[0].request as { body: string }).body).toBe('hook a"b');
    await notifyScheduledBackupChannels(s, { ...task, templateOverrides: { webhookBodyTemplate: "over {{total}}" } }, run, "t");
    expect((core.called("proxy_http_request")[1].request as { body: string }).body).toBe("over 2");
  });
});

it("joins the error lines of a run's notice in the language's way", () => {
  expect(notificationErrorsLine([], "zh-CN")).toBe("");
  expect(notificationErrorsLine(["邮件通知: a", "Webhook 通知: b"], "zh-CN")).toBe("通知异常：邮件通知: a；Webhook 通知: b");
  expect(notificationErrorsLine(["Email notification: a", "Webhook notification: b"], "en-US")).toBe(
    "Notification errors: Email notification: a; Webhook notification: b");
});

describe("a failed mail says what to do about a TLS failure", () => {
  it.each([
    ["tls error: SSL certificate problem: self-signed certificate", true],
    ["tls error: SSL peer certificate or SSH remote key was not OK", true],
    ["auth error: 535 authentication failed", false],
  ])("%s", (coreText, hinted) => {
    const shown = smtpFailureText(coreText);
    expect(shown.startsWith(coreText)).toBe(true);
    expect(shown.includes("TESSALINE_CA_FILE")).toBe(hinted);
  });
});
