import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { installFakeCore, type FakeCore } from "../test-support/fake-core";
import { createDefaultProviderConfig, type ProviderConfig } from "./catalog";
import type { EmbeddingConfig, RerankerConfig } from "./config-store";
import {
  detectEmbeddingService,
  embeddingUrl,
  rerankerUrl,
  testAllProviders,
  testableProviders,
  testEmbeddingConnection,
  testProviderConnection,
  testRerankerConnection,
} from "./connection-tests";

let core: FakeCore;
type ProxyRequest = { url: string; method: string; headers: Record<string, string>; body?: string; timeout_ms: number };
type Answer = { status: number; status_text: string; headers: Record<string, string>; body: string } | Error;
let answers: Array<(r: ProxyRequest) => Answer>;
const requests = () => core.called("proxy_http_request").map((a) => a.request as ProxyRequest);

beforeEach(() => {
  answers = [];
  core = installFakeCore({
    proxy_http_request: (args) => {
      const next = answers.length > 1 ? answers.shift()! : answers[0]!;
      const out = next(args.request as ProxyRequest);
      if (out instanceof Error) throw out.message;
      return out;
    },
  });
});
afterEach(() => {
  core.uninstall();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const ok = (value: unknown) => () => ({ status: 200, status_text: "OK", headers: { "content-type": "application/json" }, body: JSON.stringify(value) });
const status = (code: number, text: string, value: unknown) => () => ({
  status: code, status_text: text, headers: { "content-type": "application/json" }, body: JSON.stringify(value),
});
const refused = () => new Error("Failed to send HTTP request: Couldn't connect to server");
const config = (id: string, over: Partial<ProviderConfig> = {}): ProviderConfig => ({
  ...createDefaultProviderConfig(id),
  apiKey: "sk-1",
  baseUrl: "http://127.0.0.1:9/v1",
  modelName: "m",
  ...over,
});

it("retries a failed request 1 s and then 2 s later, and reports the last failure", async () => {
  vi.useFakeTimers();
  answers = [refused];
  const times: number[] = [];
  core.handlers.proxy_http_request = () => {
    times.push(Date.now());
    throw "Failed to send HTTP request: Couldn't connect to server";
  };
  const pending = testProviderConnection(config("openai", { testSettings: { retryCount: 2, timeout: 1000 } }));
  await vi.advanceTimersByTimeAsync(3000);
  const result = await pending;
  expect(times).toHaveLength(3);
  expect([times[1]! - times[0]!, times[2]! - times[1]!]).toEqual([1000, 2000]);
  expect(result).toEqual({ success: false, message: "连接失败: Failed to send HTTP request: Couldn't connect to server" });
});

it("does not retry an error answer and words it like the model list", async () => {
  answers = [status(401, "Unauthorized", { error: { message: "Incorrect API key provided" } })];
  const result = await testProviderConnection(config("openai", { testSettings: { retryCount: 2 } }));
  expect(requests()).toHaveLength(1);
  expect(result.success).toBe(false);
  expect(result.message).toBe("连接失败: 401 Unauthorized - Incorrect API key provided");
});

it("sends the chat test and reports the model and latency", async () => {
  answers = [ok({ choices: [{ message: { content: "<b>x</b>" } }] })];
  const result = await testProviderConnection(config("deepseek", { modelName: "deepseek-chat", testSettings: { testMessage: "Ping" } }));
  expect(result).toMatchObject({
    success: true, message: '连接成功！模型 "deepseek-chat" 响应正常', modelInfo: { model: "deepseek-chat", provider: "DeepSeek" },
  });
  expect(result.latency).toBeGreaterThanOrEqual(0);
  const [sent] = requests();
  expect(sent).toMatchObject({ url: "http://127.0.0.1:9/v1/chat/completions", method: "POST", timeout_ms: 30000 });
  expect(JSON.parse(sent!.body!)).toEqual({ model: "deepseek-chat", messages: [{ role: "user", content: "Ping" }], max_tokens: 10 });
  expect(sent!.headers.Authorization).toBe("Bearer sk-1");
});

it("checks the address, the provider and the key first", async () => {
  expect(await testProviderConnection(config("openai", { baseUrl: " " }))).toEqual({ success: false, message: "Base URL 不能为空" });
  expect(await testProviderConnection(config("openai", { provider: "x" }))).toEqual({ success: false, message: "不支持的供应商: x" });
  expect(await testProviderConnection(config("qwen", { apiKey: "" }))).toEqual({ success: false, message: "通义千问 API Key 不能为空" });
  expect(requests()).toHaveLength(0);
});

it("tests a record without model by listing its models; zhipu says it offers no list", async () => {
  answers = [ok({ data: [{ id: "first" }, { id: "second" }] })];
  const listed = await testProviderConnection(config("openai", { modelName: "" }));
  expect(listed).toMatchObject({ success: true, message: "连接成功！", modelInfo: { model: "first", provider: "OpenAI" } });
  expect(requests()[0]).toMatchObject({ url: "http://127.0.0.1:9/v1/models", method: "GET" });
  const zhipu = await testProviderConnection(config("zhipu", { modelName: "" }));
  expect(zhipu).toEqual({ success: false, message: "智谱 AI 不支持通过该入口自动列出模型，请手动填写模型名称。" });
});

it("tests Anthropic-style providers with the messages API", async () => {
  answers = [ok({ content: [{ type: "text", text: "hi" }] }), status(400, "Bad Request", { error: { message: "bad model" } })];
  const mimo = await testProviderConnection(config("coding_plan", { baseUrl: "https://api.xiaomimimo.com/anthropic", modelName: "mimo" }));
  expect(mimo).toMatchObject({ success: true, modelInfo: { provider: "Coding Plan", model: "mimo" } });
  const [sent] = requests();
  expect(sent!.url).toBe("https://api.xiaomimimo.com/anthropic/v1/messages");
  expect(sent!.headers).toMatchObject({ "x-api-key": "sk-1", Authorization: "Bearer sk-1", "anthropic-version": "2023-06-01" });
  const failed = await testProviderConnection(config("anthropic"));
  expect(failed.message).toBe("连接失败: 400 Bad Request - bad model");
  expect(await testProviderConnection(config("anthropic", { modelName: "" }))).toEqual({
    success: false, message: "Anthropic API 需要指定模型名称",
  });
});

it("sends the Gemini key in a header, never in the address", async () => {
  answers = [ok({ candidates: [] })];
  const result = await testProviderConnection(config("google", { baseUrl: "https://gemini.example/", modelName: "gemini-pro", apiKey: "g-key" }));
  expect(result).toMatchObject({ success: true, modelInfo: { provider: "Google Gemini" } });
  const [sent] = requests();
  expect(sent!.url).toBe("https://gemini.example/v1beta/models/gemini-pro:generateContent");
  expect(sent!.url).not.toContain("g-key");
  expect(sent!.headers).toEqual({ "Content-Type": "application/json", "x-goog-api-key": "g-key" });
  expect(JSON.parse(sent!.body!)).toEqual({ contents: [{ parts: [{ text: "Hello" }] }] });
});

it("falls back from Ollama's OpenAI route to /api/generate, and lists tags without a model", async () => {
  answers = [status(404, "Not Found", { error: "not found" }), ok({ response: "pong", done: true })];
  const result = await testProviderConnection(config("ollama", { baseUrl: "http://127.0.0.1:11434", modelName: "m", apiKey: "" }));
  expect(result).toMatchObject({ success: true, message: '连接成功！模型 "m" 响应正常', modelInfo: { provider: "Ollama" } });
  expect(requests().map((r) => r.url)).toEqual(["http://127.0.0.1:11434/v1/chat/completions", "http://127.0.0.1:11434/api/generate"]);
  expect(JSON.parse(requests()[1]!.body!)).toEqual({ model: "m", prompt: "Hello", stream: false });
  expect(requests()[1]!.headers).toEqual({ "Content-Type": "application/json" });

  answers = [ok({ models: [{ name: "llama3:8b" }] })];
  const tags = await testProviderConnection(config("ollama", { baseUrl: "http://127.0.0.1:11434", modelName: "", apiKey: "" }));
  expect(tags).toMatchObject({ success: true, message: "连接成功！", modelInfo: { model: "llama3:8b" } });
  expect(requests().at(-1)).toMatchObject({ url: "http://127.0.0.1:11434/api/tags", method: "GET" });
});

it("batch-checks the testable records at once", async () => {
  const records = {
    custom: config("custom", { apiKey: "" }),
    openai: config("openai", { apiKey: "" }),
    qwen: config("qwen", { modelName: "" }),
    deepseek: config("deepseek", { enabled: false }),
  };
  expect(testableProviders(records).map((r) => r.provider)).toEqual(["custom", "deepseek"]);
  answers = [(r) => (r.headers.Authorization ? ok({ choices: [{ message: { content: "a" } }] })() : refused())];
  const results = await testAllProviders(testableProviders(records));
  expect(Object.keys(results)).toEqual(["custom", "deepseek"]);
  expect(results.custom!.success).toBe(false);
  expect(results.deepseek!.success).toBe(true);
});

const embedding = (over: Partial<EmbeddingConfig> = {}): EmbeddingConfig => ({
  provider: "openai", mode: "api", apiKey: "e-key", baseUrl: "https://emb.example/v1", modelName: "text-embedding-3-small",
  enabled: true, ...over,
});

it.each([
  [{ provider: "ollama", mode: "local" as const, baseUrl: "127.0.0.1:11434" }, "http://127.0.0.1:11434/api/embed"],
  [{ provider: "ollama", mode: "local" as const, baseUrl: "http://127.0.0.1:11434/api" }, "http://127.0.0.1:11434/api/embed"],
  [{ provider: "vllm", mode: "local" as const, baseUrl: "http://127.0.0.1:8000" }, "http://127.0.0.1:8000/v1/embeddings"],
  [{ provider: "custom", mode: "api" as const, baseUrl: "http://localhost:1234/v1/" }, "http://localhost:1234/v1/embeddings"],
  [{ baseUrl: "openrouter.ai" }, "https://openrouter.ai/api/v1/embeddings"],
  [{ baseUrl: "https://openrouter.ai/api" }, "https://openrouter.ai/api/v1/embeddings"],
  [{ baseUrl: "https://api.siliconflow.cn" }, "https://api.siliconflow.cn/v1/embeddings"],
  [{ baseUrl: "https://api.siliconflow.cn/api" }, "https://api.siliconflow.cn/api/v1/embeddings"],
  [{ baseUrl: "https://api.siliconflow.cn/api/x" }, "https://api.siliconflow.cn/api/x/embeddings"],
  [{ baseUrl: "https://emb.example/v1/embeddings" }, "https://emb.example/v1/embeddings"],
])("embedding URL of %j is %s", (over, expected) => {
  expect(embeddingUrl(embedding(over))).toBe(expected);
});

it("tests an embedding service and reports its dimension by index", async () => {
  const sent: Array<{ url: string; body: Record<string, unknown>; headers: Record<string, string> }> = [];
  vi.stubGlobal("fetch", async (url: string, init: RequestInit) => {
    sent.push({ url, body: JSON.parse(String(init.body)), headers: init.headers as Record<string, string> });
    return new Response(JSON.stringify({ model: "served", data: [{ index: 1, embedding: [1, 2] }, { index: 0, embedding: [1, 2, 3] }] }), {
      headers: { "Content-Type": "application/json" },
    });
  });
  const out = await testEmbeddingConnection(embedding({ dimensions: 3 }));
  expect(out).toEqual({ success: true, text: "✅ 连接成功！\n模式: API Embedding\n模型: served\n向量维度: 3" });
  expect(sent[0]!.body).toEqual({ input: ["测试连接"], model: "text-embedding-3-small", dimensions: 3 });
  expect(sent[0]!.headers.Authorization).toBe("Bearer e-key");

  await testEmbeddingConnection(embedding({ provider: "ollama", mode: "local", baseUrl: "http://127.0.0.1:11434", dimensions: 3, apiKey: "" }));
  expect(sent[1]!.body).not.toHaveProperty("dimensions");
  await testEmbeddingConnection(embedding({ baseUrl: "https://res.openai.azure.com/openai/deployments/d" }));
  expect(sent[2]!.body).not.toHaveProperty("model");
  expect(await testEmbeddingConnection(embedding({ apiKey: "" }))).toEqual({ success: false, text: "请先配置 API Key" });
});

it("words a non-JSON embedding answer and an error status", async () => {
  vi.stubGlobal("fetch", async () => new Response("<html></html>", { status: 200, headers: { "Content-Type": "text/html" } }));
  const html = await testEmbeddingConnection(embedding());
  expect(html.text).toBe(
    "❌ API 返回了非JSON响应。请检查：\n1. Base URL 是否正确（当前: https://emb.example/v1）\n2. API Key 是否有效\n3. 是否需要配置代理或VPN\n响应类型: text/html",
  );
  vi.stubGlobal("fetch", async () => new Response(JSON.stringify({ error: { message: "quota" } }), { status: 429, headers: { "Content-Type": "application/json" } }));
  expect((await testEmbeddingConnection(embedding())).text).toBe("❌ HTTP 429: quota");
});

const reranker = (over: Partial<RerankerConfig> = {}): RerankerConfig => ({
  provider: "openai", mode: "api", schema: "custom", apiKey: "", baseUrl: "rr.example/", endpointPath: "", modelName: "bge",
  topN: 8, timeoutMs: 12000, enabled: true, ...over,
});

it("tests a reranker: path, top_n, cohere's flag and an HTML error page", async () => {
  expect(rerankerUrl(reranker())).toBe("https://rr.example/rerank");
  expect(rerankerUrl(reranker({ endpointPath: "v2/rerank " }))).toBe("https://rr.example/v2/rerank");
  const sent: Array<Record<string, unknown>> = [];
  vi.stubGlobal("fetch", async (_url: string, init: RequestInit) => {
    sent.push(JSON.parse(String(init.body)));
    return new Response(JSON.stringify({ results: [{ index: 0, relevance_score: 0.9 }, { index: 1, relevance_score: 0.5 }] }), {
      headers: { "Content-Type": "application/json" },
    });
  });
  const out = await testRerankerConnection(reranker({ schema: "cohere" }));
  expect(out.text).toBe("✅ 连接成功！\n模型: bge\n返回条数: 2\n示例分数: 0.9");
  expect(sent[0]).toMatchObject({ model: "bge", top_n: 3, return_documents: false });
  expect((sent[0]!.documents as string[]).length).toBe(3);
  await testRerankerConnection(reranker({ schema: "jina", topN: 2 }));
  expect(sent[1]).not.toHaveProperty("return_documents");
  expect(sent[1]!.top_n).toBe(2);

  const page = "<html>" + "x".repeat(300) + "</html>";
  vi.stubGlobal("fetch", async () => new Response(page, { status: 500, headers: { "Content-Type": "text/html" } }));
  expect((await testRerankerConnection(reranker())).text).toBe("❌ " + page.slice(0, 200));
});

it.each([
  ["https://openrouter.ai/api", "OpenRouter", "https://openrouter.ai/api/v1"],
  ["openrouter.ai/api/v1", "OpenRouter", undefined],
  ["https://api.siliconflow.cn", "SiliconFlow", "https://api.siliconflow.cn/v1"],
  ["http://127.0.0.1:11434", "labelOllama", undefined],
  ["http://localhost:8000/v1", "labelVllm", undefined],
  ["http://127.0.0.1:1234/v1", "labelLmStudio", undefined],
  ["https://api.openai.com/v1", "OpenAI", undefined],
  ["https://open.bigmodel.cn/api/paas/v4", "labelZhipu", undefined],
  ["https://dashscope.aliyuncs.com/compatible-mode/v1", "labelQwen", undefined],
  ["https://r.openai.azure.com", "Azure OpenAI", undefined],
  ["https://qianfan.baidubce.com/v2", "百度文心", undefined],
  ["https://api.minimax.chat/v1", "Minimax", undefined],
])("detects the embedding service of %s", (baseUrl, label, corrected) => {
  const found = detectEmbeddingService(embedding({ baseUrl }));
  expect(found?.label).toBe(label);
  expect(found?.corrected).toBe(corrected);
});

it.each([
  ["an embedding test", () => testEmbeddingConnection(embedding()), { data: [{ embedding: [1, 2] }] }, "✅ 连接成功！", "https://emb.example/v1/embeddings", 30000],
  ["a reranker test", () => testRerankerConnection(reranker()), { results: [{ index: 0, relevance_score: 0.7 }] }, "✅ 连接成功！", "https://rr.example/rerank", 12000],
] as const)("sends %s the browser refuses through the core's proxy", async (_name, run, value, text, url, limit) => {
  vi.stubGlobal("fetch", async () => {
    throw new TypeError("Failed to fetch");
  });
  answers = [ok(value)];
  const out = await run();
  expect(out.success).toBe(true);
  expect(out.text.startsWith(text)).toBe(true);
  expect(requests()).toHaveLength(1);
  expect(requests()[0]).toMatchObject({ url, method: "POST", timeout_ms: limit });
});

it("detects nothing for an unknown or empty address", () => {
  expect(detectEmbeddingService(embedding({ baseUrl: "https://emb.example/v1" }))).toBeNull();
  expect(detectEmbeddingService(embedding({ baseUrl: " " }))).toBeNull();
});
