#include "enterprise/sync_apply.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>

#include "accounts/guard.h"
#include "ai/outbound_settings.h"
#include "base/fs.h"
#include "base/inventory_fields.h"
#include "base/json.h"
#include "base/sqlite.h"
#include "command/app_handle.h"
#include "device/salted_text.h"
#include "enterprise/time.h"
#include "ipam/db.h"
#include "ipam/objects.h"
#include "ipam/sources.h"

namespace enterprise {

namespace {

using base::Json;

constexpr const char* kDevicesFile = "devices.json";
// The store plug-in's own bound for a store file.
constexpr size_t kMaxStoreFileBytes = size_t{512} << 20;

// One sync written at a time.
struct ApplyLock {
  std::mutex mutex;
};

const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string text_of(const Json* value) { return value && value->is_string() ? value->get<std::string>() : ""; }

// The page's clock form: UTC with milliseconds and "Z".
std::string iso_now() {
  const int64_t nanos = now_unix_nanos();
  const std::time_t seconds = static_cast<std::time_t>(nanos / 1000000000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(nanos / 1000000 % 1000));
  return buf;
}

// Secrets to encrypt, gathered so one cipher set-up serves them all.
class Sealer {
 public:
  explicit Sealer(std::string passphrase) : passphrase_(std::move(passphrase)) {}
  void add(Json& slot) {
    slots_.push_back(&slot);
    plain_.push_back(slot.get<std::string>());
  }
  base::Status seal() {
    TESS_ASSIGN(auto sealed, device::encrypt_salted_texts(passphrase_, plain_));
    for (size_t i = 0; i < slots_.size(); ++i) *slots_[i] = std::move(sealed[i]);
    return {};
  }
  const std::string& passphrase() const { return passphrase_; }

