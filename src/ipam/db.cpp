#include "ipam/db.h"

#include <array>
#include <condition_variable>
#include <ctime>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>

#include "base/ids.h"
#include "base/rows.h"
#include "base/text.h"
#include "command/app_handle.h"
#include "command/runtime.h"

namespace ipam {

namespace {

constexpr const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS vlan_groups (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  slug TEXT,
  description TEXT,
  source_status TEXT NOT NULL,
  review_status TEXT NOT NULL,
  last_seen_at TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_vlan_groups_name ON vlan_groups(name);
CREATE TABLE IF NOT EXISTS vlans (
  id TEXT PRIMARY KEY,
  vlan_id INTEGER NOT NULL,
  name TEXT NOT NULL,
  vlan_group_id TEXT,
  description TEXT,
  user_note TEXT,
  source_status TEXT NOT NULL,
  review_status TEXT NOT NULL,
  last_seen_at TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_vlans_group ON vlans(vlan_group_id);
CREATE UNIQUE INDEX IF NOT EXISTS idx_vlans_vid_name ON vlans(vlan_id, name);
CREATE TABLE IF NOT EXISTS prefixes (
  id TEXT PRIMARY KEY,
  prefix_cidr TEXT NOT NULL UNIQUE,
  family INTEGER NOT NULL,
  description TEXT,
  user_note TEXT,
  source_status TEXT NOT NULL,
  review_status TEXT NOT NULL,
  last_seen_at TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS ip_addresses (
  id TEXT PRIMARY KEY,
  address_cidr TEXT NOT NULL UNIQUE,
  host_ip TEXT NOT NULL,
  is_static_binding INTEGER NOT NULL DEFAULT 0,
  mac_address TEXT,
  learned_interface TEXT,
  collector_device_id TEXT,
  description TEXT,
  user_note TEXT,
  status TEXT,
  device_id TEXT,
  source_status TEXT NOT NULL,
  review_status TEXT NOT NULL,
  discovered_by TEXT,
  last_seen_at TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_ip_addresses_host ON ip_addresses(host_ip);
CREATE INDEX IF NOT EXISTS idx_ip_addresses_device ON ip_addresses(device_id);
CREATE TABLE IF NOT EXISTS ip_ranges (
  id TEXT PRIMARY KEY,
  start_ip TEXT NOT NULL,
  end_ip TEXT NOT NULL,
  description TEXT,
  source_status TEXT NOT NULL,
  review_status TEXT NOT NULL,
  last_seen_at TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_ip_ranges_bounds ON ip_ranges(start_ip, end_ip);
CREATE TABLE IF NOT EXISTS external_refs (
  id TEXT PRIMARY KEY,
  source_name TEXT NOT NULL,
  external_type TEXT NOT NULL,
  external_id TEXT NOT NULL,
  local_type TEXT NOT NULL,
  local_id TEXT NOT NULL,
  fingerprint TEXT,
  raw_payload TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_external_refs_unique
  ON external_refs(source_name, external_type, external_id);
CREATE INDEX IF NOT EXISTS idx_external_refs_local ON external_refs(local_type, local_id);
CREATE TABLE IF NOT EXISTS scan_jobs (
  id TEXT PRIMARY KEY,
  prefix_cidr TEXT NOT NULL,
  status TEXT NOT NULL,
  discovered_count INTEGER NOT NULL DEFAULT 0,
  updated_count INTEGER NOT NULL DEFAULT 0,
  failed_count INTEGER NOT NULL DEFAULT 0,
  message TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS terminal_trace_jobs (
  id TEXT PRIMARY KEY,
  query_ip TEXT NOT NULL,
  status TEXT NOT NULL,
  progress_current INTEGER NOT NULL DEFAULT 0,
  progress_total INTEGER NOT NULL DEFAULT 0,
  progress_message TEXT,
  result_json TEXT,
  error_message TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  finished_at TEXT
);
CREATE INDEX IF NOT EXISTS idx_terminal_trace_jobs_created ON terminal_trace_jobs(created_at DESC);
CREATE INDEX IF NOT EXISTS idx_terminal_trace_jobs_query_ip ON terminal_trace_jobs(query_ip);
CREATE TABLE IF NOT EXISTS sync_runs (
  id TEXT PRIMARY KEY,
  source_name TEXT NOT NULL,
  status TEXT NOT NULL,
  added_count INTEGER NOT NULL DEFAULT 0,
  updated_count INTEGER NOT NULL DEFAULT 0,
  conflict_count INTEGER NOT NULL DEFAULT 0,
  failed_count INTEGER NOT NULL DEFAULT 0,
  message TEXT,
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_sync_runs_created ON sync_runs(created_at DESC);
)SQL";

struct Migration {
  const char* table;
  const char* column;
  const char* definition;
};
constexpr std::array<Migration, 7> kMigrations{{
    {"ip_addresses", "mac_address", "TEXT"},
    {"ip_addresses", "learned_interface", "TEXT"},
    {"ip_addresses", "collector_device_id", "TEXT"},
    {"vlans", "user_note", "TEXT"},
    {"prefixes", "user_note", "TEXT"},
    {"ip_addresses", "user_note", "TEXT"},
    {"ip_addresses", "is_static_binding", "INTEGER NOT NULL DEFAULT 0"},
}};

struct TableInfo {
  Table table;
  const char* name;
  const char* local_type;
};
constexpr std::array<TableInfo, 5> kTables{{
    {Table::VlanGroups, "vlan_groups", "vlan_group"},
    {Table::Vlans, "vlans", "vlan"},
    {Table::Prefixes, "prefixes", "prefix"},
    {Table::IpAddresses, "ip_addresses", "ip_address"},
    {Table::IpRanges, "ip_ranges", "ip_range"},
}};

}  // namespace

const char* table_name(Table t) {
  for (const auto& i : kTables)
    if (i.table == t) return i.name;
  return "";
}

const char* local_type(Table t) {
  for (const auto& i : kTables)
    if (i.table == t) return i.local_type;
  return "";
}

std::optional<Table> table_from_name(std::string_view name) {
  for (const auto& i : kTables)
    if (name == i.name) return i.table;
  return std::nullopt;
}

std::string store_time(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  int64_t secs = ns / 1'000'000'000;
  int64_t frac = ns % 1'000'000'000;
  if (frac < 0) {
    frac += 1'000'000'000;
    --secs;
  }
  // An import takes a time per object: the calendar part is worked out
  // once per second.
  thread_local int64_t cached_secs = std::numeric_limits<int64_t>::min();
  thread_local char cached[32];
  if (secs != cached_secs) {
    std::time_t tt = static_cast<std::time_t>(secs);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    std::strftime(cached, sizeof cached, "%Y-%m-%dT%H:%M:%S", &tm);
    cached_secs = secs;
  }
  std::string out;
  out.reserve(40);
  out = cached;
  if (frac != 0) {
    int digits = frac % 1'000'000 == 0 ? 3 : frac % 1'000 == 0 ? 6 : 9;
    char f[10];
    int64_t v = frac;
    for (int i = 8; i >= 0; --i) {
      f[i] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
    out.push_back('.');
    out.append(f, static_cast<size_t>(digits));
  }
  out += "+00:00";
  return out;
}

std::string store_time_now() { return store_time(std::chrono::system_clock::now()); }

base::Status ensure_column(base::Db& db, std::string_view table, std::string_view column,
                           std::string_view definition) {
  TESS_ASSIGN(auto stmt, db.prepare("PRAGMA table_info(" + std::string(table) + ")"));
  std::string wanted = base::ascii_lower(column);
  while (true) {
    TESS_ASSIGN(bool row, stmt.step());
    if (!row) break;
    // SQLite treats column names case-insensitively; so must the check, or
    // the ALTER below would fail on every open.
    if (base::ascii_lower(stmt.text(1)) == wanted) return {};
  }
  return db.exec("ALTER TABLE " + std::string(table) + " ADD COLUMN " + std::string(column) + " " +
                 std::string(definition));
}

base::Status apply_schema(base::Db& db) {
  TESS_TRY(db.exec(kSchema));
  for (const auto& m : kMigrations) TESS_TRY(ensure_column(db, m.table, m.column, m.definition));
  return {};
}

base::Result<base::Db> open_ipam_db_in(const std::filesystem::path& data_dir) {
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  if (ec) return base::err("Failed to create IPAM app data directory");
  // Each operation opens, uses and closes its own connection on one thread.
  TESS_ASSIGN(base::Db db, base::Db::open(data_dir / "ipam.db", base::DbThreads::OneAtATime));
  // 16 KB pages for a new file (an existing one keeps its own): a
  // synchronisation rewrites every page of the object and reference tables,
  // and bigger pages are fewer log writes and reads for the same rows.
  TESS_TRY(db.exec("PRAGMA page_size = 16384"));
  // Write-ahead log: a synchronisation rewrites much of the file in one
  // transaction, which a rollback journal would copy page by page first.
  // NORMAL with WAL never leaves a torn commit; power loss can lose the
  // commits since the log was last synced (an application crash loses
  // nothing). The -wal and -shm files take the file's 0600; the last
  // connection to close folds the log back, so the folder holds ipam.db
  // alone between commands. A busy store keeps its mode: the setting is for
  // speed only.
  (void)db.exec("PRAGMA journal_mode = WAL");
  TESS_TRY(db.exec("PRAGMA synchronous = NORMAL"));
  // A commit folds the log back only past kWalLimitBytes instead of 1,000
  // pages: a synchronisation's log is folded when its connection closes,
  // after the command answered; the limit bounds the log while other
  // connections keep the store open.
  TESS_ASSIGN(int64_t page_size, base::count_rows(db, "PRAGMA page_size"));
  if (page_size > 0) {
    TESS_TRY(db.exec("PRAGMA wal_autocheckpoint = " + std::to_string(kWalLimitBytes / page_size)));
  }
  TESS_TRY(db.exec("PRAGMA journal_size_limit = " + std::to_string(kWalLimitBytes)));
  TESS_TRY(apply_schema(db));
  return db;
}

void checkpoint_and_close(base::Db db) {
  // PASSIVE waits for nobody; the close then finds little left to fold
  // (and folds and removes the log only when it is the last connection).
  if (db.raw()) (void)db.exec("PRAGMA wal_checkpoint(PASSIVE)");
}

namespace {
// Connections handed to the blocking pool and not yet closed. The count
// lives apart from the application state, which may go before the pool.
struct PendingFolds {
  struct Count {
    std::mutex m;
    std::condition_variable done;
    int open = 0;
  };
  std::shared_ptr<Count> count = std::make_shared<Count>();
};
}  // namespace

void close_after_answer(command::AppHandle& app, base::Db db) {
  // Counted until closed, also when the stopping pool drops the job
  // unrun (its connection then closes, and folds, as the job goes).
  struct Fold {
    base::Db db;
    std::shared_ptr<PendingFolds::Count> count;
    ~Fold() {
      db = base::Db();
      std::lock_guard<std::mutex> lock(count->m);
      --count->open;
      count->done.notify_all();
    }
  };
  std::shared_ptr<PendingFolds::Count> count = app.state<PendingFolds>().count;
  {
    std::lock_guard<std::mutex> lock(count->m);
    ++count->open;
  }
  auto fold = std::make_shared<Fold>(std::move(db), std::move(count));
  app.runtime().post_blocking([fold] { checkpoint_and_close(std::move(fold->db)); });
}

void wait_for_log_folds(command::AppHandle& app) {
  std::shared_ptr<PendingFolds::Count> count = app.state<PendingFolds>().count;
  std::unique_lock<std::mutex> lock(count->m);
  count->done.wait(lock, [&] { return count->open == 0; });
}

base::Result<base::Db> open_ipam_db(command::AppHandle& app) {
  auto dir = app.data_dir();
  if (!dir.ok()) return base::err("Failed to resolve app data directory");
  return open_ipam_db_in(dir.value());
}

base::Result<uint64_t> count_rows(base::Db& db, Table t) {
  TESS_ASSIGN(int64_t n, base::count_rows(db, std::string("SELECT COUNT(*) FROM ") + table_name(t)));
  return static_cast<uint64_t>(n);
}

base::Result<bool> row_exists(base::Db& db, Table t, std::string_view id) {
  TESS_ASSIGN(auto stmt, db.prepare(std::string("SELECT EXISTS(SELECT 1 FROM ") + table_name(t) +
                                    " WHERE id = ?1)"));
  stmt.bind(1, id);
  TESS_ASSIGN(bool row, stmt.step());
  if (!row) return base::err("Query returned no rows");
  return stmt.int64(0) == 1;
}

base::Status delete_object_with_refs(base::Db& db, Table t, std::string_view id) {
  TESS_ASSIGN(auto tx, base::Transaction::begin(db));
  {
    TESS_ASSIGN(auto del, db.prepare(std::string("DELETE FROM ") + table_name(t) +
                                     " WHERE id = ?1"));
    del.bind(1, id);
    TESS_TRY(del.run());
  }
  {
    TESS_ASSIGN(auto refs,
                db.prepare("DELETE FROM external_refs WHERE local_type = ?1 AND local_id = ?2"));
    refs.bind(1, local_type(t)).bind(2, id);
    TESS_TRY(refs.run());
  }
  return tx.commit();
}

base::Status insert_scan_job(base::Db& db, const ScanJobRow& row) {
  std::string now = store_time_now();
  TESS_ASSIGN(auto stmt,
              db.prepare("INSERT INTO scan_jobs (id, prefix_cidr, status, discovered_count, "
                         "updated_count, failed_count, message, created_at, updated_at) "
                         "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8)"));
  stmt.bind(1, row.job_id)
      .bind(2, row.prefix_cidr)
      .bind(3, row.success ? "completed" : "failed")
      .bind(4, row.discovered)
      .bind(5, row.updated)
      .bind(6, row.failed)
      .bind(7, row.message)
      .bind(8, now);
  return stmt.run();
}

base::Status insert_sync_run(base::Db& db, std::string_view source_name, std::string_view status,
                             int64_t added, int64_t updated, int64_t conflicts, int64_t failed,
                             std::string_view message) {
  std::string id = base::uuid_v4();
  std::string now = store_time_now();
  TESS_ASSIGN(auto stmt,
              db.prepare("INSERT INTO sync_runs (id, source_name, status, added_count, "
                         "updated_count, conflict_count, failed_count, message, created_at) "
                         "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)"));
  stmt.bind(1, id)
      .bind(2, source_name)
      .bind(3, status)
      .bind(4, added)
      .bind(5, updated)
      .bind(6, conflicts)
      .bind(7, failed)
      .bind(8, message)
      .bind(9, now);
  return stmt.run();
}

base::Result<base::Stmt*> StatementCache::get(const char* sql) {
  auto it = stmts_.find(sql);
  if (it == stmts_.end()) {
    TESS_ASSIGN(auto stmt, db_.prepare(sql));
    it = stmts_.emplace(sql, std::move(stmt)).first;
  } else {
    TESS_TRY(it->second.reset());
  }
  return &it->second;
}

namespace {
constexpr const char* kFindRefLocal =
    "SELECT local_id FROM external_refs WHERE source_name = ?1 AND external_type = ?2 AND external_id = ?3";
constexpr const char* kFindRefId =
    "SELECT id, local_type, local_id, rowid FROM external_refs WHERE source_name = ?1 AND external_type = ?2 "
    "AND external_id = ?3";
// The same link refreshed: its indexed columns stay as they are, and the row
// is reached by the rowid the look-up just read.
constexpr const char* kRefreshRef =
    "UPDATE external_refs SET fingerprint = ?2, raw_payload = ?3, updated_at = ?4 WHERE rowid = ?1";
constexpr const char* kUpdateRef =
    "UPDATE external_refs SET local_type = ?2, local_id = ?3, fingerprint = ?4, raw_payload = ?5, "
    "updated_at = ?6 WHERE id = ?1";
constexpr const char* kInsertRef =
    "INSERT INTO external_refs (id, source_name, external_type, external_id, local_type, local_id, "
    "fingerprint, raw_payload, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?9)";
}  // namespace

base::Result<std::optional<std::string>> find_local_id_by_external_ref(
    StatementCache& cache, std::string_view source_name, std::string_view external_type,
    std::string_view external_id) {
  TESS_ASSIGN(base::Stmt * stmt, cache.get(kFindRefLocal));
  stmt->bind(1, source_name).bind(2, external_type).bind(3, external_id);
  TESS_ASSIGN(bool row, stmt->step());
  std::optional<std::string> out;
  if (row) out = stmt->text(0);
  TESS_TRY(stmt->reset());
  return out;
}

base::Result<std::optional<std::string>> find_local_id_by_external_ref(
    base::Db& db, std::string_view source_name, std::string_view external_type,
    std::string_view external_id) {
  StatementCache cache(db);
  return find_local_id_by_external_ref(cache, source_name, external_type, external_id);
}

base::Result<std::optional<ExternalRefHit>> find_external_ref(StatementCache& cache,
                                                              std::string_view source_name,
                                                              std::string_view external_type,
                                                              std::string_view external_id) {
  TESS_ASSIGN(base::Stmt * stmt, cache.get(kFindRefId));
  stmt->bind(1, source_name).bind(2, external_type).bind(3, external_id);
  auto row = stmt->step();
  if (!row.ok()) {
    (void)stmt->reset();
    return std::move(row).take_error();
  }
  std::optional<ExternalRefHit> out;
  if (row.value()) out = ExternalRefHit{stmt->text(0), stmt->text(1), stmt->text(2), stmt->int64(3)};
  TESS_TRY(stmt->reset());
  return out;
}

base::Status write_external_ref(StatementCache& cache, const std::optional<ExternalRefHit>& known,
                                std::string_view source_name, std::string_view external_type,
                                std::string_view external_id, std::string_view local_type_word,
                                std::string_view local_id,
                                const std::optional<std::string>& fingerprint,
                                std::string_view payload, std::string_view given_now) {
  const std::string now = given_now.empty() ? store_time_now() : std::string(given_now);
  if (known && known->local_type == local_type_word && known->local_id == local_id) {
    TESS_ASSIGN(base::Stmt * stmt, cache.get(kRefreshRef));
    stmt->bind(1, known->rowid).bind(2, fingerprint).bind(3, payload).bind(4, now);
    return stmt->run();
  }
  if (known) {
    TESS_ASSIGN(base::Stmt * stmt, cache.get(kUpdateRef));
    stmt->bind(1, known->id)
        .bind(2, local_type_word)
        .bind(3, local_id)
        .bind(4, fingerprint)
        .bind(5, payload)
        .bind(6, now);
    return stmt->run();
  }
  TESS_ASSIGN(base::Stmt * stmt, cache.get(kInsertRef));
  stmt->bind(1, base::uuid_v4())
      .bind(2, source_name)
      .bind(3, external_type)
      .bind(4, external_id)
      .bind(5, local_type_word)
      .bind(6, local_id)
      .bind(7, fingerprint)
      .bind(8, payload)
      .bind(9, now);
  return stmt->run();
}

base::Status upsert_external_ref(StatementCache& cache, std::string_view source_name,
                                 std::string_view external_type, std::string_view external_id,
                                 std::string_view local_type_word, std::string_view local_id,
                                 const std::optional<std::string>& fingerprint,
                                 const base::Json& raw_payload) {
  TESS_ASSIGN(auto known, find_external_ref(cache, source_name, external_type, external_id));
  return write_external_ref(cache, known, source_name, external_type, external_id, local_type_word,
                            local_id, fingerprint, base::dump_sorted(raw_payload));
}

base::Status upsert_external_ref(base::Db& db, std::string_view source_name,
                                 std::string_view external_type, std::string_view external_id,
                                 std::string_view local_type_word, std::string_view local_id,
                                 const std::optional<std::string>& fingerprint,
                                 const base::Json& raw_payload) {
  StatementCache cache(db);
  return upsert_external_ref(cache, source_name, external_type, external_id, local_type_word,
                             local_id, fingerprint, raw_payload);
}

}  // namespace ipam
