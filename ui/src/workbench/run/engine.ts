// The run engine of the workbench: one query, one recorded run. It records
// the intent step, the early ends, and the plan path (scheduler, tasks,
// write approvals, synthesis), and ends the run completed, failed or
// cancelled. The reasoning (rule classifier, model agents, tool invoker)
// is handed in, so each part is tested on its own.
import { answerFromKnowledge, type KnowledgeContext } from "../../knowledge";
import type { ProviderConfig } from "../../models/catalog";
import { type ChatMessage, chatCompletion } from "../../models/chat";
import { errorText } from "../../platform";
import { withTimeLimit } from "../../knowledge";
import { DEVICE_INTENTS, EXPLICIT_KNOWLEDGE_WORDS } from "../intents";
import { newRunId, randomBase36, type WorkbenchMessage } from "./sessions";
import { AgentRunStore, type AgentApproval, type StepPayload } from "./store";

export const FRAMEWORK = "mastra-agent-runtime";
export const CANCELLED_TEXT = "当前运行已取消。";
export const WATCHDOG_MS = 150000;
export const CHAT_FALLBACK = "我可以帮你做设备查询、状态查看、故障定位、知识库检索和部署方案生成。";
export const DONE_FALLBACK = "处理完成。";
export const DEGRADED_NOTE = "部分步骤已降级或缺少证据，结果已按当前可用信息返回。";
export const KNOWLEDGE_CLARIFY = "请先完成知识库同步，并在工作台启用知识检索后，再进行检索。";
export const DEVICE_CLARIFY_DIAGNOSIS = "故障定位需要先锁定目标设备。请告诉我设备名称或 IP，我再结合实时证据帮你定位问题。";
export const DEVICE_CLARIFY = "需要指定目标设备才能继续执行，请告诉我设备名称或 IP。";

const DEVICE_INTENT_SET: ReadonlySet<string> = new Set(DEVICE_INTENTS);
export const PLAYBOOK_INTENTS: ReadonlySet<string> = new Set([
  "asset_status", "config_view", "config_analysis", "health_check", "diagnosis_request", "log_analysis", "data_collection",
]);

export interface IntentResolution {
  intent: string;
  confidence: number;
  source: string;
  fallbackReason?: string;
  [key: string]: unknown;
}

export interface RunDevice {
  id: string;
  name: string;
  ip?: string;
  [key: string]: unknown;
}

export interface ToolAction {
  type: string;
  deviceIds?: string[];
  [key: string]: unknown;
}

export interface ToolResult {
  ok: boolean;
  message?: string;
  data?: Record<string, unknown>;
  actions?: ToolAction[];
  riskLevel?: string;
  errors?: string[];
}

export interface PlanTask {
  taskId: string;
  agentName: string;
  toolName: string;
  mode: "auto_read" | "approval_write";
  timeoutMs: number;
}

export interface TraceStep {
  stepId: string;
  title: string;
  agentName: string;
  content: string;
  status: string;
  toolName: string;
  stepKind: string;
  durationMs?: number;
  riskLevel?: string;
  approvalId?: string;
}

export interface AgentRunResult {
  runId: string;
  status: "ok" | "clarify" | "approval_pending" | "error" | "cancelled";
  intent?: string;
  answer?: string;
  message: string;
  trace: TraceStep[];
  approvals?: AgentApproval[];
  actions?: ToolAction[];
  confidence?: number;
  partial?: boolean;
  data?: unknown;
  clarificationOptions?: string[];
  fallback?: RunFallback;
}

/** What the reasoning modules give the engine; every member may be missing. */
export interface Reasoning {
  classify?(query: string): IntentResolution | null;
  resolveIntent?(query: string, model: ProviderConfig, signal: AbortSignal, devices: RunDevice[]): Promise<IntentResolution>;
  selectDevice?(query: string, intent: IntentResolution, devices: RunDevice[]): RunDevice | null;
  invokeTool?(toolName: string, input: Record<string, unknown>, run: RunState): Promise<ToolResult>;
  runPlaybook?(run: RunState): Promise<AgentRunResult>;
  /** The scheduler agent's plan (the rule plan when the model fails; `partial` then). */
  resolvePlan?(query: string, intent: IntentResolution, model: ProviderConfig, signal: AbortSignal): Promise<AskedPlan>;
}

