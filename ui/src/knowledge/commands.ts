// The knowledge store's commands as the front end calls them: one plain call
// each, the core's answer unchanged, its error text as the failure.
import type { EmbeddingConfig, RerankerConfig } from "../models/config-store";
import { invoke } from "../platform";

export interface KnowledgeSourceSettings {
  sourceType: string;
  vaultRoot?: string | null;
  outputDir?: string | null;
  lastSyncAt?: string | null;
}

export interface OutputDirectoryStatus {
  outputDir: string;
  absolutePath: string;
  exists: boolean;
}

export interface ObsidianDirectory {
  path: string;
  depth: number;
  noteCount: number;
}

export interface KnowledgeStats {
  totalChunks: number;
  documentCount: number;
}

export type TaskStatusName = "Pending" | "Processing" | "Indexing" | "Ready" | "Failed" | "Cancelled";

/** A task record as `query_task_status` answers it (snake_case keys). */
export interface TaskProgress {
  status: TaskStatusName | string;
  progress: number;
  current_step: string;
  total_chunks?: number | null;
  processed_chunks?: number | null;
  error?: string | null;
}

export interface KnowledgeParseReport {
  totalDocuments: number;
  parsedDocuments: number;
  indexedDocuments: number;
  unchangedDocuments: number;
  emptyDocuments: number;
  failedDocuments: number;
  suspectedScannedDocuments: number;
  tableLikeDocuments: number;
  totalPages: number;
  totalSlides: number;
  totalSheets: number;
  byType: Record<string, number>;
  warnings: string[];
}

export interface ObsidianSyncReport {
  totalNotes: number;
  indexedNotes: number;
  updatedNotes: number;
  deletedNotes: number;
  skippedNotes: number;
  failedNotes: number;
  lastSyncAt?: string | null;
  errors: string[];
  parseQuality?: KnowledgeParseReport | null;
}

export interface ChunkMetadata {
  documentType?: string;
  uploadTime?: string;
  folderId?: string;
  sourceLabel?: string | null;
  pageNumber?: number | null;
  slideNumber?: number | null;
  sheetName?: string | null;
  sectionPath?: string | null;
}

export interface KnowledgeChunk {
  id: string;
  documentId: string;
  documentName: string;
  content: string;
  chunkIndex: number;
  metadata?: ChunkMetadata | null;
}

export interface KnowledgeSearchResult {
  chunk: KnowledgeChunk;
  similarity: number;
  rerankScore?: number | null;
}

export interface KnowledgeQuery {
  queryText: string;
  queryEmbedding: number[];
  topK: number;
  minSimilarity: number;
  scopePaths: string[];
  rerankerConfig: RerankerConfig | null;
}

export interface ExportMarkdownRequest {
  title: string;
  body: string;
  exportType: string;
  createOutputDirIfMissing?: boolean;
}

export interface ExportResult {
  absolutePath: string;
  relativePath: string;
}

export const OUTPUT_DIR = "Tessaline Outputs";

export const getObsidianVaultConfig = () => invoke<KnowledgeSourceSettings | null>("get_obsidian_vault_config");

export const setObsidianVaultConfig = (vaultRoot: string, outputDir: string = OUTPUT_DIR) =>
  invoke<KnowledgeSourceSettings>("set_obsidian_vault_config", { request: { vaultRoot, outputDir } });

/** The core checks the folder as binding it would, binding nothing: a refusal comes before any question. */
export const checkObsidianVaultConfig = (vaultRoot: string, outputDir: string = OUTPUT_DIR) =>
  invoke<KnowledgeSourceSettings>("set_obsidian_vault_config", { request: { vaultRoot, outputDir, checkOnly: true } });

export const syncObsidianVault = (embeddingConfig: EmbeddingConfig, taskId: string) =>
  invoke<ObsidianSyncReport>("sync_obsidian_vault", { embeddingConfig, taskId });

export const listObsidianDirectories = () => invoke<ObsidianDirectory[]>("list_obsidian_directories");

export const queryTaskStatus = (taskId: string) => invoke<TaskProgress | null>("query_task_status", { taskId });

/** Only the knowledge page's cancel control calls it. */
export const cancelTask = (taskId: string) => invoke<boolean>("cancel_task", { taskId });

export const getOutputDirectoryStatus = () =>
  invoke<OutputDirectoryStatus | null>("get_obsidian_output_directory_status");

export const resetLegacyKnowledgeBase = () => invoke<null>("reset_legacy_knowledge_base");

export const getKnowledgeStats = () => invoke<KnowledgeStats>("get_knowledge_stats");

export const queryKnowledgeBase = (query: KnowledgeQuery) =>
  invoke<KnowledgeSearchResult[]>("query_knowledge_base", { ...query });

export const exportMarkdownToObsidian = (request: ExportMarkdownRequest) =>
  invoke<ExportResult>("export_markdown_to_obsidian", { request });
