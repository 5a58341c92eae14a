#include "base/data_dir.h"

#include <cstdlib>
#include <system_error>

namespace base {

Result<std::filesystem::path> app_data_dir_path() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  std::filesystem::path root;
  if (xdg && *xdg && std::filesystem::path(xdg).is_absolute()) {
    root = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return err("无法确定应用数据目录: HOME 未设置");
    root = std::filesystem::path(home) / ".local" / "share";
  }
  return root / kAppIdentifier;
}

Result<std::filesystem::path> app_data_dir() {
  TESS_ASSIGN(auto dir, app_data_dir_path());
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return err("无法创建应用数据目录 " + dir.string() + ": " + ec.message());
  return dir;
}

}  // namespace base
