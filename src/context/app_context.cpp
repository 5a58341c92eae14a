#include "context/app_context.h"

#include "base/app_version.h"
#include "context/asset_table.h"

namespace context {

AppContext build_app_context() {
  AppContext ctx;
  const base::VersionNumbers v = base::app_version_numbers();
  ctx.identity = AppIdentity{
      .display_name = "Tessaline",
      .version = base::app_version(),
      .semver = {v.major, v.minor, v.patch},
      .identifier = "com.tessaline.app",
      .package_name = "tessaline",
      .author = "Tessaline developers",
      .description = "Tessaline network operations desktop",
  };

  WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = "Tessaline";
  main.width = 1200;
  main.height = 800;
  ctx.windows.push_back(main);

  ctx.security.capabilities = {"main-capability"};
  ctx.build = BuildSettings{.frontend_dist = "../dist", .dev_url = "http://localhost:1421/"};
  ctx.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                      "icons/icon.ico"};

  const auto& table = detail::packed_table();
  ctx.default_window_icon = WindowIcon{
      .rgba = std::span<const std::uint8_t>(table.icon_rgba, table.icon_size), .width = 32, .height = 32};
  return ctx;
}

const WindowConfig& main_window(const AppContext& ctx) { return ctx.windows.front(); }

}  // namespace context
