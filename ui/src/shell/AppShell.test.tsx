import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { typeInto, until } from "../test-support/dom";
import { installFakeCore, type FakeCore } from "../test-support/fake-core";
import { closeDialog } from "../shared/dialog";
import { applyLanguage } from "../shared/i18n";
import { ALL_PERMISSIONS } from "../shared/permissions";
import { forgetOpenedStoresForTest } from "../shared/store-files";
import { ScheduledBackupScheduler } from "../device-config/scheduler";
import AppShell from "./AppShell";

let core: FakeCore;
let root: Root;
let host: HTMLElement;

function accounts() {
  let session: Record<string, unknown> | null = null;
  let users = 0;
  return {
    commercial_setup_required: () => users === 0,
    commercial_current_session: () => session,
    commercial_init_admin: (a: Record<string, unknown>) => {
      users++;
      session = { user_id: "1", username: a.username, role_name: "admin", permissions: [...ALL_PERMISSIONS], login_at: 1, expires_at: 2 };
      return { id: "1", username: a.username };
    },
    enterprise_set_mode: (a: Record<string, unknown>) => ({ customerMode: a.customerMode, nodeRole: a.nodeRole }),
    "plugin:window|show": () => null,
    "plugin:window|set_focus": () => null,
    "plugin:window|set_hide_on_close": () => null,
  };
}

const byText = (text: string) =>
  [...host.querySelectorAll<HTMLElement>("button, h1, h2, a, p, div")].find((el) => el.textContent?.trim() === text);

const type = (name: string, value: string) => typeInto(host, name, value);

beforeEach(async () => {
  localStorage.clear();
  forgetOpenedStoresForTest();
  closeDialog();
  await applyLanguage("zh-CN");
  window.history.replaceState(null, "", "/");
  core = installFakeCore(accounts());
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  await act(async () => root.render(<AppShell />));
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
  core.uninstall();
  vi.restoreAllMocks();
});

it("leads a fresh install to the frame, refusing a weak password first", async () => {
  (await until(() => byText("个人用户"), "mode choice")).click();
  await until(() => byText("初始化管理员"), "first-run title");
  expect(core.saved.get("enterprise-mode.json")?.enterpriseModeConfig).toMatchObject({ customerMode: "personal" });
  expect(core.called("enterprise_set_mode")).toEqual([{ customerMode: "personal", nodeRole: null }]);
  expect(host.querySelector<HTMLInputElement>('input[name="username"]')!.value).toBe("admin");

  type("password", "Abc12!x");
  type("confirmPassword", "Abc12!x");
  await act(async () => byText("创建 admin 并进入")!.click());
  await until(() => byText("密码强度不足"), "weak-password notice");
  expect(host.querySelector('[data-rule="length"]')!.getAttribute("data-passed")).toBe("false");
  expect(core.called("commercial_init_admin")).toHaveLength(0);
  act(() => closeDialog());

  type("password", "Str0ng!pass");
  type("confirmPassword", "Str0ng!pass");
  await act(async () => byText("创建 admin 并进入")!.click());
  const nav = await until(() => host.querySelector('nav[aria-label="主导航"]'), "sidebar");
  expect([...nav.querySelectorAll("a")].map((a) => a.textContent)).toEqual([
    "运维工作台", "设备管理", "拓扑管理", "IP 管理", "批量部署", "知识库",
  ]);
  expect(core.called("commercial_init_admin")).toEqual([{ username: "admin", password: "Str0ng!pass" }]);
  expect(host.querySelector('[data-testid="account-box"]')!.textContent).toContain("管理员");
  expect(window.location.hash).toBe("#/operations-workbench");
});

it.each([
  ["skips", "跳过", "#/operations-workbench"],
  ["makes", "生成恢复码", "#/settings?tab=users&section=recovery"],
] as const)("names the typed user on the first-run button and offers recovery codes once; the user %s them", async (_what, choice, hash) => {
  sessionStorage.clear();
  (await until(() => byText("个人用户"), "mode choice")).click();
  await until(() => byText("初始化管理员"), "first-run title");
  type("username", "olga");
  type("password", "Str0ng!pass");
  type("confirmPassword", "Str0ng!pass");
  await act(async () => byText("创建 olga 并进入")!.click());
  await until(() => host.querySelector('nav[aria-label="主导航"]'), "sidebar");
  const offer = await until(() => host.querySelector('[data-testid="recovery-offer"]'), "the offer");
  expect(offer.textContent).toContain("恢复码是重置密码的唯一途径");
  await act(async () => byText(choice)!.click());
  await until(() => window.location.hash === hash && !host.querySelector('[data-testid="recovery-offer"]'), "the choice taken");
  expect(sessionStorage.getItem("recoveryCodesOffer")).toBeNull();
});