export interface AskedPlan {
  tasks: Array<Pick<PlanTask, "agentName" | "toolName" | "mode" | "timeoutMs">>;
  completionMode?: string;
  partial: boolean;
}

/** Why an answer came from the rules or from the search hits alone, shown under it. */
export interface RunFallback {
  kind: "rules" | "hits";
  reason: string;
}

export interface RunContext {
  sessionId: string;
  history: Pick<WorkbenchMessage, "role" | "content">[];
  knowledge: KnowledgeContext;
  devices: RunDevice[];
}

export interface RunState {
  runId: string;
  query: string;
  context: RunContext;
  intent: IntentResolution;
  device: RunDevice | null;
  model: ProviderConfig | null;
  signal: AbortSignal;
  trace: TraceStep[];
}

export class RunCancelled extends Error {
  constructor() {
    super("run cancelled");
    this.name = "RunCancelled";
  }
}

const isCancel = (error: unknown, signal: AbortSignal) =>
  signal.aborted || error instanceof RunCancelled || /aborted|cancelled|canceled|已取消/i.test(errorText(error));

const modelReady = (m: ProviderConfig | null): m is ProviderConfig => Boolean(m && (m.apiKey ?? "").trim() && (m.baseUrl ?? "").trim());

function checkpoint(signal: AbortSignal): void {
  if (signal.aborted) throw new RunCancelled();
}

/** Settles with `work`, or fails at once when the run is stopped. */
function abortable<T>(work: Promise<T>, signal: AbortSignal): Promise<T> {
  if (signal.aborted) return Promise.reject(new RunCancelled());
  return new Promise<T>((resolve, reject) => {
    const stop = () => reject(new RunCancelled());
    signal.addEventListener("abort", stop, { once: true });
    work.then(
      (v) => {
        signal.removeEventListener("abort", stop);
        resolve(v);
      },
      (e) => {
        signal.removeEventListener("abort", stop);
        reject(e);
      },
    );
  });
}

/** Writes a step as running, does the work, writes its end; the work's failure is passed on. */
async function recordStep<T extends object>(
  run: RunState,
  step: { stepKey: string; title: string; agentName: string; toolName: string; stepKind: string; timeoutMs: number; bounded?: boolean },
  work: () => Promise<T>,
): Promise<T> {
  const startedAt = Date.now();
  const base: Omit<StepPayload, "status" | "riskLevel"> = {
    runId: run.runId, stepKey: step.stepKey, title: step.title, toolName: step.toolName,
    agentName: step.agentName, stepKind: step.stepKind, timeoutMs: step.timeoutMs, startedAt,
  };
  await AgentRunStore.upsertStep({ ...base, status: "running", riskLevel: "low" });
  try {
    const limited = step.bounded !== false && step.timeoutMs > 0;
    const result = await abortable(limited ? withTimeLimit(work(), step.timeoutMs) : work(), run.signal);
    const done = Date.now();
    const risk = typeof (result as { riskLevel?: unknown }).riskLevel === "string" ? String((result as { riskLevel: string }).riskLevel) : "low";
    await AgentRunStore.upsertStep({
      ...base, status: "success", riskLevel: risk, outputJson: JSON.stringify(result), durationMs: Math.max(0, done - startedAt), completedAt: done,
    });
    run.trace.push({ stepId: step.stepKey, title: step.title, agentName: step.agentName, content: "执行完成", status: "success", toolName: step.toolName, stepKind: step.stepKind, durationMs: done - startedAt, riskLevel: risk });
    return result;
  } catch (error) {
    const done = Date.now();
    await AgentRunStore.upsertStep({
      ...base, status: "error", riskLevel: "medium", errorText: errorText(error), durationMs: Math.max(0, done - startedAt), completedAt: done,
    });
    run.trace.push({ stepId: step.stepKey, title: step.title, agentName: step.agentName, content: errorText(error), status: "error", toolName: step.toolName, stepKind: step.stepKind, durationMs: done - startedAt });
    throw error;
  }
}

