import { act } from "react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { defaultEmailBodyTemplate } from "../shared/app-settings";
import { closeDialog, dialogState } from "../shared/dialog";
import { applyLanguage } from "../shared/i18n";
import { forgetOpenedStoresForTest } from "../shared/store-files";
import { resetPassphrasesForTest } from "../shared/branding";
import { inFrame, mount, type Mounted, testPreferences, typeInto, until } from "../test-support/dom";
import { installFakeCore, type FakeCore } from "../test-support/fake-core";
import SettingsPage from "./SettingsPage";

let core: FakeCore;
let view: Mounted;
const FILE = "app-settings.json";
const ADMIN = { user_id: "u-admin", username: "admin", permissions: ["settings.manage"] };
const OPERATOR = { user_id: "u-op", username: "olga", permissions: ["device.read", "ssh.execute"] };

beforeEach(async () => {
  localStorage.clear();
  forgetOpenedStoresForTest();
  resetPassphrasesForTest();
  closeDialog();
  await applyLanguage("zh-CN");
  core = installFakeCore({
    "plugin:app|version": () => "1.2.1",
    send_smtp_notification: () => "邮件发送成功",
    proxy_http_request: () => ({ status: 200, status_text: "OK", headers: {}, body: "", success: true }),
    commercial_current_session: () => ADMIN,
  });
  vi.spyOn(console, "warn").mockImplementation(() => {});
  view = mount();
});

afterEach(() => {
  view.unmount();
  core.uninstall();
  vi.restoreAllMocks();
});

async function openTab(language: "zh-CN" | "en-US" = "zh-CN") {
  await view.render(inFrame(<SettingsPage />, "/settings?tab=notifications", testPreferences({ language })));
  await until(() => view.host.querySelector('[data-testid="settings-tab-notifications"]'), "the notifications tab");
  // The session is read once: an administrator's save buttons come on.
  if (core.handlers.commercial_current_session?.({}) === ADMIN)
    await until(() => view.host.querySelector('[data-testid="notify-email"] .btn-primary:not([disabled])'), "save enabled");
}

const section = (id: string) => view.host.querySelector<HTMLElement>(`[data-testid="${id}"]`)!;
const field = <T extends HTMLElement = HTMLInputElement>(name: string) =>
  view.host.querySelector<T>(`[name="${name}"]`)!;

async function click(scope: HTMLElement, text: string) {
  const button = [...scope.querySelectorAll("button")].find((b) => b.textContent?.trim() === text);
  if (!button) throw new Error("no button " + text);
  await act(async () => button.click());
}

