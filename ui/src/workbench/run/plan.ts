// The plan path of a run: the scheduler's plan (the rules', or the model's
// within its limit), then each task in order: its input built from the
// outputs of earlier tasks, both contract checks, the risk gate, a live read
// asked for when the tool reads a device, the tool within its limit; write
// approvals, the verification of a diagnosis against the run's evidence
// ledger, and the synthesis answer or its fallback. A run that waits for a
// read decision keeps its state in the stored result and resumes from it.
import { answerFromKnowledge } from "../../knowledge";
import type { ProviderConfig } from "../../models/catalog";
import { errorText } from "../../platform";
import { pickText } from "../../shared/i18n";
import { verifyDiagnosis } from "../analysis";
import type { Diagnosis, EvidenceCommand, EvidenceEnvelopeEntry, SuggestedAction } from "../analysis/types";
import { type Intent, rulePlan as rulePlanOf, taskId } from "../intents";
import { withLimit } from "../model";
import {
  inputViolationText,
  outputViolationText,
  registeredTool,
  toolInputViolation,
  toolOutputViolation,
  toolRiskGate,
  type LiveReadAuthorization,
} from "../tools";
import { approvedCommands, authorizeRead, coveringGrant, requestLiveRead } from "./live-read";
import { randomBase36 } from "./sessions";
import {
  type AgentRunResult,
  checkpoint,
  completeResult,
  isCancel,
  modelReady,
  type PlanTask,
  recordStep,
  type RunDevice,
  type RunState,
  type ToolResult,
  traceEntry,
} from "./steps";
import { AgentRunStore, type AgentApproval } from "./store";

export const CHAT_FALLBACK = "我可以帮你做设备查询、状态查看、故障定位、知识库检索和部署方案生成。";
export const DONE_FALLBACK = "处理完成。";
export const DEGRADED_NOTE = "部分步骤已降级或缺少证据，结果已按当前可用信息返回。";
export const READ_REJECTED = "实时只读采集未获批准";
export const SYNTHESIS_LIMIT_MS = 20000;
const EVIDENCE_TOOLS_WITH_ERRORS = new Set(["collect_runtime_evidence", "collect_config"]);

export const planWaitingText = () =>
  pickText("计划中的任务需要实时只读采集，等待你确认本次只读命令后继续执行。", "A task of the plan reads the device live; confirm these read-only commands to go on.");
const approvalsNote = (n: number) => pickText(`已生成 ${n} 个待审批动作，当前未自动执行。`, `${n} ${n === 1 ? "action awaits" : "actions await"} approval; nothing was run automatically.`);
const degradedNote = () => pickText(DEGRADED_NOTE, "Some steps were degraded or lacked evidence; the answer rests on what was available.");
const missingEvidenceText = (tool: string, error: string) =>
  tool === "knowledge_query" ? `知识库问答暂不可用：${error}` : pickText(`${tool} 未能提供证据：${error}`, `${tool} gave no evidence: ${error}`);

/** A live read the tool needs: the device and the exact commands it will run. */
export interface LiveReadNeed {
  device: RunDevice;
  commands: EvidenceCommand[];
}

export interface SpecialistResult {
  agentName: string;
  summary: string;
  payload: unknown;
}

/** What the plan path is given by the reasoning; every member may be missing. */
export interface PlanReasoning {
  resolvePlan?(query: string, intent: RunState["intent"], model: ProviderConfig, signal: AbortSignal): Promise<{ tasks: Array<Omit<PlanTask, "taskId">>; completionMode?: string; partial: boolean }>;
  invokeTool?(toolName: string, input: Record<string, unknown>, run: RunState, liveRead?: LiveReadAuthorization | null): Promise<ToolResult>;
  liveReadNeed?(toolName: string, input: Record<string, unknown>, run: RunState): Promise<LiveReadNeed | null>;
  synthesize?(run: RunState, results: SpecialistResult[], approvals: AgentApproval[], model: ProviderConfig, signal: AbortSignal): Promise<{ answer: string; partial: boolean }>;
}

export interface PlanTaskState extends PlanTask {
  status: "pending" | "success" | "error" | "degraded" | "waiting";
  attempts: number;
  maxAttempts: number;
  message?: string;
  error?: string;
  data?: unknown;
  actions?: ToolResult["actions"];
  riskLevel?: string;
  evidenceRefs?: string[];
  approvalId?: string;
}

