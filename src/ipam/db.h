// ipam.db: where it lives, how a connection is opened (schema and column
// migrations on every open), and the small row operations the object
// commands, the scans and the synchronisation share.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/json.h"
#include "base/result.h"
#include "base/sqlite.h"

namespace command {
class AppHandle;
}

namespace ipam {

// The object tables. Statement text only ever receives these fixed names.
enum class Table { VlanGroups, Vlans, Prefixes, IpAddresses, IpRanges };

const char* table_name(Table t);
// The word under which the table's objects are linked in external_refs.
const char* local_type(Table t);
// Looks a table name chosen by a request up in the fixed set.
std::optional<Table> table_from_name(std::string_view name);

// UTC as RFC 3339 with "+00:00" and a 0, 3, 6 or 9 digit fraction, so that
// text order is time order.
std::string store_time(std::chrono::system_clock::time_point t);
std::string store_time_now();

// Opens <data folder>/ipam.db, creating the folder, file, tables, indexes
// and missing columns.
base::Result<base::Db> open_ipam_db(command::AppHandle& app);
base::Result<base::Db> open_ipam_db_in(const std::filesystem::path& data_dir);
// Schema batch and migrations on an open connection (used by the openers).
base::Status apply_schema(base::Db& db);

// Past this size a commit folds the write-ahead log back into the file
// itself, and the log is cut back to it afterwards.
constexpr int64_t kWalLimitBytes = 64 * 1024 * 1024;

// Folds the write-ahead log back into the file as far as no reader holds
// it, then closes the connection. A command that wrote much hands its
// connection to this once it has answered (see close_after_answer).
void checkpoint_and_close(base::Db db);
// Runs checkpoint_and_close on the blocking pool: the command answers
// without waiting for the file writes and syncs of the fold.
void close_after_answer(command::AppHandle& app, base::Db db);
// Waits until the connections handed to close_after_answer are closed (for
// whoever reads the folder's files themselves).
void wait_for_log_folds(command::AppHandle& app);

// Adds `column` unless the table has it (names compared without ASCII case,
// as SQLite itself compares them). Table, column and definition are fixed
// names of this schema, never request text.
base::Status ensure_column(base::Db& db, std::string_view table, std::string_view column,
                           std::string_view definition);

base::Result<uint64_t> count_rows(base::Db& db, Table t);
base::Result<bool> row_exists(base::Db& db, Table t, std::string_view id);
// Removes the row and its external references together.
base::Status delete_object_with_refs(base::Db& db, Table t, std::string_view id);

struct ScanJobRow {
  std::string job_id;
  std::string prefix_cidr;
  bool success = false;
  int64_t discovered = 0;
  int64_t updated = 0;
  int64_t failed = 0;
  std::string message;
};
base::Status insert_scan_job(base::Db& db, const ScanJobRow& row);

base::Status insert_sync_run(base::Db& db, std::string_view source_name, std::string_view status,
                             int64_t added, int64_t updated, int64_t conflicts, int64_t failed,
                             std::string_view message);

// Prepared statements kept for the length of one long operation (an import
// of thousands of objects), each handed out reset and ready to bind.
class StatementCache {
 public:
  explicit StatementCache(base::Db& db) : db_(db) {}
  base::Db& db() { return db_; }
  base::Result<base::Stmt*> get(const char* sql);

 private:
  base::Db& db_;
  std::unordered_map<const char*, base::Stmt> stmts_;
};

// Links one outside object to a local one; a known natural key is re-pointed
// and keeps its id and created_at.
base::Status upsert_external_ref(StatementCache& cache, std::string_view source_name,
                                 std::string_view external_type, std::string_view external_id,
                                 std::string_view local_type, std::string_view local_id,
                                 const std::optional<std::string>& fingerprint,
                                 const base::Json& raw_payload);
base::Result<std::optional<std::string>> find_local_id_by_external_ref(
    StatementCache& cache, std::string_view source_name, std::string_view external_type,
    std::string_view external_id);
// One external reference as stored: its id and the local object it links.
struct ExternalRefHit {
  std::string id;
  std::string local_type;
  std::string local_id;
  int64_t rowid = 0;  // for the refresh in the same transaction
};
base::Result<std::optional<ExternalRefHit>> find_external_ref(StatementCache& cache,
                                                              std::string_view source_name,
                                                              std::string_view external_type,
                                                              std::string_view external_id);
// upsert_external_ref for a caller that has just looked the reference up
// (`known`, inside the same transaction): saves the second look-up. The
// payload comes as stored (base::dump_sorted); `now` is the time the caller
// took for the object (empty: the current time).
base::Status write_external_ref(StatementCache& cache, const std::optional<ExternalRefHit>& known,
                                std::string_view source_name, std::string_view external_type,
                                std::string_view external_id, std::string_view local_type,
                                std::string_view local_id,
                                const std::optional<std::string>& fingerprint,
                                std::string_view payload, std::string_view now = {});
base::Status upsert_external_ref(base::Db& db, std::string_view source_name,
                                 std::string_view external_type, std::string_view external_id,
                                 std::string_view local_type, std::string_view local_id,
                                 const std::optional<std::string>& fingerprint,
                                 const base::Json& raw_payload);

base::Result<std::optional<std::string>> find_local_id_by_external_ref(
    base::Db& db, std::string_view source_name, std::string_view external_type,
    std::string_view external_id);

}  // namespace ipam
