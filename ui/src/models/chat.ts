// Chat with the chosen provider: one exchange (direct fetch, or again through
// the core's proxy when the web view cannot reach the provider), automatic
// continuation of truncated answers, the active model and the model list.
import { pickText } from "../shared/i18n";
import { fetchWithCoreFallback, ProxyFetch } from "../shared/proxy-fetch";
import { findProvider, type ProviderConfig } from "./catalog";
import { ModelConfigStore } from "./config-store";
import { maskSecretsInText } from "./mask";
import {
  anthropicMessagesUrl,
  buildChatHeaders,
  buildProviderHeaders,
  isAnthropicStyle,
  isZhipuUrl,
  normalizeBaseUrl,
  resolveChatUrl,
  resolveModelName,
  resolveModelsUrl,
} from "./rules";

export interface ChatMessage {
  role: "system" | "user" | "assistant";
  content: string;
}

export interface ChatResult {
  content: string;
  finishReason?: string;
  raw: unknown;
}

export interface ContinuationOptions {
  expectJson?: boolean;
  maxContinuations?: number;
  continuationPrompt?: string;
}

export const NO_ACTIVE_MODEL = "未找到已启用的模型配置，请先在模型设置中配置并启用至少一个大模型";
export const UNSUPPORTED_PROVIDER = "不支持的供应商";
export const EMPTY_CONTENT = "AI 模型返回了空内容。请检查模型配置、max_tokens 设置或稍后重试";

export const JSON_CONTINUATION_PROMPT = [
  "上一次回答在 JSON 中途被截断。",
  "请从中断位置继续输出剩余 JSON 内容。",
  "不要重复已经输出的内容，不要解释，不要添加 Markdown 代码块。",
].join("\n");
export const TEXT_CONTINUATION_PROMPT = [
  "上一次回答被截断。",
  "请从中断位置继续输出剩余报告内容。",
  "不要重复已经输出的内容，不要解释。",
].join("\n");

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

// ---- settings ----------------------------------------------------------------

/** The record to use when a caller names none: the enabled complete default, else the first such. */
export async function getActiveModelConfig(): Promise<ProviderConfig | null> {
  let records: Record<string, ProviderConfig>;
  try {
    records = await ModelConfigStore.loadProviderConfigs();
  } catch {
    return null;
  }
  const usable = Object.values(records).filter((r) => {
    const info = r && findProvider(r.provider);
    if (!info || !r.enabled) return false;
    if (info.requiresApiKey && !(r.apiKey ?? "").trim()) return false;
    return Boolean((r.baseUrl ?? "").trim()) && Boolean((r.modelName ?? "").trim());
  });
  return usable.find((r) => r.is_default === true) ?? usable[0] ?? null;
}

export interface TokenLimits {
  defaultTokens: number;
  minTokens?: number;
  maxTokens?: number;
}

export function clampMaxTokens(config: ProviderConfig, limits: TokenLimits): ProviderConfig {
  const low = limits.minTokens ?? limits.defaultTokens;
  const high = limits.maxTokens ?? Math.max(low, limits.defaultTokens);
  const wanted = (config.maxTokens ?? 0) > 0 ? (config.maxTokens as number) : limits.defaultTokens;
  return { ...config, maxTokens: Math.min(high, Math.max(low, wanted)) };
}

/** The chat exchange's time limit for these messages and this record. */
export function chatTimeoutMs(config: ProviderConfig, messages: ChatMessage[]): number {
  const chars = messages.reduce((n, m) => n + (typeof m.content === "string" ? m.content.length : 0), 0);
  let limit = 120000;
  if (chars > 30000) limit = 180000;
  else if (chars > 12000) limit = 120000;
  else if (chars > 4000) limit = 60000;
  const configured = config.testSettings?.timeout ?? 180000;
  return Math.max(limit, configured);
}

// ---- answers -------------------------------------------------------------------

/** The text of an answer value: texts as they are, lists of parts concatenated. */
export function textOf(value: unknown): string {
  if (typeof value === "string") return value;
  if (Array.isArray(value)) {
    return value
      .map((part) => {
        if (typeof part === "string") return part;
        if (isRecord(part) && typeof part.text === "string") return part.text;
        if (isRecord(part) && typeof part.content === "string") return part.content;
        return "";
      })
      .join("");
  }
  return "";
}

