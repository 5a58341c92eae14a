// Internal to the GTK shell: native open/save dialogs and message boxes, or
// answers scripted through TESSALINE_DIALOG_RESPONSES for tests.
#pragma once

#include <gtk/gtk.h>

#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "base/json.h"
#include "shell/window.h"

namespace shell::gtk {

class GtkDialogs : public DialogProvider {
 public:
  // `parent` gives the window the dialogs belong to (may answer nullptr).
  explicit GtkDialogs(std::function<GtkWindow*()> parent);

  // Scripted answers: a JSON list, one entry per open/save dialog in call
  // order (a path, a list of paths, or null for a cancel). Once scripted, no
  // native dialog opens; a missing entry is a cancel.
  base::Status script(std::string_view json_list);
  bool scripted() const { return scripted_; }

  std::vector<std::string> open(const Request& r) override;
  std::optional<std::string> save(const Request& r) override;
  void message(const std::string& title, const std::string& text, const std::string& kind) override;

 private:
  base::Json next_scripted();

  std::function<GtkWindow*()> parent_;
  bool scripted_ = false;
  std::mutex mutex_;
  std::deque<base::Json> answers_;
};

}  // namespace shell::gtk
