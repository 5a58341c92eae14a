#include "knowledge/store.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "base/json.h"
#include "fixtures.h"
#include "knowledge/tokenizer.h"

namespace {

using namespace knowledge;

class Store : public ::testing::Test {
 protected:
  std::filesystem::path dir = knowledge_test::temp_dir(std::string("store-") +
                                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
  void TearDown() override { std::filesystem::remove_all(dir); }

  base::Db open() {
    auto db = open_knowledge_db_in(dir);
    EXPECT_TRUE(db.ok()) << (db.ok() ? "" : db.error());
    return std::move(db).value();
  }
  static int64_t scalar(base::Db& db, const std::string& sql) {
    auto st = db.prepare(sql);
    EXPECT_TRUE(st.ok()) << sql;
    auto row = st->step();
    EXPECT_TRUE(row.ok() && *row) << sql;
    return st->int64(0);
  }
  static std::string text(base::Db& db, const std::string& sql) {
    auto st = db.prepare(sql);
    EXPECT_TRUE(st.ok()) << sql;
    auto row = st->step();
    EXPECT_TRUE(row.ok() && *row) << sql;
    return st->text(0);
  }
  static UploadDocumentRequest doc(const std::string& id, const std::string& type = "pdf",
                                   const std::string& folder = "f1", const std::string& time = "2026-12-01") {
    UploadDocumentRequest r;
    r.document_id = id;
    r.document_name = id + ".name";
    r.document_type = type;
    r.upload_time = time;
    r.folder_id = folder;
    return r;
  }
};

TEST_F(Store, FreshOpenCreatesTheSchemaAndIsRepeatable) {
  std::filesystem::remove_all(dir);
  int64_t objects = 0;
  {
    auto db = open();
    EXPECT_TRUE(std::filesystem::exists(dir / "knowledge.db"));
    for (const char* name : {"knowledge_documents", "knowledge_chunks", "knowledge_source_settings", "knowledge_chunks_fts",
                             "idx_knowledge_chunks_document_id", "idx_knowledge_documents_folder_id",
                             "idx_knowledge_documents_relative_path", "idx_knowledge_documents_source_type"})
      EXPECT_EQ(scalar(db, std::string("SELECT COUNT(1) FROM sqlite_master WHERE name = '") + name + "'"), 1) << name;
    EXPECT_NE(text(db, "SELECT sql FROM sqlite_master WHERE name = 'knowledge_chunks_fts'").find("unicode61 remove_diacritics 2"),
              std::string::npos);
    auto cols = db.table_columns("knowledge_documents");
    ASSERT_TRUE(cols.ok());
    EXPECT_EQ(cols->size(), 11u);
    EXPECT_EQ(scalar(db, "PRAGMA foreign_keys"), 1);
    objects = scalar(db, "SELECT COUNT(1) FROM sqlite_master");
  }
  auto db = open();
  EXPECT_EQ(scalar(db, "SELECT COUNT(1) FROM sqlite_master"), objects);
  EXPECT_EQ(db.table_columns("knowledge_chunks")->size(), 8u);
}

TEST_F(Store, LegacyLayoutGainsColumnsAndKeepsRows) {
  {
    auto raw = base::Db::open(dir / "knowledge.db");
    ASSERT_TRUE(raw.ok());
    ASSERT_TRUE(raw->exec("CREATE TABLE knowledge_documents (document_id TEXT PRIMARY KEY, document_name TEXT NOT NULL, "
                          "document_type TEXT NOT NULL, upload_time TEXT NOT NULL, folder_id TEXT NOT NULL)").ok());
    ASSERT_TRUE(raw->exec("CREATE TABLE knowledge_chunks (id TEXT PRIMARY KEY, document_id TEXT NOT NULL, chunk_index "
                          "INTEGER NOT NULL, content TEXT NOT NULL, embedding TEXT NOT NULL, token_count INTEGER, "
                          "FOREIGN KEY(document_id) REFERENCES knowledge_documents(document_id))").ok());
    ASSERT_TRUE(raw->exec("INSERT INTO knowledge_documents VALUES ('old', 'Old.pdf', 'pdf', 't0', 'f0')").ok());
    ASSERT_TRUE(raw->exec("INSERT INTO knowledge_chunks VALUES ('old_chunk_0', 'old', 0, '[Page 2]\n\ntext', '[0.5,0.25]', 3)").ok());
  }
  auto db = open();
  EXPECT_EQ(text(db, "SELECT source_type FROM knowledge_documents"), "legacy");
  EXPECT_EQ(scalar(db, "SELECT is_generated FROM knowledge_documents"), 0);
  auto chunks = load_document_chunks(db, "old");
  ASSERT_TRUE(chunks.ok()) << chunks.error();
  ASSERT_EQ(chunks->size(), 1u);
  const auto& c = (*chunks)[0];
  EXPECT_EQ(c.embedding.values, (std::vector<float>{0.5f, 0.25f}));  // from the JSON text: no blob
  EXPECT_EQ(c.metadata.page_number, 2u);
  EXPECT_EQ(c.metadata.source_label, "PDF 第 2 页");
  EXPECT_EQ(c.metadata.folder_id, "f0");
}

TEST_F(Store, UpsertReplacesEveryColumn) {
  auto db = open();
  auto r = doc("d1");
  r.source_type = "obsidian";
  r.relative_path = "notes/a.md";
  r.source_mtime = 42;
  r.content_hash = "abc";
  r.is_generated = true;
  ASSERT_TRUE(upsert_knowledge_document(db, r).ok());
  EXPECT_EQ(scalar(db, "SELECT is_generated FROM knowledge_documents"), 1);
  auto again = doc("d1", "md", "f2");
  ASSERT_TRUE(upsert_knowledge_document(db, again).ok());
  EXPECT_EQ(scalar(db, "SELECT COUNT(1) FROM knowledge_documents"), 1);
  EXPECT_EQ(text(db, "SELECT source_type || '|' || folder_id || '|' || document_type FROM knowledge_documents"),
            "legacy|f2|md");
  EXPECT_EQ(scalar(db, "SELECT relative_path IS NULL AND source_mtime IS NULL AND is_generated = 0 FROM knowledge_documents"), 1);
}

TEST_F(Store, ChunksRoundTripWithBothEmbeddingForms) {
  auto db = open();
  ASSERT_TRUE(upsert_knowledge_document(db, doc("doc-7")).ok());
  float nan = std::numeric_limits<float>::quiet_NaN();
  auto chunks = build_chunk_record("doc-7", "doc-7.name", "pdf", "2026-12-01", "f1", {"[Page 3]\n\nalpha", "beta"},
                                   {{0.5f, 0.25f}, {nan}});
  ASSERT_TRUE(store_document_chunks(db, "doc-7", chunks).ok());
  EXPECT_EQ(text(db, "SELECT embedding FROM knowledge_chunks WHERE id = 'doc-7_chunk_0'"), "[0.5,0.25]");
  EXPECT_EQ(text(db, "SELECT hex(embedding_blob) FROM knowledge_chunks WHERE id = 'doc-7_chunk_0'"), "0000003F0000803E");
  EXPECT_EQ(text(db, "SELECT embedding FROM knowledge_chunks WHERE id = 'doc-7_chunk_1'"), "[null]");
  EXPECT_EQ(scalar(db, "SELECT COUNT(1) FROM knowledge_chunks_fts WHERE document_id = 'doc-7'"), 2);
  EXPECT_EQ(scalar(db, "SELECT token_count FROM knowledge_chunks WHERE id = 'doc-7_chunk_1'"), 1);
  EXPECT_EQ(text(db, "SELECT metadata_json FROM knowledge_chunks WHERE id = 'doc-7_chunk_0'"),
            R"({"documentType":"pdf","uploadTime":"2026-12-01","folderId":"f1","sourceLabel":"PDF 第 3 页","pageNumber":3,"slideNumber":null,"sheetName":null,"sectionPath":"Page 3"})");

  auto back = load_document_chunks(db, "doc-7");
  ASSERT_TRUE(back.ok()) << back.error();
  ASSERT_EQ(back->size(), 2u);
  EXPECT_EQ((*back)[0].id, "doc-7_chunk_0");
  EXPECT_EQ((*back)[1].id, "doc-7_chunk_1");
  EXPECT_EQ((*back)[0].embedding.values, (std::vector<float>{0.5f, 0.25f}));
  ASSERT_EQ((*back)[1].embedding.values.size(), 1u);
  EXPECT_TRUE(std::isnan((*back)[1].embedding.values[0]));  // exact value kept by the blob
  EXPECT_EQ(base::dump(base::write((*back)[1].embedding)), "[null]");
  EXPECT_EQ((*back)[0].metadata.section_path, "Page 3");
  EXPECT_EQ((*back)[0].document_name, "doc-7.name");
}

TEST_F(Store, FailedStoreKeepsThePreviousChunks) {
  auto db = open();
  // no document row: the foreign key refuses the chunks
  auto orphan = build_chunk_record("ghost", "g", "md", "t", "", {"a"}, {{1.0f}});
  auto st = store_document_chunks(db, "ghost", orphan);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "FOREIGN KEY constraint failed");
  EXPECT_EQ(scalar(db, "SELECT COUNT(1) FROM knowledge_chunks"), 0);
  EXPECT_EQ(scalar(db, "SELECT COUNT(1) FROM knowledge_chunks_fts"), 0);