function answerContent(raw: unknown, anthropic: boolean): { content: string; finishReason?: string } {
  const r = isRecord(raw) ? raw : {};
  if (anthropic) {
    return { content: textOf(r.content), finishReason: typeof r.stop_reason === "string" ? r.stop_reason : undefined };
  }
  const first = Array.isArray(r.choices) && isRecord(r.choices[0]) ? r.choices[0] : undefined;
  const message = first && isRecord(first.message) ? first.message : undefined;
  let content = "";
  if (message && message.content !== undefined && message.content !== null) content = textOf(message.content);
  else if (r.output_text !== undefined) content = textOf(r.output_text);
  else if (r.text !== undefined) content = textOf(r.text);
  const finish = first?.finish_reason;
  return { content, finishReason: typeof finish === "string" ? finish : undefined };
}

function errorMessageOf(parsed: unknown): string {
  if (isRecord(parsed)) {
    if (isRecord(parsed.error) && typeof parsed.error.message === "string") return parsed.error.message;
    if (typeof parsed.message === "string") return parsed.message;
  }
  return JSON.stringify(parsed);
}

/** The messages with every secret masked: what any page sends to a model. */
export function maskMessages(messages: ChatMessage[]): ChatMessage[] {
  return messages.map((m) => ({ ...m, content: maskSecretsInText(typeof m.content === "string" ? m.content : "") }));
}

/** One chat exchange with a given record; every message is masked before it leaves the page. */
export async function chatExchange(config: ProviderConfig, unmasked: ChatMessage[]): Promise<ChatResult> {
  if (!findProvider(config.provider)) throw new Error(UNSUPPORTED_PROVIDER);
  const messages = maskMessages(unmasked);
  const base = normalizeBaseUrl(config.baseUrl);
  const headers = buildChatHeaders(config);
  const model = resolveModelName(config);
  const anthropic = isAnthropicStyle(config);
  const positive = (config.maxTokens ?? 0) > 0 ? (config.maxTokens as number) : undefined;
  let url: string;
  let body: Record<string, unknown>;
  if (anthropic) {
    url = anthropicMessagesUrl(config);
    body = {
      model,
      max_tokens: positive ?? 8192,
      messages: messages.map((m) => ({ role: m.role === "assistant" ? "assistant" : "user", content: m.content })),
    };
  } else {
    url = resolveChatUrl(base, config.provider);
    body = { model, messages, temperature: config.temperature ?? 0.7, max_tokens: positive ?? 160000 };
  }
  const limit = chatTimeoutMs(config, messages);
  const chars = messages.reduce((n, m) => n + (m.content?.length ?? 0), 0);
  console.info("[AI API] 请求", { url, model, maxTokens: body.max_tokens, messages: messages.length, chars, limit });

  const response = await fetchWithCoreFallback(url, { method: "POST", headers, body: JSON.stringify(body) }, limit, "[AI API]");
  const text = await response.text();
  console.info("[AI API] 响应", { status: response.status, length: text.length, preview: text.slice(0, 500) });
  if (!response.ok) {
    let parsed: unknown;
    try {
      parsed = JSON.parse(text);
    } catch {
      parsed = { message: text };
    }
    console.warn("[AI API] 请求失败:", text.slice(0, 500));
    throw new Error(`API 请求失败: ${response.status} ${response.statusText} - ${errorMessageOf(parsed)}`);
  }
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch (error) {
    throw new Error(`API 返回了无效的 JSON 响应: ${error instanceof Error ? error.message : String(error)}`);
  }
  const { content, finishReason } = answerContent(raw, anthropic);
  if (content.trim() === "") throw new Error(EMPTY_CONTENT);
  return { content, finishReason, raw };
}

async function pickConfig(config: ProviderConfig | null | undefined): Promise<ProviderConfig> {
  const chosen = config ?? (await getActiveModelConfig());
  if (!chosen) throw new Error(NO_ACTIVE_MODEL);
  return chosen;
}

