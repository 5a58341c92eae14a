#include "device/decode.h"

#include <iconv.h>

#include <array>
#include <cstdint>
#include <vector>

#include "base/text.h"

namespace device {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The GB18030 indexes, taken once from the C library's converter: the
// two-byte index by pointer and the four-byte index of the BMP by pointer.
// 0 marks a pointer without a code point.
struct Gb18030Tables {
  std::vector<char32_t> two_byte;   // 126 * 190 pointers
  std::vector<char32_t> four_byte;  // pointers 0..39419

  Gb18030Tables() : two_byte(126 * 190, 0), four_byte(39420, 0) {
    iconv_t cd = iconv_open("UTF-32LE", "GB18030");
    if (cd == reinterpret_cast<iconv_t>(-1)) return;
    auto convert = [&](const unsigned char* in, size_t len) -> char32_t {
      char inbuf[4];
      for (size_t i = 0; i < len; ++i) inbuf[i] = static_cast<char>(in[i]);
      char outbuf[8];
      char* ip = inbuf;
      char* op = outbuf;
      size_t il = len, ol = sizeof outbuf;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || il != 0 || ol != 4) return 0;
      const auto* u = reinterpret_cast<const unsigned char*>(outbuf);
      return static_cast<char32_t>(u[0] | (u[1] << 8) | (u[2] << 16) | (u[3] << 24));
    };
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
      for (int trail = 0x40; trail <= 0xFE; ++trail) {
        if (trail == 0x7F) continue;
        unsigned char b[2] = {static_cast<unsigned char>(lead), static_cast<unsigned char>(trail)};
        int offset = trail < 0x7F ? 0x40 : 0x41;
        two_byte[(lead - 0x81) * 190 + (trail - offset)] = convert(b, 2);
      }
    }
    for (uint32_t p = 0; p < four_byte.size(); ++p) {
      unsigned char b[4] = {static_cast<unsigned char>(0x81 + p / 12600),
                            static_cast<unsigned char>(0x30 + (p / 1260) % 10),
                            static_cast<unsigned char>(0x81 + (p / 10) % 126),
                            static_cast<unsigned char>(0x30 + p % 10)};
      four_byte[p] = convert(b, 4);
    }
    iconv_close(cd);
    four_byte[7457] = 0xE7C7;
  }
};

const Gb18030Tables& gb_tables() {
  static const Gb18030Tables tables;  // immutable after construction
  return tables;
}

char32_t gb_ranges(uint32_t pointer) {
  if ((pointer > 39419 && pointer < 189000) || pointer > 1237575) return 0;
  if (pointer >= 189000) return 0x10000 + pointer - 189000;
  return gb_tables().four_byte[pointer];
}

std::string decode_gb18030(std::string_view in) {
  std::string out;
  out.reserve(in.size() * 3 / 2);
  const auto& tables = gb_tables();
  // A queue lets malformed sequences push bytes back, as the standard does.
  std::vector<unsigned char> pushback;
  size_t pos = 0;
  auto next = [&](unsigned char& b) {
    if (!pushback.empty()) {
      b = pushback.back();
      pushback.pop_back();
      return true;
    }
    if (pos >= in.size()) return false;
    b = static_cast<unsigned char>(in[pos++]);
    return true;
  };
  unsigned first = 0, second = 0, third = 0;
  unsigned char byte;
  while (next(byte)) {
    if (third != 0) {
      if (byte < 0x30 || byte > 0x39) {
        pushback.push_back(byte);
        pushback.push_back(static_cast<unsigned char>(third));
        pushback.push_back(static_cast<unsigned char>(second));
        first = second = third = 0;
        append_utf8(out, kReplacement);
        continue;
      }
      uint32_t pointer = ((first - 0x81) * 10 * 126 * 10) + ((second - 0x30) * 10 * 126) +
                         ((third - 0x81) * 10) + (byte - 0x30);
      first = second = third = 0;
      char32_t cp = gb_ranges(pointer);
      append_utf8(out, cp ? cp : kReplacement);
      continue;
    }
    if (second != 0) {
      if (byte >= 0x81 && byte <= 0xFE) {
        third = byte;
        continue;
      }
      pushback.push_back(byte);
      pushback.push_back(static_cast<unsigned char>(second));
      first = second = 0;
      append_utf8(out, kReplacement);
      continue;
    }
    if (first != 0) {
      if (byte >= 0x30 && byte <= 0x39) {
        second = byte;
        continue;
      }
      unsigned lead = first;
      first = 0;
      char32_t cp = 0;
      if ((byte >= 0x40 && byte <= 0x7E) || (byte >= 0x80 && byte <= 0xFE)) {
        unsigned offset = byte < 0x7F ? 0x40 : 0x41;
        cp = tables.two_byte[(lead - 0x81) * 190 + (byte - offset)];
      }
      if (cp) {
        append_utf8(out, cp);
        continue;
      }
      if (byte < 0x80) pushback.push_back(byte);
      append_utf8(out, kReplacement);
      continue;
    }
    if (byte < 0x80) {
      out += static_cast<char>(byte);
    } else if (byte == 0x80) {
      append_utf8(out, 0x20AC);
    } else if (byte <= 0xFE) {
      first = byte;
    } else {
      append_utf8(out, kReplacement);
    }
  }
  if (first || second || third) append_utf8(out, kReplacement);
  return out;
}

std::string decode_utf16(std::string_view in, bool big_endian) {
  std::string out;
  out.reserve(in.size());
  char16_t lead_surrogate = 0;
  bool have_lead = false;
  size_t i = 0;
  for (; i + 1 < in.size(); i += 2) {
    auto b0 = static_cast<unsigned char>(in[i]);
    auto b1 = static_cast<unsigned char>(in[i + 1]);
    char16_t unit = big_endian ? static_cast<char16_t>((b0 << 8) | b1)
                               : static_cast<char16_t>((b1 << 8) | b0);
    if (have_lead) {
      have_lead = false;
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((lead_surrogate - 0xD800) << 10) + (unit - 0xDC00));
        continue;
      }
      append_utf8(out, kReplacement);  // the unit is judged again below
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      lead_surrogate = unit;
      have_lead = true;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      append_utf8(out, kReplacement);
    } else {
      append_utf8(out, unit);
    }
  }
  if (have_lead || i < in.size()) append_utf8(out, kReplacement);
  return out;
}

bool starts_with_bytes(std::string_view s, std::initializer_list<unsigned char> prefix) {
  if (s.size() < prefix.size()) return false;
  size_t i = 0;
  for (unsigned char b : prefix)
    if (static_cast<unsigned char>(s[i++]) != b) return false;
  return true;
}

}  // namespace

std::string decode_device_output(std::string_view bytes) {
  if (bytes.empty()) return {};
  if (base::utf8_valid(bytes)) return std::string(bytes);
  if (starts_with_bytes(bytes, {0xEF, 0xBB, 0xBF})) return base::utf8_lossy(bytes.substr(3));
  if (starts_with_bytes(bytes, {0xFF, 0xFE})) return decode_utf16(bytes.substr(2), false);
  if (starts_with_bytes(bytes, {0xFE, 0xFF})) return decode_utf16(bytes.substr(2), true);
  return decode_gb18030(bytes);
}

}  // namespace device
