import { act } from "react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import type { Device } from "../inventory";
import { closeDialog, type DialogState, subscribeDialog } from "../shared/dialog";
import { applyLanguage } from "../shared/i18n";
import { inFrame, mount, type Mounted, testPreferences, typeInto, until } from "../test-support/dom";
import { type FakeCore, installFakeCore } from "../test-support/fake-core";
import { resetInventoryForTest } from "../test-support/inventory";
import DeployPage from "./DeployPage";
import { DRAFT_KEY, writeDeploymentDraft } from "../device-jobs/deployment-draft";
import { HISTORY_FILE, HISTORY_STORE_KEY } from "./history";
import { batchTaskRunner } from "./runner";

let core: FakeCore;
let view: Mounted;
let dialog: DialogState | null;
let unsubscribe: () => void;

const devices: Partial<Device>[] = [
  { id: "d-sw", name: "sw-core", ip: "10.0.0.1", vendor: "华为", model: "CE6850", sshConfig: { host: "127.0.0.1", port: 22, username: "ops", password: "pw" } },
  { id: "d-tel", name: "r-edge", ip: "10.0.0.2", vendor: "思科", telnetConfig: { host: "127.0.0.2", port: 23, username: "admin", password: "tpw" } },
  { id: "d-none", name: "no-conn", ip: "10.0.0.3", vendor: "华为" },
];

const rows = () => [...view.host.querySelectorAll('[data-testid="deploy-target"]')].map((r) => r.textContent);
const checked = () =>
  [...view.host.querySelectorAll<HTMLElement>('[data-testid="deploy-target"]')]
    .filter((r) => r.querySelector<HTMLInputElement>("input")!.checked)
    .map((r) => r.querySelector("strong")!.textContent);
const button = (text: string) => {
  const found = [...view.host.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent === text);
  if (!found) throw new Error("no button " + text);
  return found;
};
const click = (el: HTMLElement) => act(() => el.click());

