import { act } from "react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { defaultEnterpriseConfig, EnterpriseModeStore } from "../enterprise/store";
import { closeDialog } from "../shared/dialog";
import { applyLanguage } from "../shared/i18n";
import { forgetOpenedStoresForTest } from "../shared/store-files";
import { inFrame, mount, type Mounted, until } from "../test-support/dom";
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
