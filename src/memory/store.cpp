#include "memory/store.h"

#include <system_error>

#include "base/text.h"
#include "command/app_handle.h"

namespace memory {

namespace {

// Run in this order at every open; IF NOT EXISTS leaves existing objects as
// they are.
constexpr const char* kSchema[] = {
    "CREATE TABLE IF NOT EXISTS conversations ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " session_id TEXT NOT NULL,"
    " role TEXT NOT NULL,"
    " content TEXT NOT NULL,"
    " model_provider TEXT NOT NULL,"
    " knowledge_folders TEXT NOT NULL,"
    " intent TEXT NOT NULL,"
    " timestamp INTEGER NOT NULL)",
    "CREATE INDEX IF NOT EXISTS idx_session_id ON conversations(session_id)",
    "CREATE INDEX IF NOT EXISTS idx_timestamp ON conversations(timestamp)",
    "CREATE TABLE IF NOT EXISTS facts ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " fact_key TEXT NOT NULL UNIQUE,"
    " fact_value TEXT NOT NULL,"
    " source TEXT NOT NULL,"
    " confidence REAL NOT NULL,"
    " created_at INTEGER NOT NULL,"
    " updated_at INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS session_summaries ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " session_id TEXT NOT NULL,"
    " summary TEXT NOT NULL,"
    " message_count INTEGER NOT NULL,"
    " created_at INTEGER NOT NULL)",
    "CREATE INDEX IF NOT EXISTS idx_summary_session ON session_summaries(session_id)",
    "CREATE TABLE IF NOT EXISTS agent_runs ("
    " run_id TEXT PRIMARY KEY,"
    " session_id TEXT NOT NULL,"
    " query TEXT NOT NULL,"
    " intent TEXT NOT NULL,"
    " framework TEXT NOT NULL,"
    " status TEXT NOT NULL,"
    " summary TEXT,"
    " diagnosis_json TEXT,"
    " result_json TEXT,"
    " created_at INTEGER NOT NULL,"
    " updated_at INTEGER NOT NULL,"
    " completed_at INTEGER)",
    "CREATE INDEX IF NOT EXISTS idx_agent_runs_session_id ON agent_runs(session_id)",
    "CREATE TABLE IF NOT EXISTS agent_steps ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " run_id TEXT NOT NULL,"
    " step_key TEXT NOT NULL,"
    " title TEXT NOT NULL,"
    " status TEXT NOT NULL,"
    " tool_name TEXT NOT NULL,"
    " risk_level TEXT NOT NULL,"
    " agent_name TEXT,"
    " step_kind TEXT,"
    " approval_id TEXT,"
    " depends_on TEXT,"
    " timeout_ms INTEGER,"
    " input_json TEXT,"
    " output_json TEXT,"
    " error_text TEXT,"
    " evidence_refs TEXT,"
    " artifact_ids TEXT,"
    " duration_ms INTEGER,"
    " started_at INTEGER NOT NULL,"
    " completed_at INTEGER,"
    " UNIQUE(run_id, step_key))",
    "CREATE INDEX IF NOT EXISTS idx_agent_steps_run_id ON agent_steps(run_id)",
    "CREATE TABLE IF NOT EXISTS agent_artifacts ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " run_id TEXT NOT NULL,"
    " step_key TEXT NOT NULL,"
    " artifact_type TEXT NOT NULL,"
    " title TEXT NOT NULL,"
    " content_json TEXT NOT NULL,"
    " created_at INTEGER NOT NULL)",
    "CREATE INDEX IF NOT EXISTS idx_agent_artifacts_run_id ON agent_artifacts(run_id)",
    "CREATE TABLE IF NOT EXISTS agent_approvals ("
    " approval_id TEXT PRIMARY KEY,"
    " run_id TEXT NOT NULL,"
    " task_id TEXT NOT NULL,"
    " title TEXT NOT NULL,"
    " description TEXT NOT NULL,"
    " status TEXT NOT NULL,"
    " risk_level TEXT NOT NULL,"
    " action_type TEXT NOT NULL,"
    " payload_json TEXT NOT NULL,"
    " decision_note TEXT,"
    " created_at INTEGER NOT NULL,"
    " updated_at INTEGER NOT NULL,"
    " resolved_at INTEGER)",
    "CREATE INDEX IF NOT EXISTS idx_agent_approvals_run_id ON agent_approvals(run_id)",
    "CREATE TABLE IF NOT EXISTS agent_session_grants ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " session_id TEXT NOT NULL,"
    " device_id TEXT NOT NULL,"
    " device_name TEXT,"
    " grant_type TEXT NOT NULL,"
    " approval_id TEXT,"
    " payload_json TEXT,"
    " created_at INTEGER NOT NULL,"
    " updated_at INTEGER NOT NULL,"
    " UNIQUE(session_id, device_id, grant_type))",
    "CREATE INDEX IF NOT EXISTS idx_agent_session_grants_session_device"
    " ON agent_session_grants(session_id, device_id)",
};

struct Migration {
  const char* table;
  const char* column;
  const char* type;
};
// Columns later versions added; older files gain them at the table's end.
constexpr Migration kMigrations[] = {
    {"agent_runs", "result_json", "TEXT"},  {"agent_steps", "agent_name", "TEXT"},
    {"agent_steps", "step_kind", "TEXT"},   {"agent_steps", "approval_id", "TEXT"},
    {"agent_steps", "depends_on", "TEXT"},  {"agent_steps", "timeout_ms", "INTEGER"},
    // The account each record belongs to; rows from before it have none and
    // belong to no account.
    {"conversations", "owner_id", "TEXT"},  {"session_summaries", "owner_id", "TEXT"},
    {"agent_runs", "owner_id", "TEXT"},     {"agent_steps", "owner_id", "TEXT"},
    {"agent_artifacts", "owner_id", "TEXT"}, {"agent_approvals", "owner_id", "TEXT"},
    {"agent_session_grants", "owner_id", "TEXT"},
};

}  // namespace

base::Status add_missing_column(base::Db& db, std::string_view table, std::string_view column,
                                std::string_view type) {
  std::string sql = "ALTER TABLE " + std::string(table) + " ADD COLUMN " + std::string(column) +
                    " " + std::string(type);
  auto st = db.exec(sql);
  if (st.ok()) return st;
  // The failure is the test: SQLite refuses a column that exists.
  if (base::ascii_lower(st.error()).find("duplicate column name") != std::string::npos) return {};
  return st;
}

base::Result<base::Db> open_memory_db_at(const std::filesystem::path& file) {
  TESS_ASSIGN(base::Db db, base::Db::open(file));
  for (const char* sql : kSchema) TESS_TRY(db.exec(sql));
  for (const auto& m : kMigrations) TESS_TRY(add_missing_column(db, m.table, m.column, m.type));
  return db;
}

base::Result<base::Db> open_memory_db(command::AppHandle& app) {
  auto dir = app.data_dir();
  if (!dir.ok()) return base::err("Failed to get app data dir: " + dir.error());
  std::error_code ec;
  std::filesystem::create_directories(dir.value(), ec);
  if (ec) return base::err("Failed to create app data dir: " + ec.message());
  return open_memory_db_at(dir.value() / "memory.db");
}

}  // namespace memory
