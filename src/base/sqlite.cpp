#include "base/sqlite.h"

#include <sqlite3.h>
#include <sys/stat.h>

namespace base {

namespace {
Error sqlite_error(sqlite3* db) { return Error{db ? sqlite3_errmsg(db) : "out of memory"}; }
}  // namespace

Stmt& Stmt::operator=(Stmt&& o) noexcept {
  if (this != &o) {
    if (s_) sqlite3_finalize(s_);
    db_ = o.db_;
    s_ = o.s_;
    bind_error_ = std::move(o.bind_error_);
    o.s_ = nullptr;
  }
  return *this;
}

Stmt::~Stmt() {
  if (s_) sqlite3_finalize(s_);
}

Stmt& Stmt::bind(int index, std::string_view text) {
  bound(sqlite3_bind_text64(s_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}
Stmt& Stmt::bind(int index, int64_t v) {
  bound(sqlite3_bind_int64(s_, index, v));
  return *this;
}
Stmt& Stmt::bind(int index, double v) {
  bound(sqlite3_bind_double(s_, index, v));
  return *this;
}
Stmt& Stmt::bind(int index, std::nullopt_t) {
  bound(sqlite3_bind_null(s_, index));
  return *this;
}
Stmt& Stmt::bind_blob(int index, const void* data, size_t size) {
  bound(sqlite3_bind_blob64(s_, index, data, size, SQLITE_TRANSIENT));
  return *this;
}
int Stmt::param_index(const char* name) const { return sqlite3_bind_parameter_index(s_, name); }
int Stmt::parameter_count() const { return sqlite3_bind_parameter_count(s_); }

void Stmt::bound(int rc) {
  if (rc != SQLITE_OK && !bind_error_) bind_error_ = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
}

Result<bool> Stmt::step() {
  if (bind_error_) return Error{*bind_error_};
  int rc = sqlite3_step(s_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return sqlite_error(db_);
}

Status Stmt::run() {
  while (true) {
    auto r = step();
    if (!r.ok()) return std::move(r).take_error();
    if (!r.value()) return {};
  }
}

Status Stmt::reset() {
  sqlite3_reset(s_);
  sqlite3_clear_bindings(s_);
  bind_error_.reset();
  return {};
}

int Stmt::column_count() const { return sqlite3_column_count(s_); }
std::string Stmt::column_name(int i) const {
  const char* n = sqlite3_column_name(s_, i);
  return n ? n : "";
}
ColumnType Stmt::column_type(int i) const {
  switch (sqlite3_column_type(s_, i)) {
    case SQLITE_NULL: return ColumnType::Null;
    case SQLITE_INTEGER: return ColumnType::Integer;
    case SQLITE_FLOAT: return ColumnType::Real;
    case SQLITE_TEXT: return ColumnType::Text;
    default: return ColumnType::Blob;
  }
}
bool Stmt::is_null(int i) const { return sqlite3_column_type(s_, i) == SQLITE_NULL; }
int64_t Stmt::int64(int i) const { return sqlite3_column_int64(s_, i); }
double Stmt::real(int i) const { return sqlite3_column_double(s_, i); }
std::string Stmt::text(int i) const {
  const unsigned char* t = sqlite3_column_text(s_, i);
  int n = sqlite3_column_bytes(s_, i);
  return t ? std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(n)) : std::string();
}
std::string_view Stmt::text_view(int i) const {
  const unsigned char* t = sqlite3_column_text(s_, i);
  if (!t) return {};  // NULL: no length to ask for
  int n = sqlite3_column_bytes(s_, i);
  return std::string_view(reinterpret_cast<const char*>(t), static_cast<size_t>(n));
}
std::optional<std::string> Stmt::opt_text(int i) const {
  if (is_null(i)) return std::nullopt;
  return text(i);
}
std::optional<int64_t> Stmt::opt_int64(int i) const {
  if (is_null(i)) return std::nullopt;
  return int64(i);
}
std::optional<double> Stmt::opt_real(int i) const {
  if (is_null(i)) return std::nullopt;
  return real(i);
}
std::vector<unsigned char> Stmt::blob(int i) const {
  const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(s_, i));
  int n = sqlite3_column_bytes(s_, i);
  return p ? std::vector<unsigned char>(p, p + n) : std::vector<unsigned char>();
}

Result<Db> Db::open(const std::filesystem::path& path, DbThreads threads) {
  sqlite3* db = nullptr;
  const int mutex = threads == DbThreads::Shared ? SQLITE_OPEN_FULLMUTEX : SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | mutex, nullptr);
  if (rc != SQLITE_OK) {
    Error e = sqlite_error(db);
    sqlite3_close(db);
    return e;
  }
  Db out(db);
  // The file, and the -journal/-wal files SQLite gives its mode, stay private.
  if (path != ":memory:" && !path.empty()) ::chmod(path.c_str(), 0600);
  sqlite3_busy_timeout(db, 5000);
  TESS_TRY(out.exec("PRAGMA foreign_keys = ON"));
  return out;
}

Result<Db> Db::open_memory() { return open(":memory:"); }

Db& Db::operator=(Db&& o) noexcept {
  if (this != &o) {
    if (db_) sqlite3_close_v2(db_);
    db_ = o.db_;
    o.db_ = nullptr;
  }
  return *this;
}

Db::~Db() {
  if (db_) sqlite3_close_v2(db_);
}

Status Db::exec(std::string_view sql) {
  std::string s(sql);
  char* msg = nullptr;
  int rc = sqlite3_exec(db_, s.c_str(), nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    std::string text = msg ? msg : sqlite3_errmsg(db_);
    sqlite3_free(msg);
    return Error{text};
  }
  return {};
}

Result<Stmt> Db::prepare(std::string_view sql) {
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &s, nullptr);
  if (rc != SQLITE_OK) return sqlite_error(db_);
  return Stmt(db_, s);
}

int64_t Db::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
int Db::changes() const { return sqlite3_changes(db_); }
std::string Db::last_error() const { return sqlite3_errmsg(db_); }

Result<std::vector<std::string>> Db::table_columns(std::string_view table) {
  // The name is bound, never spliced.
  TESS_ASSIGN(Stmt st, prepare("SELECT name FROM pragma_table_info(?1)"));
  st.bind(1, table);
  std::vector<std::string> cols;
  while (true) {
    TESS_ASSIGN(bool row, st.step());
    if (!row) break;
    cols.push_back(st.text(0));
  }
  return cols;
}

bool Db::table_exists(std::string_view table) {
  auto st = prepare("SELECT 1 FROM sqlite_master WHERE type IN ('table','view') AND name = ?1");
  if (!st.ok()) return false;
  st->bind(1, table);
  auto r = st->step();
  return r.ok() && r.value();
}

Result<Transaction> Transaction::begin(Db& db) {
  TESS_TRY(db.exec("BEGIN IMMEDIATE"));
  return Transaction(&db);
}

Result<Transaction> Transaction::begin_read(Db& db) {
  TESS_TRY(db.exec("BEGIN"));
  return Transaction(&db);
}

Transaction::~Transaction() {
  if (db_) (void)db_->exec("ROLLBACK");
}

Status Transaction::commit() {
  if (!db_) return Error{"transaction already finished"};
  Db* db = db_;
  auto st = db->exec("COMMIT");
  if (st.ok()) db_ = nullptr;
  return st;
}

}  // namespace base
