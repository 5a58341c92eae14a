import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ConfigVersion, Device } from "../inventory";
import { closeDialog, type DialogState, pressPrimary, subscribeDialog } from "../shared/dialog";
import { applyLanguage } from "../shared/i18n";
import { inFrame, mount, type Mounted, until } from "../test-support/dom";
import { type FakeCore, installFakeCore } from "../test-support/fake-core";
import { DEVICE_EDITOR, resetInventoryForTest } from "../test-support/inventory";
import ConfigManagementDialog, { OPEN_VERSION_KEY } from "./ConfigManagementDialog";

let core: FakeCore;
let view: Mounted;
let dialog: DialogState | null;
let unsubscribe: () => void;
let sshAnswer: () => unknown;

const version = (id: string, config: string, timestamp: string, description = "定时备份"): ConfigVersion => ({ id, version: `V_${id}`, timestamp, config, description, source: "ssh" });
const R1: Device = {
  id: "device-1",
  name: "R1/core",
  ip: "10.0.0.1",
  vendor: "思科",
  model: "C9300",
  assetKind: "network",
  sshConfig: { host: "10.0.0.1", port: 22, username: "u", password: "p" },
};

function storedVersions(): ConfigVersion[] {
  const file = core.saved.get("devices.json")!.devices as { devices: Device[] };
  return file.devices[0].configVersions ?? [];
}

const button = (text: string) => {
  const found = [...view.host.querySelectorAll("button")].find((b) => b.textContent === text);
  if (!found) throw new Error("no button " + text);
  return found;
};
const click = (el: Element) => act(() => (el as HTMLElement).click());

