// Internal to the GTK shell: the window "main" behind shell::WindowOps.
#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "shell/window.h"

namespace shell::gtk {

class GtkWindowOps : public WindowOps {
 public:
  // `tray_has_host` tells whether hiding leaves a way back (the tray icon).
  explicit GtkWindowOps(std::function<bool()> tray_has_host = {});
  ~GtkWindowOps() override;

  // Takes the window; forgets it when it is destroyed.
  void attach(GtkWindow* window);
  GtkWindow* window() const { return window_; }

  bool exists() override;
  base::Result<bool> is_minimized() override;
  base::Status unminimize() override;
  base::Status minimize() override;
  base::Status show() override;
  base::Status hide() override;
  base::Status set_focus() override;
  base::Result<bool> is_visible() override;
  std::string title() override;

 private:
  static void on_destroy(GtkWidget* widget, gpointer self);
  static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer self);

  std::function<bool()> tray_has_host_;
  GtkWindow* window_ = nullptr;
  gulong destroy_handler_ = 0;
  gulong delete_handler_ = 0;
};

}  // namespace shell::gtk
