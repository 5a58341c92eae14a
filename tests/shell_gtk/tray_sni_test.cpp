// The StatusNotifierItem tray without a display: the dbusmenu model (layout,
// properties, ids), the icon's wire form, and the item on a private session
// bus against a watcher played by the test (registration, the host's state,
// Activate and the menu's events, a watcher that leaves and comes back).
#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/gtk/dbus_menu.h"
#include "shell/gtk/tray.h"
#include "shell/gtk/tray_sni.h"

namespace {

using shell::gtk::dbusmenu::Menu;
using shell::tray::Button;
using shell::tray::IconEvent;

// Takes a reply the model built (floating) and keeps it for the test.
struct Owned {
  explicit Owned(GVariant* v) : v(v ? g_variant_ref_sink(v) : nullptr) {}
  ~Owned() {
    if (v) g_variant_unref(v);
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  GVariant* v;
};

std::string text(GVariant* v) {
  gchar* s = g_variant_print(v, FALSE);
  std::string out(s);
  g_free(s);
  return out;
}

Menu tray_menu() { return Menu(shell::tray::menu_items()); }

// One node of a layout "(ia{sv}av)": id, printed properties, children.
struct Node {
  gint32 id = -1;
  std::string props;
  std::vector<Node> children;
};

Node node_of(GVariant* layout) {
  Node n;
  GVariant* props = nullptr;
  GVariant* children = nullptr;
  g_variant_get(layout, "(i@a{sv}@av)", &n.id, &props, &children);
  n.props = text(props);
  GVariantIter it;
  g_variant_iter_init(&it, children);
  GVariant* child = nullptr;
  while (g_variant_iter_next(&it, "v", &child)) {
    n.children.push_back(node_of(child));
    g_variant_unref(child);
  }
  g_variant_unref(props);
  g_variant_unref(children);
  return n;
}

Node layout_of(const Menu& menu, gint32 parent, gint32 depth, std::vector<std::string> names = {}) {
  auto r = menu.layout(parent, depth, names);
  EXPECT_TRUE(r.ok());
  if (!r.ok()) return {};
  Owned reply(r.value());
  EXPECT_TRUE(g_variant_is_of_type(reply.v, G_VARIANT_TYPE("(u(ia{sv}av))")));
  guint32 revision = 0;
  GVariant* layout = nullptr;
  g_variant_get(reply.v, "(u@(ia{sv}av))", &revision, &layout);
  EXPECT_EQ(revision, 1u);
  Node n = node_of(layout);
  g_variant_unref(layout);
  return n;
}

TEST(DbusMenu, TheRootHoldsShowWindowAboveQuitWithTheirLabels) {
  Node root = layout_of(tray_menu(), 0, -1);
  EXPECT_EQ(root.id, 0);
  EXPECT_EQ(root.props, "{'children-display': <'submenu'>}");
  ASSERT_EQ(root.children.size(), 2u);
  EXPECT_EQ(root.children[0].id, 1);
  EXPECT_EQ(root.children[0].props, "{'label': <'显示主窗口'>, 'enabled': <true>, 'visible': <true>}");
  EXPECT_EQ(root.children[1].id, 2);
  EXPECT_EQ(root.children[1].props, "{'label': <'退出应用'>, 'enabled': <true>, 'visible': <true>}");
  EXPECT_TRUE(root.children[0].children.empty());
  EXPECT_TRUE(root.children[1].children.empty());
}

TEST(DbusMenu, DepthParentAndPropertyNamesShapeTheLayout) {
  Menu menu = tray_menu();
  EXPECT_TRUE(layout_of(menu, 0, 0).children.empty());
  EXPECT_EQ(layout_of(menu, 0, 1).children.size(), 2u);

  Node quit = layout_of(menu, 2, -1);
  EXPECT_EQ(quit.id, 2);
  EXPECT_EQ(quit.props, "{'label': <'退出应用'>, 'enabled': <true>, 'visible': <true>}");
  EXPECT_TRUE(quit.children.empty());

  Node labels = layout_of(menu, 0, -1, {"label"});
  EXPECT_EQ(labels.props, "{}");
  ASSERT_EQ(labels.children.size(), 2u);
  EXPECT_EQ(labels.children[1].props, "{'label': <'退出应用'>}");

  for (gint32 bad : {3, -1, 1000}) {
    SCOPED_TRACE(bad);
    auto r = menu.layout(bad, -1, {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "没有这个菜单项: " + std::to_string(bad));
  }
}

TEST(DbusMenu, GroupPropertiesAndSinglePropertiesSkipOrRefuseUnknownIds) {
  Menu menu = tray_menu();
  const gint32 asked[] = {2, 9, 1};
  Owned some(menu.group_properties(asked, {"label"}));
  EXPECT_EQ(text(some.v), "([(2, {'label': <'退出应用'>}), (1, {'label': <'显示主窗口'>})],)");

  Owned all(menu.group_properties({}, {"enabled"}));
  EXPECT_EQ(text(all.v), "([(0, {}), (1, {'enabled': <true>}), (2, {'enabled': <true>})],)");

  auto label = menu.property(1, "label");
  ASSERT_TRUE(label.ok());
  Owned v(label.value());
  EXPECT_EQ(text(v.v), "(<'显示主窗口'>,)");
  EXPECT_FALSE(menu.property(1, "icon-name").ok());
  EXPECT_FALSE(menu.property(7, "label").ok());
}

TEST(DbusMenu, NodesMapToTheTrayItemIds) {
  Menu menu = tray_menu();
  EXPECT_EQ(menu.item_id(1), std::optional<std::string>("tray_show_window"));
  EXPECT_EQ(menu.item_id(2), std::optional<std::string>("tray_quit"));
  for (gint32 none : {0, 3, -1}) EXPECT_EQ(menu.item_id(none), std::nullopt) << none;
  EXPECT_EQ(menu.node_of("tray_show_window"), 1);
  EXPECT_EQ(menu.node_of("tray_quit"), 2);
  EXPECT_EQ(menu.node_of("tray_quit "), 0);
  EXPECT_TRUE(menu.has_node(0));
  EXPECT_FALSE(menu.has_node(3));
}

TEST(DbusMenu, LabelsKeepTheirUnderscoresAndIconsTurnToArgb) {
  EXPECT_EQ(shell::gtk::dbusmenu::label_text("显示主窗口"), "显示主窗口");
  EXPECT_EQ(shell::gtk::dbusmenu::label_text("a_b__c_"), "a__b____c__");
  const std::vector<std::uint8_t> rgba = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};  // two pixels and a stray tail
  EXPECT_EQ(shell::gtk::dbusmenu::argb_from_rgba(rgba), (std::vector<std::uint8_t>{4, 1, 2, 3, 8, 5, 6, 7}));
}

// ---- the item on a private session bus ------------------------------------

constexpr const char* kWatcherXml = R"(<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <signal name="StatusNotifierHostRegistered"/>
</interface></node>)";

// The watcher and the test's calls, on a connection of their own.
class BusFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_daemon_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_daemon_);
    item_bus_ = connect();
    test_bus_ = connect();
    ASSERT_NE(item_bus_, nullptr);
    ASSERT_NE(test_bus_, nullptr);
    watcher_info_ = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    static const GDBusInterfaceVTable vtable = {&BusFixture::on_watcher_call, &BusFixture::on_watcher_property,
                                                nullptr, {}};
    watcher_object_ = g_dbus_connection_register_object(test_bus_, shell::gtk::kWatcherPath,
                                                        watcher_info_->interfaces[0], &vtable, this, nullptr, nullptr);
    ASSERT_NE(watcher_object_, 0u);
  }

  void TearDown() override {
    item_.reset();
    if (watcher_object_) g_dbus_connection_unregister_object(test_bus_, watcher_object_);
    if (watcher_info_) g_dbus_node_info_unref(watcher_info_);
    for (GDBusConnection* c : {item_bus_, test_bus_}) {
      if (!c) continue;
      g_dbus_connection_close_sync(c, nullptr, nullptr);
      g_object_unref(c);
    }
    g_test_dbus_down(bus_daemon_);
    g_object_unref(bus_daemon_);
  }

  GDBusConnection* connect() {
    return g_dbus_connection_new_for_address_sync(
        g_test_dbus_get_bus_address(bus_daemon_),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }

  static void on_watcher_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                              GVariant* params, GDBusMethodInvocation* inv, gpointer self) {
    auto* f = static_cast<BusFixture*>(self);
    const gchar* service = nullptr;
    g_variant_get(params, "(&s)", &service);
    f->registrations.emplace_back(service);
    g_dbus_method_invocation_return_value(inv, nullptr);
  }

  static GVariant* on_watcher_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                       GError**, gpointer self) {
    return g_variant_new_boolean(static_cast<BusFixture*>(self)->host_registered);
  }

  bool name_request(const char* method, const char* name) {
    GVariant* r = g_dbus_connection_call_sync(
        test_bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
        std::string(method) == "RequestName" ? g_variant_new("(su)", name, 4u) : g_variant_new("(s)", name),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!r) return false;
    guint32 answer = 0;
    g_variant_get(r, "(u)", &answer);
    g_variant_unref(r);
    return answer == 1;
  }
  bool own_watcher() { return name_request("RequestName", shell::gtk::kWatcherName); }
  bool leave_watcher() { return name_request("ReleaseName", shell::gtk::kWatcherName); }

  // Iterates the main context until `done` holds, for at most five seconds.
  bool until(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      g_main_context_iteration(nullptr, FALSE);
    }
    return true;
  }

  // A call to the item, answered while the context runs (the item serves
  // this thread's context, so a blocking call would never be answered).
  struct Reply {
    bool ok = false;
    std::string value;  // printed reply, or the error message
  };
  Reply call(const char* path, const char* iface, const char* method, GVariant* params) {
    struct State {
      bool done = false;
      Reply reply;
    } state;
    g_dbus_connection_call(
        test_bus_, item_->bus_name().c_str(), path, iface, method, params, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr,
        [](GObject* source, GAsyncResult* res, gpointer p) {
          auto* st = static_cast<State*>(p);
          GError* e = nullptr;
          GVariant* v = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &e);
          st->reply.ok = v != nullptr;
          st->reply.value = v ? text(v) : std::string(e->message);
          if (v) g_variant_unref(v);
          if (e) g_error_free(e);
          st->done = true;
        },
        &state);
    EXPECT_TRUE(until([&] { return state.done; }));
    return state.reply;
  }

  void start_item() {
    shell::tray::TrayItem desc;
    desc.id = "main-tray";
    desc.tooltip = "Tessaline";
    desc.menu = shell::tray::menu_items();
    desc.icon_rgba = {10, 20, 30, 255, 40, 50, 60, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    desc.icon_width = 2;
    desc.icon_height = 2;
    shell::gtk::SniCallbacks cb;
    cb.on_menu = [this](std::string_view id) { menu_clicks.emplace_back(id); };
    cb.on_icon = [this](const IconEvent& e) { icon_events.push_back(e); };
    cb.on_context_menu = [this] { ++context_menus; };
    cb.on_change = [this] { ++changes; };
    item_ = std::make_unique<shell::gtk::StatusNotifierItem>();
    ASSERT_TRUE(item_->start(item_bus_, desc, std::move(cb)).ok());
  }

  GTestDBus* bus_daemon_ = nullptr;
  GDBusConnection* item_bus_ = nullptr;
  GDBusConnection* test_bus_ = nullptr;
  GDBusNodeInfo* watcher_info_ = nullptr;
  guint watcher_object_ = 0;
  std::unique_ptr<shell::gtk::StatusNotifierItem> item_;

  bool host_registered = true;
  std::vector<std::string> registrations;
  std::vector<std::string> menu_clicks;
  std::vector<IconEvent> icon_events;
  int context_menus = 0;
  int changes = 0;
};

