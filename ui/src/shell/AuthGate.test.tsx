import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, expect, it } from "vitest";
import { closeDialog, type DialogState, subscribeDialog } from "../shared/dialog";
import { applyLanguage } from "../shared/i18n";
import { forgetOpenedStoresForTest } from "../shared/store-files";
import { typeInto, until } from "../test-support/dom";
import { installFakeCore, type FakeCore } from "../test-support/fake-core";
import AuthGate from "./AuthGate";

let core: FakeCore;
let root: Root;
let host: HTMLElement;

const button = (text: string) =>
  [...host.querySelectorAll<HTMLButtonElement>("button")].find((el) => el.textContent?.trim() === text);
const formError = () => host.querySelector('[data-testid="form-error"]')?.textContent ?? null;

const type = (name: string, value: string) => typeInto(host, name, value);

async function renderGate(setupRequired: boolean) {
  core = installFakeCore({
    commercial_setup_required: () => setupRequired,
    commercial_current_session: () => null,
  });
  core.saved.set("enterprise-mode.json", { enterpriseModeConfig: { customerMode: "personal" } });
  await act(async () =>
    root.render(<AuthGate language="zh-CN" onLanguageChange={() => undefined}>{() => <p>frame</p>}</AuthGate>),
  );
  await until(() => host.querySelector('input[name="username"]'), "the form");
}

beforeEach(async () => {
  localStorage.clear();
  forgetOpenedStoresForTest();
  closeDialog();
  await applyLanguage("zh-CN");
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
  core.uninstall();
});

// Each field of each form takes an old form error away as soon as it changes.
it.each([
  [true, null, "username"],
  [true, null, "password"],
  [true, null, "confirmPassword"],
  [false, null, "username"],
  [false, null, "password"],
  [false, "忘记密码？使用恢复码重置", "recoveryCode"],
  [false, "忘记密码？使用恢复码重置", "newPassword"],
  [false, "忘记密码？使用恢复码重置", "confirmNewPassword"],
])("first run %s, link %s: an edit of %s clears the form error", async (setupRequired, link, field) => {
  await renderGate(setupRequired);
  if (link) act(() => button(link)!.click());
  type("username", "");
  const submit = host.querySelector<HTMLButtonElement>('button[type="submit"]')!;
  await act(async () => submit.click());
  await until(() => formError(), "a form error");
  act(() => closeDialog());
  type(field, "x");
  expect(formError()).toBeNull();
});

// The mode is the core's: when it refuses a reset (a bound child, nobody
// signed in), the gate says why and the configuration stays as it was.
it("keeps the sign-in and the configuration when the core refuses a mode reset", async () => {
  const bound = { customerMode: "enterprise", nodeRole: "child", masterAddress: "http://127.0.0.1:18765", nodeName: "n1" };
  core = installFakeCore({
    commercial_setup_required: () => true,
    commercial_current_session: () => null,
    enterprise_set_mode: () => {
      throw "请先登录后再操作。";
    },
  });
  core.saved.set("enterprise-mode.json", { enterpriseModeConfig: bound });
  await act(async () =>
    root.render(<AuthGate language="zh-CN" onLanguageChange={() => undefined}>{() => <p>frame</p>}</AuthGate>),
  );
  await until(() => host.querySelector('input[name="username"]'), "the form");
  let shown: DialogState | null = null;
  const unsubscribe = subscribeDialog((state) => (shown = state));
  await act(async () => button("重新选择使用模式")!.click());
  await until(() => (shown as DialogState | null)?.message === "请先登录后再操作。", "the refusal");
  unsubscribe();
  expect(core.called("enterprise_set_mode")).toEqual([{ customerMode: null, nodeRole: null }]);
  expect(core.saved.get("enterprise-mode.json")?.enterpriseModeConfig).toMatchObject(bound);
  expect(host.querySelector('input[name="username"]')).not.toBeNull();
});

it.each([
  [true, true, false],
  [false, false, true],
])("first run %s: the password rules show %s, the hint on changing the mode after sign-in %s", async (setupRequired, rules, hint) => {
  await renderGate(setupRequired);
  expect(host.textContent!.includes("强密码要求")).toBe(rules);
  expect(!!host.querySelector('[data-testid="mode-hint"]')).toBe(hint);
});

it("with accounts, choosing the mode again while signed out says to sign in and change it in the settings", async () => {
  await renderGate(false);
  let shown: DialogState | null = null;
  const stop = subscribeDialog((s) => (shown = s));
  core.handlers.enterprise_set_mode = () => {
    throw "请先登录后再操作。";
  };
  await act(async () => button("重新选择使用模式")!.click());
  await until(() => (shown as DialogState | null)?.open, "the notice");
  stop();
  expect(shown).toMatchObject({
    title: "保存企业模式配置失败",
    message: "本机已有账号，使用模式只能在登录后更改：请先登录，再由拥有“设置管理”权限的用户在“设置”页更改（成为企业主控或绑定到主控）。",
  });
  // Still the sign-in form: nothing was cleared.
  expect(host.querySelector('input[name="username"]')).not.toBeNull();
  expect(core.called("plugin:store|delete")).toEqual([]);
});

it("a cached session the core refuses at start-up shows the load failure with its reason, then the sign-in form", async () => {
  const session = { user_id: "u1", username: "admin", role_name: "admin", permissions: [], expires_at: Math.floor(Date.now() / 1000) + 3600 };
  const bound = { customerMode: "enterprise", nodeRole: "child", masterAddress: "http://127.0.0.1:18765", nodeName: "n1", cachedSession: session };
  core = installFakeCore({
    commercial_setup_required: () => false,
    commercial_current_session: () => null,
    commercial_set_cached_session: () => {
      throw "会话不是本机核心安装的";
    },
  });
  core.saved.set("enterprise-mode.json", { enterpriseModeConfig: bound });
  let shown: DialogState | null = null;
  const stop = subscribeDialog((s) => (shown = s));
  await act(async () =>
    root.render(<AuthGate language="zh-CN" onLanguageChange={() => undefined}>{() => <p>frame</p>}</AuthGate>),
  );
  await until(() => host.querySelector('input[name="username"]'), "the form");
  await until(() => (shown as DialogState | null)?.open, "the notice");
  stop();
  expect(shown).toMatchObject({ title: "读取登录状态失败", message: "会话不是本机核心安装的" });
  expect(core.called("commercial_set_cached_session")).toHaveLength(1);
  expect(host.textContent).not.toContain("frame");
});