beforeEach(async () => {
  resetInventoryForTest();
  closeDialog();
  await applyLanguage("zh-CN");
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  sshAnswer = () => ({ ip: "10.0.0.1", success: true, output: "hostname R1\ninterface g0/1\n ip address 10.0.0.9 255.255.255.0\nend", error: null });
  core = installFakeCore({
    ...DEVICE_EDITOR,
    execute_single_ssh: () => sshAnswer(),
  });
  core.saved.set("devices.json", {
    devices: {
      devices: [
        {
          ...R1,
          configVersions: [
            version("v2", "hostname R1\ninterface g0/1\n ip address 10.0.0.2 255.255.255.0\nend", "2024-01-02T00:00:00.000Z"),
            version("v1", "hostname R1\ninterface g0/1\n ip address 10.0.0.1 255.255.255.0\nntp server 10.0.0.100\nend", "2024-01-01T00:00:00.000Z", ""),
          ],
        },
      ],
    },
  });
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

async function open(device: Device = R1) {
  await view.render(inFrame(<ConfigManagementDialog device={device} onClose={() => {}} />, "/device-management"));
  await until(() => view.host.textContent?.includes("配置管理 - R1/core"), "the dialog");
}

describe("configuration management", () => {
  it("fetches the current configuration and keeps it as a new version", async () => {
    await open();
    expect(view.host.textContent).toContain("10.0.0.1 | 思科 C9300");
    click(button("立即采集当前配置"));
    await until(() => storedVersions().length === 3, "the new version");
    const [newest] = storedVersions();
    expect(newest).toMatchObject({ description: "SSH 手动采集", source: "ssh", author: "手动采集" });
    expect(newest.version).toMatch(/^V\d{8}_\d{4}_Manual$/);
    expect(view.host.querySelector('[data-testid="config-text"]')!.textContent).toContain("10.0.0.9");
    expect(core.called("execute_single_ssh")[0].config).toMatchObject({ command: "show running-config" });
  });

  it.each([
    ["an error", () => ({ ip: "10.0.0.1", success: false, output: "hostname R1", error: "配置输出不完整：未检测到 end 结束标记或设备提示符" }), "配置输出不完整"],
    ["a closed connection", () => Promise.reject("Failed to read from channel: connection reset"), "connection reset"],
    ["an empty answer", () => ({ ip: "10.0.0.1", success: true, output: "  \n", error: null }), "配置采集返回空结果"],
  ])("a read ending in %s is no version", async (_, answer, text) => {
    sshAnswer = answer;
    await open();
    click(button("立即采集当前配置"));
    await until(() => dialog, "the failure notice");
    expect(dialog!.message).toMatch(new RegExp(`^采集配置失败: .*${text}`));
    expect(storedVersions().map((v) => v.id)).toEqual(["v2", "v1"]);
    // The hint names the button as it reads.
    expect(view.host.textContent).toContain('点击"立即采集当前配置"按钮获取当前配置');
  });

  it("the 51st version keeps 50 and reminds with the real data folder, which it opens or says why not", async () => {
    const file = core.saved.get("devices.json")!.devices as { devices: Device[] };
    file.devices[0].configVersions = Array.from({ length: 50 }, (_, i) =>
      version(`v${i}`, `hostname R${i}`, new Date(Date.UTC(2024, 0, 1, 0, i)).toISOString()),
    );
    const folder = "/home/olga/.local/share/com.tessaline.app";
    let openAnswer: () => unknown = () => folder;
    core.handlers.get_data_folder = () => folder;
    core.handlers.open_data_folder = () => openAnswer();
    await open();
    click(button("立即采集当前配置"));
    await until(() => view.host.querySelector('[data-testid="config-cleanup-folder"]'), "the reminder with its folder");
    expect(storedVersions()).toHaveLength(50);
    expect(view.host.textContent).toContain("设备 R1/core 的配置版本已达到 50 条。");
    expect(view.host.querySelector('[data-testid="config-cleanup-folder"]')!.textContent).toBe(`配置保存在应用数据目录（${folder}）的 devices.json 中。`);

    click(button("打开目录"));
    await until(() => core.called("open_data_folder").length === 1, "the folder opened");
    expect(dialog).toBeNull();
    openAnswer = () => Promise.reject(`无法打开配置目录 ${folder}: xdg-open exited with status 3`);
    click(button("打开目录"));
    await until(() => dialog, "the failure notice");
    expect(dialog).toMatchObject({ title: "无法打开配置目录", message: `无法打开配置目录 ${folder}: xdg-open exited with status 3` });
  });

  it("selects the handed-over version and compares two versions", async () => {
    localStorage.setItem(OPEN_VERSION_KEY, "v1");
    await open();
    await until(() => view.host.querySelector('[data-testid="version-info"]')?.textContent?.includes("V_v1"), "the handed-over version");
    expect(localStorage.getItem(OPEN_VERSION_KEY)).toBeNull();
    expect(view.host.textContent).toContain("共 2 个版本");
    expect(view.host.textContent).toContain("无描述");

    click(button("配置比对"));
    click(button("开始比对"));
    expect(dialog!.message).toBe("请选择两个配置版本进行比较");
    act(() => pressPrimary());
    const [base, compared] = [...view.host.querySelectorAll<HTMLSelectElement>("select")];
    const choose = (select: HTMLSelectElement, value: string) =>
      act(() => {
        select.value = value;
        select.dispatchEvent(new Event("change", { bubbles: true }));
      });
    choose(base, "v1");
    choose(compared, "v2");
    click(button("开始比对"));
    const diff = view.host.querySelector('[data-testid="config-diff"]')!.textContent;
    expect(diff).toBe("=== 删除配置 ===\n- ntp server 10.0.0.100\n\n=== 修改配置 ===\n- ip address 10.0.0.1 255.255.255.0\n+ ip address 10.0.0.2 255.255.255.0\n\n");
    expect(view.host.textContent).toContain("新增: 0");
    expect(view.host.textContent).toContain("删除: 1");
    expect(view.host.textContent).toContain("修改: 1");
  });

  it("prepares and exports the rollback file; only a read reaches the device", async () => {
    await open();
    click(button("版本历史"));
    click(button("生成回滚配置文件"));
    const filename = await until(() => view.host.querySelector('[data-testid="rollback-filename"]')?.textContent, "the preview");
    expect(filename).toBe("R1_core_V_v2_rollback.cfg");
    expect(view.host.querySelector('[data-testid="rollback-mode"]')!.textContent).toBe("Cisco/锐捷/Arista 配置文件替换");
    expect(view.host.querySelector('[data-testid="rollback-instructions"] li')!.textContent).toBe("先执行 copy running-config startup-config 或等效命令备份当前配置。");
    expect(view.host.querySelector('[data-testid="rollback-baseline"]')!.textContent).toMatch(/^实时采集当前配置 · /);
    expect(view.host.querySelector('[data-testid="rollback-preview"]')!.textContent).toContain("修改配置 (1 条)");

    let written: Record<string, unknown> | null = null;
    core.handlers["plugin:dialog|save"] = () => "/tmp/out/R1_core_V_v2_rollback.cfg";
    core.handlers["plugin:fs|write_text_file"] = (a) => ((written = a), null);
    click(button("导出回滚配置文件"));
    await until(() => dialog, "the done notice");
    expect(dialog!.message).toBe("回滚配置文件已生成。请在维护窗口按导入说明执行。");
    expect(written).toEqual({ path: "/tmp/out/R1_core_V_v2_rollback.cfg", data: "hostname R1\ninterface g0/1\n ip address 10.0.0.2 255.255.255.0\nend\n" });
    expect(core.called("plugin:dialog|save")[0]).toMatchObject({ defaultPath: "R1_core_V_v2_rollback.cfg", filters: [{ name: "Text Files", extensions: ["txt", "cfg", "conf"] }] });
    // The one device call was the read of the running configuration.
    expect(core.called("execute_single_ssh").map((a) => (a.config as { command: string }).command)).toEqual(["show running-config"]);
    expect(storedVersions()).toHaveLength(2);
  });

  it("exports a version under a name without path characters; a failed write falls back to a download", async () => {
    await open();
    click(button("版本历史"));
    let written: Record<string, unknown> | null = null;
    core.handlers["plugin:dialog|save"] = () => "/tmp/out/v2.txt";
    core.handlers["plugin:fs|write_text_file"] = (a) => ((written = a), null);
    click(button("导出"));
    await until(() => dialog, "the saved notice");
    expect(dialog!.message).toBe("已保存到：/tmp/out/v2.txt");
    expect(core.called("plugin:dialog|save")[0].defaultPath).toBe("R1_core_config_v2.txt");
    expect(written).toMatchObject({ data: "hostname R1\ninterface g0/1\n ip address 10.0.0.2 255.255.255.0\nend" });
    act(() => pressPrimary());

    core.handlers["plugin:fs|write_text_file"] = () => {
      throw "forbidden path";
    };
    const clicked: string[] = [];
    const anchorClick = vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
      clicked.push(this.download);
    });
    URL.createObjectURL = vi.fn(() => "blob:x");
    URL.revokeObjectURL = vi.fn();
    click(button("导出"));
    await until(() => clicked.length > 0, "the download");
    expect(clicked).toEqual(["R1_core_config_v2.txt"]);
    anchorClick.mockRestore();
  });

  it("asks for a model before explaining, and explains nothing without a selection", async () => {
    await open();
    click(button("版本历史"));
    const text = view.host.querySelector('[data-testid="config-text"]')!;
    act(() => {
      text.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, clientX: 5, clientY: 5 }));
    });
    click(button("AI 解释配置"));
    await until(() => dialog, "the notice");
    expect(dialog!.message).toBe("请先选择要解释的配置内容");
    act(() => pressPrimary());

    const range = document.createRange();
    range.selectNodeContents(text);
    window.getSelection()!.removeAllRanges();
    window.getSelection()!.addRange(range);
    act(() => {
      text.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, clientX: 5, clientY: 5 }));
    });
    click(button("AI 解释配置"));
    await until(() => dialog, "the model question");
    expect(dialog).toMatchObject({ title: "无法执行 AI 解释", message: "尚未配置可用的大模型，请先到模型设置完成配置。", primaryLabel: "去设置" });
  });
});

