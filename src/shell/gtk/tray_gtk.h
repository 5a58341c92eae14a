// Internal to the GTK shell: the tray icon as a GtkStatusIcon (X11 system
// tray), which reports the left button apart from the right one.
#pragma once

#include <gtk/gtk.h>

#include "shell/gtk/tray.h"

namespace shell::gtk {

class StatusIconTray : public tray::TrayBackend {
 public:
  StatusIconTray() = default;
  ~StatusIconTray() override;
  StatusIconTray(const StatusIconTray&) = delete;
  StatusIconTray& operator=(const StatusIconTray&) = delete;

  base::Status create(const tray::TraySpec& desc, tray::TrayHandlers handlers) override;
  bool has_host() override;

 private:
  static gboolean on_button_press(GtkStatusIcon*, GdkEventButton* event, gpointer self);
  static gboolean on_button_release(GtkStatusIcon*, GdkEventButton* event, gpointer self);
  static void on_popup_menu(GtkStatusIcon*, guint button, guint activate_time, gpointer self);
  static void on_item_activate(GtkMenuItem* item, gpointer self);

  tray::TrayHandlers handlers_;
  GtkStatusIcon* icon_ = nullptr;
  GtkWidget* menu_ = nullptr;
};

}  // namespace shell::gtk
