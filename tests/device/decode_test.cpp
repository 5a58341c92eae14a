#include "device/decode.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += static_cast<char>(c);
  return s;
}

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

}  // namespace
