#include "accounts/backup.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <zip.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <system_error>

#include "accounts/audit.h"
#include "accounts/guard.h"
#include "accounts/roles.h"
#include "accounts/store.h"
#include "accounts/users.h"
#include "base/base64.h"
#include "base/fs.h"
#include "base/ids.h"
#include "base/record.h"
#include "command/user_files.h"
#include "base/zip_reader.h"
#include "command/app_handle.h"

namespace accounts {

namespace {

constexpr size_t kSaltBytes = 16;
constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;
constexpr const char* kWrongPassword = "备份密码错误或文件已损坏";

std::string mib_text(size_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

base::Status check_password(const std::string& password) {
  if (password.size() < 8) return base::err("备份密码至少需要 8 个字符");
  return {};
}

std::string random_bytes(size_t n) {
  std::string out(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) return {};
  return out;
}

struct CipherCtx {
  EVP_CIPHER_CTX* p = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(p); }
};

// The member as Base64 bytes; a member that is no string reads as "".
base::Result<std::string> envelope_bytes(const base::Json& envelope, const char* key, const char* refusal) {
  std::string text;
  if (envelope.is_object()) {
    auto it = envelope.find(key);
    if (it != envelope.end() && it->is_string()) text = it->get<std::string>();
  }
  auto bytes = base::base64_decode(text);
  if (!bytes.ok()) return base::err(refusal);
  return std::move(bytes).value();
}

// MS-DOS date and time of a UTC moment; 1980-01-01 00:00 outside 1980..2107.
void dos_time(std::time_t t, zip_uint16_t& dtime, zip_uint16_t& ddate) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  const int year = tm.tm_year + 1900;
  if (year < 1980 || year > 2107) {
    dtime = 0;
    ddate = (1 << 5) | 1;
    return;
  }
  dtime = static_cast<zip_uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  ddate = static_cast<zip_uint16_t>(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

std::string zip_text(zip_t* za) { return zip_strerror(za); }

uint32_t le32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

// libzip writes its own version-made-by; the archive names Unix and 4.6.
void set_version_made_by(std::string& zip) {
  if (zip.size() < 22) return;
  const size_t eocd = zip.size() - 22;
  if (le32(zip, eocd) != 0x06054b50) return;
  const size_t cd = le32(zip, eocd + 16);
  if (cd + 6 > zip.size() || le32(zip, cd) != 0x02014b50) return;
  zip[cd + 4] = 46;
  zip[cd + 5] = 3;
}

std::optional<base::Json> read_json_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  auto text = base::read_file(path);
  if (!text.ok()) return std::nullopt;
  auto parsed = base::parse_json(text.value());
  if (!parsed.ok()) return std::nullopt;
  return std::move(parsed).value();
}

std::string store_text(const base::Json& doc) { return base::dump_pretty(base::sorted_keys(doc), 2); }

// The device list of a devices.json document: inside the inventory object,
// or a bare list under `devices`.
base::Json device_list(const base::Json& doc) {
  if (!doc.is_object()) return base::Json::array();
  auto it = doc.find("devices");
  if (it == doc.end()) return base::Json::array();
  if (it->is_array()) return *it;
  if (it->is_object()) {
    auto inner = it->find("devices");
    if (inner != it->end() && inner->is_array()) return *inner;
  }
  return base::Json::array();
}

std::optional<std::string> device_key(const base::Json& device) {
  if (!device.is_object()) return std::nullopt;
  auto id = device.find("id");
  if (id != device.end() && id->is_string()) {
    std::string k = id->get<std::string>();
    if (k.empty()) return std::nullopt;
    return k;
  }
  auto ip = device.find("ip");
  if (ip != device.end() && ip->is_string()) {
    std::string k = ip->get<std::string>();
    if (k.empty()) return std::nullopt;
    return k;
  }
  return std::nullopt;
}

// One file the import replaces: the new text and what lay there before.
struct PlannedFile {
  std::string name;
  std::string section;
  std::filesystem::path target;
  std::optional<std::string> text;    // none until a section sets it
  std::optional<base::Json> doc;      // what `text` holds
  std::optional<std::string> before;  // none: the file did not exist
  std::filesystem::path temp;
  bool replaced = false;
};

void put_back(PlannedFile& f) {
  if (!f.replaced) return;
  if (f.before) {
    (void)base::write_file_atomic(f.target, *f.before);
  } else {
    ::unlink(f.target.c_str());
  }
  f.replaced = false;
}

void remove_temps(std::vector<PlannedFile>& files) {
  for (auto& f : files)
    if (!f.temp.empty()) {
      ::unlink(f.temp.c_str());
      f.temp.clear();
    }
}

// The permissions an import needs beyond data.migrate, each with the
// sections that need it, in the order first met.
struct Needs {
  std::vector<std::pair<std::string, std::vector<std::string>>> list;
  void add(const std::string& permission, const std::string& section) {
    for (auto& [p, sections] : list)
      if (p == permission) {
        if (std::find(sections.begin(), sections.end(), section) == sections.end()) sections.push_back(section);
        return;
      }
    list.push_back({permission, {section}});
  }
};

// Refuses the whole import (or export), naming every permission missing and
// what needs it; each refusal is audited as the guard audits one.
base::Status refuse_what_caller_lacks(command::AppHandle& app, const Needs& needs, std::string_view refused) {
  std::string missing;
  for (const auto& [permission, sections] : needs.list) {
    auto held = require_permission(app, permission);
    if (held.ok()) continue;
    if (!current_session()) return std::move(held).take_error();
    if (!missing.empty()) missing += "；";
    missing += "当前用户缺少权限: " + permission + "（";
    for (size_t i = 0; i < sections.size(); ++i) missing += (i ? "、" : "") + sections[i];
    missing += "）";
  }
  if (missing.empty()) return {};
  return base::err(std::string(refused) + missing);
}

// An archive carries what its sections hold to wherever it goes: each needs
// the right that reads it in place (account hashes, device and source
// credentials, provider keys and channel secrets).
// `inventory` is the stored devices file: its NetBox token is read in place
// only with ipam.sync, so an archive that carries it needs that right too.
Needs export_needs(const std::vector<std::string>& sections, const std::optional<base::Json>& inventory) {
  Needs needs;
  const base::Json* token = nullptr;
  if (inventory && inventory->is_object()) {
    const auto pointer = base::Json::json_pointer("/dataSourceConfig/netbox/token");
    if (inventory->contains(pointer)) token = &inventory->at(pointer);
  }
  const bool holds_token = token && token->is_string() && !token->get<std::string>().empty();
  for (const auto& section : sections) {
    if (section == "users_roles") needs.add("user.manage", section);
    if (section == "devices") needs.add("device.read", section);
    if (section == "devices" && holds_token) needs.add("ipam.sync", section);
    if (section == "ipam_config") needs.add("ipam.sync", section);
    if (section == "app_settings" || section == "model_config") needs.add("settings.manage", section);
  }
  return needs;
}

struct FileRules {
  std::mutex mutex;
  std::map<std::string, BackupFileRule, std::less<>> rules;
};
FileRules& file_rules() {
  static FileRules rules;
  return rules;
}

std::optional<std::string> file_rule_need(std::string_view file, const base::Json& stored, const base::Json& incoming) {
  BackupFileRule rule;
  {
    auto& r = file_rules();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.rules.find(file);
    if (it == r.rules.end()) return std::nullopt;
    rule = it->second;
  }
  return rule(stored, incoming);
}

// Whether the new inventory drops a device the current one holds (by its
// key, or as a whole when it has none): an overwrite that deletes devices.
bool drops_devices(const base::Json& current, const base::Json& next) {
  const base::Json after = device_list(next);
  std::set<std::string> keys;
  for (const auto& device : after)
    if (auto key = device_key(device)) keys.insert(*key);
  for (const auto& device : device_list(current)) {
    auto key = device_key(device);
    if (key ? keys.count(*key) == 0 : std::find(after.begin(), after.end(), device) == after.end()) return true;
  }
  return false;
}

base::Status upsert_backup_role(base::Db& db, const RoleRecord& role) {
  TESS_ASSIGN(auto st, db.prepare(
                           "INSERT INTO roles (id, name, description, permissions_json, builtin, created_at, "
                           "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(id) DO UPDATE SET "
                           "description = excluded.description, permissions_json = excluded.permissions_json, "
                           "updated_at = excluded.updated_at"));
  // The built-in administrator holds every permission whatever the archive
  // says (the store restores it on its next open): the manager check below
  // sees it so.
  const auto& permissions = role.id == kRoleAdmin ? all_permissions() : role.permissions;
  st.bind(1, role.id).bind(2, role.name).bind(3, role.description).bind(4, permissions_json(permissions));
  st.bind(5, static_cast<int64_t>(role.builtin ? 1 : 0)).bind(6, role.created_at).bind(7, base::unix_seconds());
  return st.run();
}

}  // namespace

std::string derive_backup_key(std::string_view password, std::string_view salt) {
  std::string key(32, '\0');
  PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                    reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                    kBackupIterations, EVP_sha256(), static_cast<int>(key.size()),
                    reinterpret_cast<unsigned char*>(key.data()));
  return key;
}

