// The plan path against a simulated core (runs, steps and approvals kept as
// the core keeps them), a simulated model (scheduler and synthesis) and
// simulated tools.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ProviderConfig } from "../../models/catalog";
import * as chatModule from "../../models/chat";
import { installFakeCore, type FakeCore } from "../../test-support/fake-core";
import { classifyIntent, selectDevice } from "../intents";
import { DEGRADED_NOTE, READ_REJECTED, type Reasoning, resumePlanRun, runAgent, type RunContext, type RunState, type ToolResult } from "./engine";
import { camelRecord, type AgentApproval } from "./store";

let core: FakeCore;
const runs = new Map<string, Record<string, unknown>>();
const approvals = new Map<string, Record<string, unknown>>();

const device = { id: "d1", name: "核心交换机", ip: "10.0.0.1", vendor: "华为" };
const context = (): RunContext => ({ sessionId: "session_1_abcdefg", history: [], knowledge: { knowledgeConfigured: false }, devices: [device] });
const model = { provider: "openai", apiKey: "sk", baseUrl: "http://127.0.0.1:9/v1", modelName: "m", enabled: true } as ProviderConfig;
const steps = () => core.called("agent_upsert_step").map((a) => a.payload as Record<string, unknown>);
const lastStep = (key: string) => steps().filter((s) => s.stepKey === key).at(-1)!;
const lastUpdate = () => core.called("agent_update_run").at(-1)!;
const storedResult = (runId: string) => JSON.parse(String(runs.get(runId)!.resultJson));

type Task = { agentName: string; toolName: string; mode: "auto_read" | "approval_write"; timeoutMs: number };
const task = (toolName: string, mode: Task["mode"] = "auto_read", agentName = "OpsAgent"): Task => ({ agentName, toolName, mode, timeoutMs: 5000 });

/** Reasoning with a scripted plan and tools; `tools` answers per tool name. */
function reasoning(intent: string, tasks: Task[], tools: Record<string, (input: Record<string, unknown>) => ToolResult>, extra: Partial<Reasoning> = {}): Reasoning & { invokeTool: ReturnType<typeof vi.fn> } {
  const invokeTool = vi.fn(async (name: string, input: Record<string, unknown>) => tools[name]!(input));
  return {
    classify: () => ({ intent, confidence: 0.9, source: "rule" }),
    selectDevice: () => device,
    resolvePlan: async () => ({ tasks, completionMode: "single_result", partial: false }),
    invokeTool,
    ...extra,
  } as Reasoning & { invokeTool: ReturnType<typeof vi.fn> };
}

const assetTool = () => ({ ok: true, message: "当前设备清单：\n- 核心交换机 (10.0.0.1)", data: { devices: ["d1"] }, riskLevel: "low" });

beforeEach(() => {
  runs.clear();
  approvals.clear();
  core = installFakeCore({
    agent_create_run: (a) => (runs.set(String(a.runId), { ...a }), null),
    agent_update_run: (a) => (runs.set(String(a.runId), { ...runs.get(String(a.runId)), ...a }), null),
    agent_upsert_step: () => null,
    agent_execute_tool: (a) => {
      const p = a.payload as Record<string, string>;
      const approval = {
        approval_id: `approval_1_${p.taskId}`, run_id: p.runId, task_id: p.taskId, title: p.title, description: p.description,
        status: "pending", risk_level: p.riskLevel, action_type: p.actionType, payload_json: p.payloadJson, created_at: 1, updated_at: 1,
      };
      approvals.set(approval.approval_id, approval);
      return { ok: true, mode: p.mode, approval };
    },
    agent_get_session_grant: () => null,
    agent_authorize_live_read: () => true,
    agent_get_run_detail: (a) => {
      const r = runs.get(String(a.runId));
      return r ? { run: { run_id: r.runId, query: r.query, status: r.status, result_json: r.resultJson }, steps: [], artifacts: [], approvals: [], session_grants: [] } : null;
    },
  });
});
afterEach(() => {
  core.uninstall();
  vi.useRealTimers();
  vi.clearAllMocks();
});

