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

std::string take_with_held(std::string& held, std::string_view read) {
  std::string block = std::move(held);
  block.append(read);
  const size_t keep = base::utf8_cut_tail(block);
  held.assign(block, block.size() - keep, keep);
  block.resize(block.size() - keep);
  return block;
}

}  // namespace device
