// The page's named JSON key-value store files in the application data folder.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "command/command_registry.h"

namespace shell {

// A page store holding credentials (or a record of others' runs): the right
// a session needs to read it, to change it, and to drop an entry of its list
// (a device, a run). An empty right is any signed-in session; every right is
// also open on a fresh installation (no account yet and no master bound).
struct StoreRights {
  std::string_view name;
  std::string_view read;
  std::string_view write;
  std::string_view remove;  // empty: the page never removes entries on its own
  // Where the entries sit: the store key, and the member of its object that
  // holds the list ("" when the key holds the list itself; a bare list is read
  // as the list either way). Entries are told apart by their "id".
  std::string_view list_key;
  std::string_view list_member;
  // A member of the key's object that every write of the list stamps anew.
  std::string_view stamp;
  // Refuses content the file does not keep (the whole file before and after a change).
  base::Status (*check)(const base::Json& before, const base::Json& after) = nullptr;
  // Members only a holder of `shown` reads: `mask` hides them from any other
  // session, on every road to the file; `unmask` puts what is stored back in
  // place of a mask a change sends (the file as stored before it).
  std::string_view shown;
  base::Json (*mask)(base::Json file) = nullptr;
  void (*unmask)(base::Json& after, const base::Json& before) = nullptr;
};

class StoreFiles {
 public:
  // The core's guard of a store file, or nullptr for the page's own files.
  using GuardOf = std::function<const command::StoreFileGuard*(std::string_view name)>;
  // Whether the calling session holds `permission` (see StoreRights).
  using RightCheck = std::function<base::Status(std::string_view permission)>;

  explicit StoreFiles(std::filesystem::path dir) : dir_(std::move(dir)) {}
  // Guarded files and files with rights are read afresh on every call and
  // each change is written when it is made (a guard's writer runs with
  // `app`); the others as above.
  StoreFiles(std::filesystem::path dir, command::AppHandle& app, GuardOf guards, RightCheck rights = {})
      : dir_(std::move(dir)), app_(&app), guards_(std::move(guards)), rights_(std::move(rights)) {}

  // The one table of the page stores that hold credentials; nullptr for the others.
  static const StoreRights* store_rights(std::string_view name);
  static std::span<const StoreRights> store_rights_table();
  // The right a change of `name` from `before` to `after` needs beyond the
  // write right: the remove right when it drops an entry of the list, and
  // whether it changes anything besides dropping entries (then the write right).
  struct ChangeNeeds {
    bool changes = false;  // the content differs at all
    bool removes = false;
    bool writes = false;
  };
  static ChangeNeeds change_needs(const StoreRights& rights, const base::Json& before, const base::Json& after);
  // Whether this session may read the file `name` (true for files without rights).
  base::Status may_read(std::string_view name) const;

  // The text of a file opened at `real_path` as this session is shown it: a
  // file of the data folder whose guard masks what a reader sees (its
  // credentials for a session without the right) is answered masked.
  base::Result<std::string> shown_text(const std::string& real_path, std::string text) const;

  // Store names are plain file names: no folders, nothing that climbs out.
  static base::Status check_name(std::string_view name);

  // What the page may do with a file of the data folder that the core keeps
  // (besides what an area's guard says): the databases with their journals,
  // the IPAM sources and the enterprise keys, secrets and sessions are
  // closed to it, and so is the web view's own folder `webview`; the audit
  // settings, the known host keys and the installation's passphrases it may
  // read (the last only as its StoreRights row says).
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
  // `shown` (if given) tells whether a guard's reader made what is answered;
  // `as_stored` reads the file unmasked, for the core's own merge of a change.
  base::Result<base::Json> read_file(std::string_view name, bool* shown = nullptr, bool as_stored = false) const;
  // The guard that masks what a reader sees of the data folder's file at `real_path`, or nullptr.
  const command::StoreFileGuard* reader_of(const std::string& real_path) const;
  // The content of the data folder's file at `real_path` as this session is
  // shown it: its guard's reader, or its rights' mask for a session without
  // the right to see the members. `shown` tells whether a reader ran.
  base::Json as_shown(const std::string& real_path, base::Json content, bool* shown) const;
  // The rights of the data folder's file at `real_path` when they mask members, or nullptr.
  const StoreRights* mask_of(const std::string& real_path) const;
  // Whether this session is shown the members `rights` mask masked.
  bool sees_masked(const StoreRights& rights) const;
  // The guard of a file, or nullptr; refuses a file the page may not touch
  // (by its name and by the file a link there reaches) or may not change.
  base::Result<const command::StoreFileGuard*> guard_of(std::string_view name, bool write) const;
  // What the name and the real file it reaches allow together.
  base::Status check_reach(std::string_view name, const std::string& real_path, bool write) const;
  base::Status check_one(std::string_view name, bool write, bool through_link) const;
  base::Result<base::Json> guarded_write(std::string_view name, const command::StoreFileGuard& guard,
                                         command::StoreWrite change);
  // A change of a read-afresh file without a guard's writer (one with rights), written at once.
  base::Status own_write(std::string_view name, command::StoreWrite change);
  // Kept afresh on every call: guarded, read only, or with rights.
  bool written_at_once(std::string_view name, const command::StoreFileGuard* guard) const;

  std::filesystem::path dir_;
  command::AppHandle* app_ = nullptr;
  GuardOf guards_;
  RightCheck rights_;
  std::mutex mutex_;
  std::map<std::string, base::Json, std::less<>> open_;
  // Loaded copies made for one session by a guard's reader (a link's name): read afresh.
  std::set<std::string, std::less<>> shown_;
};

}  // namespace shell
