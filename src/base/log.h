// Diagnostics on standard output, one line per call with a component prefix
// such as "[SSH]". Never pass a secret: give its length instead.
#pragma once

#include <string_view>

namespace base {

void log_line(std::string_view component, std::string_view text);
// Debug lines are written only when TESSALINE_DEBUG is set.
void log_debug(std::string_view component, std::string_view text);

}  // namespace base
