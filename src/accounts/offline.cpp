#include "accounts/offline.h"

#include <mutex>

#include "accounts/guesses.h"
#include "accounts/password.h"
#include "accounts/session.h"
#include "base/fs.h"
#include "base/ids.h"
#include "base/log.h"
#include "command/app_handle.h"

namespace accounts {

namespace {

constexpr size_t kMaxFileBytes = 1024 * 1024;

// {"lastSession": AuthSession | null, "users": [{username, passwordHash, session, cachedAt}]}
struct Entries {
  std::optional<AuthSession> last;
  base::Json users = base::Json::array();
};

// Read-change-write of the file is one step for every writer of this process.
std::mutex& file_mutex() {
  static std::mutex m;
  return m;
}

base::Result<std::filesystem::path> file_path(command::AppHandle& app) {
  TESS_ASSIGN(auto dir, app.data_dir());
  return dir / kChildSessionsFileName;
}

std::optional<AuthSession> session_of(const base::Json& j) {
  auto s = base::read<AuthSession>(j);
  if (!s.ok()) return std::nullopt;
  return std::move(s).value();
}

// A damaged file holds nothing to vouch for: it reads as empty.
base::Result<Entries> load(command::AppHandle& app) {
  TESS_ASSIGN(auto path, file_path(app));
  Entries out;
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return out;
  TESS_ASSIGN(auto text, base::read_regular_file(path, kMaxFileBytes, "子客户端登录记录文件过大。"));
  auto parsed = base::parse_json(text);
  if (!parsed.ok() || !parsed->is_object()) return out;
  const base::Json& j = parsed.value();
  if (j.contains("lastSession")) out.last = session_of(j["lastSession"]);
  if (j.contains("users") && j["users"].is_array()) out.users = j["users"];
  return out;
}

base::Status save(command::AppHandle& app, const Entries& e) {
  TESS_ASSIGN(auto path, file_path(app));
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  const base::Json file{{"lastSession", e.last ? base::write(*e.last) : base::Json(nullptr)}, {"users", e.users}};
  TESS_TRY(base::write_file_atomic(path, base::dump_pretty(file, 2)));
  std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::replace, ec);
  return {};
}

bool same_session(const AuthSession& a, const AuthSession& b) {
  return a.user_id == b.user_id && a.username == b.username && a.display_name == b.display_name &&
         a.role_id == b.role_id && a.role_name == b.role_name && a.permissions == b.permissions &&
         a.login_at == b.login_at && a.expires_at == b.expires_at;
}

constexpr const char* kNotChild = "本机不是已绑定主控的企业子客户端，无法使用主控账号登录。";

}  // namespace

base::Result<bool> is_bound_child(command::AppHandle& app) {
  TESS_ASSIGN(auto dir, app.data_dir());
  std::error_code ec;
  return std::filesystem::is_regular_file(dir / kChildBindingFileName, ec);
}

base::Result<AuthSession> install_master_session(command::AppHandle& app, const AuthSession& session,
                                                 std::string_view password) {
  TESS_ASSIGN(bool child, is_bound_child(app));
  if (!child) return base::err(kNotChild);
  std::lock_guard<std::mutex> lock(file_mutex());
  TESS_ASSIGN(auto entries, load(app));
  TESS_TRY(set_current_session(session));
  entries.last = session;
  base::Json users = base::Json::array();
  auto verifier = hash_password(password);
  if (verifier.ok()) {
    users.push_back(base::Json{{"cachedAt", base::unix_seconds()},
                               {"passwordHash", verifier.value()},
                               {"session", base::write(session)},
                               {"username", session.username}});
  } else {
    base::log_line("Enterprise Child", "offline verifier not kept: " + verifier.error());
  }
  for (const auto& u : entries.users) {
    if (users.size() >= kMaxOfflineEntries) break;
    if (u.is_object() && u.value("username", std::string()) != session.username) users.push_back(u);
  }
  entries.users = std::move(users);
  auto saved = save(app, entries);
  if (!saved.ok()) base::log_line("Enterprise Child", "sign-in record not saved: " + saved.error());
  return session;
}

base::Result<AuthSession> offline_login(command::AppHandle& app, std::string_view username,
                                        std::string_view password) {
  TESS_ASSIGN(bool child, is_bound_child(app));
  if (!child) return base::err(kNotChild);
  std::lock_guard<std::mutex> lock(file_mutex());
  TESS_ASSIGN(auto entries, load(app));
  base::Json* entry = nullptr;
  for (auto& u : entries.users)
    if (u.is_object() && u.value("username", std::string()) == username) entry = &u;
  if (!entry)
    return base::err("主控不可达，且本机没有该子账号的离线登录缓存。请先在主控可达时登录一次。");
  const auto cached_at = entry->value("cachedAt", int64_t{0});
  auto stored = session_of(entry->value("session", base::Json(nullptr)));
  const std::string hash = entry->value("passwordHash", std::string());
  if (!stored || hash.empty()) {
    dummy_verify(password);
    return base::err(kWrongOfflineLoginText);
  }
  TESS_ASSIGN(bool match, verify_password(password, hash));
  if (!match) return base::err(kWrongOfflineLoginText);
  // Counted from the last online sign-in; offline ones do not extend it.
  if (base::unix_seconds() - cached_at > kOfflineEntrySeconds)
    return base::err("离线登录缓存已过期，请在主控可达时重新登录。");
  AuthSession renewed = *stored;
  renewed.login_at = base::unix_seconds();
  renewed.expires_at = renewed.login_at + kSessionSeconds;
  TESS_TRY(set_current_session(renewed));
  (*entry)["session"] = base::write(renewed);
  entries.last = renewed;
  auto saved = save(app, entries);
  if (!saved.ok()) base::log_line("Enterprise Child", "sign-in record not saved: " + saved.error());
  return renewed;
}

base::Result<AuthSession> restore_child_session(command::AppHandle& app, const AuthSession& session) {
  constexpr const char* kUnverified =
      "无法核实该登录会话：只能恢复本机核心在已验证的登录中建立的会话，请重新登录。";
  TESS_ASSIGN(bool child, is_bound_child(app));
  if (!child) return base::err(kUnverified);
  std::lock_guard<std::mutex> lock(file_mutex());
  TESS_ASSIGN(auto entries, load(app));
  if (!entries.last || !same_session(*entries.last, session) || base::unix_seconds() >= session.expires_at)
    return base::err(kUnverified);
  TESS_TRY(set_current_session(session));
  return session;
}

base::Result<bool> session_installed_for_child(command::AppHandle& app) {
  auto now = current_session();
  if (!now || base::unix_seconds() >= now->expires_at) return false;
  TESS_ASSIGN(bool child, is_bound_child(app));
  if (!child) return false;
  std::lock_guard<std::mutex> lock(file_mutex());
  TESS_ASSIGN(auto entries, load(app));
  return entries.last.has_value() && same_session(*entries.last, *now);
}

base::Status forget_last_session(command::AppHandle& app) {
  std::lock_guard<std::mutex> lock(file_mutex());
  TESS_ASSIGN(auto path, file_path(app));
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return {};
  TESS_ASSIGN(auto entries, load(app));
  if (!entries.last) return {};
  entries.last.reset();
  return save(app, entries);
}

base::Status forget_child_sessions(command::AppHandle& app) {
  std::lock_guard<std::mutex> lock(file_mutex());
  TESS_ASSIGN(auto path, file_path(app));
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (ec) return base::err("无法删除子客户端登录记录: " + ec.message());
  return {};
}

}  // namespace accounts
