// Connection tests of chat providers (through the proxy fetch), of the
// embedding service and of the reranker (with the web view's own fetch).
import { pickText } from "../shared/i18n";
import { BrandingConfig } from "../shared/branding";
import { fetchWithCoreFallback, ProxyFetch } from "../shared/proxy-fetch";
import { findProvider, type ProviderConfig } from "./catalog";
import { connectionFailureText, fetchModelList, readAnswerBody, withRetries } from "./chat";
import type { EmbeddingConfig, RerankerConfig } from "./config-store";
import {
  anthropicMessagesUrl,
  buildProviderHeaders,
  hostOf,
  isAnthropicStyle,
  normalizeBaseUrl,
  resolveChatUrl,
  resolveModelName,
} from "./rules";

export interface TestResult {
  success: boolean;
  message: string;
  latency?: number;
  modelInfo?: { model: string; provider: string };
  apiResponse?: unknown;
  models?: string[];
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

const successText = (model: string) => pickText(`连接成功！模型 "${model}" 响应正常`, `Connection successful! Model "${model}" answered`);

interface Attempted {
  response: Response;
  started: number;
}

/** Up to 1 + retryCount attempts; the latency counts from the first. */
async function attempt(config: ProviderConfig, url: string, init: RequestInit): Promise<Attempted | TestResult> {
  const timeout = config.testSettings?.timeout ?? 30000;
  const retries = config.testSettings?.retryCount ?? 0;
  const started = Date.now();
  try {
    const response = await withRetries(retries, () => ProxyFetch(url, init, timeout));
    return { response, started };
  } catch (error) {
    const message = error instanceof Error && error.message ? error.message : pickText("未知错误", "Unknown error");
    return { success: false, message: `${pickText("连接失败", "Connection failed")}: ${message}` };
  }
}

const elapsed = (started: number) => Math.round(Date.now() - started);
const testMessage = (config: ProviderConfig) => config.testSettings?.testMessage ?? "Hello";

function errorSuffix(answer: unknown): string {
  if (!isRecord(answer) || answer.error === undefined) return "";
  const e = answer.error;
  if (isRecord(e) && typeof e.message === "string") return ` - ${e.message}`;
  return ` - ${JSON.stringify(e)}`;
}

async function chatTest(config: ProviderConfig, providerName: string): Promise<TestResult> {
  const model = resolveModelName(config);
  const url = resolveChatUrl(normalizeBaseUrl(config.baseUrl), config.provider);
  const body = JSON.stringify({ model, messages: [{ role: "user", content: testMessage(config) }], max_tokens: 10 });
  const got = await attempt(config, url, { method: "POST", headers: buildProviderHeaders(config), body });
  if (!("response" in got)) return got;
  const answer = await readAnswerBody(got.response);
  const latency = elapsed(got.started);
  if (got.response.ok) {
    return { success: true, message: successText(model), latency, modelInfo: { model, provider: providerName }, apiResponse: answer };
  }
  return { success: false, message: connectionFailureText(got.response.status, got.response.statusText, answer), latency, apiResponse: answer };
}

async function generalTest(config: ProviderConfig, providerName: string): Promise<TestResult> {
  if ((config.modelName ?? "").trim() !== "") return chatTest(config, providerName);
  const listed = await fetchModelList(config);
  if (!listed.success) return { success: false, message: listed.message };
  return {
    success: true,
    message: pickText("连接成功！", "Connection successful!"),
    latency: listed.latency,
    models: listed.models,
    modelInfo: { model: listed.models?.[0] ?? "unknown", provider: providerName },
  };
}

async function anthropicTest(config: ProviderConfig): Promise<TestResult> {
  if ((config.modelName ?? "").trim() === "") return { success: false, message: pickText("Anthropic API 需要指定模型名称", "The Anthropic API needs a model name") };
  const key = config.apiKey ?? "";
  const headers = {
    "Content-Type": "application/json",
    "x-api-key": key,
    Authorization: `Bearer ${key}`,
    "anthropic-version": "2023-06-01",
  };
  const body = JSON.stringify({ model: config.modelName, max_tokens: 10, messages: [{ role: "user", content: testMessage(config) }] });
  const got = await attempt(config, anthropicMessagesUrl(config), { method: "POST", headers, body });
  if (!("response" in got)) return got;
  return statusResult(config, got, config.provider === "coding_plan" ? "Coding Plan" : "Anthropic", config.modelName);
}

async function statusResult(config: ProviderConfig, got: Attempted, provider: string, model: string): Promise<TestResult> {
  const answer = await readAnswerBody(got.response);
  const latency = elapsed(got.started);
  if (!got.response.ok) {
    return {
      success: false,
      message: `${pickText("连接失败", "Connection failed")}: ${got.response.status} ${got.response.statusText}${errorSuffix(answer)}`,
      latency,
      apiResponse: answer,
    };
  }
  return { success: true, message: successText(model), latency, modelInfo: { model, provider }, apiResponse: answer };
}

// The key goes in a header, never into the address.
async function geminiTest(config: ProviderConfig): Promise<TestResult> {
  if (!(config.apiKey ?? "").trim()) return { success: false, message: pickText("Google Gemini API Key 不能为空", "The Google Gemini API key must not be empty") };
  if (!(config.modelName ?? "").trim()) return { success: false, message: pickText("Google Gemini API 需要指定模型名称", "The Google Gemini API needs a model name") };
  const url = `${normalizeBaseUrl(config.baseUrl)}/v1beta/models/${config.modelName}:generateContent`;
  const headers = { "Content-Type": "application/json", "x-goog-api-key": config.apiKey };
  const body = JSON.stringify({ contents: [{ parts: [{ text: testMessage(config) }] }] });
  const got = await attempt(config, url, { method: "POST", headers, body });
  if (!("response" in got)) return got;
  return statusResult(config, got, "Google Gemini", config.modelName);
}

async function ollamaTest(config: ProviderConfig): Promise<TestResult> {
  const base = normalizeBaseUrl(config.baseUrl);
  const headers = { "Content-Type": "application/json" };
  const model = config.modelName ?? "";
  if (model.trim() !== "") {
    const body = JSON.stringify({ model, messages: [{ role: "user", content: testMessage(config) }], max_tokens: 10 });
    const first = await attempt(config, resolveChatUrl(base, "ollama"), { method: "POST", headers, body });
    if ("response" in first && first.response.ok) {
      return statusResult(config, first, "Ollama", model);
    }
    const second = await attempt(config, `${base}/api/generate`, {
      method: "POST",
      headers,
      body: JSON.stringify({ model, prompt: testMessage(config), stream: false }),
    });
    if (!("response" in second)) return second;
    const answer = await readAnswerBody(second.response);
    const latency = elapsed(second.started);
    if (!second.response.ok) {
      return { success: false, message: `${pickText("连接失败", "Connection failed")}: ${second.response.status} ${second.response.statusText}`, latency, apiResponse: answer };
    }
    return { success: true, message: successText(model), latency, modelInfo: { model, provider: "Ollama" }, apiResponse: answer };
  }
  const got = await attempt(config, `${base}/api/tags`, { method: "GET", headers });
  if (!("response" in got)) return got;
  const answer = await readAnswerBody(got.response);
  const latency = elapsed(got.started);
  if (!got.response.ok) {
    return { success: false, message: `${pickText("连接失败", "Connection failed")}: ${got.response.status} ${got.response.statusText}`, latency, apiResponse: answer };
  }
  const models = isRecord(answer) && Array.isArray(answer.models) ? answer.models : [];
  const firstName = isRecord(models[0]) && typeof models[0].name === "string" ? models[0].name : "unknown";
  return { success: true, message: pickText("连接成功！", "Connection successful!"), latency, modelInfo: { model: firstName, provider: "Ollama" }, apiResponse: answer };
}

const GENERAL_OR_ANTHROPIC = new Set(["openai", "azure", "vllm", "openrouter", "aihubmix", "coding_plan"]);
const GENERAL = new Set(["custom", "qwen", "zhipu", "deepseek", "mistral"]);

export async function testProviderConnection(config: ProviderConfig): Promise<TestResult> {
  if (!(config.baseUrl ?? "").trim()) return { success: false, message: pickText("Base URL 不能为空", "The Base URL must not be empty") };
  const info = findProvider(config.provider);
  if (!info) return { success: false, message: `${pickText("不支持的供应商", "Unsupported provider")}: ${config.provider}` };
  if (info.requiresApiKey && !(config.apiKey ?? "").trim()) return { success: false, message: pickText(`${info.name} API Key 不能为空`, `The ${info.name} API key must not be empty`) };
  try {
    if (GENERAL_OR_ANTHROPIC.has(info.id)) return isAnthropicStyle(config) ? await anthropicTest(config) : await generalTest(config, info.name);
    if (GENERAL.has(info.id)) return await generalTest(config, info.name);
    if (info.id === "anthropic") return await anthropicTest(config);
    if (info.id === "google") return await geminiTest(config);
    return await ollamaTest(config);
  } catch (error) {
    return { success: false, message: `${pickText("连接错误", "Connection error")}: ${error instanceof Error ? error.message : String(error)}` };
  }
}

/** The stored records the batch check can test: address, model and, where needed, a key. */
export function testableProviders(records: Record<string, ProviderConfig>): ProviderConfig[] {
  return Object.values(records).filter((r) => {
    const info = findProvider(r.provider);
    if (!info) return false;
    if (!(r.baseUrl ?? "").trim() || !(r.modelName ?? "").trim()) return false;
    return !info.requiresApiKey || Boolean((r.apiKey ?? "").trim());
  });
}

export async function testAllProviders(records: ProviderConfig[]): Promise<Record<string, TestResult>> {
  const results = await Promise.all(records.map((r) => testProviderConnection(r)));
  const out: Record<string, TestResult> = {};
  records.forEach((r, i) => (out[r.provider] = results[i] as TestResult));
  return out;
}

// ---- embedding ------------------------------------------------------------------

export interface TestOutcome {
  success: boolean;
  text: string;
}

type EmbeddingService = "openrouter" | "siliconflow" | "azure" | "zhipu" | "baidu" | null;

export function embeddingServiceOf(base: string): EmbeddingService {
  const host = hostOf(base);
  if (host.endsWith("openrouter.ai")) return "openrouter";
  if (host.endsWith("siliconflow.cn") || host.endsWith("siliconflow.com")) return "siliconflow";
  if (host.endsWith("openai.azure.com")) return "azure";
  if (host.endsWith("bigmodel.cn")) return "zhipu";
  if (host.endsWith("baidubce.com")) return "baidu";
  return null;
}

export function isLocalEmbedding(config: EmbeddingConfig): boolean {
  if (config.mode === "local" || config.provider === "ollama" || config.provider === "vllm") return true;
  if (config.provider !== "custom") return false;
  const host = hostOf(config.baseUrl ?? "").replace(/^\[|\]$/g, "");
  return host === "localhost" || host === "0.0.0.0" || host === "::1" || /^127\./.test(host);
}

/** The base an embedding test calls: scheme added, trailing "/" removed, known services corrected. */
export function embeddingBase(config: EmbeddingConfig): string {
  const local = isLocalEmbedding(config);
  let base = (config.baseUrl ?? "").trim();
  if (base && !/^https?:\/\//i.test(base)) base = (local ? "http://" : "https://") + base;
  if (base.endsWith("/")) base = base.slice(0, -1);
  const service = embeddingServiceOf(base);
  // Judged on the path: a host may itself begin with "api.".
  const path = base.replace(/^[a-z][a-z0-9+.-]*:\/\/[^/]*/i, "");
  if (service === "openrouter" && !path.endsWith("/v1")) {
    if (path.endsWith("/api")) base += "/v1";
    else if (!path.includes("/api")) base += "/api/v1";
  } else if (service === "siliconflow" && !path.includes("/v1")) {
    if (!path.includes("/api") || path.endsWith("/api")) base += "/v1";
  }
  return base;
}

export interface DetectedService {
  /** A key under models.embedding, or a service name shown as it is. */
  label: string;
  keyed: boolean;
  /** The corrected address the test will use, when it differs. */
  corrected?: string;
}

/** The service an embedding address belongs to, first match in the tab's order. */
export function detectEmbeddingService(config: EmbeddingConfig): DetectedService | null {
  const text = (config.baseUrl ?? "").trim();
  if (!text) return null;
  const host = hostOf(text).replace(/^\[|\]$/g, "");
  const port = /^(?:[a-z][a-z0-9+.-]*:\/\/)?[^/]*:(\d+)/i.exec(text)?.[1];
  const loopback = host === "localhost" || host === "::1" || /^127\./.test(host);
  const service = embeddingServiceOf(text);
  if (service === "openrouter" || service === "siliconflow") {
    const withScheme = /^https?:\/\//i.test(text) ? text : "https://" + text;
    const plain = withScheme.endsWith("/") ? withScheme.slice(0, -1) : withScheme;
    const corrected = embeddingBase({ ...config, mode: "api", provider: "openai", baseUrl: withScheme });
    return { label: service === "openrouter" ? "OpenRouter" : "SiliconFlow", keyed: false, corrected: corrected !== plain ? corrected : undefined };
  }
  if (loopback && port === "11434") return { label: "labelOllama", keyed: true };
  if (loopback && port === "8000") return { label: "labelVllm", keyed: true };
  if (loopback && port === "1234") return { label: "labelLmStudio", keyed: true };
  if (host.endsWith("api.openai.com")) return { label: "OpenAI", keyed: false };
  if (host.endsWith("deepseek.com")) return { label: "Deepseek", keyed: false };
  if (service === "zhipu") return { label: "labelZhipu", keyed: true };
  if (host.endsWith("dashscope.aliyuncs.com")) return { label: "labelQwen", keyed: true };
  if (service === "azure") return { label: "Azure OpenAI", keyed: false };
  if (service === "baidu") return { label: pickText("百度文心", "Baidu ERNIE"), keyed: false };
  if (host.includes("minimax")) return { label: "Minimax", keyed: false };
  return null;
}

export function embeddingUrl(config: EmbeddingConfig): string {
  const base = embeddingBase(config);
  const local = isLocalEmbedding(config);
  if (local && (config.provider === "ollama" || /:11434(\/|$)/.test(base))) {
    return base.endsWith("/api") ? `${base}/embed` : `${base}/api/embed`;
  }
  let url = base;
  if ((local || config.provider === "vllm" || config.provider === "custom") && !url.includes("/v1") && !url.endsWith("/embeddings")) {
    url += "/v1";
  }
  return url.endsWith("/embeddings") ? url : `${url}/embeddings`;
}

function vectorsOf(answer: unknown): unknown[] | null {
  if (!isRecord(answer)) return null;
  if (Array.isArray(answer.embeddings)) return answer.embeddings;
  if (Array.isArray(answer.embedding)) return [answer.embedding];
  if (Array.isArray(answer.data)) {
    return [...answer.data]
      .map((d, i) => ({ d, i, index: isRecord(d) && typeof d.index === "number" ? d.index : 0 }))
      .sort((a, b) => a.index - b.index || a.i - b.i)
      .map(({ d }) => (isRecord(d) ? d.embedding : undefined));
  }
  return null;
}

const EMBEDDING_TEST_LIMIT_MS = 30000;
const timedOut = (ms: number) => new Error(pickText(`请求超时 (${ms}ms)`, `The request timed out (${ms} ms)`));

export async function testEmbeddingConnection(config: EmbeddingConfig): Promise<TestOutcome> {
  const local = isLocalEmbedding(config);
  if (!local && !(config.apiKey ?? "").trim()) return { success: false, text: pickText("请先配置 API Key", "Configure the API Key first") };
  if (!(config.baseUrl ?? "").trim()) return { success: false, text: pickText("请先配置 Base URL", "Configure the Base URL first") };
  if (!(config.modelName ?? "").trim()) return { success: false, text: pickText("请先配置模型名称", "Configure the model name first") };
  const base = embeddingBase(config);
  const service = embeddingServiceOf(base);
  const key = (config.apiKey ?? "").trim();
  const headers: Record<string, string> = { "Content-Type": "application/json" };
  if (key) headers.Authorization = `Bearer ${key}`;
  if (service === "openrouter") {
    headers["HTTP-Referer"] = typeof window !== "undefined" ? window.location.origin : "";
    headers["X-Title"] = BrandingConfig.productName;
  }
  if (service === "zhipu" && key) headers.Authorization = key;
  if (service === "baidu") delete headers.Authorization;
  const body: Record<string, unknown> = { input: [pickText("测试连接", "connection test")] };
  if (service !== "azure") body.model = config.modelName;
  if (config.dimensions !== undefined && service !== "azure" && service !== "baidu" && !local) body.dimensions = config.dimensions;
  try {
    const response = await fetchWithCoreFallback(embeddingUrl(config), { method: "POST", headers, body: JSON.stringify(body) }, EMBEDDING_TEST_LIMIT_MS, "[Embedding]", timedOut);
    const type = response.headers.get("content-type") ?? "";
    if (!type.includes("application/json")) {
      throw new Error(
        [
          pickText("API 返回了非JSON响应。请检查：", "The API answered with something other than JSON. Check:"),
          pickText(`1. Base URL 是否正确（当前: ${base}）`, `1. whether the Base URL is right (now: ${base})`),
          pickText("2. API Key 是否有效", "2. whether the API key is valid"),
          pickText("3. 是否需要配置代理或VPN", "3. whether a proxy or VPN is needed"),
          `${pickText("响应类型", "Response type")}: ${type || pickText("未知", "unknown")}`,
        ].join("\n"),
      );
    }
    if (!response.ok) {
      let answer: unknown;
      try {
        answer = await response.json();
      } catch {
        answer = { error: pickText("解析错误响应失败", "Could not parse the error answer") };
      }
      const e = isRecord(answer) ? answer.error : undefined;
      const detail = typeof e === "string" ? e : isRecord(e) && typeof e.message === "string" ? e.message : "";
      throw new Error(`HTTP ${response.status}` + (detail ? `: ${detail}` : ""));
    }
    const answer = await response.json();
    const vectors = vectorsOf(answer);
    if (!vectors || vectors.length === 0) throw new Error(pickText("返回数据格式不正确，缺少 embedding 字段", "The answer has the wrong shape: the embedding field is missing"));
    const first = vectors[0];
    const model = isRecord(answer) && typeof answer.model === "string" ? answer.model : config.modelName;
    return {
      success: true,
      text: [
        `✅ ${pickText("连接成功！", "Connection successful!")}`,
        `${pickText("模式", "Mode")}: ${local ? pickText("本地 Embedding", "Local Embedding") : "API Embedding"}`,
        `${pickText("模型", "Model")}: ${model}`,
        `${pickText("向量维度", "Vector dimension")}: ${Array.isArray(first) ? first.length : 0}`,
      ].join("\n"),
    };
  } catch (error) {
    const message = error instanceof Error && error.message ? error.message : pickText("连接失败", "Connection failed");
    return { success: false, text: `❌ ${message}` };
  }
}

// ---- reranker -------------------------------------------------------------------

export const RERANK_QUERY = "如何处理核心交换机链路抖动告警？";
export const RERANK_DOCUMENTS = [
  "变更步骤：确认链路状态、排查端口错误包、记录告警时间窗口。",
  "基线配置：核心交换机应启用 LLDP 与端口错误监控。",
  "无关内容：办公室打印机更换流程。",
];

export function rerankerUrl(config: RerankerConfig): string {
  let base = (config.baseUrl ?? "").trim();
  if (base && !/^https?:\/\//i.test(base)) base = "https://" + base;
  if (base.endsWith("/")) base = base.slice(0, -1);
  let path = (config.endpointPath ?? "").trim() || "/rerank";
  if (!path.startsWith("/")) path = "/" + path;
  return base + path;
}

export async function testRerankerConnection(config: RerankerConfig): Promise<TestOutcome> {
  if (!(config.baseUrl ?? "").trim()) return { success: false, text: pickText("请先配置 Base URL", "Configure the Base URL first") };
  if (!(config.modelName ?? "").trim()) return { success: false, text: pickText("请先配置模型名称", "Configure the model name first") };
  const body: Record<string, unknown> = {
    model: config.modelName,
    query: RERANK_QUERY,
    documents: RERANK_DOCUMENTS,
    top_n: Math.min(config.topN ?? 3, 3),
  };
  if (config.schema === "cohere") body.return_documents = false;
  const headers: Record<string, string> = { "Content-Type": "application/json" };
  if ((config.apiKey ?? "").trim()) headers.Authorization = `Bearer ${config.apiKey}`;
  const limit = config.timeoutMs ?? 12000;
  try {
    const response = await fetchWithCoreFallback(rerankerUrl(config), { method: "POST", headers, body: JSON.stringify(body) }, limit, "[Reranker]", timedOut);
    const type = response.headers.get("content-type") ?? "";
    const text = await response.text();
    let answer: unknown = text;
    if (type.includes("application/json")) {
      try {
        answer = JSON.parse(text);
      } catch {
        answer = text;
      }
    }
    if (!response.ok) {
      const shown = typeof answer === "string" ? answer : JSON.stringify(answer);
      throw new Error(shown.slice(0, 200));
    }
    const list = isRecord(answer) ? (Array.isArray(answer.results) ? answer.results : answer.data) : undefined;
    if (!Array.isArray(list) || list.length === 0) throw new Error(pickText("返回结果为空或格式不兼容", "The answer is empty or in a shape that does not fit"));
    const first = list[0];
    const score = isRecord(first) ? (first.relevance_score ?? first.score ?? "unknown") : "unknown";
    return {
      success: true,
      text: [
        `✅ ${pickText("连接成功！", "Connection successful!")}`,
        `${pickText("模型", "Model")}: ${config.modelName}`,
        `${pickText("返回条数", "Returned results")}: ${list.length}`,
        `${pickText("示例分数", "Sample score")}: ${String(score)}`,
      ].join("\n"),
    };
  } catch (error) {
    return { success: false, text: `❌ ${error instanceof Error ? error.message : String(error)}` };
  }
}
