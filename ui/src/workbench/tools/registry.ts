// The fifteen tools a plan may name, with the risk level and mode that gate
// them, and `toolRiskGate`, which refuses a task whose mode is weaker than
// its tool's. No plan (rule or model) reaches a tool outside this list.
import { pickText } from "../../shared/i18n";
import type { RiskLevel } from "../intents/rules";

export type ToolMode = "auto_read" | "approval_read" | "approval_write";

export interface RegisteredTool {
  name: ToolName;
  riskLevel: RiskLevel;
  mode: ToolMode;
  retryable: boolean;
}

export const TOOL_NAMES = [
  "asset_query",
  "asset_status",
  "config_view",
  "config_analysis",
  "health_check",
  "log_analysis",
  "data_collection",
  "knowledge_query",
  "deploy_plan",
  "resolve_device",
  "collect_runtime_evidence",
  "collect_config",
  "fetch_knowledge_evidence",
  "synthesize_diagnosis",
  "suggest_actions",
] as const;
export type ToolName = (typeof TOOL_NAMES)[number];

// Risk level, mode and whether a failed call may be tried again.
const ROWS: Record<ToolName, [RiskLevel, ToolMode, boolean]> = {
  asset_query: ["low", "auto_read", true],
  asset_status: ["low", "auto_read", true],
  config_view: ["low", "auto_read", true],
  config_analysis: ["medium", "auto_read", true],
  health_check: ["low", "auto_read", true],
  log_analysis: ["low", "auto_read", true],
  data_collection: ["low", "auto_read", true],
  knowledge_query: ["low", "auto_read", true],
  deploy_plan: ["high", "approval_write", false],
  resolve_device: ["low", "auto_read", true],
  collect_runtime_evidence: ["low", "approval_read", true],
  collect_config: ["low", "approval_read", true],
  fetch_knowledge_evidence: ["low", "auto_read", true],
  synthesize_diagnosis: ["medium", "auto_read", true],
  suggest_actions: ["medium", "auto_read", false],
};

export const AgentToolRegistry: readonly RegisteredTool[] = Object.freeze(
  TOOL_NAMES.map((name) => {
    const [riskLevel, mode, retryable] = ROWS[name];
    return Object.freeze({ name, riskLevel, mode, retryable });
  }),
);

export const isToolName = (value: unknown): value is ToolName =>
  typeof value === "string" && (TOOL_NAMES as readonly string[]).includes(value);

export function registeredTool(name: string): RegisteredTool | undefined {
  return AgentToolRegistry.find((t) => t.name === name);
}

/** The six evidence tools, whose data carries `output` with an optional text `summary`. */
export const EVIDENCE_TOOLS: readonly ToolName[] = [
  "resolve_device",
  "collect_runtime_evidence",
  "collect_config",
  "fetch_knowledge_evidence",
  "synthesize_diagnosis",
  "suggest_actions",
];

export const writeToolRefusal = (tool: string) =>
  pickText(`${tool} 是写类或变更类工具，必须进入人工审批。`, `${tool} writes or changes devices and must go through manual approval.`);
export const liveReadRefusal = (tool: string) =>
  pickText(`${tool} 是实时只读取证工具，当前模式不允许执行。`, `${tool} reads devices live and may not run in the current mode.`);

/** The refusal text when the task's mode may not run its tool, else null. An unknown tool is refused too. */
export function toolRiskGate(toolName: string, taskMode: string): string | null {
  const tool = registeredTool(toolName);
  if (!tool) return pickText(`未找到工具适配模块: ${toolName}`, `No tool module found: ${toolName}`);
  if (tool.mode === "approval_write" && taskMode !== "approval_write") return writeToolRefusal(tool.name);
  if (tool.mode === "approval_read" && taskMode !== "approval_read" && taskMode !== "auto_read") return liveReadRefusal(tool.name);
  return null;
}

/**
 * The reason a tool's result data breaks its contract, or null: evidence
 * tools answer an object whose optional `output` is an object with an
 * optional text `summary`; the others answer an object (or nothing).
 */
export function toolOutputViolation(toolName: string, data: unknown): string | null {
  if (!(EVIDENCE_TOOLS as readonly string[]).includes(toolName)) {
    return data === null || data === undefined || isObject(data) ? null : "data must be an object";
  }
  if (!isObject(data)) return "data must be an object";
  const output = (data as { output?: unknown }).output;
  if (output === undefined) return null;
  if (!isObject(output)) return "output must be an object";
  const summary = (output as { summary?: unknown }).summary;
  return summary === undefined || typeof summary === "string" ? null : "output.summary must be a text";
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const isTextList = (v: unknown) => Array.isArray(v) && v.every((x) => typeof x === "string");
const nonEmpty = (v: unknown) => (Array.isArray(v) ? v.length > 0 : typeof v === "string" ? v.trim() !== "" : v !== null && v !== undefined);

export const inputViolationText = (reason: string) => pickText(`工具输入不符合契约：${reason}`, `Tool input breaks its contract: ${reason}`);
export const outputViolationText = (reason: string) => pickText(`工具输出不符合契约：${reason}`, `Tool output breaks its contract: ${reason}`);

/**
 * The reason a task's input does not give its tool what it needs, or null.
 * Every tool takes a text query and an object of params; the device reads
 * need the device, the diagnosis needs evidence and the suggested actions
 * need the checks of a diagnosis, all from earlier tasks.
 */
export function toolInputViolation(toolName: string, input: { query?: unknown; params?: unknown }): string | null {
  if (typeof input.query !== "string" || input.query.trim() === "") return pickText("query 必须是非空文本", "query must be a non-empty text");
  if (input.params !== undefined && !isObject(input.params)) return pickText("params 必须是对象", "params must be an object");
  const p = (input.params ?? {}) as Record<string, unknown>;
  if (p.device !== undefined && !(isObject(p.device) && typeof p.device.id === "string")) return pickText("device 必须是带 id 的设备", "device must be a device with an id");
  if (p.deviceIds !== undefined && !isTextList(p.deviceIds)) return pickText("deviceIds 必须是文本列表", "deviceIds must be a list of texts");
  if (p.recommendedChecks !== undefined && !isTextList(p.recommendedChecks)) return pickText("recommendedChecks 必须是文本列表", "recommendedChecks must be a list of texts");
  switch (toolName) {
    case "collect_runtime_evidence":
    case "collect_config":
      return p.device ? null : pickText("缺少目标设备 device（需要 resolve_device 的输出或已选设备）", "no target device (needs resolve_device's output or a selected device)");
    case "synthesize_diagnosis":
      return ["collectionResult", "collectionErrors", "configText", "knowledgeRefs"].some((k) => nonEmpty(p[k]))
        ? null
        : pickText("缺少诊断证据（collect_runtime_evidence、collect_config 或 fetch_knowledge_evidence 的输出）", "no evidence to diagnose (the output of collect_runtime_evidence, collect_config or fetch_knowledge_evidence)");
    case "suggest_actions":
      return isTextList(p.recommendedChecks) || (isObject(p.diagnosis) && isTextList(p.diagnosis.recommendedChecks))
        ? null
        : pickText("缺少诊断的建议检查（需要 synthesize_diagnosis 的输出）", "no recommended checks of a diagnosis (needs synthesize_diagnosis's output)");
    default:
      return null;
  }
}