/** The run's state on the plan path, kept in the stored result (`finalResult.runState`). */
export interface PlanRunState {
  plan: { planId: string; completionMode: string; tasks: PlanTask[] };
  steps: PlanTaskState[];
  evidenceLedger: EvidenceEnvelopeEntry[];
  /** Write approvals raised by the plan's tasks. */
  approvals: AgentApproval[];
  /** Read approvals decided for this run, as decided. */
  decidedReads?: AgentApproval[];
  partial: boolean;
  deviceId?: string;
  /** The read approval a task waits for, or the one decided for this run's devices. */
  read?: { taskId: string; approvalId: string; deviceId: string; decision?: "approved" | "rejected"; commands: EvidenceCommand[] };
  answer?: string;
}

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const outputOf = (s: PlanTaskState | undefined): Record<string, unknown> | undefined =>
  isRecord(s?.data) && isRecord((s!.data as Record<string, unknown>).output) ? ((s!.data as Record<string, unknown>).output as Record<string, unknown>) : undefined;

/** The rule plan of the plan path, its tasks numbered. */
export function rulePlan(intent: string): PlanTask[] {
  return rulePlanOf(intent as Intent).tasks.map((t, i) => ({ ...t, taskId: taskId(i + 1, t.toolName) }));
}

/** A task's input: the query and what earlier tasks found (the device, the evidence, the diagnosis). */
export function taskInput(run: RunState, state: PlanRunState, upTo: number): Record<string, unknown> {
  const earlier = state.steps.slice(0, upTo);
  const last = (tool: string) => [...earlier].reverse().find((s) => s.toolName === tool && outputOf(s));
  const params: Record<string, unknown> = {};
  const resolved = outputOf(last("resolve_device"))?.device;
  const device = isRecord(resolved) ? resolved : run.device;
  if (device) params.device = device;
  const runtime = outputOf(last("collect_runtime_evidence"));
  const config = outputOf(last("collect_config"));
  const errors: string[] = [];
  if (runtime) {
    params.collectionResult = runtime.collectionResult ?? null;
    if (Array.isArray(runtime.collectionErrors)) errors.push(...(runtime.collectionErrors as string[]));
  }
  if (config) {
    params.configText = typeof config.configText === "string" ? config.configText : "";
    params.configSource = config.source;
    if (Array.isArray(config.collectionErrors)) errors.push(...(config.collectionErrors as string[]));
  }
  if (runtime || config) params.collectionErrors = errors;
  const knowledge = outputOf(last("fetch_knowledge_evidence"));
  if (knowledge && Array.isArray(knowledge.knowledgeRefs)) params.knowledgeRefs = knowledge.knowledgeRefs;
  const diagnosis = outputOf(last("synthesize_diagnosis"));
  if (diagnosis) {
    params.diagnosis = diagnosis;
    if (Array.isArray(diagnosis.recommendedChecks)) params.recommendedChecks = diagnosis.recommendedChecks;
  }
  return { query: run.query, params };
}

class ReadRejected extends Error {}

/** The waiting task's marker: the step is written with its approval and the run stops until the decision. */
interface Waiting {
  waiting: AgentApproval;
  approvalId: string;
  riskLevel: "low";
  message: string;
}

interface Resume {
  approval: AgentApproval;
  decision: "approved" | "rejected";
}

const sameCommand = (a: EvidenceCommand, b: EvidenceCommand) => a.key === b.key && a.command === b.command && a.scope === b.scope;

/**
 * The live read the task may run under: the read decided in this run for the
 * device, a session grant that lists its commands as they will be sent, or a new question
 * that also lists the later tasks' reads of the same device, so the plan asks once.
 */