describe("synthesis", () => {
  const cases: Array<{ name: string; intent: string; synthesize?: Reasoning["synthesize"]; answer: string; asked: boolean }> = [
    { name: "the model's answer", intent: "asset_query", synthesize: async () => ({ answer: "你有 1 台设备：核心交换机。", partial: false }), answer: "你有 1 台设备：核心交换机。", asked: true },
    { name: "an error falls back", intent: "asset_query", synthesize: async () => Promise.reject(new Error("structured_output_missing")), answer: `当前设备清单：\n- 核心交换机 (10.0.0.1)\n\n${DEGRADED_NOTE}`, asked: true },
    { name: "chat asks no model", intent: "chat", synthesize: async () => ({ answer: "不该出现", partial: false }), answer: "当前设备清单：\n- 核心交换机 (10.0.0.1)", asked: false },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const synthesize = vi.fn(c.synthesize!);
      const r = reasoning(c.intent, [task("asset_query", "auto_read", "AssetAgent")], { asset_query: assetTool }, { synthesize });
      const result = await runAgent("有哪些设备", context(), model, new AbortController().signal, () => {}, r);
      expect(result.message).toBe(c.answer);
      expect(synthesize).toHaveBeenCalledTimes(c.asked ? 1 : 0);
      expect([...new Set(steps().map((s) => s.stepKey))]).toEqual(["intent", "scheduler", "task_1_asset_query", "synthesis"]);
      expect(lastStep("synthesis")).toMatchObject({ agentName: "SynthesisAgent", toolName: "result_synthesis", stepKind: "synthesis", timeoutMs: 20000, status: "success" });
      expect(lastUpdate()).toMatchObject({ status: "completed", summary: c.answer });
    });
  }

  it("a model that takes longer than 20 s falls back", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const r = reasoning("asset_query", [task("asset_query")], { asset_query: assetTool }, { synthesize: () => new Promise(() => {}) });
    const pending = runAgent("有哪些设备", context(), model, new AbortController().signal, () => {}, r);
    await vi.waitFor(() => expect(steps().some((s) => s.stepKey === "synthesis")).toBe(true));
    await vi.advanceTimersByTimeAsync(20000);
    expect((await pending).message).toBe(`当前设备清单：\n- 核心交换机 (10.0.0.1)\n\n${DEGRADED_NOTE}`);
  });
});

it("stores finalResult with the plan, step states, ledger and answer, and trace entries with their checkpoints", async () => {
  const r = reasoning("asset_query", [task("asset_query", "auto_read", "AssetAgent")], {
    asset_query: () => ({ ...assetTool(), evidence: [{ id: "ev_1", kind: "device", title: "t", summary: "s", source: "设备资产", timestamp: "", freshness: "fresh", confidence: 0.8 }] }),
  });
  const result = await runAgent("有哪些设备", context(), model, new AbortController().signal, () => {}, r);
  const stored = storedResult(result.runId);
  expect(stored.finalResult.intent).toMatchObject({ intent: "asset_query" });
  expect(stored.finalResult.runState.plan).toMatchObject({ completionMode: "single_result", tasks: [{ taskId: "task_1_asset_query" }] });
  expect(stored.finalResult.runState.plan.planId).toMatch(/^plan_\d+_[0-9a-z]{5}$/);
  expect(stored.finalResult.runState.steps[0]).toMatchObject({ taskId: "task_1_asset_query", status: "success", attempts: 1, maxAttempts: 2, evidenceRefs: ["ev_1"] });
  expect(stored.finalResult.runState.evidenceLedger.map((e: { id: string }) => e.id)).toEqual(["ev_1"]);
  expect(stored.finalResult.runState.answer).toBe(stored.answer);
  for (const entry of stored.trace) {
    expect(entry.checkpointId).toMatch(new RegExp(`^checkpoint_${entry.stepId}_\\d+$`));
    expect(typeof entry.timeoutMs).toBe("number");
    expect(entry.statusReason).toBe("completed");
    expect(typeof entry.retryable).toBe("boolean");
  }
  expect(stored.trace.find((e: { stepId: string }) => e.stepId === "task_1_asset_query")).toMatchObject({ timeoutMs: 15000, retryable: true, evidenceRefs: ["ev_1"] });
});