function typeArea(name: string, value: string) {
  const area = field<HTMLTextAreaElement>(name);
  const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!;
  act(() => {
    setter.call(area, value);
    area.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

function fillMail(port: string) {
  typeInto(view.host, "smtpHost", "smtp.example.com");
  typeInto(view.host, "smtpPort", port);
  typeInto(view.host, "smtpFrom", "Ops <a@example.com>");
  typeInto(view.host, "smtpTo", "x@example.com");
}

const stored = () => core.saved.get(FILE)?.appSettings as Record<string, any> | undefined;

it.each([
  ["22", "当前端口不是邮件服务端口，请确认企业邮箱提供的 SMTP 端口。"],
  ["0", "SMTP 端口必须是 1-65535 之间的整数。"],
  ["", "SMTP 端口必须是 1-65535 之间的整数。"],
  ["70000", "SMTP 端口必须是 1-65535 之间的整数。"],
])("port %s refuses both save and test", async (port, message) => {
  await openTab();
  fillMail(port);
  for (const [button, title] of [["保存邮件配置", "保存失败"], ["发送测试邮件", "测试失败"]]) {
    closeDialog();
    await click(section("notify-email"), button);
    expect(dialogState()).toMatchObject({ open: true, title, message });
  }
  expect(core.called("send_smtp_notification")).toHaveLength(0);
  expect(stored()).toBeUndefined();
});

it("tests the disabled mail channel with the values on the page", async () => {
  await openTab();
  fillMail("2525");
  await click(section("notify-email"), "发送测试邮件");
  await until(() => dialogState().open && dialogState().title === "测试成功", "the success notice");
  expect(dialogState().message).toBe("邮件通知测试发送成功。");
  expect(core.called("send_smtp_notification")[0].request).toMatchObject({ host: "smtp.example.com", port: 2525,
    from: "Ops <a@example.com>", to: "x@example.com", subject: "[Tessaline] 测试通知", useTls: false });
  expect(stored()).toBeUndefined();
});

it("shows the core's mail error as the test failure", async () => {
  core.handlers.send_smtp_notification = () => {
    throw "发送邮件失败: permanent error (535): 5.7.8 Authentication credentials invalid";
  };
  await openTab();
  fillMail("25");
  await click(section("notify-email"), "发送测试邮件");
  await until(() => dialogState().open, "the notice");
  expect(dialogState()).toMatchObject({ title: "测试失败",
    message: "发送邮件失败: permanent error (535): 5.7.8 Authentication credentials invalid" });
});

it("saving the webhook stores its template as the default; saving mail drops unsaved webhook edits", async () => {
  await openTab();
  typeInto(view.host, "webhookUrl", "https://hooks.example.com/tessaline");
  typeArea("webhookBodyTemplate", '{"text": "{{taskName}}"}');
  await click(section("notify-webhook"), "保存 Webhook");
  await until(() => dialogState().open && dialogState().title === "保存成功", "the saved notice");
  expect(dialogState().message).toBe("Webhook 通知配置已更新。");
  expect(stored()!.notificationDefaults.webhookBodyTemplate).toBe('{"text": "{{taskName}}"}');
  expect(stored()!.notificationChannels[1]).toMatchObject({ url: "https://hooks.example.com/tessaline" });

  closeDialog();
  typeInto(view.host, "webhookUrl", "https://unsaved.example.com/");
  fillMail("587");
  await click(section("notify-email"), "保存邮件配置");
  await until(() => dialogState().open && dialogState().title === "保存成功", "the saved notice");
  expect(field("webhookUrl").value).toBe("https://hooks.example.com/tessaline");
  expect(stored()!.notificationChannels[0]).toMatchObject({ host: "smtp.example.com", port: 587 });
});

it("adds, disables and removes header rows on the page only", async () => {
  await openTab();
  expect(section("notify-webhook").textContent).toContain("暂无自定义请求头。");
  await click(section("notify-webhook"), "添加请求头");
  await click(section("notify-webhook"), "添加请求头");
  const rows = () => view.host.querySelectorAll('[data-testid="webhook-header-row"]');
  expect(rows()).toHaveLength(2);
  typeInto(rows()[0] as HTMLElement, "headerKey", "Authorization");
  const enabled = rows()[0].querySelector<HTMLInputElement>('[name="headerEnabled"]')!;
  expect(enabled.checked).toBe(true);
  await act(async () => enabled.click());
  expect(rows()[0].querySelector<HTMLInputElement>('[name="headerEnabled"]')!.checked).toBe(false);
  await act(async () => rows()[1].querySelector<HTMLButtonElement>('[data-testid="webhook-header-delete"]')!.click());
  expect(rows()).toHaveLength(1);
  expect(rows()[0].querySelector<HTMLInputElement>('[name="headerKey"]')!.value).toBe("Authorization");
  expect(stored()).toBeUndefined();
});

it("shows the English default body when the language is English and the text is the Chinese default", async () => {
  await openTab("en-US");
  await until(() => field<HTMLTextAreaElement>("emailBodyTemplate").value === defaultEmailBodyTemplate("en-US"), "the English body");
  await click(section("notify-defaults"), "保存默认模板");
  await until(() => stored(), "the stored record");
  expect(stored()!.notificationDefaults.emailBodyTemplate).toBe(defaultEmailBodyTemplate("en-US"));
});

// The channels decide where reports go: an operator sees and tests them but
// saves none.
it("lets an operator test a channel but not save one", async () => {
  core.handlers.commercial_current_session = () => OPERATOR;
  await openTab();
  const note = await until(() => view.host.querySelector('[data-testid="notify-read-only"]'), "the read-only note");
  expect(note.textContent).toContain("只有拥有「设置管理」权限的用户可以修改");
  for (const [id, label] of [["notify-email", "保存邮件配置"], ["notify-webhook", "保存 Webhook"]]) {
    const save = [...section(id).querySelectorAll("button")].find((b) => b.textContent?.trim() === label)!;
    expect(save.disabled, label).toBe(true);
  }
  fillMail("2525");
  await click(section("notify-email"), "发送测试邮件");
  await until(() => dialogState().open && dialogState().title === "测试成功", "the success notice");
  expect(core.called("plugin:store|set")).toHaveLength(0);
});
