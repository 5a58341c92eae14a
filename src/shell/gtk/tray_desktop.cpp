#include "shell/gtk/tray_desktop.h"

#include <iostream>

namespace shell::gtk {

DesktopTray::DesktopTray(std::function<void(const std::string&)> log) : log_(std::move(log)) {}

DesktopTray::~DesktopTray() {
  item_.reset();
  if (menu_) g_object_unref(menu_);
}

void DesktopTray::note(const std::string& text) const {
  if (log_) log_(text);
}

base::Status DesktopTray::create(const tray::TrayItem& desc, tray::TrayHandlers handlers) {
  if (item_ || status_icon_) return base::err("托盘图标 " + desc.id + " 已经存在");
  desc_ = desc;
  handlers_ = std::move(handlers);

  GError* e = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
  if (!bus) {
    note(std::string("no session bus: ") + (e ? e->message : ""));
    g_clear_error(&e);
    return show_status_icon();
  }
  // Whether a watcher is there decides the first backend; later changes
  // arrive through the item's watch on its name.
  GVariant* owned = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  gboolean watcher = FALSE;
  if (owned) {
    g_variant_get(owned, "(b)", &watcher);
    g_variant_unref(owned);
  }

  item_ = std::make_unique<StatusNotifierItem>();
  SniCallbacks cb;
  cb.on_menu = [this](std::string_view id) {
    if (handlers_.on_menu) handlers_.on_menu(id);
  };
  cb.on_icon = [this](const tray::IconEvent& event) {
    if (handlers_.on_icon) handlers_.on_icon(event);
  };
  cb.on_context_menu = [this] { popup_menu(); };
  cb.on_change = [this] { follow_watcher(); };
  cb.log = [this](const std::string& text) { note(text); };
  auto st = item_->start(bus, desc_, std::move(cb));
  g_object_unref(bus);
  if (!st.ok()) {
    std::cerr << "Tessaline: " << st.error() << std::endl;
    item_.reset();
    return show_status_icon();
  }
  if (watcher) {
    item_in_use_ = true;
    note("using the status notifier item");
    return {};
  }
  return show_status_icon();
}

base::Status DesktopTray::show_status_icon() {
  if (!status_icon_) {
    auto icon = std::make_unique<StatusIconTray>();
    auto st = icon->create(desc_, handlers_);
    if (!st.ok()) return st;
    status_icon_ = std::move(icon);
  } else {
    status_icon_->set_visible(true);
  }
  note("using the GtkStatusIcon");
  return {};
}

void DesktopTray::follow_watcher() {
  bool use_item = item_ && item_->watcher_present();
  if (use_item == item_in_use_) return;
  item_in_use_ = use_item;
  if (use_item) {
    if (status_icon_) status_icon_->set_visible(false);
    note("using the status notifier item");
    return;
  }
  auto st = show_status_icon();
  if (!st.ok()) std::cerr << "Tessaline: " << st.error() << std::endl;
}

bool DesktopTray::has_host() {
  if (item_in_use_) return item_ && item_->shown();
  return status_icon_ && status_icon_->has_host();
}

void DesktopTray::popup_menu() {
  if (!menu_) {
    std::string error;
    menu_ = build_tray_menu(desc_.menu, &handlers_.on_menu, &error);
    if (!menu_) {
      std::cerr << "Tessaline: " << error << std::endl;
      return;
    }
  }
  popup_tray_menu(menu_);
}

}  // namespace shell::gtk
