// Bytes in a legacy or UTF-16 encoding to UTF-8 text, with replacement as the
// WHATWG Encoding Standard defines it (malformed input becomes U+FFFD; these
// never fail). Pure; the GB18030 tables are built once from the C library.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace base {

std::string decode_gb18030(std::string_view bytes);
std::string decode_utf16(std::string_view bytes, bool big_endian);

// Decodes by a WHATWG encoding label ("gbk", "ISO-8859-1", " utf-8 "):
// nullopt when the label names no encoding this build knows.
std::optional<std::string> decode_labelled(std::string_view bytes, std::string_view label);

// Bytes that open with a byte-order mark (UTF-8, UTF-16LE, UTF-16BE),
// decoded in that encoding without the mark; nullopt when there is none.
std::optional<std::string> decode_by_bom(std::string_view bytes);

// Bytes to text for an HTTP body: a BOM decides first (and is removed), then
// the label, then UTF-8 with replacement.
std::string decode_text_body(std::string_view bytes, std::string_view charset_label);
// The same, taking the bytes: a body that is UTF-8 already is answered as it
// is, without a second copy of it.
std::string decode_text_body(std::string&& bytes, std::string_view charset_label);

}  // namespace base