function fallbackIntent(rule: IntentResolution | null, reason: string): IntentResolution {
  return rule ?? { intent: "chat", confidence: 0.45, source: "fallback", fallbackReason: reason };
}

const HITS_ONLY_HEAD = "已完成知识库检索，以下内容直接基于已命中的文档片段整理。";
const HITS_ONLY_REASON = /^问答生成已降级：(.*)$/m;

/** The answer's fallback: the knowledge module's hits-only answer, an intent the rules or the fallback gave, or no model at all. */
export function fallbackOf(intent: IntentResolution, model: ProviderConfig | null, answer: string): RunFallback | undefined {
  if (answer.startsWith(HITS_ONLY_HEAD)) return { kind: "hits", reason: HITS_ONLY_REASON.exec(answer)?.[1]?.trim() ?? "" };
  if (intent.source === "fallback") return { kind: "rules", reason: intent.fallbackReason ?? "" };
  if (!modelReady(model)) return { kind: "rules", reason: "mastra_provider_unsupported" };
  return undefined;
}

/** The rule plan of the plan path. */
export function rulePlan(intent: string): PlanTask[] {
  if (intent === "knowledge_query") return [{ taskId: "task_1_knowledge_query", agentName: "KnowledgeAgent", toolName: "knowledge_query", mode: "auto_read", timeoutMs: 30000 }];
  if (intent === "asset_query") return [{ taskId: "task_1_asset_query", agentName: "AssetAgent", toolName: "asset_query", mode: "auto_read", timeoutMs: 15000 }];
  if (intent === "config_deploy" || intent === "script_generate") {
    return [{ taskId: "task_1_deploy_plan", agentName: "DeployAgent", toolName: "deploy_plan", mode: "approval_write", timeoutMs: 20000 }];
  }
  return [{ taskId: "task_1_asset_query", agentName: "SynthesisAgent", toolName: "asset_query", mode: "auto_read", timeoutMs: 8000 }];
}

async function invokeTool(run: RunState, task: PlanTask, reasoning: Reasoning): Promise<ToolResult> {
  if (task.toolName === "knowledge_query" && !reasoning.invokeTool) {
    const r = await answerFromKnowledge(run.query, run.context.knowledge, run.model);
    return { ok: r.success, message: r.message, data: r.data as Record<string, unknown> | undefined, riskLevel: "low" };
  }
  if (!reasoning.invokeTool) return { ok: false, message: `未找到工具适配模块: ${task.toolName}`, errors: [`missing_module:${task.toolName}`] };
  return reasoning.invokeTool(task.toolName, { query: run.query, deviceId: run.device?.id, mode: task.mode }, run);
}

async function chatAnswer(run: RunState, system: string | null): Promise<string> {
  const messages: ChatMessage[] = [];
  if (system) messages.push({ role: "system", content: system });
  for (const m of run.context.history.slice(-5)) messages.push({ role: m.role, content: m.content });
  messages.push({ role: "user", content: run.query });
  return chatCompletion(run.model as ProviderConfig, messages);
}

