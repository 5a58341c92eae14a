#include "base/record.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace base {

Error ReadCtx::error(std::string message) const {
  if (doc) {
    auto it = doc->end_of.find(pointer);
    if (it != doc->end_of.end())
      message += " at line " + std::to_string(it->second.line) + " column " +
                 std::to_string(it->second.column);
  }
  return Error{std::move(message)};
}

std::optional<TextPos> ReadCtx::duplicate_of(std::string_view key) const {
  if (!doc) return std::nullopt;
  auto it = doc->duplicates.find(pointer);
  if (it == doc->duplicates.end()) return std::nullopt;
  for (const auto& d : it->second)
    if (d.key == key) return d.at;
  return std::nullopt;
}

namespace detail {

namespace {
// Rust's Debug form of a string: quotes, backslash escapes for quotes, the
// backslash and control characters.
std::string debug_quoted(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out + "\"";
}

std::string float_text(double d) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", d);
  // Shortest form that reads back the same value.
  for (int prec = 1; prec <= 17; ++prec) {
    std::snprintf(buf, sizeof buf, "%.*g", prec, d);
    if (std::strtod(buf, nullptr) == d) break;
  }
  std::string s = buf;
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}
}  // namespace

std::string unexpected(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + float_text(v.get<double>()) + "`";
    case Json::value_t::string: return "string " + debug_quoted(v.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    default: return "value";
  }
}

Error invalid_type(const ReadCtx& ctx, const Json& v, std::string_view expected) {
  return ctx.error("invalid type: " + unexpected(v) + ", expected " + std::string(expected));
}

Error invalid_value(const ReadCtx& ctx, const Json& v, std::string_view expected) {
  return ctx.error("invalid value: " + unexpected(v) + ", expected " + std::string(expected));
}

Error unknown_variant(const ReadCtx& ctx, std::string_view variant,
                      const std::vector<std::string_view>& expected) {
  std::string msg = "unknown variant `" + std::string(variant) + "`, ";
  if (expected.empty()) {
    msg += "there are no variants";
  } else if (expected.size() == 1) {
    msg += "expected `" + std::string(expected[0]) + "`";
  } else if (expected.size() == 2) {
    msg += "expected `" + std::string(expected[0]) + "` or `" + std::string(expected[1]) + "`";
  } else {
    msg += "expected one of ";
    for (size_t i = 0; i < expected.size(); ++i) {
      if (i) msg += ", ";
      msg += "`" + std::string(expected[i]) + "`";
    }
  }
  return ctx.error(std::move(msg));
}

double widen_shortest(float f) {
  // The fewest significant digits (p) whose correctly rounded form reads
  // back as f. No form with fewer digits than the shortest scientific one
  // reads back, so the search starts there and almost always ends there:
  // a vector of a thousand floats costs microseconds, not milliseconds.
  char buf[64];
  char* const end = buf + sizeof buf;
  auto shortest = std::to_chars(buf, end, f, std::chars_format::scientific);
  int digits = 0;
  for (char* c = buf; c != shortest.ptr && *c != 'e'; ++c) digits += *c >= '0' && *c <= '9';
  char* stop = buf;
  for (int prec = std::max(digits, 1); prec <= 9; ++prec) {
    stop = std::to_chars(buf, end, static_cast<double>(f), std::chars_format::general, prec).ptr;
    float back = 0;
    std::from_chars(buf, stop, back);
    if (back == f) break;
  }
  double out = 0;
  std::from_chars(buf, stop, out);
  return out;
}

Error missing_field(const ReadCtx& ctx, std::string_view key) {
  return ctx.error("missing field `" + std::string(key) + "`");
}

Error duplicate_field(const ReadCtx&, std::string_view key, TextPos at) {
  return Error{"duplicate field `" + std::string(key) + "` at line " + std::to_string(at.line) +
               " column " + std::to_string(at.column)};
}

Error invalid_length(const ReadCtx& ctx, size_t got, std::string_view name, size_t count) {
  return ctx.error("invalid length " + std::to_string(got) + ", expected struct " +
                   std::string(name) + " with " + std::to_string(count) +
                   (count == 1 ? " element" : " elements"));
}

Error too_many_elements(const ReadCtx& ctx, size_t got) {
  return ctx.error("invalid length " + std::to_string(got) + ", expected fewer elements in array");
}

std::optional<Error> read_record(const RecordTable& table, const Json& v, const ReadCtx& ctx,
                                 void* record) {
  if (v.is_object()) {
    // Members are visited as the reader meets them: in a file in document
    // order, in a command payload (an already-parsed map) in ascending key
    // order. A bad value fails at once; missing fields are checked last.
    std::vector<std::pair<const std::string*, const Json*>> members;
    members.reserve(v.size());
    for (auto it = v.begin(); it != v.end(); ++it) members.emplace_back(&it.key(), &it.value());
    if (!ctx.doc)
      std::sort(members.begin(), members.end(),
                [](const auto& a, const auto& b) { return *a.first < *b.first; });
    for (const auto& [key, value] : members) {
      for (const auto& f : table.fields) {
        if (f.key != *key) continue;
        if (auto failure = f.read(f.field, *value, ctx.child(f.key), record)) return failure;
      }
      if (ctx.doc) {
        // A repeated declared key is an error in a file (the later value won in the tree).
        for (const auto& f : table.fields) {
          if (f.key != *key) continue;
          if (auto at = ctx.duplicate_of(f.key)) return duplicate_field(ctx, f.key, *at);
        }
      }
    }
    for (const auto& f : table.fields)
      if (f.mode == FieldMode::Required && !v.contains(f.key)) return missing_field(ctx, f.key);
    return std::nullopt;
  }
  if (v.is_array()) {
    size_t count = 0;
    while (count < table.fields.size() && !table.fields[count].object_only) ++count;
    for (size_t index = 0; index < count; ++index) {
      const auto& f = table.fields[index];
      if (index >= v.size()) {
        if (f.mode != FieldMode::Default) return invalid_length(ctx, index, table.name, count);
        continue;
      }
      if (auto failure = f.read(f.field, v[index], ctx.child(index), record)) return failure;
    }
    if (v.size() > count) return too_many_elements(ctx, v.size());
    return std::nullopt;
  }
  return invalid_type(ctx, v, std::string("struct ") + std::string(table.name));
}

Json write_record(const RecordTable& table, const void* record) {
  Json out = Json::object();
  for (const auto& f : table.fields) out[std::string(f.key)] = f.write(f.field, record);
  return out;
}

}  // namespace detail
}  // namespace base
