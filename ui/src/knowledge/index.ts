// What other areas use of the knowledge base: the search the workbench runs,
// the export of answers into the vault, and the command wrappers' records.
export type {
  ChunkMetadata,
  ExportMarkdownRequest,
  ExportResult,
  KnowledgeChunk,
  KnowledgeSearchResult,
  KnowledgeSourceSettings,
  ObsidianDirectory,
} from "./commands";
export { getObsidianVaultConfig, listObsidianDirectories, queryKnowledgeBase } from "./commands";
export {
  answerFromKnowledge,
  buildEmbeddingRequest,
  buildKnowledgeMaterial,
  buildKnowledgePrompt,
  clearStoredSessionScopes,
  embedQueryTexts,
  EMBEDDING_NOT_READY,
  EVIDENCE_TOP_K,
  fetchKnowledgeEvidence,
  formatKnowledgeSource,
  KNOWLEDGE_ANSWER_TIMEOUT_MS,
  KNOWLEDGE_NO_HITS,
  KNOWLEDGE_SEARCH_OFF,
  KNOWLEDGE_TOP_K,
  knowledgeAnswerFallback,
  knowledgeLookupForDiagnosis,
  MIN_SIMILARITY,
  searchKnowledge,
  currentKnowledgeScopes,
  sessionKnowledgeState,
  stripMarkdownMarks,
  toKnowledgeReference,
  withTimeLimit,
  WORKBENCH_ACTIVE_SESSION_KEY,
  WORKBENCH_SESSIONS_KEY,
} from "./search";
export type {
  KnowledgeContext,
  KnowledgeEvidenceItem,
  KnowledgeLookup,
  KnowledgeLookupStatus,
  KnowledgeModuleResult,
  KnowledgeReference,
  KnowledgeToolResult,
} from "./search";
export { buildVaultExportRequest, canExportAnswer, exportAnswerToVault, readExportDiagnosis } from "./export";
export type { ExportableAnswer, ExportDiagnosis, ExportOptions, ExportOutcome, RootCause, VaultExportRequest } from "./export";
