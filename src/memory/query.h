// Memory's rows are read strictly (base::Columns::Exact): a column is read
// only as the kind its field has (no INTEGER read as text, no REAL as an
// integer), and the first misfit is the read's error.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "base/rows.h"

namespace memory {

// A column list joined with the rest of its statement.
std::string select_sql(std::string_view columns, std::string_view rest);

// Binds one value as ?1 of a statement that has exactly one parameter.
base::Status bind_single(base::Stmt& q, std::string_view value);

// A REAL (or INTEGER) column narrowed to a float.
float f32(base::Row& r, int i);

// Steps a bound statement to its end, reading each row strictly; the first
// failure drops everything read.
template <class ReadRow>
auto read_rows(base::Stmt& q, ReadRow&& read_row) {
  return base::map_rows(q, read_row, base::Columns::Exact);
}

// The first row of a bound statement read strictly, or nothing.
template <class ReadRow>
auto read_first(base::Stmt& q, ReadRow&& read_row) {
  return base::first_row(q, read_row, base::Columns::Exact);
}

}  // namespace memory