it("starts whoever signs in at home, not on the page the previous user left open, and lists only the pages the user may read", async () => {
  core.saved.set("enterprise-mode.json", { enterpriseModeConfig: { customerMode: "personal" } });
  core.handlers.commercial_setup_required = () => false;
  core.handlers.commercial_current_session = () => null;
  core.handlers.commercial_login = () => ({
    user_id: "2", username: "vic", role_name: "viewer", permissions: ["device.read", "ipam.read", "knowledge.read", "audit.read"], login_at: 1, expires_at: 2,
  });
  act(() => root.unmount());
  window.history.replaceState(null, "", "/#/settings?tab=users");
  root = createRoot(host);
  await act(async () => root.render(<AppShell />));
  await until(() => host.querySelector('input[name="password"]'), "sign-in form");
  type("username", "vic");
  type("password", "V1ewer!pass");
  await act(async () => byText("登录")!.click());
  await until(() => host.querySelector('nav[aria-label="主导航"]'), "sidebar");
  await until(() => window.location.hash === "#/operations-workbench", "home");
  const entries = [...host.querySelectorAll('nav[aria-label="主导航"] a')].map((a) => a.getAttribute("aria-label"));
  expect(entries).toEqual(["运维工作台", "设备管理", "IP 管理", "批量部署", "知识库"]);
});

it("shows a core error as text inside the form and the notice", async () => {
  core.saved.set("enterprise-mode.json", { enterpriseModeConfig: { customerMode: "personal" } });
  core.handlers.commercial_setup_required = () => false;
  core.handlers.commercial_login = () => {
    throw "<img src=x onerror=alert(1)>用户名或密码错误";
  };
  act(() => root.unmount());
  root = createRoot(host);
  await act(async () => root.render(<AppShell />));
  type("password", await until(() => host.querySelector('input[name="password"]') && "x", "sign-in form"));
  await act(async () => byText("登录")!.click());
  const alert = await until(() => host.querySelector('[data-testid="form-error"]'), "form error");
  expect(alert.textContent).toBe("<img src=x onerror=alert(1)>用户名或密码错误");
  expect(host.querySelector("img[src=x]")).toBeNull();
});

it.each([
  ["#/model-settings", "#/settings?tab=models", "设置中心", true],
  ["#/settings", "#/settings", "设置中心", true],
  ["#/nowhere", "#/operations-workbench", "运维工作台", false],
  ["#/", "#/operations-workbench", "运维工作台", false],
  ["#/knowledge-base", "#/knowledge-base", "知识库", false],
])("opens %s as %s through the route registry", async (start, landed, heading, settingsActive) => {
  core.saved.set("enterprise-mode.json", { enterpriseModeConfig: { customerMode: "personal" } });
  core.handlers.commercial_setup_required = () => false;
  core.handlers.commercial_current_session = () => ({
    user_id: "1", username: "admin", role_name: "admin", permissions: [...ALL_PERMISSIONS], login_at: 1, expires_at: 2,
  });
  act(() => root.unmount());
  window.history.replaceState(null, "", "/" + start);
  root = createRoot(host);
  await act(async () => root.render(<AppShell />));
  await until(() => host.querySelector("h1")?.textContent === heading, heading);
  expect(window.location.hash).toBe(landed);
  expect(host.querySelector('a[aria-label="设置"]')!.classList.contains("active")).toBe(settingsActive);
});

it("starts the backup scheduler when the boot ends, before anyone signs in", async () => {
  core.saved.set("enterprise-mode.json", { enterpriseModeConfig: { customerMode: "personal" } });
  core.handlers.commercial_setup_required = () => false;
  act(() => root.unmount());
  const start = vi.spyOn(ScheduledBackupScheduler.prototype, "start");
  const stop = vi.spyOn(ScheduledBackupScheduler.prototype, "stop");
  root = createRoot(host);
  await act(async () => root.render(<AppShell />));
  await until(() => host.querySelector('input[name="password"]'), "sign-in form");
  await until(() => start.mock.calls.length === 1, "scheduler started");
  expect(host.querySelector('nav[aria-label="主导航"]')).toBeNull();
  act(() => root.unmount());
  expect(stop).toHaveBeenCalled();
  root = createRoot(host);
});
