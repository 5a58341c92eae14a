// The records of one run (its state, trace entries and result) and the
// recording of a step: written running, then success or error, with the
// entry the trace shows. The engine, the plan path and the playbook share
// them.
import type { KnowledgeContext } from "../../knowledge";
import { withTimeLimit } from "../../knowledge";
import type { ProviderConfig } from "../../models/catalog";
import { errorText } from "../../platform";
import { untilAborted } from "../../shared/abortable";
import type { WorkbenchMessage } from "./sessions";
import { AgentRunStore, type AgentApproval, type StepPayload } from "./store";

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
  evidence?: Array<{ id: string; kind: string; [field: string]: unknown }>;
}

export interface PlanTask {
  taskId: string;
  agentName: string;
  toolName: string;
  mode: "auto_read" | "approval_write";
  timeoutMs: number;
  requiredEvidence?: string[];
}

/** Why a step has its status, in words a program can match. */
export type StatusReason = "completed" | "failed" | "timeout" | "degraded" | "refused" | "approval_pending" | "cancelled";

export interface TraceStep {
  stepId: string;
  title: string;
  agentName: string;
  content: string;
  status: string;
  toolName: string;
  stepKind: string;
  statusReason?: StatusReason;
  checkpointId?: string;
  timeoutMs?: number;
  durationMs?: number;
  riskLevel?: string;
  evidenceQuality?: number;
  evidenceRefs?: string[];
  retryable?: boolean;
  approvalId?: string;
}

/** An approval as a result keeps it: the stored record with its payload read into an object. */
export type ResultApproval = AgentApproval & { payload: Record<string, unknown> };

export interface AgentRunResult {
  runId: string;
  status: "ok" | "clarify" | "approval_pending" | "error" | "cancelled";
  intent?: string;
  module?: string;
  answer?: string;
  message: string;
  trace: TraceStep[];
  approvals?: AgentApproval[];
  actions?: ToolAction[];
  confidence?: number;
  partial?: boolean;
  data?: unknown;
  finalResult?: Record<string, unknown>;
  clarificationOptions?: string[];
  fallback?: RunFallback;
  /** The device the run worked on. */
  device?: { id: string; name: string; ip?: string };
}

/** Why an answer came from the rules or from the search hits alone, shown under it. */
export interface RunFallback {
  kind: "rules" | "hits";
  reason: string;
}

export interface RunContext {
  sessionId: string;
  history: Pick<WorkbenchMessage, "role" | "content" | "device">[];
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

export const isCancel = (error: unknown, signal: AbortSignal) =>
  signal.aborted || error instanceof RunCancelled || /aborted|cancelled|canceled|已取消/i.test(errorText(error));

export const modelReady = (m: ProviderConfig | null): m is ProviderConfig => Boolean(m && (m.apiKey ?? "").trim() && (m.baseUrl ?? "").trim());

export function checkpoint(signal: AbortSignal): void {
  if (signal.aborted) throw new RunCancelled();
}

/** Settles with `work`, or fails at once when the run is stopped. */
export function abortable<T>(work: Promise<T>, signal: AbortSignal): Promise<T> {
  return untilAborted(work, signal, () => new RunCancelled());
}

const TIMEOUT = /^请求超时 \(\d+ms\)$/;

/** The trace entry of a step; the checkpoint names the step and the moment it ended. */
export function traceEntry(
  step: { stepKey: string; title: string; agentName: string; toolName: string; stepKind: string; timeoutMs: number },
  outcome: { content: string; status: "running" | "success" | "error"; reason: StatusReason; at?: number; durationMs?: number; riskLevel?: string; retryable?: boolean },
  extra: Partial<Pick<TraceStep, "evidenceQuality" | "evidenceRefs" | "approvalId">> = {},
): TraceStep {
  return {
    stepId: step.stepKey,
    title: step.title,
    agentName: step.agentName,
    content: outcome.content,
    status: outcome.status,
    toolName: step.toolName,
    stepKind: step.stepKind,
    statusReason: outcome.reason,
    checkpointId: `checkpoint_${step.stepKey}_${outcome.at ?? Date.now()}`,
    timeoutMs: step.timeoutMs,
    ...(outcome.durationMs !== undefined ? { durationMs: outcome.durationMs } : {}),
    riskLevel: outcome.riskLevel ?? "low",
    retryable: outcome.retryable ?? false,
    ...extra,
  };
}

/** The reason an error gives a step: a time limit, a refusal of the gate or the contracts, else a failure. */
export function errorReason(message: string): StatusReason {
  if (TIMEOUT.test(message)) return "timeout";
  if (/不符合契约：|Tool (input|output) breaks its contract|必须进入人工审批|当前模式不允许执行|must go through manual approval|may not run in the current mode/.test(message)) return "refused";
  return "failed";
}

export interface StepSpec {
  stepKey: string;
  title: string;
  agentName: string;
  toolName: string;
  stepKind: string;
  timeoutMs: number;
  /** false: the work bounds itself (a model call with its fallback). */
  bounded?: boolean;
  retryable?: boolean;
}

/** What a step's result may tell its record and its trace entry. */
interface StepFacts {
  riskLevel?: unknown;
  approvalId?: unknown;
  message?: unknown;
  evidence?: unknown;
}

/** Writes a step as running, does the work, writes its end; the work's failure is passed on. */
export async function recordStep<T extends object>(run: RunState, step: StepSpec, work: () => Promise<T>): Promise<T> {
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
    const facts = result as StepFacts;
    const risk = typeof facts.riskLevel === "string" ? facts.riskLevel : "low";
    const approvalId = typeof facts.approvalId === "string" ? facts.approvalId : undefined;
    await AgentRunStore.upsertStep({
      ...base, status: "success", riskLevel: risk, outputJson: JSON.stringify(result), durationMs: Math.max(0, done - startedAt), completedAt: done,
      ...(approvalId ? { approvalId } : {}),
    });
    const refs = Array.isArray(facts.evidence) ? (facts.evidence as Array<{ id?: unknown }>).map((e) => e?.id).filter((id): id is string => typeof id === "string") : [];
    run.trace.push(
      traceEntry(
        step,
        {
          content: typeof facts.message === "string" && facts.message ? facts.message : "执行完成", status: "success",
          reason: approvalId ? "approval_pending" : "completed", at: done, durationMs: done - startedAt, riskLevel: risk, retryable: step.retryable,
        },
        { ...(refs.length ? { evidenceRefs: refs } : {}), ...(approvalId ? { approvalId } : {}) },
      ),
    );
    return result;
  } catch (error) {
    const done = Date.now();
    const message = errorText(error);
    await AgentRunStore.upsertStep({
      ...base, status: "error", riskLevel: "medium", errorText: message, durationMs: Math.max(0, done - startedAt), completedAt: done,
    });
    const reason = isCancel(error, run.signal) ? "cancelled" : errorReason(message);
    run.trace.push(traceEntry(step, { content: message, status: "error", reason, at: done, durationMs: done - startedAt, riskLevel: "medium", retryable: step.retryable }));
    throw error;
  }
}