describe("tasks the checks refuse", () => {
  const cases: Array<{ name: string; tasks: Task[]; tools: Record<string, (i: Record<string, unknown>) => ToolResult>; step: string; error: RegExp; invoked: string[] }> = [
    { name: "a write tool in a read task", tasks: [task("deploy_plan", "auto_read", "DeployAgent")], tools: {}, step: "task_1_deploy_plan", error: /^deploy_plan 是写类或变更类工具，必须进入人工审批。$/, invoked: [] },
    { name: "an input that lacks what the tool needs", tasks: [task("suggest_actions")], tools: {}, step: "task_1_suggest_actions", error: /^工具输入不符合契约：缺少诊断的建议检查/, invoked: [] },
    {
      name: "an output that breaks the contract", tasks: [task("fetch_knowledge_evidence")], step: "task_1_fetch_knowledge_evidence", error: /^工具输出不符合契约：output must be an object$/, invoked: ["fetch_knowledge_evidence"],
      tools: { fetch_knowledge_evidence: () => ({ ok: true, message: "x", data: { output: "命中 0 条" } }) },
    },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const r = reasoning("asset_query", c.tasks, c.tools);
      const result = await runAgent("有哪些设备", context(), model, new AbortController().signal, () => {}, r);
      expect(r.invokeTool.mock.calls.map((call) => call[0])).toEqual(c.invoked);
      expect(lastStep(c.step)).toMatchObject({ status: "error" });
      expect(String(lastStep(c.step).errorText)).toMatch(c.error);
      expect(result.status).toBe("error");
      expect(lastUpdate().status).toBe("failed");
      expect(core.called("agent_execute_tool")).toEqual([]);
      expect(storedResult(result.runId).trace.at(-1)).toMatchObject({ status: "error", statusReason: "refused" });
    });
  }
});

describe("a diagnosis plan that reads the device", () => {
  const commands = [{ key: "get_interfaces", label: "get_interfaces", command: "display interface brief", source: "device", scope: "runtime" as const }];
  const collection = { deviceId: "d1", success: true, data: { interfaces: [{ interface: "GE0/0/1", physical: "down", protocol: "down" }] }, errors: [] };
  const diagnosisPlan = [task("collect_runtime_evidence"), task("synthesize_diagnosis", "auto_read", "SynthesisAgent"), task("suggest_actions", "auto_read", "SynthesisAgent")];
  const tools = {
    collect_runtime_evidence: () => ({
      ok: true, message: "运行态采集完成", data: { output: { collectionResult: collection, collectionErrors: [] } },
      evidence: [{ id: "ev_rt", kind: "runtime", title: "运行态采集结果", summary: "GE0/0/1 down", source: "实时采集", timestamp: "", freshness: "fresh", confidence: 0.78 }],
    }),
    synthesize_diagnosis: (input: Record<string, unknown>) => {
      const p = input.params as Record<string, unknown>;
      const seen = p.collectionResult ? "GE0/0/1 down" : `无运行态：${(p.collectionErrors as string[]).join("；")}`;
      return { ok: true, message: seen, riskLevel: "medium", data: { output: { summary: seen, probableRootCauses: [{ title: "链路物理层异常", confidence: 0.8, rationale: seen }], evidence: [], missingEvidence: [], recommendedChecks: ["检查 GE0/0/1 光模块"], confidence: 0.7 } } };
    },
    suggest_actions: (input: Record<string, unknown>) => {
      const checks = (input.params as { recommendedChecks: string[] }).recommendedChecks;
      return { ok: true, message: `已生成 ${checks.length} 条审批前建议动作`, data: { output: { suggestedActions: checks.map((c, i) => ({ id: `suggested_action_${i + 1}`, title: `建议动作 ${i + 1}`, description: c, command: c, riskLevel: "low", kind: "investigate", approvalRequired: true })) } } };
    },
  };
  const ask = async () => {
    const r = reasoning("asset_query", diagnosisPlan, tools, { liveReadNeed: async (tool) => (tool === "collect_runtime_evidence" ? { device, commands } : null) });
    const first = await runAgent("核心交换机 接口为什么 down", context(), model, new AbortController().signal, () => {}, r);
    return { r, first };
  };
  const resume = async (r: Reasoning, runId: string, decision: "approved" | "rejected") => {
    const raw = approvals.get("approval_1_task_1_collect_runtime_evidence")!;
    const approval = { ...camelRecord<AgentApproval>(raw), status: decision };
    const run: RunState = { runId, query: "", context: context(), intent: { intent: "diagnosis_request", confidence: 0.8, source: "rule" }, device, model, signal: new AbortController().signal, trace: [] };
    return resumePlanRun(run, approval, decision, r);
  };

  it("asks for the read with the exact commands and waits", async () => {
    const { r, first } = await ask();
    expect(r.invokeTool).not.toHaveBeenCalled();
    const [gateway] = core.called("agent_execute_tool").map((a) => a.payload as Record<string, string>);
    expect(gateway).toMatchObject({ taskId: "task_1_collect_runtime_evidence", mode: "approval_read", actionType: "diagnostic_live_read", riskLevel: "low" });
    expect(JSON.parse(gateway!.payloadJson!)).toMatchObject({ deviceId: "d1", commands, toolName: "collect_runtime_evidence" });
    expect(first.status).toBe("approval_pending");
    expect(lastUpdate()).toMatchObject({ status: "approval_pending" });
    expect(first.approvals?.[0]).toMatchObject({ payload: { deviceId: "d1" } });
    expect(lastStep("task_1_collect_runtime_evidence")).toMatchObject({ status: "success", approvalId: "approval_1_task_1_collect_runtime_evidence" });
  });

  it("after approval runs the plan on: the evidence reaches the diagnosis, which is verified and stored, and the actions come from it", async () => {
    const { r, first } = await ask();
    const done = await resume(r, first.runId, "approved");
    expect(core.called("agent_authorize_live_read").at(-1)!.payload).toMatchObject({ deviceId: "d1", approvalId: "approval_1_task_1_collect_runtime_evidence", commands: [{ key: "get_interfaces", command: "display interface brief" }] });
    expect(r.invokeTool.mock.calls[0]![3]).toMatchObject({ kind: "approval", deviceIds: ["d1"], commands });
    expect(r.invokeTool.mock.calls[1]![1]).toMatchObject({ params: { collectionResult: collection, device } });
    expect(done.status).toBe("ok");
    expect(lastUpdate()).toMatchObject({ status: "completed" });
    const verifier = done.trace.find((e) => e.agentName === "VerifierAgent");
    expect(verifier).toMatchObject({ toolName: "verify_evidence_support", stepKind: "verification" });
    expect(typeof verifier!.evidenceQuality).toBe("number");
    const data = done.data as { diagnosis: Record<string, unknown>; evidenceLedger: Array<{ kind: string }> };
    expect(data.diagnosis.summary).toMatch(/GE0\/0\/1 down/);
    expect(data.diagnosis.verificationReport).toBeDefined();
    expect(data.diagnosis.suggestedActions).toMatchObject([{ description: "检查 GE0/0/1 光模块" }]);
    expect(data.evidenceLedger.map((e) => e.kind)).toEqual(["runtime", "verification"]);
    expect(JSON.parse(String(lastUpdate().diagnosisJson))).toMatchObject({ runId: first.runId, verificationReport: data.diagnosis.verificationReport });
    expect(done.message).toContain("已生成 1 条审批前建议动作");
  });

  it("after rejection completes partial, naming the rejection", async () => {
    const { r, first } = await ask();
    const done = await resume(r, first.runId, "rejected");
    expect(r.invokeTool.mock.calls.map((c) => c[0])).toEqual(["synthesize_diagnosis", "suggest_actions"]);
    expect(core.called("agent_authorize_live_read")).toEqual([]);
    expect(lastStep("task_1_collect_runtime_evidence")).toMatchObject({ status: "error", errorText: READ_REJECTED });
    expect(done).toMatchObject({ status: "ok", partial: true });
    expect(done.message).toContain(READ_REJECTED);
    expect(lastUpdate()).toMatchObject({ status: "completed" });
  });
});