  ASSERT_TRUE(upsert_knowledge_document(db, doc("d")).ok());
  ASSERT_TRUE(store_document_chunks(db, "d", build_chunk_record("d", "n", "md", "t", "", {"one", "two"}, {{1}, {2}})).ok());
  auto dup = build_chunk_record("d", "n", "md", "t", "", {"x", "y"}, {{1}, {2}});
  dup[1].id = dup[0].id;  // a second chunk with the same id
  auto failed = store_document_chunks(db, "d", dup);
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().find("UNIQUE constraint failed"), std::string::npos) << failed.error();
  auto kept = load_document_chunks(db, "d");
  ASSERT_TRUE(kept.ok());
  ASSERT_EQ(kept->size(), 2u);
  EXPECT_EQ((*kept)[0].content, "one");
  EXPECT_EQ(scalar(db, "SELECT COUNT(1) FROM knowledge_chunks_fts WHERE document_id = 'd'"), 2);

  // an empty list only removes
  ASSERT_TRUE(store_document_chunks(db, "d", {}).ok());
  EXPECT_EQ(scalar(db, "SELECT COUNT(1) FROM knowledge_chunks"), 0);
  EXPECT_EQ(scalar(db, "SELECT COUNT(1) FROM knowledge_chunks_fts"), 0);
}

