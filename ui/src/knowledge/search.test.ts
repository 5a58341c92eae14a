import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { type EmbeddingConfig, ModelConfigStore, type RerankerConfig } from "../models/config-store";
import { applyLanguage } from "../shared/i18n";
import { installFakeCore, type FakeCore } from "../test-support/fake-core";
import type { KnowledgeSearchResult } from "./commands";
import {
  answerFromKnowledge,
  buildEmbeddingRequest,
  clearStoredSessionScopes,
  EMBEDDING_NOT_READY,
  embedQueryTexts,
  fetchKnowledgeEvidence,
  KNOWLEDGE_NO_HITS,
  KNOWLEDGE_SEARCH_OFF,
  knowledgeAnswerFallback,
  knowledgeLookupForDiagnosis,
  sessionKnowledgeState,
  similarityPercent,
  stripMarkdownMarks,
  WORKBENCH_SESSIONS_KEY,
} from "./search";

const chat = vi.hoisted(() => ({ answer: (): Promise<string> => Promise.resolve("") }));
vi.mock("../models/chat", async (original) => ({
  ...(await original<typeof import("../models/chat")>()),
  chatCompletion: vi.fn(() => chat.answer()),
}));

const embedding = (patch: Partial<EmbeddingConfig> = {}): EmbeddingConfig => ({
  provider: "openai",
  mode: "api",
  apiKey: "sk-e",
  baseUrl: "https://api.openai.com/v1",
  modelName: "text-embedding-3-small",
  enabled: true,
  ...patch,
});

const reranker = (enabled: boolean): RerankerConfig => ({
  provider: "custom",
  mode: "local",
  schema: "custom",
  baseUrl: "http://127.0.0.1:9",
  endpointPath: "/rerank",
  modelName: "r",
  enabled,
});

function hit(n: number, content: string, label?: string): KnowledgeSearchResult {
  return {
    chunk: {
      id: `c${n}`,
      documentId: `d${n}`,
      documentName: `doc${n}.md`,
      content,
      chunkIndex: 0,
      metadata: { documentType: "md", uploadTime: "t", folderId: "f", sourceLabel: label ?? null, pageNumber: null },
    },
    similarity: 0.8765 - n / 100,
    rerankScore: n === 1 ? 0.9 : null,
  };
}

let core: FakeCore;
let hits: KnowledgeSearchResult[];
let fetched: Array<{ url: string; body: unknown }>;

function jsonResponse(value: unknown, status = 200, type = "application/json") {
  return new Response(JSON.stringify(value), { status, headers: { "content-type": type } });
}

