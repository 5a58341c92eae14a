#include "base/charset.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "base/text.h"

namespace base {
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


// ---- labelled decoding ----

enum class Kind { Utf8, Utf16Le, Utf16Be, Gb18030, SingleByte, MultiByte };

struct Encoding {
  Kind kind;
  const char* iconv_name;  // single- and multi-byte encodings
};

struct Label {
  const char* label;
  Encoding encoding;
};

constexpr Encoding kUtf8{Kind::Utf8, nullptr};
constexpr Encoding kGb{Kind::Gb18030, nullptr};
constexpr Encoding kLe{Kind::Utf16Le, nullptr};
constexpr Encoding kBe{Kind::Utf16Be, nullptr};
constexpr Encoding sb(const char* name) { return Encoding{Kind::SingleByte, name}; }
constexpr Encoding mb(const char* name) { return Encoding{Kind::MultiByte, name}; }

// The labels of the Encoding Standard (its common ones for the legacy
// single-byte encodings).
const Label kLabels[] = {
    {"unicode-1-1-utf-8", kUtf8}, {"unicode11utf8", kUtf8}, {"unicode20utf8", kUtf8},
    {"utf-8", kUtf8}, {"utf8", kUtf8}, {"x-unicode20utf8", kUtf8},
    {"chinese", kGb}, {"csgb2312", kGb}, {"csiso58gb231280", kGb}, {"gb2312", kGb},
    {"gb_2312", kGb}, {"gb_2312-80", kGb}, {"gbk", kGb}, {"iso-ir-58", kGb}, {"x-gbk", kGb},
    {"gb18030", kGb},
    {"unicodefffe", kBe}, {"utf-16be", kBe},
    {"csunicode", kLe}, {"iso-10646-ucs-2", kLe}, {"ucs-2", kLe}, {"unicode", kLe},
    {"unicodefeff", kLe}, {"utf-16", kLe}, {"utf-16le", kLe},
    {"ansi_x3.4-1968", sb("CP1252")}, {"ascii", sb("CP1252")}, {"cp1252", sb("CP1252")},
    {"cp819", sb("CP1252")}, {"csisolatin1", sb("CP1252")}, {"ibm819", sb("CP1252")},
    {"iso-8859-1", sb("CP1252")}, {"iso-ir-100", sb("CP1252")}, {"iso8859-1", sb("CP1252")},
    {"iso88591", sb("CP1252")}, {"iso_8859-1", sb("CP1252")}, {"iso_8859-1:1987", sb("CP1252")},
    {"l1", sb("CP1252")}, {"latin1", sb("CP1252")}, {"us-ascii", sb("CP1252")},
    {"windows-1252", sb("CP1252")}, {"x-cp1252", sb("CP1252")},
    {"iso-8859-2", sb("ISO-8859-2")}, {"iso8859-2", sb("ISO-8859-2")}, {"latin2", sb("ISO-8859-2")}, {"l2", sb("ISO-8859-2")},
    {"iso-8859-3", sb("ISO-8859-3")}, {"iso8859-3", sb("ISO-8859-3")}, {"latin3", sb("ISO-8859-3")},
    {"iso-8859-4", sb("ISO-8859-4")}, {"iso8859-4", sb("ISO-8859-4")}, {"latin4", sb("ISO-8859-4")},
    {"iso-8859-5", sb("ISO-8859-5")}, {"iso8859-5", sb("ISO-8859-5")}, {"cyrillic", sb("ISO-8859-5")},
    {"iso-8859-6", sb("ISO-8859-6")}, {"iso8859-6", sb("ISO-8859-6")}, {"arabic", sb("ISO-8859-6")},
    {"iso-8859-7", sb("ISO-8859-7")}, {"iso8859-7", sb("ISO-8859-7")}, {"greek", sb("ISO-8859-7")},
    {"iso-8859-8", sb("ISO-8859-8")}, {"iso8859-8", sb("ISO-8859-8")}, {"hebrew", sb("ISO-8859-8")},
    {"iso-8859-8-i", sb("ISO-8859-8")},
    {"iso-8859-10", sb("ISO-8859-10")}, {"iso8859-10", sb("ISO-8859-10")}, {"latin6", sb("ISO-8859-10")},
    {"iso-8859-13", sb("ISO-8859-13")}, {"iso8859-13", sb("ISO-8859-13")},
    {"iso-8859-14", sb("ISO-8859-14")}, {"iso8859-14", sb("ISO-8859-14")},
    {"iso-8859-15", sb("ISO-8859-15")}, {"iso8859-15", sb("ISO-8859-15")}, {"latin9", sb("ISO-8859-15")},
    {"iso-8859-16", sb("ISO-8859-16")},
    {"iso-8859-9", sb("CP1254")}, {"iso8859-9", sb("CP1254")}, {"latin5", sb("CP1254")},
    {"windows-1250", sb("CP1250")}, {"cp1250", sb("CP1250")}, {"windows-1251", sb("CP1251")},
    {"cp1251", sb("CP1251")}, {"windows-1253", sb("CP1253")}, {"cp1253", sb("CP1253")},
    {"windows-1254", sb("CP1254")}, {"cp1254", sb("CP1254")}, {"windows-1255", sb("CP1255")},
    {"cp1255", sb("CP1255")}, {"windows-1256", sb("CP1256")}, {"cp1256", sb("CP1256")},
    {"windows-1257", sb("CP1257")}, {"cp1257", sb("CP1257")}, {"windows-1258", sb("CP1258")},
    {"cp1258", sb("CP1258")},
    {"koi8-r", sb("KOI8-R")}, {"koi8", sb("KOI8-R")}, {"koi", sb("KOI8-R")}, {"cskoi8r", sb("KOI8-R")},
    {"koi8_r", sb("KOI8-R")}, {"koi8-u", sb("KOI8-U")}, {"koi8-ru", sb("KOI8-U")},
    {"866", sb("IBM866")}, {"cp866", sb("IBM866")}, {"csibm866", sb("IBM866")}, {"ibm866", sb("IBM866")},
    {"csmacintosh", sb("MACINTOSH")}, {"mac", sb("MACINTOSH")}, {"macintosh", sb("MACINTOSH")},
    {"x-mac-roman", sb("MACINTOSH")},
    {"dos-874", sb("TIS-620")}, {"tis-620", sb("TIS-620")}, {"windows-874", sb("TIS-620")},
    {"iso-8859-11", sb("TIS-620")},
    {"x-mac-cyrillic", sb("MAC-CYRILLIC")}, {"x-mac-ukrainian", sb("MAC-CYRILLIC")},
    {"big5", mb("BIG5-HKSCS")}, {"big5-hkscs", mb("BIG5-HKSCS")}, {"cn-big5", mb("BIG5-HKSCS")},
    {"csbig5", mb("BIG5-HKSCS")}, {"x-x-big5", mb("BIG5-HKSCS")},
    {"cseucpkdfmtjapanese", mb("EUC-JP")}, {"euc-jp", mb("EUC-JP")}, {"x-euc-jp", mb("EUC-JP")},
    {"csshiftjis", mb("CP932")}, {"ms932", mb("CP932")}, {"ms_kanji", mb("CP932")},
    {"shift-jis", mb("CP932")}, {"shift_jis", mb("CP932")}, {"sjis", mb("CP932")},
    {"windows-31j", mb("CP932")}, {"x-sjis", mb("CP932")},
    {"cseuckr", mb("CP949")}, {"csksc56011987", mb("CP949")}, {"euc-kr", mb("CP949")},
    {"iso-ir-149", mb("CP949")}, {"korean", mb("CP949")}, {"ks_c_5601-1987", mb("CP949")},
    {"ks_c_5601-1989", mb("CP949")}, {"ksc5601", mb("CP949")}, {"ksc_5601", mb("CP949")},
    {"windows-949", mb("CP949")},
    {"csiso2022jp", mb("ISO-2022-JP")}, {"iso-2022-jp", mb("ISO-2022-JP")},
};

const Encoding* find_label(std::string_view label) {
  // Labels match after trimming ASCII white space, ignoring ASCII case.
  while (!label.empty() && (label.front() == ' ' || label.front() == '\t' || label.front() == '\n' ||
                            label.front() == '\r' || label.front() == '\f'))
    label.remove_prefix(1);
  while (!label.empty() && (label.back() == ' ' || label.back() == '\t' || label.back() == '\n' ||
                            label.back() == '\r' || label.back() == '\f'))
    label.remove_suffix(1);
  const std::string wanted = ascii_lower(label);
  for (const auto& l : kLabels) {
    if (wanted == l.label) return &l.encoding;
  }
  return nullptr;
}

struct IconvCloser {
  void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};

std::unique_ptr<void, IconvCloser> open_to_utf32(const char* from) {
  iconv_t cd = iconv_open("UTF-32LE", from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return nullptr;
  return std::unique_ptr<void, IconvCloser>(cd);
}

// The upper half of a single-byte encoding, from the C library's converter
// once per encoding; 0 marks a byte without a character.
const std::array<char32_t, 128>& single_byte_table(const char* name) {
  static std::mutex mu;
  static std::map<std::string, std::array<char32_t, 128>> tables;
  std::lock_guard lock(mu);
  auto [it, inserted] = tables.try_emplace(name);
  if (!inserted) return it->second;
  auto& table = it->second;
  table.fill(0);
  auto cd = open_to_utf32(name);
  if (!cd) return table;
  for (int b = 0x80; b <= 0xFF; ++b) {
    char in = static_cast<char>(b);
    char out[8];
    char* ip = &in;
    char* op = out;
    size_t il = 1, ol = sizeof out;
    iconv(static_cast<iconv_t>(cd.get()), nullptr, nullptr, nullptr, nullptr);
    if (iconv(static_cast<iconv_t>(cd.get()), &ip, &il, &op, &ol) == static_cast<size_t>(-1) || ol != 4) continue;
    const auto* u = reinterpret_cast<const unsigned char*>(out);
    table[b - 0x80] = static_cast<char32_t>(u[0] | (u[1] << 8) | (u[2] << 16) | (u[3] << 24));
  }
  if (std::string_view(name) == "CP1252") {
    // The standard maps the five bytes windows-1252 leaves open to the C1 controls.
    for (int b : {0x81, 0x8D, 0x8F, 0x90, 0x9D}) table[b - 0x80] = static_cast<char32_t>(b);
  }
  return table;
}

std::string decode_single_byte(std::string_view in, const char* name) {
  const auto& table = single_byte_table(name);
  std::string out;
  out.reserve(in.size() * 2);
  for (unsigned char b : in) {
    if (b < 0x80) {
      out += static_cast<char>(b);
    } else {
      char32_t cp = table[b - 0x80];
      append_utf8(out, cp ? cp : kReplacement);
    }
  }
  return out;
}

// Other multi-byte encodings through iconv: a byte it refuses becomes U+FFFD
// and decoding goes on after it.
std::string decode_multi_byte(std::string_view in, const char* name) {
  auto cd = open_to_utf32(name);
  if (!cd) return utf8_lossy(in);
  std::string out;
  std::vector<char> input(in.begin(), in.end());
  char* ip = input.data();
  size_t il = input.size();
  std::vector<char> buf(4096);
  while (il > 0) {
    char* op = buf.data();
    size_t ol = buf.size();
    size_t rc = iconv(static_cast<iconv_t>(cd.get()), &ip, &il, &op, &ol);
    const size_t produced = buf.size() - ol;
    const auto* u = reinterpret_cast<const unsigned char*>(buf.data());
    for (size_t i = 0; i + 3 < produced; i += 4) {
      append_utf8(out, static_cast<char32_t>(u[i] | (u[i + 1] << 8) | (u[i + 2] << 16) | (u[i + 3] << 24)));
    }
    if (rc != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) continue;
    append_utf8(out, kReplacement);
    if (errno == EINVAL) break;  // cut off at the end
    ++ip;
    --il;
    iconv(static_cast<iconv_t>(cd.get()), nullptr, nullptr, nullptr, nullptr);
  }
  return out;
}

bool starts_with(std::string_view s, std::initializer_list<unsigned char> prefix) {
  if (s.size() < prefix.size()) return false;
  size_t i = 0;
  for (unsigned char b : prefix)
    if (static_cast<unsigned char>(s[i++]) != b) return false;
  return true;
}

}  // namespace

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

std::optional<std::string> decode_labelled(std::string_view bytes, std::string_view label) {
  const Encoding* e = find_label(label);
  if (!e) return std::nullopt;
  switch (e->kind) {
    case Kind::Utf8: return utf8_lossy(bytes);
    case Kind::Utf16Le: return decode_utf16(bytes, false);
    case Kind::Utf16Be: return decode_utf16(bytes, true);
    case Kind::Gb18030: return decode_gb18030(bytes);
    case Kind::SingleByte: return decode_single_byte(bytes, e->iconv_name);
    case Kind::MultiByte: return decode_multi_byte(bytes, e->iconv_name);
  }
  return std::nullopt;
}

std::optional<std::string> decode_by_bom(std::string_view bytes) {
  if (starts_with(bytes, {0xEF, 0xBB, 0xBF})) return utf8_lossy(bytes.substr(3));
  if (starts_with(bytes, {0xFF, 0xFE})) return decode_utf16(bytes.substr(2), false);
  if (starts_with(bytes, {0xFE, 0xFF})) return decode_utf16(bytes.substr(2), true);
  return std::nullopt;
}

std::string decode_text_body(std::string_view bytes, std::string_view charset_label) {
  if (auto text = decode_by_bom(bytes)) return *std::move(text);
  if (!charset_label.empty()) {
    if (auto text = decode_labelled(bytes, charset_label)) return *std::move(text);
  }
  return utf8_lossy(bytes);
}

std::string decode_text_body(std::string&& bytes, std::string_view charset_label) {
  const Encoding* e = charset_label.empty() ? nullptr : find_label(charset_label);
  const bool utf8 = e == nullptr || e->kind == Kind::Utf8;
  const bool bom = starts_with(bytes, {0xEF, 0xBB, 0xBF}) || starts_with(bytes, {0xFF, 0xFE}) ||
                   starts_with(bytes, {0xFE, 0xFF});
  if (utf8 && !bom && utf8_valid(bytes)) return std::move(bytes);
  return decode_text_body(std::string_view(bytes), charset_label);
}

}  // namespace base
