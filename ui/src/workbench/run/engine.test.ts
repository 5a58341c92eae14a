import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { writeDeploymentDraft } from "../../device-jobs/deployment-draft";
import type { ProviderConfig } from "../../models/catalog";
import { installFakeCore, type FakeCore } from "../../test-support/fake-core";
import { decideReadApproval, decideWriteApproval } from "./decisions";
import { CANCELLED_TEXT, CHAT_FALLBACK, DEGRADED_NOTE, fallbackOf, KNOWLEDGE_CLARIFY, type Reasoning, runAgent, type RunContext } from "./engine";
import type { AgentApproval } from "./store";

vi.mock("../../device-jobs/deployment-draft", () => ({ writeDeploymentDraft: vi.fn() }));
const chat = vi.hoisted(() => ({ answer: (): Promise<string> => Promise.resolve("模型回答") }));
vi.mock("../../models/chat", async (original) => ({
  ...(await original<typeof import("../../models/chat")>()),
  chatCompletion: vi.fn(() => chat.answer()),
}));

let core: FakeCore;

const context = (patch: Partial<RunContext> = {}): RunContext => ({
  sessionId: "session_1_abcdefg",
  history: [],
  knowledge: { knowledgeConfigured: false },
  devices: [{ id: "d1", name: "核心交换机", ip: "10.0.0.1" }],
  ...patch,
});
const model: ProviderConfig = { provider: "openai", apiKey: "sk", baseUrl: "http://127.0.0.1:9/v1", modelName: "m", enabled: true } as ProviderConfig;
const steps = () => core.called("agent_upsert_step").map((a) => a.payload as Record<string, unknown>);
const lastUpdate = () => core.called("agent_update_run").at(-1)!;

beforeEach(() => {
  core = installFakeCore({
    agent_create_run: () => null,
    agent_update_run: () => null,
    agent_upsert_step: () => null,
    agent_cancel_run: () => null,
    agent_execute_tool: (a) => {
      const p = a.payload as Record<string, string>;
      const approval = {
        approval_id: `approval_1_${p.taskId}`, run_id: p.runId, task_id: p.taskId, title: p.title, description: p.description,
        status: "pending", risk_level: p.riskLevel, action_type: p.actionType, payload_json: p.payloadJson, decision_note: null,
        created_at: 1, updated_at: 1, resolved_at: null,
      };
      return { ok: true, mode: p.mode, approval };
    },
    agent_resume_approval: (a) => ({ approval_id: a.approvalId, run_id: a.runId, status: a.decision, action_type: "open_batch_deployment",
      payload_json: JSON.stringify({ script: "display version", deviceIds: ["d1"] }), title: "t", description: "", task_id: "t", risk_level: "high", created_at: 1, updated_at: 2 }),
    agent_get_run_detail: (a) => ({ run: { run_id: a.runId }, steps: [], artifacts: [], approvals: [], session_grants: [] }),
    agent_upsert_session_grant: () => null,
  });
  chat.answer = () => Promise.resolve("模型回答");
});
afterEach(() => {
  core.uninstall();
  vi.clearAllMocks();
});

it("records a run without a model and answers the fallback instead of nothing", async () => {
  let seen = "";
  const result = await runAgent(" xyz ", context(), null, new AbortController().signal, (id) => (seen = id));
  expect(seen).toMatch(/^workbench_run_\d+_[0-9a-z]{6}$/);
  expect(core.called("agent_create_run")[0]).toEqual({
    runId: seen, sessionId: "session_1_abcdefg", query: "xyz", intent: "chat", framework: "mastra-agent-runtime", status: "running",
  });
  expect(steps().map((s) => `${s.stepKey}:${s.status}`)).toEqual([
    "intent:running", "intent:success", "scheduler:running", "scheduler:success", "synthesis:running", "synthesis:success",
  ]);
  expect(JSON.parse(String(steps()[1]!.outputJson))).toMatchObject({ intent: "chat", fallbackReason: "mastra_provider_unsupported", confidence: 0.45 });
  expect(result).toMatchObject({ status: "ok", message: CHAT_FALLBACK, fallback: { kind: "rules", reason: "mastra_provider_unsupported" } });
  expect(lastUpdate()).toMatchObject({ runId: seen, status: "completed", summary: CHAT_FALLBACK });
});

it("names why an answer fell back", () => {
  const rule = { intent: "asset_query", confidence: 0.9, source: "rule" };
  const hitsOnly = "已完成知识库检索，以下内容直接基于已命中的文档片段整理。\n问答生成已降级：请求超时 (12000ms)\n\n检索结论";
  const cases: Array<[Parameters<typeof fallbackOf>, ReturnType<typeof fallbackOf>]> = [
    [[rule, model, "设备清单"], undefined],
    [[rule, null, "设备清单"], { kind: "rules", reason: "mastra_provider_unsupported" }],
    // A model that lacks a key for the agents but wrote the answer: no "no model" note under it.
    [[rule, { ...model, apiKey: "" }, "已生成脚本，请前往“批量部署”确认目标设备并执行。"], undefined],
    [[{ intent: "chat", confidence: 0.45, source: "fallback", fallbackReason: "structured_output_missing" }, model, "x"], { kind: "rules", reason: "structured_output_missing" }],
    [[{ ...rule, intent: "knowledge_query" }, model, hitsOnly], { kind: "hits", reason: "请求超时 (12000ms)" }],
  ];
  for (const [args, expected] of cases) expect(fallbackOf(...args)).toEqual(expected);
});