/** One exchange; answers its text. Without a record, the active model is used. */
export async function chatCompletion(messages: ChatMessage[]): Promise<string>;
export async function chatCompletion(config: ProviderConfig, messages: ChatMessage[]): Promise<string>;
export async function chatCompletion(a: ProviderConfig | ChatMessage[], b?: ChatMessage[]): Promise<string> {
  const [config, messages] = Array.isArray(a) ? [null, a] : [a, b ?? []];
  return (await chatExchange(await pickConfig(config), messages)).content;
}

// ---- continuation ---------------------------------------------------------------

/** Whether a text holds one whole JSON value (or at least balanced braces). */
export function isCompleteJson(text: string): boolean {
  if (text.trim() === "") return false;
  let content = text.trim();
  const fence = /^```(?:json)?\s*([\s\S]*?)\s*```$/i.exec(content);
  if (fence) content = fence[1] ?? "";
  try {
    JSON.parse(content);
    return true;
  } catch {
    // judged by its braces below
  }
  let depth = 0;
  let seen = false;
  let inString = false;
  let escaped = false;
  for (const ch of content) {
    if (inString) {
      if (escaped) escaped = false;
      else if (ch === "\\") escaped = true;
      else if (ch === '"') inString = false;
      continue;
    }
    if (ch === '"') inString = true;
    else if (ch === "{") {
      depth += 1;
      seen = true;
    } else if (ch === "}") {
      depth -= 1;
      if (depth < 0) return false;
    }
  }
  return seen && depth === 0 && !inString;
}

function truncated(finishReason: string | undefined, text: string, expectJson: boolean): boolean {
  if (finishReason === "length" || finishReason === "max_tokens") return true;
  return expectJson && !isCompleteJson(text);
}

export async function chatWithContinuation(messages: ChatMessage[], options?: ContinuationOptions): Promise<string>;
export async function chatWithContinuation(
  config: ProviderConfig,
  messages: ChatMessage[],
  options?: ContinuationOptions,
): Promise<string>;
export async function chatWithContinuation(
  a: ProviderConfig | ChatMessage[],
  b?: ChatMessage[] | ContinuationOptions,
  c?: ContinuationOptions,
): Promise<string> {
  const [given, messages, options] = Array.isArray(a)
    ? [null, a, (b as ContinuationOptions | undefined) ?? {}]
    : [a, (b as ChatMessage[]) ?? [], c ?? {}];
  const config = await pickConfig(given);
  const expectJson = options.expectJson ?? false;
  const maxContinuations = options.maxContinuations ?? 2;
  const prompt = options.continuationPrompt ?? (expectJson ? JSON_CONTINUATION_PROMPT : TEXT_CONTINUATION_PROMPT);

  const first = await chatExchange(config, messages);
  let text = first.content;
  let finish = first.finishReason;
  for (let round = 0; round < maxContinuations && truncated(finish, text, expectJson); round++) {
    const next = await chatExchange(config, [
      ...messages,
      { role: "assistant", content: text },
      { role: "user", content: prompt },
    ]);
    text += next.content;
    finish = next.finishReason;
  }
  return text;
}

// ---- model list -----------------------------------------------------------------

export interface ModelListResult {
  success: boolean;
  message: string;
  models?: string[];
  model?: string;
  provider?: string;
  latency?: number;
}

export const zhipuNoList = () => pickText("智谱 AI 不支持通过该入口自动列出模型，请手动填写模型名称。", "Zhipu AI does not list its models through this address; enter the model name by hand.");

export function modelListHint(config: ProviderConfig): string {
  const base = (config.baseUrl ?? "").toLowerCase();
  if (config.provider === "coding_plan" || base.includes("/coding") || base.includes("coding.")) {
    return pickText("Coding Plan 接口通常不提供模型列表，请直接填写套餐支持的模型名后测试。", "Coding Plan addresses usually give no model list; enter a model name your plan supports, then test.");
  }
  if (config.provider === "custom" || config.provider === "vllm" || config.provider === "ollama") {
    return pickText("当前接口可能不提供模型列表，请手动填写模型名后继续测试。", "This address may give no model list; enter the model name by hand and test again.");
  }
  return pickText("当前接口未返回模型列表，请手动填写模型名后继续测试。", "This address returned no model list; enter the model name by hand and test again.");
}

