#include "accounts/password.h"

#include <argon2.h>

#include <cstring>
#include <vector>

#include "base/ids.h"
#include "base/text.h"

namespace accounts {

namespace {

constexpr uint32_t kMemoryKiB = 19456;
constexpr uint32_t kPasses = 2;
constexpr uint32_t kLanes = 1;
constexpr size_t kSaltLen = 16;
constexpr size_t kHashLen = 32;
// Hashes supplied from outside may name any cost; beyond these the library is
// not asked to allocate (treated as refused parameters).
constexpr uint64_t kMaxMemoryKiB = 262144;
constexpr uint64_t kMaxPasses = 64;
constexpr uint64_t kMaxLanes = 16;

bool phc_id_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

// "$<id>[$...]": the shape every PHC string has.
bool looks_like_phc(std::string_view s, std::string_view& id) {
  if (s.size() < 2 || s[0] != '$') return false;
  size_t end = s.find('$', 1);
  id = s.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
  if (id.empty() || id.size() > 32) return false;
  for (char c : id)
    if (!phc_id_char(c)) return false;
  return true;
}

// Reads "m=..,t=..,p=.." from an Argon2 PHC string; false when absent.
bool argon2_costs(std::string_view s, uint64_t& m, uint64_t& t, uint64_t& p) {
  size_t at = s.find("$m=");
  if (at == std::string_view::npos) return false;
  std::string_view rest = s.substr(at + 1);
  rest = rest.substr(0, rest.find('$'));
  m = t = p = 0;
  bool gm = false, gt = false, gp = false;
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string_view part = rest.substr(0, comma);
    if (part.size() < 3 || part[1] != '=') return false;
    uint64_t v = 0;
    for (char c : part.substr(2)) {
      if (c < '0' || c > '9' || v > 1'000'000'000'000ULL) return false;
      v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (part[0] == 'm') m = v, gm = true;
    else if (part[0] == 't') t = v, gt = true;
    else if (part[0] == 'p') p = v, gp = true;
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
  }
  return gm && gt && gp;
}

}  // namespace

base::Result<std::string> hash_password(std::string_view password) {
  TESS_ASSIGN(auto salt, base::os_random_bytes(kSaltLen));
  if (salt.size() != kSaltLen) return base::err("系统随机数源不可用");
  std::vector<char> encoded(
      argon2_encodedlen(kPasses, kMemoryKiB, kLanes, kSaltLen, kHashLen, Argon2_id) + 1);
  int rc = argon2id_hash_encoded(kPasses, kMemoryKiB, kLanes, password.data(), password.size(),
                                 salt.data(), salt.size(), kHashLen, encoded.data(), encoded.size());
  if (rc != ARGON2_OK) return base::err(argon2_error_message(rc));
  return std::string(encoded.data());
}

base::Result<bool> verify_password(std::string_view password, std::string_view stored) {
  std::string_view id;
  if (!looks_like_phc(stored, id)) return base::err(argon2_error_message(ARGON2_DECODING_FAIL));
  argon2_type type;
  if (id == "argon2id") type = Argon2_id;
  else if (id == "argon2i") type = Argon2_i;
  else if (id == "argon2d") type = Argon2_d;
  else return false;  // another algorithm: no match
  uint64_t m = 0, t = 0, p = 0;
  if (!argon2_costs(stored, m, t, p)) return base::err(argon2_error_message(ARGON2_DECODING_FAIL));
  if (m > kMaxMemoryKiB || t > kMaxPasses || p > kMaxLanes) return false;
  const std::string encoded(stored);
  int rc = argon2_verify(encoded.c_str(), password.data(), password.size(), type);
  if (rc == ARGON2_OK) return true;
  if (rc == ARGON2_DECODING_FAIL || rc == ARGON2_DECODING_LENGTH_FAIL ||
      rc == ARGON2_INCORRECT_TYPE || rc == ARGON2_SALT_TOO_SHORT || rc == ARGON2_OUTPUT_TOO_SHORT)
    return base::err(argon2_error_message(rc));
  return false;
}

base::Result<bool> verify_supplied_password(std::string_view password, std::string_view supplied) {
  std::string_view id;
  uint64_t m = 0, t = 0, p = 0;
  if (looks_like_phc(supplied, id) && id.rfind("argon2", 0) == 0 && argon2_costs(supplied, m, t, p) &&
      (m > kMemoryKiB || t > kPasses || p > kLanes))
    return base::err(kCostlierHash);
  return verify_password(password, supplied);
}

void dummy_verify(std::string_view password) {
  // Made once; a real hash with the same costs, so the work matches a login.
  static const std::string dummy = [] {
    auto h = hash_password("tessaline-dummy-password");
    return h.ok() ? h.value() : std::string();
  }();
  if (!dummy.empty()) (void)verify_password(password, dummy);
}

base::Status validate_password_policy(std::string_view password) {
  if (base::utf8_scalar_count(password) < 8)
    return base::err("密码至少 8 位，并需包含大写、小写、数字、特殊字符中的至少 3 类。");
  bool upper = false, lower = false, digit = false, special = false;
  for (unsigned char c : password) {
    if (c >= 'A' && c <= 'Z') upper = true;
    else if (c >= 'a' && c <= 'z') lower = true;
    else if (c >= '0' && c <= '9') digit = true;
    else special = true;  // punctuation, space and every non-ASCII character
  }
  if (upper + lower + digit + special < 3)
    return base::err("密码需包含大写、小写、数字、特殊字符中的至少 3 类。");
  return {};
}

base::Result<NewUser> prepare_new_user(std::string_view username, std::string_view display_name,
                                       std::string_view role_id, std::string_view password,
                                       bool enabled) {
  NewUser u;
  const int64_t now = base::unix_seconds();
  u.record.id = "user-" + base::uuid_v4();
  u.record.username = base::trim_unicode(username);
  u.record.display_name = base::trim_unicode(display_name);
  u.record.role_id = std::string(role_id);
  u.record.enabled = enabled;
  u.record.created_at = now;
  u.record.updated_at = now;
  TESS_TRY(validate_password_policy(password));
  TESS_ASSIGN(u.password_hash, hash_password(password));
  return u;
}

base::Status write_new_user(base::Db& db, const NewUser& u) {
  TESS_ASSIGN(auto ins, db.prepare("INSERT INTO users (id, username, display_name, role_id, "
                                   "password_hash, enabled, created_at, updated_at) "
                                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"));
  const auto& r = u.record;
  ins.bind(1, r.id).bind(2, r.username).bind(3, r.display_name).bind(4, r.role_id);
  ins.bind(5, u.password_hash).bind(6, static_cast<int64_t>(r.enabled ? 1 : 0));
  ins.bind(7, r.created_at).bind(8, r.updated_at);
  return ins.run();
}

base::Result<UserRecord> insert_user(base::Db& db, std::string_view username,
                                     std::string_view display_name, std::string_view role_id,
                                     std::string_view password, bool enabled) {
  TESS_ASSIGN(auto u, prepare_new_user(username, display_name, role_id, password, enabled));
  TESS_TRY(write_new_user(db, u));
  return u.record;
}

}  // namespace accounts
