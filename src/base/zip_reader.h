// Read-only ZIP archives over bytes in memory: stored, deflate, bzip2 and
// zstd (method 93) entries.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace base {

// Default cap on one inflated entry.
inline constexpr size_t kMaxZipEntryBytes = size_t{256} << 20;

struct ZipEntry {
  enum class Status { ok, missing, unreadable, too_large };
  Status status = Status::missing;
  std::string data;
  std::string error;  // why it is unreadable
};

class ZipArchive {
 public:
  // Opens an archive over `bytes` (kept by the archive).
  static base::Result<std::unique_ptr<ZipArchive>> open(std::string bytes);
  ~ZipArchive();

  // Stored names of every entry that can be listed, in archive order.
  std::vector<std::string> names() const;
  // The entry whose stored name equals `name` exactly, decompressed; at most
  // `limit` bytes (too_large beyond).
  ZipEntry read(std::string_view name, size_t limit = kMaxZipEntryBytes) const;

 private:
  struct Impl;
  explicit ZipArchive(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace base
