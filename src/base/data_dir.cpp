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
  // Private to the user, also when an older version left it open to others.
  namespace fs = std::filesystem;
  constexpr auto others = fs::perms::group_all | fs::perms::others_all;
  auto st = fs::status(dir, ec);
  if (!ec && (st.permissions() & others) != fs::perms::none) {
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      std::error_code fe;
      if (e.is_regular_file(fe) && (e.status(fe).permissions() & others) != fs::perms::none)
        fs::permissions(e.path(), others, fs::perm_options::remove, fe);
    }
  }
  return dir;
}

}  // namespace base
