#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <thread>
#include <limits>

#include "accounts/testing.h"
#include "app/test_dispatch.h"
#include "base/json.h"
#include "base/sqlite.h"
#include "base/text.h"
#include "fixtures.h"
#include "knowledge/store.h"
#include "support/calls.h"

namespace {

using base::Json;
using namespace knowledge;

UploadDocumentRequest request(std::string id, std::string name, std::string type, std::string time, std::string folder) {
  UploadDocumentRequest r;
  r.document_id = std::move(id);
  r.document_name = std::move(name);
  r.document_type = std::move(type);
  r.upload_time = std::move(time);
  r.folder_id = std::move(folder);
  return r;
}

class Commands : public ::testing::Test {
 protected:
  app::TestApp app;
  std::filesystem::path data() { return *app.data_dir(); }

  void login(std::vector<std::string> perms = {"knowledge.read", "knowledge.write"}) {
    accounts::testing::login_with_permissions(app, std::move(perms));
  }
  void TearDown() override { accounts::testing::logout_everyone(); }

  Json ok(std::string_view name, const Json& args = Json::object()) { return test_support::call_ok(app, name, args); }
  std::string fails(std::string_view name, const Json& args = Json::object()) { return test_support::call_fails(app, name, args); }
  base::Db db() { return std::move(open_knowledge_db_in(data())).value(); }
  int64_t count(const std::string& sql) {
    auto d = db();
    auto st = d.prepare(sql);
    EXPECT_TRUE(st.ok());
    EXPECT_TRUE(*st->step());
    return st->int64(0);
  }
  void add_doc(const std::string& id, const std::string& folder, const std::string& time, size_t chunks,
               const std::string& source = "legacy") {
    auto d = db();
    UploadDocumentRequest r = request(id, id + ".md", "md", time, folder);
    r.source_type = source;
    ASSERT_TRUE(upsert_knowledge_document(d, r).ok());
    std::vector<std::string> texts;
    std::vector<std::vector<float>> vecs;
    for (size_t i = 0; i < chunks; ++i) {
      texts.push_back("text " + std::to_string(i));
      vecs.push_back({1.0f});
    }
    ASSERT_TRUE(store_document_chunks(d, id, build_chunk_record(id, id + ".md", "md", time, folder, texts, vecs)).ok());
  }
};

TEST_F(Commands, FreshStatsAndSchema) {
  login({"knowledge.read"});
  EXPECT_EQ(base::dump(ok("get_knowledge_stats")), R"({"totalChunks":0,"documentCount":0,"documents":[]})");
  EXPECT_TRUE(std::filesystem::exists(data() / "knowledge.db"));
  EXPECT_EQ(count("SELECT COUNT(1) FROM sqlite_master WHERE name IN ('knowledge_documents','knowledge_chunks',"
                  "'knowledge_source_settings','knowledge_chunks_fts','idx_knowledge_chunks_document_id',"
                  "'idx_knowledge_documents_folder_id','idx_knowledge_documents_relative_path',"
                  "'idx_knowledge_documents_source_type')"),
            8);
  EXPECT_EQ(base::dump(ok("get_knowledge_documents")), "[]");
  add_doc("a", "f", "t", 2);
  EXPECT_EQ(base::dump(ok("get_knowledge_stats")), R"({"totalChunks":2,"documentCount":1,"documents":[]})");
}

TEST_F(Commands, DocumentChunksWithEmbeddingsAndMetadata) {
  login({"knowledge.read"});
  {
    auto d = db();
    UploadDocumentRequest r = request("doc-7", "Doc 7", "pdf", "2026-12-01", "f1");
    ASSERT_TRUE(upsert_knowledge_document(d, r).ok());
    auto chunks = build_chunk_record("doc-7", "Doc 7", "pdf", "2026-12-01", "f1", {"[Page 3]\n\nalpha", "beta"},
                                     {{0.5f, 0.25f}, {std::numeric_limits<float>::quiet_NaN()}});
    ASSERT_TRUE(store_document_chunks(d, "doc-7", chunks).ok());
  }
  Json v = ok("get_document_chunks", {{"documentId", "doc-7"}});
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0]["id"], "doc-7_chunk_0");
  EXPECT_EQ(v[1]["id"], "doc-7_chunk_1");
  EXPECT_EQ(base::dump(v[0]["embedding"]), "[0.5,0.25]");
  EXPECT_EQ(base::dump(v[1]["embedding"]), "[null]");
  EXPECT_EQ(v[0]["metadata"]["sourceLabel"], "PDF 第 3 页");
  EXPECT_EQ(v[0]["metadata"]["pageNumber"], 3);
  EXPECT_EQ(v[0]["metadata"]["sectionPath"], "Page 3");
  EXPECT_EQ(v[0]["documentName"], "Doc 7");
  EXPECT_EQ(v[1]["chunkIndex"], 1);
  std::vector<std::string> keys;
  for (auto& [k, _] : v[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "documentId", "documentName", "content", "embedding", "chunkIndex", "metadata"}));
  {
    auto d = db();
    auto st = d.prepare("SELECT embedding, hex(embedding_blob) FROM knowledge_chunks WHERE id = 'doc-7_chunk_0'");
    ASSERT_TRUE(st.ok() && *st->step());
    EXPECT_EQ(st->text(0), "[0.5,0.25]");
    EXPECT_EQ(base::ascii_lower(st->text(1)), "0000003f0000803e");
  }
  EXPECT_EQ(base::dump(ok("get_document_chunks", {{"documentId", "nothing"}})), "[]");
  // a row that cannot be read answers the fixed text
  {
    auto d = db();
    ASSERT_TRUE(d.exec("INSERT INTO knowledge_chunks (id, document_id, chunk_index, content, embedding) "
                       "VALUES ('bad', 'doc-7', 'x', 'c', '[]')").ok());
  }
  EXPECT_EQ(fails("get_document_chunks", {{"documentId", "doc-7"}}), "文档不存在");
}