beforeEach(() => {
  hits = [];
  fetched = [];
  core = installFakeCore({ query_knowledge_base: () => hits });
  vi.spyOn(ModelConfigStore, "loadEmbeddingConfig").mockResolvedValue(embedding());
  vi.spyOn(ModelConfigStore, "loadRerankerConfig").mockResolvedValue(reranker(false));
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string, init: RequestInit) => {
      fetched.push({ url, body: JSON.parse(String(init.body)) });
      return jsonResponse({ data: [{ index: 0, embedding: [0.1, 0.2] }] });
    }),
  );
  chat.answer = () => Promise.resolve("## 结论\n**重点**：见 [资料1]");
});
afterEach(() => {
  core.uninstall();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("the embedding request", () => {
  it.each([
    ["ollama with /api/", embedding({ provider: "ollama", mode: "local", apiKey: "", baseUrl: "http://127.0.0.1:4321/api/" }), "http://127.0.0.1:4321/api/embed"],
    ["ollama port with /api//", embedding({ provider: "custom", mode: "local", apiKey: "", baseUrl: "http://127.0.0.1:11434/api//" }), "http://127.0.0.1:11434/api//api/embed"],
    ["ollama without scheme", embedding({ provider: "ollama", apiKey: "", baseUrl: "localhost:11434" }), "http://localhost:11434/api/embed"],
    ["local custom without /v1", embedding({ provider: "custom", apiKey: "", baseUrl: "http://LOCALHOST:8000" }), "http://LOCALHOST:8000/v1/embeddings"],
    ["remote api", embedding(), "https://api.openai.com/v1/embeddings"],
    ["finished path", embedding({ baseUrl: "api.x.test/v1/embeddings/" }), "https://api.x.test/v1/embeddings"],
    ["openrouter", embedding({ baseUrl: "https://openrouter.ai" }), "https://openrouter.ai/api/v1/embeddings"],
    ["openrouter /api", embedding({ baseUrl: "https://openrouter.ai/api" }), "https://openrouter.ai/api/v1/embeddings"],
  ])("%s", (_name, config, url) => {
    expect(buildEmbeddingRequest(config, ["q"]).url).toBe(url);
  });

  it("checks key, address and model in that order; a local service needs no key", () => {
    expect(() => buildEmbeddingRequest(embedding({ apiKey: "", baseUrl: "", modelName: "" }), [])).toThrow("Embedding API Key 未配置");
    expect(() => buildEmbeddingRequest(embedding({ baseUrl: " ", modelName: "" }), [])).toThrow("Embedding Base URL 未配置");
    expect(() => buildEmbeddingRequest(embedding({ modelName: "" }), [])).toThrow("Embedding 模型名称未配置");
    expect(() => buildEmbeddingRequest(embedding({ mode: "local", apiKey: "" }), [])).not.toThrow();
  });

  it("sets the headers and body each service expects", () => {
    const plain = buildEmbeddingRequest(embedding({ dimensions: 256 }), ["a", "b"]);
    expect(plain.headers.Authorization).toBe("Bearer sk-e");
    expect(plain.body).toEqual({ input: ["a", "b"], model: "text-embedding-3-small", dimensions: 256 });
    expect(buildEmbeddingRequest(embedding({ baseUrl: "https://open.bigmodel.cn/api/paas/v4" }), []).headers.Authorization).toBe("sk-e");
    expect(buildEmbeddingRequest(embedding({ baseUrl: "https://qianfan.baidubce.com/v2" }), []).headers.Authorization).toBeUndefined();
    const azure = buildEmbeddingRequest(embedding({ baseUrl: "https://x.openai.azure.com/v1", dimensions: 8 }), []);
    expect(azure.body).toEqual({ input: [] });
    const router = buildEmbeddingRequest(embedding({ baseUrl: "https://openrouter.ai/api/v1" }), []);
    expect(router.headers["X-Title"]).toBe("Tessaline");
    expect(router.headers["HTTP-Referer"]).toMatch(/^https?:\/\//);
    const local = buildEmbeddingRequest(embedding({ mode: "local", apiKey: "", dimensions: 8 }), []);
    expect(local.body.dimensions).toBeUndefined();
    expect(local.headers.Authorization).toBeUndefined();
  });
});

describe("embedQueryTexts", () => {
  it("fails without an enabled record and sends nothing", async () => {
    vi.mocked(ModelConfigStore.loadEmbeddingConfig).mockResolvedValue(embedding({ enabled: false }));
    await expect(embedQueryTexts(["q"])).rejects.toThrow(EMBEDDING_NOT_READY);
    expect(fetched).toEqual([]);
  });

  it("sends a query the browser refuses through the core's proxy", async () => {
    vi.mocked(fetch).mockRejectedValueOnce(new TypeError("Failed to fetch"));
    core.handlers.proxy_http_request = () => ({
      status: 200, status_text: "OK", headers: { "content-type": "application/json" }, body: JSON.stringify({ data: [{ embedding: [0.5] }] }),
    });
    expect(await embedQueryTexts(["q"])).toEqual([[0.5]]);
    expect(core.called("proxy_http_request")[0]!.request).toMatchObject({ url: "https://api.openai.com/v1/embeddings", method: "POST" });
  });

  it("orders `data` by index and takes `embeddings` unchanged", async () => {
    vi.mocked(fetch).mockResolvedValueOnce(jsonResponse({ data: [{ index: 1, embedding: [2] }, { embedding: [1] }] }));
    expect(await embedQueryTexts(["a", "b"])).toEqual([[1], [2]]);
    vi.mocked(fetch).mockResolvedValueOnce(jsonResponse({ embeddings: [[3], [4]] }));
    expect(await embedQueryTexts(["a", "b"])).toEqual([[3], [4]]);
  });

  it.each([
    ["a non-JSON answer", () => new Response("<html>", { status: 200, headers: { "content-type": "text/html" } }),
      "Embedding API 返回了非JSON响应。请检查：\n1. Base URL 是否正确: https://api.openai.com/v1\n2. API Key 是否有效\n3. 模型名称是否正确: text-embedding-3-small\n响应类型: text/html"],
    ["an error object", () => jsonResponse({ error: { message: "bad key" } }, 401), "Embedding API 请求失败: HTTP 401 - bad key"],
    ["an error text", () => jsonResponse({ error: "slow down" }, 429), "Embedding API 请求失败: HTTP 429 - slow down"],
    ["no vectors", () => jsonResponse({ data: [] }), "Embedding API 返回数据为空"],
  ])("reports %s", async (_name, answer, message) => {
    vi.mocked(fetch).mockResolvedValueOnce(answer());
    await expect(embedQueryTexts(["q"])).rejects.toThrow(message);
  });
});

describe("the knowledge module", () => {
  const context = { knowledgeConfigured: true, selectedKnowledgeScopes: ["运维/网络"] };

  it("answers the search-off text without embedding anything", async () => {
    const result = await answerFromKnowledge("如何排查", { knowledgeConfigured: false });
    expect(result).toEqual({ success: true, message: KNOWLEDGE_SEARCH_OFF });
    expect(fetched).toEqual([]);
    expect(core.called("query_knowledge_base")).toEqual([]);
  });

  it("queries with topK 8, min 0.4, the scopes and a disabled reranker as null", async () => {
    const result = await answerFromKnowledge("OSPF", context);
    expect(result.message).toBe(KNOWLEDGE_NO_HITS);
    expect(core.called("query_knowledge_base")).toEqual([
      { queryText: "OSPF", queryEmbedding: [0.1, 0.2], topK: 8, minSimilarity: 0.4, scopePaths: ["运维/网络"], rerankerConfig: null },
    ]);
    vi.mocked(ModelConfigStore.loadRerankerConfig).mockResolvedValue(reranker(true));
    await answerFromKnowledge("OSPF", { knowledgeConfigured: true });
    const second = core.called("query_knowledge_base")[1]!;
    expect(second.scopePaths).toEqual([]);
    expect(second.rerankerConfig).toMatchObject({ enabled: true, endpointPath: "/rerank" });
  });

  it("searches only the stored scopes the vault still has", async () => {
    core.handlers.list_obsidian_directories = () => [{ path: "运维/网络", depth: 2, noteCount: 3 }];
    const cases: Array<[string[], string[] | null]> = [
      [["运维/网络", "已删除/旧目录"], ["运维/网络"]],
      [["已删除/旧目录"], null],
      [[], []],
    ];
    for (const [stored, sent] of cases) {
      const before = core.called("query_knowledge_base").length;
      const result = await answerFromKnowledge("OSPF", { knowledgeConfigured: true, selectedKnowledgeScopes: stored });
      const queries = core.called("query_knowledge_base").slice(before);
      expect(queries.map((q) => q.scopePaths), JSON.stringify(stored)).toEqual(sent === null ? [] : [sent]);
      expect(result.message).toBe(KNOWLEDGE_NO_HITS);
    }
  });

  it("answers from the model without Markdown marks, with references", async () => {
    hits = [hit(1, "x".repeat(320), " 第3页 "), hit(2, "邻居状态")];
    let prompt = "";
    const { chatCompletion } = await import("../models/chat");
    vi.mocked(chatCompletion).mockImplementationOnce(async (messages: unknown) => {
      prompt = (messages as Array<{ content: string }>)[0]!.content;
      return "## 结论\n**重点**：见 [资料1]";
    });
    const result = await answerFromKnowledge("OSPF 邻居", context);
    expect(result.message).toBe("结论\n重点：见 [资料1]");
    expect(prompt).toContain("用户问题：OSPF 邻居\n\n资料：\n资料1（来源：doc1.md / 第3页，相似度：86.6%）：\n");
    expect(prompt).toContain("\n\n---\n\n资料2（来源：doc2.md，相似度：85.6%）：\n邻居状态");
    expect(prompt).toContain('4. 列举要点时使用"1. 2. 3."数字编号，不要用"- "或"* "。');
    expect(result.data?.references).toEqual(["doc1.md / 第3页", "doc2.md"]);
    const [first, second] = result.data!.knowledgeRefs;
    expect(first).toMatchObject({ index: 1, documentName: "doc1.md", sourceLabel: " 第3页 ", documentType: "md", rerankScore: 0.9 });
    expect(first!.content).toHaveLength(300);
    expect(first).not.toHaveProperty("pageNumber");
    expect(second).not.toHaveProperty("rerankScore");
  });

  it("falls back to the hits when the model takes longer than 12000 ms", async () => {
    vi.useFakeTimers();
    hits = [hit(1, "OSPF   邻居\n\n卡在 ExStart"), hit(2, "y".repeat(200)), hit(3, "三"), hit(4, "四")];
    chat.answer = () => new Promise(() => {});
    const pending = answerFromKnowledge("OSPF", context);
    await vi.advanceTimersByTimeAsync(11999);
    let settled = false;
    void pending.then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    const lines = (await pending).message.split("\n");
    expect(lines.slice(0, 7)).toEqual([
      "已完成知识库检索，以下内容直接基于已命中的文档片段整理。",
      "问答生成已降级：请求超时 (12000ms)",
      "",
      "检索结论",
      "已命中 4 条相关资料，优先展示最相关的 3 条。",
      "",
      "关键资料",
    ]);
    expect(lines[7]).toBe("1. OSPF 邻居 卡在 ExStart（[资料1]，来源：doc1.md）");
    expect(lines[8]).toBe(`2. ${"y".repeat(160)}...（[资料2]，来源：doc2.md）`);
    expect(lines.at(-2)).toBe("1. 如需更精确回答，请缩小问题范围，例如限定模块、功能点或版本。（用户问题：OSPF）");
  });

  it("passes embedding failures on", async () => {
    vi.mocked(fetch).mockResolvedValueOnce(jsonResponse({ error: "down" }, 503));
    await expect(answerFromKnowledge("q", context)).rejects.toThrow("HTTP 503 - down");
  });
});

describe("the evidence tool", () => {
  it("skips the look-up when search is off", async () => {
    const result = await fetchKnowledgeEvidence("q", { knowledgeConfigured: false });
    expect(result).toEqual({ ok: true, output: { knowledgeRefs: [] }, summary: "未启用知识库检索，跳过知识佐证", riskLevel: "low" });
    expect(await knowledgeLookupForDiagnosis("q", { knowledgeConfigured: false })).toMatchObject({ status: "disabled", summary: "知识库检索未启用" });
  });

  it("asks for 4 hits and cuts long contents with a mark", async () => {
    hits = [hit(1, "z".repeat(301))];
    const result = await fetchKnowledgeEvidence("q", { knowledgeConfigured: true });
    expect(core.called("query_knowledge_base")[0]).toMatchObject({ topK: 4, minSimilarity: 0.4 });
    expect(result.summary).toBe("知识库命中 1 条资料");
    expect(result.output.knowledgeRefs[0]!.content).toBe(`${"z".repeat(300)}\n...（已截断）`);
    expect(result.artifacts?.[0]).toMatchObject({ artifactType: "knowledge-evidence", title: "知识库佐证" });
    const item = result.evidence![0]!;
    expect(item.id).toMatch(/^knowledge_\d+_[0-9a-z]{6}$/);
    expect(item).toMatchObject({ kind: "knowledge", summary: "命中 1 条相关资料", source: "知识库检索" });
    expect(item.details.references[0]).not.toHaveProperty("content");
    expect(item.details.references[0]).not.toHaveProperty("rerankScore");
  });

  it("is read as hit, empty or error by the diagnosis flow", async () => {
    const on = { knowledgeConfigured: true };
    expect(await knowledgeLookupForDiagnosis("q", on)).toMatchObject({ status: "empty", summary: "未检索到知识库佐证" });
    hits = [hit(1, "a")];
    expect(await knowledgeLookupForDiagnosis("q", on)).toMatchObject({ status: "hit", summary: "知识库命中 1 条资料" });
    vi.mocked(ModelConfigStore.loadEmbeddingConfig).mockResolvedValue(null);
    expect(await knowledgeLookupForDiagnosis("q", on)).toEqual({ status: "error", summary: EMBEDDING_NOT_READY, references: [] });
  });
});

describe("texts and sessions", () => {
  it("takes heading and emphasis marks out", () => {
    expect(stripMarkdownMarks("# 一\n## 二\n### 三\n**四**")).toBe("一\n二\n三\n四");
  });

  it("counts the shown hits in the fallback", () => {
    expect(knowledgeAnswerFallback("q", [hit(1, "a")], "boom").split("\n")[4]).toBe("已命中 1 条相关资料，优先展示最相关的 1 条。");
  });

  it("reads old scope fields and clears scopes while keeping every flag", () => {
    expect(sessionKnowledgeState({ selectedKnowledgeFolders: ["a"] })).toEqual({ scopes: ["a"], enabled: true });
    expect(sessionKnowledgeState({ selectedKnowledgeScopes: [], knowledgeSearchEnabled: true })).toEqual({ scopes: [], enabled: true });
    localStorage.setItem(
      WORKBENCH_SESSIONS_KEY,
      JSON.stringify([{ id: "s1", selectedKnowledgeFolders: ["a"] }, { id: "s2", selectedKnowledgeScopes: ["b"], knowledgeSearchEnabled: false }]),
    );
    clearStoredSessionScopes();
    const stored = JSON.parse(localStorage.getItem(WORKBENCH_SESSIONS_KEY)!);
    expect(stored.map(sessionKnowledgeState)).toEqual([{ scopes: [], enabled: true }, { scopes: [], enabled: false }]);
    expect(stored[0].id).toBe("s1");
  });

  it("empties the scopes of every account's sessions", () => {
    localStorage.setItem(`${WORKBENCH_SESSIONS_KEY}:user-a`, JSON.stringify([{ id: "a1", selectedKnowledgeScopes: ["x"], knowledgeSearchEnabled: true }]));
    localStorage.setItem(`${WORKBENCH_SESSIONS_KEY}:user-b`, JSON.stringify([{ id: "b1", selectedKnowledgeScopes: ["y"], knowledgeSearchEnabled: true }]));
    clearStoredSessionScopes();
    for (const account of ["user-a", "user-b"]) {
      const stored = JSON.parse(localStorage.getItem(`${WORKBENCH_SESSIONS_KEY}:${account}`)!);
      expect(stored.map(sessionKnowledgeState)).toEqual([{ scopes: [], enabled: true }]);
    }
    localStorage.removeItem(`${WORKBENCH_SESSIONS_KEY}:user-a`);
    localStorage.removeItem(`${WORKBENCH_SESSIONS_KEY}:user-b`);
  });

  it("names unreadable session records in the interface language", async () => {
    localStorage.setItem(WORKBENCH_SESSIONS_KEY, "{broken");
    try {
      await applyLanguage("en-US");
      expect(() => clearStoredSessionScopes()).toThrow("the workbench's session records cannot be read");
      await applyLanguage("zh-CN");
      expect(() => clearStoredSessionScopes()).toThrow("会话记录无法读取");
    } finally {
      await applyLanguage("zh-CN");
      localStorage.removeItem(WORKBENCH_SESSIONS_KEY);
    }
  });
});

it.each([
  [0.873, "87.3%"],
  [0, "0.0%"],
  [1, "100.0%"],
  [-0.126, null],
  [-12.6, null],
  [3.2, null],
  [Number.NaN, null],
  ["0.5", null],
])("shows the similarity %s as %s", (score, shown) => {
  expect(similarityPercent(score)).toBe(shown);
});