it("a read the engineer struck from the plan's one question is neither read nor asked again", async () => {
  const runtime = { key: "get_interfaces", label: "get_interfaces", command: "display interface brief", source: "device", scope: "runtime" as const };
  const config = { key: "get_config", label: "get_config", command: "display current-configuration", source: "device", scope: "config" as const };
  const tools = {
    collect_runtime_evidence: () => ({ ok: true, message: "运行态采集完成", data: { output: { collectionResult: { success: true, data: {} }, collectionErrors: [] } } }),
    collect_config: () => ({ ok: true, message: "未获取到配置证据", data: { output: { configText: "", source: "none", collectionErrors: [] } } }),
  };
  const r = reasoning("asset_query", [task("collect_runtime_evidence"), task("collect_config", "auto_read", "AssetAgent")], tools, {
    liveReadNeed: async (tool) => (tool === "collect_runtime_evidence" ? { device, commands: [runtime] } : tool === "collect_config" ? { device, commands: [config] } : null),
  });
  const first = await runAgent("核心交换机 接口为什么 down", context(), model, new AbortController().signal, () => {}, r);
  const asked = approvals.get("approval_1_task_1_collect_runtime_evidence")!;
  expect(JSON.parse(String(asked.payload_json)).commands).toEqual([runtime, config]);
  // Approved with get_config struck: the stored approval lists the runtime read only.
  const payload = { ...JSON.parse(String(asked.payload_json)), commands: [runtime] };
  const approval = { ...camelRecord<AgentApproval>(asked), payloadJson: JSON.stringify(payload), status: "approved" };
  const run: RunState = { runId: first.runId, query: "", context: context(), intent: { intent: "diagnosis_request", confidence: 0.8, source: "rule" }, device, model, signal: new AbortController().signal, trace: [] };
  await resumePlanRun(run, approval, "approved", r);
  expect(r.invokeTool.mock.calls.map((c) => [c[0], (c[3] as { commands?: unknown[] } | null)?.commands])).toEqual([
    ["collect_runtime_evidence", [runtime]],
    ["collect_config", []],
  ]);
  expect(core.called("agent_execute_tool")).toHaveLength(1);
  expect(core.called("agent_authorize_live_read").map((a) => (a.payload as { commands: unknown[] }).commands)).toEqual([[{ key: "get_interfaces", command: "display interface brief" }]]);
});

