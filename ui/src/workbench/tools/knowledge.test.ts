// The knowledge tools through the product's services: the knowledge page's
// search with a simulated core, embedding service and model.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { KnowledgeSearchResult } from "../../knowledge";
import { ModelConfigStore } from "../../models/config-store";
import { installFakeCore, type FakeCore } from "../../test-support/fake-core";
import type { ProviderConfig } from "../model";
import { defaultServices, invokeTool, type ToolRun } from ".";

const model: ProviderConfig = { provider: "openai", apiKey: "sk-chat", baseUrl: "http://127.0.0.1:9/v1", modelName: "m" };

function hit(n: number, content: string): KnowledgeSearchResult {
  return {
    chunk: { id: `c${n}`, documentId: `d${n}`, documentName: `ospf-${n}.md`, content, chunkIndex: 0, metadata: { documentType: "md", uploadTime: "t", folderId: "f", sourceLabel: null, pageNumber: null } },
    similarity: 0.9 - n / 10,
    rerankScore: null,
  } as KnowledgeSearchResult;
}

let core: FakeCore;
let chatRequests: number;
let chatBodies: string[];

beforeEach(() => {
  chatRequests = 0;
  chatBodies = [];
  core = installFakeCore({
    query_knowledge_base: () => [hit(1, "OSPF 邻居卡在 ExStart：检查 MTU。"), hit(2, "区域 ID 必须一致。\nlocal-user admin password cipher N0teSecret")],
  });
  vi.spyOn(ModelConfigStore, "loadEmbeddingConfig").mockResolvedValue({
    provider: "openai", mode: "api", apiKey: "sk-e", baseUrl: "http://127.0.0.1:9/v1", modelName: "e", enabled: true,
  } as Awaited<ReturnType<typeof ModelConfigStore.loadEmbeddingConfig>>);
  vi.spyOn(ModelConfigStore, "loadRerankerConfig").mockResolvedValue(null as never);
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string, init?: RequestInit) => {
      if (String(url).endsWith("/embeddings")) {
        return new Response(JSON.stringify({ data: [{ index: 0, embedding: [0.1, 0.2] }] }), { headers: { "content-type": "application/json" } });
      }
      chatRequests += 1;
      chatBodies.push(String(init?.body ?? ""));
      return new Promise<Response>(() => {});
    }),
  );
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  core.uninstall();
});

const run = (patch: Partial<ToolRun> = {}): ToolRun => ({
  intent: "knowledge_query",
  query: "如何排查OSPF邻居故障",
  context: { knowledgeConfigured: true, selectedKnowledgeScopes: ["网络/"] },
  model,
  ...patch,
});

describe("knowledge tools", () => {
  it("a model that does not answer within 12000 ms gives the hits-only fallback", async () => {
    vi.useFakeTimers();
    const pending = invokeTool("knowledge_query", {}, run(), defaultServices());
    await vi.waitFor(() => expect(chatRequests).toBe(1));
    await vi.advanceTimersByTimeAsync(12000);
    const result = await pending;
    expect(result.ok).toBe(true);
    const lines = result.message.split("\n");
    expect(lines[0]).toBe("已完成知识库检索，以下内容直接基于已命中的文档片段整理。");
    expect(lines[1]).toBe("问答生成已降级：请求超时 (12000ms)");
    expect(core.called("query_knowledge_base")[0]).toMatchObject({ topK: 8, minSimilarity: 0.4, scopePaths: ["网络/"], rerankerConfig: null });
    // the notes reach the model with their secrets masked
    expect(chatBodies[0]).toContain("区域 ID 必须一致。");
    expect(chatBodies[0]).not.toContain("N0teSecret");
  });

  it("with knowledge search off nothing is embedded or searched", async () => {
    const result = await invokeTool("knowledge_query", {}, run({ context: { knowledgeConfigured: false } }), defaultServices());
    expect(result.message).toBe("请先完成知识库同步，并在工作台启用知识检索后，再进行知识库查询。");
    expect(core.called("query_knowledge_base")).toEqual([]);
    expect(fetch).not.toHaveBeenCalled();
  });

  it("the evidence look-up asks for four hits and returns them as envelope evidence", async () => {
    const result = await invokeTool("fetch_knowledge_evidence", {}, run(), defaultServices());
    expect(core.called("query_knowledge_base")[0]).toMatchObject({ topK: 4 });
    expect(result).toMatchObject({ ok: true, message: "知识库命中 2 条资料", riskLevel: "low" });
    expect(result.evidence[0]).toMatchObject({ kind: "knowledge", title: "知识库佐证", source: "知识库检索", freshness: "fresh" });
  });
});
