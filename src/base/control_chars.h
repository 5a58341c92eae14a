// Control characters in a text that is typed or sent as one line: a C0
// control, DEL, or a C1 one (U+0080..U+009F in UTF-8). Such a character in a
// login field would end the line it is sent in and type the rest as commands.
#pragma once

#include <string_view>

namespace base {

inline bool has_control_character(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7f) return true;
    if (c == 0xc2 && i + 1 < s.size()) {
      auto d = static_cast<unsigned char>(s[i + 1]);
      if (d >= 0x80 && d <= 0x9f) return true;
    }
  }
  return false;
}

}  // namespace base
