// Internal to the GTK shell: the tray the desktop shell builds. A
// StatusNotifierItem when a StatusNotifierWatcher is on the session bus
// (today's panels show only those), the GtkStatusIcon otherwise; it follows
// the watcher as it comes and goes, so exactly one of them is offered.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

#include "shell/gtk/tray.h"
#include "shell/gtk/tray_gtk.h"
#include "shell/gtk/tray_sni.h"

namespace shell::gtk {

class DesktopTray : public tray::TrayBackend {
 public:
  // `log` hears one line per change of the backend in use.
  explicit DesktopTray(std::function<void(const std::string&)> log = {});
  ~DesktopTray() override;
  DesktopTray(const DesktopTray&) = delete;
  DesktopTray& operator=(const DesktopTray&) = delete;

  base::Status create(const tray::TrayItem& desc, tray::TrayHandlers handlers) override;
  bool has_host() override;

 private:
  base::Status show_status_icon();
  void follow_watcher();
  void popup_menu();
  void note(const std::string& text) const;

  std::function<void(const std::string&)> log_;
  tray::TrayItem desc_;
  tray::TrayHandlers handlers_;
  std::unique_ptr<StatusNotifierItem> item_;
  std::unique_ptr<StatusIconTray> status_icon_;
  GtkWidget* menu_ = nullptr;  // for hosts that ask the item to show its menu
  bool item_in_use_ = false;
};

}  // namespace shell::gtk
