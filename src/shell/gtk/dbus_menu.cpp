#include "shell/gtk/dbus_menu.h"

#include <algorithm>

namespace shell::gtk::dbusmenu {

namespace {

bool wanted(const std::vector<std::string>& names, std::string_view name) {
  return names.empty() || std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

Menu::Menu(std::vector<tray::MenuItem> items) : items_(std::move(items)) {}

bool Menu::has_node(gint32 id) const { return id >= 0 && static_cast<size_t>(id) <= items_.size(); }

std::optional<std::string> Menu::item_id(gint32 id) const {
  if (id <= 0 || static_cast<size_t>(id) > items_.size()) return std::nullopt;
  return items_[static_cast<size_t>(id) - 1].id;
}

gint32 Menu::node_of(std::string_view item_id) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].id == item_id) return static_cast<gint32>(i + 1);
  return 0;
}

GVariant* Menu::node_properties(gint32 id, const std::vector<std::string>& names) const {
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  if (id == kRootId) {
    if (wanted(names, "children-display"))
      g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
  } else {
    const auto& item = items_[static_cast<size_t>(id) - 1];
    if (wanted(names, "label"))
      g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(label_text(item.text).c_str()));
    if (wanted(names, "enabled")) g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(item.enabled));
    if (wanted(names, "visible")) g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
  }
  return g_variant_builder_end(&props);
}

GVariant* Menu::node_layout(gint32 id, gint32 depth, const std::vector<std::string>& names) const {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  if (id == kRootId && depth != 0) {
    for (size_t i = 0; i < items_.size(); ++i)
      g_variant_builder_add(&children, "v",
                            node_layout(static_cast<gint32>(i + 1), depth > 0 ? depth - 1 : -1, names));
  }
  return g_variant_new("(i@a{sv}@av)", id, node_properties(id, names), g_variant_builder_end(&children));
}

base::Result<GVariant*> Menu::layout(gint32 parent, gint32 depth, const std::vector<std::string>& names) const {
  if (!has_node(parent)) return base::err("没有这个菜单项: " + std::to_string(parent));
  return g_variant_new("(u@(ia{sv}av))", revision(), node_layout(parent, depth, names));
}

GVariant* Menu::group_properties(std::span<const gint32> ids, const std::vector<std::string>& names) const {
  GVariantBuilder out;
  g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
  auto add = [&](gint32 id) { g_variant_builder_add(&out, "(i@a{sv})", id, node_properties(id, names)); };
  if (ids.empty()) {
    for (gint32 id = 0; has_node(id); ++id) add(id);
  } else {
    for (gint32 id : ids)
      if (has_node(id)) add(id);
  }
  return g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&out));
}

base::Result<GVariant*> Menu::property(gint32 id, std::string_view name) const {
  if (!has_node(id)) return base::err("没有这个菜单项: " + std::to_string(id));
  GVariant* props = g_variant_ref_sink(node_properties(id, {std::string(name)}));
  GVariant* value = g_variant_lookup_value(props, std::string(name).c_str(), nullptr);
  g_variant_unref(props);
  if (!value) return base::err("菜单项 " + std::to_string(id) + " 没有属性 " + std::string(name));
  GVariant* reply = g_variant_new("(v)", value);
  g_variant_unref(value);
  return reply;
}

std::string label_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

std::vector<std::uint8_t> argb_from_rgba(std::span<const std::uint8_t> rgba) {
  std::vector<std::uint8_t> out(rgba.size() / 4 * 4);
  for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
    out[i] = rgba[i + 3];
    out[i + 1] = rgba[i];
    out[i + 2] = rgba[i + 1];
    out[i + 3] = rgba[i + 2];
  }
  return out;
}

}  // namespace shell::gtk::dbusmenu
