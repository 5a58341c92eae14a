// The page's named JSON key-value store files in the application data folder.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace shell {

class StoreFiles {
 public:
  explicit StoreFiles(std::filesystem::path dir) : dir_(std::move(dir)) {}

  // Store names are plain file names: no folders, nothing that climbs out.
  static base::Status check_name(std::string_view name);

  base::Status load(std::string_view name);
  base::Result<base::Json> get(std::string_view name, std::string_view key);
  base::Status set(std::string_view name, std::string_view key, base::Json value);
  base::Result<bool> has(std::string_view name, std::string_view key);
  base::Result<bool> remove(std::string_view name, std::string_view key);
  base::Status clear(std::string_view name);
  base::Result<base::Json> snapshot(std::string_view name);  // the whole object
  base::Status save(std::string_view name);
  // Drops the loaded copy: the next call reads the file again.
  void forget(std::string_view name);

 private:
  base::Result<base::Json*> open(std::string_view name);

  std::filesystem::path dir_;
  std::mutex mutex_;
  std::map<std::string, base::Json, std::less<>> open_;
};

}  // namespace shell
