#include "base/json.h"

#include <algorithm>

#include "base/text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <iterator>

namespace base {

Json sorted_keys(const Json& v) {
  if (v.is_object()) {
    std::map<std::string, const Json*> members;
    for (auto it = v.begin(); it != v.end(); ++it) members[it.key()] = &it.value();
    Json out = Json::object();
    for (auto& [k, child] : members) out[k] = sorted_keys(*child);
    return out;
  }
  if (v.is_array()) {
    Json out = Json::array();
    for (const auto& e : v) out.push_back(sorted_keys(e));
    return out;
  }
  return v;
}

namespace {

// About the length of v's compact text, strings unescaped: enough to make
// room once for a large answer instead of doubling the text as it grows.
size_t text_size_hint(const Json& v) {
  switch (v.type()) {
    case Json::value_t::string:
      return v.get_ref<const std::string&>().size() + 2;
    case Json::value_t::object: {
      size_t n = 2;
      for (auto it = v.begin(); it != v.end(); ++it) n += it.key().size() + 4 + text_size_hint(it.value());
      return n;
    }
    case Json::value_t::array: {
      size_t n = 2;
      for (const auto& e : v) n += text_size_hint(e) + 1;
      return n;
    }
    default:
      return 8;
  }
}

}  // namespace

std::string dump(const Json& v) {
  std::string out;
  // Small values grow as usual; a large one (a proxied answer) is written
  // into room made once, so the text is not held one and a half times over.
  if (v.is_structured() || v.is_string()) {
    const size_t hint = text_size_hint(v);
    if (hint > 65536) out.reserve(hint + hint / 32);
  }
  nlohmann::detail::serializer<Json> writer(nlohmann::detail::output_adapter<char, std::string>(out), ' ',
                                            Json::error_handler_t::replace);
  writer.dump(v, false, false, 0);
  return out;
}

namespace {

// Bytes the serializer copies between the quotes unchanged: valid UTF-8
// without control characters, quotes or backslashes.
bool plain_string(std::string_view s) {
  // Eight bytes at a time while they are ASCII that needs no escape; the
  // first word that may not be is looked at byte by byte.
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighs = 0x8080808080808080ull;
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    const uint64_t quote = w ^ (kOnes * '"');
    const uint64_t slash = w ^ (kOnes * '\\');
    // A high bit: a byte of 0x80 or more, a byte below 0x20, or a quote or
    // backslash (the zero-byte test on the word xor'ed with it).
    if ((w | (w - kOnes * 0x20) | ((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash)) & kHighs) break;
  }
  bool high = false;
  for (; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == '"' || c == '\\') return false;
    high = high || c >= 0x80;
  }
  return !high || utf8_valid(s);
}

// Collects small writes in a buffer of its own and appends them to `out` in
// larger pieces (when full, and when the sink goes out of scope).
struct AppendSink {
  explicit AppendSink(std::string& out) : out(out) {}
  AppendSink(const AppendSink&) = delete;
  AppendSink& operator=(const AppendSink&) = delete;
  ~AppendSink() { flush(); }
  bool put(std::string_view s) {
    if (s.size() > sizeof buf - n) {
      flush();
      if (s.size() > sizeof buf) {
        out.append(s);
        return true;
      }
    }
    std::memcpy(buf + n, s.data(), s.size());
    n += s.size();
    return true;
  }
  bool put(char c) {
    if (n == sizeof buf) flush();
    buf[n++] = c;
    return true;
  }
  void flush() {
    out.append(buf, n);
    n = 0;
  }

