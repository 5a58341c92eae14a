import { expect, it } from "vitest";
import { CATEGORY_ORDER, createDefaultProviderConfig, getProvidersByCategory, ProviderCatalog } from "./catalog";
import {
  buildChatHeaders,
  buildProviderHeaders,
  isAnthropicStyle,
  prepareProviderConfig,
  normalizeBaseUrl,
  resolveChatUrl,
  resolveCodingPlanChatUrl,
  resolveMessagesUrl,
  resolveModelName,
  resolveModelsUrl,
  ZHIPU_CHAT_URL,
  zhipuAddressRule,
} from "./rules";


it("lists fourteen providers, each category in its display order", () => {
  expect(ProviderCatalog).toHaveLength(14);
  expect(CATEGORY_ORDER.flatMap((c) => getProvidersByCategory(c).map((p) => p.id))).toEqual([
    "openai", "anthropic", "google", "deepseek", "mistral", "azure", "qwen", "zhipu", "coding_plan", "ollama", "vllm",
    "openrouter", "aihubmix", "custom",
  ]);
  expect(ProviderCatalog.filter((p) => !p.requiresApiKey).map((p) => p.id)).toEqual(["ollama", "vllm", "custom"]);
  expect(() => createDefaultProviderConfig("nope")).toThrow("Unknown provider: nope");
  expect(createDefaultProviderConfig("custom")).toMatchObject({
    provider: "custom", apiKey: "", baseUrl: "http://127.0.0.1:8000", modelName: "custom-model", is_default: false,
    temperature: 0.7, maxTokens: 262144, topP: 1, enabled: false,
    testSettings: { timeout: 30000, retryCount: 0, testMessage: "Hello", autoTestOnSave: false },
  });
});

it.each([
  ["api.example.com/v1/", "https://api.example.com/v1"],
  ["  https://api.example.com  ", "https://api.example.com"],
  ["HTTP://Host:8080/", "HTTP://Host:8080"],
  ["127.0.0.1:11434", "http://127.0.0.1:11434"],
  ["localhost:8000/v1", "http://localhost:8000/v1"],
  ["10.1.2.3:8000", "http://10.1.2.3:8000"],
  ["172.16.0.9", "http://172.16.0.9"],
  ["172.32.0.9", "https://172.32.0.9"],
  ["192.168.1.20:1234/v1", "http://192.168.1.20:1234/v1"],
  ["[::1]:8000", "http://[::1]:8000"],
  ["8.8.8.8", "https://8.8.8.8"],
  ["", ""],
])("normalizeBaseUrl(%j) is %j", (input, expected) => {
  expect(normalizeBaseUrl(input)).toBe(expected);
});

it.each([
  ["https://h/v1", "openai", "https://h/v1/chat/completions"],
  ["https://h", "openai", "https://h/v1/chat/completions"],
  ["https://h/v1/chat/completions/", "openai", "https://h/v1/chat/completions"],
  ["https://h/api/chat", "ollama", "https://h/api/chat"],
  ["https://h/api/generate", "custom", "https://h/api/generate"],
  ["https://anything.example/v1", "zhipu", ZHIPU_CHAT_URL],
  ["https://open.bigmodel.cn/api/coding/paas/v4", "custom", ZHIPU_CHAT_URL],
  ["https://h/v2", "coding_plan", "https://h/v2/chat/completions"],
  ["https://unknown.example", "coding_plan", "https://unknown.example/v1/chat/completions"],
])("resolveChatUrl(%j, %s)", (base, provider, expected) => {
  expect(resolveChatUrl(base, provider)).toBe(expected);
});

it.each([
  ["https://qianfan.baidubce.com/v2/coding", "https://qianfan.baidubce.com/v2/coding/chat/completions"],
  ["https://ark.cn-beijing.volces.com/api/coding", "https://ark.cn-beijing.volces.com/api/coding/chat/completions"],
  ["https://h.example/api/v3", "https://h.example/api/v3/chat/completions"],
  ["https://coding.example.com", "https://coding.example.com/chat/completions"],
  ["https://h.example", "https://h.example/v1/chat/completions"],
])("resolveCodingPlanChatUrl(%j)", (base, expected) => {
  expect(resolveCodingPlanChatUrl(base)).toBe(expected);
});

it.each([
  ["https://h/v1", "openai", "https://h/v1/models"],
  ["https://h", "openai", "https://h/v1/models"],
  ["https://h/v1/models", "openai", "https://h/v1/models"],
  ["https://h/v1/chat/completions", "openai", "https://h/v1/models"],
  ["https://h/completions", "openai", "https://h/models"],
  ["https://h/v1", "coding_plan", ""],
  ["https://h/v1", "zhipu", ""],
])("resolveModelsUrl(%j, %s)", (base, provider, expected) => {
  expect(resolveModelsUrl(base, provider)).toBe(expected);
});

