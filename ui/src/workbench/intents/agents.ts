// The three model agents of the workbench (intent, scheduler, synthesis),
// their prompts and the checked shapes of their answers, the direct answer
// without knowledge search, and `resolveIntent`: rules first, the intent
// agent when a model is configured, the fallback otherwise.
//
// A model's answer is data: the text from its first "{" to its last "}" is
// parsed and checked member by member; unnamed members are dropped and a
// plan can name only registry tools in the two plan modes.
import type { Device } from "../../inventory";
import {
  abortError,
  errorMessage,
  inInterfaceLanguage,
  isAbortError,
  isAgentCapable,
  isRecord,
  PROVIDER_UNSUPPORTED,
  providerChat,
  readJsonObject,
  withLimit,
  type ChatMessage,
  type ProviderConfig,
  type WorkbenchChat,
} from "../model";
import { TOOL_NAMES, isToolName, type ToolName } from "../tools/registry";
import { deviceOption } from "./devices";
import { classifyIntent, isIntent, type IntentEntities, type IntentResolution, type RiskLevel } from "./rules";

export interface AgentOptions {
  config: ProviderConfig | null | undefined;
  signal?: AbortSignal;
  /** The model; the masking provider client unless a test gives another. */
  chat?: WorkbenchChat;
}

export const AGENT_NAMES = ["AssetAgent", "OpsAgent", "KnowledgeAgent", "DeployAgent", "SynthesisAgent"] as const;
export type AgentName = (typeof AGENT_NAMES)[number];
export const COMPLETION_MODES = ["single_result", "approval_pending", "partial_result"] as const;
export type CompletionMode = (typeof COMPLETION_MODES)[number];
export type PlanMode = "auto_read" | "approval_write";

export interface PlannedTask {
  agentName: AgentName;
  toolName: ToolName;
  mode: PlanMode;
  timeoutMs: number;
  requiredEvidence: string[];
}

export interface SchedulerPlan {
  completionMode: CompletionMode;
  tasks: PlannedTask[];
}

export interface SynthesisAnswer {
  answer: string;
  partial: boolean;
}

export interface SpecialistResult {
  agentName: string;
  summary: string;
  payload: unknown;
}

// ---- answer shapes ------------------------------------------------------------------------

class ShapeError extends Error {}
const invalid = (path: string, expected: string): never => {
  throw new ShapeError(`invalid structured output: ${path} must be ${expected}`);
};

const text = (value: unknown, path: string): string => (typeof value === "string" ? value : invalid(path, "a text"));
const optionalText = (value: unknown, path: string): string | undefined => (value === undefined ? undefined : text(value, path));
const oneOf = <T extends string>(value: unknown, list: readonly T[], path: string): T =>
  typeof value === "string" && (list as readonly string[]).includes(value) ? (value as T) : invalid(path, `one of ${list.join(", ")}`);
const textList = (value: unknown, path: string): string[] =>
  Array.isArray(value) && value.every((v) => typeof v === "string") ? [...value] : invalid(path, "a list of texts");

export function readIntentAnswer(answer: string): Omit<IntentResolution, "source" | "fallbackReason"> {
  const value = readJsonObject(answer);
  if (!isRecord(value)) return invalid("answer", "an object");
  const intent = isIntent(value.intent) ? value.intent : invalid("intent", "one of the twelve intents");
  const goal = text(value.goal, "goal");
  if (!isRecord(value.entities)) return invalid("entities", "an object");
  const entities: IntentEntities = {};
  const e = value.entities;
  const deviceHint = optionalText(e.deviceHint, "entities.deviceHint");
  const ip = optionalText(e.ip, "entities.ip");
  const configTarget = optionalText(e.configTarget, "entities.configTarget");
  if (deviceHint !== undefined) entities.deviceHint = deviceHint;
  if (ip !== undefined) entities.ip = ip;
  if (configTarget !== undefined) entities.configTarget = configTarget;
  if (e.knowledgeScope !== undefined) entities.knowledgeScope = textList(e.knowledgeScope, "entities.knowledgeScope");
  const riskLevel = oneOf<RiskLevel>(value.riskLevel, ["low", "medium", "high"], "riskLevel");
  if (typeof value.needsKnowledge !== "boolean") return invalid("needsKnowledge", "a boolean");
  const confidence = value.confidence;
  if (typeof confidence !== "number" || !(confidence >= 0 && confidence <= 1)) return invalid("confidence", "a number from 0 to 1");
  return { intent, goal, entities, riskLevel, needsKnowledge: value.needsKnowledge, confidence };
}

