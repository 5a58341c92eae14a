import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { installFakeCore, type FakeCore } from "../test-support/fake-core";
import { createDefaultProviderConfig, type ProviderConfig } from "./catalog";
import {
  chatCompletion,
  chatTimeoutMs,
  chatWithContinuation,
  clampMaxTokens,
  connectionFailureText,
  EMPTY_CONTENT,
  fetchModelList,
  getActiveModelConfig,
  isCompleteJson,
  NO_ACTIVE_MODEL,
  parseModelList,
  TEXT_CONTINUATION_PROMPT,
  zhipuNoList,
} from "./chat";
import { ModelConfigStore } from "./config-store";

let core: FakeCore | undefined;
beforeEach(() => {
  vi.spyOn(console, "info").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  core?.uninstall();
  core = undefined;
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  vi.useRealTimers();
  window.localStorage.clear();
});

const openai = (over: Partial<ProviderConfig> = {}): ProviderConfig => ({
  ...createDefaultProviderConfig("openai"),
  apiKey: "sk-test",
  baseUrl: "https://llm.example/v1",
  modelName: "gpt-x",
  ...over,
});

type Sent = { url: string; init: RequestInit; body: Record<string, unknown> };

/** A fetch that records each request and answers the next of `answers`. */
function stubFetch(answers: Array<() => Response | Promise<Response>>): Sent[] {
  const sent: Sent[] = [];
  vi.stubGlobal("fetch", async (url: string, init: RequestInit) => {
    sent.push({ url, init, body: JSON.parse(String(init.body)) });
    const next = answers.length > 1 ? answers.shift()! : answers[0]!;
    return next();
  });
  return sent;
}

const json = (value: unknown, status = 200) =>
  new Response(JSON.stringify(value), { status, headers: { "Content-Type": "application/json" } });
const openaiAnswer = (content: unknown, finish = "stop") => () =>
  json({ choices: [{ message: { role: "assistant", content }, finish_reason: finish }] });

it("continues an answer cut off by length, sending the partial text and the prompt", async () => {
  const sent = stubFetch([openaiAnswer("one-", "length"), openaiAnswer("two-", "length"), openaiAnswer("three", "length")]);
  const messages = [{ role: "user" as const, content: "write a report" }];
  const text = await chatWithContinuation(openai(), messages);
  expect(text).toBe("one-two-three");
  expect(sent).toHaveLength(3);
  expect(sent[1]!.body.messages).toEqual([
    { role: "user", content: "write a report" },
    { role: "assistant", content: "one-" },
    { role: "user", content: TEXT_CONTINUATION_PROMPT },
  ]);
  expect((sent[2]!.body.messages as unknown[]).at(-2)).toEqual({ role: "assistant", content: "one-two-" });
  expect(TEXT_CONTINUATION_PROMPT).toBe("上一次回答被截断。\n请从中断位置继续输出剩余报告内容。\n不要重复已经输出的内容，不要解释。");
});

it("continues unfinished JSON even with finish reason stop, and stops when it is whole", async () => {
  const sent = stubFetch([openaiAnswer('{"a": [1,', "stop"), openaiAnswer(" 2]}", "stop")]);
  const text = await chatWithContinuation(openai(), [{ role: "user", content: "json" }], { expectJson: true, maxContinuations: 5 });
  expect(text).toBe('{"a": [1, 2]}');
  expect(sent).toHaveLength(2);
  const prompt = (sent[1]!.body.messages as Array<{ content: string }>).at(-1)!.content;
  expect(prompt.split("\n")[0]).toBe("上一次回答在 JSON 中途被截断。");
});

it.each([
  ["", false],
  ["   ", false],
  ['{"a":1}', true],
  ["```json\n{\"a\":1}\n```", true],
  ["```JSON\n{\"a\":\n```", false],
  ['{"a":1,}', true],
  ['{"a":"}"', false],
  ['{"a":"\\"}"}', true],
  ["}{", false],
  ["[1, 2", false],
  ["no braces", false],
  ["42", true],
])("isCompleteJson(%j) is %s", (text, expected) => {
  expect(isCompleteJson(text)).toBe(expected);
});

it("sends the OpenAI body with the record's limits and reads parts, output_text and text", async () => {
  const sent = stubFetch([
    openaiAnswer([{ type: "text", text: "a" }, "b", { content: "c" }, { other: 1 }]),
    () => json({ output_text: "only output" }),
    () => json({ text: "plain text" }),
  ]);
  expect(await chatCompletion(openai({ maxTokens: 0 }), [{ role: "system", content: "s" }])).toBe("abc");
  expect(sent[0]!.url).toBe("https://llm.example/v1/chat/completions");
  expect(sent[0]!.body).toEqual({ model: "gpt-x", messages: [{ role: "system", content: "s" }], temperature: 0.7, max_tokens: 160000 });
  expect(await chatCompletion(openai({ maxTokens: 4096, temperature: 0.2 }), [])).toBe("only output");
  expect(sent[1]!.body).toMatchObject({ max_tokens: 4096, temperature: 0.2 });
  expect(await chatCompletion(openai(), [])).toBe("plain text");
});