async function liveReadFor(
  run: RunState,
  state: PlanRunState,
  task: PlanTask,
  need: LiveReadNeed,
  resume: Resume | undefined,
  laterNeeds: () => Promise<EvidenceCommand[]>,
): Promise<LiveReadAuthorization | Waiting> {
  const deviceIds = [need.device.id];
  if (resume && resume.approval.taskId === task.taskId) {
    state.decidedReads = [...(state.decidedReads ?? []).filter((a) => a.approvalId !== resume.approval.approvalId), resume.approval];
    state.read = { taskId: task.taskId, approvalId: resume.approval.approvalId, deviceId: need.device.id, decision: resume.decision, commands: approvedCommands(resume.approval) };
  }
  const decided = state.read && state.read.deviceId === need.device.id && state.read.decision ? state.read : undefined;
  if (decided?.decision === "rejected") throw new ReadRejected(READ_REJECTED);
  if (decided) {
    // What runs is what was approved, as the engineer corrected it: this task's share of it. The
    // question listed every later task's reads of the device, so a command missing here was struck:
    // it is neither read nor asked for again.
    const mine = decided.commands.filter((c) => need.commands.some((n) => n.key === c.key));
    if (mine.length > 0) await authorizeRead(run.context.sessionId, need.device.id, mine, decided.approvalId);
    return { kind: "approval", id: decided.approvalId, deviceIds, commands: mine };
  }
  if (need.commands.length === 0) return { kind: "grant", id: "no_commands", deviceIds, commands: [] };
  const covered = await coveringGrant(run.context.sessionId, need.device.id, need.commands);
  if (covered) {
    const { grant, commands } = covered;
    await authorizeRead(run.context.sessionId, need.device.id, commands);
    return { kind: "grant", id: grant.approvalId ?? String(grant.id), deviceIds, commands };
  }
  const commands: EvidenceCommand[] = [];
  for (const c of [...need.commands, ...(await laterNeeds())]) if (!commands.some((x) => sameCommand(x, c))) commands.push(c);
  const approval = await requestLiveRead(run, task.taskId, need.device, commands, { taskId: task.taskId, toolName: task.toolName, query: run.query, intent: run.intent.intent });
  state.read = { taskId: task.taskId, approvalId: approval.approvalId, deviceId: need.device.id, commands };
  return { waiting: approval, approvalId: approval.approvalId, riskLevel: "low", message: planWaitingText() };
}

const isWaiting = (v: unknown): v is Waiting => isRecord(v) && isRecord(v.waiting);

/** The task's tool under its input, contracts, risk gate and live read; a failure is thrown. */
async function runTask(run: RunState, reasoning: PlanReasoning, state: PlanRunState, index: number, resume: Resume | undefined): Promise<ToolResult | Waiting> {
  const task = state.plan.tasks[index]!;
  const input = taskInput(run, state, index);
  const refusedInput = toolInputViolation(task.toolName, input);
  if (refusedInput) throw new Error(inputViolationText(refusedInput));
  const refused = toolRiskGate(task.toolName, task.mode);
  if (refused) throw new Error(refused);
  let liveRead: LiveReadAuthorization | null = null;
  const need = (await reasoning.liveReadNeed?.(task.toolName, input, run)) ?? null;
  if (need) {
    const laterNeeds = async () => {
      const later: EvidenceCommand[] = [];
      for (const next of state.plan.tasks.slice(index + 1)) {
        const theirs = await reasoning.liveReadNeed?.(next.toolName, input, run);
        if (theirs && theirs.device.id === need.device.id) later.push(...theirs.commands);
      }
      return later;
    };
    const read = await liveReadFor(run, state, task, need, resume, laterNeeds);
    if (isWaiting(read)) return read;
    liveRead = read;
  }
  let result: ToolResult;
  if (reasoning.invokeTool) result = await reasoning.invokeTool(task.toolName, input, run, liveRead);
  else if (task.toolName === "knowledge_query") {
    const r = await answerFromKnowledge(run.query, run.context.knowledge, run.model);
    result = { ok: r.success, message: r.message, data: r.data as Record<string, unknown> | undefined, riskLevel: "low" };
  } else result = { ok: false, message: `未找到工具适配模块: ${task.toolName}`, errors: [`missing_module:${task.toolName}`] };
  const broken = toolOutputViolation(task.toolName, result.data);
  if (broken) throw new Error(outputViolationText(broken));
  if (!result.ok) throw new Error(result.errors?.length ? result.errors.join("；") : (result.message ?? "工具执行失败"));
  return result;
}

