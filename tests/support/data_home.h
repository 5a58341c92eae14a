// The data folder every test binary runs on. Linked into each test: before
// main, XDG_DATA_HOME must name a folder the tests made (it holds the mark
// file), a missing or empty one (it is made and marked), or be unset (a
// fresh temporary folder is made and used). Anything else, such as the
// user's own data folder, stops the binary before a test can empty it.
#pragma once

#include <filesystem>

namespace test_support {

// The file TestApp looks for too (app::kTestDataHomeMark).
inline constexpr const char* kDataHomeMark = ".tessaline-test-data";

// Whether `home` (an XDG_DATA_HOME) is one the tests made.
bool is_test_data_home(const std::filesystem::path& home);

}  // namespace test_support