export function readSchedulerAnswer(answer: string): SchedulerPlan {
  const value = readJsonObject(answer);
  if (!isRecord(value)) return invalid("answer", "an object");
  const completionMode = oneOf(value.completionMode, COMPLETION_MODES, "completionMode");
  const list = value.tasks;
  if (!Array.isArray(list) || list.length < 1 || list.length > 8) return invalid("tasks", "a list of 1 to 8 tasks");
  const tasks = list.map((task, i): PlannedTask => {
    const at = `tasks[${i}]`;
    if (!isRecord(task)) return invalid(at, "an object");
    const toolName = isToolName(task.toolName) ? task.toolName : invalid(`${at}.toolName`, "a registry tool");
    const timeoutMs = task.timeoutMs;
    if (typeof timeoutMs !== "number" || !Number.isInteger(timeoutMs) || timeoutMs < 1000 || timeoutMs > 60000) {
      return invalid(`${at}.timeoutMs`, "an integer from 1000 to 60000");
    }
    return {
      agentName: oneOf(task.agentName, AGENT_NAMES, `${at}.agentName`),
      toolName,
      mode: oneOf<PlanMode>(task.mode, ["auto_read", "approval_write"], `${at}.mode`),
      timeoutMs,
      requiredEvidence: task.requiredEvidence === undefined ? [] : textList(task.requiredEvidence, `${at}.requiredEvidence`),
    };
  });
  return { completionMode, tasks };
}

export function readSynthesisAnswer(answer: string): SynthesisAnswer {
  const value = readJsonObject(answer);
  if (!isRecord(value)) return invalid("answer", "an object");
  const partial = value.partial;
  if (partial !== undefined && typeof partial !== "boolean") return invalid("partial", "a boolean");
  return { answer: text(value.answer, "answer"), partial: partial === true };
}

// ---- prompts --------------------------------------------------------------------------------

export const INTENT_SYSTEM = [
  "你是运维工作台的 Intent Agent。你只负责意图识别和实体抽取，必须输出 JSON。",
  "",
  "规则：",
  "1. 用户如果要查看状态、配置、日志、故障、巡检、知识库、部署或脚本，必须归入明确的意图。",
  "2. 如果用户只是寒暄或非运维内容，识别为 chat。",
  "3. riskLevel 表示动作风险，而不是故障等级。",
].join("\n");

export const SCHEDULER_SYSTEM = [
  "你是运维工作台的 Scheduler Agent，负责生成最小但完整的执行计划，必须输出 JSON。",
  "",
  "允许的工具：",
  ...TOOL_NAMES.map((t) => `- ${t}`),
  "",
  "要求：",
  "1. 读取类任务只能用 auto_read。",
  "2. 写类任务只能用 approval_write。",
  "3. 诊断类必须按 resolve_device -> collect_runtime_evidence -> collect_config -> fetch_knowledge_evidence(可选) -> synthesize_diagnosis -> suggest_actions。",
  "4. 部署/脚本类必须 completionMode=approval_pending。",
  "5. timeoutMs 参考基线：resolve_device=8000，collect_runtime_evidence=25000，collect_config=30000，fetch_knowledge_evidence=12000，synthesize_diagnosis=30000，suggest_actions=8000。",
].join("\n");

export const SYNTHESIS_SYSTEM = [
  "你是运维工作台的 Synthesis Agent，负责把多个 specialist agent 的结果合成为最终回复，必须输出 JSON。",
  "",
  "要求：",
  "1. 用中文直接回答用户，不要暴露内部调度细节。",
  "2. 如果存在审批项，要明确说明“已生成审批项，未自动执行”。",
  "3. 如果存在降级或证据不足，要明确写出来。",
].join("\n");

export const DIRECT_ANSWER_SYSTEM =
  "你是一位专业、克制的网络运维助手。当前未启用知识检索，请直接基于通用知识回答用户问题，并在开头简短说明未使用知识库资料。回答使用中文，保持结构清晰。";

export function intentUserMessage(query: string, devices: Device[]): string {
  const candidates = devices.slice(0, 12).map(deviceOption);
  return ["候选设备：", ...(candidates.length ? candidates : ["无"]), "", "用户输入：", query].join("\n");
}

export function schedulerUserMessage(query: string, resolution: IntentResolution): string {
  return ["用户输入：", query, "", "已识别意图：", JSON.stringify(resolution, null, 2)].join("\n");
}

export function synthesisUserMessage(resolution: IntentResolution, results: SpecialistResult[], approvals: unknown[]): string {
  return [
    "意图：",
    JSON.stringify(resolution, null, 2),
    "",
    "Specialist 结果：",
    JSON.stringify(results),
    "",
    "审批请求：",
    JSON.stringify(approvals),
  ].join("\n");
}

// ---- the agents ---------------------------------------------------------------------------------

async function ask(options: AgentOptions, system: string, user: string): Promise<string> {
  if (!isAgentCapable(options.config)) throw new Error(PROVIDER_UNSUPPORTED);
  if (options.signal?.aborted) throw abortError();
  const messages: ChatMessage[] = [
    { role: "system", content: system },
    { role: "user", content: user },
  ];
  return withLimit((options.chat ?? providerChat)(options.config, messages), null, options.signal);
}

export async function runIntentAgent(query: string, devices: Device[], options: AgentOptions): Promise<IntentResolution> {
  const answer = await ask(options, INTENT_SYSTEM, intentUserMessage(query, devices));
  return { ...readIntentAnswer(answer), source: "mastra" };
}

export async function runSchedulerAgent(query: string, resolution: IntentResolution, options: AgentOptions): Promise<SchedulerPlan> {
  return readSchedulerAnswer(await ask(options, SCHEDULER_SYSTEM, schedulerUserMessage(query, resolution)));
}