it("masks every message before it leaves the page, on both provider styles and on continuations", async () => {
  const secret = 'show run\nsnmp-server user nms g v3 auth sha AuthPass1 priv aes 128 PrivPass1\n{"password": "Huawei@123"}';
  const sent = stubFetch([openaiAnswer("{\"a\":", "length"), openaiAnswer("1}")]);
  await chatWithContinuation(openai(), [{ role: "user", content: secret }], { expectJson: true });
  const anthropic = stubFetch([() => json({ content: [{ type: "text", text: "ok" }] })]);
  await chatCompletion(openai({ provider: "anthropic", baseUrl: "https://api.anthropic.example" }), [{ role: "user", content: secret }]);
  for (const request of [...sent, ...anthropic]) {
    const body = JSON.stringify(request.body);
    for (const gone of ["AuthPass1", "PrivPass1", "Huawei@123"]) expect(body).not.toContain(gone);
    expect(body).toContain("auth sha ***");
  }
  expect(sent).toHaveLength(2);
});

it("sends the Anthropic body: system as user, no temperature, 8192 by default", async () => {
  const sent = stubFetch([() => json({ content: [{ type: "text", text: "hi" }], stop_reason: "end_turn" })]);
  const claude = { ...createDefaultProviderConfig("anthropic"), apiKey: "k", baseUrl: "https://claude.example/", maxTokens: 0 };
  const out = await chatCompletion(claude, [
    { role: "system", content: "rules" },
    { role: "assistant", content: "a" },
  ]);
  expect(out).toBe("hi");
  expect(sent[0]!.url).toBe("https://claude.example/v1/messages");
  expect(sent[0]!.body).toEqual({
    model: "claude-3-5-sonnet-20241022",
    max_tokens: 8192,
    messages: [{ role: "user", content: "rules" }, { role: "assistant", content: "a" }],
  });
  expect(sent[0]!.init.headers).toMatchObject({ "x-api-key": "k", "anthropic-version": "2023-06-01" });
});

it("reports error answers, non-JSON answers and empty content", async () => {
  stubFetch([() => json({ error: { message: "bad key" } }, 401)]);
  await expect(chatCompletion(openai(), [])).rejects.toThrow("API 请求失败: 401  - bad key");
  stubFetch([() => new Response("<html>oops</html>", { status: 502, statusText: "Bad Gateway" })]);
  await expect(chatCompletion(openai(), [])).rejects.toThrow("API 请求失败: 502 Bad Gateway - <html>oops</html>");
  stubFetch([() => json({ code: 7 }, 500)]);
  await expect(chatCompletion(openai(), [])).rejects.toThrow('API 请求失败: 500  - {"code":7}');
  stubFetch([() => new Response("not json", { status: 200 })]);
  await expect(chatCompletion(openai(), [])).rejects.toThrow(/^API 返回了无效的 JSON 响应: /);
  stubFetch([openaiAnswer("   ")]);
  await expect(chatCompletion(openai(), [])).rejects.toThrow(EMPTY_CONTENT);
  await expect(chatCompletion({ ...openai(), provider: "nope" }, [])).rejects.toThrow("不支持的供应商");
});

it("sends a failed direct fetch again through the proxy inside the shell only", async () => {
  vi.stubGlobal("fetch", async () => {
    throw new TypeError("Failed to fetch");
  });
  await expect(chatCompletion(openai(), [])).rejects.toThrow("Failed to fetch");

  core = installFakeCore({
    proxy_http_request: () => ({
      status: 200,
      status_text: "OK",
      headers: { "content-type": "application/json" },
      body: JSON.stringify({ choices: [{ message: { content: "via core" } }] }),
    }),
  });
  expect(await chatCompletion(openai(), [{ role: "user", content: "x".repeat(5000) }])).toBe("via core");
  const request = core.called("proxy_http_request")[0]!.request as Record<string, unknown>;
  expect(request).toMatchObject({ url: "https://llm.example/v1/chat/completions", method: "POST", timeout_ms: 60000 });

  vi.stubGlobal("fetch", async () => {
    throw new TypeError("Invalid header value");
  });
  await expect(chatCompletion(openai(), [])).rejects.toThrow("Invalid header value");
  expect(core.called("proxy_http_request")).toHaveLength(1);
});

