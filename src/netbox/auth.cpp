#include "netbox/auth.h"

#include "base/text.h"

namespace netbox {

namespace {

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Lower case as far as the scheme words need it: A-Z, and the Kelvin sign,
// whose lower case is the ASCII 'k' of "token".
std::string scheme_lower(std::string_view s) {
  std::string out = base::ascii_lower(s);
  for (size_t at; (at = out.find("\xE2\x84\xAA")) != std::string::npos;) out.replace(at, 3, "k");
  return out;
}

}  // namespace

std::string netbox_auth_header(std::string_view token) {
  std::string t = base::trim_unicode(token);
  std::string lower = scheme_lower(t);
  if (starts_with(lower, "token ") || starts_with(lower, "bearer ")) return t;
  if (starts_with(t, "nbt_")) return "Bearer " + t;
  return "Token " + t;
}

}  // namespace netbox