  std::string& out;
  char buf[256];
  size_t n = 0;
};

// Compares what would be written with a text, stopping at the first
// difference.
struct CompareSink {
  std::string_view text;
  size_t pos = 0;
  bool put(std::string_view s) {
    if (s.size() > text.size() - pos || text.compare(pos, s.size(), s) != 0) return false;
    pos += s.size();
    return true;
  }
  bool put(char c) {
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
  }
};

template <class Sink>
bool put_string(Sink& out, std::string_view s) {
  if (plain_string(s)) return out.put('"') && out.put(s) && out.put('"');
  return out.put(dump(Json(std::string(s))));
}

template <class Sink>
bool put_sorted(Sink& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::object: {
      using Member = std::pair<const std::string*, const Json*>;
      // Remote objects have a handful of members: sort them on the stack.
      Member small[16];
      std::vector<Member> large;
      Member* members = small;
      if (v.size() > std::size(small)) {
        large.resize(v.size());
        members = large.data();
      }
      size_t n = 0;
      for (auto it = v.begin(); it != v.end(); ++it) members[n++] = {&it.key(), &it.value()};
      std::sort(members, members + n, [](const Member& a, const Member& b) { return *a.first < *b.first; });
      if (!out.put('{')) return false;
      for (size_t i = 0; i < n; ++i) {
        if (i && !out.put(',')) return false;
        if (!put_string(out, *members[i].first) || !out.put(':') || !put_sorted(out, *members[i].second))
          return false;
      }
      return out.put('}');
    }
    case Json::value_t::array: {
      if (!out.put('[')) return false;
      bool first = true;
      for (const auto& e : v) {
        if (!first && !out.put(',')) return false;
        first = false;
        if (!put_sorted(out, e)) return false;
      }
      return out.put(']');
    }
    case Json::value_t::string:
      return put_string(out, v.get_ref<const std::string&>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: {
      char buf[24];
      auto r = v.is_number_unsigned() ? std::to_chars(buf, buf + sizeof buf, v.get<uint64_t>())
                                      : std::to_chars(buf, buf + sizeof buf, v.get<int64_t>());
      return out.put(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
    }
    case Json::value_t::boolean:
      return out.put(v.get<bool>() ? std::string_view("true") : std::string_view("false"));
    case Json::value_t::null:
      return out.put(std::string_view("null"));
    default:  // floats and binary values as the serializer writes them
      return out.put(dump(v));
  }
}

// put_sorted with the serializer's indented layout.
template <class Sink>
bool put_sorted_pretty(Sink& out, const Json& v, int indent, int depth) {
  const auto newline = [&](int level) {
    if (!out.put('\n')) return false;
    for (int i = 0; i < level * indent; ++i)
      if (!out.put(' ')) return false;
    return true;
  };
  if (v.is_object()) {
    if (v.empty()) return out.put(std::string_view("{}"));
    using Member = std::pair<const std::string*, const Json*>;
    std::vector<Member> members;
    members.reserve(v.size());
    for (auto it = v.begin(); it != v.end(); ++it) members.emplace_back(&it.key(), &it.value());
    std::sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return *a.first < *b.first; });
    if (!out.put('{')) return false;
    for (size_t i = 0; i < members.size(); ++i) {
      if (i && !out.put(',')) return false;
      if (!newline(depth + 1) || !put_string(out, *members[i].first) || !out.put(std::string_view(": ")) ||
          !put_sorted_pretty(out, *members[i].second, indent, depth + 1))
        return false;
    }
    return newline(depth) && out.put('}');
  }
  if (v.is_array()) {
    if (v.empty()) return out.put(std::string_view("[]"));
    if (!out.put('[')) return false;
    bool first = true;
    for (const auto& e : v) {
      if (!first && !out.put(',')) return false;
      first = false;
      if (!newline(depth + 1) || !put_sorted_pretty(out, e, indent, depth + 1)) return false;
    }
    return newline(depth) && out.put(']');
  }
  return put_sorted(out, v);
}

}  // namespace

std::string dump_sorted(const Json& v) {
  std::string out;
  // Room for a typical remote object: growing the text step by step from
  // its inline buffer costs more than writing it.
  out.reserve(256);
  {
    AppendSink sink(out);
    put_sorted(sink, v);
  }
  return out;
}

bool dump_sorted_equals(const Json& v, std::string_view text) {
  CompareSink sink{text};
  return put_sorted(sink, v) && sink.pos == text.size();
}

void append_json_string(std::string& out, std::string_view s) {
  // Straight into `out`: the list writers call this for every column.
  if (plain_string(s)) {
    out.push_back('"');
    out.append(s);
    out.push_back('"');
    return;
  }
  out.append(dump(Json(std::string(s))));
}

std::string dump_pretty(const Json& v, int indent) {
  return v.dump(indent, ' ', false, Json::error_handler_t::replace);
}

