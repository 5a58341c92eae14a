// Internal to the GTK shell: the tray icon as a GtkStatusIcon (X11 system
// tray), which reports the left button apart from the right one.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string_view>
#include <vector>

#include "shell/gtk/tray.h"

namespace shell::gtk {

// A popup menu of `items` (a sunk reference); activating one calls
// `*on_menu`, which must outlive the menu. Null when GTK cannot make one.
GtkWidget* build_tray_menu(const std::vector<tray::MenuItem>& items,
                           const std::function<void(std::string_view)>* on_menu, std::string* error);

// Pops `menu` up at the pointer (for a click the shell did not see).
void popup_tray_menu(GtkWidget* menu);

class StatusIconTray : public tray::TrayBackend {
 public:
  StatusIconTray() = default;
  ~StatusIconTray() override;
  StatusIconTray(const StatusIconTray&) = delete;
  StatusIconTray& operator=(const StatusIconTray&) = delete;

  base::Status create(const tray::TrayItem& desc, tray::TrayHandlers handlers) override;
  bool has_host() override;
  // Shows or hides the icon (another tray backend may show it instead).
  void set_visible(bool visible);

 private:
  static gboolean on_button_press(GtkStatusIcon*, GdkEventButton* event, gpointer self);
  static gboolean on_button_release(GtkStatusIcon*, GdkEventButton* event, gpointer self);
  static void on_popup_menu(GtkStatusIcon*, guint button, guint activate_time, gpointer self);

  tray::TrayHandlers handlers_;
  GtkStatusIcon* icon_ = nullptr;
  GtkWidget* menu_ = nullptr;
};

}  // namespace shell::gtk