TEST_F(Store, KeywordRowsFollowTheirChunksWhoeverWroteThem) {
  auto db = open();
  auto keyed = [&] {
    return scalar(db, "SELECT COUNT(1) FROM knowledge_chunks_fts f JOIN knowledge_chunks c ON c.rowid = f.rowid "
                      "AND c.id = f.id");
  };
  auto hits = [&](const char* term) {
    return scalar(db, (std::string("SELECT COUNT(1) FROM knowledge_chunks_fts WHERE knowledge_chunks_fts MATCH '") +
                       term + "'").c_str());
  };
  for (const char* id : {"a", "b", "old", "c"}) ASSERT_TRUE(upsert_knowledge_document(db, doc(id)).ok());
  ASSERT_TRUE(store_document_chunks(db, "a", build_chunk_record("a", "a", "md", "t", "", {"alpha one", "alpha two"},
                                                                {{1}, {2}})).ok());
  ASSERT_TRUE(store_document_chunks(db, "b", build_chunk_record("b", "b", "md", "t", "", {"beta"}, {{1}})).ok());
  EXPECT_EQ(keyed(), 3);
  ASSERT_TRUE(store_document_chunks(db, "a", build_chunk_record("a", "a", "md", "t", "", {"alpha three"}, {{3}})).ok());
  EXPECT_EQ(scalar(db, "SELECT COUNT(1) FROM knowledge_chunks_fts WHERE document_id = 'a'"), 1);
  EXPECT_EQ(hits("one"), 0);
  EXPECT_EQ(keyed(), 2);

  // Rows of an older file, under rowids that are not their chunks'.
  ASSERT_TRUE(db.exec("INSERT INTO knowledge_chunks (rowid, id, document_id, chunk_index, content, embedding) VALUES "
                      "(100, 'old_chunk_0', 'old', 0, 'gamma', '[1]'), (101, 'old_chunk_1', 'old', 1, 'gamma', '[1]');"
                      "INSERT INTO knowledge_chunks_fts (rowid, id, document_id, content) VALUES "
                      "(500, 'old_chunk_0', 'old', 'gamma'), (501, 'old_chunk_1', 'old', 'gamma')")
                  .ok());
  ASSERT_TRUE(store_document_chunks(db, "old", build_chunk_record("old", "o", "md", "t", "", {"delta"}, {{1}})).ok());
  EXPECT_EQ(hits("gamma"), 0);
  EXPECT_EQ(hits("delta"), 1);

  // Another writer's row already under the rowid the next chunk gets.
  ASSERT_TRUE(db.exec("INSERT INTO knowledge_chunks_fts (rowid, id, document_id, content) VALUES "
                      "((SELECT MAX(rowid) + 1 FROM knowledge_chunks), 'stray', 'elsewhere', 'epsilon')")
                  .ok());
  ASSERT_TRUE(store_document_chunks(db, "c", build_chunk_record("c", "c", "md", "t", "", {"zeta"}, {{1}})).ok());
  EXPECT_EQ(hits("zeta"), 1);
  ASSERT_TRUE(store_document_chunks(db, "c", build_chunk_record("c", "c", "md", "t", "", {"eta"}, {{1}})).ok());
  EXPECT_EQ(hits("zeta"), 0);
  EXPECT_EQ(hits("eta"), 1);
  EXPECT_EQ(hits("epsilon"), 1);  // not this document's row

  ASSERT_TRUE(delete_document_rows(db, "old").ok());
  ASSERT_TRUE(delete_document_rows(db, "a").ok());
  EXPECT_EQ(hits("delta"), 0);
  EXPECT_EQ(hits("alpha"), 0);
  EXPECT_EQ(hits("beta"), 1);
}

