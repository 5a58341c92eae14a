// The page's named JSON key-value store files in the application data folder.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "command/command_registry.h"

namespace shell {

class StoreFiles {
 public:
  // The core's guard of a store file, or nullptr for the page's own files.
  using GuardOf = std::function<const command::StoreFileGuard*(std::string_view name)>;

  explicit StoreFiles(std::filesystem::path dir) : dir_(std::move(dir)) {}
  // Guarded files are read afresh on every call and written only by their
  // guard (which runs with `app`); the others as above.
  StoreFiles(std::filesystem::path dir, command::AppHandle& app, GuardOf guards)
      : dir_(std::move(dir)), app_(&app), guards_(std::move(guards)) {}

  // Store names are plain file names: no folders, nothing that climbs out.
  static base::Status check_name(std::string_view name);
  // The core's own files of the data folder that no area registers a guard
  // for (its databases, the IPAM sources): the page never writes them.
  static bool is_core_file(std::string_view name);
  static std::string core_file_refusal(std::string_view name);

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
  // The guard of a file, or nullptr; refuses a file the page may not touch.
  base::Result<const command::StoreFileGuard*> guard_of(std::string_view name) const;
  base::Result<base::Json> guarded_write(const command::StoreFileGuard& guard, command::StoreWrite change);

  std::filesystem::path dir_;
  command::AppHandle* app_ = nullptr;
  GuardOf guards_;
  std::mutex mutex_;
  std::map<std::string, base::Json, std::less<>> open_;
};

}  // namespace shell
