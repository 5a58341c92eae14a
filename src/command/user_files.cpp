#include "command/user_files.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

namespace command {
namespace {

// The path with its links resolved as it is now; empty when unknown.
std::string resolved_now(const std::filesystem::path& path) {
  std::error_code ec;
  auto real = std::filesystem::weakly_canonical(path, ec);
  return ec ? std::string() : real.lexically_normal().string();
}

bool inside(const std::string& path, const std::string& dir) {
  if (dir.empty() || path.empty()) return false;
  if (path == dir) return true;
  const std::string prefix = dir.back() == '/' ? dir : dir + "/";
  return path.starts_with(prefix);
}

bool inside_data_folder(AppHandle& app, const std::string& real) {
  auto dir = app.data_dir();
  if (!dir.ok()) return true;  // unknown: treat as the core's
  return inside(real, resolved_now(dir.value()));
}

// What was opened is what the rules allow: either the real path passes the
// check itself, or it is what the checked path led to at the time of the
// check (a link the user chose in a dialog), outside the data folder.
base::Status check_opened(AppHandle& app, const std::string& checked_real, const std::string& real, PathUse use) {
  auto again = app.check_user_path(real, use);
  if (again.ok()) return {};
  if (!checked_real.empty() && real == checked_real && !inside_data_folder(app, real)) return {};
  return again;
}

}  // namespace

base::Result<OpenedUserFile> open_user_file(AppHandle& app, std::string_view path) {
  TESS_TRY(base::check_path_bytes(path));
  TESS_TRY(app.check_user_path(path, PathUse::Read));
  const std::string checked_real = resolved_now(std::filesystem::path(path));
  OpenedUserFile out;
  auto fd = base::open_for_reading(std::filesystem::path(path), &out.error);
  if (!fd.ok()) return out;
  TESS_ASSIGN(out.real_path, base::descriptor_path(fd->get()));
  TESS_TRY(check_opened(app, checked_real, out.real_path, PathUse::Read));
  out.fd = std::move(fd).value();
  return out;
}

base::Status write_user_file(AppHandle& app, std::string_view path, std::string_view bytes) {
  TESS_TRY(base::check_path_bytes(path));
  TESS_TRY(app.check_user_path(path, PathUse::Write));
  const std::filesystem::path target(path);
  const std::string name = target.filename().string();
  const std::filesystem::path parent = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  const std::string checked_dir = resolved_now(parent);
  auto dir = base::open_folder(parent);
  if (!dir.ok()) return base::err("无法写入文件 " + std::string(path) + ": " + dir.error());
  TESS_ASSIGN(auto real_dir, base::descriptor_path(dir->get()));
  const std::string real = (std::filesystem::path(real_dir) / name).string();
  const std::string checked_real = checked_dir.empty() ? std::string() : (std::filesystem::path(checked_dir) / name).string();
  TESS_TRY(check_opened(app, checked_real, real, PathUse::Write));
  const mode_t mode = inside_data_folder(app, real) ? 0600 : 0644;
  return base::write_file_atomic_at(dir->get(), name, bytes, mode, std::string(path));
}

}  // namespace command
