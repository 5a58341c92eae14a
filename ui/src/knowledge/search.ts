// Knowledge search as the workbench uses it: the query embedded by the web
// view itself, the hybrid query of the core within the session's scopes (with
// the reranker when it is enabled), the answer written from the hits with
// references or, when the model fails, from the hits alone; and the evidence
// look-up of the diagnosis flow.
import { maskSecretsInText } from "../models/mask";
import type { ProviderConfig } from "../models/catalog";
import { type ChatMessage, chatCompletion } from "../models/chat";
import { type EmbeddingConfig, ModelConfigStore } from "../models/config-store";
import { errorText } from "../platform";
import { BrandingConfig } from "../shared/branding";
import { pickText } from "../shared/i18n";
import { fetchWithCoreFallback } from "../shared/proxy-fetch";
import { type KnowledgeSearchResult, listObsidianDirectories, queryKnowledgeBase } from "./commands";

export const KNOWLEDGE_SEARCH_OFF = "请先完成知识库同步，并在工作台启用知识检索后，再进行知识库查询。";
export const KNOWLEDGE_NO_HITS = "知识库中未找到相关内容，请尝试更具体的关键词。";
export const KNOWLEDGE_ANSWER_TIMEOUT_MS = 12000;
export const KNOWLEDGE_TOP_K = 8;
export const EVIDENCE_TOP_K = 4;
export const MIN_SIMILARITY = 0.4;
const EMBED_QUERY_LIMIT_MS = 30000;

/** One retrieval hit as answers carry it (`knowledgeRefs`). */
export interface KnowledgeReference {
  index: number;
  documentName: string;
  sourceLabel?: string;
  documentType?: string;
  pageNumber?: number;
  slideNumber?: number;
  sheetName?: string;
  sectionPath?: string;
  similarity: number;
  rerankScore?: number;
  content: string;
}

/** The two context fields every routed workbench request carries. */
export interface KnowledgeContext {
  knowledgeConfigured: boolean;
  selectedKnowledgeScopes?: string[];
}

export interface KnowledgeModuleResult {
  success: boolean;
  message: string;
  data?: { knowledgeRefs: KnowledgeReference[]; references: string[] };
}

export interface KnowledgeEvidenceItem {
  id: string;
  kind: "knowledge";
  title: string;
  summary: string;
  source: string;
  details: { references: Array<Omit<KnowledgeReference, "rerankScore" | "content">> };
}

export interface KnowledgeToolResult {
  ok: boolean;
  output: { knowledgeRefs: KnowledgeReference[] };
  artifacts?: Array<{ artifactType: "knowledge-evidence"; title: string; content: KnowledgeReference[] }>;
  evidence?: KnowledgeEvidenceItem[];
  summary: string;
  riskLevel: "low";
}

export type KnowledgeLookupStatus = "disabled" | "hit" | "empty" | "error";

export interface KnowledgeLookup {
  status: KnowledgeLookupStatus;
  summary: string;
  references: KnowledgeReference[];
  result?: KnowledgeToolResult;
}

const chars = (text: string) => Array.from(text);
const cut = (text: string, n: number) => chars(text).slice(0, n).join("");

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

// ---- query embedding -----------------------------------------------------------

export const EMBEDDING_NOT_READY = "Embedding 模型未配置或未启用，请先在模型设置中配置";

export interface EmbeddingRequest {
  url: string;
  /** The base address named in error texts. */
  base: string;
  headers: Record<string, string>;
  body: Record<string, unknown>;
}

export function isLocalQueryEmbedding(config: EmbeddingConfig): boolean {
  if (config.mode === "local" || config.provider === "ollama" || config.provider === "vllm") return true;
  if (config.provider !== "custom") return false;
  const url = (config.baseUrl ?? "").toLowerCase();
  return url.includes("localhost") || url.includes("127.0.0.1") || url.includes("0.0.0.0");
}

// The same case-sensitive substrings as the core's embedding client.
const hostFacts = (url: string) => ({
  openrouter: url.includes("openrouter.ai"),
  azure: url.includes("azure.com") || url.includes("openai.azure"),
  zhipu: url.includes("bigmodel.cn") || url.includes("zhipuai.cn"),
  baidu: url.includes("baidubce.com"),
  siliconflow: url.includes("siliconflow"),
});

function pageOrigin(): string {
  return typeof window !== "undefined" && window.location?.origin && window.location.origin !== "null"
    ? window.location.origin
    : "https://tessaline.app";
}

