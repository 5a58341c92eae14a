import { act } from "react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import type { ProviderConfig } from "../models/catalog";
import { ModelConfigStore } from "../models/config-store";
import { closeDialog, dialogState } from "../shared/dialog";
import { applyLanguage } from "../shared/i18n";
import { inFrame, mount, type Mounted } from "../test-support/dom";
import { type FakeCore, installFakeCore } from "../test-support/fake-core";
import { CHAT_FALLBACK } from "./run/engine";
import WorkbenchPage from "./WorkbenchPage";
import { SessionContext } from "../shared/session";

const chat = vi.hoisted(() => ({ answer: (): Promise<string> => Promise.resolve("") }));
// The watchdog's run: a question the model answers directly, without a time limit of its own.
const tools = vi.hoisted(() => ({ invoke: null as null | ((name: string) => Promise<unknown>) }));
vi.mock("./run/reasoning", () => ({
  workbenchReasoning: () => ({
    classify: (q: string) =>
      q.includes("如何") ? { intent: "knowledge_query", confidence: 0.88, source: "rule" } : q.includes("设备") ? { intent: "asset_query", confidence: 0.9, source: "rule" } : null,
    ...(tools.invoke ? { invokeTool: tools.invoke } : {}),
  }),
}));
const knowledge = vi.hoisted(() => ({ contexts: [] as unknown[] }));
vi.mock("../knowledge/search", async (original) => ({
  ...(await original<typeof import("../knowledge/search")>()),
  answerFromKnowledge: vi.fn((_q: string, context: unknown) => {
    knowledge.contexts.push(context);
    return Promise.resolve({ success: true, message: "知识库回答" });
  }),
}));
vi.mock("../models/chat", async (original) => ({
  ...(await original<typeof import("../models/chat")>()),
  chatCompletion: vi.fn(() => chat.answer()),
}));

// A decision's resumed diagnosis, when a test supplies it.
const playbook = vi.hoisted(() => ({ run: null as null | ((run: { runId: string }) => Promise<unknown>) }));
vi.mock("./run/playbook", async (original) => {
  const actual = await original<typeof import("./run/playbook")>();
  return {
    ...actual,
    runDiagnosisPlaybook: (...args: Parameters<typeof actual.runDiagnosisPlaybook>) =>
      playbook.run ? playbook.run(args[0]) : actual.runDiagnosisPlaybook(...args),
  };
});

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
  tools.invoke = null;
  playbook.run = null;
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

