#include "shell/store_files.h"

#include <cerrno>

#include "base/fs.h"
#include "base/inventory_fields.h"

namespace shell {

namespace {
// The largest store file the plug-in reads (the device inventory is the big one).
constexpr size_t kMaxStoreFileBytes = size_t{512} << 20;
}  // namespace

base::Status StoreFiles::check_name(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos)
    return base::err("无效的存储文件名: " + std::string(name));
  return {};
}

StoreFiles::CoreAccess StoreFiles::core_file_access(std::string_view name) {
  for (std::string_view tail : {".db", ".db-wal", ".db-shm", ".db-journal"})
    if (name.size() > tail.size() && name.substr(name.size() - tail.size()) == tail) return CoreAccess::Closed;
  // The web view keeps its cookies, storage and caches in `webview`.
  for (std::string_view closed : {"ipam_sources.json", "enterprise-node-secrets.json", "enterprise-child-keys.json",
                                  "enterprise-child-sessions.json", "enterprise-child-policy.json", "webview"})
    if (name == closed) return CoreAccess::Closed;
  // The passphrases are set by hand for the installation, never by the page.
  for (std::string_view shown : {"audit-settings.json", "ssh_known_hosts.json", "ssh_known_hosts.lock", "branding.json"})
    if (name == shown) return CoreAccess::ReadOnly;
  return CoreAccess::Page;
}