export function parseModelList(answer: unknown): string[] {
  const r = isRecord(answer) ? answer : {};
  const list = Array.isArray(r.data) ? r.data : Array.isArray(r.models) ? r.models : Array.isArray(r.result) ? r.result : [];
  const names: string[] = [];
  for (const item of list) {
    if (typeof item === "string") names.push(item);
    else if (isRecord(item) && typeof item.id === "string") names.push(item.id);
    else if (isRecord(item) && typeof item.name === "string") names.push(item.name);
  }
  return names;
}

const KIMI_AGENT_ONLY = /Kimi For Coding is currently only available for Coding Agents/i;

/** The error text carried by an error answer, or "". */
export function answerErrorText(answer: unknown): string {
  if (typeof answer === "string") return answer;
  if (isRecord(answer)) {
    if (isRecord(answer.error) && typeof answer.error.message === "string") return answer.error.message;
    if (typeof answer.message === "string") return answer.message;
    if (typeof answer.detail === "string") return answer.detail;
  }
  return "";
}

export function connectionFailureText(status: number, statusText: string, answer: unknown): string {
  const detail = answerErrorText(answer);
  if (status === 403 && KIMI_AGENT_ONLY.test(detail)) {
    return pickText(
      "连接失败: Kimi Code 官方限制该权益仅供受支持的 Coding Agent 使用。当前请求参数已按官方要求使用 kimi-for-coding，但该服务端拒绝普通应用接入；请改用 Kimi 开放平台地址，或在 Kimi CLI、Claude Code、Roo Code、Kilo Code 等受支持工具中使用。",
      "Connection failed: Kimi Code is officially limited to supported coding agents. The request already uses kimi-for-coding as required, but the service refuses other applications; use the Kimi open platform address instead, or a supported tool such as Kimi CLI, Claude Code, Roo Code or Kilo Code.",
    );
  }
  return `${pickText("连接失败", "Connection failed")}: ${status} ${statusText}` + (detail ? ` - ${detail}` : "");
}

/** An answer body as JSON: by content type when it says JSON, else parsed when possible. */
export async function readAnswerBody(response: Response): Promise<unknown> {
  const type = response.headers.get("content-type") ?? "";
  if (type.includes("application/json")) {
    try {
      return await response.json();
    } catch {
      return {};
    }
  }
  const text = await response.text();
  if (text === "") return {};
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

/**
 * A request made up to 1 + retries times; only a thrown failure is retried,
 * after 1000 ms times the number of the failed attempt.
 */
export async function withRetries<T>(retries: number, attempt: () => Promise<T>): Promise<T> {
  let last: unknown;
  for (let n = 1; n <= 1 + Math.max(0, retries); n++) {
    try {
      return await attempt();
    } catch (error) {
      last = error;
      if (n <= retries) await sleep(1000 * n);
    }
  }
  throw last ?? new Error("未知错误");
}

export async function fetchModelList(config: ProviderConfig): Promise<ModelListResult> {
  const base = normalizeBaseUrl(config.baseUrl);
  if (config.provider === "zhipu" || isZhipuUrl(base)) return { success: false, message: zhipuNoList() };
  const url = config.provider === "ollama" ? `${base}/api/tags` : resolveModelsUrl(base, config.provider);
  const hint = modelListHint(config);
  if (!url) return { success: false, message: hint };
  const timeout = config.testSettings?.timeout ?? 30000;
  const retries = config.testSettings?.retryCount ?? 0;
  const started = Date.now();
  let response: Response;
  try {
    response = await withRetries(retries, () => ProxyFetch(url, { method: "GET", headers: buildProviderHeaders(config) }, timeout));
  } catch (error) {
    const message = error instanceof Error && error.message ? error.message : pickText("未知错误", "Unknown error");
    return { success: false, message: `${pickText("获取模型列表失败", "Could not fetch the model list")}: ${message}` };
  }
  const answer = await readAnswerBody(response);
  if (!response.ok) {
    return { success: false, message: `${connectionFailureText(response.status, response.statusText, answer)}${pickText("。", ". ")}${hint}` };
  }
  const models = parseModelList(answer);
  if (models.length === 0) return { success: false, message: hint };
  return {
    success: true,
    message: pickText("模型列表获取成功", "Model list fetched"),
    models,
    model: models[0],
    provider: findProvider(config.provider)?.name ?? config.provider,
    latency: Math.round(Date.now() - started),
  };
}