base::Result<base::Json> encrypt_backup_envelope(std::string_view password, std::string_view payload) {
  if (payload.size() > (uint64_t{1} << 36)) return base::err("备份加密失败");
  const std::string salt = random_bytes(kSaltBytes);
  const std::string nonce = random_bytes(kNonceBytes);
  if (salt.empty() || nonce.empty()) return base::err("备份加密失败");
  const std::string key = derive_backup_key(password, salt);

  CipherCtx ctx;
  std::string out(payload.size() + kTagBytes, '\0');
  int len = 0, tail = 0;
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  bool ok = ctx.p && EVP_EncryptInit_ex(ctx.p, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes), nullptr) == 1 &&
            EVP_EncryptInit_ex(ctx.p, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                               reinterpret_cast<const unsigned char*>(nonce.data())) == 1;
  // EVP takes int lengths: feed the payload in slices.
  size_t done = 0;
  while (ok && done < payload.size()) {
    const int n = static_cast<int>(std::min<size_t>(payload.size() - done, 1 << 30));
    ok = EVP_EncryptUpdate(ctx.p, o + done, &len, reinterpret_cast<const unsigned char*>(payload.data()) + done,
                           n) == 1;
    done += static_cast<size_t>(len);
  }
  ok = ok && EVP_EncryptFinal_ex(ctx.p, o + done, &tail) == 1 &&
       EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes), o + done + tail) == 1;
  OPENSSL_cleanse(const_cast<char*>(key.data()), key.size());
  if (!ok) return base::err("备份加密失败");
  out.resize(done + tail + kTagBytes);

  base::Json env = base::Json::object();
  env["ciphertext"] = base::base64_encode(out);
  env["iterations"] = kBackupIterations;
  env["kdf"] = "pbkdf2-sha256";
  env["nonce"] = base::base64_encode(nonce);
  env["salt"] = base::base64_encode(salt);
  return env;
}

