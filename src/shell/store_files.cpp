#include "shell/store_files.h"

#include <cerrno>

#include "base/fs.h"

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
  for (std::string_view closed : {"ipam_sources.json", "enterprise-node-secrets.json", "enterprise-child-keys.json",
                                  "enterprise-child-sessions.json", "enterprise-child-policy.json"})
    if (name == closed) return CoreAccess::Closed;
  for (std::string_view shown : {"audit-settings.json", "ssh_known_hosts.json", "ssh_known_hosts.lock"})
    if (name == shown) return CoreAccess::ReadOnly;
  return CoreAccess::Page;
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
  // Behind a link no guard can merge a change: the file is only read.
  if (write && (access == CoreAccess::ReadOnly || (through_link && guard))) return base::err(core_write_refusal(name));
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

base::Result<base::Json> StoreFiles::read_file(std::string_view name) const {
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
  return std::move(parsed).value();
}

base::Result<base::Json*> StoreFiles::open(std::string_view name) {
  TESS_TRY(check_name(name));
  TESS_ASSIGN(const auto* guard, guard_of(name, false));
  auto it = open_.find(name);
  // The core writes a guarded or read-only file on its own: its copy is never kept.
  if (it != open_.end() && (guard || core_file_access(name) != CoreAccess::Page)) {
    open_.erase(it);
    it = open_.end();
  }
  if (it != open_.end()) return &it->second;
  TESS_ASSIGN(auto value, read_file(name));
  auto [pos, _] = open_.emplace(std::string(name), std::move(value));
  return &pos->second;
}

base::Result<base::Json> StoreFiles::guarded_write(const command::StoreFileGuard& guard, command::StoreWrite change) {
  // Outside the plug-in's lock: the guard takes its area's lock, and the
  // area's own writers call forget() while holding it.
  return guard.write(*app_, change);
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
  if (guard) {
    TESS_TRY(guarded_write(*guard, {command::StoreWrite::Kind::Set, std::string(key), std::move(value)}));
    return {};
  }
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
  if (guard) {
    TESS_ASSIGN(bool present, has(name, key));
    TESS_TRY(guarded_write(*guard, {command::StoreWrite::Kind::Delete, std::string(key), nullptr}));
    return present;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  TESS_ASSIGN(auto* store, open(name));
  return store->erase(std::string(key)) > 0;
}

base::Status StoreFiles::clear(std::string_view name) {
  TESS_TRY(check_name(name));
  TESS_ASSIGN(const auto* guard, guard_of(name, true));
  if (guard) {
    TESS_TRY(guarded_write(*guard, {command::StoreWrite::Kind::Clear, {}, nullptr}));
    return {};
  }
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
  // Each change of a guarded file was written when it was made.
  if (guard) return {};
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
