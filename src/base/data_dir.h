// The per-user application data folder: every database and store file lives here.
#pragma once

#include <filesystem>

#include "base/result.h"

namespace base {

inline constexpr const char* kAppIdentifier = "com.tessaline.app";

// $XDG_DATA_HOME (default ~/.local/share) joined with the identifier, created
// with its parents when first asked for.
Result<std::filesystem::path> app_data_dir();

// The folder without creating it.
Result<std::filesystem::path> app_data_dir_path();

}  // namespace base
