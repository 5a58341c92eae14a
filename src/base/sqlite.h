// RAII over SQLite: one connection per operation, errors as values carrying
// SQLite's own message.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace base {

// Storage class of a column value in the current row.
enum class ColumnType { Null, Integer, Real, Text, Blob };

class Stmt {
 public:
  Stmt() = default;
  Stmt(sqlite3* db, sqlite3_stmt* s) : db_(db), s_(s) {}
  Stmt(Stmt&& o) noexcept : db_(o.db_), s_(o.s_), bind_error_(std::move(o.bind_error_)) {
    o.s_ = nullptr;
  }
  Stmt& operator=(Stmt&& o) noexcept;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt();

  // Binding is 1-based, as in SQLite. The first failed bind (an index the
  // statement lacks, a value too big) is reported by step() and run().
  Stmt& bind(int index, std::string_view text);
  Stmt& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Stmt& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Stmt& bind(int index, int64_t v);
  Stmt& bind(int index, int v) { return bind(index, static_cast<int64_t>(v)); }
  Stmt& bind(int index, double v);
  Stmt& bind(int index, bool v) { return bind(index, static_cast<int64_t>(v ? 1 : 0)); }
  Stmt& bind(int index, std::nullopt_t);
  Stmt& bind_blob(int index, const void* data, size_t size);
  template <class T>
  Stmt& bind(int index, const std::optional<T>& v) {
    return v ? bind(index, *v) : bind(index, std::nullopt);
  }
  // Named parameters (":name").
  int param_index(const char* name) const;
  int parameter_count() const;

  // True while a row is available; false when done.
  Result<bool> step();
  // Runs to completion (for statements without rows).
  Status run();
  Status reset();

  int column_count() const;
  std::string column_name(int i) const;
  ColumnType column_type(int i) const;
  bool is_null(int i) const;
  int64_t int64(int i) const;
  double real(int i) const;
  std::string text(int i) const;
  // The column's text without a copy; valid until the next step or reset.
  std::string_view text_view(int i) const;
  std::optional<std::string> opt_text(int i) const;
  std::optional<int64_t> opt_int64(int i) const;
  std::optional<double> opt_real(int i) const;
  std::vector<unsigned char> blob(int i) const;

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* s_ = nullptr;
  void bound(int rc);
  std::optional<std::string> bind_error_;
};

// Whether a connection may be used by several threads at once. Connections
// opened, used and closed by one operation only need `OneAtATime`, which
// leaves out SQLite's per-connection mutex (taken on every call otherwise).
enum class DbThreads { Shared, OneAtATime };

class Db {
 public:
  // Opens (creating when missing) with foreign keys on and a busy timeout so
  // concurrent operations wait instead of failing.
  static Result<Db> open(const std::filesystem::path& path, DbThreads threads = DbThreads::Shared);
  static Result<Db> open_memory();

  Db() = default;
  Db(Db&& o) noexcept : db_(o.db_) { o.db_ = nullptr; }
  Db& operator=(Db&& o) noexcept;
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  ~Db();

  Status exec(std::string_view sql);
  Result<Stmt> prepare(std::string_view sql);
  int64_t last_insert_rowid() const;
  int changes() const;
  std::string last_error() const;
  // Column names of a table, in order (PRAGMA table_info).
  Result<std::vector<std::string>> table_columns(std::string_view table);
  bool table_exists(std::string_view table);
  sqlite3* raw() const { return db_; }

 private:
  explicit Db(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

// BEGIN IMMEDIATE ... COMMIT; rolls back when destroyed uncommitted.
class Transaction {
 public:
  static Result<Transaction> begin(Db& db);
  static Result<Transaction> begin_read(Db& db);  // BEGIN (deferred)
  Transaction(Transaction&& o) noexcept : db_(o.db_) { o.db_ = nullptr; }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  Status commit();

 private:
  explicit Transaction(Db* db) : db_(db) {}
  Db* db_ = nullptr;
};

}  // namespace base
