#include "shell/gtk/tray.h"

#include <unistd.h>

#include <cstdio>

#include "command/app_handle.h"

namespace shell::tray {

std::vector<MenuItem> menu_items() {
  return {{std::string(kShowWindowId), "显示主窗口", true}, {std::string(kQuitId), "退出应用", true}};
}

base::Status setup_tray(TrayBackend& backend, command::AppHandle& app, std::span<const std::uint8_t> icon_rgba,
                        std::uint32_t icon_width, std::uint32_t icon_height) {
  TrayItem desc;
  desc.id = std::string(kTrayId);
  desc.tooltip = std::string(kTooltip);
  desc.menu = menu_items();
  desc.menu_on_left_click = false;
  // A copy: the backend may keep the pixels for as long as the icon lives.
  if (!icon_rgba.empty() && icon_width > 0 && icon_height > 0 &&
      icon_rgba.size() == static_cast<size_t>(icon_width) * icon_height * 4) {
    desc.icon_rgba.assign(icon_rgba.begin(), icon_rgba.end());
    desc.icon_width = icon_width;
    desc.icon_height = icon_height;
  }
  TrayHandlers handlers;
  handlers.on_menu = [&app](std::string_view id) { on_tray_menu_event(app, id); };
  handlers.on_icon = [&app](const IconEvent& e) { on_tray_icon_event(app, e); };
  return backend.create(desc, std::move(handlers));
}

void on_tray_menu_event(command::AppHandle& app, std::string_view item_id) {
  if (item_id == kQuitId) {
    app.exit(0);
  } else if (item_id == kShowWindowId) {
    (void)app.focus_main_window();
  }
}

void on_tray_icon_event(command::AppHandle& app, const IconEvent& event) {
  if (event.kind == IconEvent::Kind::Click && event.button == Button::Left &&
      event.state == ButtonState::Up)
    (void)app.focus_main_window();
}

void exit_process_now(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}

}  // namespace shell::tray