std::string dump_pretty_sorted(const Json& v, int indent) {
  std::string out;
  {
    AppendSink sink(out);
    put_sorted_pretty(sink, v, indent, 0);
  }
  return out;
}

namespace {

// One pass over the text: the depth of brackets outside strings. Malformed
// text is left to the parser; only the depth is judged here.
Status check_depth(std::string_view text) {
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth)
        return err("JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels at byte " +
                   std::to_string(i));
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return {};
}

}  // namespace


namespace {

// Builds the tree from the parser's events as nlohmann's own builder does,
// adding up what each value costs on the heap (vector slack included).
class BoundedBuilder {
 public:
  explicit BoundedBuilder(size_t limit) : limit_(limit) {}

  bool null() { return put(Json(nullptr), kSlot); }
  bool boolean(bool v) { return put(Json(v), kSlot); }
  bool number_integer(Json::number_integer_t v) { return put(Json(v), kSlot); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v), kSlot); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return put(Json(v), kSlot); }
  bool string(Json::string_t& v) {
    const size_t cost = kSlot + heap_text(v.size());
    return put(Json(std::move(v)), cost);
  }
  bool binary(Json::binary_t&) { return fail("binary values are not JSON"); }
  bool start_object(size_t) { return open(Json::object()); }
  bool key(Json::string_t& k) {
    // A member is a (name, value) pair in the object's vector.
    if (!charge(kMember + heap_text(k.size()))) return false;
    key_ = std::move(k);
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    return true;
  }
  bool start_array(size_t) { return open(Json::array()); }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception& ex) { return fail(ex.what()); }

  Json take() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  static constexpr size_t kSlot = 2 * sizeof(Json);
  static constexpr size_t kMember = 2 * (sizeof(Json) + sizeof(std::string));
  static constexpr size_t kContainer = 48;

  static size_t heap_text(size_t n) { return n < 16 ? 0 : n + 17; }

  bool fail(std::string why) {
    if (error_.empty()) error_ = std::move(why);
    return false;
  }

  bool charge(size_t n) {
    used_ += n;
    if (used_ <= limit_) return true;
    return fail("JSON value too large to hold (over " + std::to_string(limit_ >> 20) + " MiB in memory)");
  }

  // Places a value where the parser is; the slot's cost is charged here for
  // array elements and the root, at its key for members.
  Json* place(Json&& v, size_t cost) {
    if (stack_.empty()) {
      if (!charge(cost)) return nullptr;
      root_ = std::move(v);
      return &root_;
    }
    Json& top = *stack_.back();
    if (top.is_array()) {
      if (!charge(cost)) return nullptr;
      top.push_back(std::move(v));
      return &top.back();
    }
    if (!charge(cost - kSlot)) return nullptr;
    Json& slot = top[key_];
    slot = std::move(v);
    return &slot;
  }

  bool put(Json&& v, size_t cost) { return place(std::move(v), cost) != nullptr; }

  bool open(Json&& container) {
    if (stack_.size() >= kMaxJsonDepth)
      return fail("JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    Json* p = place(std::move(container), kSlot + kContainer);
    if (!p) return false;
    stack_.push_back(p);
    return true;
  }

  size_t limit_;
  size_t used_ = 0;
  Json root_;
  std::vector<Json*> stack_;
  std::string key_;
  std::string error_;
};

}  // namespace

Result<Json> parse_json(std::string_view text) {
  TESS_TRY(check_depth(text));
  // The builder moves each string out of the reader's buffer instead of
  // copying it: a large text value is held once, not twice.
  return parse_json_bounded(text, SIZE_MAX);
}

Result<Json> parse_json_bounded(std::string_view text, size_t memory_limit) {
  BoundedBuilder builder(memory_limit);
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const Json::exception& e) {
    return err(e.what());
  }
  if (!ok) return err(builder.error().empty() ? std::string("invalid JSON") : builder.error());
  return builder.take();
}

std::string pointer_append(const std::string& pointer, std::string_view key) {
  std::string out = pointer;
  out.push_back('/');
  for (char c : key) {
    if (c == '~') out += "~0";
    else if (c == '/') out += "~1";
    else out.push_back(c);
  }
  return out;
}