namespace {

const base::Json* member_of(const base::Json& object, std::string_view key);

constexpr const char* kMask = "***";

// The device import's NetBox source in devices.json: {"netbox": {url, token, enabled}}.
const base::Json* netbox_source(const base::Json& file) {
  const base::Json* config = member_of(file, "dataSourceConfig");
  const base::Json* netbox = config ? member_of(*config, "netbox") : nullptr;
  return netbox && netbox->is_object() ? netbox : nullptr;
}
base::Json* netbox_source(base::Json& file) {
  return const_cast<base::Json*>(netbox_source(static_cast<const base::Json&>(file)));
}

// The source's token, stored encrypted under the page's passphrase (which
// any reader of the page has), reads as the mask; an empty one stays empty.
base::Json mask_source_token(base::Json file) {
  base::Json* netbox = netbox_source(file);
  if (!netbox) return file;
  auto token = netbox->find("token");
  if (token != netbox->end() && !token->is_null() && !(token->is_string() && token->get_ref<const std::string&>().empty()))
    *token = kMask;
  return file;
}

// A mask sent back keeps the stored token for the same address only: sent
// with another address (where the token would go next), or with none
// stored, it keeps nothing.
void unmask_source_token(base::Json& after, const base::Json& before) {
  base::Json* netbox = netbox_source(after);
  if (!netbox) return;
  auto token = netbox->find("token");
  if (token == netbox->end() || !token->is_string() || token->get_ref<const std::string&>() != kMask) return;
  const base::Json* stored = netbox_source(before);
  const base::Json* url = member_of(*netbox, "url");
  const base::Json* stored_url = stored ? member_of(*stored, "url") : nullptr;
  const base::Json* stored_token = stored ? member_of(*stored, "token") : nullptr;
  const bool same_address = url && stored_url && *url == *stored_url;
  if (same_address && stored_token && stored_token->is_string() && stored_token->get_ref<const std::string&>() != kMask)
    *token = *stored_token;
  else
    *token = "";
}

// The page stores that hold device secrets, a source's token, provider keys,
// the passphrases that open them all, or the runs of every user.
constexpr StoreRights kStoreRights[] = {
    // SSH, Telnet, enable and SNMP secrets and the NetBox token.
    // No login field that would type a line of its own is stored.
    // The NetBox token is the data sources' (as a sync answer gives them).
    {"devices.json", "device.read", "device.write", "device.delete", "devices", "devices", "lastSync",
     base::check_inventory_login_fields, "ipam.sync", mask_source_token, unmask_source_token},
    // Every user's deployments with their devices' output.
    {"deployment-history.json", "device.read", "batch.execute", "batch.execute", "batchDeploymentHistory", "", ""},
    // The passphrases of every stored secret (written only by hand).
    {"branding.json", "", "", "", "", "", ""},
    // Provider, embedding and reranker keys (members also guarded by their area).
    {"model-config.json", "", "", "", "", "", ""},
};

const base::Json* member_of(const base::Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The list of entries a file holds, or nullptr.
const base::Json* entries_of(const StoreRights& rights, const base::Json& file) {
  if (rights.list_key.empty()) return nullptr;
  const base::Json* value = member_of(file, rights.list_key);
  if (!value) return nullptr;
  if (value->is_array()) return value;
  if (!rights.list_member.empty()) {
    const base::Json* list = member_of(*value, rights.list_member);
    if (list && list->is_array()) return list;
  }
  return nullptr;
}

// Entries by id; an entry without a text id counts under its whole text.
std::map<std::string, const base::Json*> by_id(const base::Json* list) {
  std::map<std::string, const base::Json*> out;
  if (!list) return out;
  for (const auto& entry : *list) {
    const base::Json* id = member_of(entry, "id");
    out.emplace(id && id->is_string() ? "id:" + id->get<std::string>() : "entry:" + base::dump(entry), &entry);
  }
  return out;
}

bool same(const base::Json& a, const base::Json& b) { return base::sorted_keys(a) == base::sorted_keys(b); }

// The file without its list (and the list's stamp): what a removal leaves alone.
base::Json without_list(const StoreRights& rights, base::Json file) {
  if (rights.list_key.empty() || !file.is_object()) return file;
  auto it = file.find(rights.list_key);
  if (it == file.end()) return file;
  if (it->is_array() || rights.list_member.empty()) {
    file.erase(it);
  } else if (it->is_object()) {
    it->erase(std::string(rights.list_member));
    if (!rights.stamp.empty()) it->erase(std::string(rights.stamp));
  }
  return file;
}

}  // namespace

std::span<const StoreRights> StoreFiles::store_rights_table() { return kStoreRights; }

const StoreRights* StoreFiles::store_rights(std::string_view name) {
  for (const auto& row : kStoreRights)
    if (row.name == name) return &row;
  return nullptr;
}

StoreFiles::ChangeNeeds StoreFiles::change_needs(const StoreRights& rights, const base::Json& before,
                                                 const base::Json& after) {
  ChangeNeeds needs;
  if (same(before, after)) return needs;
  needs.changes = true;
  const auto old_entries = by_id(entries_of(rights, before));
  const base::Json* new_list = entries_of(rights, after);
  const auto new_entries = by_id(new_list);
  // Two entries under one id: only the first is compared, so the list is a write.
  if (new_list && new_list->size() != new_entries.size()) needs.writes = true;
  for (const auto& [id, _] : old_entries)
    if (!new_entries.contains(id)) needs.removes = true;
  // Dropping entries alone leaves every other entry and member as it was.
  for (const auto& [id, entry] : new_entries) {
    auto it = old_entries.find(id);
    if (it == old_entries.end() || !same(*it->second, *entry)) needs.writes = true;
  }
  if (!same(without_list(rights, before), without_list(rights, after))) needs.writes = true;
  if (!needs.removes) needs.writes = true;
  return needs;
}

base::Status StoreFiles::may_read(std::string_view name) const {
  const StoreRights* rights = store_rights(name);
  if (!rights) return {};
  // Without the core's accounts nobody is signed in: nothing is handed out.
  if (!rights_) return base::err("请先登录后再操作。");
  return rights_(rights->read);
}

std::string StoreFiles::core_file_refusal(std::string_view name) {
  return "此文件只能由程序核心读写: " + std::string(name);
}

std::string StoreFiles::core_write_refusal(std::string_view name) {
  return "此文件只能由程序核心写入: " + std::string(name);
}

namespace {

// The real path `path` reaches now: the file's when it exists, else its
// folder's with the name; empty when it cannot be worked out.
std::string real_path_now(const std::filesystem::path& path) {
  std::error_code ec;
  auto real = std::filesystem::weakly_canonical(path, ec);
  return ec ? std::string() : real.lexically_normal().string();
}

}  // namespace

base::Status StoreFiles::check_one(std::string_view name, bool write, bool through_link) const {
  const CoreAccess access = core_file_access(name);
  if (access == CoreAccess::Closed) return base::err(core_file_refusal(name));
  const command::StoreFileGuard* guard = guards_ ? guards_(name) : nullptr;
  if (guard && !guard->refusal.empty()) return base::err(guard->refusal);
  // Behind a link no guard can merge a change, nor the rights compare it: the file is only read.
  if (write && (access == CoreAccess::ReadOnly || (through_link && (guard || store_rights(name)))))
    return base::err(core_write_refusal(name));
  // A file with rights is read only by a session holding them, by whatever name it is reached.
  if (!write) TESS_TRY(may_read(name));
  return {};
}

base::Status StoreFiles::check_reach(std::string_view name, const std::string& real_path, bool write) const {
  TESS_TRY(check_one(name, write, false));
  const std::string folder = real_path_now(dir_);
  if (real_path.empty() || folder.empty()) return base::err(core_file_refusal(name));
  const std::filesystem::path real(real_path);
  // A link to a file outside the data folder is the page's own business.
  if (real.parent_path() != std::filesystem::path(folder)) return {};
  const std::string reached = real.filename().string();
  if (reached != name) TESS_TRY(check_one(reached, write, true));
  return {};
}

base::Result<const command::StoreFileGuard*> StoreFiles::guard_of(std::string_view name, bool write) const {
  TESS_TRY(check_reach(name, real_path_now(dir_ / std::string(name)), write));
  const command::StoreFileGuard* guard = guards_ ? guards_(name) : nullptr;
  // A guard without a writer (or without a handle to run it with) keeps the file from the page.
  if (guard && (!guard->write || !app_)) return base::err(core_file_refusal(name));
  return guard;
}

bool StoreFiles::written_at_once(std::string_view name, const command::StoreFileGuard* guard) const {
  return guard || store_rights(name) || core_file_access(name) != CoreAccess::Page;
}

base::Result<base::Json> StoreFiles::read_file(std::string_view name, bool* shown, bool as_stored) const {
  if (shown) *shown = false;
  const auto path = dir_ / std::string(name);
  int error = 0;
  auto fd = base::open_for_reading(path, &error);
  if (!fd.ok()) {
    if (error == ENOENT) return base::Json::object();
    return base::err("无法读取存储文件 " + std::string(name) + ": " + fd.error());
  }
  // What was opened, not what the name led to a moment ago.
  TESS_ASSIGN(auto real, base::descriptor_path(fd->get()));
  TESS_TRY(check_reach(name, real, false));
  TESS_ASSIGN(auto text, base::read_descriptor(fd->get(), kMaxStoreFileBytes,
                                               "存储文件过大: " + std::string(name), path.string()));
  auto parsed = base::parse_json(text);
  if (!parsed.ok()) return base::err("无法读取存储文件 " + std::string(name) + ": " + parsed.error());
  if (!parsed->is_object()) return base::err("无法读取存储文件 " + std::string(name) + ": 内容不是 JSON 对象");
  if (as_stored) return std::move(parsed).value();
  // Masked by the file opened, whatever name reached it.
  return as_shown(real, std::move(parsed).value(), shown);
}

base::Json StoreFiles::as_shown(const std::string& real_path, base::Json content, bool* shown) const {
  if (const auto* reader = reader_of(real_path)) {
    if (shown) *shown = true;
    return reader->read(*app_, std::move(content));
  }
  const StoreRights* rights = mask_of(real_path);
  if (!rights) return content;
  // Made for this session either way: a copy loaded by a link's name is read afresh.
  if (shown) *shown = true;
  return sees_masked(*rights) ? rights->mask(std::move(content)) : content;
}

bool StoreFiles::sees_masked(const StoreRights& rights) const { return !(rights_ && rights_(rights.shown).ok()); }

const StoreRights* StoreFiles::mask_of(const std::string& real_path) const {
  if (real_path.empty()) return nullptr;
  const std::string folder = real_path_now(dir_);
  const std::filesystem::path real(real_path);
  if (folder.empty() || real.parent_path() != std::filesystem::path(folder)) return nullptr;
  const StoreRights* rights = store_rights(real.filename().string());
  return rights && rights->mask ? rights : nullptr;
}

const command::StoreFileGuard* StoreFiles::reader_of(const std::string& real_path) const {
  if (!guards_ || !app_ || real_path.empty()) return nullptr;
  const std::string folder = real_path_now(dir_);
  const std::filesystem::path real(real_path);
  if (folder.empty() || real.parent_path() != std::filesystem::path(folder)) return nullptr;
  const command::StoreFileGuard* guard = guards_(real.filename().string());
  return guard && guard->read ? guard : nullptr;
}

base::Result<std::string> StoreFiles::shown_text(const std::string& real_path, std::string text) const {
  const StoreRights* rights = mask_of(real_path);
  if (!reader_of(real_path) && !(rights && sees_masked(*rights))) return text;
  const std::string name = std::filesystem::path(real_path).filename().string();
  // Text that is no JSON object is shown nothing of: the store reads none of it either.
  auto parsed = base::parse_json(text);
  if (!parsed.ok()) return base::err("无法读取存储文件 " + name + ": " + parsed.error());
  if (!parsed->is_object()) return base::err("无法读取存储文件 " + name + ": 内容不是 JSON 对象");
  return base::dump_pretty(as_shown(real_path, std::move(parsed).value(), nullptr), 2);
}

base::Result<base::Json*> StoreFiles::open(std::string_view name) {
  TESS_TRY(check_name(name));
  TESS_ASSIGN(const auto* guard, guard_of(name, false));
  auto it = open_.find(name);
  // The core writes a guarded or read-only file on its own, and a file with
  // rights is read as it is now: its copy is never kept.
  if (it != open_.end() && (written_at_once(name, guard) || shown_.contains(name))) {
    open_.erase(it);
    it = open_.end();
  }
  if (it != open_.end()) return &it->second;
  bool shown = false;
  TESS_ASSIGN(auto value, read_file(name, &shown));
  if (shown) shown_.insert(std::string(name));
  else if (auto s = shown_.find(name); s != shown_.end()) shown_.erase(s);
  auto [pos, _] = open_.emplace(std::string(name), std::move(value));
  return &pos->second;
}

base::Result<base::Json> StoreFiles::guarded_write(std::string_view name, const command::StoreFileGuard& guard,
                                                   command::StoreWrite change) {
  // A file with rights is written by its area's guard only for a session holding them.
  if (const StoreRights* rights = store_rights(name)) {
    if (!rights_) return base::err("请先登录后再操作。");
    TESS_TRY(rights_(rights->write));
  }
  // Outside the plug-in's lock: the guard takes its area's lock, and the
  // area's own writers call forget() while holding it.
  return guard.write(*app_, change);
}

base::Status StoreFiles::own_write(std::string_view name, command::StoreWrite change) {
  std::lock_guard<std::mutex> lock(mutex_);
  TESS_ASSIGN(auto before, read_file(name, nullptr, true));
  base::Json after = before;
  using Kind = command::StoreWrite::Kind;
  if (change.kind == Kind::Clear) after = base::Json::object();
  else if (change.kind == Kind::Delete) after.erase(change.key);
  else after[change.key] = std::move(change.value);
  if (const StoreRights* rights = store_rights(name); rights && rights->unmask) rights->unmask(after, before);
  if (const StoreRights* rights = store_rights(name)) {
    const ChangeNeeds needs = change_needs(*rights, before, after);
    if (!rights_) return base::err("请先登录后再操作。");
    // The same content again (a write put back after a failure) changes
    // nothing, for a holder of either right: no answer tells others what the file holds.
    if (!needs.changes) {
      auto may_write = rights_(rights->write);
      if (!may_write.ok() && !rights->remove.empty() && rights_(rights->remove).ok()) return {};
      return may_write;
    }
    if (needs.removes) {
      if (rights->remove.empty()) return base::err(core_write_refusal(name));
      TESS_TRY(rights_(rights->remove));
    }
    if (needs.writes) TESS_TRY(rights_(rights->write));
  }
  if (const StoreRights* rights = store_rights(name); rights && rights->check) TESS_TRY(rights->check(before, after));
  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);
  return base::write_file_atomic(dir_ / std::string(name), base::dump_pretty(after, 2));
}

