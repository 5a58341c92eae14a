#include "netbox/mapping.h"

#include <cmath>
#include <limits>

#include "base/text.h"

namespace netbox {

namespace {

bool contains(std::string_view s, std::string_view w) { return s.find(w) != std::string_view::npos; }

std::optional<std::string> non_empty(const std::optional<std::string>& s) {
  if (!s || s->empty()) return std::nullopt;
  return s;
}

const std::string& address_text(const PrimaryIpField& f) {
  if (const auto* s = std::get_if<std::string>(&f.form)) return *s;
  return std::get<PrimaryIp>(f.form).address;
}

// Toward zero, NaN as 0, the range's ends beyond it.
int64_t saturating_int(double d) {
  if (std::isnan(d)) return 0;
  if (d <= static_cast<double>(std::numeric_limits<int64_t>::min())) return std::numeric_limits<int64_t>::min();
  if (d >= static_cast<double>(std::numeric_limits<int64_t>::max())) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(d);
}

const base::Json* member(const base::Json& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

std::optional<std::string> string_member(const base::Json& v, const char* key) {
  const base::Json* m = member(v, key);
  if (!m || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

// The endpoint of a terminations member: the first element that gives one
// (or the value itself when it is not an array).
std::optional<std::pair<std::string, std::string>> end_of(const base::Json& cable, const char* list,
                                                          const char* single) {
  if (const base::Json* t = member(cable, list)) {
    if (t->is_array()) {
      for (const auto& e : *t)
        if (auto ep = cable_termination_endpoint(e)) return ep;
    } else if (auto ep = cable_termination_endpoint(*t)) {
      return ep;
    }
  }
  if (const base::Json* t = member(cable, single)) {
    if (t->is_array()) {
      for (const auto& e : *t)
        if (auto ep = cable_termination_endpoint(e)) return ep;
    } else if (auto ep = cable_termination_endpoint(*t)) {
      return ep;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string lower_for_match(std::string_view s) {
  std::string out = base::ascii_lower(s);
  for (size_t at; (at = out.find("\xE2\x84\xAA")) != std::string::npos;) out.replace(at, 3, "k");
  for (size_t at; (at = out.find("\xC4\xB0")) != std::string::npos;) out.replace(at, 2, "i\xCC\x87");
  return out;
}

std::string normalize_netbox_vendor(std::string_view name) {
  const std::string l = lower_for_match(name);
  if (contains(l, "huawei") || contains(l, "华为")) return "华为";
  if (contains(l, "cisco") || contains(l, "思科")) return "思科";
  if (contains(l, "h3c") || contains(l, "华三")) return "H3C";
  if (contains(l, "ruijie") || contains(l, "锐捷")) return "锐捷";
  if (contains(l, "arista")) return "Arista";
  return "其他";
}

std::optional<std::string> netbox_value_text(const StatusField& status) {
  if (const auto* s = std::get_if<std::string>(&status.form)) return *s;
  const Status& st = std::get<Status>(status.form);
  if (st.value) {
    const base::Json& v = *st.value;
    if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
    if (v.is_number_unsigned()) return std::to_string(v.get<uint64_t>());
    if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
    if (v.is_string()) return v.get<std::string>();
  }
  return st.label;
}

std::optional<NetBoxImportedDevice> map_netbox_device(const NetBoxDeviceRaw& d) {
  const auto& name_source = d.display ? d.display : d.name;
  if (!name_source || name_source->empty()) return std::nullopt;
  const auto& ip_source = d.primary_ip ? d.primary_ip : d.primary_ip4;
  if (!ip_source) return std::nullopt;
  const std::string& address = address_text(*ip_source);
  std::string ip = address.substr(0, address.find('/'));
  if (ip.empty()) return std::nullopt;

  NetBoxImportedDevice out;
  out.name = *name_source;
  out.ip = std::move(ip);
  out.vendor = "其他";
  out.model = "未知型号";
  if (d.device_type) {
    if (d.device_type->manufacturer && !d.device_type->manufacturer->name.empty())
      out.vendor = normalize_netbox_vendor(d.device_type->manufacturer->name);
    if (!d.device_type->model.empty()) out.model = d.device_type->model;
  }
  if (d.site && !d.site->name.empty()) out.site = d.site->name;
  if (d.rack && !d.rack->name.empty()) {
    out.rack_position = d.position ? d.rack->name + "-" + std::to_string(saturating_int(*d.position))
                                   : d.rack->name;
  }
  if (d.status) out.status = non_empty(netbox_value_text(*d.status));
  out.comments = non_empty(d.comments);
  if (d.role && d.role->name && !d.role->name->empty()) {
    out.device_role = d.role->name;
    out.device_role_slug = non_empty(d.role->slug);
  }
  return out;
}

std::optional<std::pair<std::string, std::string>> cable_termination_endpoint(const base::Json& termination) {
  const base::Json* endpoint = nullptr;
  for (const char* key : {"object", "termination", "assigned_object"}) {
    if ((endpoint = member(termination, key))) break;
  }
  if (!endpoint) endpoint = &termination;
  auto interface = string_member(*endpoint, "name");
  if (!interface) interface = string_member(*endpoint, "display");
  if (!interface || interface->empty()) return std::nullopt;
  const base::Json* device = member(*endpoint, "device");
  if (!device) return std::nullopt;
  auto device_name = string_member(*device, "name");
  if (!device_name) device_name = string_member(*device, "display");
  if (!device_name || device_name->empty()) return std::nullopt;
  return std::make_pair(std::move(*device_name), std::move(*interface));
}

std::optional<NetBoxImportedCable> parse_cable_terminations(const base::Json& cable) {
  auto a = end_of(cable, "a_terminations", "termination_a");
  if (!a) return std::nullopt;
  auto b = end_of(cable, "b_terminations", "termination_b");
  if (!b) return std::nullopt;
  NetBoxImportedCable out;
  if (const base::Json* id = member(cable, "id")) {
    if (id->is_number_unsigned()) {
      if (id->get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        out.id = static_cast<int64_t>(id->get<uint64_t>());
    } else if (id->is_number_integer()) {
      out.id = id->get<int64_t>();
    }
  }
  out.device_a = std::move(a->first);
  out.interface_a = std::move(a->second);
  out.device_b = std::move(b->first);
  out.interface_b = std::move(b->second);
  if (const base::Json* status = member(cable, "status")) {
    if (auto value = string_member(*status, "value")) out.status = std::move(value);
    else if (status->is_string()) out.status = status->get<std::string>();
  }
  return out;
}

}  // namespace netbox
