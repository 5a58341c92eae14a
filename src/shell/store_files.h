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

  // What the page may do with a file of the data folder that the core keeps
  // (besides what an area's guard says): the databases with their journals,
  // the IPAM sources and the enterprise keys, secrets and sessions are
  // closed to it; the audit settings and the known host keys it may read.
  enum class CoreAccess { Page, ReadOnly, Closed };
  static CoreAccess core_file_access(std::string_view name);
  static std::string core_file_refusal(std::string_view name);   // neither read nor write
  static std::string core_write_refusal(std::string_view name);  // read only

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
  base::Result<base::Json> read_file(std::string_view name) const;
  // The guard of a file, or nullptr; refuses a file the page may not touch
  // (by its name and by the file a link there reaches) or may not change.
  base::Result<const command::StoreFileGuard*> guard_of(std::string_view name, bool write) const;
  // What the name and the real file it reaches allow together.
  base::Status check_reach(std::string_view name, const std::string& real_path, bool write) const;
  base::Status check_one(std::string_view name, bool write, bool through_link) const;
  base::Result<base::Json> guarded_write(const command::StoreFileGuard& guard, command::StoreWrite change);

  std::filesystem::path dir_;
  command::AppHandle* app_ = nullptr;
  GuardOf guards_;
  std::mutex mutex_;
  std::map<std::string, base::Json, std::less<>> open_;
};

}  // namespace shell
