// The tray icon "main-tray": its menu, its handlers and the setup step, kept
// free of any toolkit so tests can drive them without a display. A backend
// (GtkStatusIcon on X11, or a test double) shows the icon and reports clicks.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace command {
class AppHandle;
}

namespace shell::tray {

inline constexpr std::string_view kTrayId = "main-tray";
inline constexpr std::string_view kShowWindowId = "tray_show_window";
inline constexpr std::string_view kQuitId = "tray_quit";
inline constexpr std::string_view kTooltip = "Tessaline";

struct MenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
};

enum class Button { Left, Right, Middle };
enum class ButtonState { Down, Up };

// A mouse event on the icon as the backend reports it.
struct IconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  Kind kind = Kind::Click;
  Button button = Button::Left;
  ButtonState state = ButtonState::Up;
};

// What a backend is asked to show.
struct TrayItem {
  std::string id;
  std::string tooltip;
  std::vector<MenuItem> menu;        // in display order
  bool menu_on_left_click = false;   // the left button goes to the icon handler
  // RGBA pixels of the image, or empty for none.
  std::vector<std::uint8_t> icon_rgba;
  std::uint32_t icon_width = 0;
  std::uint32_t icon_height = 0;
};

struct TrayHandlers {
  std::function<void(std::string_view item_id)> on_menu;
  std::function<void(const IconEvent& event)> on_icon;
};

class TrayBackend {
 public:
  virtual ~TrayBackend() = default;
  // Builds the icon; it lives as long as the application.
  virtual base::Status create(const TrayItem& desc, TrayHandlers handlers) = 0;
  // Whether a tray host shows the icon (a desktop without one never does).
  virtual bool has_host() = 0;
};

// "显示主窗口" (tray_show_window) above "退出应用" (tray_quit).
std::vector<MenuItem> menu_items();

// The setup step: builds "main-tray" on `backend` with handlers bound to
// `app`. `icon` is the default window icon (empty span: no image).
base::Status setup_tray(TrayBackend& backend, command::AppHandle& app, std::span<const std::uint8_t> icon_rgba,
                        std::uint32_t icon_width, std::uint32_t icon_height);

// tray_quit ends the application with code 0; tray_show_window brings the
// window to the front (its error dropped); other ids do nothing.
void on_tray_menu_event(command::AppHandle& app, std::string_view item_id);

// Only a left click, reported when the button goes up, focuses the window.
void on_tray_icon_event(command::AppHandle& app, const IconEvent& event);

// Flushes standard output and error and ends the process at once, without
// waiting for tasks that may be blocked in I/O.
[[noreturn]] void exit_process_now(int code);

}  // namespace shell::tray
