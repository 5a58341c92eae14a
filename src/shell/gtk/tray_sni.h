// Internal to the GTK shell: the tray icon as a StatusNotifierItem on the
// session bus (org.kde.StatusNotifierItem with a com.canonical.dbusmenu
// menu), registered with the StatusNotifierWatcher whenever one is there.
// GIO only: no display is needed.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/gtk/dbus_menu.h"
#include "shell/gtk/tray.h"

namespace shell::gtk {

inline constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
inline constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
inline constexpr const char* kItemPath = "/StatusNotifierItem";
inline constexpr const char* kMenuPath = "/MenuBar";

struct SniCallbacks {
  std::function<void(std::string_view item_id)> on_menu;
  std::function<void(const tray::IconEvent& event)> on_icon;
  // The host asks the item to show its menu itself (it cannot read dbusmenu).
  std::function<void()> on_context_menu;
  // The watcher came or went, took the item, or its host changed.
  std::function<void()> on_change;
  // One line about what happened on the bus (smoke log, errors).
  std::function<void(const std::string& text)> log;
};

class StatusNotifierItem {
 public:
  StatusNotifierItem() = default;
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  // Exports the item and its menu on `bus` under a name of its own and
  // follows the watcher from then on. Callbacks run in the thread-default
  // main context of the caller.
  base::Status start(GDBusConnection* bus, const tray::TrayItem& desc, SniCallbacks callbacks);

  // A watcher owns its name and has not refused the item.
  bool watcher_present() const { return !watcher_owner_.empty() && !refused_; }
  // The watcher took the item.
  bool registered() const { return registered_; }
  // Registered, and a host shows the watcher's items.
  bool shown() const { return registered_ && host_; }
  const std::string& bus_name() const { return bus_name_; }

 private:
  static void on_item_call(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* iface,
                           const gchar* method, GVariant* params, GDBusMethodInvocation* inv, gpointer self);
  static GVariant* on_item_property(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* iface,
                                    const gchar* name, GError** error, gpointer self);
  static void on_menu_call(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* iface,
                           const gchar* method, GVariant* params, GDBusMethodInvocation* inv, gpointer self);
  static GVariant* on_menu_property(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* iface,
                                    const gchar* name, GError** error, gpointer self);
  static void on_watcher_appeared(GDBusConnection*, const gchar* name, const gchar* owner, gpointer self);
  static void on_watcher_vanished(GDBusConnection*, const gchar* name, gpointer self);
  static void on_watcher_signal(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* iface,
                                const gchar* signal, GVariant* params, gpointer self);

  void register_with_watcher();
  void read_host_state();
  void menu_clicked(gint32 node);
  void set_state(bool registered, bool host);
  void note(const std::string& text) const;
  GVariant* icon_pixmap() const;

  SniCallbacks callbacks_;
  tray::TrayItem desc_;
  std::unique_ptr<dbusmenu::Menu> menu_;
  std::vector<std::uint8_t> argb_;

  GDBusConnection* bus_ = nullptr;
  std::string bus_name_;
  bool own_name_ = false;
  guint item_object_ = 0;
  guint menu_object_ = 0;
  guint watch_ = 0;
  guint signals_ = 0;
  GCancellable* pending_ = nullptr;  // the register call and host query of the current watcher

  std::string watcher_owner_;  // unique name, empty when there is none
  bool refused_ = false;
  bool registered_ = false;
  bool host_ = false;
};

}  // namespace shell::gtk
