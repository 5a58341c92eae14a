#include "shell/store_files.h"

#include "base/fs.h"

namespace shell {

base::Status StoreFiles::check_name(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos)
    return base::err("无效的存储文件名: " + std::string(name));
  return {};
}

bool StoreFiles::is_core_file(std::string_view name) {
  for (std::string_view tail : {".db", ".db-wal", ".db-shm", ".db-journal"})
    if (name.size() > tail.size() && name.substr(name.size() - tail.size()) == tail) return true;
  return name == "ipam_sources.json";
}

std::string StoreFiles::core_file_refusal(std::string_view name) {
  return "此文件只能由程序核心读写: " + std::string(name);
}

base::Result<const command::StoreFileGuard*> StoreFiles::guard_of(std::string_view name) const {
  if (is_core_file(name)) return base::err(core_file_refusal(name));
  const command::StoreFileGuard* guard = guards_ ? guards_(name) : nullptr;
  if (guard && !guard->refusal.empty()) return base::err(guard->refusal);
  // A guard without a writer (or without a handle to run it with) keeps the file from the page.
  if (guard && (!guard->write || !app_)) return base::err(core_file_refusal(name));
  return guard;
}

base::Result<base::Json*> StoreFiles::open(std::string_view name) {
  TESS_TRY(check_name(name));
  TESS_ASSIGN(const auto* guard, guard_of(name));
  auto it = open_.find(name);
  // The core writes a guarded file on its own: its copy is never kept.
  if (it != open_.end() && guard) {
    open_.erase(it);
    it = open_.end();
  }
  if (it != open_.end()) return &it->second;
  base::Json value = base::Json::object();
  auto path = dir_ / std::string(name);
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    TESS_ASSIGN(auto text, base::read_file(path));
    auto parsed = base::parse_json(text);
    if (!parsed.ok())
      return base::err("无法读取存储文件 " + std::string(name) + ": " + parsed.error());
    if (!parsed->is_object())
      return base::err("无法读取存储文件 " + std::string(name) + ": 内容不是 JSON 对象");
    value = std::move(parsed).value();
  }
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
  TESS_ASSIGN(const auto* guard, guard_of(name));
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
  TESS_ASSIGN(const auto* guard, guard_of(name));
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
  TESS_ASSIGN(const auto* guard, guard_of(name));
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
  TESS_ASSIGN(const auto* guard, guard_of(name));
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
