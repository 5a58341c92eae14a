// Internal to the GTK shell: the tray menu as the com.canonical.dbusmenu
// model a StatusNotifier host reads, and the item's icon in its wire form.
// Only GLib types; the D-Bus plumbing lives in tray_sni.cpp.
#pragma once

#include <glib.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/gtk/tray.h"

namespace shell::gtk::dbusmenu {

inline constexpr guint32 kVersion = 3;
inline constexpr gint32 kRootId = 0;

// The root (id 0) holds the items in display order; the item at index i has
// the id i + 1.
class Menu {
 public:
  explicit Menu(std::vector<tray::MenuItem> items);

  guint32 revision() const { return 1; }  // the menu never changes

  // The reply of GetLayout, "(u(ia{sv}av))". `depth` -1 is unlimited, 0
  // leaves the children out; an empty `names` means every property.
  base::Result<GVariant*> layout(gint32 parent, gint32 depth, const std::vector<std::string>& names) const;
  // The reply of GetGroupProperties, "(a(ia{sv}))"; unknown ids are left
  // out, an empty `ids` means every node.
  GVariant* group_properties(std::span<const gint32> ids, const std::vector<std::string>& names) const;
  // The reply of GetProperty, "(v)".
  base::Result<GVariant*> property(gint32 id, std::string_view name) const;

  bool has_node(gint32 id) const;
  // The tray item a node stands for; none for the root and unknown ids.
  std::optional<std::string> item_id(gint32 id) const;
  // The node of a tray item, 0 when there is none.
  gint32 node_of(std::string_view item_id) const;

 private:
  GVariant* node_properties(gint32 id, const std::vector<std::string>& names) const;
  GVariant* node_layout(gint32 id, gint32 depth, const std::vector<std::string>& names) const;

  std::vector<tray::MenuItem> items_;
};

// A label as dbusmenu shows it: an underscore marks a mnemonic there, and
// the tray's items have none, so each one is doubled.
std::string label_text(std::string_view text);

// StatusNotifierItem pixmaps are ARGB32 in network byte order.
std::vector<std::uint8_t> argb_from_rgba(std::span<const std::uint8_t> rgba);

}  // namespace shell::gtk::dbusmenu
