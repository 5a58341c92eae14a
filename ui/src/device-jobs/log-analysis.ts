// AI log analysis of one device: collect its log lines, ask the configured
// model for loops, flapping, unauthorised access and similar findings as
// JSON, and read the reply into a `LogAnalysis` with defaults for whatever
// the model left out. Never throws: every failure is {success: false, error}.
import { assertPermission } from "../accounts/commands";
import { collectDevice, type CollectionResult, type CollectOptions } from "../device-runs/collect";
import { maskSecretsInText } from "../device-runs/mask";
import type { Device } from "../inventory";
import { chatCompletion, getActiveModelConfig } from "../models/chat";
import type { ProviderConfig } from "../models/catalog";
import { errorText } from "../platform";
import { isEnglish, pickText } from "../shared/i18n";
import { INSPECTION_TEXTS } from "./inspection";

export const LOG_ISSUE_TYPES = ["loop", "flapping", "unauthorized_access", "performance", "security", "other"] as const;
export type LogIssueType = (typeof LOG_ISSUE_TYPES)[number];
export const LOG_SEVERITIES = ["critical", "high", "medium", "low", "warning", "info"] as const;
export type LogSeverity = (typeof LOG_SEVERITIES)[number];

export interface RelatedLog {
  timestamp: string;
  level: string;
  message: string;
}

export interface LogIssue {
  type: LogIssueType;
  severity: LogSeverity;
  title: string;
  description: string;
  affectedInterfaces: string[];
  affectedIPs: string[];
  recommendation: string;
  relatedLogs: RelatedLog[];
}

export interface LogAnalysis {
  timestamp: string;
  summary: string;
  issues: LogIssue[];
  statistics: { totalLogs: number; errorCount: number; warningCount: number; infoCount: number };
}

export interface LogAnalysisResult {
  success: boolean;
  analysis: LogAnalysis | null;
  error?: string;
  collectionResult?: CollectionResult;
}

export const LOG_TEXTS = {
  noLogs: () => pickText("未采集到日志数据，请先执行自动化采集", "No log data was collected. Run an automatic collection first."),
  collectFailed: (message: string) => pickText(`采集设备日志失败: ${message}`, `Failed to collect the device logs: ${message}`),
  badReply: (message: string) => pickText(`AI 响应格式错误: ${message}`, `Invalid AI response format: ${message}`),
  noSummary: () => pickText("未提供分析摘要", "No analysis summary provided"),
  untitled: () => pickText("未命名问题", "Untitled issue"),
} as const;

export const LOG_SYSTEM_PROMPT = "你是一位拥有 HCIE/CCIE 认证的资深网络专家，擅长网络日志分析和故障诊断。请严格按照 JSON 格式输出分析结果。";
const LOG_SYSTEM_PROMPT_EN =
  "You are a senior HCIE/CCIE-certified network expert skilled at network log analysis and troubleshooting. Output the analysis strictly as JSON.";

const REPLY_FORMAT = `{
  "summary": "...",
  "issues": [
    {
      "type": "loop | flapping | unauthorized_access | performance | security | other",
      "severity": "critical | high | medium | low | info",
      "title": "...",
      "description": "...",
      "affectedInterfaces": ["..."],
      "affectedIPs": ["..."],
      "recommendation": "...",
      "relatedLogs": [{ "timestamp": "...", "level": "...", "message": "..." }]
    }
  ],
  "statistics": { "totalLogs": 0, "errorCount": 0, "warningCount": 0, "infoCount": 0 }
}`;

export function buildLogPrompt(device: Pick<Device, "name" | "ip">, logs: RelatedLog[]): string {
  const lines = logs.map((l) => `[${l.timestamp}] [${l.level}] ${l.message}`).join("\n");
  const en = isEnglish();
  return [
    en ? `Analyse the logs of device ${device.name} (${device.ip}).` : `请分析设备 ${device.name}（${device.ip}）的日志。`,
    "",
    en ? "Logs:" : "日志：",
    "```",
    lines,
    "```",
    "",
    en
      ? "Focus on: network loops, interface flapping, unauthorised access, performance problems, security events and other anomalies."
      : "重点关注：网络环路（loop）、接口震荡（flapping）、未授权访问（unauthorized_access）、性能问题（performance）、安全事件（security）及其他异常（other）。",
    en ? "Answer with this JSON only:" : "只输出如下 JSON：",
    REPLY_FORMAT,
  ].join("\n");
}

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const textOr = (v: unknown, fallback: string) => (typeof v === "string" && v.trim() !== "" ? v : fallback);
const texts = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);
const count = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);