/** The request that embeds `texts` with this record; throws the record's first missing setting. */
export function buildEmbeddingRequest(config: EmbeddingConfig, texts: string[]): EmbeddingRequest {
  const local = isLocalQueryEmbedding(config);
  if (!local && (config.apiKey ?? "") === "") throw new Error("Embedding API Key 未配置");
  if ((config.baseUrl ?? "").trim() === "") throw new Error("Embedding Base URL 未配置");
  if ((config.modelName ?? "") === "") throw new Error("Embedding 模型名称未配置");
  let url = config.baseUrl.trim();
  if (!url.startsWith("http://") && !url.startsWith("https://")) url = (local ? "http://" : "https://") + url;
  if (url.endsWith("/")) url = url.slice(0, -1);
  const facts = hostFacts(url);
  if (facts.openrouter && !url.endsWith("/v1")) {
    if (url.endsWith("/api")) url += "/v1";
    else if (!url.includes("/api")) url += "/api/v1";
  }
  if (facts.siliconflow && !url.includes("/v1") && !url.includes("/api")) url += "/v1";
  const base = url;
  let endpoint: string;
  if (local && (config.provider === "ollama" || /:11434(\/|$)/.test(url))) {
    endpoint = url.endsWith("/api") ? `${url}/embed` : `${url}/api/embed`;
  } else {
    endpoint = url;
    if (local && (config.provider === "vllm" || config.provider === "custom")) {
      if (!endpoint.includes("/v1") && !endpoint.endsWith("/embeddings")) endpoint += "/v1";
    }
    if (!endpoint.endsWith("/embeddings")) endpoint += "/embeddings";
  }
  const key = config.apiKey ?? "";
  const headers: Record<string, string> = { "Content-Type": "application/json" };
  if (key !== "") headers.Authorization = `Bearer ${key}`;
  if (facts.openrouter) {
    headers["HTTP-Referer"] = pageOrigin();
    headers["X-Title"] = BrandingConfig.productName;
  }
  if (facts.zhipu) headers.Authorization = key;
  if (facts.baidu) delete headers.Authorization;
  const body: Record<string, unknown> = { input: texts };
  if (!facts.azure) body.model = config.modelName;
  if (config.dimensions && !facts.azure && !facts.baidu && !local) body.dimensions = config.dimensions;
  return { url: endpoint, base, headers, body };
}

function vectorsOf(answer: unknown): unknown[] {
  if (!isRecord(answer)) return [];
  if (Array.isArray(answer.embeddings)) return answer.embeddings;
  if (Array.isArray(answer.embedding)) return [answer.embedding];
  if (Array.isArray(answer.data)) {
    return answer.data
      .map((item, at) => ({ item, at, index: isRecord(item) && typeof item.index === "number" ? item.index : 0 }))
      .sort((a, b) => a.index - b.index || a.at - b.at)
      .map(({ item }) => (isRecord(item) ? item.embedding : undefined));
  }
  return [];
}

/** One vector per text, from the embedding service of the stored record (the web view's own fetch). */
export async function embedQueryTexts(texts: string[]): Promise<number[][]> {
  const config = await ModelConfigStore.loadEmbeddingConfig();
  if (!config || config.enabled !== true) throw new Error(EMBEDDING_NOT_READY);
  const request = buildEmbeddingRequest(config, texts);
  const init = { method: "POST", headers: request.headers, body: JSON.stringify(request.body) };
  const response = await fetchWithCoreFallback(request.url, init, EMBED_QUERY_LIMIT_MS, "[Embedding]");
  const type = response.headers.get("content-type");
  if (!type || !type.includes("application/json")) {
    throw new Error(
      [
        "Embedding API 返回了非JSON响应。请检查：",
        `1. Base URL 是否正确: ${request.base}`,
        "2. API Key 是否有效",
        `3. 模型名称是否正确: ${config.modelName}`,
        `响应类型: ${type || "未知"}`,
      ].join("\n"),
    );
  }
  if (!response.ok) {
    let detail = "";
    try {
      const answer: unknown = await response.json();
      const error = isRecord(answer) ? answer.error : undefined;
      if (typeof error === "string") detail = ` - ${error}`;
      else if (isRecord(error) && typeof error.message === "string") detail = ` - ${error.message}`;
    } catch {
      // an unreadable body adds nothing
    }
    throw new Error(`Embedding API 请求失败: HTTP ${response.status}${detail}`);
  }
  const vectors = vectorsOf(await response.json());
  if (vectors.length === 0) throw new Error("Embedding API 返回数据为空");
  return vectors as number[][];
}

