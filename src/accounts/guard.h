// The permission guard and the audit writer: the one way every area checks
// rights and records what it did.
//
// A command's own access (a permission, any signed-in user, or nobody) is a
// column of src/command/commands.def; the dispatcher applies it through this
// guard after the arguments are read and before the handler runs, so a
// handler never checks it again. In a handler:
//
//   #include "accounts/guard.h"
//   TESS_ASSIGN(auto who, accounts::signed_in_session());   // when it needs the user
//   ... do the work ...
//   (void)accounts::write_audit_log(ctx, "system", "ipam.prefix_upserted", "ipam",
//                                   base::Json{{"id", id}});
//
// require_permission remains for checks that depend on the arguments (a
// gateway module, credentials shown only to a stronger permission) and for
// code without a command (servers, background tasks).
//
// - require_permission answers the logged-in session, or refuses with
//   "请先登录后再操作。" (nobody logged in or the session expired; no audit row)
//   or "当前用户缺少权限: <permission>" (after an `auth.permission_denied` row
//   whose detail is {"permission": <permission>}). Return its error unchanged.
// - write_audit_log stores one row in commercial.db. Pass the actor "system":
//   it is replaced by the logged-in user's name (and stays "system" when nobody
//   is logged in). Detail members whose key holds password, token, apikey,
//   api_key, community, privatekey, private_key or secret (ASCII case ignored)
//   are stored as "***" at any depth; still, never pass a secret on purpose.
//   The detail is stored with its keys sorted. Callers usually ignore a failure.
// - current_session() is the cached login of this process (one per process),
//   expired sessions dropped.
// All of them are callable from any thread; the ones taking command::AppHandle&
// serve code without a command context (servers, background tasks).
//
// Tests of other areas log a user in with a chosen permission set through
// "accounts/testing.h" (link tess_accounts_testing):
//   app::TestApp app;
//   accounts::testing::login_with_permissions(app, {"ipam.read"});
//   accounts::testing::logout_everyone();   // nobody logged in
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/record.h"
#include "base/result.h"

namespace command {
class AppHandle;
class Ctx;
}  // namespace command

namespace accounts {

// The logged-in user; valid while now < expires_at (unix seconds).
struct AuthSession {
  std::string user_id;
  std::string username;
  std::string display_name;
  std::string role_id;
  std::string role_name;
  std::vector<std::string> permissions;
  int64_t login_at = 0;
  int64_t expires_at = 0;
};
TESS_RECORD(AuthSession, "AuthSession", TESS_FIELD(user_id), TESS_FIELD(username),
            TESS_FIELD(display_name), TESS_FIELD(role_id), TESS_FIELD(role_name),
            TESS_FIELD(permissions), TESS_FIELD(login_at), TESS_FIELD(expires_at))

base::Result<AuthSession> require_permission(command::Ctx& ctx, std::string_view permission);
base::Result<AuthSession> require_permission(command::AppHandle& app, std::string_view permission);

base::Status write_audit_log(command::Ctx& ctx, std::string_view actor, std::string_view action,
                             std::string_view target, const base::Json& detail);
base::Status write_audit_log(command::AppHandle& app, std::string_view actor, std::string_view action,
                             std::string_view target, const base::Json& detail);

// The rule of TESS_SETUP_OR_PERMISSION for code without a command (a store
// file's guard): the signed-in user holds `permission`, or nobody can sign in
// yet (no account exists and no master is bound). The refusal is
// require_permission's; with `record_refusal` false no audit row is written.
base::Status require_setup_or_permission(command::AppHandle& app, std::string_view permission,
                                         bool record_refusal = true);

// The cached session, expired ones dropped.
std::optional<AuthSession> current_session();

// The signed-in user for a handler the dispatcher has admitted, or
// "请先登录后再操作。" (no audit row) when the session ended meanwhile.
base::Result<AuthSession> signed_in_session();

}  // namespace accounts
