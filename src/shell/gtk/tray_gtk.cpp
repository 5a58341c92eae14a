#include "shell/gtk/tray_gtk.h"

#include <string>

// GtkStatusIcon is deprecated in GTK 3 but is the X11 tray that tells the
// buttons apart; the StatusNotifier alternatives need a D-Bus host.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace shell::gtk {

namespace {
constexpr const char* kItemIdKey = "tessaline-tray-item-id";

void on_item_activate(GtkMenuItem* item, gpointer on_menu) {
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemIdKey));
  auto* handler = static_cast<const std::function<void(std::string_view)>*>(on_menu);
  if (id && *handler) (*handler)(id);
}
}  // namespace

GtkWidget* build_tray_menu(const std::vector<tray::MenuItem>& items,
                           const std::function<void(std::string_view)>* on_menu, std::string* error) {
  GtkWidget* menu = gtk_menu_new();
  if (!menu) {
    *error = "无法创建托盘菜单";
    return nullptr;
  }
  g_object_ref_sink(menu);
  for (const auto& item : items) {
    GtkWidget* w = gtk_menu_item_new_with_label(item.text.c_str());
    if (!w) {
      g_object_unref(menu);
      *error = "无法创建托盘菜单项 " + item.id;
      return nullptr;
    }
    g_object_set_data_full(G_OBJECT(w), kItemIdKey, g_strdup(item.id.c_str()), g_free);
    gtk_widget_set_sensitive(w, item.enabled);
    g_signal_connect(w, "activate", G_CALLBACK(&on_item_activate), const_cast<void*>(static_cast<const void*>(on_menu)));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
  }
  gtk_widget_show_all(menu);
  return menu;
}

void popup_tray_menu(GtkWidget* menu) {
  gtk_menu_popup(GTK_MENU(menu), nullptr, nullptr, nullptr, nullptr, 0, gtk_get_current_event_time());
}

StatusIconTray::~StatusIconTray() {
  if (icon_) g_object_unref(icon_);
  if (menu_) g_object_unref(menu_);
}

base::Status StatusIconTray::create(const tray::TrayItem& desc, tray::TrayHandlers handlers) {
  if (icon_) return base::err("托盘图标 " + desc.id + " 已经存在");
  handlers_ = std::move(handlers);

  std::string error;
  GtkWidget* menu = build_tray_menu(desc.menu, &handlers_.on_menu, &error);
  if (!menu) return base::err(error);

  GtkStatusIcon* icon = gtk_status_icon_new();
  if (!icon) {
    g_object_unref(menu);
    return base::err("无法创建托盘图标 " + desc.id);
  }
  gtk_status_icon_set_name(icon, desc.id.c_str());
  gtk_status_icon_set_title(icon, desc.tooltip.c_str());
  gtk_status_icon_set_tooltip_text(icon, desc.tooltip.c_str());
  if (!desc.icon_rgba.empty()) {
    GBytes* bytes = g_bytes_new(desc.icon_rgba.data(), desc.icon_rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8,
                                                  static_cast<int>(desc.icon_width),
                                                  static_cast<int>(desc.icon_height),
                                                  static_cast<int>(desc.icon_width * 4));
    g_bytes_unref(bytes);
    gtk_status_icon_set_from_pixbuf(icon, pixbuf);
    g_object_unref(pixbuf);
  }
  // The left button goes to the icon handler; only the right one opens the
  // menu ("popup-menu"). "activate" is left unconnected on purpose.
  g_signal_connect(icon, "button-press-event", G_CALLBACK(&StatusIconTray::on_button_press), this);
  g_signal_connect(icon, "button-release-event", G_CALLBACK(&StatusIconTray::on_button_release), this);
  g_signal_connect(icon, "popup-menu", G_CALLBACK(&StatusIconTray::on_popup_menu), this);
  gtk_status_icon_set_visible(icon, TRUE);

  icon_ = icon;
  menu_ = menu;
  return {};
}

bool StatusIconTray::has_host() { return icon_ && gtk_status_icon_get_visible(icon_) && gtk_status_icon_is_embedded(icon_); }

void StatusIconTray::set_visible(bool visible) {
  if (icon_) gtk_status_icon_set_visible(icon_, visible);
}

namespace {
tray::Button button_of(guint b) {
  if (b == 1) return tray::Button::Left;
  if (b == 3) return tray::Button::Right;
  return tray::Button::Middle;
}
}  // namespace

gboolean StatusIconTray::on_button_press(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
  auto* t = static_cast<StatusIconTray*>(self);
  tray::IconEvent e;
  e.kind = event->type == GDK_2BUTTON_PRESS ? tray::IconEvent::Kind::DoubleClick : tray::IconEvent::Kind::Click;
  e.button = button_of(event->button);
  e.state = tray::ButtonState::Down;
  if (t->handlers_.on_icon) t->handlers_.on_icon(e);
  return FALSE;  // the right button still raises "popup-menu"
}

gboolean StatusIconTray::on_button_release(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
  auto* t = static_cast<StatusIconTray*>(self);
  tray::IconEvent e;
  e.kind = tray::IconEvent::Kind::Click;
  e.button = button_of(event->button);
  e.state = tray::ButtonState::Up;
  if (t->handlers_.on_icon) t->handlers_.on_icon(e);
  return FALSE;
}

void StatusIconTray::on_popup_menu(GtkStatusIcon* icon, guint button, guint activate_time, gpointer self) {
  auto* t = static_cast<StatusIconTray*>(self);
  if (!t->menu_) return;
  gtk_menu_popup(GTK_MENU(t->menu_), nullptr, nullptr, gtk_status_icon_position_menu, icon, button,
                 activate_time);
}

}  // namespace shell::gtk

G_GNUC_END_IGNORE_DEPRECATIONS
