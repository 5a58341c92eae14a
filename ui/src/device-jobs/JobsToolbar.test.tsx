import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Device } from "../inventory";
import { closeDialog, dialogState } from "../shared/dialog";
import { OneClickTaskStore, resetOneClickTasksForTest } from "../tasks/store";
import { inFrame, mount, type Mounted, until } from "../test-support/dom";
import { installFakeCore, type FakeCore } from "../test-support/fake-core";
import JobsToolbar from "./JobsToolbar";

let view: Mounted;
let core: FakeCore;
let ticked: Device[];

const devices: Device[] = [
  { id: "sw", name: "sw1", ip: "10.0.0.1", vendor: "华为", assetKind: "network", sshConfig: { host: "10.0.0.1", username: "a", password: "p" } },
  { id: "srv", name: "web-1", ip: "10.0.0.2", vendor: "其他", assetKind: "linux", osType: "linux" },
];

beforeEach(async () => {
  localStorage.clear();
  resetOneClickTasksForTest();
  closeDialog();
  core = installFakeCore({ commercial_current_session: () => ({ username: "olga", permissions: [] }) });
  view = mount();
  ticked = [];
  await view.render(inFrame(<JobsToolbar devices={devices} ticked={() => ticked} filtered={devices} selected={null} reload={async () => {}} />, "/device-management"));
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

afterEach(() => {
  view.unmount();
  core.uninstall();
  closeDialog();
  vi.restoreAllMocks();
});

const button = (text: string) => [...view.host.querySelectorAll("button")].find((b) => b.textContent === text)!;

describe("one-click entries", () => {
  it.each([
    [[], "请先勾选要执行一键任务的设备"],
    [[1], "没有找到可执行配置备份的网络设备，请先选择配置了 SSH 或 Telnet 的网络设备"],
  ])("refuses a backup over the ticked devices %j", async (which, message) => {
    ticked = (which as number[]).map((i) => devices[i]);
    await act(async () => button("一键备份").click());
    expect(dialogState()).toMatchObject({ open: true, message });
    expect(view.host.querySelector('[data-testid="job-confirm"]')).toBeNull();
  });

  it("confirms the plan, and a task started behind a running one reports its place in the queue", async () => {
    let release!: () => void;
    OneClickTaskStore.enqueue({ kind: "backup", title: "一键备份", devices: [], run: () => new Promise<void>((r) => (release = r)) });
    ticked = devices;
    await act(async () => button("一键采集").click());
    const confirm = await until(() => view.host.querySelector('[data-testid="job-confirm"]'), "confirmation");
    expect(confirm.querySelector("h2")!.textContent).toBe("确认执行 一键采集");
    expect(confirm.textContent).toContain("本次任务范围：已勾选设备。共 2 台，将执行 1 台，不执行 1 台。");
    expect(confirm.textContent).toContain("web-1 (10.0.0.2) · 缺少 SSH/Telnet/SNMP 配置");
    await act(async () => button("确认执行").click());
    expect(view.host.querySelector('[data-testid="job-confirm"]')).toBeNull();
    expect(dialogState()).toMatchObject({ open: true, message: "一键采集已加入后台队列，前方还有 0 个任务。" });
    expect(OneClickTaskStore.queueLength()).toBe(1);
    release();
  });

  it("sends an inspection without a usable model to the model settings", async () => {
    ticked = devices;
    await act(async () => button("一键巡检").click());
    await until(() => dialogState().open, "notice");
    expect(dialogState()).toMatchObject({ title: "无法执行巡检", message: "尚未配置可用的大模型，请先到模型设置完成配置。", primaryLabel: "去设置" });
  });
});