std::string pointer_append(const std::string& pointer, size_t index) {
  return pointer + "/" + std::to_string(index);
}

namespace {

// A small recursive-descent reader that keeps positions; nlohmann's own parser
// reports neither duplicate keys nor where each value ended.
class Parser {
 public:
  Parser(std::string_view text, JsonDocument& doc) : s_(text), doc_(doc) {}

  Status run() {
    skip_ws();
    std::string root;
    TESS_TRY(value(doc_.value, root, 0));
    skip_ws();
    if (i_ < s_.size()) {
      advance();
      return fail("trailing characters");
    }
    return {};
  }

 private:
  static constexpr int kMaxDepth = static_cast<int>(kMaxJsonDepth);

  Error fail(std::string what) const {
    return err(what + " at line " + std::to_string(pos_.line) + " column " +
               std::to_string(pos_.column));
  }

  void advance() {
    if (i_ >= s_.size()) return;
    if (s_[i_] == '\n') {
      ++pos_.line;
      pos_.column = 0;
    } else {
      ++pos_.column;
    }
    ++i_;
  }

  void skip_ws() {
    while (i_ < s_.size() &&
           (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
      advance();
  }

  bool eof() const { return i_ >= s_.size(); }
  char peek() const { return s_[i_]; }

  Status value(Json& out, const std::string& ptr, int depth) {
    if (depth > kMaxDepth) return fail("recursion limit exceeded");
    if (eof()) return fail("EOF while parsing a value");
    char c = peek();
    Status st;
    if (c == '{') st = object(out, ptr, depth);
    else if (c == '[') st = array(out, ptr, depth);
    else if (c == '"') {
      std::string str;
      st = string(str);
      if (st.ok()) out = std::move(str);
    } else if (c == 't') st = literal("true", Json(true), out);
    else if (c == 'f') st = literal("false", Json(false), out);
    else if (c == 'n') st = literal("null", Json(nullptr), out);
    else if (c == '-' || (c >= '0' && c <= '9')) st = number(out);
    else {
      advance();
      return fail("expected value");
    }
    if (st.ok()) doc_.end_of[ptr] = pos_;
    return st;
  }

  Status literal(std::string_view word, Json v, Json& out) {
    for (char w : word) {
      if (eof()) return fail("EOF while parsing a value");
      if (peek() != w) {
        advance();
        return fail("expected ident");
      }
      advance();
    }
    out = std::move(v);
    return {};
  }

  Status number(Json& out) {
    size_t start = i_;
    bool is_float = false;
    if (peek() == '-') advance();
    if (eof()) return fail("EOF while parsing a value");
    if (peek() == '0') {
      advance();
    } else if (peek() >= '1' && peek() <= '9') {
      while (!eof() && peek() >= '0' && peek() <= '9') advance();
    } else {
      advance();
      return fail("invalid number");
    }
    if (!eof() && peek() == '.') {
      is_float = true;
      advance();
      if (eof() || !(peek() >= '0' && peek() <= '9')) return fail("invalid number");
      while (!eof() && peek() >= '0' && peek() <= '9') advance();
    }
    if (!eof() && (peek() == 'e' || peek() == 'E')) {
      is_float = true;
      advance();
      if (!eof() && (peek() == '+' || peek() == '-')) advance();
      if (eof() || !(peek() >= '0' && peek() <= '9')) return fail("invalid number");
      while (!eof() && peek() >= '0' && peek() <= '9') advance();
    }
    std::string_view text = s_.substr(start, i_ - start);
    if (!is_float) {
      if (text[0] == '-') {
        int64_t v = 0;
        auto r = std::from_chars(text.data(), text.data() + text.size(), v);
        if (r.ec == std::errc()) {
          out = v;
          return {};
        }
      } else {
        uint64_t v = 0;
        auto r = std::from_chars(text.data(), text.data() + text.size(), v);
        if (r.ec == std::errc()) {
          out = v;
          return {};
        }
      }
    }
    double d = std::strtod(std::string(text).c_str(), nullptr);
    if (!std::isfinite(d)) return fail("number out of range");
    out = d;
    return {};
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  Result<uint32_t> hex4() {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      if (eof()) return fail("EOF while parsing a string");
      int h = hex(peek());
      advance();
      if (h < 0) return fail("invalid escape");
      v = v * 16 + static_cast<uint32_t>(h);
    }
    return v;
  }

  static void put_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  Status string(std::string& out) {
    advance();  // opening quote
    while (true) {
      if (eof()) return fail("EOF while parsing a string");
      unsigned char c = static_cast<unsigned char>(peek());
      if (c == '"') {
        advance();
        return {};
      }
      if (c == '\\') {
        advance();
        if (eof()) return fail("EOF while parsing a string");
        char e = peek();
        advance();
        switch (e) {
          case '"': out.push_back('"'); break;
          case '\\': out.push_back('\\'); break;
          case '/': out.push_back('/'); break;
          case 'b': out.push_back('\b'); break;
          case 'f': out.push_back('\f'); break;
          case 'n': out.push_back('\n'); break;
          case 'r': out.push_back('\r'); break;
          case 't': out.push_back('\t'); break;
          case 'u': {
            TESS_ASSIGN(uint32_t cp, hex4());
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              if (i_ + 1 < s_.size() && s_[i_] == '\\' && s_[i_ + 1] == 'u') {
                advance();
                advance();
                TESS_ASSIGN(uint32_t lo, hex4());
                if (lo < 0xDC00 || lo > 0xDFFF) return fail("lone leading surrogate in hex escape");
                cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
              } else {
                return fail("lone leading surrogate in hex escape");
              }
            } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
              return fail("lone trailing surrogate in hex escape");
            }
            put_utf8(out, cp);
            break;
          }
          default:
            return fail("invalid escape");
        }
        continue;
      }
      if (c < 0x20) {
        advance();
        return fail("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c < 0x80) {
        out.push_back(static_cast<char>(c));
        advance();
        continue;
      }
      size_t n = utf8_sequence_length(s_, i_);
      if (n == 0) {
        advance();
        return fail("invalid unicode code point");
      }
      out.append(s_.substr(i_, n));
      for (size_t k = 0; k < n; ++k) advance();
    }
  }

  Status object(Json& out, const std::string& ptr, int depth) {
    advance();  // {
    out = Json::object();
    skip_ws();
    if (!eof() && peek() == '}') {
      advance();
      return {};
    }
    while (true) {
      skip_ws();
      if (eof()) return fail("EOF while parsing an object");
      if (peek() != '"') {
        advance();
        return fail("key must be a string");
      }
      std::string key;
      TESS_TRY(string(key));
      if (out.contains(key)) doc_.duplicates[ptr].push_back({key, pos_});
      skip_ws();
      if (eof()) return fail("EOF while parsing an object");
      if (peek() != ':') {
        advance();
        return fail("expected `:`");
      }
      advance();
      skip_ws();
      Json child;
      TESS_TRY(value(child, pointer_append(ptr, key), depth + 1));
      out[key] = std::move(child);
      skip_ws();
      if (eof()) return fail("EOF while parsing an object");
      if (peek() == ',') {
        advance();
        continue;
      }
      if (peek() == '}') {
        advance();
        return {};
      }
      advance();
      return fail("expected `,` or `}`");
    }
  }

  Status array(Json& out, const std::string& ptr, int depth) {
    advance();  // [
    out = Json::array();
    skip_ws();
    if (!eof() && peek() == ']') {
      advance();
      return {};
    }
    while (true) {
      skip_ws();
      Json child;
      TESS_TRY(value(child, pointer_append(ptr, out.size()), depth + 1));
      out.push_back(std::move(child));
      skip_ws();
      if (eof()) return fail("EOF while parsing a list");
      if (peek() == ',') {
        advance();
        continue;
      }
      if (peek() == ']') {
        advance();
        return {};
      }
      advance();
      return fail("expected `,` or `]`");
    }
  }

  std::string_view s_;
  JsonDocument& doc_;
  size_t i_ = 0;
  TextPos pos_;
};

}  // namespace

Result<JsonDocument> parse_json_document(std::string_view text) {
  JsonDocument doc;
  Parser p(text, doc);
  TESS_TRY(p.run());
  return doc;
}

}  // namespace base
