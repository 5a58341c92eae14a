#include "shell/gtk/window_gtk.h"

namespace shell::gtk {

namespace {
constexpr const char* kGone = "主窗口不存在";
}

GtkWindowOps::GtkWindowOps(std::function<bool()> tray_has_host)
    : tray_has_host_(std::move(tray_has_host)) {}

GtkWindowOps::~GtkWindowOps() { attach(nullptr); }

void GtkWindowOps::attach(GtkWindow* window) {
  if (window_) {
    g_signal_handler_disconnect(window_, destroy_handler_);
    g_signal_handler_disconnect(window_, delete_handler_);
  }
  window_ = window;
  destroy_handler_ = delete_handler_ = 0;
  if (!window) return;
  destroy_handler_ = g_signal_connect(window, "destroy", G_CALLBACK(&GtkWindowOps::on_destroy), this);
  delete_handler_ = g_signal_connect(window, "delete-event", G_CALLBACK(&GtkWindowOps::on_delete), this);
}

void GtkWindowOps::on_destroy(GtkWidget*, gpointer self) {
  auto* ops = static_cast<GtkWindowOps*>(self);
  ops->window_ = nullptr;
  ops->destroy_handler_ = ops->delete_handler_ = 0;
}

gboolean GtkWindowOps::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* ops = static_cast<GtkWindowOps*>(self);
  if (!ops->hide_on_close()) return FALSE;  // the close goes on and ends the loop
  (void)ops->hide();
  return TRUE;
}

bool GtkWindowOps::exists() { return window_ != nullptr; }

base::Result<bool> GtkWindowOps::is_minimized() {
  if (!window_) return base::err(kGone);
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  // Not realized yet (or hidden before it ever showed): not minimised.
  if (!gdk) return false;
  return (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

base::Status GtkWindowOps::unminimize() {
  if (!window_) return base::err(kGone);
  gtk_window_deiconify(window_);
  return {};
}

base::Status GtkWindowOps::minimize() {
  if (!window_) return base::err(kGone);
  gtk_window_iconify(window_);
  return {};
}

base::Status GtkWindowOps::show() {
  if (!window_) return base::err(kGone);
  gtk_widget_show(GTK_WIDGET(window_));
  gtk_window_present(window_);
  return {};
}

base::Status GtkWindowOps::hide() {
  if (!window_) return base::err(kGone);
  // Without a tray host a hidden window could never be brought back.
  if (!tray_has_host_ || !tray_has_host_()) {
    gtk_window_iconify(window_);
    return {};
  }
  gtk_widget_hide(GTK_WIDGET(window_));
  return {};
}

base::Status GtkWindowOps::set_focus() {
  if (!window_) return base::err(kGone);
  // The time of the click that asked for it (0 = now), so the window
  // manager's focus-stealing prevention lets it through.
  gtk_window_present_with_time(window_, gtk_get_current_event_time());
  return {};
}

base::Result<bool> GtkWindowOps::is_visible() {
  if (!window_) return base::err(kGone);
  return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(window_)));
}

std::string GtkWindowOps::title() {
  if (!window_) return {};
  const char* t = gtk_window_get_title(window_);
  return t ? t : "";
}

}  // namespace shell::gtk
