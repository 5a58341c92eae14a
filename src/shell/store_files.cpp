#include "shell/store_files.h"

#include "base/fs.h"

namespace shell {

base::Status StoreFiles::check_name(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos)
    return base::err("无效的存储文件名: " + std::string(name));
  return {};
}

base::Result<base::Json*> StoreFiles::open(std::string_view name) {
  TESS_TRY(check_name(name));
  auto it = open_.find(name);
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
  std::lock_guard<std::mutex> lock(mutex_);
  TESS_ASSIGN(auto* store, open(name));
  return store->erase(std::string(key)) > 0;
}

base::Status StoreFiles::clear(std::string_view name) {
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
