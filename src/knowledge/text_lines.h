// Small text helpers of the knowledge base: lines and trailing code points.
#pragma once

#include <cstddef>
#include <string_view>

namespace knowledge {

// Calls f(line) for each line: split after every line feed, the line feed and
// one carriage return before it removed; no empty line after a final "\n".
template <class F>
void for_each_line(std::string_view text, F&& f) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) {
      f(text.substr(pos));
      return;
    }
    size_t end = nl;
    if (end > pos && text[end - 1] == '\r') --end;
    f(text.substr(pos, end - pos));
    pos = nl + 1;
  }
}

// The last `count` code points of s (all of s when shorter).
inline std::string_view last_code_points(std::string_view s, size_t count) {
  if (count == 0) return s.substr(s.size());
  size_t i = s.size();
  size_t seen = 0;
  while (i > 0) {
    --i;
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && ++seen == count) return s.substr(i);
  }
  return s;
}

}  // namespace knowledge