it("times out a direct exchange with the chat limit", async () => {
  vi.useFakeTimers();
  vi.stubGlobal(
    "fetch",
    (_url: string, init: RequestInit) =>
      new Promise((_, reject) => init.signal!.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError")))),
  );
  const pending = chatCompletion(openai({ testSettings: { timeout: 1000 } }), [{ role: "user", content: "x".repeat(4001) }]).catch(
    (e: Error) => e,
  );
  await vi.advanceTimersByTimeAsync(60000);
  expect(((await pending) as Error).message).toBe("请求超时 (60000ms)");
});

it.each([
  [4000, undefined, 180000],
  [4000, 1000, 120000],
  [4001, 1000, 60000],
  [12001, 1000, 120000],
  [30001, 1000, 180000],
  [10, 200000, 200000],
])("a %i-character exchange with timeout %s gets %i ms", (chars, timeout, expected) => {
  const config = openai({ testSettings: timeout === undefined ? undefined : { timeout } });
  expect(chatTimeoutMs(config, [{ role: "user", content: "x".repeat(chars) }])).toBe(expected);
});

it("clamps the token limit", () => {
  const limits = { defaultTokens: 4096, minTokens: 4096, maxTokens: 8000 };
  expect(clampMaxTokens(openai({ maxTokens: 262144 }), limits).maxTokens).toBe(8000);
  expect(clampMaxTokens(openai({ maxTokens: 0 }), limits).maxTokens).toBe(4096);
  expect(clampMaxTokens(openai({ maxTokens: 5000 }), { defaultTokens: 2000 }).maxTokens).toBe(2000);
  expect(clampMaxTokens(openai({ maxTokens: 100 }), { defaultTokens: 2000, minTokens: 50 }).maxTokens).toBe(100);
});

it("picks the enabled complete default, else the first usable record, else fails a call without one", async () => {
  core = installFakeCore();
  await expect(chatCompletion([{ role: "user", content: "x" }])).rejects.toThrow(NO_ACTIVE_MODEL);
  await ModelConfigStore.saveProviderConfig("openai", openai({ enabled: false, is_default: true }));
  await ModelConfigStore.saveProviderConfig("deepseek", { ...createDefaultProviderConfig("deepseek"), enabled: true, is_default: false });
  await ModelConfigStore.saveProviderConfig("custom", { ...createDefaultProviderConfig("custom"), enabled: true, is_default: false });
  await ModelConfigStore.saveProviderConfig("qwen", { ...createDefaultProviderConfig("qwen"), apiKey: "k", enabled: true, is_default: false });
  // The disabled default and the keyless deepseek are skipped; the keyless custom qualifies.
  expect((await getActiveModelConfig())?.provider).toBe("custom");
  await ModelConfigStore.saveProviderConfig("qwen", { ...createDefaultProviderConfig("qwen"), apiKey: "k", enabled: true, is_default: true });
  expect((await getActiveModelConfig())?.provider).toBe("qwen");
});

it("parses model lists of several shapes", () => {
  expect(parseModelList({ data: [{ id: "a" }, "b", { name: "c" }, {}] })).toEqual(["a", "b", "c"]);
  expect(parseModelList({ models: [{ name: "llama3" }] })).toEqual(["llama3"]);
  expect(parseModelList({ result: ["r"] })).toEqual(["r"]);
  expect(parseModelList({ nothing: true })).toEqual([]);
  expect(parseModelList("text")).toEqual([]);
});

it("lists models through the proxy, and knows where no list is offered", async () => {
  expect(await fetchModelList(openai({ provider: "zhipu" }))).toEqual({ success: false, message: zhipuNoList() });
  expect((await fetchModelList({ ...createDefaultProviderConfig("coding_plan"), apiKey: "k" })).message).toBe(
    "Coding Plan 接口通常不提供模型列表，请直接填写套餐支持的模型名后测试。",
  );
  const answers = [
    { status: 200, status_text: "OK", headers: { "content-type": "application/json" }, body: '{"data":[{"id":"m1"},{"id":"m2"}]}' },
    { status: 401, status_text: "Unauthorized", headers: {}, body: '{"error":{"message":"no key"}}' },
    { status: 200, status_text: "OK", headers: {}, body: "" },
  ];
  core = installFakeCore({ proxy_http_request: () => answers.shift() });
  const ok = await fetchModelList(openai());
  expect(ok).toMatchObject({ success: true, models: ["m1", "m2"], model: "m1", provider: "OpenAI", message: "模型列表获取成功" });
  expect(core.called("proxy_http_request")[0]!.request).toMatchObject({ url: "https://llm.example/v1/models", method: "GET", timeout_ms: 30000 });
  expect((await fetchModelList(openai())).message).toBe("连接失败: 401 Unauthorized - no key。当前接口未返回模型列表，请手动填写模型名后继续测试。");
  expect((await fetchModelList({ ...createDefaultProviderConfig("ollama") })).message).toBe(
    "当前接口可能不提供模型列表，请手动填写模型名后继续测试。",
  );
  expect(core.called("proxy_http_request")[2]!.request).toMatchObject({ url: "http://127.0.0.1:11434/api/tags" });
});

it("words connection failures, with the Kimi agent-only refusal apart", () => {
  expect(connectionFailureText(401, "Unauthorized", { error: { message: "bad" } })).toBe("连接失败: 401 Unauthorized - bad");
  expect(connectionFailureText(500, "Internal Server Error", "<b>x</b>")).toBe("连接失败: 500 Internal Server Error - <b>x</b>");
  expect(connectionFailureText(404, "Not Found", { detail: "gone" })).toBe("连接失败: 404 Not Found - gone");
  expect(connectionFailureText(404, "Not Found", {})).toBe("连接失败: 404 Not Found");
  expect(
    connectionFailureText(403, "Forbidden", { error: { message: "kimi for coding is currently only available for coding agents" } }),
  ).toMatch(/^连接失败: Kimi Code 官方限制该权益仅供受支持的 Coding Agent 使用。/);
});