/** Records one run for the query and answers its result; never throws for a run that exists. */
export async function runAgent(
  query: string,
  context: RunContext,
  model: ProviderConfig | null,
  signal: AbortSignal,
  onRunId: (runId: string) => void,
  reasoning: Reasoning = {},
): Promise<AgentRunResult> {
  const text = query.trim();
  const runId = newRunId();
  onRunId(runId);
  const rule = reasoning.classify?.(text) ?? null;
  await AgentRunStore.createRun({ runId, sessionId: context.sessionId, query: text, intent: rule?.intent ?? "chat", framework: FRAMEWORK, status: "running" });
  const run: RunState = { runId, query: text, context, intent: rule ?? fallbackIntent(null, ""), device: null, model, signal, trace: [] };
  const finish = async (done: AgentRunResult, status = "completed", diagnosisJson?: string) => {
    const fallback = fallbackOf(run.intent, model, done.message);
    const result = fallback ? { ...done, fallback } : done;
    await AgentRunStore.updateRun({ runId, status, summary: result.message, resultJson: JSON.stringify(result), ...(diagnosisJson ? { diagnosisJson } : {}) });
    return result;
  };
  try {
    checkpoint(signal);
    run.intent = await recordStep(run, { stepKey: "intent", title: "IntentAgent", agentName: "IntentAgent", toolName: "intent_resolution", stepKind: "intent", timeoutMs: 8000 }, async () => {
      if (rule && rule.confidence >= 0.74) return rule;
      if (!modelReady(model) || !reasoning.resolveIntent) return fallbackIntent(rule, "mastra_provider_unsupported");
      try {
        return await reasoning.resolveIntent(text, model, signal, context.devices);
      } catch (error) {
        if (isCancel(error, signal)) throw error;
        return fallbackIntent(rule, errorText(error));
      }
    });
    const intent = run.intent.intent;
    run.device = reasoning.selectDevice?.(text, run.intent, context.devices) ?? null;

    if (intent === "knowledge_query" && !context.knowledge.knowledgeConfigured) {
      if (EXPLICIT_KNOWLEDGE_WORDS.test(text) || !modelReady(model)) {
        return finish({ runId, status: "clarify", intent, answer: KNOWLEDGE_CLARIFY, message: KNOWLEDGE_CLARIFY, trace: run.trace, confidence: run.intent.confidence });
      }
      const answer = await abortable(
        chatAnswer(run, "你是一位专业、克制的网络运维助手。当前未启用知识检索，请直接基于通用知识回答用户问题，并在开头简短说明未使用知识库资料。回答使用中文，保持结构清晰。"),
        signal,
      );
      return finish({ runId, status: "ok", intent: "chat", answer, message: answer, trace: run.trace, partial: true, confidence: Math.min(run.intent.confidence, 0.72) });
    }
    if (DEVICE_INTENT_SET.has(intent) && !run.device) {
      const message = intent === "diagnosis_request" ? DEVICE_CLARIFY_DIAGNOSIS : DEVICE_CLARIFY;
      const clarificationOptions = context.devices.slice(0, 5).map((d) => `${d.name} (${d.ip || "未知IP"})`);
      return finish({
        runId, status: "clarify", intent, answer: message, message, trace: run.trace, confidence: run.intent.confidence, clarificationOptions,
        data: { clarification: { missing: ["目标设备"], nextSteps: ["提供设备名称或 IP", "如有告警、丢包、抖动等现象请一并补充"] } },
      });
    }
    if (PLAYBOOK_INTENTS.has(intent) && reasoning.runPlaybook) return await reasoning.runPlaybook(run);

    // The plan path.
    let partial = false;
    // The model's plan is bounded inside and falls back to the rule plan, so the step has no limit of its own.
    const plan = await recordStep(run, { stepKey: "scheduler", title: "SchedulerAgent", agentName: "SchedulerAgent", toolName: "plan_generation", stepKind: "plan", timeoutMs: 8000, bounded: false }, async () => {
      const rules = rulePlan(intent);
      let tasks: PlanTask[] = rules;
      if (modelReady(model) && reasoning.resolvePlan) {
        const asked = await reasoning.resolvePlan(text, run.intent, model, signal);
        if (asked.partial) partial = true;
        tasks = asked.tasks.map((t, i) => ({ ...t, taskId: `task_${i + 1}_${t.toolName}` }));
      }
      return {
        planId: `plan_${Date.now()}_${randomBase36(5)}`,
        completionMode: intent === "config_deploy" || intent === "script_generate" ? "approval_pending" : "answer",
        tasks,
      };
    });
    const approvals: AgentApproval[] = [];
    const results: ToolResult[] = [];
    // Without a tool invoker only the knowledge answer can run; the rest answers by synthesis.
    const tasks = reasoning.invokeTool ? plan.tasks : plan.tasks.filter((task) => task.toolName === "knowledge_query");
    for (const task of tasks) {
      checkpoint(signal);
      let result: ToolResult;
      try {
        result = await recordStep(run, { stepKey: task.taskId, title: task.agentName, agentName: task.agentName, toolName: task.toolName, stepKind: "task", timeoutMs: task.timeoutMs }, async () => {
          const r = await invokeTool(run, task, reasoning);
          if (!r.ok) throw new Error(r.errors?.length ? r.errors.join("；") : (r.message ?? "工具执行失败"));
          return r;
        });
      } catch (error) {
        if (isCancel(error, signal) || intent !== "knowledge_query") throw error;
        partial = true;
        result = { ok: false, message: `知识库问答暂不可用：${errorText(error)}`, data: { knowledgeRefs: [] } };
      }
      results.push(result);
      if (task.mode === "approval_write") {
        const approval = await raiseWriteApproval(run, task, result, intent);
        if (approval) approvals.push(approval);
      }
    }
    const last = results.at(-1);
    if (intent === "knowledge_query") {
      const answer = last?.message || "知识库检索已完成。";
      return finish({ runId, status: "ok", intent, answer, message: answer, trace: run.trace, confidence: run.intent.confidence, partial, data: last?.data });
    }
    // The model's part is bounded inside, so a slow model falls back instead of failing the run.
    const answer = await recordStep(run, { stepKey: "synthesis", title: "SynthesisAgent", agentName: "SynthesisAgent", toolName: "result_synthesis", stepKind: "synthesis", timeoutMs: 20000, bounded: false }, async () => {
      let text: string | null = null;
      if (intent === "chat" && modelReady(model)) {
        try {
          text = await abortable(withTimeLimit(chatAnswer(run, null), 20000), signal);
        } catch (error) {
          if (isCancel(error, signal)) throw error;
          partial = true;
        }
      }
      if (text === null) {
        const parts = results.map((r) => r.message ?? "").filter((m) => m.trim() !== "");
        text = parts.length > 0 ? parts.join("\n\n") : intent === "chat" ? CHAT_FALLBACK : DONE_FALLBACK;
        if (approvals.length > 0) text += `\n\n已生成 ${approvals.length} 个待审批动作，当前未自动执行。`;
        if (partial) text += `\n\n${DEGRADED_NOTE}`;
      }
      return { answer: text, partial };
    });
    return finish({
      runId, status: approvals.length > 0 ? "approval_pending" : "ok", intent, answer: answer.answer, message: answer.answer, trace: run.trace,
      approvals, actions: last?.actions ?? [], confidence: run.intent.confidence, partial: partial || approvals.length > 0, data: last?.data,
    });
  } catch (error) {
    if (isCancel(error, signal)) {
      const result: AgentRunResult = { runId, status: "cancelled", message: CANCELLED_TEXT, trace: run.trace };
      await AgentRunStore.updateRun({ runId, status: "cancelled", summary: CANCELLED_TEXT, resultJson: JSON.stringify(result) });
      return result;
    }
    const message = errorText(error);
    const result: AgentRunResult = { runId, status: "error", message, trace: run.trace };
    await AgentRunStore.updateRun({ runId, status: "failed", summary: message, resultJson: JSON.stringify(result) });
    return result;
  }
}