it("follows the model settings: the line changes when they do, and each question uses the model configured now", async () => {
  const { chatCompletion } = await import("../models/chat");
  const { MODEL_CONFIG_CHANGED } = await import("../models/config-store");
  const load = vi.spyOn(ModelConfigStore, "loadProviderConfigs").mockResolvedValue({});
  chat.answer = () => Promise.resolve("模型写的回答");
  await view.render(inFrame(<WorkbenchPage />, "/operations-workbench"));
  await settle(() => (text("model-line") ?? "").includes("尚未配置可用的大模型"), "the missing-model line");
  // A default model configured elsewhere: the line follows without a reload.
  load.mockResolvedValue({ openai: model });
  act(() => void window.dispatchEvent(new Event(MODEL_CONFIG_CHANGED)));
  await settle(() => text("model-line") === "当前模型：OpenAI · gpt-4o-mini", "the new model line");
  // Changed again with no word to the page: the question still takes the model configured now.
  load.mockResolvedValue({ openai: { ...model, modelName: "gpt-4.1" } });
  await ask("如何排查 OSPF 邻居故障");
  await settle(() => text("message-assistant") !== null, "the answer");
  expect(vi.mocked(chatCompletion).mock.calls.at(-1)![0]).toMatchObject({ modelName: "gpt-4.1" });
  expect(text("message-assistant")).toContain("模型写的回答");
  expect(text("message-assistant")).not.toContain("已按内置规则回答");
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

// A session left waiting on a read approval of two commands.
function seedPendingRead() {
  const payload = { sessionId: "session_1_aaaaaaa", deviceId: "d1", deviceName: "核心交换机", query: "核心交换机 10.0.0.1 丢包", intent: "diagnosis_request",
    commands: [{ key: "get_cpu", command: "display cpu-usage", scope: "runtime" }, { key: "get_logs", command: "display logbuffer", scope: "runtime" }] };
  const approval = { approvalId: "approval_1_read_approval", runId: "workbench_run_1_abcdef", taskId: "read_approval", title: "诊断只读确认 · 核心交换机",
    description: "d", status: "pending", riskLevel: "low", actionType: "diagnostic_live_read", payloadJson: JSON.stringify(payload), createdAt: 1, updatedAt: 1 };
  const message = { id: "msg_1", role: "assistant", content: "等待确认", createdAt: 1, runId: approval.runId, status: "approval_pending", approvals: [approval] };
  localStorage.setItem("operations_workbench_sessions", JSON.stringify([{ id: "session_1_aaaaaaa", title: "t", createdAt: 1, updatedAt: 1, messages: [message],
    selectedKnowledgeScopes: [], knowledgeSearchEnabled: false, traceHistory: [] }]));
  localStorage.setItem("operations_workbench_active_session_id", "session_1_aaaaaaa");
  return approval;
}
/** The run's record as the core keeps it: the approval the message shows is the one stored. */
const detailWith = (approval: ReturnType<typeof seedPendingRead>) => (a: Record<string, unknown>) => ({
  run: { run_id: a.runId, status: "approval_pending" }, steps: [], artifacts: [], session_grants: [],
  approvals: [{ approval_id: approval.approvalId, run_id: approval.runId, task_id: approval.taskId, title: approval.title, description: approval.description,
    status: approval.status, risk_level: approval.riskLevel, action_type: approval.actionType, payload_json: approval.payloadJson, created_at: 1, updated_at: 1 }],
});
const commandsOf = (json: unknown) => (JSON.parse(String(json)) as { commands: Array<{ key: string; command: string }> }).commands.map((c) => `${c.key}=${c.command}`);

async function editAndApprove(first: string, second: string) {
  vi.spyOn(ModelConfigStore, "loadProviderConfigs").mockResolvedValue({});
  core.handlers.agent_get_run_detail = detailWith(seedPendingRead());
  await view.render(inFrame(<WorkbenchPage />, "/operations-workbench"));
  await settle(() => view.host.querySelector('input[aria-label="命令 1"]') !== null, "the editable commands");
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  for (const [label, value] of [["命令 1", first], ["命令 2", second]] as const) {
    const field = view.host.querySelector<HTMLInputElement>(`input[aria-label="${label}"]`)!;
    act(() => {
      setter.call(field, value);
      field.dispatchEvent(new Event("input", { bubbles: true }));
    });
  }
  const approve = [...view.host.querySelectorAll("button")].find((b) => b.textContent === "批准并继续")!;
  await act(async () => approve.click());
}

it("stores the corrected commands of a pending read before deciding it, and decides the stored list", async () => {
  const stored: Record<string, unknown> = {};
  core.handlers.agent_create_approval = (a) => Object.assign(stored, a.payload as object) && null;
  core.handlers.agent_resume_approval = (a) => ({ approval_id: a.approvalId, run_id: a.runId, task_id: "read_approval", title: "t", description: "d", status: a.decision,
    risk_level: "low", action_type: "diagnostic_live_read", payload_json: stored.payloadJson, created_at: 1, updated_at: 2, resolved_at: 2 });
  core.handlers.agent_upsert_session_grant = () => null;
  await editAndApprove("display cpu-usage slot 1", "");
  await settle(() => core.called("agent_upsert_session_grant").length === 1, "the grant");

  const order = core.calls.map(([c]) => c).filter((c) => ["agent_create_approval", "agent_resume_approval", "agent_upsert_session_grant"].includes(c));
  expect(order).toEqual(["agent_create_approval", "agent_resume_approval", "agent_upsert_session_grant"]);
  expect(stored).toMatchObject({ approvalId: "approval_1_read_approval", status: "pending", actionType: "diagnostic_live_read" });
  // The emptied command is dropped; the grant carries the list that was approved.
  expect(commandsOf(stored.payloadJson)).toEqual(["get_cpu=display cpu-usage slot 1"]);
  const grant = core.called("agent_upsert_session_grant")[0]!.payload as { payloadJson: string; approvalId: string };
  expect(grant.approvalId).toBe("approval_1_read_approval");
  expect(commandsOf(grant.payloadJson)).toEqual(["get_cpu=display cpu-usage slot 1"]);
});

it("keeps a read pending when the core refuses its corrected commands", async () => {
  core.handlers.agent_create_approval = () => {
    throw "实时只读确认只能包含只读命令：system-view";
  };
  await editAndApprove("system-view", "display logbuffer");
  // The refusal is the decision's trace entry, not a dialog.
  await settle(() => (text("trace") ?? "").includes("实时只读确认只能包含只读命令：system-view"), "the refusal");
  expect(dialogState().open).toBe(false);
  expect(core.called("agent_resume_approval")).toEqual([]);
  expect(view.host.querySelector('[data-testid="approvals-pending"] [data-status="pending"]')).not.toBeNull();
});

it("while a decision runs the session shows its run as running, locks the input and offers stop; its errors go to the trace", async () => {
  let answer!: (value: unknown) => void;
  let hold = false;
  core.handlers.agent_get_run_detail = () => {
    if (!hold) return null;
    hold = false;
    return new Promise((resolve) => (answer = resolve));
  };
  vi.spyOn(ModelConfigStore, "loadProviderConfigs").mockResolvedValue({});
  seedPendingRead();
  await view.render(inFrame(<WorkbenchPage />, "/operations-workbench"));
  await settle(() => view.host.querySelector('[data-testid="approvals-pending"]') !== null, "the pending group");
  expect(text("approvals-pending")).toContain("待审批");
  expect(text("approvals-pending")).toContain("本次诊断将对 核心交换机 执行 2 条只读命令");
  expect(text("approvals-pending")).toContain("低风险");
  const reject = [...view.host.querySelectorAll("button")].find((b) => b.textContent === "拒绝")!;
  hold = true;
  await act(async () => reject.click());
  await settle(() => text("run-status") !== null, "the running state");
  expect(text("run-status")).toBe("运行中 · workbench_run_1_abcdef");
  const stored = JSON.parse(localStorage.getItem("operations_workbench_sessions")!)[0];
  expect(stored).toMatchObject({ activeRunId: "workbench_run_1_abcdef", processingStatus: "running" });
  expect(view.host.querySelector<HTMLTextAreaElement>('textarea[name="workbench-query"]')!.disabled).toBe(true);
  expect([...view.host.querySelectorAll("button")].some((b) => b.textContent === "停止")).toBe(true);
  // The run is gone: the decision fails, in its trace entry.
  answer(null);
  await settle(() => (text("trace") ?? "").includes("未找到待恢复的诊断运行记录"), "the decision's error");
  expect(dialogState().open).toBe(false);
  await settle(() => text("run-status") === null, "the end of the decision");
  const after = JSON.parse(localStorage.getItem("operations_workbench_sessions")!)[0];
  expect(after.activeRunId).toBeUndefined();
  expect(after.processingStatus).toBe("completed");
});

it("shows a read decision's answer as the page takes input again: 新建会话 clicked on the answer opens a new session, where the next question runs", async () => {
  vi.spyOn(ModelConfigStore, "loadProviderConfigs").mockResolvedValue({});
  const approval = seedPendingRead();
  const detail = detailWith(approval);
  // Once the diagnosis has resumed, the decision's run-detail reads wait for the test.
  let resumed = false;
  const held: Array<() => void> = [];
  core.handlers.agent_get_run_detail = (a) => (resumed ? new Promise((resolve) => held.push(() => resolve(detail(a)))) : detail(a));
  core.handlers.agent_resume_approval = (a) => ({ ...detail(a).approvals[0], status: a.decision, updated_at: 2, resolved_at: 2 });
  core.handlers.agent_upsert_session_grant = () => null;
  playbook.run = async (run) => {
    resumed = true;
    return { runId: run.runId, status: "ok", intent: "diagnosis_request", message: "诊断完成：CPU 正常", trace: [] };
  };
  await view.render(inFrame(<WorkbenchPage />, "/operations-workbench"));
  await settle(() => view.host.querySelector('[data-testid="approvals-pending"]') !== null, "the pending approval");
  const button = (label: string) => [...view.host.querySelectorAll("button")].find((b) => b.textContent === label)!;
  const answered = () => (text("messages") ?? "").includes("诊断完成：CPU 正常");
  await act(async () => button("批准并继续").click());
  await settle(() => held.length > 0, "the decision's last refresh");
  // The page is still locked, and so nothing of the outcome is on screen yet.
  expect(button("新建会话").disabled).toBe(true);
  expect(answered()).toBe(false);
  resumed = false;
  act(() => held.forEach((go) => go()));
  await settle(answered, "the answer");
  expect(button("新建会话").disabled).toBe(false);
  expect(text("approvals-decided")).toContain("已批准");
  await act(async () => button("新建会话").click());
  expect(text("workbench-empty")).not.toBeNull();
  const fresh = localStorage.getItem("operations_workbench_active_session_id");
  expect(fresh).not.toBe("session_1_aaaaaaa");
  // The next question is the new session's, so no grant of the last one covers it.
  await ask("核心交换机 10.0.0.1 丢包");
  await settle(() => core.called("agent_create_run").length === 1, "the new question's run");
  expect(core.called("agent_create_run")[0]).toMatchObject({ sessionId: fresh });
});

it("takes a second click on 批准并继续 before the page redraws as nothing: the page stays locked until the one decision ends", async () => {
  vi.spyOn(ModelConfigStore, "loadProviderConfigs").mockResolvedValue({});
  const detail = detailWith(seedPendingRead());
  core.handlers.agent_get_run_detail = detail;
  core.handlers.agent_resume_approval = (a) => ({ ...detail(a).approvals[0], status: a.decision, updated_at: 2, resolved_at: 2 });
  core.handlers.agent_upsert_session_grant = () => null;
  let finish!: () => void;
  let resumes = 0;
  playbook.run = (run) => {
    resumes += 1;
    return new Promise((resolve) => (finish = () => resolve({ runId: run.runId, status: "ok", intent: "diagnosis_request", message: "诊断完成：CPU 正常", trace: [] })));
  };
  await view.render(inFrame(<WorkbenchPage />, "/operations-workbench"));
  await settle(() => view.host.querySelector('[data-testid="approvals-pending"]') !== null, "the pending approval");
  const approve = [...view.host.querySelectorAll("button")].find((b) => b.textContent === "批准并继续")!;
  await act(async () => {
    approve.click();
    approve.click();
  });
  await settle(() => resumes === 1, "the resumed diagnosis");
  // Let the second click's road, had it one, run to its end.
  for (let i = 0; i < 20; i++) await act(async () => void (await vi.advanceTimersByTimeAsync(10)));
  const area = () => view.host.querySelector<HTMLTextAreaElement>('textarea[name="workbench-query"]')!;
  expect(area().disabled).toBe(true);
  expect([...view.host.querySelectorAll("button")].some((b) => b.textContent === "停止")).toBe(true);
  expect(core.called("agent_resume_approval")).toHaveLength(1);
  act(() => finish());
  await settle(() => (text("messages") ?? "").includes("诊断完成：CPU 正常"), "the answer");
  expect(area().disabled).toBe(false);
  expect(resumes).toBe(1);
});

it("counts and sends only the stored scopes whose folders the vault still lists", async () => {
  localStorage.setItem("operations_workbench_sessions", JSON.stringify([{ id: "session_1_aaaaaaa", title: "t", createdAt: 1, updatedAt: 1, messages: [],
    selectedKnowledgeScopes: ["网络", "已删除的目录"], knowledgeSearchEnabled: true, traceHistory: [] }]));
  localStorage.setItem("operations_workbench_active_session_id", "session_1_aaaaaaa");
  core.handlers.get_obsidian_vault_config = () => ({ sourceType: "obsidian", vaultRoot: "/vault", outputDir: "Tessaline Outputs", lastSyncAt: null });
  core.handlers.list_obsidian_directories = () => [{ path: "网络", depth: 1, noteCount: 2 }, { path: "运维", depth: 1, noteCount: 1 }];
  knowledge.contexts = [];
  await view.render(inFrame(<WorkbenchPage />, "/operations-workbench"));
  await settle(() => text("knowledge-picker") === "已选 1 个目录", "the picker's count");
  const chips = [...view.host.querySelectorAll(".workbench-chip")].map((c) => c.firstChild?.textContent);
  expect(chips).toEqual(["网络"]);
  await ask("如何排查 OSPF 邻居故障");
  await settle(() => knowledge.contexts.length > 0, "the knowledge answer");
  expect(knowledge.contexts[0]).toMatchObject({ knowledgeConfigured: true, selectedKnowledgeScopes: ["网络"] });
});

it("draws an answer's action to open the configuration management as a button that opens it for the device", async () => {
  vi.spyOn(ModelConfigStore, "loadProviderConfigs").mockResolvedValue({});
  tools.invoke = async () => ({
    ok: true, message: "设备 sw-1 最新配置预览：\n...（内容过长已截断，可点击打开配置管理查看完整配置）",
    actions: [{ type: "open_config_management", deviceId: "d1", deviceName: "sw-1", configVersionId: "v1", versionLabel: "V1" }],
  });
  await view.render(inFrame(<WorkbenchPage />, "/operations-workbench"));
  await ask("有哪些设备");
  await settle(() => text("result-actions") !== null, "the result actions");
  const button = [...view.host.querySelectorAll<HTMLButtonElement>('[data-testid="result-actions"] button')];
  expect(button.map((b) => b.textContent)).toEqual(["打开配置管理 · sw-1"]);
  expect(localStorage.getItem("openConfigDeviceId")).toBeNull();
  await act(async () => button[0]!.click());
  expect(localStorage.getItem("openConfigDeviceId")).toBe("d1");
});

it("shows each signed-in account its own sessions: another account in the same browser finds none of them, nor their pending approval", async () => {
  vi.spyOn(ModelConfigStore, "loadProviderConfigs").mockResolvedValue({});
  seedPendingRead();
  // The administrator's session, kept under the administrator's own keys.
  for (const key of ["operations_workbench_sessions", "operations_workbench_active_session_id"]) {
    localStorage.setItem(`${key}:user-admin`, localStorage.getItem(key)!);
    localStorage.removeItem(key);
  }
  const as = (userId: string) => inFrame(<SessionContext.Provider value={{ user_id: userId, permissions: [] } as never}><WorkbenchPage /></SessionContext.Provider>, "/operations-workbench");
  await view.render(as("user-viewer"));
  await settle(() => text("workbench-empty") !== null, "the viewer's empty session");
  expect(view.host.textContent).not.toContain("等待确认");
  expect(view.host.querySelector('[data-testid="approvals-pending"]')).toBeNull();
  expect(localStorage.getItem("operations_workbench_sessions:user-admin")).toContain("approval_1_read_approval");
  expect(localStorage.getItem("operations_workbench_sessions:user-viewer") ?? "").not.toContain("approval_1_read_approval");
  view.unmount();
  view = mount();
  await view.render(as("user-admin"));
  await settle(() => view.host.querySelector('[data-testid="approvals-pending"]') !== null, "the administrator's pending approval");
});

it("gives an account that signs in while the page stays a page of its own: nothing of the last account's is shown or saved under its keys, and the last one's stays", async () => {
  vi.spyOn(ModelConfigStore, "loadProviderConfigs").mockResolvedValue({});
  seedPendingRead();
  for (const key of ["operations_workbench_sessions", "operations_workbench_active_session_id"]) {
    localStorage.setItem(`${key}:user-admin`, localStorage.getItem(key)!);
    localStorage.removeItem(key);
  }
  const as = (userId: string) => inFrame(<SessionContext.Provider value={{ user_id: userId, permissions: [] } as never}><WorkbenchPage /></SessionContext.Provider>, "/operations-workbench");
  const pending = () => view.host.querySelector('[data-testid="approvals-pending"]');
  await view.render(as("user-admin"));
  await settle(() => pending() !== null, "the administrator's pending approval");
  const kept = localStorage.getItem("operations_workbench_sessions:user-admin");
  const writes = vi.spyOn(Storage.prototype, "setItem");
  // Same page, another account.
  await view.render(as("user-viewer"));
  await settle(() => text("workbench-empty") !== null, "the viewer's empty session");
  expect(pending()).toBeNull();
  const under = (suffix: string) => writes.mock.calls.filter(([key]) => key.endsWith(suffix));
  expect(under(":user-viewer").map(([, value]) => value).join("\n")).not.toMatch(/session_1_aaaaaaa|approval_1_read_approval/);
  expect(under(":user-admin")).toEqual([]);
  expect(localStorage.getItem("operations_workbench_sessions:user-admin")).toBe(kept);
  await view.render(as("user-admin"));
  await settle(() => pending() !== null, "the administrator's pending approval again");
});
