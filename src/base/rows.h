// Reading SQLite rows into records: typed column reads that keep the first
// misfit as the row's error, and the loops every store repeats.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.h"
#include "base/sqlite.h"

namespace base {

// What a column read accepts.
enum class Columns {
  // Any stored value, converted as SQLite converts it; NULL only where the
  // read is optional.
  NotNull,
  // Also the field's own storage class: TEXT holding valid UTF-8 for text,
  // INTEGER for integers, REAL or INTEGER for reals.
  Exact,
};

// The current row of a statement. A misfit read answers an empty value and
// keeps "Invalid column type <Type> at index: <i>, name: <column>" (the first
// one only) for status().
class Row {
 public:
  explicit Row(Stmt& s, Columns rule = Columns::NotNull) : s_(s), rule_(rule) {}

  std::string text(int i);
  std::optional<std::string> opt_text(int i);
  int64_t integer(int i);
  std::optional<int64_t> opt_integer(int i);
  // An integer that must fit 32 bits.
  int32_t int32(int i);
  double real(int i);
  std::optional<double> opt_real(int i);
  std::vector<unsigned char> blob(int i);

  Status status() const;
  Stmt& stmt() { return s_; }

 private:
  bool fits(int i, ColumnType wanted);
  void fail(std::string message);
  Stmt& s_;
  Columns rule_;
  std::optional<std::string> error_;
};

namespace rows_detail {
template <class R>
struct unwrap {
  using type = R;
};
template <class T>
struct unwrap<Result<T>> {
  using type = T;
};
// The record a row mapper makes: map(Row&) answers T or Result<T>.
template <class Map>
using mapped_t = typename unwrap<std::decay_t<std::invoke_result_t<Map&, Row&>>>::type;

template <class T, class Map>
Result<T> map_one(Stmt& stmt, Map& map, Columns rule) {
  Row row(stmt, rule);
  if constexpr (std::is_same_v<std::decay_t<std::invoke_result_t<Map&, Row&>>, T>) {
    T value = map(row);
    TESS_TRY(row.status());
    return value;
  } else {
    TESS_ASSIGN(T value, map(row));
    TESS_TRY(row.status());
    return value;
  }
}

template <class... Args>
void bind_all(Stmt& stmt, const Args&... args) {
  int index = 0;
  (stmt.bind(++index, args), ...);
}
}  // namespace rows_detail

// Steps a bound statement to its end and maps every row; the first misfit
// column or failed mapping drops everything read.
template <class Map, class T = rows_detail::mapped_t<Map>>
Result<std::vector<T>> map_rows(Stmt& stmt, Map&& map, Columns rule = Columns::NotNull,
                                size_t expected_rows = 0) {
  std::vector<T> out;
  out.reserve(expected_rows);
  while (true) {
    TESS_ASSIGN(bool has_row, stmt.step());
    if (!has_row) break;
    TESS_ASSIGN(T value, rows_detail::map_one<T>(stmt, map, rule));
    out.push_back(std::move(value));
  }
  return out;
}

// The first row of a bound statement mapped, or nothing when it has none.
template <class Map, class T = rows_detail::mapped_t<Map>>
Result<std::optional<T>> first_row(Stmt& stmt, Map&& map, Columns rule = Columns::NotNull) {
  TESS_ASSIGN(bool has_row, stmt.step());
  if (!has_row) return std::optional<T>{};
  TESS_ASSIGN(T value, rows_detail::map_one<T>(stmt, map, rule));
  return std::optional<T>(std::move(value));
}

// Prepares `sql`, binds `args` as ?1, ?2, … and maps its first row.
template <class Map, class... Args>
auto query_one(Db& db, std::string_view sql, Map&& map, const Args&... args)
    -> Result<std::optional<rows_detail::mapped_t<Map>>> {
  TESS_ASSIGN(Stmt stmt, db.prepare(sql));
  rows_detail::bind_all(stmt, args...);
  return first_row(stmt, map);
}

// Prepares `sql`, binds `args` as ?1, ?2, … and maps every row.
template <class Map, class... Args>
auto query_all(Db& db, std::string_view sql, Map&& map, const Args&... args)
    -> Result<std::vector<rows_detail::mapped_t<Map>>> {
  TESS_ASSIGN(Stmt stmt, db.prepare(sql));
  rows_detail::bind_all(stmt, args...);
  return map_rows(stmt, map);
}

// The first column of the first row of a bound COUNT statement; no row or a
// negative number is an error.
Result<int64_t> count_rows(Stmt& stmt);
// Prepares a COUNT query, binds `args` as ?1, ?2, … and counts.
template <class... Args>
Result<int64_t> count_rows(Db& db, std::string_view sql, const Args&... args) {
  TESS_ASSIGN(Stmt stmt, db.prepare(sql));
  rows_detail::bind_all(stmt, args...);
  return count_rows(stmt);
}

}  // namespace base
