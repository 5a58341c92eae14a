#include "shell/gtk/tray_sni.h"

#include <unistd.h>

#include <cstring>
#include <vector>

namespace shell::gtk {

namespace {

constexpr const char* kItemIface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuIface = "com.canonical.dbusmenu";
constexpr const char* kWatcherIface = "org.kde.StatusNotifierWatcher";
constexpr const char* kInvalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";
constexpr int kCallTimeoutMs = 5000;

constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
  </interface>
</node>)xml";

GDBusNodeInfo* node_info() {
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return info;
}

std::vector<std::string> strings_of(GVariant* as) {
  std::vector<std::string> out;
  gsize n = 0;
  const gchar** v = g_variant_get_strv(as, &n);
  for (gsize i = 0; i < n; ++i) out.emplace_back(v[i]);
  g_free(v);
  return out;
}

std::vector<gint32> ints_of(GVariant* ai) {
  gsize n = 0;
  const auto* v = static_cast<const gint32*>(g_variant_get_fixed_array(ai, &n, sizeof(gint32)));
  return std::vector<gint32>(v, v + n);
}

bool cancelled(const GError* e) { return g_error_matches(e, G_IO_ERROR, G_IO_ERROR_CANCELLED); }

}  // namespace

StatusNotifierItem::~StatusNotifierItem() {
  if (pending_) {
    g_cancellable_cancel(pending_);
    g_object_unref(pending_);
  }
  if (!bus_) return;
  if (watch_) g_bus_unwatch_name(watch_);
  if (signals_) g_dbus_connection_signal_unsubscribe(bus_, signals_);
  if (item_object_) g_dbus_connection_unregister_object(bus_, item_object_);
  if (menu_object_) g_dbus_connection_unregister_object(bus_, menu_object_);
  if (own_name_) {
    GVariant* r = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "ReleaseName",
                                              g_variant_new("(s)", bus_name_.c_str()), nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
    if (r) g_variant_unref(r);
  }
  g_object_unref(bus_);
}

void StatusNotifierItem::note(const std::string& text) const {
  if (callbacks_.log) callbacks_.log(text);
}

base::Status StatusNotifierItem::start(GDBusConnection* bus, const tray::TrayItem& desc, SniCallbacks callbacks) {
  if (bus_) return base::err("托盘图标 " + desc.id + " 已经存在");
  GDBusNodeInfo* info = node_info();
  if (!info) return base::err("无法创建托盘图标 " + desc.id + ": 接口描述无效");
  bus_ = G_DBUS_CONNECTION(g_object_ref(bus));
  desc_ = desc;
  callbacks_ = std::move(callbacks);
  menu_ = std::make_unique<dbusmenu::Menu>(desc.menu);
  argb_ = dbusmenu::argb_from_rgba(desc.icon_rgba);

  static const GDBusInterfaceVTable item_vtable = {&StatusNotifierItem::on_item_call,
                                                   &StatusNotifierItem::on_item_property, nullptr, {}};
  static const GDBusInterfaceVTable menu_vtable = {&StatusNotifierItem::on_menu_call,
                                                   &StatusNotifierItem::on_menu_property, nullptr, {}};
  GError* e = nullptr;
  item_object_ = g_dbus_connection_register_object(bus_, kItemPath, g_dbus_node_info_lookup_interface(info, kItemIface),
                                                   &item_vtable, this, nullptr, &e);
  if (item_object_)
    menu_object_ = g_dbus_connection_register_object(
        bus_, kMenuPath, g_dbus_node_info_lookup_interface(info, kMenuIface), &menu_vtable, this, nullptr, &e);
  if (!item_object_ || !menu_object_) {
    std::string text = "无法创建托盘图标 " + desc.id + ": " + (e ? e->message : "");
    if (e) g_error_free(e);
    return base::err(text);
  }

  // The name hosts know items by; the unique name serves when it is taken.
  std::string wanted = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
  GVariant* r = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "RequestName",
                                            g_variant_new("(su)", wanted.c_str(), 4u /* do not queue */),
                                            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &e);
  guint32 answer = 0;
  if (r) {
    g_variant_get(r, "(u)", &answer);
    g_variant_unref(r);
  } else {
    note(std::string("the item's bus name is not available: ") + (e ? e->message : ""));
    g_clear_error(&e);
  }
  own_name_ = answer == 1;
  const char* unique = g_dbus_connection_get_unique_name(bus_);
  bus_name_ = own_name_ ? wanted : (unique ? unique : "");

  signals_ = g_dbus_connection_signal_subscribe(bus_, nullptr, kWatcherIface, nullptr, kWatcherPath, nullptr,
                                                G_DBUS_SIGNAL_FLAGS_NONE, &StatusNotifierItem::on_watcher_signal,
                                                this, nullptr);
  watch_ = g_bus_watch_name_on_connection(bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                          &StatusNotifierItem::on_watcher_appeared,
                                          &StatusNotifierItem::on_watcher_vanished, this, nullptr);
  return {};
}

