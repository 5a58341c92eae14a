// The part both shells share: every call from the page comes here on the
// shell's main thread and goes to the shell's plug-ins ("plugin:..." names,
// through the capability's allow-list) or to the command dispatcher.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "command/dispatcher.h"
#include "command/app_handle.h"
#include "shell/store_files.h"
#include "shell/window.h"

namespace shell {

// An AppHandle for a running shell: events go to `emit_fn`, window
// operations are carried out on the main thread by `run_on_main`.
class ShellCore : public command::AppHandle {
 public:
  struct Hooks {
    // Sends one event to the page (any thread).
    std::function<void(std::string_view event, const base::Json& payload)> emit;
    // Runs `job` on the main thread and waits for it (runs at once when
    // called on the main thread).
    std::function<void(std::function<void()> job)> run_on_main;
    // Ends the event loop with an exit code.
    std::function<void(int code)> exit;
    // Registers the command handlers the dispatcher serves (the executables
    // pass every area's registrar).
    std::function<void(command::CommandRegistry&)> register_commands;
  };

  ShellCore(Hooks hooks, WindowOps& window, DialogProvider& dialogs);
  ~ShellCore() override;

  // Handles one call of the page. `args` null means a byte payload. Must be
  // called on the main thread; `reply` is called exactly once (maybe later,
  // from another thread, for async commands).
  void handle(std::string_view name, std::shared_ptr<const base::Json> args, command::Reply reply);

  // The commands a page may also call over its open event connection,
  // answered on the calling thread (any thread) without the hop to the main
  // thread and the blocking pool: a terminal's keystrokes and its output
  // acknowledgements, each a short non-blocking step on one session.
  static bool callable_anywhere(std::string_view name);
  // Handles one such call on the calling thread; any other name is refused.
  void handle_here(std::string_view name, const base::Json& args, command::Reply reply);

  // AppHandle
  base::Result<std::filesystem::path> data_dir() override;
  void emit(std::string_view event, const base::Json& payload) override;
  base::Status focus_main_window() override;
  command::Runtime& runtime() override;
  void exit(int code) override;
  void store_files_replaced(const std::vector<std::string>& names) override;
  std::string dialog_kind() override { return dialogs_.kind(); }
  base::Status check_user_path(std::string_view path, command::PathUse use) override;

  const command::Dispatcher& dispatcher() const { return *dispatcher_; }

 private:
  command::Answer plugin_call(std::string_view name, const base::Json& args);
  std::string core_file_refusal(std::string_view cmd, const std::string& path) const;
  std::string core_refusal_at(std::string_view cmd, const std::string& real_path) const;
  StoreFiles::CoreAccess core_access(const std::string& path) const;

  Hooks hooks_;
  WindowOps& window_;
  DialogProvider& dialogs_;
  std::unique_ptr<command::Runtime> runtime_;
  std::unique_ptr<command::Dispatcher> dispatcher_;
  std::unique_ptr<StoreFiles> stores_;
  std::mutex picked_mutex_;
  std::set<std::string> dialog_picked_;  // every path a dialog answered this run
  int next_listener_ = 1;
};

}  // namespace shell
