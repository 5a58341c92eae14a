import { act } from "react";
import { MemoryRouter, useLocation } from "react-router";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { applyLanguage } from "../shared/i18n";
import { mount, type Mounted, until } from "../test-support/dom";
import { type FakeCore, installFakeCore } from "../test-support/fake-core";
import {
  csvCell,
  historyCsvFile,
  historyDataFile,
  mergedDocument,
  recordDataFile,
  renderMessage,
  renderTitle,
  taskCounts,
  tasksCsv,
} from "./logic";
import OneClickTaskHost from "./OneClickTaskHost";
import {
  HISTORY_STORAGE_KEY,
  type OneClickTask,
  type OneClickTaskArtifact,
  type OneClickTaskRun,
  OneClickTaskStore,
  resetOneClickTasksForTest,
  UNFINISHED_MESSAGE,
} from "./store";

const device = (n: number) => ({ deviceId: `d${n}`, deviceName: `sw${n}`, deviceIp: `10.0.0.${n}` });
const artifact = (n: number, filename: string): OneClickTaskArtifact => ({
  ...device(n), filename, mimeType: "text/plain", content: `content ${n}`,
});
const record = (patch: Partial<OneClickTask> = {}): OneClickTask => ({
  id: "batch-1-abcdef", kind: "backup", title: "一键备份", status: "completed",
  progress: [{ ...device(1), status: "success" }, { ...device(2), status: "error", message: "连接失败" }],
  artifacts: [], total: 2, startedAt: "2026-03-05T10:00:00.000Z", finishedAt: "2026-03-05T10:01:00.000Z",
  panelOpen: false, ...patch,
});

describe("task texts and exports", () => {
  it.each([
    ["=SUM(A1)", "'=SUM(A1)"],
    ["+1", "'+1"],
    ["-1", "'-1"],
    ["@x", "'@x"],
    ["\tx", "'\tx"],
    ["\rx", "\"'\rx\""],
    ['a,"b"', '"a,""b"""'],
    ["line\nbreak", '"line\nbreak"'],
    ["plain text", "plain text"],
    ["a-b", "a-b"],
    [undefined, ""],
  ])("writes the cell %j as %j", (value, cell) => {
    expect(csvCell(value)).toBe(cell);
  });

  it("writes one line per device after the header, starting with U+FEFF", () => {
    const csv = tasksCsv([record({ title: 'a,"b"' })], "zh-CN");
    const lines = csv.split("\n");
    expect(csv.startsWith("\uFEFF任务ID,任务类型,任务标题,任务状态,开始时间,结束时间,设备ID,设备名称,设备IP,设备状态,消息")).toBe(true);
    expect(lines).toHaveLength(3);
    expect(lines[2]).toBe(
      'batch-1-abcdef,backup,"a,""b""",completed,2026-03-05T10:00:00.000Z,2026-03-05T10:01:00.000Z,d2,sw2,10.0.0.2,error,连接失败',
    );
    expect(tasksCsv([record()], "en-US").split("\n")[2].endsWith(",error,连接Failed")).toBe(true);
  });

  it("names the history CSV by the UTC date", () => {
    const file = historyCsvFile([record()], "zh-CN", new Date("2026-03-05T23:30:00-02:00"));
    expect(file.name).toBe("one-click-task-history-2026-03-06.csv");
    expect(file.mimeType).toBe("text/csv;charset=utf-8");
  });

  it("renders titles once per phrase, longest first, and every message phrase", () => {
    expect(renderTitle("SSH 模板应用后自动化采集设备数据", "en-US")).toBe("Collection After SSH Template");
    expect(renderTitle("一键备份 一键备份", "en-US")).toBe("One-click Backup 一键备份");
    expect(renderTitle("一键备份", "zh-CN")).toBe("一键备份");
    expect(renderMessage("执行成功，成功 3 台，失败 1 台设备", "en-US")).toBe("Succeeded，Success 3 ，Failed 1  devices");
    expect(renderMessage(undefined, "en-US")).toBeUndefined();
  });

  it("merges several artifacts into one document named by the cleaned title", () => {
    const backup = mergedDocument(
      { id: "x", title: "a/b:c", kind: "backup" }, [artifact(1, "a.txt"), artifact(2, "b.txt")], new Date("2026-03-05T12:00:00Z"),
    );
    expect(backup.name).toBe("one-click-backup-a-b-c-2026-03-05.txt");
    expect(backup.content).toBe("##### 1. sw1 (10.0.0.1)\n\ncontent 1\n\n\n##### 2. sw2 (10.0.0.2)\n\ncontent 2");
    const md = mergedDocument({ id: "x", title: "", kind: "inspection" }, [artifact(1, "a.md"), artifact(2, "b.md")]);
    expect(md.name.startsWith("one-click-inspection-x-")).toBe(true);
    expect(md.content).toBe("# 1. sw1 (10.0.0.1)\n\ncontent 1\n\n---\n\n# 2. sw2 (10.0.0.2)\n\ncontent 2");
    expect(md.mimeType).toBe("text/markdown;charset=utf-8");
  });

  it("exports the data of a record and of the history by their artifact count", () => {
    expect(recordDataFile(record(), "zh-CN").name).toBe("one-click-task-batch-1-abcdef.csv");
    expect(recordDataFile(record({ artifacts: [artifact(1, "one.cfg")] }), "zh-CN").name).toBe("one.cfg");
    const none = [record(), record({ id: "batch-2-x" })];
    expect(historyDataFile(none, "zh-CN", "一键任务历史").name.startsWith("one-click-task-history-")).toBe(true);
    const one = [record({ artifacts: [artifact(1, "only.txt")] }), record({ id: "batch-2-x" })];
    expect(historyDataFile(one, "zh-CN", "一键任务历史")).toMatchObject({ name: "only.txt", content: "content 1" });
    const mixed = [record({ artifacts: [artifact(1, "a.txt")] }), record({ id: "b", artifacts: [artifact(2, "b.md")] })];
    expect(historyDataFile(mixed, "zh-CN", "一键任务历史").name).toMatch(/^one-click-collection-一键任务历史-.*\.md$/);
  });

  it("counts done entries against the total", () => {
    expect(taskCounts({ progress: [], total: 0 }).percent).toBe(0);
    expect(taskCounts(record({ total: 3 }))).toMatchObject({ success: 1, error: 1, done: 2, percent: 67 });
  });
});

