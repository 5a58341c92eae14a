#include "memory/chat.h"

#include <algorithm>

#include "memory/query.h"

namespace memory {

namespace {

constexpr const char* kConversationCols =
    "SELECT id, session_id, role, content, model_provider, knowledge_folders, intent, timestamp "
    "FROM conversations ";
constexpr const char* kFactCols =
    "SELECT id, fact_key, fact_value, source, confidence, created_at, updated_at FROM facts ";
constexpr const char* kSummaryCols =
    "SELECT id, session_id, summary, message_count, created_at FROM session_summaries ";

base::Result<ConversationRecord> read_conversation(base::Row& q) {
  ConversationRecord r;
  r.id = q.integer(0);
  r.session_id = q.text(1);
  r.role = q.text(2);
  r.content = q.text(3);
  r.model_provider = q.text(4);
  r.knowledge_folders = q.text(5);
  r.intent = q.text(6);
  r.timestamp = q.integer(7);
  return r;
}

base::Result<FactRecord> read_fact(base::Row& q) {
  FactRecord r;
  r.id = q.integer(0);
  r.fact_key = q.text(1);
  r.fact_value = q.text(2);
  r.source = q.text(3);
  r.confidence = Confidence{f32(q, 4)};
  r.created_at = q.integer(5);
  r.updated_at = q.integer(6);
  return r;
}

base::Result<SessionSummaryRecord> read_summary(base::Row& q) {
  SessionSummaryRecord r;
  r.id = q.integer(0);
  r.session_id = q.text(1);
  r.summary = q.text(2);
  r.message_count = q.int32(3);
  r.created_at = q.integer(4);
  return r;
}

}  // namespace

base::Result<int64_t> insert_conversation(base::Db& db, const NewMessage& m, int64_t now_s,
                                          const std::string& owner) {
  TESS_ASSIGN(base::Stmt q, db.prepare("INSERT INTO conversations (session_id, role, content, "
                                       "model_provider, knowledge_folders, intent, timestamp, "
                                       "owner_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"));
  q.bind(1, m.session_id).bind(2, m.role).bind(3, m.content).bind(4, m.model_provider);
  q.bind(5, m.knowledge_folders).bind(6, m.intent).bind(7, now_s).bind(8, owner);
  TESS_TRY(q.run());
  return db.last_insert_rowid();
}

base::Result<int32_t> conversation_count(base::Db& db, const std::string& session_id,
                                         const std::string& owner) {
  TESS_ASSIGN(base::Stmt q, db.prepare("SELECT COUNT(*) FROM conversations WHERE session_id = ?1 "
                                       "AND owner_id IS ?2"));
  q.bind(1, session_id).bind(2, owner);
  TESS_ASSIGN(auto n, read_first(q, [](base::Row& r) { return r.int32(0); }));
  return n.value_or(0);
}

base::Result<std::vector<ConversationRecord>> conversation_history(base::Db& db,
                                                                   const std::string& session_id,
                                                                   std::optional<int32_t> limit,
                                                                   const std::string& owner) {
  // A negative LIMIT sets no bound in SQLite, as no limit does. The limit is
  // bound, never spliced into the text.
  TESS_ASSIGN(base::Stmt q, db.prepare(select_sql(kConversationCols,
                                                  "WHERE session_id = ?1 AND owner_id IS ?3 "
                                                  "ORDER BY timestamp DESC, id DESC LIMIT ?2")));
  q.bind(1, session_id).bind(2, static_cast<int64_t>(limit.value_or(-1))).bind(3, owner);
  TESS_ASSIGN(auto out, read_rows(q, read_conversation));
  std::reverse(out.begin(), out.end());
  return out;
}

base::Status upsert_fact(base::Db& db, const std::string& key, const std::string& value,
                         const std::string& source, float confidence, int64_t now_s) {
  // One statement, so two first writes of a key never race into a
  // unique-constraint failure.
  TESS_ASSIGN(base::Stmt q,
              db.prepare("INSERT INTO facts (fact_key, fact_value, source, confidence, "
                             "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?5) "
                             "ON CONFLICT(fact_key) DO UPDATE SET "
                             "fact_value = excluded.fact_value, "
                             "source = excluded.source, "
                             "confidence = excluded.confidence, "
                             "updated_at = excluded.updated_at"));
  q.bind(1, key).bind(2, value).bind(3, source).bind(4, static_cast<double>(confidence));
  q.bind(5, now_s);
  return q.run();
}

base::Result<std::optional<FactRecord>> get_fact(base::Db& db, const std::string& key) {
  TESS_ASSIGN(base::Stmt q, db.prepare(select_sql(kFactCols, "WHERE fact_key = ?1 LIMIT 1")));
  q.bind(1, key);
  return read_first(q, read_fact);
}

base::Result<std::vector<FactRecord>> all_facts(base::Db& db) {
  TESS_ASSIGN(base::Stmt q,
              db.prepare(select_sql(kFactCols, "ORDER BY updated_at DESC, id DESC")));
  return read_rows(q, read_fact);
}

base::Status delete_fact(base::Db& db, const std::string& key) {
  TESS_ASSIGN(base::Stmt q, db.prepare("DELETE FROM facts WHERE fact_key = ?1"));
  q.bind(1, key);
  return q.run();
}

base::Result<int64_t> insert_session_summary(base::Db& db, const std::string& session_id,
                                             const std::string& summary, int32_t message_count,
                                             int64_t now_s, const std::string& owner) {
  TESS_ASSIGN(base::Stmt q, db.prepare("INSERT INTO session_summaries (session_id, summary, "
                                       "message_count, created_at, owner_id) "
                                       "VALUES (?1, ?2, ?3, ?4, ?5)"));
  q.bind(1, session_id).bind(2, summary).bind(3, static_cast<int64_t>(message_count));
  q.bind(4, now_s).bind(5, owner);
  TESS_TRY(q.run());
  return db.last_insert_rowid();
}

base::Result<std::optional<SessionSummaryRecord>> latest_session_summary(
    base::Db& db, const std::string& session_id, const std::string& owner) {
  TESS_ASSIGN(base::Stmt q, db.prepare(select_sql(kSummaryCols,
                                                  "WHERE session_id = ?1 AND owner_id IS ?2 "
                                                  "ORDER BY created_at DESC, id DESC LIMIT 1")));
  q.bind(1, session_id).bind(2, owner);
  return read_first(q, read_summary);
}

}  // namespace memory
