#include "base/charset.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/bytes.h"

namespace {

using test_support::bytes;

const std::string fffd = "\xEF\xBF\xBD";

struct LabelCase {
  const char* label;
  std::string input;
  std::string expected;
};

TEST(Charset, DecodesByLabel) {
  const LabelCase cases[] = {
      {"gbk", bytes({0xD6, 0xD0, 0xCE, 0xC4}), "中文"},
      {" GB2312 ", bytes({0xD6, 0xD0, 0xCE, 0xC4}), "中文"},
      {"gb18030", bytes({0x81, 0x30, 0x81, 0x30}), "\xC2\x80"},
      {"utf-8", bytes({0x41, 0xFF, 0x42}), "A" + fffd + "B"},
      // iso-8859-1 is windows-1252 in the standard: 0x80 is the euro sign.
      {"ISO-8859-1", bytes({0xE9, 0x80}), "é€"},
      {"windows-1252", bytes({0x81}), "\xC2\x81"},
      {"koi8-r", bytes({0xC1}), "а"},
      {"iso-8859-5", bytes({0xB0}), "А"},
      {"utf-16le", bytes({0x2D, 0x4E}), "中"},
      {"utf-16be", bytes({0x4E, 0x2D}), "中"},
      {"shift_jis", bytes({0x82, 0xA0, 0xFF, 0x41}), "あ" + fffd + "A"},
      {"euc-kr", bytes({0xB0, 0xA1}), "가"},
      {"big5", bytes({0xA4, 0x40}), "一"},
  };
  for (const auto& c : cases) {
    auto got = base::decode_labelled(c.input, c.label);
    ASSERT_TRUE(got.has_value()) << c.label;
    EXPECT_EQ(*got, c.expected) << c.label;
  }
  EXPECT_FALSE(base::decode_labelled("x", "no-such-charset").has_value());
  EXPECT_FALSE(base::decode_labelled("x", "").has_value());
}

TEST(Charset, TextBodyPrefersBomThenLabelThenUtf8) {
  struct Case {
    const char* name;
    std::string input;
    const char* label;
    std::string expected;
  } cases[] = {
      {"utf16le bom beats label", bytes({0xFF, 0xFE, 0x41, 0x00}), "gbk", "A"},
      {"utf16be bom", bytes({0xFE, 0xFF, 0x00, 0x41}), "", "A"},
      {"utf8 bom removed", bytes({0xEF, 0xBB, 0xBF, 0x41}), "iso-8859-1", "A"},
      {"label", bytes({0xD6, 0xD0}), "gbk", "中"},
      {"unknown label is utf-8", "ok", "x-nonsense", "ok"},
      {"no label invalid utf-8", bytes({0xC3, 0x28}), "", fffd + "("},
  };
  for (const auto& c : cases) EXPECT_EQ(base::decode_text_body(c.input, c.label), c.expected) << c.name;
}

TEST(Charset, ByteOrderMarkNamesTheEncoding) {
  struct Case {
    const char* name;
    std::string input;
    std::optional<std::string> expected;
  } cases[] = {
      {"utf8 mark removed", bytes({0xEF, 0xBB, 0xBF, 0x41, 0xFF}), "A" + fffd},
      {"utf16le", bytes({0xFF, 0xFE, 0x2D, 0x4E}), "中"},
      {"utf16be", bytes({0xFE, 0xFF, 0x4E, 0x2D}), "中"},
      {"mark alone", bytes({0xFF, 0xFE}), ""},
      {"no mark", bytes({0xD6, 0xD0}), std::nullopt},
      {"cut-off utf8 mark", bytes({0xEF, 0xBB}), std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(base::decode_by_bom(c.input), c.expected) << c.name;
}

}  // namespace
