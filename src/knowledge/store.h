// knowledge.db: documents, chunks with both embedding forms, the FTS5 index
// and the knowledge source settings. One connection per operation.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/record.h"
#include "base/sqlite.h"
#include "knowledge/chunk_record.h"

namespace command {
class AppHandle;
}

namespace knowledge {

class Tokenizer;

// One document to index, as the front end or the vault synchronisation gives it.
struct UploadDocumentRequest {
  std::string document_id;
  std::string document_name;
  std::string document_type;
  std::string upload_time;
  std::string folder_id;
  std::string content;
  std::optional<std::string> source_type;
  std::optional<std::string> relative_path;
  std::optional<std::string> absolute_path;
  std::optional<std::string> content_hash;
  std::optional<int64_t> source_mtime;
  std::optional<bool> is_generated;
};
TESS_RECORD(UploadDocumentRequest, "UploadDocumentRequest", TESS_FIELD_AS(document_id, "documentId"),
            TESS_FIELD_AS(document_name, "documentName"), TESS_FIELD_AS(document_type, "documentType"),
            TESS_FIELD_AS(upload_time, "uploadTime"), TESS_FIELD_AS(folder_id, "folderId"),
            TESS_FIELD_AS(content, "content"), TESS_FIELD_AS(source_type, "sourceType"),
            TESS_FIELD_AS(relative_path, "relativePath"), TESS_FIELD_AS(absolute_path, "absolutePath"),
            TESS_FIELD_AS(content_hash, "contentHash"), TESS_FIELD_AS(source_mtime, "sourceMtime"),
            TESS_FIELD_AS(is_generated, "isGenerated"))

struct KnowledgeDocumentInfo {
  std::string document_id;
  std::string document_name;
  std::string document_type;
  std::string upload_time;
  std::string folder_id;
  int64_t chunk_count = 0;
};
TESS_RECORD(KnowledgeDocumentInfo, "KnowledgeDocumentInfo", TESS_FIELD_AS(document_id, "documentId"),
            TESS_FIELD_AS(document_name, "documentName"), TESS_FIELD_AS(document_type, "documentType"),
            TESS_FIELD_AS(upload_time, "uploadTime"), TESS_FIELD_AS(folder_id, "folderId"),
            TESS_FIELD_AS(chunk_count, "chunkCount"))

struct KnowledgeStatsDocument {
  std::string id;
  std::string name;
  int64_t chunk_count = 0;
  std::string folder_id;
  std::string document_type;
};
TESS_RECORD(KnowledgeStatsDocument, "KnowledgeStatsDocument", TESS_FIELD_AS(id, "id"), TESS_FIELD_AS(name, "name"),
            TESS_FIELD_AS(chunk_count, "chunkCount"), TESS_FIELD_AS(folder_id, "folderId"),
            TESS_FIELD_AS(document_type, "documentType"))

struct KnowledgeStats {
  int64_t total_chunks = 0;
  int64_t document_count = 0;
  std::vector<KnowledgeStatsDocument> documents;
};
TESS_RECORD(KnowledgeStats, "KnowledgeStats", TESS_FIELD_AS(total_chunks, "totalChunks"),
            TESS_FIELD_AS(document_count, "documentCount"), TESS_FIELD_AS(documents, "documents"))

struct ObsidianIndexEntry {
  std::string document_id;
  std::string relative_path;
  int64_t source_mtime = 0;
  std::string content_hash;
};

struct KnowledgeSourceSettings {
  std::string source_type;
  std::string vault_root;
  std::string output_dir;
  std::optional<std::string> last_sync_at;
};

// The select list of every chunk query, in the order read_chunk_row reads:
// the eleven chunk columns, then their value types (for the strict reads).
// Use with "FROM knowledge_chunks c JOIN knowledge_documents d ON c.document_id = d.document_id".
extern const char* const kChunkSelectColumns;

base::Result<base::Db> open_knowledge_db(command::AppHandle& app);
// The same on `data_dir` (created when missing).
base::Result<base::Db> open_knowledge_db_in(const std::filesystem::path& data_dir);

base::Status delete_document_rows(base::Db& db, std::string_view document_id);
base::Status upsert_knowledge_document(base::Db& db, const UploadDocumentRequest& request);
// Replaces the document's chunks and index rows in one transaction: a
// failure leaves the old ones in place. `tokenizer` null counts tokens as
// bytes / 3.
base::Status store_document_chunks(base::Db& db, std::string_view document_id,
                                   const std::vector<KnowledgeChunk>& chunks);
base::Status store_document_chunks(base::Db& db, std::string_view document_id,
                                   const std::vector<KnowledgeChunk>& chunks, const Tokenizer* tokenizer);
// The same inside the caller's transaction or savepoint.
base::Status replace_document_chunks(base::Db& db, std::string_view document_id,
                                     const std::vector<KnowledgeChunk>& chunks, const Tokenizer* tokenizer);
base::Result<std::vector<KnowledgeChunk>> load_document_chunks(base::Db& db, std::string_view document_id);
base::Result<std::optional<KnowledgeSourceSettings>> load_source_settings(base::Db& db, std::string_view source_type);
base::Result<std::vector<ObsidianIndexEntry>> load_obsidian_document_index(base::Db& db);

// One note to store with others: its document row and chunks, and the
// chunks' token counts when the chunker gave them (else counted here).
struct StoredNote {
  UploadDocumentRequest row;
  std::vector<KnowledgeChunk> chunks;
  std::vector<size_t> token_counts;
};
enum class StoreStep { Row, Chunks };
struct StoreFailure {
  StoreStep step;
  std::string error;
};
// How many notes the vault synchronisation stores in one transaction.
inline constexpr size_t kNotesPerStore = 64;
inline constexpr size_t kChunksPerStore = 4000;

// Writes every note's row and chunks in one transaction. When one fails the
// transaction is undone and the notes are written again one savepoint each,
// so that note alone is left as it was. One entry per note: empty when the
// note was written (committed), else why not.
std::vector<std::optional<StoreFailure>> store_notes(base::Db& db, const std::vector<StoredNote>& notes,
                                                     const Tokenizer* tokenizer);

// Row mapping of a query selecting kChunkSelectColumns.
base::Result<KnowledgeChunk> read_chunk_row(const base::Stmt& row);
std::vector<float> decode_chunk_embedding(const base::Stmt& row);
base::Result<ChunkMetadata> decode_chunk_metadata(const base::Stmt& row, std::string_view content);

// Packed little-endian 32-bit floats.
std::string pack_embedding(const std::vector<float>& v);

}  // namespace knowledge
