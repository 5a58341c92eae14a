#include "memory/query.h"

#include <limits>

#include <sqlite3.h>

#include "base/text.h"
#include "memory/records.h"

namespace memory {

namespace {
const char* type_name(int t) {
  switch (t) {
    case SQLITE_NULL: return "Null";
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    default: return "Blob";
  }
}
}  // namespace

base::Result<Query> Query::prepare(base::Db& db, std::string_view sql) {
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v2(db.raw(), sql.data(), static_cast<int>(sql.size()), &s, nullptr);
  if (rc != SQLITE_OK) {
    if (s) sqlite3_finalize(s);
    return base::err(db.last_error());
  }
  return Query(db, s);
}

Query::~Query() {
  if (s_) sqlite3_finalize(s_);
}

void Query::fail(std::string message) {
  if (!error_) error_ = std::move(message);
}

Query& Query::bind(int index, std::string_view text) {
  if (sqlite3_bind_text64(s_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) !=
      SQLITE_OK)
    fail(db_->last_error());
  return *this;
}
Query& Query::bind(int index, int64_t v) {
  if (sqlite3_bind_int64(s_, index, v) != SQLITE_OK) fail(db_->last_error());
  return *this;
}
Query& Query::bind(int index, double v) {
  if (sqlite3_bind_double(s_, index, v) != SQLITE_OK) fail(db_->last_error());
  return *this;
}
Query& Query::bind_null(int index) {
  if (sqlite3_bind_null(s_, index) != SQLITE_OK) fail(db_->last_error());
  return *this;
}
Query& Query::bind(int index, const std::optional<std::string>& v) {
  return v ? bind(index, std::string_view(*v)) : bind_null(index);
}
Query& Query::bind(int index, const std::optional<int64_t>& v) {
  return v ? bind(index, *v) : bind_null(index);
}
int Query::parameter_count() const { return sqlite3_bind_parameter_count(s_); }

base::Result<bool> Query::step() {
  if (error_) return base::err(*error_);
  int rc = sqlite3_step(s_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return base::err(db_->last_error());
}

base::Status Query::run() {
  while (true) {
    TESS_ASSIGN(bool row, step());
    if (!row) return {};
  }
}

bool Query::fits(int i, int sqlite_type, bool nullable) {
  int t = sqlite3_column_type(s_, i);
  if (t == sqlite_type || (nullable && t == SQLITE_NULL)) return true;
  const char* name = sqlite3_column_name(s_, i);
  fail(std::string("Invalid column type ") + type_name(t) + " at index: " + std::to_string(i) +
       ", name: " + (name ? name : ""));
  return false;
}

std::string Query::text(int i) {
  if (!fits(i, SQLITE_TEXT, false)) return {};
  const unsigned char* t = sqlite3_column_text(s_, i);
  int n = sqlite3_column_bytes(s_, i);
  std::string out = t ? std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(n)) : "";
  if (!base::utf8_valid(out)) {
    fail("Conversion error from type Text at index: " + std::to_string(i) +
         ", invalid utf-8 sequence");
    return {};
  }
  return out;
}

std::optional<std::string> Query::opt_text(int i) {
  if (sqlite3_column_type(s_, i) == SQLITE_NULL) return std::nullopt;
  return text(i);
}

int64_t Query::integer(int i) {
  if (!fits(i, SQLITE_INTEGER, false)) return 0;
  return sqlite3_column_int64(s_, i);
}

std::optional<int64_t> Query::opt_integer(int i) {
  if (sqlite3_column_type(s_, i) == SQLITE_NULL) return std::nullopt;
  return integer(i);
}

int32_t Query::int32(int i) {
  int64_t v = integer(i);
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
    fail("Integer " + std::to_string(v) + " out of range at index " + std::to_string(i));
    return 0;
  }
  return static_cast<int32_t>(v);
}

float Query::f32(int i) {
  int t = sqlite3_column_type(s_, i);
  if (t == SQLITE_INTEGER) return static_cast<float>(sqlite3_column_int64(s_, i));
  if (!fits(i, SQLITE_FLOAT, false)) return 0.0f;
  return narrow_to_float(sqlite3_column_double(s_, i));
}

base::Status Query::status() const {
  if (error_) return base::err(*error_);
  return {};
}

std::string select_sql(std::string_view columns, std::string_view rest) {
  std::string out;
  out.reserve(columns.size() + rest.size());
  out.append(columns).append(rest);
  return out;
}

base::Status bind_single(Query& q, std::string_view value) {
  int needed = q.parameter_count();
  if (needed != 1)
    return base::err("Wrong number of parameters passed to query. Got 1, needed " +
                     std::to_string(needed));
  q.bind(1, value);
  return {};
}

}  // namespace memory
