// Byte strings written as their values, for the tests of encodings.
#pragma once

#include <initializer_list>
#include <string>

namespace test_support {

inline std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

}  // namespace test_support