void StatusNotifierItem::set_state(bool registered, bool host) {
  registered_ = registered;
  host_ = host;
  if (callbacks_.on_change) callbacks_.on_change();
}

void StatusNotifierItem::on_watcher_appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer self) {
  auto* s = static_cast<StatusNotifierItem*>(self);
  if (s->watcher_owner_ == owner && (s->registered_ || s->pending_)) return;
  s->watcher_owner_ = owner;
  s->refused_ = false;
  s->note("status notifier watcher appeared");
  s->register_with_watcher();
  s->set_state(false, false);
}

void StatusNotifierItem::on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self) {
  auto* s = static_cast<StatusNotifierItem*>(self);
  if (s->pending_) {
    g_cancellable_cancel(s->pending_);
    g_clear_object(&s->pending_);
  }
  bool was = !s->watcher_owner_.empty();
  s->watcher_owner_.clear();
  s->refused_ = false;
  if (was) s->note("status notifier watcher vanished");
  else s->note("no status notifier watcher");
  s->set_state(false, false);
}

// Every new watcher is asked again: it knows nothing of items registered
// with the one before it.
void StatusNotifierItem::register_with_watcher() {
  if (pending_) {
    g_cancellable_cancel(pending_);
    g_object_unref(pending_);
  }
  pending_ = g_cancellable_new();
  g_dbus_connection_call(
      bus_, kWatcherName, kWatcherPath, kWatcherIface, "RegisterStatusNotifierItem",
      g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, pending_,
      [](GObject* source, GAsyncResult* res, gpointer self) {
        GError* e = nullptr;
        GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &e);
        if (!r && cancelled(e)) {
          g_error_free(e);
          return;
        }
        auto* s = static_cast<StatusNotifierItem*>(self);
        if (!r) {
          s->note(std::string("the status notifier watcher refused the item: ") + e->message);
          g_error_free(e);
          s->refused_ = true;
          s->set_state(false, false);
          return;
        }
        g_variant_unref(r);
        s->note("registered with the status notifier watcher as " + s->bus_name_);
        s->registered_ = true;
        s->read_host_state();
      },
      this);
}

// Whether a host shows the watcher's items; a watcher that does not say is
// taken to have one.
void StatusNotifierItem::read_host_state() {
  g_dbus_connection_call(
      bus_, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kWatcherIface, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, pending_,
      [](GObject* source, GAsyncResult* res, gpointer self) {
        GError* e = nullptr;
        GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &e);
        if (!r && cancelled(e)) {
          g_error_free(e);
          return;
        }
        auto* s = static_cast<StatusNotifierItem*>(self);
        bool host = true;
        if (r) {
          GVariant* v = nullptr;
          g_variant_get(r, "(v)", &v);
          if (g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN)) host = g_variant_get_boolean(v);
          g_variant_unref(v);
          g_variant_unref(r);
        } else {
          g_error_free(e);
        }
        s->note(host ? "a status notifier host shows the item" : "no status notifier host shows the item");
        s->set_state(s->registered_, host);
      },
      this);
}