base::Result<std::string> write_backup_zip(const base::Json& envelope) {
  const std::string text = base::dump_pretty(base::sorted_keys(envelope), 2);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (!src) {
    std::string msg = zip_error_strerror(&error);
    zip_error_fini(&error);
    return base::err(msg);
  }
  zip_t* za = zip_open_from_source(src, ZIP_TRUNCATE, &error);
  if (!za) {
    std::string msg = zip_error_strerror(&error);
    zip_error_fini(&error);
    zip_source_free(src);
    return base::err(msg);
  }
  zip_error_fini(&error);
  zip_source_keep(src);
  auto fail = [&](std::string msg) -> base::Result<std::string> {
    zip_discard(za);
    zip_source_free(src);
    return base::err(std::move(msg));
  };

  zip_source_t* entry = zip_source_buffer(za, text.data(), text.size(), 0);
  if (!entry) return fail(zip_text(za));
  zip_int64_t idx = zip_file_add(za, kBackupEntry, entry, ZIP_FL_ENC_UTF_8);
  if (idx < 0) {
    zip_source_free(entry);
    return fail(zip_text(za));
  }
  zip_uint16_t dtime = 0, ddate = 0;
  dos_time(std::time(nullptr), dtime, ddate);
  const auto i = static_cast<zip_uint64_t>(idx);
  if (zip_set_file_compression(za, i, ZIP_CM_DEFLATE, 0) != 0 || zip_file_set_dostime(za, i, dtime, ddate, 0) != 0 ||
      zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_UNIX, (0100644u) << 16) != 0)
    return fail(zip_text(za));
  if (zip_close(za) != 0) return fail(zip_text(za));

  std::string bytes;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_source_stat(src, &st) != 0 || zip_source_open(src) != 0) {
    std::string msg = zip_error_strerror(zip_source_error(src));
    zip_source_free(src);
    return base::err(msg);
  }
  bytes.resize(st.size);
  zip_int64_t got = zip_source_read(src, bytes.data(), bytes.size());
  zip_source_close(src);
  std::string msg = got < 0 ? zip_error_strerror(zip_source_error(src)) : "";
  zip_source_free(src);
  if (got < 0 || static_cast<zip_uint64_t>(got) != st.size) return base::err(msg.empty() ? "ZIP 写入不完整" : msg);
  set_version_made_by(bytes);
  return bytes;
}

