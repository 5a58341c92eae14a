#include <gtest/gtest.h>

#include "netbox/auth.h"

namespace {

TEST(NetBoxAuth, SchemeFromToken) {
  const std::pair<const char*, const char*> cases[] = {
      {" abc ", "Token abc"},
      {"nbt_ab12.secret", "Bearer nbt_ab12.secret"},
      {"NBT_ab12.secret", "Token NBT_ab12.secret"},  // the v2 prefix is case-sensitive
      {"Token abc", "Token abc"},
      {"BEARER xyz \n", "BEARER xyz"},
      {"bearer nbt_x", "bearer nbt_x"},
      {"to\xE2\x84\xAA" "en abc", "to\xE2\x84\xAA" "en abc"},  // Kelvin sign lower-cases to k
      {"Tokenabc", "Token Tokenabc"},
      {"\xE3\x80\x80 abc\xC2\xA0", "Token abc"},  // Unicode white space at both ends
      {"", "Token "},
      {"   ", "Token "},
  };
  for (const auto& [token, want] : cases) EXPECT_EQ(netbox::netbox_auth_header(token), want) << token;
}

}  // namespace
