import { act } from "react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import type { Device } from "../inventory";
import { closeDialog, type DialogState, pressPrimary, subscribeDialog } from "../shared/dialog";
import { applyLanguage } from "../shared/i18n";
import { inFrame, mount, type Mounted, typeInto, until } from "../test-support/dom";
import { type FakeCore, installFakeCore } from "../test-support/fake-core";
import { DEVICE_EDITOR, resetInventoryForTest } from "../test-support/inventory";
import ScheduledBackupPanel from "./ScheduledBackupPanel";
import { listScheduledBackups } from "./task-store";

let core: FakeCore;
let view: Mounted;
let dialog: DialogState | null;
let unsubscribe: () => void;

const ssh = { host: "10.0.0.1", port: 22, username: "u", password: "p" };
const devices: Device[] = [
  { id: "sw1", name: "sw1", ip: "10.0.0.1", vendor: "华为", model: "S5700", assetKind: "network", sshConfig: ssh },
  { id: "sw2", name: "sw2", ip: "10.0.0.2", vendor: "华为", model: "S5700", assetKind: "network" },
  { id: "srv", name: "srv", ip: "10.0.0.3", vendor: "Linux", assetKind: "linux", osType: "linux", sshConfig: ssh },
];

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
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
  core = installFakeCore({
    ...DEVICE_EDITOR,
    execute_single_ssh: () => ({ ip: "10.0.0.1", success: true, output: "sysname sw1\nreturn", error: null }),
  });
  core.saved.set("devices.json", { devices: { devices } });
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

async function takeNotice(): Promise<DialogState> {
  const shown = await until(() => dialog, "a notice");
  act(() => pressPrimary());
  return shown;
}

it("refuses a blank name and a task without backup-capable devices, then saves only capable devices", async () => {
  await view.render(inFrame(<ScheduledBackupPanel devices={devices} ticked={[devices[1], devices[2]]} onClose={() => {}} />));
  expect(view.host.textContent).toContain("已勾选 0 台支持配置备份的网络设备。");
  click(button("保存任务"));
  expect(await takeNotice()).toMatchObject({ title: "保存失败", message: "请输入任务名称。" });
  typeInto(view.host, "taskName", "  核心夜间备份 ");
  click(button("保存任务"));
  expect(await takeNotice()).toMatchObject({ title: "保存失败", message: "请先在设备列表勾选支持配置备份的网络设备。" });
  expect(await listScheduledBackups()).toEqual([]);
});

it("saves a daily task, lists it, runs it at once and deletes it", async () => {
  await view.render(inFrame(<ScheduledBackupPanel devices={devices} ticked={devices} onClose={() => {}} />));
  expect(view.host.querySelector('[data-testid="task-scope"]')!.textContent).toContain("sw1 · 10.0.0.1 · 华为 S5700");
  typeInto(view.host, "taskName", "核心夜间备份");
  click(button("保存任务"));
  expect(await takeNotice()).toMatchObject({ title: "保存成功", message: "任务“核心夜间备份”已保存。" });
  const [task] = await listScheduledBackups();
  expect(task).toMatchObject({ name: "核心夜间备份", enabled: true, deviceIds: ["sw1"], cadence: { type: "daily", time: "02:00" } });
  const item = await until(() => view.host.querySelector('[data-testid="backup-task"]'), "the task");
  expect(item.textContent).toContain("每天 02:00");
  expect(item.textContent).toContain("启用中");
  expect(item.textContent).toContain("设备数：1");
  expect(item.textContent).toContain("最近结果：尚未执行");

  click(button("立即执行"));
  const result = await takeNotice();
  expect(result.title).toBe("任务执行成功");
  expect(result.message).toBe("任务：核心夜间备份\n成功：1 台\n失败：0 台\n跳过：0 台");
  await until(() => view.host.querySelector('[data-testid="task-last-result"]')?.textContent?.includes("成功 1 台，异常 0 台"), "the last result");

  click(button("停用"));
  await until(() => view.host.textContent?.includes("已停用"), "the disabled task");
  expect(view.host.textContent).toContain("下次执行：未计划");

  click(button("删除"));
  const question = await until(() => dialog, "the question");
  expect(question).toMatchObject({ title: "删除定时任务", message: "确认删除任务“核心夜间备份”吗？" });
  act(() => pressPrimary());
  await until(() => view.host.textContent?.includes("暂无定时备份任务"), "the empty list");
  expect(await listScheduledBackups()).toEqual([]);
});

it("saves a weekly task with the chosen weekday", async () => {
  await view.render(inFrame(<ScheduledBackupPanel devices={devices} ticked={devices} onClose={() => {}} />));
  typeInto(view.host, "taskName", "周备份");
  const cadence = view.host.querySelector<HTMLSelectElement>('select[name="cadence"]')!;
  act(() => {
    cadence.value = "weekly";
    cadence.dispatchEvent(new Event("change", { bubbles: true }));
  });
  const weekday = view.host.querySelector<HTMLSelectElement>('select[name="weekday"]')!;
  expect([...weekday.options].map((o) => o.textContent)).toEqual(["周一", "周二", "周三", "周四", "周五", "周六", "周日"]);
  act(() => {
    weekday.value = "5";
    weekday.dispatchEvent(new Event("change", { bubbles: true }));
  });
  typeInto(view.host, "time", "23:30");
  click(button("保存任务"));
  await takeNotice();
  const [task] = await listScheduledBackups();
  expect(task.cadence).toEqual({ type: "weekly", weekday: 5, time: "23:30" });
  expect(new Date(task.nextRunAt!).getDay()).toBe(5);
  await until(() => view.host.textContent?.includes("周五 23:30"), "the weekly task");
});
