#include "device/decode.h"

#include "base/charset.h"
#include "base/text.h"

namespace device {

std::string decode_device_output(std::string_view bytes) {
  // Valid UTF-8 is taken as it is, a leading mark included: most devices
  // send UTF-8 or plain ASCII, and that must not depend on the mark.
  if (base::utf8_valid(bytes)) return std::string(bytes);
  if (auto text = base::decode_by_bom(bytes)) return *std::move(text);
  return base::decode_gb18030(bytes);
}

namespace {

// Sequence length announced by a lead byte, 0 for anything else.
size_t lead_length(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 0;
}

// Allowed range of the byte after the lead (the rest are 80..BF).
bool second_ok(unsigned char lead, unsigned char b) {
  switch (lead) {
    case 0xE0: return b >= 0xA0 && b <= 0xBF;
    case 0xED: return b >= 0x80 && b <= 0x9F;
    case 0xF0: return b >= 0x90 && b <= 0xBF;
    case 0xF4: return b >= 0x80 && b <= 0x8F;
    default: return b >= 0x80 && b <= 0xBF;
  }
}

}  // namespace

size_t utf8_cut_tail(std::string_view bytes) {
  // The lead byte of a cut character is one of the last 3 bytes.
  const size_t n = bytes.size();
  for (size_t back = 1; back <= 3 && back <= n; ++back) {
    const auto lead = static_cast<unsigned char>(bytes[n - back]);
    if (lead >= 0x80 && lead <= 0xBF) continue;  // a continuation byte: look further back
    const size_t need = lead_length(lead);
    if (need <= back) return 0;  // ASCII, an invalid byte, or a complete character
    for (size_t i = 1; i < back; ++i) {
      const auto b = static_cast<unsigned char>(bytes[n - back + i]);
      if (i == 1 ? !second_ok(lead, b) : (b < 0x80 || b > 0xBF)) return 0;
    }
    return base::utf8_valid(bytes.substr(0, n - back)) ? back : 0;
  }
  return 0;
}

std::string take_with_held(std::string& held, std::string_view read) {
  std::string block = std::move(held);
  block.append(read);
  const size_t keep = utf8_cut_tail(block);
  held.assign(block, block.size() - keep, keep);
  block.resize(block.size() - keep);
  return block;
}

}  // namespace device