describe("configuration from NetBox", () => {
  async function enableNetbox(enabled = true) {
    const { encryptDeviceSecret } = await import("../shared/cipher");
    const file = core.saved.get("devices.json")!;
    file.dataSourceConfig = { netbox: { url: "https://nb.example/", token: await encryptDeviceSecret("tok"), enabled } };
  }

  it("keeps the fetched configuration as the version V1_NetBox_Initial", async () => {
    await enableNetbox();
    let answer: (v: unknown) => void = () => {};
    core.handlers.get_netbox_config = () => new Promise((r) => (answer = r));
    await open();
    const fetch = await until(() => [...view.host.querySelectorAll("button")].find((b) => b.textContent === "从 NetBox 获取配置"), "the NetBox button");
    click(fetch);
    await until(() => fetch.disabled, "the busy button");
    expect(fetch.querySelector(".spinner")).not.toBeNull();
    await until(() => core.called("get_netbox_config").length === 1, "the request");
    await act(async () => answer({ success: true, config: "sysname R1", source: "render-config", message: "ok" }));
    await until(() => storedVersions().length === 3, "the new version");
    expect(core.called("get_netbox_config")).toEqual([{ request: { url: "https://nb.example/", token: "tok", device_name: "R1/core" } }]);
    expect(storedVersions()[0]).toMatchObject({
      version: "V1_NetBox_Initial",
      config: "sysname R1",
      source: "netbox",
      author: "NetBox 同步",
      description: "从 NetBox 获取的初始配置 (render-config)",
    });
    expect(storedVersions()[0].id).toMatch(/^config-\d+-[0-9a-z]{1,9}$/);
    await until(() => !fetch.disabled, "the button back");
  });

  it.each([
    ["an unknown device", () => ({ success: false, config: "", source: "", message: "未找到设备" }), "无法从 NetBox 获取配置：未找到设备"],
    ["a device without a name", () => ({ success: false, config: "", source: "", message: "必须提供设备 ID 或名称" }), "无法从 NetBox 获取配置：必须提供设备 ID 或名称"],
    ["a failed command", () => Promise.reject("Failed to search device by name"), "无法从 NetBox 获取配置：Failed to search device by name"],
  ])("alerts on %s and stores nothing", async (_, handler, message) => {
    await enableNetbox();
    core.handlers.get_netbox_config = handler;
    await open();
    click(await until(() => [...view.host.querySelectorAll("button")].find((b) => b.textContent === "从 NetBox 获取配置"), "the NetBox button"));
    await until(() => dialog, "the notice");
    expect(dialog!.message).toBe(message);
    expect(storedVersions().map((v) => v.id)).toEqual(["v2", "v1"]);
  });

  it("hides the button while the source is off", async () => {
    await enableNetbox(false);
    await open();
    await act(async () => new Promise((r) => setTimeout(r, 50)));
    expect(view.host.textContent).not.toContain("从 NetBox 获取配置");
  });
});
