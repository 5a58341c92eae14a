// What the shell's main window offers the core and the page.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace shell {

// The operations on the window "main"; implemented by each shell and called
// on its main thread.
class WindowOps {
 public:
  virtual ~WindowOps() = default;
  virtual bool exists() = 0;
  virtual base::Result<bool> is_minimized() = 0;
  virtual base::Status unminimize() = 0;
  virtual base::Status minimize() = 0;
  virtual base::Status show() = 0;
  virtual base::Status hide() = 0;
  virtual base::Status set_focus() = 0;
  virtual base::Result<bool> is_visible() = 0;
  virtual std::string title() = 0;

  // While set, closing the window hides it (or minimises it where there is
  // no way back from a hidden window) instead of ending the application.
  void set_hide_on_close(bool on) { hide_on_close_ = on; }
  bool hide_on_close() const { return hide_on_close_; }

 private:
  bool hide_on_close_ = false;
};

// Un-minimise, show, focus the window "main"; "主窗口不存在" without one.
base::Status focus_main_window(WindowOps& window);

// Answers the page's open and save dialogs.
class DialogProvider {
 public:
  virtual ~DialogProvider() = default;
  struct Filter {
    std::string name;
    std::vector<std::string> extensions;
  };
  struct Request {
    std::string title;
    bool directory = false;
    bool multiple = false;
    std::string default_path;
    std::vector<Filter> filters;
  };
  // Chosen paths; empty when cancelled.
  virtual std::vector<std::string> open(const Request& r) = 0;
  virtual std::optional<std::string> save(const Request& r) = 0;
  virtual void message(const std::string& title, const std::string& text, const std::string& kind) = 0;
  // See command::AppHandle::dialog_kind.
  virtual std::string kind() { return "native"; }
};

}  // namespace shell
