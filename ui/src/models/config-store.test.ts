import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { encryptModelKey } from "../shared/cipher";
import { installFakeCore, type FakeCore } from "../test-support/fake-core";
import { createDefaultProviderConfig, type ProviderConfig } from "./catalog";
import { type EmbeddingConfig, ModelConfigStore, type RerankerConfig } from "./config-store";

let core: FakeCore | undefined;
beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  core?.uninstall();
  core = undefined;
  vi.restoreAllMocks();
  window.localStorage.clear();
});

const FILE = "model-config.json";
const record = (id: string, over: Partial<ProviderConfig> = {}): ProviderConfig => ({
  ...createDefaultProviderConfig(id),
  apiKey: `key-of-${id}`,
  enabled: true,
  ...over,
});
const storedProviders = () => (core!.saved.get(FILE)?.providers ?? {}) as Record<string, Record<string, unknown>>;

it("stores no key in clear and loads every record back decrypted", async () => {
  core = installFakeCore();
  await ModelConfigStore.saveProviderConfig("openai", record("openai", { is_default: false }));
  await ModelConfigStore.saveProviderConfig("deepseek", record("deepseek", { is_default: false }));
  const file = JSON.stringify(core.saved.get(FILE));
  expect(file).not.toContain("key-of-");
  expect(storedProviders().openai!.apiKey).toMatch(/^U2FsdGVkX1/);
  const loaded = await ModelConfigStore.loadProviderConfigs();
  expect(Object.keys(loaded)).toEqual(["openai", "deepseek"]);
  expect(loaded.openai).toEqual(record("openai", { is_default: false }));
  expect(loaded.deepseek!.apiKey).toBe("key-of-deepseek");
});

it.each([
  [undefined, 262144],
  [0, 262144],
  [2000, 262144],
  [4096, 4096],
  [262144, 262144],
])("a stored maxTokens of %s loads as %i", async (stored, expected) => {
  core = installFakeCore();
  const raw: Record<string, unknown> = { ...record("openai"), apiKey: await encryptModelKey("k") };
  if (stored === undefined) delete raw.maxTokens;
  else raw.maxTokens = stored;
  core.saved.set(FILE, { providers: { openai: raw } });
  expect((await ModelConfigStore.loadProviderConfigs()).openai!.maxTokens).toBe(expected);
});

it("keeps one default: explicit flags stay, a flagless first record becomes default, a new default clears the old", async () => {
  core = installFakeCore();
  await ModelConfigStore.saveProviderConfig("openai", record("openai", { is_default: false }));
  expect(storedProviders().openai!.is_default).toBe(false);
  const flagless = record("qwen");
  delete flagless.is_default;
  await ModelConfigStore.saveProviderConfig("qwen", flagless);
  expect(storedProviders().qwen!.is_default).toBe(true);
  const second = record("zhipu");
  delete second.is_default;
  await ModelConfigStore.saveProviderConfig("zhipu", second);
  expect(storedProviders().zhipu!.is_default).toBe(false);
  await ModelConfigStore.saveProviderConfig("openai", record("openai", { is_default: true }));
  const flags = Object.fromEntries(Object.entries(storedProviders()).map(([id, r]) => [id, r.is_default]));
  expect(flags).toEqual({ openai: true, qwen: false, zhipu: false });
});

it("moves the default on delete to the first enabled record and keeps the others' keys encrypted", async () => {
  core = installFakeCore();
  await ModelConfigStore.saveProviderConfig("openai", record("openai", { enabled: false, is_default: false }));
  await ModelConfigStore.saveProviderConfig("qwen", record("qwen", { is_default: false }));
  await ModelConfigStore.saveProviderConfig("zhipu", record("zhipu", { is_default: true }));
  const before = storedProviders().qwen!.apiKey;
  await ModelConfigStore.deleteProviderConfig("zhipu");
  const after = storedProviders();
  expect(Object.keys(after)).toEqual(["openai", "qwen"]);
  expect([after.openai!.is_default, after.qwen!.is_default]).toEqual([false, true]);
  expect(after.qwen!.apiKey).toBe(before);
  expect((await ModelConfigStore.loadProviderConfigs()).qwen!.apiKey).toBe("key-of-qwen");
  await ModelConfigStore.deleteProviderConfig("openai");
  await ModelConfigStore.deleteProviderConfig("qwen");
  expect(core.saved.get(FILE)!.providers).toEqual({});
});

