// UTF-8 helpers: validation, lossy repair, Unicode white-space trimming,
// lines.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace base {

bool utf8_valid(std::string_view s);
// Length of the valid UTF-8 sequence that starts at s[i], or 0.
size_t utf8_sequence_length(std::string_view s, size_t i);
// How many trailing bytes a stream reader keeps for its next read: the 1 to 3
// bytes of a UTF-8 character cut by the end of the read, when all bytes
// before them are valid UTF-8; 0 otherwise.
size_t utf8_cut_tail(std::string_view s);
// Invalid sequences become U+FFFD, one per maximal invalid subpart.
std::string utf8_lossy(std::string_view s);
// Number of Unicode scalar values of valid UTF-8.
size_t utf8_scalar_count(std::string_view s);
// Removes characters with the Unicode White_Space property at both ends.
std::string trim_unicode(std::string_view s);
// Decodes "%XX" escapes; malformed escapes stay as they are.
std::string percent_decode(std::string_view s);
// ASCII lower-case of the letters A-Z only.
std::string ascii_lower(std::string_view s);
// The last `count` code points of UTF-8 text (all of it when shorter).
std::string_view last_code_points(std::string_view s, size_t count);

// Lines of a text: split after every LF, the LF and one CR right before it
// removed; no empty line after a final LF ("" has no lines, "\n" one empty).
// Lone CRs stay inside their line.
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
// The same lines as a list of views into `text`.
std::vector<std::string_view> text_lines(std::string_view text);

}  // namespace base