function typeScript(value: string) {
  const area = view.host.querySelector<HTMLTextAreaElement>('textarea[name="deploy-script"]')!;
  const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!;
  act(() => {
    setter.call(area, value);
    area.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

beforeEach(async () => {
  resetInventoryForTest();
  closeDialog();
  await applyLanguage("zh-CN");
  core = installFakeCore({
    commercial_current_session: () => ({ username: "olga", permissions: ["device.read"] }),
    execute_single_ssh: (a) => ({ ip: (a.config as { ip: string }).ip, success: true, output: "VRP (R) software", raw_output: "VRP (R) software", error: null, command_logs: [] }),
    execute_single_telnet: () => ({ ip: "127.0.0.2", success: false, output: "", raw_output: "", error: "Telnet login failed", command_logs: [] }),
  });
  // A deployment runs within a run the core starts; each device's step answers as its one-shot road would.
  core.handlers.deployment_start_run = (a) => ({ runId: "run-1", operation: "script", targetCount: (a.run as { targets: unknown[] }).targets.length });
  core.handlers.deployment_describe_run = (a) => ({ requestKey: "k".repeat(64), content: JSON.stringify(a.run), operation: "script", targetCount: 1 });
  core.handlers.execute_deployment_step = (a) =>
    "ssh" in a ? core.handlers.execute_single_ssh!({ config: a.ssh }) : core.handlers.execute_single_telnet!({ config: a.telnet });
  core.saved.set("devices.json", { devices: { devices, migrationVersions: { juniperVendor: "juniper-v1" } } });
  dialog = null;
  unsubscribe = subscribeDialog((s) => (dialog = s.open ? s : null));
  view = mount();
});

afterEach(async () => {
  await batchTaskRunner.idle();
  unsubscribe();
  view.unmount();
  core.uninstall();
  vi.restoreAllMocks();
});

it("offers devices with a connection, and only SSH ones for uploads", async () => {
  await view.render(inFrame(<DeployPage />, "/batch-deployment"));
  await until(() => rows().length === 2, "the offered devices");
  expect(rows()).toEqual(["sw-core10.0.0.1 · SSH", "r-edge10.0.0.2 · Telnet"]);
  click(button("全选"));
  expect(checked()).toEqual(["sw-core", "r-edge"]);
  expect(button("取消全选")).toBeTruthy();
  click(button("文件上传"));
  expect(rows()).toEqual(["sw-core10.0.0.1 · SSH"]);
  click(button("脚本下发"));
  // The Telnet device stays dropped on return.
  expect(checked()).toEqual(["sw-core"]);
  typeInto(view.host, "deploy-search", "EDGE");
  expect(rows()).toEqual(["r-edge10.0.0.2 · Telnet"]);
});

it("takes a workbench draft once, selecting only known devices, and never runs it by itself", async () => {
  writeDeploymentDraft({ script: "display version", deviceIds: ["d-tel", "gone", "d-sw"], source: "AI 助手" });
  await view.render(inFrame(<DeployPage />, "/batch-deployment"));
  await until(() => checked().length === 2, "the draft's selection");
  expect(checked()).toEqual(["sw-core", "r-edge"]);
  expect(view.host.querySelector<HTMLTextAreaElement>("textarea")!.value).toBe("display version");
  expect(view.host.querySelector('[data-testid="deploy-draft"]')!.textContent).toContain("草稿来源：AI 助手");
  expect(localStorage.getItem(DRAFT_KEY)).toBeNull();
  expect(core.called("execute_single_ssh")).toHaveLength(0);
  expect(core.called("deployment_start_run")).toHaveLength(0);
  expect(core.called("execute_deployment_step")).toHaveLength(0);
});

it("refuses a start without devices or script, then runs and shows the log", async () => {
  await view.render(inFrame(<DeployPage />, "/batch-deployment"));
  await until(() => rows().length === 2, "the offered devices");
  click(button("开始下发"));
  expect([dialog?.title, dialog?.message]).toEqual(["无法执行", "请至少选择一个设备"]);
  click(button("全选"));
  typeScript("   ");
  click(button("开始下发"));
  expect([dialog?.title, dialog?.message]).toEqual(["无法执行", "请输入或导入要执行的脚本/命令"]);
  closeDialog();

  typeScript("display version");
  await act(async () => button("开始下发").click());
  await act(async () => batchTaskRunner.idle());
  await until(() => view.host.querySelector('[data-testid="deploy-record-status"]')?.textContent === "有失败", "the finished run");
  const logs = [...view.host.querySelectorAll('[data-testid="deploy-result-log"]')].map((l) => l.textContent);
  expect(logs).toEqual(["VRP (R) software", "ERROR: Telnet login failed"]);
  expect(view.host.querySelector('[data-testid="deploy-record-title"]')!.textContent).toMatch(/ · sw-core 等 2 台$/);
  click(view.host.querySelector<HTMLButtonElement>('[data-testid="deploy-count-failed"]')!);
  expect(view.host.querySelectorAll('[data-testid="deploy-result"]')).toHaveLength(1);
  await until(() => core.saved.has(HISTORY_FILE), "the kept run");
  const [kept] = core.saved.get(HISTORY_FILE)![HISTORY_STORE_KEY] as Array<{ status: string; successCount: number; failedCount: number }>;
  expect([kept.status, kept.successCount, kept.failedCount]).toEqual(["failed", 1, 1]);
  expect(view.host.querySelector('[data-testid="deploy-history"]')!.textContent).toContain("有失败 · 成功 1 · 失败 1 · 共 2 台");
});

it("imports a script file and refuses a binary one", async () => {
  const files: Record<string, number[]> = {
    "/work/show.cli": [...new TextEncoder().encode("show clock\n")],
    "/work/a.bin": [0x7f, 0x45, 0x4c, 0x46, 0x00],
  };
  let pick = "/work/show.cli";
  core.handlers["plugin:dialog|open"] = () => pick;
  core.handlers["plugin:fs|read_file"] = (a) => btoa(String.fromCharCode(...files[String(a.path)]));
  await view.render(inFrame(<DeployPage />, "/batch-deployment"));
  await act(async () => button("导入脚本").click());
  await until(() => dialog, "the import notice");
  expect([dialog?.title, dialog?.message]).toEqual(["导入成功", "脚本已导入编辑器，请确认内容和目标设备后再执行。"]);
  expect(view.host.querySelector("textarea")!.value).toBe("show clock\n");
  expect(core.called("plugin:dialog|open")[0].filters).toEqual([{ name: "脚本文件", extensions: ["txt", "cfg", "cli", "conf", "sh"] }]);
  closeDialog();
  pick = "/work/a.bin";
  await act(async () => button("导入脚本").click());
  await until(() => dialog, "the refusal");
  expect([dialog?.title, dialog?.message]).toEqual(["导入失败", "文件看起来不是可执行文本脚本，检测到二进制内容。"]);
  expect(view.host.querySelector("textarea")!.value).toBe("show clock\n");
});

it("loads remote directory options from the first selected SSH device", async () => {
  core.saved.set("devices.json", {
    devices: {
      devices: [...devices, { id: "d-lx", name: "web", ip: "10.0.0.9", vendor: "Linux", osType: "linux", sshConfig: { host: "127.0.0.9", username: "ops", password: "pw" } }],
      migrationVersions: { juniperVendor: "juniper-v1" },
    },
  });
  let listing: unknown = { ip: "127.0.0.9", success: true, output: "/tmp\n/var/tmp\n/opt\n/usr/local/bin\n/home/ops", raw_output: "/home/dev\nnot-a-path", error: null };
  core.handlers.execute_single_ssh = () => listing;
  await view.render(inFrame(<DeployPage />, "/batch-deployment"));
  await until(() => rows().length === 3, "the offered devices");
  click(button("文件上传"));
  const dirField = () => view.host.querySelector<HTMLInputElement>('input[name="deploy-remote-dir"]')!;
  const options = () => [...view.host.querySelectorAll("#deploy-remote-dirs option")].map((o) => o.getAttribute("value"));
  expect(button("读取目录").disabled).toBe(true);
  click(view.host.querySelectorAll<HTMLInputElement>('[data-testid="deploy-target"] input')[1]);
  expect(options()).toEqual(["/tmp", "/var/tmp", "/opt", "/usr/local/bin"]);
  expect(dirField().value).toBe("flash:");

  await act(async () => button("读取目录").click());
  await until(() => dialog, "the listing notice");
  expect([dialog?.title, dialog?.message]).toEqual(["目录已读取", "已从 web 读取远端目录候选。"]);
  expect(options()).toEqual(["/tmp", "/var/tmp", "/opt", "/usr/local/bin", "/home/ops", "/home/dev"]);
  expect(dirField().value).toBe("/tmp");
  const [sent] = core.called("execute_single_ssh");
  expect((sent.config as { execution_mode: string }).execution_mode).toBe("exec");
  expect((sent.config as { command: string }).command).toMatch(/^printf '%s\\n' \/tmp \/var\/tmp \/opt \/usr\/local\/bin "\$HOME"; find \/home /);
  closeDialog();

  listing = { ip: "127.0.0.9", success: false, output: "", raw_output: "", error: "Authentication failed" };
  await act(async () => button("读取目录").click());
  await until(() => dialog, "the failure notice");
  expect([dialog?.title, dialog?.message]).toEqual(["读取目录失败", "Authentication failed"]);
});

it("copies the logs, refuses to clear the history while a run goes on, and speaks English", async () => {
  await applyLanguage("en-US");
  let release: (value: unknown) => void = () => {};
  core.handlers.execute_single_ssh = () => new Promise((r) => (release = r));
  const writeText = vi.fn(async () => {});
  Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
  await view.render(inFrame(<DeployPage />, "/batch-deployment", testPreferences({ language: "en-US" })));
  await until(() => rows().length === 2, "the offered devices");
  click(button("Start Deployment"));
  expect([dialog?.title, dialog?.message]).toEqual(["Cannot Execute", "Select at least one device."]);
  closeDialog();

  click(button("Select All"));
  typeScript("display version");
  await act(async () => button("Start Deployment").click());
  await until(() => core.called("execute_deployment_step").length === 1, "the first device's run");
  click(button("Clear History"));
  expect([dialog?.title, dialog?.message]).toEqual(["Task Running", "Wait for the current batch deployment to finish before clearing history."]);
  closeDialog();
  await act(async () => release({ ip: "127.0.0.1", success: true, output: "VRP", raw_output: "VRP", error: null, command_logs: [] }));
  await act(async () => batchTaskRunner.idle());
  await until(() => view.host.querySelector('[data-testid="deploy-record-status"]')?.textContent === "Has failures", "the finished run");
  expect(view.host.querySelector('[data-testid="deploy-record-title"]')!.textContent).toMatch(/ · sw-core and 1 more$/);

  await act(async () => button("Copy").click());
  expect(writeText).toHaveBeenCalledWith("sw-core (10.0.0.1) [success]\nVRP\n\n---\n\nr-edge (10.0.0.2) [failed]\nERROR: Telnet login failed");
  expect([dialog?.title, dialog?.message]).toEqual(["Copied", "Batch deployment logs copied to clipboard."]);
  closeDialog();
  await act(async () => button("Clear History").click());
  await until(() => view.host.textContent!.includes("Waiting for a script/command push"), "the cleared history");
  expect(core.saved.get(HISTORY_FILE)![HISTORY_STORE_KEY]).toEqual([]);
});

it.each([
  ["zh-CN", "删除记录", "删除记录失败"],
  ["en-US", "Delete Record", "Failed to Delete Record"],
] as const)("says the core's refusal to delete a record and keeps it shown (%s)", async (language, label, title) => {
  await applyLanguage(language);
  const run = { id: "batch_deploy_1_aaaaaaa", taskKind: "script", command: "display version", status: "completed", targetCount: 0, deviceResults: [] };
  core.saved.set(HISTORY_FILE, { [HISTORY_STORE_KEY]: [run] });
  // A viewer: the core refuses every change of the history.
  core.handlers["plugin:store|set"] = () => {
    throw "当前用户缺少权限: batch.execute";
  };
  await view.render(inFrame(<DeployPage />, "/batch-deployment"));
  await until(() => view.host.querySelector('[data-testid="deploy-history"]')?.textContent !== "", "the kept run");
  await act(async () => button(label).click());
  await until(() => dialog !== null, "the refusal");
  expect(dialog?.title).toBe(title);
  // The refusal as the core words it (the interface names the permission in words).
  expect(dialog?.message).toBe("当前用户缺少权限: batch.execute");
  expect(view.host.querySelector('[data-testid="deploy-record-title"]')).not.toBeNull();
});

it.each([
  [
    "zh-CN",
    "refused",
    "开始下发",
    "已完成",
    "本次运行的记录未能保存到部署历史：当前用户缺少权限: batch.execute。设备上的执行结果不受影响，但关闭或刷新窗口后，部署历史中不会有这次运行的完整记录。",
  ],
  [
    "en-US",
    "failed",
    "Start Deployment",
    "Completed",
    "The record of this run could not be saved to the deployment history: Could not write the file deployment-history.json: 磁盘已满. What ran on the devices stands, but once the window is closed or reloaded the history will not hold this run's full record.",
  ],
] as const)("says when the history does not keep a run, and keeps the run's result and the older records (%s, write %s)", async (language, how, start, status, said) => {
  await applyLanguage(language);
  vi.spyOn(console, "error").mockImplementation(() => {});
  const older = { id: "batch_deploy_1_aaaaaaa", taskKind: "script", command: "display clock", status: "completed", targetCount: 0, deviceResults: [] };
  core.saved.set(HISTORY_FILE, { [HISTORY_STORE_KEY]: [older] });
  if (how === "refused") {
    core.handlers["plugin:store|set"] = () => {
      throw "当前用户缺少权限: batch.execute";
    };
  } else {
    core.failSave.add(HISTORY_FILE);
  }
  await view.render(inFrame(<DeployPage />, "/batch-deployment", testPreferences({ language })));
  await until(() => rows().length === 2, "the offered devices");
  click(view.host.querySelectorAll<HTMLInputElement>('[data-testid="deploy-target"] input')[0]);
  typeScript("display version");
  await act(async () => button(start).click());
  await act(async () => batchTaskRunner.idle());
  const notice = await until(() => view.host.querySelector('[data-testid="deploy-history-unsaved"]'), "the unsaved notice");
  expect(notice.textContent).toBe(said);
  // The devices were reached: the run's result is shown as it ended.
  await until(() => view.host.querySelector('[data-testid="deploy-record-status"]')?.textContent === status, "the finished run");
  expect([...view.host.querySelectorAll('[data-testid="deploy-result-log"]')].map((l) => l.textContent)).toEqual(["VRP (R) software"]);
  // Nothing else is lost: the file still holds the older record, untouched.
  expect(core.saved.get(HISTORY_FILE)![HISTORY_STORE_KEY]).toEqual([older]);
});