 private:
  std::string passphrase_;
  std::vector<Json*> slots_;
  std::vector<std::string> plain_;
};

base::Result<Json> read_store_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return Json::object();
  const std::string name = path.filename().string();
  TESS_ASSIGN(auto text, base::read_regular_file(path, kMaxStoreFileBytes, "存储文件过大: " + name));
  auto parsed = base::parse_json(text);
  if (!parsed.ok()) return base::err("无法读取存储文件 " + name + ": " + parsed.error());
  if (!parsed->is_object()) return base::err("无法读取存储文件 " + name + ": 内容不是 JSON 对象");
  return std::move(parsed).value();
}

// ---- the device list -------------------------------------------------------------

// The secret fields of a device as the page stores them.
struct SecretFields {
  const char* section;
  std::array<const char*, 3> fields;  // nullptr past the last
};
constexpr SecretFields kSecretFields[] = {
    {"sshConfig", {"password", "privateKey", "enablePassword"}},
    {"telnetConfig", {"password", nullptr, nullptr}},
    {"snmpConfig", {"community", "authPassword", "privPassword"}},
};

std::string id_of(const Json& device) { return text_of(member(device, "id")); }

// The device as the file holds it: each secret encrypted from its plain
// value, empty ones left out, one the master could not decrypt kept as this
// child stored it.
void stored_form(Json& device, const Json* previous, Sealer& sealer) {
  std::vector<std::string> kept;
  if (const Json* failed = member(device, "undecryptableSecrets"); failed && failed->is_array())
    for (const auto& path : *failed)
      if (path.is_string()) kept.push_back(path.get<std::string>());
  device.erase("undecryptableSecrets");
  for (const auto& [section, fields] : kSecretFields) {
    auto it = device.find(section);
    if (it == device.end() || !it->is_object()) continue;
    const Json* before = previous ? member(*previous, section) : nullptr;
    auto plain = [&](const char* field) {
      auto value = it->find(field);
      return value != it->end() && value->is_string() && !value->get_ref<const std::string&>().empty();
    };
    // Members go or come back first: an erase moves the members after it.
    for (const char* field : fields) {
      if (!field || plain(field)) continue;
      const Json* stored = before ? member(*before, field) : nullptr;
      const bool keep = std::find(kept.begin(), kept.end(), std::string(section) + "." + field) != kept.end();
      if (keep && stored && stored->is_string() && !stored->get_ref<const std::string&>().empty())
        (*it)[field] = *stored;
      else
        it->erase(field);
    }
    for (const char* field : fields)
      if (field && plain(field)) sealer.add(*it->find(field));
  }
}

base::Status apply_devices(const std::filesystem::path& dir, const Json& value, Sealer& sealer, int64_t& removed) {
  // Anything but a list is no inventory: it never empties this one.
  if (!value.is_array()) return base::err("主控同步的设备清单不是列表，设备清单未写入。");
  Json incoming = value;
  for (const auto& device : incoming) {
    if (!device.is_object()) return base::err("主控同步的设备清单含有不是对象的条目。");
    // A login field that would type a line of its own is never stored.
    TESS_TRY(base::check_device_login_fields(device));
  }
  const auto path = dir / kDevicesFile;
  TESS_ASSIGN(auto file, read_store_file(path));
  Json inventory = Json::object();
  if (const Json* held = member(file, "devices")) {
    if (held->is_array()) inventory["devices"] = *held;
    else if (held->is_object()) inventory = *held;
  }
  std::map<std::string, const Json*> previous;
  if (const Json* list = member(inventory, "devices"); list && list->is_array())
    for (const auto& d : *list)
      if (!id_of(d).empty()) previous.emplace(id_of(d), &d);
  for (auto& device : incoming) {
    auto was = previous.find(id_of(device));
    stored_form(device, was == previous.end() ? nullptr : was->second, sealer);
  }
  TESS_TRY(sealer.seal());
  std::map<std::string, bool> ids;
  for (const auto& d : incoming) ids[id_of(d)] = true;
  removed = 0;
  if (const Json* list = member(inventory, "devices"); list && list->is_array())
    for (const auto& d : *list) removed += !ids.contains(id_of(d));
  inventory["devices"] = std::move(incoming);
  inventory["lastSync"] = iso_now();
  file["devices"] = std::move(inventory);
  return base::write_file_atomic(path, base::dump_pretty(file, 2));
}

// ---- the data sources --------------------------------------------------------------

bool flag_of(const Json& object, const char* key) {
  const Json* v = member(object, key);
  return v && v->is_boolean() && v->get<bool>();
}

base::Result<std::string> sealed_one(const std::string& passphrase, std::string plain) {
  TESS_ASSIGN(auto sealed, device::encrypt_salted_texts(passphrase, {std::move(plain)}));
  return std::move(sealed.front());
}

// devices.json's text with the device import's NetBox source in place.
base::Result<std::string> device_source_text(const std::filesystem::path& dir, const Json& sources,
                                             const std::string& passphrase) {
  Json config = Json::object();
  if (const Json* netbox = member(sources, "netbox"); netbox && netbox->is_object()) {
    TESS_ASSIGN(auto token, sealed_one(passphrase, text_of(member(*netbox, "token"))));
    config["netbox"] = Json{{"url", text_of(member(*netbox, "url"))},
                            {"token", std::move(token)},
                            {"enabled", flag_of(*netbox, "enabled")}};
  }
  TESS_ASSIGN(auto file, read_store_file(dir / kDevicesFile));
  file["dataSourceConfig"] = std::move(config);
  return base::dump_pretty(file, 2);
}

base::Result<ipam::IpamSourceConfig> ipam_source_config(const Json& sources, const std::string& passphrase) {
  const Json netbox = member(sources, "netbox") ? *member(sources, "netbox") : Json::object();
  const Json php = member(sources, "phpipam") ? *member(sources, "phpipam") : Json::object();
  ipam::IpamSourceConfig config;
  ipam::NetBoxIpamConfig nb;
  nb.url = text_of(member(netbox, "url"));
  TESS_ASSIGN(nb.token, sealed_one(passphrase, text_of(member(netbox, "token"))));
  nb.enabled = flag_of(netbox, "enabled");
  config.netbox = std::move(nb);
  ipam::PhpIpamConfig pc;
  pc.url = text_of(member(php, "url"));
  pc.app_id = text_of(member(php, "appId"));
  TESS_ASSIGN(pc.token, sealed_one(passphrase, text_of(member(php, "token"))));
  pc.username = text_of(member(php, "username"));
  TESS_ASSIGN(pc.password, sealed_one(passphrase, text_of(member(php, "password"))));
  // An unknown mode reads as the default, as the page writes it.
  auto mode = base::read<ipam::PhpIpamAuthMode>(Json(text_of(member(php, "authMode"))));
  pc.auth_mode = mode.ok() ? mode.value() : ipam::PhpIpamAuthMode::SslAppCodeToken;
  pc.enabled = flag_of(php, "enabled");
  config.phpipam = std::move(pc);
  return config;
}

// Both files are prepared before either is written. ipam_sources.json goes
// first (its write also sets the owner-only mode); should devices.json then
// fail, the sources file is put back as it was read.
base::Status apply_sources(command::AppHandle& app, const std::filesystem::path& dir, const Json& value,
                           const std::string& passphrase) {
  std::optional<std::string> devices_text;
  std::optional<ipam::IpamSourceConfig> ipam_config;
  if (const Json* device_sources = member(value, "deviceSources")) {
    TESS_ASSIGN(auto text, device_source_text(dir, device_sources->is_object() ? *device_sources : Json::object(),
                                              passphrase));
    devices_text = std::move(text);
  }
  if (const Json* ipam_sources = member(value, "ipamSources")) {
    TESS_ASSIGN(auto config, ipam_source_config(ipam_sources->is_object() ? *ipam_sources : Json::object(), passphrase));
    ipam_config = std::move(config);
  }
  base::Result<ipam::IpamSourceConfig> previous = base::err("");
  if (ipam_config) {
    previous = ipam::load_ipam_sources(app);
    TESS_TRY(ipam::save_ipam_sources(app, *ipam_config));
  }
  if (devices_text) {
    auto written = base::write_file_atomic(dir / kDevicesFile, *devices_text);
    if (!written.ok()) {
      if (ipam_config && previous.ok()) (void)ipam::save_ipam_sources(app, previous.value());
      return written;
    }
  }
  return {};
}

// ---- the IPAM records ------------------------------------------------------------------

template <class Input, class Upsert>
base::Status upsert_all(base::Db& db, const Json& section, const char* list_name,
                        std::initializer_list<const char*> fields, Upsert upsert) {
  const Json* list = member(section, list_name);
  if (!list || !list->is_array()) return {};
  for (const auto& item : *list) {
    const std::string id = text_of(member(item, "id"));
    if (id.empty()) return base::err(std::string(list_name) + ": id");
    Json input = Json::object();
    for (const char* f : fields) {
      const Json* v = member(item, f);
      input[f] = v ? *v : Json(nullptr);
    }
    TESS_ASSIGN(auto typed, base::read<Input>(input));
    TESS_TRY(upsert(db, typed));
  }
  return {};
}

base::Status apply_ipam(command::AppHandle& app, const Json& value) {
  const Json section = value.is_object() ? value : Json::object();
  TESS_ASSIGN(base::Db db, ipam::open_ipam_db(app));
  TESS_ASSIGN(auto tx, base::Transaction::begin(db));
  auto as_status = [](auto f) {
    return [f](base::Db& d, const auto& in) -> base::Status {
      auto r = f(d, in);
      if (!r.ok()) return std::move(r).take_error();
      return {};
    };
  };
  TESS_TRY(upsert_all<ipam::VlanGroupInput>(db, section, "vlanGroups",
                                            {"id", "name", "slug", "description", "review_status"},
                                            as_status(ipam::upsert_vlan_group)));
  TESS_TRY(upsert_all<ipam::VlanInput>(db, section, "vlans",
                                       {"id", "vlan_id", "name", "vlan_group_id", "description", "review_status"},
                                       as_status(ipam::upsert_vlan)));
  TESS_TRY(upsert_all<ipam::PrefixInput>(db, section, "prefixes", {"id", "prefix_cidr", "description", "review_status"},
                                         as_status(ipam::upsert_prefix)));
  TESS_TRY(upsert_all<ipam::IpAddressInput>(db, section, "ipAddresses",
                                            {"id", "address_cidr", "mac_address", "learned_interface",
                                             "collector_device_id", "description", "status", "device_id",
                                             "review_status"},
                                            as_status(ipam::upsert_ip_address)));
  TESS_TRY(upsert_all<ipam::IpRangeInput>(db, section, "ipRanges",
                                          {"id", "start_ip", "end_ip", "description", "review_status"},
                                          as_status(ipam::upsert_ip_range)));
  return tx.commit();
}

// ---- the application settings ------------------------------------------------------------

base::Status apply_app_settings(command::AppHandle& app, const Json& value, const std::string& passphrase) {
  if (!value.is_object()) return base::err("主控同步的应用设置不是对象。");
  Json record = value;
  Sealer sealer(passphrase);
  if (auto channels = record.find("notificationChannels"); channels != record.end() && channels->is_array()) {
    for (auto& channel : *channels) {
      if (!channel.is_object()) continue;
      const std::string type = text_of(member(channel, "type"));
      if (type == "smtp") {
        if (auto pw = channel.find("password"); pw != channel.end() && pw->is_string()) sealer.add(*pw);
      } else if (type == "webhook") {
        if (auto headers = channel.find("headers"); headers != channel.end() && headers->is_array())
          for (auto& header : *headers)
            if (header.is_object())
              if (auto v = header.find("value"); v != header.end() && v->is_string()) sealer.add(*v);
      }
    }
  }
  TESS_TRY(sealer.seal());
  return ai::write_synced_app_settings(app, std::move(record), now_unix_nanos() / 1000000);
}

// The policy flags the core writes, in applying order, with their snapshot members.
constexpr std::pair<const char*, const char*> kCoreSections[] = {
    {"devices", "devices"},
    {"ipam", "ipam"},
    {"ipamSources", "dataSources"},
    {"appSettings", "appSettings"},
};

// One section, written whole or not at all.
base::Status apply_section(command::AppHandle& app, const std::filesystem::path& dir, std::string_view flag,
                           const Json& value, const std::string& passphrase, SyncApplied& applied) {
  if (flag == "devices") {
    Sealer sealer(passphrase);
    TESS_TRY(apply_devices(dir, value, sealer, applied.removedDevices));
    app.store_files_replaced({kDevicesFile});
    const int64_t count = static_cast<int64_t>(value.size());
    (void)accounts::write_audit_log(app, "system", "device.save_all", "devices",
                                    Json{{"count", count}, {"removed", applied.removedDevices}, {"source", "enterprise_sync"}});
    return {};
  }
  if (flag == "ipam") return apply_ipam(app, value);
  if (flag == "ipamSources") {
    auto done = apply_sources(app, dir, value, passphrase);
    app.store_files_replaced({kDevicesFile});
    return done;
  }
  return apply_app_settings(app, value, passphrase);
}

}  // namespace