void StatusNotifierItem::on_watcher_signal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                                           const gchar* signal, GVariant*, gpointer self) {
  auto* s = static_cast<StatusNotifierItem*>(self);
  if (!sender || s->watcher_owner_ != sender || !s->registered_) return;
  if (std::strcmp(signal, "StatusNotifierHostRegistered") == 0) {
    if (!s->host_) s->note("a status notifier host shows the item");
    s->set_state(true, true);
  } else if (std::strcmp(signal, "StatusNotifierHostUnregistered") == 0) {
    s->read_host_state();
  }
}

GVariant* StatusNotifierItem::icon_pixmap() const {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
  if (!argb_.empty())
    g_variant_builder_add(&b, "(ii@ay)", static_cast<gint32>(desc_.icon_width),
                          static_cast<gint32>(desc_.icon_height),
                          g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb_.data(), argb_.size(), 1));
  return g_variant_builder_end(&b);
}

GVariant* StatusNotifierItem::on_item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                               const gchar* name, GError** error, gpointer self) {
  auto* s = static_cast<StatusNotifierItem*>(self);
  std::string_view n(name);
  auto empty_pixmap = [] { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); };
  if (n == "Category") return g_variant_new_string("ApplicationStatus");
  if (n == "Id") return g_variant_new_string(s->desc_.id.c_str());
  if (n == "Title") return g_variant_new_string(s->desc_.tooltip.c_str());
  if (n == "Status") return g_variant_new_string("Active");
  if (n == "WindowId") return g_variant_new_int32(0);
  if (n == "IconThemePath" || n == "IconName" || n == "OverlayIconName" || n == "AttentionIconName" ||
      n == "AttentionMovieName")
    return g_variant_new_string("");
  if (n == "IconPixmap") return s->icon_pixmap();
  if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap") return empty_pixmap();
  if (n == "ToolTip")
    return g_variant_new("(s@a(iiay)ss)", "", empty_pixmap(), s->desc_.tooltip.c_str(), "");
  // The left button activates; the menu is for the right one.
  if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (n == "Menu") return g_variant_new_object_path(kMenuPath);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return nullptr;
}

void StatusNotifierItem::on_item_call(GDBusConnection* bus, const gchar*, const gchar*, const gchar*,
                                      const gchar* method, GVariant*, GDBusMethodInvocation* inv, gpointer self) {
  auto* s = static_cast<StatusNotifierItem*>(self);
  std::string_view m(method);
  // The answer goes out first: a handler may end the process.
  g_dbus_method_invocation_return_value(inv, nullptr);
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  tray::IconEvent click{tray::IconEvent::Kind::Click, tray::Button::Left, tray::ButtonState::Up};
  if (m == "Activate") {
    if (s->callbacks_.on_icon) s->callbacks_.on_icon(click);
  } else if (m == "SecondaryActivate") {
    click.button = tray::Button::Middle;
    if (s->callbacks_.on_icon) s->callbacks_.on_icon(click);
  } else if (m == "ContextMenu") {
    click.button = tray::Button::Right;
    if (s->callbacks_.on_icon) s->callbacks_.on_icon(click);
    if (s->callbacks_.on_context_menu) s->callbacks_.on_context_menu();
  }
  // Scroll: nothing to scroll.
}

GVariant* StatusNotifierItem::on_menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                               const gchar* name, GError** error, gpointer) {
  std::string_view n(name);
  if (n == "Version") return g_variant_new_uint32(dbusmenu::kVersion);
  if (n == "TextDirection") return g_variant_new_string("ltr");
  if (n == "Status") return g_variant_new_string("normal");
  if (n == "IconThemePath") return g_variant_new_strv(nullptr, 0);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return nullptr;
}

