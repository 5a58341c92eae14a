#include "accounts/session.h"

#include <mutex>

#include "accounts/audit.h"
#include "accounts/guesses.h"
#include "accounts/offline.h"
#include "accounts/password.h"
#include "accounts/store.h"
#include "base/fs.h"
#include "base/ids.h"
#include "base/rows.h"
#include "base/text.h"
#include "command/app_handle.h"
#include "command/command_registry.h"

namespace accounts {

namespace {

// The process-wide slot; the lock is held only to copy, replace or clear.
struct CachedSession {
  std::mutex mutex;
  std::optional<AuthSession> session;
};

CachedSession& slot() {
  static CachedSession s;
  return s;
}

constexpr const char* kWrongCredentials = kWrongLoginText;

}  // namespace

std::optional<AuthSession> current_session() {
  auto& s = slot();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.session) return std::nullopt;
  if (base::unix_seconds() < s.session->expires_at) return s.session;
  s.session.reset();
  return std::nullopt;
}

base::Status set_current_session(std::optional<AuthSession> value) {
  auto& s = slot();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.session = std::move(value);
  return {};
}

AuthSession build_auth_session(std::string user_id, std::string username, std::string display_name,
                               std::string role_id, std::string role_name,
                               std::vector<std::string> permissions) {
  AuthSession s;
  s.user_id = std::move(user_id);
  s.username = std::move(username);
  s.display_name = std::move(display_name);
  s.role_id = std::move(role_id);
  s.role_name = std::move(role_name);
  s.permissions = std::move(permissions);
  s.login_at = base::unix_seconds();
  s.expires_at = s.login_at + kSessionSeconds;
  return s;
}

base::Result<AuthSession> login_with_password(command::AppHandle& app, std::string_view username,
                                              std::string_view password, bool cache) {
  struct Row {
    std::string id, username, display_name, role_id, password_hash, role_name, permissions;
    std::optional<int64_t> enabled;
  };
  std::optional<Row> row;
  {
    TESS_ASSIGN(auto db, open_commercial_db(app));
    TESS_ASSIGN(row, base::query_one(db,
                                     "SELECT u.id, u.username, u.display_name, u.role_id, "
                                     "u.password_hash, u.enabled, r.name, r.permissions_json "
                                     "FROM users u JOIN roles r ON r.id = u.role_id "
                                     "WHERE u.username = ?1",
                                     [](base::Row& r) {
                                       return Row{r.text(0), r.text(1), r.text(2), r.text(3),
                                                  r.text(4), r.text(6), r.text(7),
                                                  r.opt_integer(5)};
                                     },
                                     base::trim_unicode(username)));
  }
  if (!row) {
    // Same work as a real check, so the answer time does not tell which names exist.
    dummy_verify(password);
    return base::err(kWrongCredentials);
  }
  const base::Json failed_detail = {{"username", row->username}};
  if (!row->enabled || *row->enabled != 1) {
    (void)write_audit_log(app, "system", "auth.login_failed", "auth", failed_detail);
    return base::err(kWrongCredentials);
  }
  TESS_ASSIGN(bool match, verify_password(password, row->password_hash));
  if (!match) {
    (void)write_audit_log(app, "system", "auth.login_failed", "auth", failed_detail);
    return base::err(kWrongCredentials);
  }
  AuthSession session = build_auth_session(row->id, row->username, row->display_name, row->role_id,
                                           row->role_name, parse_permissions(row->permissions));
  if (cache) TESS_TRY(set_current_session(session));
  (void)write_audit_log(app, session.username, "auth.login_succeeded", "auth",
                        base::Json{{"role", session.role_name}});
  return session;
}

base::Status logout(command::AppHandle& app) {
  auto before = current_session();
  const std::string actor = before ? before->username : "system";
  TESS_TRY(set_current_session(std::nullopt));
  // Signed out means signed out after a restart too.
  (void)forget_last_session(app);
  (void)write_audit_log(app, actor, "auth.logout", "auth", base::Json::object());
  return {};
}

base::Result<AuthSession> set_cached_session(command::AppHandle& app, const AuthSession& session) {
  return restore_child_session(app, session);
}

base::Result<AuthSession> signed_in_session() {
  auto session = current_session();
  if (!session) return base::err("请先登录后再操作。");
  return *session;
}

base::Result<AuthSession> require_permission(command::AppHandle& app, std::string_view permission) {
  auto session = current_session();
  if (!session) return base::err("请先登录后再操作。");
  for (const auto& p : session->permissions)
    if (p == permission) return *session;
  (void)write_audit_log(app, session->username, "auth.permission_denied", "auth",
                        base::Json{{"permission", std::string(permission)}});
  return base::err("当前用户缺少权限: " + std::string(permission));
}

base::Result<AuthSession> require_permission(command::Ctx& ctx, std::string_view permission) {
  return require_permission(ctx.app(), permission);
}

}  // namespace accounts
