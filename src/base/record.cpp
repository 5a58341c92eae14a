#include "base/record.h"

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
  char buf[32];
  for (int prec = 1; prec <= 9; ++prec) {
    std::snprintf(buf, sizeof buf, "%.*g", prec, static_cast<double>(f));
    if (std::strtof(buf, nullptr) == f) break;
  }
  return std::strtod(buf, nullptr);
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

}  // namespace detail
}  // namespace base