TEST_F(Commands, OldLayoutIsListedAndReadBack) {
  {
    std::filesystem::create_directories(data());
    auto raw = base::Db::open(data() / "knowledge.db");
    ASSERT_TRUE(raw.ok());
    ASSERT_TRUE(raw->exec("CREATE TABLE knowledge_documents (document_id TEXT PRIMARY KEY, document_name TEXT NOT NULL, "
                          "document_type TEXT NOT NULL, upload_time TEXT NOT NULL, folder_id TEXT NOT NULL);"
                          "CREATE TABLE knowledge_chunks (id TEXT PRIMARY KEY, document_id TEXT NOT NULL, chunk_index "
                          "INTEGER NOT NULL, content TEXT NOT NULL, embedding TEXT NOT NULL, token_count INTEGER, "
                          "FOREIGN KEY(document_id) REFERENCES knowledge_documents(document_id));"
                          "INSERT INTO knowledge_documents VALUES ('old', 'Old.xlsx', 'xlsx', '2025-01-01', 'f0');"
                          "INSERT INTO knowledge_chunks VALUES ('old_chunk_0', 'old', 0, '[Sheet: Inventory]\n\n| a |', '[1]', 2);")
                    .ok());
  }
  login({"knowledge.read"});
  Json docs = ok("get_knowledge_documents");
  EXPECT_EQ(base::dump(docs),
            R"([{"documentId":"old","documentName":"Old.xlsx","documentType":"xlsx","uploadTime":"2025-01-01","folderId":"f0","chunkCount":1}])");
  Json chunks = ok("get_document_chunks", {{"documentId", "old"}});
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(base::dump(chunks[0]["metadata"]),
            R"({"documentType":"xlsx","uploadTime":"2025-01-01","folderId":"f0","sourceLabel":"Sheet: Inventory","pageNumber":null,"slideNumber":null,"sheetName":"Inventory","sectionPath":"Sheet: Inventory"})");
  // unknown document: the foreign key refuses, nothing is stored
  auto d = db();
  auto st = store_document_chunks(d, "ghost", build_chunk_record("ghost", "g", "md", "t", "", {"x"}, {{1}}));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "FOREIGN KEY constraint failed");
  EXPECT_EQ(count("SELECT COUNT(1) FROM knowledge_chunks WHERE document_id = 'ghost'"), 0);
}