TEST_F(BusFixture, RegistersWithAWatcherAndAgainWhenItComesBack) {
  ASSERT_TRUE(own_watcher());
  start_item();
  ASSERT_TRUE(until([&] { return item_->shown(); }));
  ASSERT_EQ(registrations.size(), 1u);
  EXPECT_EQ(registrations[0], item_->bus_name());
  EXPECT_TRUE(item_->bus_name().starts_with("org.kde.StatusNotifierItem-"));
  EXPECT_TRUE(item_->watcher_present());

  ASSERT_TRUE(leave_watcher());
  ASSERT_TRUE(until([&] { return !item_->watcher_present(); }));
  EXPECT_FALSE(item_->registered());
  EXPECT_FALSE(item_->shown());

  ASSERT_TRUE(own_watcher());
  ASSERT_TRUE(until([&] { return item_->shown(); }));
  EXPECT_EQ(registrations.size(), 2u);
  EXPECT_EQ(registrations[1], item_->bus_name());
}

TEST_F(BusFixture, WithoutAWatcherNothingRegistersUntilOneAppears) {
  start_item();
  ASSERT_TRUE(until([&] { return changes > 0; }));  // the first answer: no watcher
  EXPECT_FALSE(item_->watcher_present());
  EXPECT_TRUE(registrations.empty());

  ASSERT_TRUE(own_watcher());
  ASSERT_TRUE(until([&] { return item_->shown(); }));
  EXPECT_EQ(registrations.size(), 1u);
}

