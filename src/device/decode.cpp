#include "device/decode.h"

#include <initializer_list>

#include "base/charset.h"
#include "base/text.h"

namespace device {
namespace {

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
  if (starts_with_bytes(bytes, {0xFF, 0xFE})) return base::decode_utf16(bytes.substr(2), false);
  if (starts_with_bytes(bytes, {0xFE, 0xFF})) return base::decode_utf16(bytes.substr(2), true);
  return base::decode_gb18030(bytes);
}

}  // namespace device
