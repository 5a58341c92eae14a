import { act } from "react";
import { MemoryRouter, useLocation, useNavigationType } from "react-router";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { defaultEnterpriseConfig, EnterpriseModeStore } from "../enterprise/store";
import { closeDialog } from "../shared/dialog";
import { applyLanguage } from "../shared/i18n";
import { forgetOpenedStoresForTest } from "../shared/store-files";
import { PreferencesContext } from "../shared/preferences";
import { inFrame, mount, type Mounted, testPreferences, until } from "../test-support/dom";
import { installFakeCore, type FakeCore } from "../test-support/fake-core";
import SettingsPage from "./SettingsPage";

let core: FakeCore;
let view: Mounted;

const tabs = () => [...view.host.querySelectorAll('[role="tab"]')].map((tab) => tab.textContent);
const renderPage = () => view.render(inFrame(<SettingsPage />, "/settings"));

beforeEach(async () => {
  localStorage.clear();
  forgetOpenedStoresForTest();
  closeDialog();
  await applyLanguage("zh-CN");
  core = installFakeCore({ "plugin:app|version": () => "9.8.7-test" });
  view = mount();
});

afterEach(() => {
  view.unmount();
  core.uninstall();
  vi.restoreAllMocks();
});

it("shows the version the core answers", async () => {
  await renderPage();
  const value = await until(() => view.host.querySelector('[data-testid="app-version"]')?.textContent, "the version");
  expect(value).toBe("v9.8.7-test");
  expect(core.called("plugin:app|version")).toEqual([{}]);
});

it.each([
  ["a master", { ...defaultEnterpriseConfig(), customerMode: "enterprise", nodeRole: "master" }, true],
  ["a personal user", { ...defaultEnterpriseConfig(), customerMode: "personal" }, false],
])("lists the enterprise tab only for a master: %s", async (_who, config, listed) => {
  core.saved.set("enterprise-mode.json", { enterpriseModeConfig: config });
  await renderPage();
  await until(() => core.called("plugin:store|get").length > 0 && tabs().length > 0, "the tabs");
  // The fake core answers at once: its answers' turns are all the page waits on.
  await act(async () => {
    for (let turn = 0; turn < 20; turn++) await Promise.resolve();
  });
  expect(tabs().includes("企业主控")).toBe(listed);
});

it("handles a configuration that cannot be read: logged, no enterprise tab, the page stays", async () => {
  const failure = new Error("读取失败: 磁盘错误");
  vi.spyOn(EnterpriseModeStore, "loadConfig").mockRejectedValue(failure);
  const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
  await renderPage();
  await until(() => warn.mock.calls.length > 0, "the warning");
  expect(warn.mock.calls[0]).toContain(failure);
  expect(tabs()).toEqual(["外观", "通知", "模型", "用户与角色", "审计日志", "数据与配置"]);
  expect(view.host.querySelector("h1")!.textContent).toBe("设置中心");
});

it.each([
  ["a personal installation", { customerMode: "personal" }, true],
  ["a master", { customerMode: "enterprise", nodeRole: "master" }, false],
])("tells %s how to become a master: %s", async (_who, mode, shown) => {
  core.saved.set("enterprise-mode.json", { enterpriseModeConfig: { ...defaultEnterpriseConfig(), ...mode } });
  await renderPage();
  await until(() => core.called("plugin:store|get").length > 0 && tabs().length > 0, "the tabs");
  // The fake core answers at once: its answers' turns are all the page waits on.
  await act(async () => {
    for (let turn = 0; turn < 20; turn++) await Promise.resolve();
  });
  const hint = view.host.querySelector('[data-testid="become-master"]');
  expect(!!hint).toBe(shown);
  if (hint) {
    expect(hint.textContent).toContain("拥有“设置管理”权限的用户可以在这里把本机改为企业主控");
    expect([...hint.querySelectorAll("button")].map((b) => b.textContent)).toEqual(["成为企业主控", "绑定到企业主控"]);
  }
});

it.each([["no tab", "/settings"], ["an unknown tab", "/settings?tab=bogus"], ["the appearance tab", "/settings?tab=appearance"]])(
  "%s opens the appearance tab",
  async (_what, path) => {
    await view.render(inFrame(<SettingsPage />, path));
    await until(() => view.host.querySelector('[data-testid="language-en-US"]'), "the appearance tab");
    expect(view.host.querySelector('[aria-selected="true"]')!.textContent).toBe("外观");
  },
);

// Where the page stands and how it got there.
let seen: { search: string; type: string } | null = null;
function Where() {
  const location = useLocation();
  const type = useNavigationType();
  seen = { search: location.search, type };
  return null;
}

it.each([
  ["a personal installation", () => core.saved.set("enterprise-mode.json", { enterpriseModeConfig: { ...defaultEnterpriseConfig(), customerMode: "personal" } })],
  ["a child", () => core.saved.set("enterprise-mode.json", { enterpriseModeConfig: { ...defaultEnterpriseConfig(), customerMode: "enterprise", nodeRole: "child" } })],
  ["a configuration not yet read", () => vi.spyOn(EnterpriseModeStore, "loadConfig").mockReturnValue(new Promise(() => {}))],
  ["a configuration that failed to load", () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    vi.spyOn(EnterpriseModeStore, "loadConfig").mockRejectedValue(new Error("读取失败"));
  }],
])("tab=enterprise on %s ends on the users tab without a new history entry", async (_who, arrange) => {
  arrange();
  core.handlers.commercial_setup_required = () => false;
  core.handlers.commercial_current_session = () => null;
  seen = null;
  await view.render(
    <MemoryRouter initialEntries={["/settings?tab=enterprise"]}>
      <PreferencesContext.Provider value={testPreferences()}>
        <SettingsPage />
        <Where />
      </PreferencesContext.Provider>
    </MemoryRouter>,
  );
  await until(() => seen?.search === "?tab=users", "the users tab in the address");
  expect(seen!.type).toBe("REPLACE");
  await until(() => view.host.querySelector('[data-testid="settings-tab-users"]'), "the users tab");
  expect(view.host.textContent).not.toContain("该设置项正在建设中");
  expect(view.host.querySelector('[aria-selected="true"]')!.textContent).toBe("用户与角色");
});

it("choosing the current theme or language sends nothing", async () => {
  const changeTheme = vi.fn(async () => {});
  const changeLanguage = vi.fn(async () => {});
  await view.render(inFrame(<SettingsPage />, "/settings", testPreferences({ theme: "dark", language: "en-US", changeTheme, changeLanguage })));
  const dark = await until(() => view.host.querySelector<HTMLElement>('[data-testid="theme-dark"]'), "the theme cards");
  const calls = core.calls.length;
  await act(async () => {
    dark.click();
    view.host.querySelector<HTMLElement>('[data-testid="language-en-US"]')!.click();
  });
  expect(changeTheme).not.toHaveBeenCalled();
  expect(changeLanguage).not.toHaveBeenCalled();
  expect(core.calls.slice(calls).map(([c]) => c).filter((c) => c !== "plugin:app|version")).toEqual([]);
  // The other card does reach the shell.
  await act(async () => view.host.querySelector<HTMLElement>('[data-testid="theme-light"]')!.click());
  expect(changeTheme).toHaveBeenCalledWith("light");
});
