#include "accounts/testing.h"

#include <stdexcept>

#include "accounts/password.h"
#include "accounts/session.h"
#include "accounts/store.h"
#include "app/test_dispatch.h"
#include "base/ids.h"

namespace accounts::testing {

namespace {
[[noreturn]] void fail(const std::string& what, const std::string& why) {
  throw std::runtime_error("login_with_permissions: " + what + ": " + why);
}
}  // namespace

AuthSession login_with_permissions(app::TestApp& app, std::vector<std::string> permissions,
                                   const std::string& username) {
  auto db = open_commercial_db(app);
  if (!db.ok()) fail("open commercial.db", db.error());
  const std::string role_id = "role-test-" + username;
  const int64_t now = base::unix_seconds();
  auto role = db->prepare(
      "INSERT INTO roles (id, name, description, permissions_json, builtin, created_at, updated_at) "
      "VALUES (?1, ?2, '', ?3, 0, ?4, ?4) ON CONFLICT(id) DO UPDATE SET "
      "permissions_json = excluded.permissions_json, updated_at = excluded.updated_at");
  if (!role.ok()) fail("prepare role", role.error());
  role->bind(1, role_id).bind(2, "test-" + username).bind(3, permissions_json(permissions)).bind(4, now);
  if (auto r = role->run(); !r.ok()) fail("save role", r.error());
  auto del = db->prepare("DELETE FROM users WHERE username = ?1");
  if (!del.ok()) fail("prepare user", del.error());
  del->bind(1, username);
  if (auto r = del->run(); !r.ok()) fail("replace user", r.error());
  auto user = insert_user(db.value(), username, username, role_id, kPassword, true);
  if (!user.ok()) fail("create user", user.error());
  auto session = login_with_password(app, username, kPassword, true);
  if (!session.ok()) fail("log in", session.error());
  return session.value();
}

void logout_everyone() { (void)set_current_session(std::nullopt); }

}  // namespace accounts::testing