// ---- retrieval -----------------------------------------------------------------

/** Embeds the query and asks the core's hybrid query within the scopes (empty: the whole base). */
/** The scopes among the vault's current folders (all of them when the folder list could not be read). */
export function currentKnowledgeScopes(scopes: readonly string[], directories: ReadonlyArray<{ path: string }> | null): string[] {
  if (!directories) return [...scopes];
  const known = new Set(directories.map((d) => d.path));
  return scopes.filter((p) => known.has(p));
}

export async function searchKnowledge(
  queryText: string,
  scopePaths: string[] | undefined,
  topK: number,
): Promise<KnowledgeSearchResult[]> {
  // Stored scopes may name folders the vault no longer has: only current ones
  // are searched, and scopes that are all gone find nothing (not everything).
  const scopes = currentKnowledgeScopes(scopePaths ?? [], await listObsidianDirectories().catch(() => null));
  if (scopePaths && scopePaths.length > 0 && scopes.length === 0) return [];
  const [vector] = await embedQueryTexts([queryText]);
  const reranker = await ModelConfigStore.loadRerankerConfig();
  const hits = await queryKnowledgeBase({
    queryText,
    queryEmbedding: vector ?? [],
    topK,
    minSimilarity: MIN_SIMILARITY,
    scopePaths: scopes,
    rerankerConfig: reranker && reranker.enabled === true ? reranker : null,
  });
  return Array.isArray(hits) ? hits : [];
}

/** The document name, then " / " and the trimmed source label when there is one. */
export function formatKnowledgeSource(hit: KnowledgeSearchResult): string {
  const label = (hit.chunk.metadata?.sourceLabel ?? "").trim();
  return label ? `${hit.chunk.documentName} / ${label}` : hit.chunk.documentName;
}

const present = <T>(value: T | null | undefined): value is T => value !== null && value !== undefined;

/** The reference of the hit at `index` (from 1), with the content its caller cut. */
export function toKnowledgeReference(hit: KnowledgeSearchResult, index: number, content: string): KnowledgeReference {
  const meta = hit.chunk.metadata ?? {};
  const ref: KnowledgeReference = { index, documentName: hit.chunk.documentName, similarity: hit.similarity, content };
  if (present(meta.sourceLabel)) ref.sourceLabel = meta.sourceLabel;
  if (present(meta.documentType)) ref.documentType = meta.documentType;
  if (present(meta.pageNumber)) ref.pageNumber = meta.pageNumber;
  if (present(meta.slideNumber)) ref.slideNumber = meta.slideNumber;
  if (present(meta.sheetName)) ref.sheetName = meta.sheetName;
  if (present(meta.sectionPath)) ref.sectionPath = meta.sectionPath;
  if (present(hit.rerankScore)) ref.rerankScore = hit.rerankScore;
  return ref;
}

const percent1 = (similarity: number) => (similarity * 100).toFixed(1);

/** The hits as numbered material blocks for the prompt; secrets written in a note never reach the model. */
export function buildKnowledgeMaterial(hits: KnowledgeSearchResult[]): string {
  return hits
    .map((hit, i) => `资料${i + 1}（来源：${formatKnowledgeSource(hit)}，相似度：${percent1(hit.similarity)}%）：\n${maskSecretsInText(hit.chunk.content)}`)
    .join("\n\n---\n\n");
}

export function buildKnowledgePrompt(query: string, material: string): string {
  return [
    "请基于以下资料回答用户问题。",
    "",
    "格式要求（必须严格遵守）：",
    "1. 禁止使用任何 Markdown 格式符号，包括 **、*、#、##、- 、` 等。",
    "2. 使用纯文本格式，通过换行和数字编号来组织内容。",
    "3. 需要强调的内容用「」包裹，例如「关键概念」。",
    '4. 列举要点时使用"1. 2. 3."数字编号，不要用"- "或"* "。',
    "5. 引用资料时使用 [资料N] 格式，例如 [资料1]、[资料2]。",
    "",
    "内容要求：",
    "1. 仅使用资料内容，避免编造。",
    "2. 回答要点清晰、简洁，分段阐述。",
    '3. 每个要点或段落后标注引用来源，如"...（[资料1]）"。',
    "4. 如果资料不足以回答问题，请明确说明。",
    "",
    `用户问题：${query}`,
    "",
    "资料：",
    material,
  ].join("\n");
}

