import { act, createRef } from "react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { resetDeviceStoreForTest } from "../inventory/store";
import { forgetSecretCacheForTest } from "../inventory/secrets";
import { resetPassphrasesForTest } from "../shared/branding";
import { decryptDeviceSecret, encryptDeviceSecret } from "../shared/cipher";
import { closeDialog, type DialogState, subscribeDialog } from "../shared/dialog";
import { applyLanguage } from "../shared/i18n";
import { forgetOpenedStoresForTest } from "../shared/store-files";
import { inFrame, mount, type Mounted, typeInto, until } from "../test-support/dom";
import { type FakeCore, installFakeCore } from "../test-support/fake-core";
import { NetboxImport, type NetboxImportHandle } from "./NetboxImport";

let core: FakeCore;
let view: Mounted;
let dialog: DialogState | null;
let unsubscribe: () => void;
let reloads: number;

beforeEach(async () => {
  localStorage.clear();
  forgetOpenedStoresForTest();
  resetPassphrasesForTest();
  forgetSecretCacheForTest();
  resetDeviceStoreForTest();
  closeDialog();
  await applyLanguage("zh-CN");
  vi.spyOn(console, "error").mockImplementation(() => {});
  core = installFakeCore({
    commercial_current_session: () => ({ username: "olga", permissions: ["device.read", "device.write"] }),
    commercial_record_audit: () => null,
    sync_netbox: () => ({
      success: true,
      devices: [{ name: "<b>sw1</b>", ip: "10.0.0.1", vendor: "华为", model: "S5735", site: "DC1", status: "active" }],
      cables: [],
      total: 1,
      message: "成功同步 1 台设备",
    }),
  });
  dialog = null;
  unsubscribe = subscribeDialog((state) => {
    dialog = state.open ? state : null;
  });
  reloads = 0;
  view = mount();
});
afterEach(() => {
  unsubscribe();
  view.unmount();
  core.uninstall();
  vi.restoreAllMocks();
});

async function storeSource(source: { url: string; token: string; enabled: boolean }) {
  core.saved.set("devices.json", { dataSourceConfig: { netbox: { ...source, token: await encryptDeviceSecret(source.token) } } });
  // As another window would have saved it: the open store reads the file anew.
  core.files.delete("devices.json");
}

async function render() {
  const ref = createRef<NetboxImportHandle>();
  await view.render(
    inFrame(
      <NetboxImport
        ref={ref}
        reload={async () => {
          reloads++;
        }}
      />,
    ),
  );
  return ref;
}

const button = (label: string) => [...view.host.querySelectorAll("button")].find((b) => b.textContent === label) as HTMLButtonElement;
const field = (name: string) => view.host.querySelector<HTMLInputElement>(`input[name="${name}"]`)!;
const click = (el: HTMLElement) => act(() => el.click());

async function openDialog() {
  click(button("数据源同步"));
  await until(() => view.host.textContent?.includes("NetBox 数据源同步配置"), "the dialog");
}

it("shows the stored source with the token masked and saves edits, token encrypted, when a sync starts", async () => {
  await storeSource({ url: "https://nb.example", token: "tok-1", enabled: true });
  await render();
  await openDialog();
  await until(() => field("netboxUrl").value === "https://nb.example", "the stored address");
  expect(field("netboxToken").type).toBe("password");
  expect(field("netboxToken").value).toBe("tok-1");

  typeInto(view.host, "netboxToken", "tok-2");
  expect(core.called("plugin:store|save")).toEqual([]);
  click(button("开始同步"));
  const result = await until(() => view.host.querySelector('[data-testid="netbox-result"]'), "the result box");
  const stored = core.saved.get("devices.json")!.dataSourceConfig as { netbox: { url: string; token: string; enabled: boolean } };
  expect(stored.netbox.token).toMatch(/^U2FsdGVkX1/);
  expect(await decryptDeviceSecret(stored.netbox.token)).toBe("tok-2");
  expect(core.called("sync_netbox")).toEqual([{ request: { url: "https://nb.example", token: "tok-2" } }]);
  expect(result.textContent).toContain("同步完成：新增 1 台设备，更新 0 台设备，发现 0 个告警");
  expect(result.textContent).toContain("新增设备: 1");
  expect(result.textContent).toContain("NetBox 读取设备: 1");
  expect(reloads).toBe(1);
  expect(button("开始同步").disabled).toBe(false);
});