it("runs the scheduler's plan when the model gives one, and counts a failed plan as degraded", async () => {
  const invokeTool = vi.fn(async (_tool: string) => ({ ok: true, message: "已列出设备" }));
  const asked = { tasks: [{ agentName: "AssetAgent", toolName: "asset_query", mode: "auto_read" as const, timeoutMs: 15000 }, { agentName: "AssetAgent", toolName: "asset_status", mode: "auto_read" as const, timeoutMs: 9000 }], partial: false };
  const reasoning: Reasoning = { classify: () => ({ intent: "asset_query", confidence: 0.9, source: "rule" }), invokeTool, resolvePlan: vi.fn(async () => asked) };
  await runAgent("有哪些设备", context(), model, new AbortController().signal, () => {}, reasoning);
  expect(invokeTool.mock.calls.map((c) => c[0])).toEqual(["asset_query", "asset_status"]);
  expect(steps().filter((s) => s.stepKind === "task" && s.status === "success").map((s) => s.stepKey)).toEqual(["task_1_asset_query", "task_2_asset_status"]);

  reasoning.resolvePlan = vi.fn(async () => ({ ...asked, tasks: asked.tasks.slice(0, 1), partial: true }));
  const degraded = await runAgent("有哪些设备", context(), model, new AbortController().signal, () => {}, reasoning);
  expect(degraded.message).toBe(`已列出设备\n\n${DEGRADED_NOTE}`);
  // Without a model the rules plan alone, and the scheduler is not asked.
  const without = vi.fn();
  await runAgent("有哪些设备", context(), null, new AbortController().signal, () => {}, { ...reasoning, resolvePlan: without });
  expect(without).not.toHaveBeenCalled();
});

it("asks for the knowledge search when the question names it and search is off", async () => {
  const reasoning: Reasoning = { classify: () => ({ intent: "knowledge_query", confidence: 0.88, source: "rule" }) };
  const result = await runAgent("知识库里 OSPF 怎么排查", context(), model, new AbortController().signal, () => {}, reasoning);
  expect(result).toMatchObject({ status: "clarify", message: KNOWLEDGE_CLARIFY });
  expect(lastUpdate().status).toBe("completed");
});

it("asks for a device when the intent needs one and none is chosen", async () => {
  const reasoning: Reasoning = { classify: () => ({ intent: "diagnosis_request", confidence: 0.74, source: "rule" }), selectDevice: () => null };
  const result = await runAgent("丢包了", context(), null, new AbortController().signal, () => {}, reasoning);
  expect(result.status).toBe("clarify");
  expect(result.clarificationOptions).toEqual(["核心交换机 (10.0.0.1)"]);
  expect(steps().map((s) => s.stepKey)).toEqual(["intent", "intent"]);
});

it("turns a script into a write approval and runs nothing", async () => {
  const invokeTool = vi.fn(async () => ({
    ok: true, message: "已生成脚本", riskLevel: "high", data: { script: "vlan 10" }, actions: [{ type: "open_batch_deployment", deviceIds: ["d1"] }],
  }));
  const reasoning: Reasoning = {
    classify: () => ({ intent: "script_generate", confidence: 0.8, source: "rule" }),
    selectDevice: (_q, _i, devices) => devices[0]!,
    invokeTool,
  };
  const result = await runAgent("给我写一个批量下发脚本", context(), null, new AbortController().signal, () => {}, reasoning);
  const [gateway] = core.called("agent_execute_tool").map((a) => a.payload as Record<string, string>);
  expect(gateway).toMatchObject({ taskId: "task_1_deploy_plan", title: "脚本执行审批", mode: "approval_write", actionType: "open_batch_deployment" });
  expect(JSON.parse(gateway!.payloadJson!)).toMatchObject({ script: "vlan 10", deviceIds: ["d1"] });
  expect(result.status).toBe("approval_pending");
  expect(result.approvals?.[0]?.approvalId).toBe("approval_1_task_1_deploy_plan");
  expect(lastUpdate().status).toBe("completed");
  expect(result.message).toContain("已生成 1 个待审批动作，当前未自动执行。");
  expect(steps().filter((s) => s.stepKey === "task_1_deploy_plan").at(-1)).toMatchObject({ approvalId: "approval_1_task_1_deploy_plan" });
});