namespace {
std::string backup_too_large() { return "备份文件超过 " + mib_text(kMaxBackupBytes) + " 上限"; }

base::Result<base::Json> backup_archive_envelope(std::string bytes);
}  // namespace

base::Result<base::Json> read_backup_archive(const std::filesystem::path& path) {
  TESS_ASSIGN(auto bytes, base::read_regular_file(path, kMaxBackupBytes, backup_too_large()));
  return backup_archive_envelope(std::move(bytes));
}

namespace {
base::Result<base::Json> backup_archive_envelope(std::string bytes) {
  base::ZipEntry entry;
  {
    TESS_ASSIGN(auto zip, base::ZipArchive::open(std::move(bytes)));
    entry = zip->read(kBackupEntry, kMaxBackupBytes);
  }
  switch (entry.status) {
    case base::ZipEntry::Status::ok:
      break;
    case base::ZipEntry::Status::missing:
      return base::err("specified file not found in archive");
    case base::ZipEntry::Status::too_large:
      return base::err(std::string("备份条目 ") + kBackupEntry + " 解压后超过 " + mib_text(kMaxBackupBytes) + " 上限");
    case base::ZipEntry::Status::unreadable:
      return base::err(entry.error);
  }
  // The envelope is a few short members and one long text: a tree much
  // larger than its text is no envelope.
  return base::parse_json_bounded(entry.data, entry.data.size() + (size_t{1} << 20));
}

// The archive the user chose, read through the descriptor its check opened.
base::Result<base::Json> read_user_backup_archive(command::AppHandle& app, const std::string& path) {
  TESS_ASSIGN(auto opened, command::open_user_file(app, path));
  if (opened.error != 0) return base::err("无法读取文件 " + path + ": " + std::strerror(opened.error));
  TESS_ASSIGN(auto bytes, base::read_descriptor(opened.fd.get(), kMaxBackupBytes, backup_too_large(), path));
  return backup_archive_envelope(std::move(bytes));
}
}  // namespace