base::Status StoreFiles::load(std::string_view name) {
  std::lock_guard<std::mutex> lock(mutex_);
  TESS_ASSIGN(auto* store, open(name));
  (void)store;
  return {};
}

base::Result<base::Json> StoreFiles::get(std::string_view name, std::string_view key) {
  std::lock_guard<std::mutex> lock(mutex_);
  TESS_ASSIGN(auto* store, open(name));
  auto it = store->find(key);
  if (it == store->end()) return base::Json(nullptr);
  return *it;
}

base::Status StoreFiles::set(std::string_view name, std::string_view key, base::Json value) {
  TESS_TRY(check_name(name));
  TESS_ASSIGN(const auto* guard, guard_of(name, true));
  if (guard && guard->write) {
    TESS_TRY(guarded_write(name, *guard, {command::StoreWrite::Kind::Set, std::string(key), std::move(value)}));
    return {};
  }
  if (written_at_once(name, guard)) return own_write(name, {command::StoreWrite::Kind::Set, std::string(key), std::move(value)});
  std::lock_guard<std::mutex> lock(mutex_);
  TESS_ASSIGN(auto* store, open(name));
  (*store)[std::string(key)] = std::move(value);
  return {};
}

base::Result<bool> StoreFiles::has(std::string_view name, std::string_view key) {
  std::lock_guard<std::mutex> lock(mutex_);
  TESS_ASSIGN(auto* store, open(name));
  return store->contains(key);
}