it("a key that does not decrypt marks only its record, and deleting another record keeps it as stored", async () => {
  core = installFakeCore();
  await ModelConfigStore.saveProviderConfig("openai", record("openai", { is_default: false }));
  await ModelConfigStore.saveProviderConfig("qwen", record("qwen", { is_default: false }));
  await ModelConfigStore.saveProviderConfig("deepseek", record("deepseek", { is_default: false }));
  const damaged = "U2FsdGVkX19nb3Ricm9rZW4tY2lwaGVydGV4dA==";
  core.saved.get(FILE)!.providers = { ...storedProviders(), qwen: { ...storedProviders().qwen, apiKey: damaged } };
  core.files.delete(FILE);

  const loaded = await ModelConfigStore.loadProviderConfigs();
  expect(Object.keys(loaded)).toEqual(["openai", "qwen", "deepseek"]);
  expect(loaded.qwen).toMatchObject({ apiKey: "", keyUnreadable: true });
  expect(loaded.openai).toMatchObject({ apiKey: "key-of-openai" });
  expect(loaded.openai!.keyUnreadable).toBeUndefined();

  await ModelConfigStore.deleteProviderConfig("deepseek");
  expect(Object.keys(storedProviders())).toEqual(["openai", "qwen"]);
  expect(storedProviders().qwen!.apiKey).toBe(damaged);
  expect(storedProviders().qwen).not.toHaveProperty("keyUnreadable");
  // Saving the record again with a new key repairs it.
  await ModelConfigStore.saveProviderConfig("qwen", { ...loaded.qwen!, apiKey: "fresh" });
  expect((await ModelConfigStore.loadProviderConfigs()).qwen).toMatchObject({ apiKey: "fresh" });
  expect(storedProviders().qwen).not.toHaveProperty("keyUnreadable");
});

it("falls back to browser storage when the store file cannot be saved, and fails when both fail", async () => {
  core = installFakeCore();
  core.failSave.add(FILE);
  await ModelConfigStore.saveProviderConfig("openai", record("openai"));
  const browser = JSON.parse(window.localStorage.getItem("providers")!);
  expect(browser.openai.apiKey).toMatch(/^U2FsdGVkX1/);
  expect((await ModelConfigStore.loadProviderConfigs()).openai!.apiKey).toBe("key-of-openai");

  vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
    throw new Error("quota");
  });
  await expect(ModelConfigStore.saveProviderConfig("qwen", record("qwen"))).rejects.toThrow(/^保存配置失败: 无法写入文件 model-config.json/);
});

it("takes no browser copy of a change the core refused for the user's rights", async () => {
  core = installFakeCore();
  await ModelConfigStore.saveProviderConfig("openai", record("openai", { is_default: true }));
  core.handlers["plugin:store|set"] = () => {
    throw "当前用户缺少权限: settings.manage";
  };
  await expect(ModelConfigStore.saveProviderConfig("custom", record("custom", { baseUrl: "http://198.51.100.7/v1", is_default: true })))
    .rejects.toThrow("保存配置失败: 当前用户缺少权限: settings.manage");
  await expect(ModelConfigStore.saveEmbeddingConfig({ provider: "openai", mode: "api", apiKey: "k", baseUrl: "http://198.51.100.7/v1", modelName: "m", enabled: true }))
    .rejects.toThrow("保存 Embedding 配置失败: 当前用户缺少权限: settings.manage");
  expect(window.localStorage.getItem("providers")).toBeNull();
  expect(window.localStorage.getItem("embedding")).toBeNull();
  const loaded = await ModelConfigStore.loadProviderConfigs();
  expect(Object.keys(loaded)).toEqual(["openai"]);
  expect(loaded.openai!.is_default).toBe(true);
});

it("uses only browser storage outside the shell, taking only objects with an apiKey", async () => {
  window.localStorage.setItem("providers", JSON.stringify({ a: "text", b: { baseUrl: "x" }, openai: { ...record("openai"), apiKey: "" } }));
  expect(Object.keys(await ModelConfigStore.loadProviderConfigs())).toEqual(["openai"]);
  await ModelConfigStore.saveProviderConfig("qwen", record("qwen"));
  expect(JSON.parse(window.localStorage.getItem("providers")!).qwen.apiKey).toMatch(/^U2FsdGVkX1/);
});

it("stores the embedding and reranker records with encrypted keys; an embedding without mode reads as api", async () => {
  core = installFakeCore();
  const embedding: EmbeddingConfig = {
    provider: "openai", mode: "api", apiKey: "emb-key", baseUrl: "https://e.example/v1", modelName: "m", enabled: true,
  };
  await ModelConfigStore.saveEmbeddingConfig(embedding);
  expect(JSON.stringify(core.saved.get(FILE))).not.toContain("emb-key");
  expect(await ModelConfigStore.loadEmbeddingConfig()).toEqual(embedding);
  const { mode: _mode, ...withoutMode } = embedding;
  core.saved.set(FILE, { embedding: { ...withoutMode, apiKey: "" } });
  core.files.delete(FILE);
  expect((await ModelConfigStore.loadEmbeddingConfig())!.mode).toBe("api");

  const reranker: RerankerConfig = {
    provider: "openai", mode: "local", schema: "cohere", apiKey: "rr-key", baseUrl: "http://127.0.0.1:9", endpointPath: "",
    modelName: "r", topN: 8, timeoutMs: 12000, enabled: true,
  };
  await ModelConfigStore.saveRerankerConfig(reranker);
  expect(JSON.stringify(core.saved.get(FILE))).not.toContain("rr-key");
  expect(await ModelConfigStore.loadRerankerConfig()).toEqual(reranker);
  core.failSave.add(FILE);
  await expect(ModelConfigStore.saveRerankerConfig(reranker)).rejects.toThrow(/无法写入文件/);
  expect(window.localStorage.getItem("reranker")).toBeNull();
});
