#include "device/decode.h"

#include "base/text.h"

#include <gtest/gtest.h>

#include <string>

#include "support/bytes.h"

namespace {

using test_support::bytes;

struct DecodeCase {
  std::string name;
  std::string input;
  std::string expected;
};

TEST(DecodeDeviceOutput, Table) {
  const std::string fffd = "\xEF\xBF\xBD";
  const DecodeCase cases[] = {
      {"empty", "", ""},
      {"ascii", "R1#show run\r\n", "R1#show run\r\n"},
      {"utf8 chinese", "接口", "接口"},
      {"gbk hello", bytes({0xC4, 0xE3, 0xBA, 0xC3}), "你好"},
      {"lone 80 is euro", bytes({0x80}), "€"},
      {"lone ff", bytes({0xFF}), fffd},
      {"utf16le", bytes({0xFF, 0xFE, 0x41, 0x00}), "A"},
      {"utf16be", bytes({0xFE, 0xFF, 0x00, 0x41}), "A"},
      {"valid utf8 keeps bom", bytes({0xEF, 0xBB, 0xBF, 0x41}), "\xEF\xBB\xBF" "A"},
      {"bom then invalid", bytes({0xEF, 0xBB, 0xBF, 0x41, 0xFF, 0x42}), "A" + fffd + "B"},
      {"utf16le mark alone", bytes({0xFF, 0xFE}), ""},
      {"utf16le odd byte", bytes({0xFF, 0xFE, 0x41}), fffd},
      {"utf16le unpaired surrogate", bytes({0xFF, 0xFE, 0x00, 0xD8, 0x41, 0x00}), fffd + "A"},
      {"utf16le pair", bytes({0xFF, 0xFE, 0x3D, 0xD8, 0x00, 0xDE}), "\xF0\x9F\x98\x80"},
      {"gb18030 four byte", bytes({0x81, 0x30, 0x81, 0x30}), "\xC2\x80"},
      {"gb18030 supplementary", bytes({0x90, 0x30, 0x81, 0x30}), "\xF0\x90\x80\x80"},
      {"gb18030 bad trail ascii kept", bytes({0x81, 0x41 - 0x20, 0x42}), fffd + "!B"},
      {"gb18030 truncated lead", bytes({0x41, 0xC4}), "A" + fffd},
      {"split utf8 char decodes as gb18030", bytes({0xE6, 0x8E}), "鎺"},
  };
  for (const auto& c : cases) EXPECT_EQ(device::decode_device_output(c.input), c.expected) << c.name;
}

TEST(Utf8CutTail, Table) {
  struct Case {
    const char* name;
    std::string input;
    size_t held;
  };
  const std::string cjk = "接口";  // 3-byte characters
  const Case cases[] = {
      {"empty", "", 0},
      {"ascii", "R1#show run\r\n", 0},
      {"complete cjk", cjk, 0},
      {"complete 2 and 4 byte", "\xC3\xA9\xF0\x9F\x99\x82", 0},
      {"2-byte cut after 1", "ok" + bytes({0xC3}), 1},
      {"3-byte cut after 1", cjk + bytes({0xE6}), 1},
      {"3-byte cut after 2", cjk + bytes({0xE6, 0x8E}), 2},
      {"4-byte cut after 1", "a" + bytes({0xF0}), 1},
      {"4-byte cut after 2", "a" + bytes({0xF0, 0x9F}), 2},
      {"4-byte cut after 3", "a" + bytes({0xF0, 0x9F, 0x99}), 3},
      {"only a cut tail", bytes({0xE6, 0x8E}), 2},
      {"invalid byte mid-chunk", "a" + bytes({0xFF}) + "b" + bytes({0xE6}), 0},
      {"gbk ending in a lead byte", bytes({0xC4, 0xE3, 0xBA, 0xC3, 0xC4}), 0},
      {"gbk pair that reads as a cut utf-8 lead", bytes({0xD6, 0xD0, 0xE4, 0xBA}), 0},
      {"utf16le with mark", bytes({0xFF, 0xFE, 0x41, 0x00, 0xE6}), 0},
      {"lone continuation at end", "a" + bytes({0x80}), 0},
      {"not a lead (C0)", "a" + bytes({0xC0}), 0},
      {"not a lead (F5)", "a" + bytes({0xF5}), 0},
      {"E0 with a bad second byte", "a" + bytes({0xE0, 0x80}), 0},
      {"ED surrogate range", "a" + bytes({0xED, 0xA0}), 0},
      {"F4 above U+10FFFF", "a" + bytes({0xF4, 0x90}), 0},
      {"F0 overlong", "a" + bytes({0xF0, 0x80}), 0},
      {"lead then ascii", "a" + bytes({0xE6}) + "b", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(base::utf8_cut_tail(c.input), c.held) << c.name;
}

// A stream decoded read by read gives the same text wherever the reads are
// cut, and what is held at the end comes out at the close.
TEST(TakeWithHeld, EveryCutOfAStream) {
  const std::string text = "状态 \xC3\xA9\xF0\x9F\x99\x82 接口 up\r\n中文";
  for (size_t a = 0; a <= text.size(); ++a) {
    for (size_t b = a; b <= text.size(); ++b) {
      std::string held, out;
      for (auto piece : {text.substr(0, a), text.substr(a, b - a), text.substr(b)}) {
        out += device::decode_device_output(device::take_with_held(held, piece));
        EXPECT_LE(held.size(), 3u);
      }
      EXPECT_TRUE(held.empty()) << a << "," << b;
      EXPECT_EQ(out, text) << "cut at " << a << "," << b;
    }
  }
  // A stream that ends inside a character: the close decodes the rest as it is.
  std::string held;
  EXPECT_EQ(device::decode_device_output(device::take_with_held(held, "ab\xE6\x8E")), "ab");
  EXPECT_EQ(held, bytes({0xE6, 0x8E}));
  EXPECT_EQ(device::decode_device_output(held), "鎺");
}

TEST(TakeWithHeld, OtherEncodingsDecodeAsBefore) {
  const std::string cases[] = {
      bytes({0xC4, 0xE3, 0xBA, 0xC3, 0xC4}),        // GBK ending in a lead byte
      bytes({0xFF, 0xFE, 0x41, 0x00, 0x42}),        // UTF-16LE, odd tail
      "a" + bytes({0xFF}) + "b" + bytes({0xE6}),  // invalid byte mid-chunk
  };
  for (const auto& c : cases) {
    std::string held;
    EXPECT_EQ(device::decode_device_output(device::take_with_held(held, c)), device::decode_device_output(c));
    EXPECT_TRUE(held.empty());
  }
  // Held bytes join the next read even when that read is GB18030.
  std::string held;
  EXPECT_EQ(device::decode_device_output(device::take_with_held(held, "R1>" + bytes({0xC4}))), "R1>");
  EXPECT_EQ(device::decode_device_output(device::take_with_held(held, bytes({0xE3, 0xBA, 0xC3}))), "你好");
  EXPECT_TRUE(held.empty());
}

}  // namespace
