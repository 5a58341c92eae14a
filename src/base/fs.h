// File helpers with the house rules: whole-file atomic writes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace base {

// Writes to a temporary file in the same folder, flushes it to disk and
// renames it over `path`: a reader never sees half a file.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// The first half of write_file_atomic: a new flushed temporary file beside
// `path` holding `bytes`. The caller renames it over `path` or removes it
// (several files replaced together).
Result<std::filesystem::path> write_temp_beside(const std::filesystem::path& path, std::string_view bytes);

Result<std::string> read_file(const std::filesystem::path& path);

}  // namespace base