TEST_F(BusFixture, IsShownOnlyOnceTheWatcherHasAHost) {
  host_registered = false;
  ASSERT_TRUE(own_watcher());
  start_item();
  ASSERT_TRUE(until([&] { return item_->registered() && changes >= 2; }));
  EXPECT_FALSE(item_->shown());

  GError* e = nullptr;
  ASSERT_TRUE(g_dbus_connection_emit_signal(test_bus_, nullptr, shell::gtk::kWatcherPath,
                                            "org.kde.StatusNotifierWatcher", "StatusNotifierHostRegistered", nullptr,
                                            &e));
  ASSERT_TRUE(until([&] { return item_->shown(); }));
}

TEST_F(BusFixture, ServesTheItemsPropertiesAndItsClicks) {
  ASSERT_TRUE(own_watcher());
  start_item();
  ASSERT_TRUE(until([&] { return item_->shown(); }));
  auto get = [&](const char* name) {
    return call(shell::gtk::kItemPath, "org.freedesktop.DBus.Properties", "Get",
                g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
  };
  EXPECT_EQ(get("Id").value, "(<'main-tray'>,)");
  EXPECT_EQ(get("Title").value, "(<'Tessaline'>,)");
  EXPECT_EQ(get("Status").value, "(<'Active'>,)");
  EXPECT_EQ(get("ItemIsMenu").value, "(<false>,)");
  EXPECT_EQ(get("Menu").value, "(<objectpath '/MenuBar'>,)");
  EXPECT_EQ(get("ToolTip").value, "(<('', @a(iiay) [], 'Tessaline', '')>,)");
  // ARGB in network order: alpha first.
  EXPECT_EQ(get("IconPixmap").value,
            "(<[(2, 2, [byte 0xff, 0x0a, 0x14, 0x1e, 0x00, 0x28, 0x32, 0x3c, 0x04, 0x01, 0x02, 0x03, 0x08, 0x05, "
            "0x06, 0x07])]>,)");

  const char* item = "org.kde.StatusNotifierItem";
  ASSERT_TRUE(call(shell::gtk::kItemPath, item, "Activate", g_variant_new("(ii)", 5, 6)).ok);
  ASSERT_TRUE(call(shell::gtk::kItemPath, item, "SecondaryActivate", g_variant_new("(ii)", 5, 6)).ok);
  ASSERT_TRUE(call(shell::gtk::kItemPath, item, "ContextMenu", g_variant_new("(ii)", 5, 6)).ok);
  ASSERT_TRUE(call(shell::gtk::kItemPath, item, "Scroll", g_variant_new("(is)", 1, "vertical")).ok);
  ASSERT_EQ(icon_events.size(), 3u);
  auto is_click = [](const IconEvent& e, Button b) {
    return e.kind == IconEvent::Kind::Click && e.button == b && e.state == shell::tray::ButtonState::Up;
  };
  EXPECT_TRUE(is_click(icon_events[0], Button::Left));
  EXPECT_TRUE(is_click(icon_events[1], Button::Middle));
  EXPECT_TRUE(is_click(icon_events[2], Button::Right));
  EXPECT_EQ(context_menus, 1);
  EXPECT_TRUE(menu_clicks.empty());
}

TEST_F(BusFixture, MenuEventsClickTheirItemsAndRefuseUnknownIds) {
  ASSERT_TRUE(own_watcher());
  start_item();
  ASSERT_TRUE(until([&] { return item_->shown(); }));
  const char* menu = "com.canonical.dbusmenu";
  const char* path = shell::gtk::kMenuPath;

  EXPECT_EQ(call(path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", menu, "Version")).value,
            "(<uint32 3>,)");
  auto layout = call(path, menu, "GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  ASSERT_TRUE(layout.ok);
  EXPECT_NE(layout.value.find("'label': <'显示主窗口'>"), std::string::npos);
  EXPECT_FALSE(call(path, menu, "GetLayout", g_variant_new("(ii@as)", 5, -1, g_variant_new_strv(nullptr, 0))).ok);
  EXPECT_EQ(call(path, menu, "AboutToShow", g_variant_new("(i)", 0)).value, "(false,)");

  // Hovering does nothing; a click reaches its item.
  ASSERT_TRUE(call(path, menu, "Event", g_variant_new("(isvu)", 1, "hovered", g_variant_new_int32(0), 0u)).ok);
  EXPECT_TRUE(menu_clicks.empty());
  ASSERT_TRUE(call(path, menu, "Event", g_variant_new("(isvu)", 1, "clicked", g_variant_new_int32(0), 0u)).ok);
  EXPECT_EQ(menu_clicks, (std::vector<std::string>{"tray_show_window"}));
  auto unknown = call(path, menu, "Event", g_variant_new("(isvu)", 9, "clicked", g_variant_new_int32(0), 0u));
  EXPECT_FALSE(unknown.ok);
  EXPECT_NE(unknown.value.find("没有这个菜单项: 9"), std::string::npos);
  // The root is no item: its click does nothing.
  ASSERT_TRUE(call(path, menu, "Event", g_variant_new("(isvu)", 0, "clicked", g_variant_new_int32(0), 0u)).ok);
  EXPECT_EQ(menu_clicks.size(), 1u);

  GVariantBuilder events;
  g_variant_builder_init(&events, G_VARIANT_TYPE("a(isvu)"));
  g_variant_builder_add(&events, "(isvu)", 2, "clicked", g_variant_new_int32(0), 0u);
  g_variant_builder_add(&events, "(isvu)", 7, "clicked", g_variant_new_int32(0), 0u);
  auto group = call(path, menu, "EventGroup", g_variant_new("(@a(isvu))", g_variant_builder_end(&events)));
  EXPECT_EQ(group.value, "([7],)");
  EXPECT_EQ(menu_clicks, (std::vector<std::string>{"tray_show_window", "tray_quit"}));
  EXPECT_TRUE(icon_events.empty());
}

}  // namespace