TEST_F(Store, KeywordRowsOfADocumentWithoutChunksAreRemoved) {
  auto db = open();
  auto hits = [&](const char* term) {
    return scalar(db, std::string("SELECT COUNT(1) FROM knowledge_chunks_fts WHERE knowledge_chunks_fts MATCH '") +
                          term + "'");
  };
  // Index rows left behind without their chunk rows (a store that removed
  // only the chunks), for a document that is deleted and for one stored again.
  for (const char* id : {"gone", "again"}) ASSERT_TRUE(upsert_knowledge_document(db, doc(id)).ok());
  ASSERT_TRUE(db.exec("INSERT INTO knowledge_chunks_fts (id, document_id, content) VALUES "
                      "('gone_chunk_0', 'gone', 'lambda'), ('again_chunk_0', 'again', 'omicron')")
                  .ok());
  ASSERT_TRUE(delete_document_rows(db, "gone").ok());
  EXPECT_EQ(hits("lambda"), 0);
  std::vector<StoredNote> notes(1);
  notes[0].row = doc("again");
  notes[0].chunks = build_chunk_record("again", "n", "md", "t", "", {"sigma"}, {{1}});
  EXPECT_FALSE(store_notes(db, notes, nullptr).front());
  EXPECT_EQ(hits("omicron"), 0);
  EXPECT_EQ(hits("sigma"), 1);
}

