// Base64 with the standard alphabet and padding; decoding is strict.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace base {

std::string base64_encode(std::string_view bytes);
// Refuses characters outside the alphabet, missing padding and bad lengths.
Result<std::string> base64_decode(std::string_view text);

}  // namespace base
