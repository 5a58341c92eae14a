// The run engine of the workbench: one query, one recorded run. It records
// the intent step and the early ends, hands device questions to the
// playbook and the rest to the plan path, and ends the run completed,
// failed or cancelled. The reasoning (rule classifier, model agents, tool
// invoker) is handed in, so each part is tested on its own.
import type { ProviderConfig } from "../../models/catalog";
import type { ChatMessage } from "../../models/chat";
import { errorText } from "../../platform";
import { DEVICE_INTENTS, DIRECT_ANSWER_SYSTEM, EXPLICIT_KNOWLEDGE_WORDS } from "../intents";
import { inInterfaceLanguage, providerChat } from "../model";
import { isBulkCollection } from "./bulk";
import { type PlanReasoning, type PlanRunState, resumePlanPath, runPlanPath } from "./plan";
import { noRunToResume } from "./decisions";
import { newRunId } from "./sessions";
import {
  abortable,
  type AgentRunResult,
  checkpoint,
  completeResult,
  type IntentResolution,
  isCancel,
  modelReady,
  recordStep,
  type RunContext,
  type RunDevice,
  type RunState,
} from "./steps";
import { AgentRunStore, type AgentApproval } from "./store";

export * from "./steps";
export { CHAT_FALLBACK, DEGRADED_NOTE, DONE_FALLBACK, READ_REJECTED, rulePlan, type PlanRunState } from "./plan";

export const FRAMEWORK = "mastra-agent-runtime";
export const CANCELLED_TEXT = "当前运行已取消。";
export const WATCHDOG_MS = 150000;
export const KNOWLEDGE_CLARIFY = "请先完成知识库同步，并在工作台启用知识检索后，再进行检索。";
export const DEVICE_CLARIFY_DIAGNOSIS = "故障定位需要先锁定目标设备。请告诉我设备名称或 IP，我再结合实时证据帮你定位问题。";
export const DEVICE_CLARIFY = "需要指定目标设备才能继续执行，请告诉我设备名称或 IP。";

const DEVICE_INTENT_SET: ReadonlySet<string> = new Set(DEVICE_INTENTS);
export const PLAYBOOK_INTENTS: ReadonlySet<string> = new Set([
  "asset_status", "config_view", "config_analysis", "health_check", "diagnosis_request", "log_analysis", "data_collection",
]);

/** What the reasoning modules give the engine; every member may be missing. */
export interface Reasoning extends PlanReasoning {
  classify?(query: string): IntentResolution | null;
  resolveIntent?(query: string, model: ProviderConfig, signal: AbortSignal, devices: RunDevice[]): Promise<IntentResolution>;
  selectDevice?(query: string, intent: IntentResolution, devices: RunDevice[], history: RunContext["history"]): RunDevice | null;
  runPlaybook?(run: RunState): Promise<AgentRunResult>;
  /** A collection across devices: one approval for the batch, then each device's read. */
  runBulkCollection?(run: RunState): Promise<AgentRunResult>;
}

/** The module each intent belongs to. */
export function moduleOf(intent: string | undefined): string {
  switch (intent) {
    case "asset_query":
    case "asset_status":
    case "config_view":
    case "config_analysis":
      return "asset";
    case "health_check":
    case "diagnosis_request":
    case "log_analysis":
    case "data_collection":
      return "ops";
    case "config_deploy":
    case "script_generate":
      return "deploy";
    case "knowledge_query":
      return "knowledge";
    default:
      return "chat";
  }
}

function fallbackIntent(rule: IntentResolution | null, reason: string): IntentResolution {
  return rule ?? { intent: "chat", confidence: 0.45, source: "fallback", fallbackReason: reason };
}

async function chatAnswer(run: RunState, system: string | null): Promise<string> {
  const messages: ChatMessage[] = [];
  if (system) messages.push({ role: "system", content: system });
  for (const m of run.context.history.slice(-5)) messages.push({ role: m.role, content: m.content });
  messages.push({ role: "user", content: run.query });
  // The history may hold configuration and answers with secrets: masked like every other model call.
  return providerChat(run.model as ProviderConfig, messages);
}

