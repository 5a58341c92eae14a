// The core's one JSON value type and its text form.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace base {

// Insertion-ordered: typed records are written in their declared key order.
using Json = nlohmann::ordered_json;

// A copy of `v` whose objects list their members in ascending byte order of
// the names, at every depth (the form of generic trees the core writes).
Json sorted_keys(const Json& v);

// Compact text; invalid UTF-8 in strings is replaced, never thrown.
std::string dump(const Json& v);
// dump(sorted_keys(v)) without building the sorted copy (for hot loops
// that write thousands of stored payloads).
std::string dump_sorted(const Json& v);
// dump_sorted(v) == text, without writing the text out.
bool dump_sorted_equals(const Json& v, std::string_view text);
// Appends `s` as the serializer writes a JSON string (quotes included).
void append_json_string(std::string& out, std::string_view s);
// Indented text (store files use two spaces).
std::string dump_pretty(const Json& v, int indent = 2);
// dump_pretty(sorted_keys(v), indent) without building the sorted copy.
std::string dump_pretty_sorted(const Json& v, int indent = 2);

// The deepest nesting of arrays and objects any JSON input may have: the
// copy, dump and redaction code after a parse recurses once per level.
inline constexpr size_t kMaxJsonDepth = 512;

// Parses a command payload or any text that needs no positions. A value
// nested deeper than kMaxJsonDepth is refused before it is built.
Result<Json> parse_json(std::string_view text);

// parse_json for large outside input (backup archives): also refuses, while
// reading, a value whose tree would take more than about `memory_limit`
// bytes, so a short text of many tiny values cannot cost gigabytes.
Result<Json> parse_json_bounded(std::string_view text, size_t memory_limit);

// A position in a text, both 1-based; `column` counts bytes of the line up to
// and including the last byte read.
struct TextPos {
  size_t line = 1;
  size_t column = 0;
};

// A parsed file: the value, where each value ended (by JSON pointer), and the
// keys that appeared more than once in an object (the later values win in
// `value`). The record reader reports file errors with these positions.
struct JsonDocument {
  Json value;
  std::map<std::string, TextPos> end_of;
  struct Duplicate {
    std::string key;
    TextPos at;  // just after the repeated key
  };
  std::map<std::string, std::vector<Duplicate>> duplicates;  // by object pointer
};

// Parses a file's text. Errors read like "expected value at line 3 column 5";
// invalid UTF-8 is reported as an error, never thrown.
Result<JsonDocument> parse_json_document(std::string_view text);

// Appends `key` to a JSON pointer, escaping "~" and "/".
std::string pointer_append(const std::string& pointer, std::string_view key);
std::string pointer_append(const std::string& pointer, size_t index);

}  // namespace base
