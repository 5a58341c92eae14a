#include "base/inventory_fields.h"

#include <map>
#include <string>

#include "base/control_chars.h"

namespace base {
namespace {

// The salted passphrase form's Base64 head ("Salted__").
bool encrypted(std::string_view text) { return text.starts_with("U2FsdGVkX1"); }

const Json* at(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The device list of the file: inside the inventory object, or a bare list.
const Json* device_list(const Json& file) {
  const Json* value = at(file, "devices");
  if (!value) return nullptr;
  if (value->is_array()) return value;
  const Json* list = at(*value, "devices");
  return list && list->is_array() ? list : nullptr;
}

std::string id_of(const Json& device) {
  const Json* id = at(device, "id");
  return id && id->is_string() ? id->get<std::string>() : std::string();
}

struct Field {
  const char* config;
  const char* road;
  const char* key;
  const char* name;
};
constexpr Field kFields[] = {
    {"sshConfig", "SSH", "username", "用户名"},          {"sshConfig", "SSH", "password", "密码"},
    {"sshConfig", "SSH", "enablePassword", "enable 密码"}, {"telnetConfig", "Telnet", "username", "用户名"},
    {"telnetConfig", "Telnet", "password", "密码"},
};

const Json* field_of(const Json* device, const Field& f) {
  const Json* config = device ? at(*device, f.config) : nullptr;
  return config ? at(*config, f.key) : nullptr;
}

Status refusal(const Json& device, const Field& f) {
  const Json* name = at(device, "name");
  const bool named = name && name->is_string() && !name->get_ref<const std::string&>().empty();
  const std::string shown = named ? name->get<std::string>() : id_of(device);
  return err("设备“" + shown + "”的" + f.road + " " + f.name + "含有回车、换行或其他控制字符，设备清单未保存");
}

// The first field of `device` holding a control character; `skip` passes over a field.
template <class Skip>
Status check_fields(const Json& device, Skip&& skip) {
  for (const auto& f : kFields) {
    const Json* value = field_of(&device, f);
    if (!value || !value->is_string()) continue;
    if (!has_control_character(value->get_ref<const std::string&>()) || skip(f, *value)) continue;
    return refusal(device, f);
  }
  return {};
}

}  // namespace

Status check_inventory_login_fields(const Json& before, const Json& after) {
  const Json* now = device_list(after);
  if (!now) return {};
  std::map<std::string, const Json*> old;
  if (const Json* was = device_list(before))
    for (const auto& d : *was)
      if (!id_of(d).empty()) old.emplace(id_of(d), &d);
  for (const auto& device : *now) {
    auto was = old.find(id_of(device));
    TESS_TRY(check_fields(device, [&](const Field& f, const Json& value) {
      if (encrypted(value.get_ref<const std::string&>())) return true;
      // A field the change leaves as it was is not this change's to refuse.
      const Json* kept = was == old.end() ? nullptr : field_of(was->second, f);
      return kept && *kept == value;
    }));
  }
  return {};
}

Status check_device_login_fields(const Json& device) {
  return check_fields(device, [](const Field&, const Json&) { return false; });
}

}  // namespace base