function newState(planId: string, completionMode: string, tasks: PlanTask[], run: RunState, partial: boolean): PlanRunState {
  return {
    plan: { planId, completionMode, tasks },
    steps: tasks.map((t) => ({ ...t, status: "pending", attempts: 0, maxAttempts: registeredTool(t.toolName)?.retryable ? 2 : 1 })),
    evidenceLedger: [],
    approvals: [],
    partial,
    ...(run.device ? { deviceId: run.device.id } : {}),
  };
}

/** Records the scheduler step and runs the plan from its first task. */
export async function runPlanPath(run: RunState, reasoning: PlanReasoning): Promise<AgentRunResult> {
  const intent = run.intent.intent;
  let partial = false;
  // The model's plan is bounded inside and falls back to the rule plan, so the step has no limit of its own.
  const plan = await recordStep(run, { stepKey: "scheduler", title: "SchedulerAgent", agentName: "SchedulerAgent", toolName: "plan_generation", stepKind: "plan", timeoutMs: 8000, bounded: false, retryable: true }, async () => {
    let tasks = rulePlan(intent);
    let completionMode: string = rulePlanOf(intent as Intent).completionMode;
    if (modelReady(run.model) && reasoning.resolvePlan) {
      const asked = await reasoning.resolvePlan(run.query, run.intent, run.model, run.signal);
      if (asked.partial) partial = true;
      else {
        // A model's limit never undercuts the rule plan's for the same tool.
        const floor = new Map(tasks.map((t) => [t.toolName, t.timeoutMs]));
        tasks = asked.tasks.map((t, i) => ({ ...t, timeoutMs: Math.max(t.timeoutMs, floor.get(t.toolName) ?? 0), taskId: taskId(i + 1, t.toolName) }));
        completionMode = asked.completionMode ?? completionMode;
      }
    }
    return { planId: `plan_${Date.now()}_${randomBase36(5)}`, completionMode, tasks };
  });
  return continuePlan(run, reasoning, newState(plan.planId, plan.completionMode, plan.tasks, run, partial), 0);
}

/** Goes on with a plan that waited for a read decision, from the task that asked. */
export async function resumePlanPath(run: RunState, reasoning: PlanReasoning, state: PlanRunState, resume: Resume): Promise<AgentRunResult> {
  const from = state.steps.findIndex((s) => s.taskId === resume.approval.taskId);
  if (from < 0) throw new Error(pickText("未找到待恢复的计划任务", "The plan task to resume was not found"));
  // The waiting entry gives way to the task's outcome.
  run.trace = run.trace.filter((e) => e.stepId !== resume.approval.taskId);
  return continuePlan(run, reasoning, state, from, resume);
}

async function continuePlan(run: RunState, reasoning: PlanReasoning, state: PlanRunState, from: number, resume?: Resume): Promise<AgentRunResult> {
  const intent = run.intent.intent;
  for (let i = from; i < state.plan.tasks.length; i++) {
    checkpoint(run.signal);
    const task = state.plan.tasks[i]!;
    const step = state.steps[i]!;
    // Without a tool invoker only the knowledge answer can run; the rest answers by synthesis.
    if (!reasoning.invokeTool && task.toolName !== "knowledge_query") continue;
    step.attempts += 1;
    let result: ToolResult;
    try {
      const done = await recordStep(
        run,
        { stepKey: task.taskId, title: task.agentName, agentName: task.agentName, toolName: task.toolName, stepKind: "task", timeoutMs: task.timeoutMs, retryable: registeredTool(task.toolName)?.retryable },
        () => runTask(run, reasoning, state, i, resume),
      );
      if (isWaiting(done)) {
        Object.assign(step, { status: "waiting", approvalId: done.approvalId, message: done.message });
        return waitForRead(run, state, done.waiting);
      }
      result = done;
      Object.assign(step, { status: "success", message: result.message, data: result.data, actions: result.actions, riskLevel: result.riskLevel });
    } catch (error) {
      const rejected = error instanceof ReadRejected;
      if (isCancel(error, run.signal) || (!rejected && intent !== "knowledge_query")) throw error;
      const message = rejected ? READ_REJECTED : missingEvidenceText(task.toolName, errorText(error));
      state.partial = true;
      result = {
        ok: false, message,
        data: EVIDENCE_TOOLS_WITH_ERRORS.has(task.toolName)
          ? { output: { collectionResult: null, collectionErrors: [message] } }
          : task.toolName === "knowledge_query" ? { knowledgeRefs: [] } : undefined,
      };
      Object.assign(step, { status: "degraded", error: errorText(error), message, data: result.data });
    }
    const refs = (result.evidence ?? []).map((e) => e.id);
    state.evidenceLedger.push(...((result.evidence ?? []) as EvidenceEnvelopeEntry[]));
    if (refs.length) step.evidenceRefs = refs;
    if (task.mode === "approval_write" && step.status === "success") {
      const approval = await raiseWriteApproval(run, task, result, intent);
      if (approval) state.approvals.push(approval);
    }
  }
  return finishPlan(run, reasoning, state);
}

