// Whole-text pattern matches for tests, compiled in one unit so that the
// regular expression templates are not instantiated in every test file.
#pragma once

#include <string_view>

namespace test_support {

// Whether all of `text` matches the ECMAScript `pattern`.
bool full_match(std::string_view text, std::string_view pattern);

}  // namespace test_support
