// File helpers with the house rules: whole-file atomic writes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace base {

// A path from outside that holds a NUL byte is refused: the system call
// would open the text up to the NUL, not the path that was checked.
Status check_path_bytes(std::string_view path);

// Writes to a temporary file in the same folder, flushes it to disk and
// renames it over `path`: a reader never sees half a file.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// The first half of write_file_atomic: a new flushed temporary file beside
// `path` holding `bytes`. The caller renames it over `path` or removes it
// (several files replaced together).
Result<std::filesystem::path> write_temp_beside(const std::filesystem::path& path, std::string_view bytes);

Result<std::string> read_file(const std::filesystem::path& path);

// Reads a regular file of at most `limit` bytes. Anything else (a FIFO, a
// device, a folder) is refused before a byte is read; a larger file is
// refused with `too_large` without reading more than `limit` + 1 bytes.
Result<std::string> read_regular_file(const std::filesystem::path& path, size_t limit, std::string_view too_large);

}  // namespace base