/** The approval as a result keeps it, its payload read into an object (unreadable: empty). */
export function resultApproval(approval: AgentApproval): ResultApproval {
  let payload: Record<string, unknown> = {};
  try {
    const value: unknown = JSON.parse(approval.payloadJson || "{}");
    if (value && typeof value === "object" && !Array.isArray(value)) payload = value as Record<string, unknown>;
  } catch (error) {
    console.warn("[DiagnosisRunDetail] JSON 解析失败:", errorText(error));
  }
  return { ...approval, payload };
}

const HITS_ONLY_HEAD = "已完成知识库检索，以下内容直接基于已命中的文档片段整理。";
const HITS_ONLY_REASON = /^问答生成已降级：(.*)$/m;

/** The answer's fallback: the knowledge module's hits-only answer, an intent the rules or the fallback gave, or no model at all. */
export function fallbackOf(intent: IntentResolution, model: ProviderConfig | null, answer: string): RunFallback | undefined {
  if (answer.startsWith(HITS_ONLY_HEAD)) return { kind: "hits", reason: HITS_ONLY_REASON.exec(answer)?.[1]?.trim() ?? "" };
  if (intent.source === "fallback") return { kind: "rules", reason: intent.fallbackReason ?? "" };
  // A model without what the agents need may still have written the answer (a script, a knowledge answer): only no model at all says so.
  if (!model) return { kind: "rules", reason: "mastra_provider_unsupported" };
  return undefined;
}

/**
 * The result as it is stored and answered: approvals with their payloads as
 * objects, `finalResult` (intent, data, approvals and, on the plan path, the
 * run's state) and the fallback under the answer filled in.
 */
export function completeResult(
  result: AgentRunResult,
  run: Pick<RunState, "intent" | "model"> & { device?: RunDevice | null } | null,
  runState?: unknown,
  { withFallback = true }: { withFallback?: boolean } = {},
): AgentRunResult {
  const device = run?.device ? { id: run.device.id, name: run.device.name, ...(run.device.ip ? { ip: run.device.ip } : {}) } : undefined;
  const approvals = result.approvals?.map((a) => ("payload" in a ? (a as ResultApproval) : resultApproval(a)));
  const finalResult = {
    ...(result.finalResult ?? {}),
    intent: run?.intent ?? (result.intent ? { intent: result.intent } : null),
    data: result.data ?? null,
    approvals: approvals ?? [],
    ...(runState !== undefined ? { runState } : {}),
  };
  const fallback = run && withFallback ? fallbackOf(run.intent, run.model, result.message) : undefined;
  return { ...result, ...(approvals ? { approvals } : {}), finalResult, ...(fallback ? { fallback } : {}), ...(device && !result.device ? { device } : {}) };
}