it("with the switch off makes no request and keeps the error in the progress box", async () => {
  await render();
  await openDialog();
  typeInto(view.host, "netboxUrl", "https://nb.example");
  typeInto(view.host, "netboxToken", "tok");
  click(button("开始同步"));
  const box = await until(() => view.host.querySelector('[data-testid="netbox-progress"]'), "the progress box");
  expect(box.textContent).toBe("同步进度： 错误: 请先配置并启用 NetBox 数据源");
  expect(core.called("sync_netbox")).toEqual([]);
  expect(reloads).toBe(0);
  // Closing keeps the edits in the page.
  click(button("关闭"));
  await openDialog();
  expect(field("netboxUrl").value).toBe("https://nb.example");
});

it("tests the connection with both buttons held while it runs", async () => {
  let answer: (v: unknown) => void = () => {};
  core.handlers.proxy_http_request = () => new Promise((r) => (answer = r));
  await render();
  await openDialog();
  click(button("测试连接"));
  await until(() => view.host.textContent?.includes("请填写 NetBox URL 和 API Token"), "the refusal");
  typeInto(view.host, "netboxUrl", "https://nb.example/");
  typeInto(view.host, "netboxToken", "tok");
  click(button("测试连接"));
  await until(() => button("测试中..."), "the running test");
  expect(button("测试中...").disabled).toBe(true);
  expect(button("开始同步").disabled).toBe(true);
  await act(async () => answer({ status: 403, status_text: "Forbidden", body: '{"detail":"<i>no</i> access"}', headers: {}, success: false }));
  const shown = await until(() => view.host.querySelector('[data-testid="netbox-test-result"]'), "the outcome");
  // Remote text is shown as text.
  expect(shown.textContent).toBe("连接失败: <i>no</i> access");
  expect(shown.querySelector("i")).toBeNull();
  expect(shown.className).toContain("netbox-fail");
});

it("lists errors of a failed sync as text", async () => {
  core.handlers.sync_netbox = () => Promise.reject('NetBox API error: 500 Internal Server Error - <script>x</script>');
  await storeSource({ url: "https://nb.example", token: "tok", enabled: true });
  await render();
  await openDialog();
  await until(() => field("netboxUrl").value !== "", "the stored address");
  click(button("开始同步"));
  const result = await until(() => view.host.querySelector('[data-testid="netbox-result"]'), "the result box");
  expect(result.textContent).toContain("同步失败：NetBox API error: 500 Internal Server Error - <script>x</script>");
  expect(result.textContent).toContain("错误:同步过程: NetBox API error");
  expect(result.querySelector("script")).toBeNull();
  expect(reloads).toBe(1);
});

it("reloads the list when the import was written but its audit entry was refused", async () => {
  core.handlers.commercial_record_audit = () => Promise.reject("审计服务不可用");
  await storeSource({ url: "https://nb.example", token: "tok", enabled: true });
  await render();
  await openDialog();
  await until(() => field("netboxUrl").value !== "", "the stored address");
  click(button("开始同步"));
  const box = await until(() => {
    const shown = view.host.querySelector('[data-testid="netbox-progress"]');
    return shown?.textContent?.includes("审计") && button("开始同步") && shown;
  }, "the outcome");
  expect(box.textContent).toMatch(/^同步进度： 同步失败: .*审计服务不可用/);
  const inventory = core.saved.get("devices.json")!.devices as { devices: Array<{ name: string }> };
  expect(inventory.devices.map((d) => d.name)).toEqual(["<b>sw1</b>"]);
  expect(reloads).toBe(1);
});

it("refresh runs the import from a usable stored source, otherwise only reloads", async () => {
  const ref = await render();
  await act(async () => void (await ref.current!.refresh()));
  expect(core.called("sync_netbox")).toEqual([]);
  expect(reloads).toBe(1);

  await storeSource({ url: "https://nb.example/", token: "tok", enabled: false });
  await act(async () => void (await ref.current!.refresh()));
  expect(core.called("sync_netbox")).toEqual([]);
  expect(reloads).toBe(2);

  await storeSource({ url: "https://nb.example/", token: "tok", enabled: true });
  await act(async () => void (await ref.current!.refresh()));
  expect(core.called("sync_netbox")).toEqual([{ request: { url: "https://nb.example", token: "tok" } }]);
  expect(reloads).toBe(3);
  expect(dialog?.message).toBe("同步完成：新增 1 台设备，更新 0 台设备，发现 0 个告警");
});
