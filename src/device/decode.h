// Device bytes to text: UTF-8 when valid, else by byte-order mark (UTF-8,
// UTF-16LE, UTF-16BE), else GB18030, each decoded with replacement as the
// WHATWG Encoding Standard defines it. Pure; keeps nothing between calls.
#pragma once

#include <string>
#include <string_view>

namespace device {

std::string decode_device_output(std::string_view bytes);

}  // namespace device
