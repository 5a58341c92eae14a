import { act } from "react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import type { ProviderConfig } from "../models/catalog";
import { ModelConfigStore } from "../models/config-store";
import { closeDialog } from "../shared/dialog";
import { applyLanguage } from "../shared/i18n";
import { inFrame, mount, type Mounted } from "../test-support/dom";
import { type FakeCore, installFakeCore } from "../test-support/fake-core";
import { CHAT_FALLBACK } from "./run/engine";
import WorkbenchPage from "./WorkbenchPage";

const chat = vi.hoisted(() => ({ answer: (): Promise<string> => Promise.resolve("") }));
// The watchdog's run: a question the model answers directly, without a time limit of its own.
vi.mock("./run/reasoning", () => ({
  workbenchReasoning: () => ({ classify: (q: string) => (q.includes("如何") ? { intent: "knowledge_query", confidence: 0.88, source: "rule" } : null) }),
}));
vi.mock("../models/chat", async (original) => ({
  ...(await original<typeof import("../models/chat")>()),
  chatCompletion: vi.fn(() => chat.answer()),
}));

let core: FakeCore;
let view: Mounted;
const model = { provider: "openai", apiKey: "sk-x", baseUrl: "https://api.openai.com/v1", modelName: "gpt-4o-mini", enabled: true, is_default: true } as ProviderConfig;

const text = (id: string) => view.host.querySelector(`[data-testid="${id}"]`)?.textContent ?? null;
/** Lets awaited commands settle; with fake timers each round moves the clock by 10 ms. */
async function settle(probe: () => boolean, what: string) {
  for (let i = 0; i < 200; i++) {
    if (probe()) return;
    await act(async () => {
      await vi.advanceTimersByTimeAsync(10);
    });
  }
  throw new Error("timed out waiting for " + what);
}
async function ask(query: string) {
  const area = view.host.querySelector<HTMLTextAreaElement>('textarea[name="workbench-query"]')!;
  const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!;
  act(() => {
    setter.call(area, query);
    area.dispatchEvent(new Event("input", { bubbles: true }));
  });
  await act(async () => view.host.querySelector<HTMLFormElement>("form")!.requestSubmit());
}

beforeEach(async () => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
  localStorage.clear();
  closeDialog();
  await applyLanguage("zh-CN");
  core = installFakeCore({
    agent_create_run: () => null,
    agent_update_run: () => null,
    agent_upsert_step: () => null,
    agent_cancel_run: () => null,
    agent_get_run_detail: () => null,
    get_obsidian_vault_config: () => null,
    list_obsidian_directories: () => [],
  });
  chat.answer = () => Promise.resolve("");
  view = mount();
});
afterEach(() => {
  view.unmount();
  core.uninstall();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

it("greets with what it can do and the configured model, or how to configure one", async () => {
  vi.spyOn(ModelConfigStore, "loadProviderConfigs").mockResolvedValue({ openai: model });
  await view.render(inFrame(<WorkbenchPage />, "/operations-workbench"));
  await settle(() => text("model-line") !== null, "the model line");
  expect(text("workbench-empty")).toContain("我可以帮你做设备查询、状态查看、故障定位、知识库检索和部署方案生成。");
  expect(text("model-line")).toBe("当前模型：OpenAI · gpt-4o-mini");
  view.unmount();

  vi.mocked(ModelConfigStore.loadProviderConfigs).mockResolvedValue({});
  view = mount();
  await view.render(inFrame(<WorkbenchPage />, "/operations-workbench"));
  await settle(() => text("model-line") !== null, "the missing-model line");
  expect(text("model-line")).toContain("尚未配置可用的大模型");
  await ask("你好");
  await settle(() => text("message-assistant") !== null, "the answer");
  expect(text("message-assistant")).toContain(CHAT_FALLBACK);
  expect(core.called("agent_update_run").at(-1)).toMatchObject({ status: "completed" });
});

it("stops a run that takes longer than 150000 ms and records it cancelled", async () => {
  vi.spyOn(ModelConfigStore, "loadProviderConfigs").mockResolvedValue({ openai: model });
  chat.answer = () => new Promise(() => {});
  await view.render(inFrame(<WorkbenchPage />, "/operations-workbench"));
  await settle(() => text("model-line") !== null, "the page");
  await ask("如何排查 OSPF 邻居故障");
  await settle(() => core.called("agent_upsert_step").length === 2, "the intent step");
  expect(core.called("agent_cancel_run")).toEqual([]);
  await act(async () => {
    await vi.advanceTimersByTimeAsync(150000);
  });
  await settle(() => text("message-assistant") !== null, "the cancelled answer");
  expect(text("message-assistant")).toContain("当前运行已取消。");
  const runId = (core.called("agent_create_run")[0] as { runId: string }).runId;
  expect(core.called("agent_cancel_run")).toEqual([{ runId }]);
  expect(core.called("agent_update_run").at(-1)).toMatchObject({ runId, status: "cancelled", summary: "当前运行已取消。" });
});
