import { act, createRef } from "react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import type { Device } from "../inventory";
import { closeDialog, type DialogState, subscribeDialog } from "../shared/dialog";
import { applyLanguage } from "../shared/i18n";
import { inFrame, mount, type Mounted, until } from "../test-support/dom";
import { type FakeCore, installFakeCore } from "../test-support/fake-core";
import { resetInventoryForTest } from "../test-support/inventory";
import { DeviceConfigExtras, type DeviceConfigHandle, OPEN_CONFIG_DEVICE_KEY } from "./DeviceConfigExtras";

let core: FakeCore;
let view: Mounted;
let dialog: DialogState | null;
let unsubscribe: () => void;

const ssh = { host: "10.0.0.1", port: 22, username: "u", password: "p" };
const sw: Device = { id: "sw1", name: "sw1", ip: "10.0.0.1", vendor: "华为", assetKind: "network", sshConfig: ssh };
const bare: Device = { id: "sw2", name: "sw2", ip: "10.0.0.2", vendor: "华为", assetKind: "network" };
const server: Device = { id: "srv", name: "srv", ip: "10.0.0.3", vendor: "Linux", assetKind: "linux", osType: "linux", sshConfig: ssh };
const web: Device = { id: "web", name: "web", ip: "10.0.0.4", vendor: "其他", assetKind: "web", sshConfig: ssh } as unknown as Device;

beforeEach(async () => {
  resetInventoryForTest();
  closeDialog();
  await applyLanguage("zh-CN");
  vi.spyOn(console, "error").mockImplementation(() => {});
  core = installFakeCore({ commercial_current_session: () => ({ username: "olga", permissions: ["device.read"] }) });
  core.saved.set("devices.json", { devices: { devices: [sw, bare, server, web] } });
  dialog = null;
  unsubscribe = subscribeDialog((state) => {
    dialog = state.open ? state : null;
  });
  view = mount();
});
afterEach(() => {
  unsubscribe();
  view.unmount();
  core.uninstall();
  vi.restoreAllMocks();
});

const render = (devices: Device[], ticked: Device[] = [], ref = createRef<DeviceConfigHandle>()) =>
  view.render(inFrame(<DeviceConfigExtras ref={ref} devices={devices} ticked={() => ticked} reload={async () => {}} />)).then(() => ref);

it("honours openConfigDeviceId once, after the first non-empty list, and removes it", async () => {
  localStorage.setItem(OPEN_CONFIG_DEVICE_KEY, "sw1");
  await render([]);
  expect(localStorage.getItem(OPEN_CONFIG_DEVICE_KEY)).toBe("sw1");
  await render([sw, bare]);
  await until(() => view.host.textContent?.includes("配置管理 - sw1"), "the dialog");
  expect(localStorage.getItem(OPEN_CONFIG_DEVICE_KEY)).toBeNull();
});

it.each([
  [server, "Linux 服务器暂不支持配置管理，请使用 SSH 远程终端和 Linux 采集/巡检能力。"],
  [bare, "配置管理仅支持配置了 SSH 或 Telnet 的网络设备。"],
  [web, "配置管理仅支持配置了 SSH 或 Telnet 的网络设备。"],
])("refuses %o with its text", async (device, message) => {
  const ref = await render([sw, bare, server, web]);
  act(() => ref.current!.openConfig(device));
  expect(dialog?.message).toBe(message);
  expect(view.host.querySelector('[data-testid="config-management"]')).toBeNull();
});

it("offers 定时备份 only while a ticked device supports configuration backup", async () => {
  await render([sw, bare, server], [bare, server]);
  expect(view.host.textContent).not.toContain("定时备份");
  await render([sw, bare, server], [bare, sw]);
  expect([...view.host.querySelectorAll("button")].some((b) => b.textContent === "定时备份")).toBe(true);
});