/** The JSON object of a model's reply: a code fence unwrapped, then the outermost braces; throws the reader's message. */
export function jsonObjectOfReply(reply: string): Record<string, unknown> {
  let text = (reply ?? "").trim();
  const fence = /```(?:json)?\s*([\s\S]*?)```/i.exec(text);
  if (fence) text = fence[1];
  const start = text.indexOf("{");
  const end = text.lastIndexOf("}");
  if (start < 0 || end <= start) throw new Error(pickText("未找到 JSON 对象", "no JSON object found"));
  const parsed: unknown = JSON.parse(text.slice(start, end + 1));
  if (!isRecord(parsed)) throw new Error(pickText("回复不是 JSON 对象", "the reply is not a JSON object"));
  return parsed;
}

/** The reply as a `LogAnalysis`; throws "AI 响应格式错误: …" when it holds no readable JSON object. */
export function parseLogReply(reply: string, now: Date = new Date()): LogAnalysis {
  let answer: Record<string, unknown>;
  try {
    answer = jsonObjectOfReply(reply);
  } catch (error) {
    throw new Error(LOG_TEXTS.badReply(errorText(error)));
  }
  const issues = (Array.isArray(answer.issues) ? answer.issues : []).filter(isRecord).map(
    (i): LogIssue => ({
      type: (LOG_ISSUE_TYPES as readonly unknown[]).includes(i.type) ? (i.type as LogIssueType) : "other",
      severity: (LOG_SEVERITIES as readonly unknown[]).includes(i.severity) ? (i.severity as LogSeverity) : "info",
      title: textOr(i.title, LOG_TEXTS.untitled()),
      description: typeof i.description === "string" ? i.description : "",
      affectedInterfaces: texts(i.affectedInterfaces),
      affectedIPs: texts(i.affectedIPs),
      recommendation: typeof i.recommendation === "string" ? i.recommendation : "",
      relatedLogs: (Array.isArray(i.relatedLogs) ? i.relatedLogs : []).filter(isRecord).map((l) => ({
        timestamp: typeof l.timestamp === "string" ? l.timestamp : "",
        level: typeof l.level === "string" ? l.level : "",
        message: typeof l.message === "string" ? l.message : "",
      })),
    }),
  );
  const stats = isRecord(answer.statistics) ? answer.statistics : {};
  return {
    timestamp: now.toISOString(),
    summary: textOr(answer.summary, LOG_TEXTS.noSummary()),
    issues,
    statistics: {
      totalLogs: count(stats.totalLogs),
      errorCount: count(stats.errorCount),
      warningCount: count(stats.warningCount),
      infoCount: count(stats.infoCount),
    },
  };
}

export interface LogAnalysisOptions {
  collect?: (device: Device, options?: CollectOptions) => Promise<CollectionResult>;
  model?: () => Promise<ProviderConfig | null>;
  chat?: (config: ProviderConfig, messages: Array<{ role: "system" | "user"; content: string }>) => Promise<string>;
}

export async function analyzeDeviceLogs(
  device: Device,
  onProgress?: (text: string) => void,
  options: LogAnalysisOptions = {},
): Promise<LogAnalysisResult> {
  const say = (zh: string, en: string) => onProgress?.(pickText(zh, en));
  try {
    await assertPermission("ai.inspect");
  } catch (error) {
    return { success: false, analysis: null, error: errorText(error) };
  }
  const model = await (options.model ?? getActiveModelConfig)();
  if (!model) return { success: false, analysis: null, error: pickText(INSPECTION_TEXTS.noModel, "No AI model is configured. Configure one in Model Settings.") };
  say("正在采集设备日志...", "Collecting the device logs...");
  let collection: CollectionResult;
  try {
    collection = await (options.collect ?? collectDevice)(device, { commandKeys: ["get_logs"] });
  } catch (error) {
    return { success: false, analysis: null, error: LOG_TEXTS.collectFailed(errorText(error)) };
  }
  const logs = collection.data?.logs ?? [];
  if (logs.length === 0) return { success: false, analysis: null, error: LOG_TEXTS.noLogs(), collectionResult: collection };
  say("AI 正在分析日志...", "The AI is analysing the logs...");
  try {
    // Log lines can carry credentials (a logged command line): masked before they leave.
    const prompt = maskSecretsInText(buildLogPrompt(device, logs));
    const system = isEnglish() ? LOG_SYSTEM_PROMPT_EN : LOG_SYSTEM_PROMPT;
    const messages = [
      { role: "system" as const, content: system },
      { role: "user" as const, content: prompt },
    ];
    const reply = options.chat ? await options.chat(model, messages) : await chatCompletion(model, messages);
    return { success: true, analysis: parseLogReply(reply), collectionResult: collection };
  } catch (error) {
    return { success: false, analysis: null, error: errorText(error), collectionResult: collection };
  }
}
