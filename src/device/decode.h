// Device bytes to text: UTF-8 when valid, else by byte-order mark (UTF-8,
// UTF-16LE, UTF-16BE), else GB18030, each decoded with replacement as the
// WHATWG Encoding Standard defines it. Pure; keeps nothing between calls.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace device {

std::string decode_device_output(std::string_view bytes);

// One read of a stream: `held` (what the previous read kept) goes in front of
// `read`, a cut character at the end is kept in `held` again
// (base::utf8_cut_tail: GB18030, UTF-16 and invalid bytes are decoded as
// they are), and the rest is answered for decode_device_output.
std::string take_with_held(std::string& held, std::string_view read);

}  // namespace device