TEST_F(Commands, ParseDocument) {
  login({"knowledge.read"});
  auto dir = knowledge_test::temp_dir("commands-parse");
  app.pick_in_dialog(dir.string());  // the folder the user chose the documents from
  knowledge_test::write_file(dir / "three.pdf", knowledge_test::make_pdf({"Alpha page one", "", "Gamma page three"}));
  knowledge_test::write_file(dir / "README", "x");
  EXPECT_EQ(base::dump(ok("parse_document", {{"filePath", (dir / "three.pdf").string()}})),
            R"({"success":true,"text":"## Page 1\nAlpha page one\n\n## Page 3\nGamma page three","error":null,"page_count":3})");
  EXPECT_EQ(base::dump(ok("parse_document", {{"filePath", (dir / "README").string()}})),
            R"({"success":false,"text":"","error":"不支持的文件格式: .","page_count":null})");
  std::string missing = (dir / "missing.md").string();
  EXPECT_EQ(fails("parse_document", {{"filePath", missing}}), "文件不存在: " + missing);
  // A document outside the user's places is not read at all.
  EXPECT_EQ(fails("parse_document", {{"filePath", "/etc/hostname"}}),
            "不允许读取该路径：/etc/hostname（请通过文件对话框选择，或使用用户主目录中的文件）");
  EXPECT_NE(fails("parse_document", Json::object()).find("filePath"), std::string::npos);
  // A document is parsed on the blocking pool, never on the caller's (the
  // shell's main) thread: the answer comes from another thread.
  auto answered_on = std::make_shared<std::promise<std::thread::id>>();
  auto on = answered_on->get_future();
  ASSERT_TRUE(app.dispatcher().invoke(app, "parse_document",
                                      std::make_shared<const Json>(Json{{"filePath", (dir / "three.pdf").string()}}),
                                      [answered_on](command::Answer a) {
                                        EXPECT_TRUE(a.ok) << a.error;
                                        answered_on->set_value(std::this_thread::get_id());
                                      }));
  ASSERT_EQ(on.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_NE(on.get(), std::this_thread::get_id());
  std::filesystem::remove_all(dir);
}

TEST_F(Commands, GuardRefusesWithoutLoginOrPermission) {
  add_doc("a", "f", "t", 1);
  accounts::testing::logout_everyone();
  EXPECT_EQ(fails("reset_legacy_knowledge_base"), "请先登录后再操作。");
  EXPECT_EQ(fails("get_knowledge_stats"), "请先登录后再操作。");
  EXPECT_EQ(fails("parse_document", {{"filePath", "/nonexistent"}}), "请先登录后再操作。");
  login({"knowledge.read"});
  EXPECT_EQ(fails("reset_legacy_knowledge_base"), "当前用户缺少权限: knowledge.write");
  EXPECT_EQ(fails("delete_document_vectors", {{"documentId", "a"}}), "当前用户缺少权限: knowledge.write");
  EXPECT_EQ(count("SELECT COUNT(1) FROM knowledge_documents"), 1);
  EXPECT_EQ(count("SELECT COUNT(1) FROM knowledge_chunks"), 1);
  {
    auto commercial = base::Db::open(data() / "commercial.db");
    ASSERT_TRUE(commercial.ok());
    auto st = commercial->prepare("SELECT COUNT(1) FROM audit_logs WHERE action = 'auth.permission_denied' "
                                  "AND target = 'auth' AND detail_json LIKE '%\"permission\":\"knowledge.write\"%'");
    ASSERT_TRUE(st.ok() && *st->step());
    EXPECT_EQ(st->int64(0), 2);
  }
  login({"knowledge.write"});
  EXPECT_EQ(fails("get_knowledge_documents"), "当前用户缺少权限: knowledge.read");
}

TEST_F(Commands, ListMoveAndDelete) {
  login();
  add_doc("old", "f1", "2025-01-01", 2);
  add_doc("new", "f1", "2026-06-01", 1, "obsidian");
  add_doc("mid", "f2", "2025-06-01", 0);
  Json docs = ok("get_knowledge_documents");
  ASSERT_EQ(docs.size(), 3u);
  EXPECT_EQ(docs[0]["documentId"], "new");
  EXPECT_EQ(docs[1]["documentId"], "mid");
  EXPECT_EQ(docs[1]["chunkCount"], 0);
  EXPECT_EQ(docs[2]["chunkCount"], 2);

  EXPECT_TRUE(ok("delete_document_vectors", {{"documentId", "nobody"}}).is_null());
  EXPECT_TRUE(ok("rebind_knowledge_documents", {{"folderId", "f9"}, {"documentIds", Json::array()}}).is_null());
  EXPECT_EQ(count("SELECT COUNT(1) FROM knowledge_documents WHERE folder_id = 'f9'"), 0);
  EXPECT_TRUE(ok("rebind_knowledge_documents", {{"folderId", "f3"}, {"documentIds", {"old", "missing", "old"}}}).is_null());
  EXPECT_EQ(count("SELECT COUNT(1) FROM knowledge_documents WHERE folder_id = 'f3'"), 1);
  Json chunks = ok("get_document_chunks", {{"documentId", "old"}});
  EXPECT_EQ(chunks[0]["metadata"]["folderId"], "f1");  // stored metadata keeps the old folder
  EXPECT_NE(fails("rebind_knowledge_documents", {{"folderId", "f3"}}).find("documentIds"), std::string::npos);

  EXPECT_TRUE(ok("delete_knowledge_folder_documents", {{"folderId", "f1"}}).is_null());
  EXPECT_EQ(count("SELECT COUNT(1) FROM knowledge_documents"), 2);  // "new" (obsidian) went, "old" moved away
  EXPECT_EQ(count("SELECT COUNT(1) FROM knowledge_chunks_fts WHERE document_id = 'new'"), 0);
  EXPECT_EQ(count("SELECT COUNT(1) FROM knowledge_chunks WHERE document_id = 'old'"), 2);
  EXPECT_TRUE(ok("delete_knowledge_folder_documents", {{"folderId", "empty"}}).is_null());

  EXPECT_TRUE(ok("delete_document_vectors", {{"documentId", "old"}}).is_null());
  EXPECT_EQ(count("SELECT COUNT(1) FROM knowledge_chunks"), 0);
  EXPECT_EQ(count("SELECT COUNT(1) FROM knowledge_chunks_fts"), 0);
  EXPECT_EQ(count("SELECT COUNT(1) FROM knowledge_documents WHERE document_id = 'old'"), 0);

  add_doc("v", "f", "t", 3, "obsidian");
  {
    auto d = db();
    ASSERT_TRUE(d.exec("INSERT INTO knowledge_source_settings VALUES ('obsidian', '/vault', 'out', 'then')").ok());
  }
  EXPECT_TRUE(ok("reset_legacy_knowledge_base").is_null());
  EXPECT_EQ(count("SELECT COUNT(1) FROM knowledge_documents"), 0);
  EXPECT_EQ(count("SELECT COUNT(1) FROM knowledge_chunks"), 0);
  EXPECT_EQ(count("SELECT COUNT(1) FROM knowledge_chunks_fts"), 0);
  EXPECT_EQ(count("SELECT COUNT(1) FROM knowledge_source_settings"), 1);
}

}  // namespace