/** Ends a run that failed or was stopped; the stored result has only the run id, status, message and trace. */
async function endRun(run: RunState, error: unknown): Promise<AgentRunResult> {
  const cancelled = isCancel(error, run.signal);
  const message = cancelled ? CANCELLED_TEXT : errorText(error);
  const result: AgentRunResult = { runId: run.runId, status: cancelled ? "cancelled" : "error", message, trace: run.trace };
  await AgentRunStore.updateRun({ runId: run.runId, status: cancelled ? "cancelled" : "failed", summary: message, resultJson: JSON.stringify(result) });
  return result;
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
  const finish = async (done: AgentRunResult) => {
    const result = completeResult(done, run);
    await AgentRunStore.updateRun({ runId, status: "completed", summary: result.message, resultJson: JSON.stringify(result) });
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
    run.device = reasoning.selectDevice?.(text, run.intent, context.devices, context.history) ?? null;

    if (intent === "knowledge_query" && !context.knowledge.knowledgeConfigured) {
      if (EXPLICIT_KNOWLEDGE_WORDS.test(text) || !modelReady(model)) {
        return finish({ runId, status: "clarify", intent, answer: KNOWLEDGE_CLARIFY, message: KNOWLEDGE_CLARIFY, trace: run.trace, confidence: run.intent.confidence });
      }
      const answer = await abortable(
        chatAnswer(run, inInterfaceLanguage(DIRECT_ANSWER_SYSTEM)),
        signal,
      );
      return finish({ runId, status: "ok", intent: "chat", answer, message: answer, trace: run.trace, partial: true, confidence: Math.min(run.intent.confidence, 0.72) });
    }
    if (reasoning.runBulkCollection && isBulkCollection(intent, text)) return await reasoning.runBulkCollection(run);
    if (DEVICE_INTENT_SET.has(intent) && !run.device) {
      const message = intent === "diagnosis_request" ? DEVICE_CLARIFY_DIAGNOSIS : DEVICE_CLARIFY;
      const clarificationOptions = context.devices.slice(0, 5).map((d) => `${d.name} (${d.ip || "未知IP"})`);
      return finish({
        runId, status: "clarify", intent, answer: message, message, trace: run.trace, confidence: run.intent.confidence, clarificationOptions,
        data: { clarification: { missing: ["目标设备"], nextSteps: ["提供设备名称或 IP", "如有告警、丢包、抖动等现象请一并补充"] } },
      });
    }
    if (PLAYBOOK_INTENTS.has(intent) && reasoning.runPlaybook) return await reasoning.runPlaybook(run);

    return await runPlanPath(run, reasoning);
  } catch (error) {
    return endRun(run, error);
  }
}

/**
 * The module router the page calls: the run's result with the module of its intent.
 */
export async function route(...args: Parameters<typeof runAgent>): Promise<AgentRunResult> {
  const result = await runAgent(...args);
  return { ...result, module: moduleOf(result.intent) };
}

/** Whether a read approval was raised by a task of a plan (else by the playbook). */
export const isPlanApproval = (approval: Pick<AgentApproval, "taskId">) => /^task_\d+_/.test(approval.taskId);

/**
 * Goes on with a plan that waited for a read decision: its intent, trace and
 * state come from the stored result; the run ends completed, or fails.
 */
export async function resumePlanRun(run: RunState, approval: AgentApproval, decision: "approved" | "rejected", reasoning: Reasoning): Promise<AgentRunResult> {
  const detail = await AgentRunStore.getRunDetail(run.runId);
  if (!detail) throw new Error(noRunToResume());
  let stored: AgentRunResult | null = null;
  try {
    stored = detail.run.resultJson ? (JSON.parse(detail.run.resultJson) as AgentRunResult) : null;
  } catch (error) {
    console.warn("[DiagnosisRunDetail] JSON 解析失败:", errorText(error));
  }
  const final = (stored?.finalResult ?? {}) as { intent?: IntentResolution; runState?: PlanRunState };
  if (!final.runState) throw new Error(noRunToResume());
  const state = final.runState;
  const resumed: RunState = {
    ...run,
    query: detail.run.query || run.query,
    intent: final.intent ?? run.intent,
    device: run.context.devices.find((d) => d.id === state.deviceId) ?? run.device,
    trace: Array.isArray(stored?.trace) ? stored!.trace : [],
  };
  try {
    return await resumePlanPath(resumed, reasoning, state, { approval, decision });
  } catch (error) {
    return endRun(resumed, error);
  }
}
