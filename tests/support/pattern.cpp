#include "support/pattern.h"

#include <regex>
#include <string>

namespace test_support {

bool full_match(std::string_view text, std::string_view pattern) {
  const std::regex re{std::string(pattern)};
  return std::regex_match(text.begin(), text.end(), re);
}

}  // namespace test_support