it("recognises the Anthropic style and its messages URL", () => {
  expect(isAnthropicStyle({ provider: "anthropic", baseUrl: "" })).toBe(true);
  expect(isAnthropicStyle({ provider: "coding_plan", baseUrl: "https://api.xiaomimimo.com/anthropic" })).toBe(true);
  expect(isAnthropicStyle({ provider: "coding_plan", baseUrl: "https://api.xiaomimimo.com/v1" })).toBe(false);
  expect(isAnthropicStyle({ provider: "openai", baseUrl: "https://api.xiaomimimo.com/anthropic" })).toBe(false);
  expect(resolveMessagesUrl("https://h/anthropic")).toBe("https://h/anthropic/v1/messages");
  expect(resolveMessagesUrl("https://h/anthropic/v1")).toBe("https://h/anthropic/v1/messages");
  expect(resolveMessagesUrl("https://h/anthropic/messages/")).toBe("https://h/anthropic/messages");
});

it("forces kimi-for-coding on a Kimi coding address only", () => {
  const config = { ...createDefaultProviderConfig("coding_plan"), modelName: "other" };
  expect(resolveModelName({ ...config, baseUrl: " https://API.kimi.com/coding/ " })).toBe("kimi-for-coding");
  expect(resolveModelName({ ...config, baseUrl: "https://api.kimi.com/v1" })).toBe("other");
  expect(resolveModelName({ ...createDefaultProviderConfig("openai"), baseUrl: "https://api.kimi.com/coding", modelName: "x" })).toBe("x");
});

it("builds the provider headers without a blank key and adds Anthropic's in the chat call", () => {
  const openai = { ...createDefaultProviderConfig("openai"), apiKey: "  sk-1  " };
  expect(buildProviderHeaders(openai)).toEqual({
    "Content-Type": "application/json", Accept: "*/*", "User-Agent": "Tessaline/1.0", Authorization: "Bearer sk-1",
  });
  expect(buildProviderHeaders({ ...openai, apiKey: "   " })).not.toHaveProperty("Authorization");
  const router = buildProviderHeaders({ ...createDefaultProviderConfig("openrouter"), apiKey: "k" });
  expect(router["X-Title"]).toBe("Tessaline");
  expect(router["HTTP-Referer"]).toBe(window.location.origin);
  const claude = buildChatHeaders({ ...createDefaultProviderConfig("anthropic"), apiKey: " k " });
  expect(claude).toMatchObject({ "x-api-key": " k ", "anthropic-version": "2023-06-01", Authorization: "Bearer k" });
  expect(buildChatHeaders(openai)).not.toHaveProperty("x-api-key");
});

it.each([
  ["open.bigmodel.cn/api/paas/v4/chat/completions", "https://open.bigmodel.cn/api/paas/v4"],
  ["https://open.bigmodel.cn/api/paas/v4/", "https://open.bigmodel.cn/api/paas/v4"],
  ["https://open.bigmodel.cn/v1", "https://open.bigmodel.cn/api/paas/v4"],
  ["https://open.bigmodel.cn/api/coding/paas/v4/v1", "https://open.bigmodel.cn/api/paas/v4"],
  ["https://open.bigmodel.cn/api/paas/v4/V1/CHAT/COMPLETIONS", "https://open.bigmodel.cn/api/paas/v4"],
  [" proxy.example/v1/ ", "https://proxy.example/v1"],
])("the Zhipu address rule turns %j into %j", (input, expected) => {
  expect(zhipuAddressRule(input)).toBe(expected);
});

it("prepares a record as the form sends it", () => {
  const zhipu = { ...createDefaultProviderConfig("zhipu"), baseUrl: "open.bigmodel.cn/v1/chat/completions" };
  expect(prepareProviderConfig(zhipu).baseUrl).toBe("https://open.bigmodel.cn/api/paas/v4");
  const kimi = { ...createDefaultProviderConfig("coding_plan"), baseUrl: "https://api.kimi.com/coding/", modelName: "x" };
  expect(prepareProviderConfig(kimi)).toMatchObject({ baseUrl: "https://api.kimi.com/coding/", modelName: "kimi-for-coding" });
  const custom = { ...createDefaultProviderConfig("custom"), baseUrl: "host/v1/" };
  expect(prepareProviderConfig(custom).baseUrl).toBe("host/v1/");
});
