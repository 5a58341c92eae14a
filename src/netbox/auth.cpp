#include "netbox/auth.h"

#include "base/text.h"
#include "netbox/mapping.h"

namespace netbox {

namespace {

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

}  // namespace

std::string netbox_auth_header(std::string_view token) {
  std::string t = base::trim_unicode(token);
  std::string lower = lower_for_match(t);
  if (starts_with(lower, "token ") || starts_with(lower, "bearer ")) return t;
  if (starts_with(t, "nbt_")) return "Bearer " + t;
  return "Token " + t;
}

}  // namespace netbox
