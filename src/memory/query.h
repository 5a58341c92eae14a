// A prepared statement with strict column reads: a column is read only as
// the kind its field has (no INTEGER read as text, no REAL as an integer),
// and the first misfit is kept as the read's error. base::Stmt converts
// silently, which the run detail must not.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "base/sqlite.h"

struct sqlite3_stmt;

namespace memory {

class Query {
 public:
  static base::Result<Query> prepare(base::Db& db, std::string_view sql);

  Query(Query&& o) noexcept : db_(o.db_), s_(o.s_), error_(std::move(o.error_)) { o.s_ = nullptr; }
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;
  Query& operator=(Query&&) = delete;
  ~Query();

  // 1-based, as in SQLite. A failed bind is reported by step()/run().
  Query& bind(int index, std::string_view text);
  Query& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Query& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Query& bind(int index, int64_t v);
  Query& bind(int index, double v);
  Query& bind_null(int index);
  Query& bind(int index, const std::optional<std::string>& v);
  Query& bind(int index, const std::optional<int64_t>& v);
  int parameter_count() const;

  // True while a row is available.
  base::Result<bool> step();
  // Runs a statement without rows to its end.
  base::Status run();

  // Typed reads of the current row; a misfit records an error (see status()).
  std::string text(int i);
  std::optional<std::string> opt_text(int i);
  int64_t integer(int i);
  std::optional<int64_t> opt_integer(int i);
  int32_t int32(int i);
  // REAL, or INTEGER widened, narrowed to a float.
  float f32(int i);
  base::Status status() const;

 private:
  Query(base::Db& db, sqlite3_stmt* s) : db_(&db), s_(s) {}
  void fail(std::string message);
  bool fits(int i, int sqlite_type, bool nullable);

  base::Db* db_;
  sqlite3_stmt* s_;
  std::optional<std::string> error_;
};

// A column list joined with the rest of its statement.
std::string select_sql(std::string_view columns, std::string_view rest);

// Binds one value as ?1 of a statement that has exactly one parameter.
base::Status bind_single(Query& q, std::string_view value);

// Steps a bound statement to its end, reading each row; the first failure
// drops everything read.
template <class T, class ReadRow>
base::Result<std::vector<T>> read_rows(Query& q, ReadRow read_row) {
  std::vector<T> out;
  while (true) {
    TESS_ASSIGN(bool row, q.step());
    if (!row) break;
    TESS_ASSIGN(T r, read_row(q));
    out.push_back(std::move(r));
  }
  return out;
}

// The first row of a bound statement, or nothing when it has none.
template <class T, class ReadRow>
base::Result<std::optional<T>> read_first(Query& q, ReadRow read_row) {
  TESS_ASSIGN(bool row, q.step());
  if (!row) return std::optional<T>{};
  TESS_ASSIGN(T r, read_row(q));
  return std::optional<T>(std::move(r));
}

}  // namespace memory