TEST_F(Store, ABatchOfNotesLeavesOnlyTheFailingNoteAsItWas) {
  auto db = open();
  // A document row the database refuses, for the row step.
  ASSERT_TRUE(db.exec("CREATE TRIGGER refuse BEFORE INSERT ON knowledge_documents WHEN NEW.document_name = 'refused' "
                      "BEGIN SELECT RAISE(ABORT, 'row refused'); END")
                  .ok());
  auto note = [](const std::string& id, std::vector<std::string> texts) {
    StoredNote n;
    n.row = doc(id);
    std::vector<std::vector<float>> vecs(texts.size(), std::vector<float>{1, 2});
    n.chunks = build_chunk_record(id, id, "md", "t", "", std::move(texts), std::move(vecs));
    return n;
  };
  std::vector<StoredNote> first = {note("a", {"alpha"}), note("b", {"beta old"})};
  for (const auto& o : store_notes(db, first, nullptr)) EXPECT_FALSE(o);

  struct Case {
    const char* name;
    std::function<void(StoredNote&)> spoil;
    StoreStep step;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"duplicate chunk id", [](StoredNote& n) { n.chunks.push_back(n.chunks.front()); }, StoreStep::Chunks,
       "UNIQUE constraint failed"},
      {"refused row", [](StoredNote& n) { n.row.document_id = "new"; n.row.document_name = "refused"; },
       StoreStep::Row, "row refused"},
  };
  for (const auto& c : cases) {
    std::vector<StoredNote> batch = {note("a", {"alpha new", "alpha two"}), note("b", {"beta new"}),
                                     note("c", {"gamma"})};
    c.spoil(batch[1]);
    batch[0].token_counts = {7, 9};  // counts given are stored as given
    const auto outcome = store_notes(db, batch, nullptr);
    ASSERT_EQ(outcome.size(), 3u) << c.name;
    EXPECT_FALSE(outcome[0]) << c.name;
    EXPECT_FALSE(outcome[2]) << c.name;
    ASSERT_TRUE(outcome[1]) << c.name;
    EXPECT_EQ(outcome[1]->step, c.step) << c.name;
    EXPECT_NE(outcome[1]->error.find(c.error), std::string::npos) << c.name << ": " << outcome[1]->error;
    EXPECT_EQ(text(db, "SELECT group_concat(content, '|') FROM (SELECT content FROM knowledge_chunks "
                       "ORDER BY document_id, chunk_index)"),
              "alpha new|alpha two|beta old|gamma")
        << c.name;
    EXPECT_EQ(text(db, "SELECT group_concat(content, '|') FROM (SELECT content FROM knowledge_chunks_fts "
                       "ORDER BY document_id, id)"),
              "alpha new|alpha two|beta old|gamma")
        << c.name;
    EXPECT_EQ(scalar(db, "SELECT SUM(token_count) FROM knowledge_chunks WHERE document_id = 'a'"), 16) << c.name;
    EXPECT_EQ(scalar(db, "SELECT COUNT(1) FROM knowledge_documents WHERE document_id = 'new'"), 0) << c.name;
    ASSERT_TRUE(db.exec("DELETE FROM knowledge_chunks_fts WHERE document_id = 'c'; "
                        "DELETE FROM knowledge_chunks WHERE document_id = 'c'; "
                        "DELETE FROM knowledge_documents WHERE document_id = 'c'")
                    .ok());
  }
}

TEST_F(Store, EmbeddingAndMetadataDecoding) {
  auto db = open();
  ASSERT_TRUE(upsert_knowledge_document(db, doc("d", "pdf", "B")).ok());
  // empty vector: "[]" and an empty (not NULL) blob
  auto empty = build_chunk_record("d", "n", "pdf", "t", "A", {"e"}, {{}});
  ASSERT_TRUE(store_document_chunks(db, "d", empty, nullptr).ok());
  EXPECT_EQ(text(db, "SELECT embedding || typeof(embedding_blob) || length(embedding_blob) FROM knowledge_chunks"), "[]blob0");
  auto st = db.exec(
      "INSERT INTO knowledge_chunks (id, document_id, chunk_index, content, embedding, embedding_blob, metadata_json) VALUES "
      "('r3', 'd', 3, '[Page 9]\n\nz', '[0.5,0.25]', NULL, NULL),"
      "('r1', 'd', 1, 'ten', '[9]', x'0000803F000000400102', '{\"documentType\":\"pdf\",\"uploadTime\":\"t\",\"folderId\":\"A\"}'),"
      "('r2', 'd', 2, 'bad', 'not json', NULL, '{\"uploadTime\":\"t\",\"folderId\":\"A\"}'),"
      "('r4', 'd', 4, 'nul', '[1,null]', NULL, '{\"documentType\":\"x\",\"documentType\":\"y\",\"uploadTime\":\"t\",\"folderId\":\"A\"}')");
  ASSERT_TRUE(st.ok()) << st.error();
  auto rows = load_document_chunks(db, "d");
  ASSERT_TRUE(rows.ok()) << rows.error();
  ASSERT_EQ(rows->size(), 5u);
  std::vector<std::string> ids;
  for (auto& r : *rows) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"d_chunk_0", "r1", "r2", "r3", "r4"}));
  EXPECT_TRUE((*rows)[0].embedding.values.empty());
  EXPECT_EQ((*rows)[1].embedding.values, (std::vector<float>{1.0f, 2.0f}));  // 10-byte blob: two values
  EXPECT_EQ((*rows)[1].metadata.folder_id, "A");                             // stored metadata wins
  EXPECT_FALSE((*rows)[1].metadata.source_label.has_value());
  EXPECT_TRUE((*rows)[2].embedding.values.empty());                          // unparsable text
  EXPECT_EQ((*rows)[2].metadata.folder_id, "B");                             // missing field: rebuilt
  EXPECT_EQ((*rows)[3].embedding.values, (std::vector<float>{0.5f, 0.25f}));
  EXPECT_EQ((*rows)[3].metadata.page_number, 9u);
  EXPECT_TRUE((*rows)[4].embedding.values.empty());                          // null element
  EXPECT_EQ((*rows)[4].metadata.document_type, "pdf");                       // duplicate key: rebuilt
  EXPECT_TRUE(load_document_chunks(db, "nothing").ok());
  EXPECT_TRUE(load_document_chunks(db, "nothing")->empty());
}

