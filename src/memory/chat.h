// Chat memory in memory.db: the messages of each session, key/value facts
// and session summaries. Times are unix seconds passed by the caller.
// Messages and summaries belong to the account that wrote them (`owner`, the
// user id; "" for callers without one) and are read only by it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/sqlite.h"
#include "memory/records.h"

namespace memory {

struct NewMessage {
  std::string session_id;
  std::string role;
  std::string content;
  std::string model_provider;
  std::string knowledge_folders;
  std::string intent;
};

// Returns the new row id.
base::Result<int64_t> insert_conversation(base::Db& db, const NewMessage& m, int64_t now_s,
                                          const std::string& owner = "");
base::Result<int32_t> conversation_count(base::Db& db, const std::string& session_id,
                                         const std::string& owner = "");
// The `limit` newest messages (all when absent or negative), oldest first;
// messages of the same second keep their insertion order.
base::Result<std::vector<ConversationRecord>> conversation_history(
    base::Db& db, const std::string& session_id, std::optional<int32_t> limit,
    const std::string& owner = "");

// One statement: inserts the key or updates its value, source, confidence and
// `updated_at`, keeping `id` and `created_at`.
base::Status upsert_fact(base::Db& db, const std::string& key, const std::string& value,
                         const std::string& source, float confidence, int64_t now_s);
base::Result<std::optional<FactRecord>> get_fact(base::Db& db, const std::string& key);
// Most recently written first.
base::Result<std::vector<FactRecord>> all_facts(base::Db& db);
base::Status delete_fact(base::Db& db, const std::string& key);

base::Result<int64_t> insert_session_summary(base::Db& db, const std::string& session_id,
                                             const std::string& summary, int32_t message_count,
                                             int64_t now_s, const std::string& owner = "");
// The summary with the greatest `created_at` (the later insert on a tie).
base::Result<std::optional<SessionSummaryRecord>> latest_session_summary(
    base::Db& db, const std::string& session_id, const std::string& owner = "");

}  // namespace memory