/** The run stops here until the engineer decides the read; the stored result keeps what the plan has done. */
async function waitForRead(run: RunState, state: PlanRunState, approval: AgentApproval): Promise<AgentRunResult> {
  const message = planWaitingText();
  const result = completeResult(
    {
      runId: run.runId, status: "approval_pending", intent: run.intent.intent, answer: message, message, trace: run.trace,
      approvals: [approval, ...state.approvals], partial: false, confidence: run.intent.confidence, data: { waitingTaskId: approval.taskId },
    },
    run,
    state,
  );
  await AgentRunStore.updateRun({ runId: run.runId, status: "approval_pending", summary: message, resultJson: JSON.stringify(result) });
  return result;
}

function structuredToDiagnosis(output: Record<string, unknown>, state: PlanRunState, input: Record<string, unknown>): Diagnosis {
  const causes = (Array.isArray(output.probableRootCauses) ? output.probableRootCauses : []).filter(isRecord).map((c) => ({
    title: String(c.title ?? ""), confidence: typeof c.confidence === "number" ? c.confidence : 0, rationale: String(c.rationale ?? ""), evidenceRefs: [] as string[],
  }));
  const texts = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);
  const actions = outputOf([...state.steps].reverse().find((s) => s.toolName === "suggest_actions" && s.status === "success"))?.suggestedActions;
  const params = (input.params ?? {}) as Record<string, unknown>;
  const refs = Array.isArray(params.knowledgeRefs) ? params.knowledgeRefs : [];
  return {
    analysisMode: "hybrid_llm",
    dataSources: {
      runtime: params.collectionResult ? "live_ssh" : "unavailable",
      config: typeof params.configSource === "string" ? params.configSource : "unavailable",
      knowledge: refs.length > 0 ? "enabled" : "empty",
    },
    summary: String(output.summary ?? ""),
    findings: [],
    rootCauseCandidates: causes,
    probableRootCauses: causes,
    evidence: (Array.isArray(output.evidence) ? output.evidence : []).filter(isRecord).map((e) => ({ type: String(e.type ?? ""), detail: String(e.detail ?? ""), source: String(e.source ?? "") })),
    missingEvidence: texts(output.missingEvidence),
    evidenceGaps: texts(output.missingEvidence),
    recommendedChecks: texts(output.recommendedChecks),
    confidence: typeof output.confidence === "number" ? output.confidence : 0,
    suggestedActions: Array.isArray(actions) ? (actions as SuggestedAction[]) : [],
    evidenceEnvelope: state.evidenceLedger,
  };
}