SyncApplied apply_synced_sections(command::AppHandle& app, const Json& answer) {
  SyncApplied applied;
  const Json* policy = member(answer, "syncPolicy");
  const Json* snapshot = member(answer, "snapshot");
  if (!policy || !snapshot || !snapshot->is_object()) return applied;
  auto dir = app.data_dir();
  std::lock_guard<std::mutex> lock(app.state<ApplyLock>().mutex);
  const std::string passphrase = dir.ok() ? device::device_passphrase(dir.value()) : std::string();
  for (const auto& [flag, name] : kCoreSections) {
    const Json* value = member(*snapshot, name);
    if (!flag_of(*policy, flag) || !value) continue;
    auto done = dir.ok() ? apply_section(app, dir.value(), flag, *value, passphrase, applied)
                         : base::Status(base::err(dir.error()));
    if (!done.ok()) {
      applied.failedSection = flag;
      applied.failure = done.error();
      break;
    }
    applied.sections.push_back(flag);
  }
  return applied;
}

Json applied_json(const SyncApplied& applied) {
  Json out{{"sections", applied.sections}, {"removedDevices", applied.removedDevices}};
  if (applied.failedSection)
    out["failed"] = Json{{"section", *applied.failedSection}, {"message", applied.failure}};
  return out;
}

}  // namespace enterprise