export async function runSynthesisAgent(
  resolution: IntentResolution,
  results: SpecialistResult[],
  approvals: unknown[],
  options: AgentOptions,
): Promise<SynthesisAnswer> {
  return readSynthesisAnswer(await ask(options, inInterfaceLanguage(SYNTHESIS_SYSTEM), synthesisUserMessage(resolution, results, approvals)));
}

/** The direct answer to a knowledge question while knowledge search is off: the last five messages, then the question. */
export async function directAnswer(
  query: string,
  history: Array<{ role: string; content: string }>,
  options: AgentOptions & { config: ProviderConfig },
): Promise<string> {
  const recent = history.slice(-5).map((m): ChatMessage => ({
    role: m.role === "assistant" ? "assistant" : m.role === "system" ? "system" : "user",
    content: m.content,
  }));
  const messages: ChatMessage[] = [{ role: "system", content: inInterfaceLanguage(DIRECT_ANSWER_SYSTEM) }, ...recent, { role: "user", content: query }];
  return withLimit((options.chat ?? providerChat)(options.config, messages), null, options.signal);
}

// ---- resolution ---------------------------------------------------------------------------------

export const RULE_THRESHOLD = 0.74;
export const INTENT_AGENT_LIMIT_MS = 8000;

export function fallbackIntent(query: string, reason: string): IntentResolution {
  return {
    intent: "chat",
    goal: query.trim(),
    entities: {},
    riskLevel: "low",
    needsKnowledge: false,
    confidence: 0.45,
    source: "fallback",
    fallbackReason: reason,
  };
}

/**
 * The intent of a run: the rule result when it reaches the threshold; else,
 * without a usable model, the rule result or the fallback; else the intent
 * agent within its limit, falling back the same way on any failure but an abort.
 */
export async function resolveIntent(query: string, devices: Device[], options: AgentOptions): Promise<IntentResolution> {
  const rule = classifyIntent(query);
  if (rule && rule.confidence >= RULE_THRESHOLD) return rule;
  if (!isAgentCapable(options.config)) return rule ?? fallbackIntent(query, PROVIDER_UNSUPPORTED);
  try {
    return await withLimit(runIntentAgent(query, devices, options), INTENT_AGENT_LIMIT_MS, options.signal);
  } catch (error) {
    if (isAbortError(error) || options.signal?.aborted) throw error;
    return rule ?? fallbackIntent(query, errorMessage(error));
  }
}

// ---- plans ----------------------------------------------------------------------------------

export const SCHEDULER_LIMIT_MS = 8000;

/** The plan the rules make for the intents of the plan path (chat, asset_query, knowledge_query, deploy and script). */
export function rulePlan(intent: IntentResolution["intent"]): SchedulerPlan {
  const task = (agentName: AgentName, toolName: ToolName, mode: PlanMode, timeoutMs: number): PlannedTask => ({
    agentName,
    toolName,
    mode,
    timeoutMs,
    requiredEvidence: [],
  });
  switch (intent) {
    case "knowledge_query":
      return { completionMode: "single_result", tasks: [task("KnowledgeAgent", "knowledge_query", "auto_read", 30000)] };
    case "config_deploy":
    case "script_generate":
      return { completionMode: "approval_pending", tasks: [task("DeployAgent", "deploy_plan", "approval_write", 20000)] };
    case "chat":
      return { completionMode: "single_result", tasks: [task("SynthesisAgent", "asset_query", "auto_read", 8000)] };
    default:
      return { completionMode: "single_result", tasks: [task("AssetAgent", "asset_query", "auto_read", 15000)] };
  }
}

/** "task_" + position from 1 + "_" + tool: the task's id and step key. */
export const taskId = (position: number, toolName: string) => `task_${position}_${toolName}`;

export interface ResolvedPlan {
  plan: SchedulerPlan;
  source: "rule" | "mastra";
  /** The model was asked and failed: the rule plan stands and the run counts as partial. */
  partial: boolean;
  error?: string;
}

/**
 * The rule plan, replaced by the scheduler agent's plan when a usable model
 * answers within its limit; the model's limits are raised to the rule
 * plan's limit for the same tool. An abort is passed on.
 */
export async function resolvePlan(query: string, resolution: IntentResolution, options: AgentOptions): Promise<ResolvedPlan> {
  const rules = rulePlan(resolution.intent);
  if (!isAgentCapable(options.config)) return { plan: rules, source: "rule", partial: false };
  try {
    const asked = await withLimit(runSchedulerAgent(query, resolution, options), SCHEDULER_LIMIT_MS, options.signal);
    const floor = new Map(rules.tasks.map((t) => [t.toolName, t.timeoutMs]));
    const tasks = asked.tasks.map((t) => ({ ...t, timeoutMs: Math.max(t.timeoutMs, floor.get(t.toolName) ?? 0) }));
    return { plan: { ...asked, tasks }, source: "mastra", partial: false };
  } catch (error) {
    if (isAbortError(error) || options.signal?.aborted) throw error;
    return { plan: rules, source: "rule", partial: true, error: errorMessage(error) };
  }
}
