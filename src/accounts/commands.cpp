#include <variant>

#include "accounts/audit.h"
#include "accounts/backup.h"
#include "accounts/guesses.h"
#include "accounts/offline.h"
#include "accounts/password.h"
#include "accounts/recovery.h"
#include "accounts/roles.h"
#include "accounts/session.h"
#include "accounts/users.h"
#include "base/text.h"
#include "command/command_registry.h"

namespace accounts {

namespace {
// How a try of a guessed secret went: `wrong` is the refusal of a wrong guess.
template <class R>
Attempt judged(R&& result, std::string_view wrong) {
  using Outcome = GuessThrottle::Outcome;
  const Outcome outcome = result.ok() ? Outcome::Right : result.error() == wrong ? Outcome::Wrong : Outcome::Neither;
  return Attempt{command::detail::to_answer(std::forward<R>(result)), outcome};
}

// The table's access rule of every command, applied by the dispatcher.
base::Status admit(command::AppHandle& app, const command::CommandEntry& entry) {
  switch (entry.access) {
    case command::Access::None:
      return {};
    case command::Access::Session:
      if (!current_session()) return base::err("请先登录后再操作。");
      return {};
    case command::Access::SetupOrPermission:
      return require_setup_or_permission(app, entry.permission);
    case command::Access::Permission:
      break;
  }
  TESS_TRY(require_permission(app, entry.permission));
  return {};
}
}  // namespace

base::Status require_setup_or_permission(command::AppHandle& app, std::string_view permission, bool record_refusal) {
  // The session first: a signed-in holder is admitted without opening the store.
  if (auto session = current_session()) {
    if (permission.empty()) return {};
    for (const auto& p : session->permissions)
      if (p == permission) return {};
  }
  // Fresh: nobody has an account to sign in with and no master decides.
  TESS_ASSIGN(bool no_accounts, setup_required(app));
  TESS_ASSIGN(bool child, is_bound_child(app));
  if (no_accounts && !child) return {};
  // A holder was admitted above: what is left is refused.
  if (permission.empty()) return base::err("请先登录后再操作。");
  if (!record_refusal)
    return base::err(current_session() ? "当前用户缺少权限: " + std::string(permission) : "请先登录后再操作。");
  TESS_TRY(require_permission(app, permission));
  return {};
}

void register_commands(command::CommandRegistry& r) {
  r.set_access_guard(admit);
  r.add("commercial_login", [](command::Ctx& ctx, std::string username, std::string password) {
    return slowed_try(ctx.app(), username, [app = &ctx.app(), username, password] {
      return judged(login_with_password(*app, username, password, true), kWrongLoginText);
    });
  });
  r.add("commercial_logout", [](command::Ctx& ctx) -> base::Status { return logout(ctx.app()); });
  r.add("commercial_current_session", [](command::Ctx&) -> base::Result<base::Json> {
    auto s = current_session();
    return s ? base::write(*s) : base::Json(nullptr);
  });
  r.add("commercial_set_cached_session",
        [](command::Ctx& ctx, AuthSession session) -> base::Result<AuthSession> {
          return set_cached_session(ctx.app(), session);
        });
  r.add("commercial_offline_login", [](command::Ctx& ctx, std::string username, std::string password) {
    return slowed_try(ctx.app(), username, [app = &ctx.app(), username, password] {
      return judged(offline_login(*app, username, password), kWrongOfflineLoginText);
    });
  });
  r.add("commercial_hash_offline_password",
        [](command::Ctx&, std::string password) -> base::Result<std::string> {
          return hash_new_password(password);
        });
  r.add("commercial_verify_offline_password",
        [](command::Ctx&, std::string password, std::string password_hash) -> base::Result<bool> {
          return verify_supplied_password(password, password_hash);
        });
  r.add("commercial_record_audit",
        [](command::Ctx& ctx, std::string action, std::string target, base::Json detail) -> base::Status {
          return record_audit(ctx.app(), action, target, detail);
        });
  r.add("commercial_list_audit_logs",
        [](command::Ctx& ctx, std::optional<std::string> filter)
            -> base::Result<std::vector<AuditLogRecord>> { return list_audit_logs(ctx.app(), filter); });
  r.add("commercial_set_audit_retention",
        [](command::Ctx& ctx, std::optional<uint32_t> days) -> base::Result<std::optional<uint32_t>> {
          return set_audit_retention_days(ctx.app(), days);
        });
  r.add("commercial_export_audit_csv",
        [](command::Ctx& ctx, std::string output_path) -> base::Result<BackupResult> {
          return export_audit_csv(ctx.app(), output_path);
        });
  r.add("commercial_export_backup",
        [](command::Ctx& ctx, BackupExportRequest request) -> base::Result<BackupResult> {
          return export_backup(ctx.app(), request);
        });
  r.add("commercial_import_backup",
        [](command::Ctx& ctx, BackupImportRequest request) -> base::Result<BackupImportResult> {
          return import_backup(ctx.app(), request);
        });
  r.add("commercial_setup_required",
        [](command::Ctx& ctx) -> base::Result<bool> { return setup_required(ctx.app()); });
  r.add("commercial_init_admin",
        [](command::Ctx& ctx, std::string username, std::string password) -> base::Result<UserRecord> {
          return init_admin(ctx.app(), username, password);
        });
  r.add("commercial_list_users", [](command::Ctx& ctx) -> base::Result<std::vector<UserRecord>> {
    return list_users(ctx.app());
  });
  r.add("commercial_upsert_user", [](command::Ctx& ctx, UpsertUserRequest request) -> command::Answer {
    // Changing one's own password checks the current one: a guess at the
    // account's password like a sign-in's, counted and slowed with them.
    auto session = current_session();
    const bool own_password = session && request.id && *request.id == session->user_id && request.password &&
                              !base::trim_unicode(*request.password).empty();
    if (!own_password) return command::detail::to_answer(upsert_user(ctx.app(), request));
    return slowed_try(ctx.app(), session->username, [app = &ctx.app(), request = std::move(request)] {
      return judged(upsert_user(*app, request), kWrongOldPasswordText);
    });
  });
  r.add("commercial_delete_user",
        [](command::Ctx& ctx, std::string id) -> base::Status { return delete_user(ctx.app(), id); });
  r.add("commercial_list_roles", [](command::Ctx& ctx) -> base::Result<std::vector<RoleRecord>> {
    return list_roles(ctx.app());
  });
  r.add("commercial_upsert_role",
        [](command::Ctx& ctx, UpsertRoleRequest request) -> base::Result<RoleRecord> {
          return upsert_role(ctx.app(), request);
        });
  r.add("commercial_delete_role",
        [](command::Ctx& ctx, std::string id) -> base::Status { return delete_role(ctx.app(), id); });
  r.add("commercial_generate_recovery_codes",
        [](command::Ctx& ctx, std::string user_id, std::string current_password) -> command::Answer {
          // The acting user's own password, counted with that account's sign-in guesses.
          auto session = current_session();
          if (!session) return command::detail::to_answer(generate_recovery_codes(ctx.app(), user_id, current_password));
          return slowed_try(ctx.app(), session->username, [app = &ctx.app(), user_id, current_password] {
            return judged(generate_recovery_codes(*app, user_id, current_password), kWrongCurrentPasswordText);
          });
        });
  r.add("commercial_get_recovery_code_status",
        [](command::Ctx& ctx, std::string user_id) -> base::Result<RecoveryCodeStatus> {
          return recovery_code_status(ctx.app(), user_id);
        });
  r.add("commercial_reset_password_with_recovery_code", [](command::Ctx& ctx, RecoveryPasswordResetRequest request) {
    const std::string account = request.username;
    return slowed_try(ctx.app(), account, [app = &ctx.app(), request = std::move(request)] {
      return judged(reset_password_with_recovery_code(*app, request), kWrongRecoveryCodeText);
    });
  });
}

}  // namespace accounts
