#include "shell/inventory_fields.h"

#include <map>
#include <string>

#include "base/control_chars.h"

namespace shell {
namespace {

// The salted passphrase form's Base64 head ("Salted__").
bool encrypted(std::string_view text) { return text.starts_with("U2FsdGVkX1"); }

const base::Json* at(const base::Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The device list of the file: inside the inventory object, or a bare list.
const base::Json* device_list(const base::Json& file) {
  const base::Json* value = at(file, "devices");
  if (!value) return nullptr;
  if (value->is_array()) return value;
  const base::Json* list = at(*value, "devices");
  return list && list->is_array() ? list : nullptr;
}

std::string id_of(const base::Json& device) {
  const base::Json* id = at(device, "id");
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

const base::Json* field_of(const base::Json* device, const Field& f) {
  const base::Json* config = device ? at(*device, f.config) : nullptr;
  return config ? at(*config, f.key) : nullptr;
}

}  // namespace

base::Status check_inventory_login_fields(const base::Json& before, const base::Json& after) {
  const base::Json* now = device_list(after);
  if (!now) return {};
  std::map<std::string, const base::Json*> old;
  if (const base::Json* was = device_list(before))
    for (const auto& d : *was)
      if (!id_of(d).empty()) old.emplace(id_of(d), &d);
  for (const auto& device : *now) {
    auto was = old.find(id_of(device));
    for (const auto& f : kFields) {
      const base::Json* value = field_of(&device, f);
      if (!value || !value->is_string()) continue;
      const std::string& text = value->get_ref<const std::string&>();
      if (encrypted(text) || !base::has_control_character(text)) continue;
      // A field the change leaves as it was is not this change's to refuse.
      const base::Json* kept = was == old.end() ? nullptr : field_of(was->second, f);
      if (kept && *kept == *value) continue;
      const base::Json* name = at(device, "name");
      const std::string shown = name && name->is_string() ? name->get<std::string>() : id_of(device);
      return base::err("设备“" + shown + "”的" + f.road + " " + f.name + "含有回车、换行或其他控制字符，设备清单未保存");
    }
  }
  return {};
}

}  // namespace shell