base::Result<std::string> decrypt_backup_envelope(const base::Json& envelope, std::string_view password) {
  TESS_ASSIGN(auto salt, envelope_bytes(envelope, "salt", "备份 salt 无效"));
  TESS_ASSIGN(auto nonce, envelope_bytes(envelope, "nonce", "备份 nonce 无效"));
  TESS_ASSIGN(auto sealed, envelope_bytes(envelope, "ciphertext", "备份密文无效"));
  if (nonce.size() != kNonceBytes) return base::err("备份 nonce 无效");
  if (sealed.size() < kTagBytes) return base::err(kWrongPassword);
  const std::string key = derive_backup_key(password, salt);
  const size_t n = sealed.size() - kTagBytes;
  std::string plain(n, '\0');

  CipherCtx ctx;
  int len = 0, tail = 0;
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  const auto* in = reinterpret_cast<const unsigned char*>(sealed.data());
  bool ok = ctx.p && EVP_DecryptInit_ex(ctx.p, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes), nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.p, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                               reinterpret_cast<const unsigned char*>(nonce.data())) == 1;
  size_t done = 0;
  while (ok && done < n) {
    const int step = static_cast<int>(std::min<size_t>(n - done, 1 << 30));
    ok = EVP_DecryptUpdate(ctx.p, out + done, &len, in + done, step) == 1;
    done += static_cast<size_t>(len);
  }
  // The tag is checked (in constant time) by the final step; nothing
  // decrypted leaves this function unless it matches.
  ok = ok &&
       EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes),
                           const_cast<unsigned char*>(in + n)) == 1 &&
       EVP_DecryptFinal_ex(ctx.p, out + done, &tail) == 1;
  OPENSSL_cleanse(const_cast<char*>(key.data()), key.size());
  if (!ok) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return base::err(kWrongPassword);
  }
  plain.resize(done + tail);
  return plain;
}

base::Result<base::Json> backup_payload_data(std::string_view plaintext) {
  auto parsed = base::parse_json_bounded(plaintext, kMaxBackupTreeBytes);
  if (!parsed.ok()) return base::err("备份内容格式错误: " + parsed.error());
  base::Json& payload = parsed.value();
  if (!payload.is_object()) return base::err("备份缺少 data 字段");
  auto it = payload.find("data");
  if (it == payload.end() || !it->is_object()) return base::err("备份缺少 data 字段");
  return std::move(*it);
}

std::string backup_timestamp(int64_t unix_nanos) {
  int64_t secs = unix_nanos / 1000000000;
  int64_t frac = unix_nanos % 1000000000;
  if (frac < 0) {
    frac += 1000000000;
    secs -= 1;
  }
  const std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = buf;
  if (frac != 0) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%09lld", static_cast<long long>(frac));
    std::string f = digits;
    if (f.compare(3, 6, "000000") == 0) f.resize(3);
    else if (f.compare(6, 3, "000") == 0) f.resize(6);
    out += "." + f;
  }
  return out + "+00:00";
}

void register_backup_file_rule(std::string file, BackupFileRule rule) {
  auto& r = file_rules();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.rules[std::move(file)] = std::move(rule);
}

std::optional<std::string> backup_section_file(std::string_view section) {
  static const std::map<std::string, std::string, std::less<>> files = {
      {"devices", "devices.json"},
      {"ipam_config", "ipam_sources.json"},
      {"app_settings", "app-settings.json"},
      {"model_config", "model-config.json"},
      {"scheduled_backups", "scheduled-backups.json"},
  };
  auto it = files.find(section);
  if (it == files.end()) return std::nullopt;
  return it->second;
}

base::Result<base::Json> merge_devices_json(const std::optional<base::Json>& current_doc, const base::Json& backup) {
  base::Json current = current_doc ? *current_doc : base::Json{{"devices", base::Json::array()}};
  if (current.is_null()) current = base::Json::object();
  if (!current.is_object()) return base::err("当前 devices.json 不是 JSON 对象，无法合并设备清单");

  base::Json kept = base::Json::array();
  std::set<std::string> seen;
  for (const base::Json* list : {static_cast<const base::Json*>(&current), &backup}) {
    for (const auto& device : device_list(*list)) {
      auto key = device_key(device);
      if (key && !seen.insert(*key).second) continue;
      kept.push_back(device);
    }
  }
  auto inv = current.find("devices");
  if (inv != current.end() && inv->is_object()) {
    (*inv)["devices"] = std::move(kept);
  } else {
    current["devices"] = base::Json{{"devices", std::move(kept)}};
  }
  return current;
}