/** The answer written from the hits alone when the model could not answer. */
export function knowledgeAnswerFallback(query: string, hits: KnowledgeSearchResult[], failure: string): string {
  const shown = hits.slice(0, 3);
  const lines = [
    "已完成知识库检索，以下内容直接基于已命中的文档片段整理。",
    `问答生成已降级：${failure}`,
    "",
    "检索结论",
    `已命中 ${hits.length} 条相关资料，优先展示最相关的 ${shown.length} 条。`,
    "",
    "关键资料",
  ];
  shown.forEach((hit, i) => {
    const flat = hit.chunk.content.replace(/\s+/g, " ").trim();
    const text = chars(flat).length > 160 ? `${cut(flat, 160)}...` : flat;
    lines.push(`${i + 1}. ${text}（[资料${i + 1}]，来源：${formatKnowledgeSource(hit)}）`);
  });
  lines.push(
    "",
    "使用建议",
    `1. 如需更精确回答，请缩小问题范围，例如限定模块、功能点或版本。（用户问题：${query}）`,
    "2. 可点击资料引用查看原文片段，再决定是否继续追问。",
  );
  return lines.join("\n");
}

/** Markdown emphasis and heading marks taken out of a model's answer (longest heading mark first). */
export function stripMarkdownMarks(text: string): string {
  let out = text.split("**").join("");
  for (const mark of ["### ", "## ", "# "]) out = out.split(mark).join("");
  return out;
}

/** Settles with the promise, or fails with "请求超时 (Nms)" after `ms`. */
export function withTimeLimit<T>(promise: Promise<T>, ms: number): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`请求超时 (${ms}ms)`)), ms);
    promise.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (error) => {
        clearTimeout(timer);
        reject(error);
      },
    );
  });
}

/**
 * The workbench's "knowledge" module: an answer from the knowledge base with
 * references. Embedding and retrieval failures are thrown to the caller; a
 * model that fails or takes longer than 12000 ms gives the fallback answer.
 */
export async function answerFromKnowledge(
  query: string,
  context: KnowledgeContext,
  modelConfig?: ProviderConfig | null,
): Promise<KnowledgeModuleResult> {
  if (!context.knowledgeConfigured) return { success: true, message: KNOWLEDGE_SEARCH_OFF };
  const hits = await searchKnowledge(query, context.selectedKnowledgeScopes, KNOWLEDGE_TOP_K);
  if (hits.length === 0) return { success: true, message: KNOWLEDGE_NO_HITS };
  const messages: ChatMessage[] = [{ role: "user", content: buildKnowledgePrompt(query, buildKnowledgeMaterial(hits)) }];
  let answer: string;
  try {
    const asked = modelConfig ? chatCompletion(modelConfig, messages) : chatCompletion(messages);
    answer = await withTimeLimit(asked, KNOWLEDGE_ANSWER_TIMEOUT_MS);
  } catch (error) {
    answer = knowledgeAnswerFallback(query, hits, errorText(error));
  }
  return {
    success: true,
    message: stripMarkdownMarks(answer),
    data: {
      knowledgeRefs: hits.map((hit, i) => toKnowledgeReference(hit, i + 1, cut(hit.chunk.content, 300))),
      references: hits.map(formatKnowledgeSource),
    },
  };
}

const randomBase36 = (n: number) => {
  let out = "";
  while (out.length < n) out += Math.random().toString(36).slice(2);
  return out.slice(0, n);
};

