// UTF-8 helpers: validation, lossy repair, Unicode white-space trimming.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

bool utf8_valid(std::string_view s);
// Length of the valid UTF-8 sequence that starts at s[i], or 0.
size_t utf8_sequence_length(std::string_view s, size_t i);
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

}  // namespace base
