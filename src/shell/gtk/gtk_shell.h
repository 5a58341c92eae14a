// The desktop shell: a GTK 3 window "main" with a WebKitGTK view of the
// embedded front end, the tray icon "main-tray", native dialogs, and the
// page's calls and events over a script-message channel. No toolkit header
// leaks from here.
#pragma once

#include <functional>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace context {
struct AppContext;
}

namespace command {
class CommandRegistry;
}

namespace shell {
class ShellCore;
}

namespace shell::gtk {

struct Options {
  // Registers the command handlers the shell serves.
  std::function<void(command::CommandRegistry&)> register_commands;
  // TESSALINE_SMOKE=1: log the served assets, the answers of the page's calls
  // and what the page shows, then end the event loop (the smoke test).
  bool smoke = false;
  // TESSALINE_SMOKE_TRAY=1 (with smoke): instead of ending, hide the window
  // once the tray is shown and run until the tray's quit item ends the
  // process; the window's showing and hiding are logged.
  bool smoke_tray = false;
  // TESSALINE_SMOKE_FILE_PROBE: an image file the smoke run tries to load
  // by file:// URL from the page (it must be refused).
  std::optional<std::string> smoke_file_probe;
  // TESSALINE_DIALOG_RESPONSES: a JSON list of scripted dialog answers.
  std::optional<std::string> dialog_responses;
};

Options options_from_env();

// The page's one origin; it never changes, since the web view keeps local
// storage per origin.
inline constexpr std::string_view kOrigin = "tessaline://localhost";

class DesktopShell {
 public:
  // Builds the shell's core (plug-ins, dispatcher, shared state) without
  // touching the display.
  explicit DesktopShell(Options options);
  ~DesktopShell();
  DesktopShell(const DesktopShell&) = delete;
  DesktopShell& operator=(const DesktopShell&) = delete;

  ShellCore& core();

  // Opens the display, creates the window and the tray from `ctx` and runs
  // the event loop on this thread; returns its exit code when the loop ends.
  // Failures on the way are fatal.
  int run(const context::AppContext& ctx);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Writes "Tessaline: <text>" to standard error and ends the process with 101.
[[noreturn]] void fatal(std::string_view text);

}  // namespace shell::gtk