base::Result<bool> StoreFiles::remove(std::string_view name, std::string_view key) {
  TESS_TRY(check_name(name));
  TESS_ASSIGN(const auto* guard, guard_of(name, true));
  if (guard || written_at_once(name, guard)) {
    bool present = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      TESS_ASSIGN(auto now, read_file(name));
      present = now.contains(key);
    }
    if (guard && guard->write) TESS_TRY(guarded_write(name, *guard, {command::StoreWrite::Kind::Delete, std::string(key), nullptr}));
    else TESS_TRY(own_write(name, {command::StoreWrite::Kind::Delete, std::string(key), nullptr}));
    return present;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  TESS_ASSIGN(auto* store, open(name));
  return store->erase(std::string(key)) > 0;
}

base::Status StoreFiles::clear(std::string_view name) {
  TESS_TRY(check_name(name));
  TESS_ASSIGN(const auto* guard, guard_of(name, true));
  if (guard && guard->write) {
    TESS_TRY(guarded_write(name, *guard, {command::StoreWrite::Kind::Clear, {}, nullptr}));
    return {};
  }
  if (written_at_once(name, guard)) return own_write(name, {command::StoreWrite::Kind::Clear, {}, nullptr});
  std::lock_guard<std::mutex> lock(mutex_);
  TESS_ASSIGN(auto* store, open(name));
  *store = base::Json::object();
  return {};
}

base::Result<base::Json> StoreFiles::snapshot(std::string_view name) {
  std::lock_guard<std::mutex> lock(mutex_);
  TESS_ASSIGN(auto* store, open(name));
  return *store;
}

base::Status StoreFiles::save(std::string_view name) {
  TESS_TRY(check_name(name));
  TESS_ASSIGN(const auto* guard, guard_of(name, true));
  // Each change of a guarded file (or one with rights) was written when it was made.
  if (written_at_once(name, guard)) return {};
  std::lock_guard<std::mutex> lock(mutex_);
  TESS_ASSIGN(auto* store, open(name));
  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);
  return base::write_file_atomic(dir_ / std::string(name), base::dump_pretty(*store, 2));
}

void StoreFiles::forget(std::string_view name) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = open_.find(name);
  if (it != open_.end()) open_.erase(it);
}

}  // namespace shell