/** The diagnosis flow's evidence tool "fetch_knowledge_evidence"; look-up failures are thrown. */
export async function fetchKnowledgeEvidence(query: string, context: KnowledgeContext): Promise<KnowledgeToolResult> {
  if (!context.knowledgeConfigured) {
    return { ok: true, output: { knowledgeRefs: [] }, summary: "未启用知识库检索，跳过知识佐证", riskLevel: "low" };
  }
  const hits = await searchKnowledge(query, context.selectedKnowledgeScopes, EVIDENCE_TOP_K);
  const refs = hits.map((hit, i) => {
    const content = hit.chunk.content;
    return toKnowledgeReference(hit, i + 1, chars(content).length > 300 ? `${cut(content, 300)}\n...（已截断）` : content);
  });
  const result: KnowledgeToolResult = {
    ok: true,
    output: { knowledgeRefs: refs },
    summary: refs.length > 0 ? `知识库命中 ${refs.length} 条资料` : "未检索到知识库佐证",
    riskLevel: "low",
  };
  if (refs.length > 0) {
    result.artifacts = [{ artifactType: "knowledge-evidence", title: "知识库佐证", content: refs }];
    result.evidence = [
      {
        id: `knowledge_${Date.now()}_${randomBase36(6)}`,
        kind: "knowledge",
        title: "知识库佐证",
        summary: `命中 ${refs.length} 条相关资料`,
        source: "知识库检索",
        details: {
          references: refs.map((ref) => {
            const copy: Partial<KnowledgeReference> = { ...ref };
            delete copy.rerankScore;
            delete copy.content;
            return copy as Omit<KnowledgeReference, "rerankScore" | "content">;
          }),
        },
      },
    ];
  }
  return result;
}

/** The evidence tool as the diagnosis flow reads it: within 12000 ms, one of four states. */
export async function knowledgeLookupForDiagnosis(query: string, context: KnowledgeContext): Promise<KnowledgeLookup> {
  if (!context.knowledgeConfigured) return { status: "disabled", summary: "知识库检索未启用", references: [] };
  try {
    const result = await withTimeLimit(fetchKnowledgeEvidence(query, context), KNOWLEDGE_ANSWER_TIMEOUT_MS);
    if (!result.ok) return { status: "error", summary: result.summary || "知识库检索失败", references: [], result };
    const references = result.output.knowledgeRefs;
    if (references.length > 0) return { status: "hit", summary: result.summary || "已完成知识库检索", references, result };
    return { status: "empty", summary: result.summary || "知识库未命中", references, result };
  } catch (error) {
    return { status: "error", summary: errorText(error), references: [] };
  }
}

// ---- session scopes --------------------------------------------------------------

export const WORKBENCH_SESSIONS_KEY = "operations_workbench_sessions";
export const WORKBENCH_ACTIVE_SESSION_KEY = "operations_workbench_active_session_id";

/** A stored session's scopes and search flag, with the older field names read too. */
export function sessionKnowledgeState(session: unknown): { scopes: string[]; enabled: boolean } {
  if (!isRecord(session)) return { scopes: [], enabled: false };
  const raw = Array.isArray(session.selectedKnowledgeScopes)
    ? session.selectedKnowledgeScopes
    : Array.isArray(session.selectedKnowledgeFolders)
      ? session.selectedKnowledgeFolders
      : [];
  const scopes = raw.filter((s): s is string => typeof s === "string");
  const enabled = typeof session.knowledgeSearchEnabled === "boolean" ? session.knowledgeSearchEnabled : scopes.length > 0;
  return { scopes, enabled };
}

/** Empties every stored session's scope selection, every account's; the search flags stay. */
export function clearStoredSessionScopes(storage: Storage = window.localStorage): void {
  const keys: string[] = [];
  for (let i = 0; i < storage.length; i++) {
    const key = storage.key(i);
    if (key === WORKBENCH_SESSIONS_KEY || key?.startsWith(`${WORKBENCH_SESSIONS_KEY}:`)) keys.push(key);
  }
  for (const key of keys) clearScopesUnder(storage, key);
}

function clearScopesUnder(storage: Storage, key: string): void {
  const text = storage.getItem(key);
  if (text === null) return;
  let sessions: unknown;
  try {
    sessions = JSON.parse(text);
  } catch {
    throw new Error(pickText("会话记录无法读取", "the workbench's session records cannot be read"));
  }
  if (!Array.isArray(sessions)) return;
  const next = sessions.map((s) => {
    if (!isRecord(s)) return s;
    const { enabled } = sessionKnowledgeState(s);
    const copy: Record<string, unknown> = { ...s, selectedKnowledgeScopes: [], knowledgeSearchEnabled: enabled };
    delete copy.selectedKnowledgeFolders;
    return copy;
  });
  storage.setItem(key, JSON.stringify(next));
}

/**
 * A reference's similarity as a percentage, only when it is one (0 to 1);
 * a keyword hit's rank or a negative cosine is no similarity to show: null.
 */
export function similarityPercent(score: unknown): string | null {
  if (typeof score !== "number" || !Number.isFinite(score) || score < 0 || score > 1) return null;
  return `${(score * 100).toFixed(1)}%`;
}
