#include "knowledge/store.h"

#include <cstring>
#include <initializer_list>
#include <system_error>

#include "base/json.h"
#include "knowledge/tokenizer.h"
#include "command/app_handle.h"

namespace knowledge {
namespace {

constexpr const char* kSchema[] = {
    "CREATE TABLE IF NOT EXISTS knowledge_documents ("
    " document_id TEXT PRIMARY KEY,"
    " document_name TEXT NOT NULL,"
    " document_type TEXT NOT NULL,"
    " upload_time TEXT NOT NULL,"
    " folder_id TEXT NOT NULL,"
    " source_type TEXT NOT NULL DEFAULT 'legacy',"
    " relative_path TEXT,"
    " absolute_path TEXT,"
    " source_mtime INTEGER,"
    " content_hash TEXT,"
    " is_generated INTEGER NOT NULL DEFAULT 0)",
    "CREATE TABLE IF NOT EXISTS knowledge_source_settings ("
    " source_type TEXT PRIMARY KEY,"
    " vault_root TEXT NOT NULL,"
    " output_dir TEXT NOT NULL,"
    " last_sync_at TEXT)",
    "CREATE TABLE IF NOT EXISTS knowledge_chunks ("
    " id TEXT PRIMARY KEY,"
    " document_id TEXT NOT NULL,"
    " chunk_index INTEGER NOT NULL,"
    " content TEXT NOT NULL,"
    " embedding TEXT NOT NULL,"
    " token_count INTEGER,"
    " embedding_blob BLOB,"
    " metadata_json TEXT,"
    " FOREIGN KEY(document_id) REFERENCES knowledge_documents(document_id))",
};

// Additive migrations of older layouts; on a current file each one fails
// because the column exists, which is expected and ignored.
constexpr const char* kMigrations[] = {
    "ALTER TABLE knowledge_chunks ADD COLUMN embedding_blob BLOB",
    "ALTER TABLE knowledge_chunks ADD COLUMN metadata_json TEXT",
    "ALTER TABLE knowledge_documents ADD COLUMN source_type TEXT NOT NULL DEFAULT 'legacy'",
    "ALTER TABLE knowledge_documents ADD COLUMN relative_path TEXT",
    "ALTER TABLE knowledge_documents ADD COLUMN absolute_path TEXT",
    "ALTER TABLE knowledge_documents ADD COLUMN source_mtime INTEGER",
    "ALTER TABLE knowledge_documents ADD COLUMN content_hash TEXT",
    "ALTER TABLE knowledge_documents ADD COLUMN is_generated INTEGER NOT NULL DEFAULT 0",
};

// The change log of the rows the query keeps in memory: a document's entry
// moves to the newest generation when its chunks or its name or path change,
// so the kept vectors are read again for those documents only. Chunk
// inserts are logged by their writer (a trigger on them would make every
// insert keep a statement journal, a third of the storing time); deletes
// and updates are logged by triggers, whoever runs them.
#define TESS_LOG(id) \
  "DELETE FROM knowledge_changes WHERE document_id = " id "; INSERT INTO knowledge_changes (document_id) VALUES (" id ");"
constexpr const char* kIndexes[] = {
    "CREATE INDEX IF NOT EXISTS idx_knowledge_chunks_document_id ON knowledge_chunks(document_id)",
    "CREATE INDEX IF NOT EXISTS idx_knowledge_documents_folder_id ON knowledge_documents(folder_id)",
    "CREATE INDEX IF NOT EXISTS idx_knowledge_documents_relative_path ON knowledge_documents(relative_path)",
    "CREATE INDEX IF NOT EXISTS idx_knowledge_documents_source_type ON knowledge_documents(source_type)",
    "CREATE VIRTUAL TABLE IF NOT EXISTS knowledge_chunks_fts USING fts5("
    " id UNINDEXED, document_id UNINDEXED, content, tokenize = 'unicode61 remove_diacritics 2')",
    // The counter of an earlier layout, bumped by a trigger per row.
    "DROP TRIGGER IF EXISTS knowledge_chunks_insert_generation",
    "DROP TRIGGER IF EXISTS knowledge_chunks_update_generation",
    "DROP TRIGGER IF EXISTS knowledge_chunks_delete_generation",
    "DROP TRIGGER IF EXISTS knowledge_documents_update_generation",
    "DROP TRIGGER IF EXISTS knowledge_documents_delete_generation",
    "DROP TABLE IF EXISTS knowledge_generation",
    "CREATE TABLE IF NOT EXISTS knowledge_changes ("
    " generation INTEGER PRIMARY KEY AUTOINCREMENT, document_id TEXT NOT NULL UNIQUE)",
    "CREATE TRIGGER IF NOT EXISTS knowledge_chunks_update_log AFTER UPDATE ON knowledge_chunks BEGIN "
    TESS_LOG("OLD.document_id") TESS_LOG("NEW.document_id") " END",
    "CREATE TRIGGER IF NOT EXISTS knowledge_chunks_delete_log AFTER DELETE ON knowledge_chunks BEGIN "
    TESS_LOG("OLD.document_id") " END",
    "CREATE TRIGGER IF NOT EXISTS knowledge_documents_update_log AFTER UPDATE ON knowledge_documents "
    "WHEN OLD.document_id IS NOT NEW.document_id OR OLD.document_name IS NOT NEW.document_name "
    "OR OLD.relative_path IS NOT NEW.relative_path BEGIN " TESS_LOG("OLD.document_id") TESS_LOG("NEW.document_id")
    " END",
    "CREATE TRIGGER IF NOT EXISTS knowledge_documents_delete_log AFTER DELETE ON knowledge_documents BEGIN "
    TESS_LOG("OLD.document_id") " END",
};
#undef TESS_LOG

// Positions of the type columns after the eleven value columns.
enum TypeCol { kTypeId = 11, kTypeDocId, kTypeName, kTypeContent, kTypeIndex, kTypeBlob, kTypeEmbedding };

base::Result<std::string> strict_text(const base::Stmt& row, int col, int type_col, const char* name) {
  std::string type = row.text(type_col);
  if (type != "text") return base::err("invalid column type " + type + " at index: " + std::to_string(col) +
                                       ", name: " + name);
  return row.text(col);
}

// Runs each statement with `document_id` as ?1, inside the caller's transaction.
base::Status run_for_document(base::Db& db, std::initializer_list<const char*> statements,
                              std::string_view document_id) {
  for (const char* sql : statements) {
    TESS_ASSIGN(auto st, db.prepare(sql));
    st.bind(1, document_id);
    TESS_TRY(st.run());
  }
  return {};
}

constexpr const char* kDeleteChunks = "DELETE FROM knowledge_chunks WHERE document_id = ?1";
constexpr const char* kDeleteIndexRows = "DELETE FROM knowledge_chunks_fts WHERE document_id = ?1";
constexpr const char* kUpsertDocument =
    "INSERT INTO knowledge_documents (document_id, document_name, document_type, upload_time, "
    "folder_id, source_type, relative_path, absolute_path, source_mtime, content_hash, "
    "is_generated) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11) "
    "ON CONFLICT(document_id) DO UPDATE SET document_name = excluded.document_name, "
    "document_type = excluded.document_type, upload_time = excluded.upload_time, "
    "folder_id = excluded.folder_id, source_type = excluded.source_type, "
    "relative_path = excluded.relative_path, absolute_path = excluded.absolute_path, "
    "source_mtime = excluded.source_mtime, content_hash = excluded.content_hash, "
    "is_generated = excluded.is_generated";

// The statements of a run of document writes, prepared once for all of them.
class DocumentWriter {
 public:
  static base::Result<DocumentWriter> prepare(base::Db& db) {
    DocumentWriter w(db);
    TESS_ASSIGN(w.exists_, db.prepare("SELECT 1 FROM knowledge_documents WHERE document_id = ?1"));
    TESS_ASSIGN(w.upsert_, db.prepare(kUpsertDocument));
    TESS_ASSIGN(w.insert_document_,
                db.prepare("INSERT INTO knowledge_documents (document_id, document_name, document_type, upload_time, "
                           "folder_id, source_type, relative_path, absolute_path, source_mtime, content_hash, "
                           "is_generated) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)"));
    TESS_ASSIGN(w.update_document_,
                db.prepare("UPDATE knowledge_documents SET document_name = ?2, document_type = ?3, upload_time = ?4, "
                           "folder_id = ?5, source_type = ?6, relative_path = ?7, absolute_path = ?8, "
                           "source_mtime = ?9, content_hash = ?10, is_generated = ?11 WHERE document_id = ?1"));
    TESS_ASSIGN(w.log_, db.prepare("INSERT OR REPLACE INTO knowledge_changes (document_id) VALUES (?1)"));
    TESS_ASSIGN(w.chunk_rows_, db.prepare("SELECT rowid, id FROM knowledge_chunks WHERE document_id = ?1"));
    TESS_ASSIGN(w.index_by_rowid_, db.prepare("DELETE FROM knowledge_chunks_fts WHERE rowid = ?1 AND id = ?2"));
    TESS_ASSIGN(w.index_by_document_, db.prepare(kDeleteIndexRows));
    TESS_ASSIGN(w.chunks_by_document_, db.prepare(kDeleteChunks));
    TESS_ASSIGN(w.insert_, db.prepare("INSERT INTO knowledge_chunks (id, document_id, chunk_index, content, "
                                      "embedding, token_count, embedding_blob, metadata_json) "
                                      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"));
    TESS_ASSIGN(w.index_, db.prepare("INSERT INTO knowledge_chunks_fts (rowid, id, document_id, content) "
                                     "VALUES (?4, ?1, ?2, ?3)"));
    // Only when another writer left an index row under that rowid.
    TESS_ASSIGN(w.unkeyed_,
                db.prepare("INSERT INTO knowledge_chunks_fts (id, document_id, content) VALUES (?1, ?2, ?3)"));
    return w;
  }

  base::Result<bool> document_exists(std::string_view document_id) {
    TESS_TRY(exists_.reset());
    exists_.bind(1, document_id);
    return exists_.step();
  }

  base::Status upsert(const UploadDocumentRequest& r) { return write_document(upsert_, r); }

  // The chunks of a document changed: the kept vectors read it again.
  base::Status log_change(std::string_view document_id) {
    TESS_TRY(log_.reset());
    log_.bind(1, document_id);
    return log_.run();
  }


  // A chunk's keyword index row carries the chunk's rowid, so the rows of one
  // document are found through the chunk table's document index; a search by
  // the unindexed document_id column reads the whole index. That search still
  // runs when the rowids miss rows (written before, or by another writer),
  // and for a document without chunk rows that may have index rows left:
  // `may_have_rows` is false only for a document written for the first time.
  base::Status delete_chunks(std::string_view document_id, bool may_have_rows) {
    TESS_TRY(chunk_rows_.reset());
    chunk_rows_.bind(1, document_id);
    size_t rows = 0, found = 0;
    for (;;) {
      TESS_ASSIGN(bool more, chunk_rows_.step());
      if (!more) break;
      ++rows;
      TESS_TRY(index_by_rowid_.reset());
      index_by_rowid_.bind(1, chunk_rows_.int64(0)).bind(2, chunk_rows_.text(1));
      TESS_TRY(index_by_rowid_.run());
      found += static_cast<size_t>(db_->changes());
    }
    TESS_TRY(chunk_rows_.reset());
    if (found < rows || (rows == 0 && may_have_rows)) {
      TESS_TRY(index_by_document_.reset());
      index_by_document_.bind(1, document_id);
      TESS_TRY(index_by_document_.run());
    }
    if (rows == 0) return {};
    TESS_TRY(chunks_by_document_.reset());
    chunks_by_document_.bind(1, document_id);
    return chunks_by_document_.run();
  }

  // `counts` holds each chunk's token count, or is empty.
  base::Status insert_chunks(const std::vector<KnowledgeChunk>& chunks, const std::vector<size_t>& counts,
                             const Tokenizer* tokenizer) {
    static const char kEmpty = 0;
    const bool counted = counts.size() == chunks.size();
    std::string metadata, blob;
    for (size_t i = 0; i < chunks.size(); ++i) {
      const KnowledgeChunk& c = chunks[i];
      const std::string embedding = embedding_json_text(c.embedding.values);
      metadata = base::dump(base::write(c.metadata));
      blob = pack_embedding(c.embedding.values);
      const int64_t tokens = counted     ? static_cast<int64_t>(counts[i])
                             : tokenizer ? static_cast<int64_t>(tokenizer->count(c.content))
                                         : static_cast<int64_t>(c.content.size() / 3);
      TESS_TRY(insert_.reset());
      insert_.bind(1, c.id)
          .bind(2, c.document_id)
          .bind(3, static_cast<int64_t>(c.chunk_index))
          .bind(4, c.content)
          .bind(5, embedding)
          .bind(6, tokens)
          .bind_blob(7, blob.empty() ? static_cast<const void*>(&kEmpty) : blob.data(), blob.size())
          .bind(8, metadata);
      TESS_TRY(insert_.run());
      TESS_TRY(index_.reset());
      index_.bind(1, c.id).bind(2, c.document_id).bind(3, c.content).bind(4, db_->last_insert_rowid());
      if (!index_.run().ok()) {
        TESS_TRY(unkeyed_.reset());
        unkeyed_.bind(1, c.id).bind(2, c.document_id).bind(3, c.content);
        TESS_TRY(unkeyed_.run());
      }
    }
    return {};
  }

  // The note's row (an insert or an update: the upsert's update would make
  // every insert keep a statement journal), then its chunks in place of the
  // old ones.
  std::optional<StoreFailure> write_note(const StoredNote& note, const Tokenizer* tokenizer) {
    auto existed = document_exists(note.row.document_id);
    if (!existed.ok()) return StoreFailure{StoreStep::Row, existed.error()};
    if (auto st = write_document(*existed ? update_document_ : insert_document_, note.row); !st.ok())
      return StoreFailure{StoreStep::Row, st.error()};
    if (auto st = delete_chunks(note.row.document_id, *existed); !st.ok())
      return StoreFailure{StoreStep::Chunks, st.error()};
    if (auto st = insert_chunks(note.chunks, note.token_counts, tokenizer); !st.ok())
      return StoreFailure{StoreStep::Chunks, st.error()};
    if (auto st = log_change(note.row.document_id); !st.ok()) return StoreFailure{StoreStep::Chunks, st.error()};
    return std::nullopt;
  }

 private:
  explicit DocumentWriter(base::Db& db) : db_(&db) {}

  static base::Status write_document(base::Stmt& st, const UploadDocumentRequest& r) {
    TESS_TRY(st.reset());
    st.bind(1, r.document_id)
        .bind(2, r.document_name)
        .bind(3, r.document_type)
        .bind(4, r.upload_time)
        .bind(5, r.folder_id)
        .bind(6, r.source_type.value_or("legacy"))
        .bind(7, r.relative_path)
        .bind(8, r.absolute_path)
        .bind(9, r.source_mtime)
        .bind(10, r.content_hash)
        .bind(11, static_cast<int64_t>(r.is_generated.value_or(false) ? 1 : 0));
    return st.run();
  }

  base::Db* db_;
  base::Stmt exists_, upsert_, insert_document_, update_document_, log_, chunk_rows_, index_by_rowid_,
      index_by_document_, chunks_by_document_, insert_, index_, unkeyed_;
};

}  // namespace

const char* const kChunkSelectColumns =
    "c.id, c.document_id, d.document_name, c.content, c.embedding, c.chunk_index, d.document_type, "
    "d.upload_time, d.folder_id, c.embedding_blob, c.metadata_json, "
    "typeof(c.id), typeof(c.document_id), typeof(d.document_name), typeof(c.content), "
    "typeof(c.chunk_index), typeof(c.embedding_blob), typeof(c.embedding)";

base::Result<base::Db> open_knowledge_db_in(const std::filesystem::path& data_dir) {
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  if (ec) return base::err(ec.message());
  TESS_ASSIGN(base::Db db, base::Db::open(data_dir / "knowledge.db"));
  // Pages of 16 KB for a new file (an existing one keeps its own): a chunk
  // row of about 7.5 KB with both vector forms then takes one page instead
  // of a chain, and the log writes a quarter as many frames.
  TESS_TRY(db.exec("PRAGMA page_size=16384"));
  for (const char* sql : kSchema) TESS_TRY(db.exec(sql));
  for (const char* sql : kMigrations) (void)db.exec(sql);
  for (const char* sql : kIndexes) TESS_TRY(db.exec(sql));
  // Write-ahead log with normal syncing: a crash can lose the last commits
  // (the next vault synchronisation indexes those notes again) but never
  // leaves a half-written one, and readers do not wait for writers.
  TESS_TRY(db.exec("PRAGMA journal_mode=WAL"));
  TESS_TRY(db.exec("PRAGMA synchronous=NORMAL"));
  // Room for a batch of notes: pages reach the log once, at the commit,
  // instead of being spilled and written again while the batch grows.
  TESS_TRY(db.exec("PRAGMA cache_size=-16384"));
  // Checkpoints every 4,096 pages (64 MB) instead of every 1,000: a page
  // written again and again by one synchronisation is copied into the file
  // once per checkpoint, and each checkpoint syncs. The log is cut back to
  // that size afterwards.
  TESS_TRY(db.exec("PRAGMA wal_autocheckpoint=4096"));
  TESS_TRY(db.exec("PRAGMA journal_size_limit=67108864"));
  return db;
}

base::Result<base::Db> open_knowledge_db(command::AppHandle& app) {
  auto dir = app.data_dir();
  if (!dir.ok()) return base::err("Failed to get app data dir: " + dir.error());
  return open_knowledge_db_in(dir.value());
}

base::Status delete_document_rows(base::Db& db, std::string_view document_id) {
  // One transaction: a failure removes nothing.
  TESS_ASSIGN(auto tx, base::Transaction::begin(db));
  TESS_ASSIGN(auto writer, DocumentWriter::prepare(db));
  TESS_TRY(writer.delete_chunks(document_id, true));
  TESS_TRY(run_for_document(db, {"DELETE FROM knowledge_documents WHERE document_id = ?1"}, document_id));
  return tx.commit();
}

base::Status upsert_knowledge_document(base::Db& db, const UploadDocumentRequest& r) {
  TESS_ASSIGN(auto writer, DocumentWriter::prepare(db));
  return writer.upsert(r);
}

std::string pack_embedding(const std::vector<float>& v) {
  std::string out(v.size() * 4, '\0');
  for (size_t i = 0; i < v.size(); ++i) {
    uint32_t bits;
    std::memcpy(&bits, &v[i], 4);
    for (int b = 0; b < 4; ++b) out[i * 4 + b] = static_cast<char>((bits >> (8 * b)) & 0xFF);
  }
  return out;
}

base::Status store_document_chunks(base::Db& db, std::string_view document_id,
                                   const std::vector<KnowledgeChunk>& chunks, const Tokenizer* tokenizer) {
  // Deletes and inserts in one transaction, so a failed store keeps the
  // document's previous chunks and index rows.
  TESS_ASSIGN(auto tx, base::Transaction::begin(db));
  TESS_TRY(replace_document_chunks(db, document_id, chunks, tokenizer));
  return tx.commit();
}

base::Status replace_document_chunks(base::Db& db, std::string_view document_id,
                                     const std::vector<KnowledgeChunk>& chunks, const Tokenizer* tokenizer) {
  TESS_ASSIGN(auto writer, DocumentWriter::prepare(db));
  TESS_TRY(writer.delete_chunks(document_id, true));
  TESS_TRY(writer.insert_chunks(chunks, {}, tokenizer));
  return writer.log_change(document_id);
}

base::Status store_document_chunks(base::Db& db, std::string_view document_id,
                                   const std::vector<KnowledgeChunk>& chunks) {
  auto tok = shared_tokenizer();
  return store_document_chunks(db, document_id, chunks, tok.ok() ? *tok : nullptr);
}

std::vector<std::optional<StoreFailure>> store_notes(base::Db& db, const std::vector<StoredNote>& notes,
                                                     const Tokenizer* tokenizer) {
  std::vector<std::optional<StoreFailure>> out(notes.size());
  if (notes.empty()) return out;
  auto fail_all = [&](const std::string& error) {
    for (auto& o : out) o = StoreFailure{StoreStep::Chunks, error};
    return out;
  };
  // First all notes without a savepoint each (a savepoint makes the keyword
  // index write out what it holds, note by note).
  {
    auto tx = base::Transaction::begin(db);
    if (!tx.ok()) return fail_all(tx.error());
    auto writer = DocumentWriter::prepare(db);
    if (!writer.ok()) return fail_all(writer.error());
    bool failed = false;
    for (const StoredNote& note : notes) {
      if (writer->write_note(note, tokenizer)) {
        failed = true;
        break;
      }
    }
    if (!failed) {
      if (auto st = tx->commit(); !st.ok()) return fail_all(st.error());
      return out;
    }
  }
  // A note failed: the batch again, each note in its own savepoint.
  auto tx = base::Transaction::begin(db);
  if (!tx.ok()) return fail_all(tx.error());
  auto writer = DocumentWriter::prepare(db);
  if (!writer.ok()) return fail_all(writer.error());
  for (size_t i = 0; i < notes.size(); ++i) {
    if (auto st = db.exec("SAVEPOINT knowledge_note"); !st.ok()) {
      out[i] = StoreFailure{StoreStep::Row, st.error()};
      continue;
    }
    out[i] = writer->write_note(notes[i], tokenizer);
    if (out[i]) (void)db.exec("ROLLBACK TO knowledge_note");
    if (auto st = db.exec("RELEASE knowledge_note"); !st.ok() && !out[i]) out[i] = StoreFailure{StoreStep::Chunks, st.error()};
  }
  if (auto st = tx->commit(); !st.ok()) {
    for (auto& o : out)
      if (!o) o = StoreFailure{StoreStep::Chunks, st.error()};
  }
  return out;
}

std::vector<float> decode_chunk_embedding(const base::Stmt& row) {
  std::vector<float> out;
  if (row.text(kTypeBlob) == "blob") {
    std::vector<unsigned char> blob = row.blob(9);
    if (!blob.empty()) {
      out.resize(blob.size() / 4);
      for (size_t i = 0; i < out.size(); ++i) {
        uint32_t bits = 0;
        for (int b = 0; b < 4; ++b) bits |= static_cast<uint32_t>(blob[i * 4 + b]) << (8 * b);
        std::memcpy(&out[i], &bits, 4);
      }
      return out;
    }
  }
  std::string text = row.text(kTypeEmbedding) == "text" ? row.text(4) : std::string();
  auto parsed = base::parse_json(text);
  if (!parsed.ok() || !parsed->is_array()) return {};
  for (const auto& v : *parsed) {
    if (!v.is_number()) return {};
    out.push_back(static_cast<float>(v.get<double>()));
  }
  return out;
}

base::Result<ChunkMetadata> decode_chunk_metadata(const base::Stmt& row, std::string_view content) {
  for (int col : {6, 7, 8})
    if (row.is_null(col)) return base::err("invalid column type Null at index: " + std::to_string(col));
  std::optional<std::string> stored = row.opt_text(10);
  if (stored) {
    auto m = base::read_document<ChunkMetadata>(*stored);
    if (m.ok()) return std::move(m).value();
  }
  return chunk_source_label(row.text(6), row.text(7), row.text(8), content);
}

base::Result<KnowledgeChunk> read_chunk_row(const base::Stmt& row) {
  KnowledgeChunk c;
  c.embedding.values = decode_chunk_embedding(row);
  TESS_ASSIGN(c.content, strict_text(row, 3, kTypeContent, "content"));
  TESS_ASSIGN(c.metadata, decode_chunk_metadata(row, c.content));
  TESS_ASSIGN(c.id, strict_text(row, 0, kTypeId, "id"));
  TESS_ASSIGN(c.document_id, strict_text(row, 1, kTypeDocId, "document_id"));
  TESS_ASSIGN(c.document_name, strict_text(row, 2, kTypeName, "document_name"));
  if (row.text(kTypeIndex) != "integer")
    return base::err("invalid column type " + row.text(kTypeIndex) + " at index: 5, name: chunk_index");
  c.chunk_index = static_cast<uint64_t>(row.int64(5));
  return c;
}

base::Result<std::vector<KnowledgeChunk>> load_document_chunks(base::Db& db, std::string_view document_id) {
  TESS_ASSIGN(auto st, db.prepare(std::string("SELECT ") + kChunkSelectColumns +
                                  " FROM knowledge_chunks c JOIN knowledge_documents d ON c.document_id = d.document_id"
                                  " WHERE c.document_id = ?1 ORDER BY c.chunk_index ASC"));
  st.bind(1, document_id);
  std::vector<KnowledgeChunk> out;
  for (;;) {
    TESS_ASSIGN(bool more, st.step());
    if (!more) break;
    TESS_ASSIGN(auto c, read_chunk_row(st));
    out.push_back(std::move(c));
  }
  return out;
}

base::Result<std::optional<KnowledgeSourceSettings>> load_source_settings(base::Db& db, std::string_view source_type) {
  TESS_ASSIGN(auto st, db.prepare("SELECT source_type, vault_root, output_dir, last_sync_at FROM "
                                  "knowledge_source_settings WHERE source_type = ?1 LIMIT 1"));
  st.bind(1, source_type);
  TESS_ASSIGN(bool found, st.step());
  if (!found) return std::optional<KnowledgeSourceSettings>{};
  return std::optional<KnowledgeSourceSettings>(
      KnowledgeSourceSettings{st.text(0), st.text(1), st.text(2), st.opt_text(3)});
}

base::Result<std::vector<ObsidianIndexEntry>> load_obsidian_document_index(base::Db& db) {
  TESS_ASSIGN(auto st, db.prepare("SELECT document_id, relative_path, COALESCE(source_mtime, 0), "
                                  "COALESCE(content_hash, '') FROM knowledge_documents "
                                  "WHERE source_type = 'obsidian' AND relative_path IS NOT NULL"));
  std::vector<ObsidianIndexEntry> out;
  for (;;) {
    TESS_ASSIGN(bool more, st.step());
    if (!more) break;
    out.push_back({st.text(0), st.text(1), st.int64(2), st.text(3)});
  }
  return out;
}

}  // namespace knowledge