void StatusNotifierItem::menu_clicked(gint32 node) {
  auto id = menu_->item_id(node);
  if (id && callbacks_.on_menu) callbacks_.on_menu(*id);
}

void StatusNotifierItem::on_menu_call(GDBusConnection* bus, const gchar*, const gchar*, const gchar*,
                                      const gchar* method, GVariant* params, GDBusMethodInvocation* inv,
                                      gpointer self) {
  auto* s = static_cast<StatusNotifierItem*>(self);
  const dbusmenu::Menu& menu = *s->menu_;
  std::string_view m(method);
  auto fail = [inv](const std::string& text) {
    g_dbus_method_invocation_return_dbus_error(inv, kInvalidArgs, text.c_str());
  };

  if (m == "GetLayout") {
    gint32 parent = 0, depth = 0;
    GVariant* names = nullptr;
    g_variant_get(params, "(ii@as)", &parent, &depth, &names);
    auto layout = menu.layout(parent, depth, strings_of(names));
    g_variant_unref(names);
    if (!layout.ok()) return fail(layout.error());
    g_dbus_method_invocation_return_value(inv, layout.value());
  } else if (m == "GetGroupProperties") {
    GVariant* ids = nullptr;
    GVariant* names = nullptr;
    g_variant_get(params, "(@ai@as)", &ids, &names);
    auto id_list = ints_of(ids);
    g_dbus_method_invocation_return_value(inv, menu.group_properties(id_list, strings_of(names)));
    g_variant_unref(ids);
    g_variant_unref(names);
  } else if (m == "GetProperty") {
    gint32 id = 0;
    const gchar* name = nullptr;
    g_variant_get(params, "(i&s)", &id, &name);
    auto value = menu.property(id, name);
    if (!value.ok()) return fail(value.error());
    g_dbus_method_invocation_return_value(inv, value.value());
  } else if (m == "Event") {
    gint32 id = 0;
    const gchar* event = nullptr;
    g_variant_get(params, "(i&svu)", &id, &event, nullptr, nullptr);
    if (!menu.has_node(id)) return fail("没有这个菜单项: " + std::to_string(id));
    bool clicked = std::string_view(event) == "clicked";
    g_dbus_method_invocation_return_value(inv, nullptr);
    if (!clicked) return;
    // Flushed before the handler runs: the quit item ends the process.
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    s->menu_clicked(id);
  } else if (m == "EventGroup") {
    GVariant* events = g_variant_get_child_value(params, 0);
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    std::vector<gint32> clicks;
    GVariantIter it;
    g_variant_iter_init(&it, events);
    gint32 id = 0;
    const gchar* event = nullptr;
    while (g_variant_iter_next(&it, "(i&svu)", &id, &event, nullptr, nullptr)) {
      if (!menu.has_node(id)) g_variant_builder_add(&errors, "i", id);
      else if (std::string_view(event) == "clicked") clicks.push_back(id);
    }
    g_variant_unref(events);
    g_dbus_method_invocation_return_value(inv, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
    if (clicks.empty()) return;
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    for (gint32 c : clicks) s->menu_clicked(c);
  } else if (m == "AboutToShow") {
    gint32 id = 0;
    g_variant_get(params, "(i)", &id);
    if (!menu.has_node(id)) return fail("没有这个菜单项: " + std::to_string(id));
    g_dbus_method_invocation_return_value(inv, g_variant_new("(b)", FALSE));
  } else if (m == "AboutToShowGroup") {
    GVariant* ids = g_variant_get_child_value(params, 0);
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    for (gint32 id : ints_of(ids))
      if (!menu.has_node(id)) g_variant_builder_add(&errors, "i", id);
    g_variant_unref(ids);
    g_dbus_method_invocation_return_value(
        inv, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                           g_variant_builder_end(&errors)));
  } else {
    g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.UnknownMethod", method);
  }
}

}  // namespace shell::gtk
