#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/ids.h"
#include "base/text.h"

TEST(Text, TrimAndCount) {
  EXPECT_EQ(base::trim_unicode("\u3000 admin\t\u00a0"), "admin");
  EXPECT_EQ(base::trim_unicode("  "), "");
  EXPECT_EQ(base::trim_unicode("a b"), "a b");
  EXPECT_EQ(base::utf8_scalar_count("密码ab"), 4u);
  EXPECT_EQ(base::utf8_lossy("a\xff\xe4\xbd"), "a\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_TRUE(base::utf8_valid("你好"));
  EXPECT_FALSE(base::utf8_valid("\xed\xa0\x80"));  // a surrogate
}

TEST(Text, LinesTable) {
  struct Case {
    const char* text;
    std::vector<std::string_view> lines;
  };
  const Case cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"\n", {""}},
      {"a\r\nb\n\nc", {"a", "b", "", "c"}},
      {"a\r\r\nb", {"a\r", "b"}},   // one CR removed
      {"a\rb\r\n", {"a\rb"}},        // a lone CR stays
      {"\r\n\r\n", {"", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(base::text_lines(c.text), c.lines);
    std::vector<std::string_view> seen;
    base::for_each_line(c.text, [&](std::string_view l) { seen.push_back(l); });
    EXPECT_EQ(seen, c.lines);
  }
}

TEST(Text, LastCodePoints) {
  EXPECT_EQ(base::last_code_points("ab密码", 1), "码");
  EXPECT_EQ(base::last_code_points("ab密码", 3), "b密码");
  EXPECT_EQ(base::last_code_points("ab", 5), "ab");
  EXPECT_EQ(base::last_code_points("ab", 0), "");
}

TEST(Base64, StrictRoundTrip) {
  for (const std::string& s : std::vector<std::string>{"", "f", "fo", "foo", "foob", std::string("\0\xff", 2)})
    EXPECT_EQ(base::base64_decode(base::base64_encode(s)).value(), s);
  EXPECT_EQ(base::base64_encode("foob"), "Zm9vYg==");
  for (const char* bad : {"Zm9vYg=", "Zm9v!g==", "Zg=a", "Zh=="})
    EXPECT_FALSE(base::base64_decode(bad).ok()) << bad;
}

TEST(Ids, UuidV4Form) {
  std::string u = base::uuid_v4();
  ASSERT_EQ(u.size(), 36u);
  EXPECT_EQ(u[14], '4');
  EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos);
  for (size_t i : {8u, 13u, 18u, 23u}) EXPECT_EQ(u[i], '-');
  EXPECT_NE(u, base::uuid_v4());
  EXPECT_EQ(base::local_time_text().size(), 19u);
}