it("leaves a stopped run cancelled", async () => {
  const controller = new AbortController();
  const pending = runAgent("有哪些设备", context(), model, controller.signal, () => {}, {
    classify: () => ({ intent: "asset_query", confidence: 0.9, source: "rule" }),
    invokeTool: async () => ({ ok: true, message: "已列出设备" }),
    synthesize: () => new Promise(() => {}),
  });
  await vi.waitFor(() => expect(steps().some((s) => s.stepKey === "synthesis")).toBe(true));
  controller.abort();
  expect(await pending).toMatchObject({ status: "cancelled", message: CANCELLED_TEXT });
  expect(lastUpdate()).toMatchObject({ status: "cancelled", summary: CANCELLED_TEXT });
});

it("opens the batch page with an approved script, once, and grants a live read for the session", async () => {
  const approval = { approvalId: "a1", runId: "r1", actionType: "open_batch_deployment", status: "pending", payloadJson: "{}" } as AgentApproval;
  const gone: string[] = [];
  const [first, second] = await Promise.all([
    decideWriteApproval("r1", approval, "approved", (p) => gone.push(p)),
    decideWriteApproval("r1", approval, "approved", (p) => gone.push(p)),
  ]);
  expect(first?.openedDeployment).toBe(true);
  expect(second).toBeNull();
  expect(gone).toEqual(["/batch-deployment"]);
  expect(writeDeploymentDraft).toHaveBeenCalledWith({ script: "display version", deviceIds: ["d1"], source: "运维工作台" });
  expect(core.called("agent_resume_approval")).toHaveLength(1);

  await decideWriteApproval("r1", { ...approval, approvalId: "a2" }, "rejected", (p) => gone.push(p));
  expect(gone).toHaveLength(1);

  core.handlers.agent_resume_approval = (a) => ({ approval_id: a.approvalId, run_id: "r1", status: a.decision, action_type: "diagnostic_live_read",
    payload_json: JSON.stringify({ deviceId: "d1", deviceName: "核心交换机", commands: [] }), title: "t", description: "", task_id: "read_approval", risk_level: "low", created_at: 1, updated_at: 2 });
  const read = { ...approval, approvalId: "a3", actionType: "diagnostic_live_read" };
  expect((await decideReadApproval("session_1", "r1", read, "approved"))?.status).toBe("approved");
  expect(core.called("agent_upsert_session_grant")[0]!.payload).toMatchObject({
    sessionId: "session_1", deviceId: "d1", deviceName: "核心交换机", grantType: "diagnostic_live_read", approvalId: "a3",
  });
  await decideReadApproval("session_1", "r1", { ...read, approvalId: "a4" }, "rejected");
  expect(core.called("agent_upsert_session_grant")).toHaveLength(1);
});

it("masks the history and the question before a direct answer goes to the model", async () => {
  const { chatCompletion } = await import("../../models/chat");
  const history: RunContext["history"] = [
    { role: "user", content: "看下配置" },
    { role: "assistant", content: "local-user admin password=Hunter2Secret" },
  ];
  const reasoning: Reasoning = { classify: () => ({ intent: "knowledge_query", confidence: 0.88, source: "rule" }) };
  const result = await runAgent("OSPF 的原理 password=abc", context({ history }), model, new AbortController().signal, () => {}, reasoning);
  expect(result).toMatchObject({ status: "ok", message: "模型回答" });
  const sent = vi.mocked(chatCompletion).mock.calls[0]![1].map((m) => String(m.content));
  expect(sent).toHaveLength(4);
  expect(sent.join("\n")).not.toMatch(/Hunter2Secret|abc/);
  expect(sent[2]).toContain("local-user admin password");
});

describe("a question that refers back to the device of an earlier answer", () => {
  const devices = [
    { id: "d1", name: "核心交换机", ip: "10.0.0.1" },
    { id: "d2", name: "汇聚交换机", ip: "10.0.0.2" },
  ];
  const cases: Array<{ name: string; history: RunContext["history"] }> = [
    { name: "named in the answer's text", history: [{ role: "assistant", content: "已找到设备：\n- 汇聚交换机 (10.0.0.2) | 华为 S5735 | 状态: online" }] },
    // A diagnosis answer names no "name (address)" line: its run's device stands for it.
    { name: "locked by the answer's run", history: [{ role: "user", content: "汇聚交换机 接口 down" }, { role: "assistant", content: "结论\n已基于固定诊断手册完成排查", device: { id: "d2", name: "汇聚交换机" } }] },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const { workbenchReasoning } = await import("./reasoning");
      const runPlaybook = vi.fn(async (run: { runId: string; device: { id: string } | null }) => ({ runId: run.runId, status: "ok" as const, message: run.device?.id ?? "none", trace: [] }));
      const reasoning: Reasoning = { classify: () => ({ intent: "health_check", confidence: 0.8, source: "rule" }), selectDevice: workbenchReasoning().selectDevice, runPlaybook };
      const result = await runAgent("这个设备的CPU呢", context({ devices, history: c.history }), null, new AbortController().signal, () => {}, reasoning);
      expect(runPlaybook).toHaveBeenCalledTimes(1);
      expect(result.message).toBe("d2");
    });
  }
});