/** A write approval for a deploy task; nothing is executed on any device. */
async function raiseWriteApproval(run: RunState, task: PlanTask, result: ToolResult, intent: string): Promise<AgentApproval | null> {
  const action = result.actions?.find((a) => a.type === "open_batch_deployment") ?? result.actions?.find((a) => a.type === "approval_write");
  if (!action) return null;
  const risk = result.riskLevel ?? "high";
  const deviceIds = action.deviceIds?.length ? action.deviceIds : run.device ? [run.device.id] : [];
  const answer = await AgentRunStore.executeToolGateway({
    runId: run.runId, taskId: task.taskId, title: intent === "config_deploy" ? "配置下发审批" : "脚本执行审批",
    description: result.message ?? "", mode: "approval_write", riskLevel: risk, actionType: action.type,
    payloadJson: JSON.stringify({ script: typeof action.script === "string" ? action.script : (result.data?.script ?? ""), deviceIds, action }),
  });
  if (!answer.approval) return null;
  await AgentRunStore.upsertStep({
    runId: run.runId, stepKey: task.taskId, title: task.agentName, status: "success", toolName: task.toolName, riskLevel: risk,
    agentName: task.agentName, stepKind: "task", approvalId: answer.approval.approvalId,
    outputJson: JSON.stringify({ ...result, approval: answer.approval }), startedAt: Date.now(),
  });
  return answer.approval;
}
