// The JSON readers' nesting limit: deep input is refused before a value is
// built, shallow input of the same bytes is read as before.
#include <gtest/gtest.h>

#include <string>

#include "base/json.h"

namespace {

std::string nested(size_t depth, const std::string& inner = "1") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST(JsonDepth, ValuesDeeperThanTheLimitAreRefusedByBothReaders) {
  struct Case {
    const char* what;
    std::string text;
    bool accepted;
  };
  const size_t limit = base::kMaxJsonDepth;
  const Case cases[] = {
      {"at the limit", nested(limit), true},
      {"objects at the limit", [&] {
         std::string s;
         for (size_t i = 0; i < limit; ++i) s += "{\"a\":";
         return s + "1" + std::string(limit, '}');
       }(), true},
      {"one past the limit", nested(limit + 1), false},
      {"100000 deep", nested(100000), false},
      {"unclosed and deep", std::string(100000, '{'), false},
      {"brackets inside strings do not count", "[\"" + std::string(100000, '[') + "\"]", true},
      {"an escaped quote keeps the string open", "[\"\\\"" + std::string(1000, '{') + "\"]", true},
      {"siblings do not add up", "[" + [&] {
         std::string s;
         for (int i = 0; i < 100; ++i) s += (i ? "," : "") + nested(limit - 1);
         return s;
       }() + "]", true},
  };
  for (const auto& c : cases) {
    auto fast = base::parse_json(c.text);
    auto doc = base::parse_json_document(c.text);
    EXPECT_EQ(fast.ok(), c.accepted) << c.what << ": " << (fast.ok() ? "" : fast.error());
    EXPECT_EQ(doc.ok(), c.accepted) << c.what;
    if (!c.accepted) {
      EXPECT_EQ(fast.error().rfind("JSON nested deeper than 512 levels at byte ", 0), 0u) << fast.error();
    }
  }
  // What is accepted is read whole and written out the same.
  auto deep = base::parse_json(nested(limit)).value();
  EXPECT_EQ(base::dump(deep), nested(limit));
}

TEST(JsonDepth, TheBoundedReaderRefusesTreesOverItsBudget) {
  std::string zeros = "[0";
  for (int i = 0; i < 1'000'000; ++i) zeros += ",0";
  zeros += "]";
  struct Case {
    const char* what;
    std::string text;
    size_t limit;
    std::string error;  // empty: read
  };
  const Case cases[] = {
      {"two million bytes of tiny values", zeros, size_t{8} << 20, "JSON value too large to hold (over 8 MiB in memory)"},
      {"the same with room", zeros, size_t{64} << 20, ""},
      {"a long string is charged once", "{\"ciphertext\":\"" + std::string(4 << 20, 'A') + "\"}", size_t{5} << 20, ""},
      {"too deep", nested(base::kMaxJsonDepth + 1), size_t{64} << 20, "JSON nested deeper than 512 levels"},
      {"malformed", "{\"a\":", size_t{1} << 20, "[json.exception.parse_error.101]"},
  };
  for (const auto& c : cases) {
    auto r = base::parse_json_bounded(c.text, c.limit);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << c.what << ": " << r.error();
      EXPECT_EQ(base::dump(r.value()), base::dump(base::parse_json(c.text).value())) << c.what;
    } else {
      ASSERT_FALSE(r.ok()) << c.what;
      EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << c.what << ": " << r.error();
    }
  }
  // Members keep their order and a repeated name keeps the later value, as
  // the plain reader does.
  const std::string text = R"({"b":1,"a":[true,null,"x"],"b":{"c":2.5}})";
  EXPECT_EQ(base::dump(base::parse_json_bounded(text, 1 << 20).value()), base::dump(base::parse_json(text).value()));
}

}  // namespace