base::Result<BackupResult> export_backup(command::AppHandle& app, const BackupExportRequest& request) {
  TESS_TRY(check_password(request.password));
  TESS_TRY(base::check_path_bytes(request.output_path));
  std::filesystem::path out_path(request.output_path);
  if (request.output_path.empty() || !out_path.is_absolute())
    return base::err("导出路径必须是绝对路径: " + request.output_path);
  std::error_code ec;
  if (std::filesystem::is_directory(out_path, ec)) return base::err("导出路径是一个文件夹: " + request.output_path);
  TESS_TRY(app.check_user_path(request.output_path, command::PathUse::Write));
  TESS_ASSIGN(auto dir, app.data_dir());
  std::optional<base::Json> inventory;
  if (std::find(request.sections.begin(), request.sections.end(), "devices") != request.sections.end())
    if (auto file = backup_section_file("devices")) inventory = read_json_file(dir / *file);
  TESS_TRY(refuse_what_caller_lacks(app, export_needs(request.sections, inventory), "备份导出被拒绝，未写出任何内容："));
  TESS_ASSIGN(auto db, open_commercial_db(app));

  base::Json data = base::Json::object();
  for (const auto& section : request.sections) {
    if (section == "users_roles") {
      TESS_ASSIGN(auto roles, load_roles(db));
      TESS_ASSIGN(auto users, load_users(db));
      data[section] = base::Json{{"roles", base::write(roles)}, {"users", base::write(users)}};
    } else if (auto file = backup_section_file(section)) {
      if (auto doc = read_json_file(dir / *file)) data[section] = std::move(*doc);
    }
  }
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  base::Json payload = base::Json::object();
  payload["created_at"] = backup_timestamp(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
  payload["data"] = std::move(data);
  payload["product"] = "Tessaline";
  payload["sections"] = request.sections;
  payload["version"] = 1;
  const std::string plain = base::dump(base::sorted_keys(payload));

  TESS_ASSIGN(auto envelope, encrypt_backup_envelope(request.password, plain));
  TESS_ASSIGN(auto archive, write_backup_zip(envelope));
  TESS_TRY(command::write_user_file(app, request.output_path, archive));
  (void)write_audit_log(app, "system", "backup.exported", "data_backup", base::Json{{"path", request.output_path}});
  return BackupResult{true, request.output_path, request.sections, "配置备份已导出"};
}

base::Result<BackupImportResult> import_backup(command::AppHandle& app, const BackupImportRequest& request) {
  TESS_TRY(check_password(request.password));
  TESS_TRY(base::check_path_bytes(request.input_path));
  TESS_TRY(app.check_user_path(request.input_path, command::PathUse::Read));
  // Each form of the backup is let go once the next one is made: archive,
  // envelope, plain text, tree.
  std::string plain;
  {
    TESS_ASSIGN(auto envelope, read_user_backup_archive(app, request.input_path));
    TESS_ASSIGN(auto opened, decrypt_backup_envelope(envelope, request.password));
    plain = std::move(opened);
  }
  auto parsed = backup_payload_data(plain);
  OPENSSL_cleanse(plain.data(), plain.size());
  std::string().swap(plain);
  TESS_ASSIGN(auto data, std::move(parsed));
  TESS_ASSIGN(auto dir, app.data_dir());

  // Everything is worked out and checked before anything is written.
  std::vector<PlannedFile> files;
  bool roles_section = false;
  std::vector<RoleRecord> roles;
  std::vector<std::string> restored;
  Needs needs;
  for (const auto& section : request.sections) {
    auto member = data.find(section);
    if (member == data.end()) continue;
    if (std::find(restored.begin(), restored.end(), section) == restored.end() &&
        (section == "users_roles" || backup_section_file(section)))
      restored.push_back(section);
    if (section == "users_roles") {
      roles_section = true;
      needs.add(kUserManage, section);
      if (!member->is_object()) continue;
      auto list = member->find("roles");
      if (list == member->end() || !list->is_array()) continue;
      for (const auto& element : *list) {
        TESS_ASSIGN(auto role, base::read<RoleRecord>(element));
        roles.push_back(std::move(role));
      }
      continue;
    }
    auto file = backup_section_file(section);
    if (!file) continue;
    PlannedFile* planned = nullptr;
    for (auto& f : files)
      if (f.name == *file) planned = &f;
    if (!planned) {
      PlannedFile f;
      f.name = *file;
      f.section = section;
      f.target = dir / *file;
      std::error_code ec;
      if (std::filesystem::exists(f.target, ec)) {
        TESS_ASSIGN(auto before, base::read_file(f.target));
        f.before = std::move(before);
      }
      files.push_back(std::move(f));
      planned = &files.back();
    }
    if (section == "devices" && request.strategy == "merge") {
      // A section listed twice merges into what the first one left.
      std::optional<base::Json> current;
      if (const auto& text = planned->text ? planned->text : planned->before) {
        auto parsed = base::parse_json(*text);
        if (parsed.ok()) current = std::move(parsed).value();
      }
      TESS_ASSIGN(auto merged, merge_devices_json(current, *member));
      planned->doc = std::move(merged);
    } else {
      planned->doc = *member;
    }
    planned->text = store_text(*planned->doc);
    if (section == "devices") needs.add("device.write", section);
    if (section == "ipam_config") needs.add("ipam.sync", section);
  }
  for (const auto& f : files) {
    base::Json stored = base::Json::object();
    if (f.before) {
      auto parsed = base::parse_json(*f.before);
      if (parsed.ok()) stored = std::move(parsed).value();
    }
    if (f.section == "devices" && drops_devices(stored, *f.doc)) needs.add("device.delete", f.section);
    if (auto permission = file_rule_need(f.name, stored, *f.doc)) needs.add(*permission, f.section);
  }
  TESS_TRY(refuse_what_caller_lacks(app, needs, "备份导入被拒绝，未写入任何内容："));

  std::optional<base::Db> db;
  std::optional<base::Transaction> tx;
  if (roles_section) {
    TESS_ASSIGN(auto opened, open_commercial_db(app));
    db.emplace(std::move(opened));
    TESS_ASSIGN(auto begun, base::Transaction::begin(*db));
    tx.emplace(std::move(begun));
    for (const auto& role : roles) TESS_TRY(upsert_backup_role(*db, role));
    // As a role's own save: an import never leaves nobody to manage users.
    TESS_TRY(ensure_user_manager_remains(*db));
  }

  for (auto& f : files) {
    auto temp = base::write_temp_beside(f.target, *f.text);
    if (!temp.ok()) {
      remove_temps(files);
      return std::move(temp).take_error();
    }
    f.temp = std::move(temp).value();
  }
  auto undo = [&] {
    for (auto it = files.rbegin(); it != files.rend(); ++it) put_back(*it);
    remove_temps(files);
  };
  for (auto& f : files) {
    if (::rename(f.temp.c_str(), f.target.c_str()) != 0) {
      const std::string why = std::strerror(errno);
      undo();
      return base::err("无法写入文件 " + f.target.string() + ": " + why);
    }
    f.temp.clear();
    f.replaced = true;
  }
  if (tx) {
    auto committed = tx->commit();
    if (!committed.ok()) {
      undo();
      return std::move(committed).take_error();
    }
  }
  tx.reset();
  db.reset();

  std::vector<std::string> written;
  for (const auto& f : files) written.push_back(f.name);
  if (!written.empty()) app.store_files_replaced(written);
  (void)write_audit_log(app, "system", "backup.imported", "data_backup",
                        base::Json{{"path", request.input_path}, {"strategy", request.strategy}});
  return BackupImportResult{true, request.input_path, request.sections, "配置备份已导入", std::move(restored)};
}

}  // namespace accounts
