import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { loadCommandProfiles, loadCommandTemplates, type Device } from "../inventory";
import { closeDialog, dialogState } from "../shared/dialog";
import { inFrame, mount, type Mounted } from "../test-support/dom";
import CommandTemplateEditor from "./CommandTemplateEditor";
import PromptEditor from "./PromptEditor";
import { defaultPrompt, PROMPTS_KEY } from "./prompts";

let view: Mounted;

beforeEach(() => {
  localStorage.clear();
  closeDialog();
  view = mount();
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  view.unmount();
  closeDialog();
  vi.restoreAllMocks();
});

const button = (text: string) => [...view.host.querySelectorAll("button")].find((b) => b.textContent === text)!;
const setValue = (el: HTMLInputElement | HTMLTextAreaElement | HTMLSelectElement, value: string) => {
  const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement : el instanceof HTMLSelectElement ? HTMLSelectElement : HTMLInputElement;
  act(() => {
    Object.getOwnPropertyDescriptor(proto.prototype, "value")!.set!.call(el, value);
    el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? "change" : "input", { bubbles: true }));
  });
};

const devices: Device[] = [
  { id: "h1", name: "h1", ip: "10.0.0.1", vendor: "华为" },
  { id: "c1", name: "c1", ip: "10.0.0.2", vendor: "思科" },
];

describe("command template editor", () => {
  it("stores profile edits at once and hands the shown profile to all devices of its vendor", async () => {
    await view.render(inFrame(<CommandTemplateEditor devices={devices} ticked={() => []} filtered={devices} device={null} onClose={() => {}} />));
    const version = view.host.querySelector<HTMLInputElement>('input[aria-label="get_version"]')!;
    expect(version.value).toBe("display version");
    setValue(version, "display version slot 0");
    await act(async () => button("添加自定义项").click());
    const stored = JSON.parse(localStorage.getItem("deviceCommandTemplateProfiles")!);
    expect(stored[0].commands.get_version).toBe("display version slot 0");
    expect(stored[0].customCommands[0]).toMatchObject({ label: "自定义采集项 1", section: "general", hint: "用户自定义巡检/采集命令" });
    expect(stored[0].customCommands[0].key).toMatch(/^custom_general_\d+$/);

    setValue(view.host.querySelector<HTMLSelectElement>('select[aria-label="下发范围"]')!, "all");
    await act(async () => button("下发为设备采集/巡检命令").click());
    expect(dialogState()).toMatchObject({ title: "命令模板下发完成", message: "已下发 1 台设备。 未匹配厂商 1 台。" });
    const template = loadCommandTemplates().find((t) => t.deviceId === "h1")!;
    expect(template.commands.get_version).toBe("display version slot 0");
    expect(loadCommandTemplates().some((t) => t.deviceId === "c1")).toBe(false);
  });

  it("adds a profile named by its count with the vendor defaults and deletes the shown one", async () => {
    await view.render(inFrame(<CommandTemplateEditor devices={devices} ticked={() => []} filtered={devices} device={null} onClose={() => {}} />));
    const before = [...view.host.querySelectorAll('select[aria-label="模板"] option')].length;
    await act(async () => button("新建模板").click());
    expect([...view.host.querySelectorAll('select[aria-label="模板"] option')].length).toBe(before + 1);
    const created = loadCommandProfiles().at(-1)!;
    expect(created.name).toBe(`模板 ${before + 1}`);
    expect(created.id).toMatch(/^profile-\d+-[0-9a-z]{4}$/);
    expect(created.commands.get_config).toBe("display current-configuration");
    await act(async () => button("删除").click());
    expect([...view.host.querySelectorAll('select[aria-label="模板"] option')].length).toBe(before);
  });
});

describe("prompt editor", () => {
  it("appends a variable, stores a blank tab as its default and says so", async () => {
    const closed = vi.fn();
    await view.render(inFrame(<PromptEditor onClose={closed} />));
    const area = view.host.querySelector<HTMLTextAreaElement>("textarea")!;
    setValue(area, "检查 {{assetInfo}}");
    await act(async () => button("{{evidence}}").click());
    expect(area.value).toBe("检查 {{assetInfo}}\n{{evidence}}");
    expect(button("{{baselineChecks}}")).toBeTruthy();
    await act(async () => button("Linux 巡检").click());
    expect(button("{{baselineChecks}}")).toBeUndefined();
    setValue(view.host.querySelector<HTMLTextAreaElement>("textarea")!, "   ");
    await act(async () => button("保存").click());
    const stored = JSON.parse(localStorage.getItem(PROMPTS_KEY)!);
    expect(stored.networkTemplate).toBe("检查 {{assetInfo}}\n{{evidence}}");
    expect(stored.linuxTemplate).toBe(defaultPrompt("linux", false));
    expect(dialogState()).toMatchObject({ message: "AI 提示词已保存" });
    expect(closed).toHaveBeenCalled();
  });
});