/** Verifies the plan's diagnosis against the evidence ledger; the report joins the ledger and the trace. */
function verifyPlanDiagnosis(run: RunState, state: PlanRunState): { diagnosis: Diagnosis; knowledgeRefs: unknown[] } | null {
  const index = state.steps.map((s) => typeof outputOf(s)?.summary === "string").lastIndexOf(true);
  if (index < 0) return null;
  const input = taskInput(run, state, index);
  const diagnosis = structuredToDiagnosis(outputOf(state.steps[index])!, state, input);
  const verified = verifyDiagnosis(diagnosis, state.evidenceLedger);
  const at = Date.now();
  const entry: EvidenceEnvelopeEntry = {
    id: `verification_${at}_${randomBase36(6)}`, kind: "verification", title: "证据校验", summary: verified.report.summary,
    source: "VerifierAgent", timestamp: new Date(at).toISOString(), freshness: "fresh", confidence: verified.report.evidenceQuality,
  };
  state.evidenceLedger.push(entry);
  const passed = verified.report.status === "passed";
  run.trace.push(
    traceEntry(
      { stepKey: "verification", title: "VerifierAgent", agentName: "VerifierAgent", toolName: "verify_evidence_support", stepKind: "verification", timeoutMs: 0 },
      { content: verified.report.summary, status: verified.report.status === "failed" ? "error" : "success", reason: passed ? "completed" : "degraded", at, riskLevel: passed ? "low" : "medium" },
      { evidenceQuality: verified.report.evidenceQuality, evidenceRefs: [entry.id] },
    ),
  );
  const params = (input.params ?? {}) as Record<string, unknown>;
  return {
    diagnosis: { ...verified.diagnosis, evidenceEnvelope: [...state.evidenceLedger], runId: run.runId },
    knowledgeRefs: Array.isArray(params.knowledgeRefs) ? params.knowledgeRefs : [],
  };
}

async function finishPlan(run: RunState, reasoning: PlanReasoning, state: PlanRunState): Promise<AgentRunResult> {
  const intent = run.intent.intent;
  const done = state.steps.filter((s) => s.status === "success" || s.status === "degraded");
  const last = done.at(-1);
  const finish = async (result: AgentRunResult, diagnosisJson?: string) => {
    const complete = completeResult(result, run, state);
    await AgentRunStore.updateRun({ runId: run.runId, status: "completed", summary: complete.message, resultJson: JSON.stringify(complete), ...(diagnosisJson ? { diagnosisJson } : {}) });
    return complete;
  };
  if (intent === "knowledge_query") {
    const answer = last?.message || "知识库检索已完成。";
    state.answer = answer;
    return finish({ runId: run.runId, status: "ok", intent, answer, message: answer, trace: run.trace, confidence: run.intent.confidence, partial: state.partial, data: last?.data });
  }
  const verified = verifyPlanDiagnosis(run, state);
  const data = verified ? { diagnosis: verified.diagnosis, knowledgeRefs: verified.knowledgeRefs, evidenceLedger: state.evidenceLedger } : last?.data;
  const approvals = state.approvals;
  // The model's part is bounded inside, so a slow model falls back instead of failing the run.
  const answer = await recordStep(run, { stepKey: "synthesis", title: "SynthesisAgent", agentName: "SynthesisAgent", toolName: "result_synthesis", stepKind: "synthesis", timeoutMs: SYNTHESIS_LIMIT_MS, bounded: false, retryable: true }, async () => {
    if (intent !== "chat" && modelReady(run.model) && reasoning.synthesize) {
      const results = state.steps.filter((s) => s.status !== "pending").map((s) => ({ agentName: s.agentName, summary: s.message ?? "", payload: s.data ?? null }));
      try {
        const model = run.model;
        const said = await withLimit(reasoning.synthesize(run, results, approvals, model, run.signal), SYNTHESIS_LIMIT_MS, run.signal);
        if (said.partial) state.partial = true;
        return { answer: said.answer, partial: state.partial, message: said.answer };
      } catch (error) {
        if (isCancel(error, run.signal)) throw error;
        state.partial = true;
      }
    }
    const parts = done.map((s) => s.message ?? "").filter((m) => m.trim() !== "");
    let text = parts.length > 0 ? parts.join("\n\n") : intent === "chat" ? CHAT_FALLBACK : DONE_FALLBACK;
    if (approvals.length > 0) text += `\n\n${approvalsNote(approvals.length)}`;
    if (state.partial) text += `\n\n${degradedNote()}`;
    return { answer: text, partial: state.partial, message: text };
  });
  state.answer = answer.answer;
  return finish(
    {
      runId: run.runId, status: approvals.length > 0 ? "approval_pending" : "ok", intent, answer: answer.answer, message: answer.answer, trace: run.trace,
      approvals: [...(state.decidedReads ?? []), ...approvals], actions: verified ? [] : (last?.actions ?? []), confidence: run.intent.confidence, partial: state.partial || approvals.length > 0, data,
    },
    verified ? JSON.stringify(verified.diagnosis) : undefined,
  );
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