it("under knowledge_query a failed task degrades with the knowledge text only for the knowledge tool", async () => {
  const failing = () => ({ ok: false, message: "Embedding 模型未配置或未启用，请先在模型设置中配置" });
  const r = reasoning("knowledge_query", [task("knowledge_query", "auto_read", "KnowledgeAgent"), task("asset_query")], { knowledge_query: failing, asset_query: failing });
  const result = await runAgent("如何配置 OSPF", { ...context(), knowledge: { knowledgeConfigured: true } }, model, new AbortController().signal, () => {}, r);
  const stored = storedResult(result.runId).finalResult.runState.steps;
  expect(stored.map((s: { message: string }) => s.message)).toEqual([
    "知识库问答暂不可用：Embedding 模型未配置或未启用，请先在模型设置中配置",
    "asset_query 未能提供证据：Embedding 模型未配置或未启用，请先在模型设置中配置",
  ]);
  expect(result).toMatchObject({ status: "ok", partial: true, message: stored[1].message });
});

describe("three questions of a new user, as the intent rules decide them", () => {
  type Case = { query: string; model: ProviderConfig | null; intent: string; tools: string[]; answer: RegExp };
  const cases: Case[] = [
    // A how-to about equipment is a knowledge question; with knowledge search off the model answers it directly, as chat.
    { query: "核心交换机 接口状态怎么样", model, intent: "chat", tools: [], answer: /^直接回答$/ },
    { query: "核心交换机 接口状态怎么样", model: null, intent: "knowledge_query", tools: [], answer: /^请先完成知识库同步/ },
    // Deploy words come before script words: a deploy plan for the named device, never the diagnosis.
    { query: "给我写一个批量下发脚本，设备 核心交换机", model: null, intent: "config_deploy", tools: ["deploy_plan"], answer: /已生成 1 个待审批动作/ },
    // A greeting is chat below the threshold; without a model the rule plan's one task lists the devices.
    { query: "你好", model: null, intent: "chat", tools: ["asset_query"], answer: /^当前设备清单：/ },
  ];
  for (const c of cases) {
    it(`${c.query} (${c.model ? "model" : "no model"})`, async () => {
      vi.spyOn(chatModule, "chatCompletion").mockResolvedValue("直接回答");
      const runPlaybook = vi.fn();
      const invokeTool = vi.fn(async (tool: string): Promise<ToolResult> =>
        tool === "deploy_plan"
          ? { ok: true, message: "已生成下发脚本", data: { script: "vlan 10" }, actions: [{ type: "open_batch_deployment", deviceIds: ["d1"] }] }
          : assetTool());
      const r: Reasoning = {
        classify: (q) => classifyIntent(q) as unknown as ReturnType<NonNullable<Reasoning["classify"]>>,
        selectDevice: (q, i, devices) => selectDevice(q, { devices: devices as never }, i.intent as never).device as never,
        invokeTool, runPlaybook,
        resolvePlan: async () => Promise.reject(new Error("no plan")),
        resolveIntent: async (q) => classifyIntent(q) as never,
      };
      const result = await runAgent(c.query, context(), c.model, new AbortController().signal, () => {}, r);
      expect(result.intent).toBe(c.intent);
      expect(runPlaybook).not.toHaveBeenCalled();
      expect(invokeTool.mock.calls.map((call) => call[0])).toEqual(c.tools);
      expect(result.message).toMatch(c.answer);
    });
  }
});
