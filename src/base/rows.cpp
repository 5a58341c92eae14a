#include "base/rows.h"

#include <limits>

#include "base/text.h"

namespace base {

namespace {
const char* type_name(ColumnType t) {
  switch (t) {
    case ColumnType::Null: return "Null";
    case ColumnType::Integer: return "Integer";
    case ColumnType::Real: return "Real";
    case ColumnType::Text: return "Text";
    case ColumnType::Blob: break;
  }
  return "Blob";
}
}  // namespace

void Row::fail(std::string message) {
  if (!error_) error_ = std::move(message);
}

bool Row::fits(int i, ColumnType wanted) {
  ColumnType t = s_.column_type(i);
  bool ok = rule_ == Columns::Exact
                ? t == wanted || (wanted == ColumnType::Real && t == ColumnType::Integer)
                : t != ColumnType::Null;
  if (!ok)
    fail(std::string("Invalid column type ") + type_name(t) + " at index: " + std::to_string(i) +
         ", name: " + s_.column_name(i));
  return ok;
}

std::string Row::text(int i) {
  if (!fits(i, ColumnType::Text)) return {};
  std::string out = s_.text(i);
  if (rule_ == Columns::Exact && !utf8_valid(out)) {
    fail("Conversion error from type Text at index: " + std::to_string(i) +
         ", invalid utf-8 sequence");
    return {};
  }
  return out;
}

std::optional<std::string> Row::opt_text(int i) {
  if (s_.is_null(i)) return std::nullopt;
  return text(i);
}

int64_t Row::integer(int i) {
  if (!fits(i, ColumnType::Integer)) return 0;
  return s_.int64(i);
}

std::optional<int64_t> Row::opt_integer(int i) {
  if (s_.is_null(i)) return std::nullopt;
  return integer(i);
}

int32_t Row::int32(int i) {
  int64_t v = integer(i);
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
    fail("Integer " + std::to_string(v) + " out of range at index " + std::to_string(i));
    return 0;
  }
  return static_cast<int32_t>(v);
}

double Row::real(int i) {
  if (!fits(i, ColumnType::Real)) return 0.0;
  return s_.real(i);
}

std::optional<double> Row::opt_real(int i) {
  if (s_.is_null(i)) return std::nullopt;
  return real(i);
}

std::vector<unsigned char> Row::blob(int i) {
  if (!fits(i, ColumnType::Blob)) return {};
  return s_.blob(i);
}

Status Row::status() const {
  if (error_) return Error{*error_};
  return {};
}

Result<int64_t> count_rows(Stmt& stmt) {
  TESS_ASSIGN(bool has_row, stmt.step());
  if (!has_row) return err("Query returned no rows");
  int64_t n = stmt.int64(0);
  if (n < 0) return err("Invalid row count " + std::to_string(n));
  return n;
}

}  // namespace base
