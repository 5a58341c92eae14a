// The application context the shell is given at start-up: identity, the main
// window, security and build settings, the bundle icons and the default
// window icon. Constant data only; built once and never changed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace context {

struct SemanticVersion {
  int major = 0;
  int minor = 0;
  int patch = 0;
};

struct AppIdentity {
  std::string_view display_name;  // "Tessaline"
  std::string_view version;       // "1.2.1"
  SemanticVersion semver;
  std::string_view identifier;    // "com.tessaline.app": names the data folder
  std::string_view package_name;  // "tessaline"
  std::string_view author;
  std::string_view description;
};

// Settings of the one window; optional fields left empty are unset, and the
// shell keeps its defaults for them.
struct WindowConfig {
  std::string_view label;  // "main"
  std::string_view url;    // "index.html", resolved against the asset table
  std::string_view title;
  double width = 0;
  double height = 0;

  bool create = true;
  bool drag_drop_enabled = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool focus = true;
  bool focusable = true;
  bool visible = true;
  bool decorations = true;
  bool shadow = true;
  bool allow_link_preview = true;
  bool javascript_enabled = true;

  bool center = false;
  bool fullscreen = false;
  bool transparent = false;
  bool maximized = false;
  bool always_on_bottom = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  bool hidden_title = false;
  bool accept_first_mouse = false;
  bool incognito = false;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
  bool disable_input_accessory_view = false;

  std::optional<double> x, y;
  std::optional<double> min_width, min_height, max_width, max_height;
  std::optional<bool> devtools;  // unset: off in built applications
  std::optional<std::string_view> user_agent;
  std::optional<std::string_view> background_color;
};

struct SecuritySettings {
  std::optional<std::string_view> content_security_policy;  // none configured
  std::optional<std::string_view> dev_content_security_policy;
  bool global_shell_object = false;  // no page-wide global, no injected plug-in scripts
  bool freeze_prototype = false;
  bool asset_protocol = false;       // no loading of arbitrary local files
  std::vector<std::string_view> capabilities;  // {"main-capability"}
};

struct BuildSettings {
  std::string_view frontend_dist;  // "../dist"
  std::string_view dev_url;        // development server only, never used by built apps
};

struct PluginSettings {
  bool fs_require_literal_leading_dot = false;
};

struct WindowIcon {
  std::span<const std::uint8_t> rgba;  // width * height * 4 bytes
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct AppContext {
  AppIdentity identity;
  std::vector<WindowConfig> windows;  // exactly one: "main"
  SecuritySettings security;
  BuildSettings build;
  std::vector<std::string_view> bundle_icons;
  WindowIcon default_window_icon;
  PluginSettings plugins;
};

AppContext build_app_context();

// The one window of the configuration.
const WindowConfig& main_window(const AppContext& ctx);

}  // namespace context