TEST_F(Store, TokenCountsWithAndWithoutTokenizer) {
  auto db = open();
  ASSERT_TRUE(upsert_knowledge_document(db, doc("d")).ok());
  auto chunks = build_chunk_record("d", "n", "md", "t", "", {"0123456789", "hello world"}, {{1}, {2}});
  ASSERT_TRUE(store_document_chunks(db, "d", chunks, nullptr).ok());
  EXPECT_EQ(scalar(db, "SELECT token_count FROM knowledge_chunks WHERE id = 'd_chunk_0'"), 3);
  ASSERT_TRUE(store_document_chunks(db, "d", chunks).ok());
  EXPECT_EQ(scalar(db, "SELECT token_count FROM knowledge_chunks WHERE id = 'd_chunk_1'"), 2);
}

TEST_F(Store, DeleteSourceSettingsAndVaultIndex) {
  auto db = open();
  EXPECT_TRUE(delete_document_rows(db, "nobody").ok());
  auto none = load_source_settings(db, "obsidian");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  ASSERT_TRUE(db.exec("INSERT INTO knowledge_source_settings VALUES ('obsidian', '/v', 'out', NULL)").ok());
  auto some = load_source_settings(db, "obsidian");
  ASSERT_TRUE(some.ok() && some->has_value());
  EXPECT_EQ((*some)->vault_root, "/v");
  EXPECT_FALSE((*some)->last_sync_at.has_value());

  auto legacy = doc("legacy");
  legacy.relative_path = "x.md";
  auto note = doc("obsidian:a.md");
  note.source_type = "obsidian";
  note.relative_path = "a.md";
  auto pathless = doc("obsidian:b");
  pathless.source_type = "obsidian";
  for (auto& r : {legacy, note, pathless}) ASSERT_TRUE(upsert_knowledge_document(db, r).ok());
  auto index = load_obsidian_document_index(db);
  ASSERT_TRUE(index.ok());
  ASSERT_EQ(index->size(), 1u);
  EXPECT_EQ((*index)[0].document_id, "obsidian:a.md");
  EXPECT_EQ((*index)[0].source_mtime, 0);
  EXPECT_EQ((*index)[0].content_hash, "");

  ASSERT_TRUE(store_document_chunks(db, "legacy", build_chunk_record("legacy", "n", "md", "t", "", {"a"}, {{1}})).ok());
  ASSERT_TRUE(delete_document_rows(db, "legacy").ok());
  EXPECT_EQ(scalar(db, "SELECT COUNT(1) FROM knowledge_documents WHERE document_id = 'legacy'"), 0);
  EXPECT_EQ(scalar(db, "SELECT COUNT(1) FROM knowledge_chunks_fts"), 0);
}

}  // namespace
