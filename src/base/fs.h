// File helpers with the house rules: whole-file atomic writes.
#pragma once

#include <sys/types.h>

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

// An owned file descriptor.
class FileFd {
 public:
  FileFd() = default;
  explicit FileFd(int fd) : fd_(fd) {}
  ~FileFd() { reset(); }
  FileFd(FileFd&& o) noexcept : fd_(o.release()) {}
  FileFd& operator=(FileFd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.release();
    }
    return *this;
  }
  FileFd(const FileFd&) = delete;
  FileFd& operator=(const FileFd&) = delete;
  int get() const { return fd_; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void reset();
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Opens `path` for reading (links followed, a FIFO not waited on); the
// error is the system's text, `error_number` (when given) its errno.
Result<FileFd> open_for_reading(const std::filesystem::path& path, int* error_number = nullptr);
// Opens the folder `path` (links followed) to create files in it.
Result<FileFd> open_folder(const std::filesystem::path& path, int* error_number = nullptr);

// The real path of what `fd` refers to now, every link resolved: what was
// opened, whatever the path that opened it has become since.
Result<std::string> descriptor_path(int fd);

// The whole content of the regular file open as `fd`, at most `limit` bytes
// (refused with `too_large` beyond); anything else (a folder, a FIFO) is refused.
Result<std::string> read_descriptor(int fd, size_t limit, std::string_view too_large, std::string_view shown);

// Writes `bytes` as `name` inside the folder open as `dir_fd`: a temporary
// file in that same folder, flushed, then renamed over `name`. Every step
// goes through the descriptor, so the bytes land in the folder that was
// opened even if its path changes meanwhile, and the temporary file is
// removed on any failure. `shown` names the file in error texts.
Status write_file_atomic_at(int dir_fd, const std::string& name, std::string_view bytes, mode_t mode,
                            std::string_view shown);

}  // namespace base