describe("task store and host", () => {
  let view: Mounted;
  let core: FakeCore;
  let path = "";
  function Where() {
    path = useLocation().pathname;
    return null;
  }
  const render = (at: string) =>
    view.render(
      <MemoryRouter initialEntries={[at]}>
        <OneClickTaskHost />
        <Where />
      </MemoryRouter>,
    );
  const panel = () => view.host.querySelector('[data-testid="one-click-task-panel"]');

  beforeEach(() => {
    resetOneClickTasksForTest();
    window.localStorage.clear();
    core = installFakeCore();
    view = mount();
  });
  afterEach(async () => {
    view.unmount();
    core.uninstall();
    await applyLanguage("zh-CN");
  });

  it("keeps a running task when its panel closes and reopens it on the history event", async () => {
    let run!: OneClickTaskRun;
    let release!: () => void;
    const done = OneClickTaskStore.enqueue({
      kind: "collection", title: "一键采集", devices: [device(1), device(2)],
      run: (task) => {
        run = task;
        return new Promise<void>((r) => (release = r));
      },
    });
    await render("/device-management");
    await until(() => panel(), "panel");
    expect(OneClickTaskStore.currentTask().id).toMatch(/^batch-\d+-[0-9a-z]{6}$/);
    act(() => {
      run.updateDevice("d1", { status: "success" });
      run.updateDevice("d2", { status: "error", message: "失败" });
    });
    expect(view.host.querySelector('[data-testid="task-status-line"]')!.textContent).toBe("采集完成，后台处理中 · 2 / 2");
    expect(view.host.querySelector('[data-testid="task-percent"]')!.textContent).toBe("100%");

    await act(async () => view.host.querySelector<HTMLButtonElement>('[data-testid="one-click-task-panel"] .icon-btn')!.click());
    expect(panel()).toBeNull();
    expect(OneClickTaskStore.currentTask().status).toBe("running");
    await act(async () => window.dispatchEvent(new Event("tessaline-open-task-history")));
    expect(panel()).not.toBeNull();
    expect(view.host.querySelector('[data-testid="task-history"]')).toBeNull();

    // A run that returns without finishing is ended as failed.
    await act(async () => {
      release();
      await done;
    });
    expect(OneClickTaskStore.currentTask()).toMatchObject({ status: "failed", message: UNFINISHED_MESSAGE, panelOpen: true });
    const stored = JSON.parse(window.localStorage.getItem(HISTORY_STORAGE_KEY)!);
    expect(stored).toHaveLength(1);
    expect(stored[0]).toMatchObject({ status: "failed", total: 2 });
    await act(async () => view.host.querySelector<HTMLButtonElement>('[data-testid="one-click-task-panel"] .icon-btn')!.click());
    expect(OneClickTaskStore.currentTask().status).toBe("idle");
    expect(OneClickTaskStore.history()).toHaveLength(1);
  });

  it.each([
    ["zh-CN", /^正在 sw1 上执行：display current-configuration（另有 1 行） · 已等待 (\d+) 秒$/],
    ["en-US", /^Running on sw1: display current-configuration \(and 1 more lines\) · waiting (\d+) s$/],
  ] as const)("a waiting device names its command and the seconds it has waited, ticking (%s)", async (language, line) => {
    await applyLanguage(language);
    let run!: OneClickTaskRun;
    let release!: () => void;
    const done = OneClickTaskStore.enqueue({
      kind: "backup", title: "一键备份", devices: [device(1)],
      run: (task) => {
        run = task;
        return new Promise<void>((r) => (release = r));
      },
    });
    await render("/device-management");
    await until(() => panel(), "panel");
    const startedAt = new Date(Date.now() - 7_000).toISOString();
    const command = "display current-configuration\n\n  display version ";
    act(() => run.setProgress([{ ...device(1), status: "running", message: "正在执行...", startedAt, command }]));
    const seconds = () => Number(line.exec(view.host.querySelector('[data-testid="task-device-waiting"]')?.textContent ?? "")?.[1] ?? NaN);
    const first = seconds();
    expect(first).toBeGreaterThanOrEqual(7);
    await until(() => seconds() > first, "the next second", 50);
    act(() => run.setProgress([{ ...device(1), status: "success", message: "执行成功" }]));
    expect(view.host.querySelector('[data-testid="task-device-waiting"]')).toBeNull();
    await act(async () => {
      release();
      await done;
    });
  });

  it("opens the history without a current task, shows nothing off the device page, and navigates there", async () => {
    window.localStorage.setItem(HISTORY_STORAGE_KEY, JSON.stringify([{ ...record(), artifacts: undefined }]));
    await render("/settings");
    expect(OneClickTaskStore.history()[0].artifacts).toEqual([]);
    await act(async () => window.dispatchEvent(new Event("tessaline-open-task-history")));
    expect(view.host.querySelector('[data-testid="task-history"]')).toBeNull();

    OneClickTaskStore.enqueue({ kind: "backup", title: "一键备份", devices: [device(1)], run: async (t) => t.finish("completed", "成功 1 台") });
    await until(() => OneClickTaskStore.currentTask().status === "completed", "finished task");
    await act(async () => window.dispatchEvent(new Event("tessaline-open-task-history")));
    expect(path).toBe("/device-management");
    await until(() => panel(), "panel on the device page");
    await act(async () => applyLanguage("en-US"));
    await until(() => panel()?.textContent?.includes("Success 1"), "English message");
    expect(panel()!.textContent).toContain("One-click Backup");
  });

  it("writes the history CSV through the save dialog inside the shell", async () => {
    window.localStorage.setItem(HISTORY_STORAGE_KEY, JSON.stringify([record()]));
    core.handlers["plugin:dialog|save"] = () => "/tmp/out.csv";
    core.handlers["plugin:fs|write_file"] = () => null;
    await render("/device-management");
    await act(async () => window.dispatchEvent(new Event("tessaline-open-task-history")));
    const exportCsv = [...view.host.querySelectorAll("button")].find((b) => b.textContent === "导出明细 CSV")!;
    await act(async () => exportCsv.click());
    await until(() => core.called("plugin:fs|write_file").length, "file written");
    const save = core.called("plugin:dialog|save")[0];
    expect(save.defaultPath).toMatch(/^one-click-task-history-\d{4}-\d{2}-\d{2}\.csv$/);
    expect(save.filters).toEqual([{ name: "CSV", extensions: ["csv"] }]);
    const bytes = Uint8Array.from(atob(String(core.called("plugin:fs|write_file")[0].data)), (c) => c.charCodeAt(0));
    expect(new TextDecoder("utf-8", { ignoreBOM: true }).decode(bytes).startsWith("\uFEFF任务ID,")).toBe(true);

    const clear = [...view.host.querySelectorAll("button")].find((b) => b.textContent === "清空历史")!;
    await act(async () => clear.click());
    expect(view.host.textContent).toContain("暂无一键任务历史");
    expect(window.localStorage.getItem(HISTORY_STORAGE_KEY)).toBe("[]");
  });
});
