#include "accounts/users.h"

#include <set>

#include "accounts/guesses.h"
#include "accounts/offline.h"
#include "accounts/password.h"
#include "accounts/session.h"
#include "accounts/store.h"
#include "base/ids.h"
#include "base/rows.h"
#include "base/text.h"
#include "command/app_handle.h"

namespace accounts {

namespace {

bool holds_user_manage(const std::vector<std::string>& permissions) {
  for (const auto& p : permissions)
    if (p == kUserManage) return true;
  return false;
}

bool blank(const std::optional<std::string>& s) {
  return !s || base::trim_unicode(*s).empty();
}

constexpr const char* kUserColumns =
    "SELECT id, username, display_name, role_id, enabled, created_at, updated_at FROM users ";

UserRecord user_row(base::Row& r) {
  return UserRecord{r.text(0), r.text(1), r.text(2), r.text(3), r.opt_integer(4) == 1,
                    r.integer(5), r.integer(6)};
}

base::Result<std::optional<UserRecord>> find_user(base::Db& db, const std::string& id) {
  return base::query_one(db, std::string(kUserColumns) + "WHERE id = ?1", user_row, id);
}

}  // namespace

base::Result<std::vector<UserRecord>> load_users(base::Db& db) {
  return base::query_all(db, std::string(kUserColumns) + "ORDER BY username ASC", user_row);
}

base::Result<bool> role_grants_user_manage(base::Db& db, const std::string& role_id) {
  TESS_ASSIGN(auto q, db.prepare("SELECT permissions_json FROM roles WHERE id = ?1"));
  q.bind(1, role_id);
  TESS_ASSIGN(bool row, q.step());
  if (!row) return false;
  return holds_user_manage(parse_permissions(q.text(0)));
}

base::Result<int64_t> count_enabled_user_managers(base::Db& db) {
  std::set<std::string> manager_roles;
  {
    TESS_ASSIGN(auto q, db.prepare("SELECT id, permissions_json FROM roles"));
    while (true) {
      TESS_ASSIGN(bool row, q.step());
      if (!row) break;
      if (holds_user_manage(parse_permissions(q.text(1)))) manager_roles.insert(q.text(0));
    }
  }
  TESS_ASSIGN(auto users, load_users(db));
  int64_t n = 0;
  for (const auto& u : users)
    if (u.enabled && manager_roles.count(u.role_id)) ++n;
  return n;
}

namespace {
// Whether saving `user_id` (empty: a new user) with this role and state would
// leave no enabled account that manages users.
base::Result<bool> save_leaves_no_manager(base::Db& db, const std::string& user_id,
                                          const std::string& role_id, bool enabled) {
  TESS_ASSIGN(int64_t n, count_enabled_user_managers(db));
  if (!user_id.empty()) {
    TESS_ASSIGN(auto current, find_user(db, user_id));
    if (current && current->enabled) {
      TESS_ASSIGN(bool was_manager, role_grants_user_manage(db, current->role_id));
      if (was_manager) --n;
    }
  }
  if (enabled) {
    TESS_ASSIGN(bool manager, role_grants_user_manage(db, role_id));
    if (manager) ++n;
  }
  return n < 1;
}
}  // namespace

base::Status ensure_user_manager_remains(base::Db& db) {
  TESS_ASSIGN(int64_t n, count_enabled_user_managers(db));
  if (n < 1) return base::err(kLastManagerText);
  return {};
}

base::Result<std::string> hash_new_password(std::string_view password) {
  TESS_TRY(validate_password_policy(password));
  return hash_password(password);
}

base::Result<std::vector<UserRecord>> list_users(command::AppHandle& app) {
  TESS_ASSIGN(auto db, open_commercial_db(app));
  return load_users(db);
}

base::Result<UserRecord> upsert_user(command::AppHandle& app, const UpsertUserRequest& req) {
  TESS_ASSIGN(auto session, signed_in_session());
  if (req.id && *req.id == session.user_id && !req.enabled)
    return base::err("不能禁用当前登录管理员账号");
  TESS_ASSIGN(auto db, open_commercial_db(app));
  const std::string username = base::trim_unicode(req.username);
  // The last-manager rule answers before any password is looked at; the
  // check inside the transaction below still guards the written state.
  TESS_ASSIGN(bool leaves_none, save_leaves_no_manager(db, req.id.value_or(""), req.role_id, req.enabled));
  if (leaves_none) return base::err(kLastManagerText);

  std::string id;
  if (!req.id) {
    if (blank(req.password)) return base::err("新用户必须设置密码");
    // Hashing happens before the write lock is taken.
    TESS_ASSIGN(auto fresh, prepare_new_user(req.username, req.display_name.value_or(req.username),
                                             req.role_id, *req.password, req.enabled));
    id = fresh.record.id;
    TESS_ASSIGN(auto tx, base::Transaction::begin(db));
    TESS_TRY(write_new_user(db, fresh));
    TESS_TRY(ensure_user_manager_remains(db));
    TESS_TRY(tx.commit());
  } else {
    id = *req.id;
    std::string stored_hash;
    {
      TESS_ASSIGN(auto q, db.prepare("SELECT password_hash FROM users WHERE id = ?1"));
      q.bind(1, id);
      TESS_ASSIGN(bool row, q.step());
      if (!row) return base::err("用户不存在。");
      stored_hash = q.text(0);
    }
    std::optional<std::string> new_hash;  // none: the stored hash stays
    if (!blank(req.password)) {
      if (id == session.user_id) {
        if (!req.current_password || req.current_password->empty())
          return base::err("修改当前账号密码必须输入旧密码。");
        TESS_ASSIGN(bool match, verify_password(*req.current_password, stored_hash));
        if (!match) return base::err(kWrongOldPasswordText);
      }
      TESS_ASSIGN(new_hash, hash_new_password(*req.password));
    }
    TESS_ASSIGN(auto tx, base::Transaction::begin(db));
    TESS_ASSIGN(auto up, db.prepare("UPDATE users SET username = ?1, display_name = ?2, role_id = ?3, "
                                    "enabled = ?4, password_hash = COALESCE(?5, password_hash), "
                                    "updated_at = ?6 WHERE id = ?7"));
    up.bind(1, username).bind(2, req.display_name.value_or(req.username)).bind(3, req.role_id);
    up.bind(4, req.enabled).bind(5, new_hash).bind(6, base::unix_seconds()).bind(7, id);
    TESS_TRY(up.run());
    // The last-manager rule is checked on the written state, before it
    // becomes visible: a refused change rolls back whole.
    TESS_TRY(ensure_user_manager_remains(db));
    TESS_TRY(tx.commit());
  }

  (void)write_audit_log(app, "system", "user.upserted", "users", base::Json{{"username", req.username}});
  TESS_ASSIGN(auto saved, find_user(db, id));
  if (!saved) return base::err("用户保存后未找到");
  return *saved;
}

base::Status delete_user(command::AppHandle& app, const std::string& id) {
  TESS_ASSIGN(auto session, signed_in_session());
  TESS_ASSIGN(auto db, open_commercial_db(app));
  TESS_ASSIGN(auto target, find_user(db, id));
  if (!target) return base::err("用户不存在");
  const std::string username = target->username;
  {
    TESS_ASSIGN(auto tx, base::Transaction::begin(db));
    TESS_ASSIGN(auto del, db.prepare("DELETE FROM users WHERE id = ?1"));
    del.bind(1, id);
    TESS_TRY(del.run());
    if (target->enabled) {
      TESS_ASSIGN(bool grants, role_grants_user_manage(db, target->role_id));
      if (grants) TESS_TRY(ensure_user_manager_remains(db));
    }
    TESS_TRY(tx.commit());
  }
  (void)write_audit_log(app, "system", "user.deleted", "users", base::Json{{"username", username}});
  if (id == session.user_id) TESS_TRY(set_current_session(std::nullopt));
  return {};
}

base::Result<bool> setup_required(command::AppHandle& app) {
  TESS_ASSIGN(auto db, open_commercial_db(app));
  TESS_ASSIGN(auto q, db.prepare("SELECT COUNT(*) FROM users"));
  TESS_ASSIGN(bool row, q.step());
  return !row || q.int64(0) == 0;
}

base::Result<UserRecord> init_admin(command::AppHandle& app, const std::string& username,
                                    const std::string& password) {
  TESS_ASSIGN(auto db, open_commercial_db(app));
  auto count_users = [&db]() -> base::Result<int64_t> {
    TESS_ASSIGN(auto q, db.prepare("SELECT COUNT(*) FROM users"));
    TESS_ASSIGN(bool row, q.step());
    return row ? q.int64(0) : 0;
  };
  TESS_ASSIGN(int64_t before, count_users());
  if (before > 0) return base::err("管理员已初始化");
  // A child's administrators are its master's; a local one would outrank them.
  TESS_ASSIGN(bool child, is_bound_child(app));
  if (child) return base::err("企业子客户端使用主控的账号登录，不能在本机初始化管理员。");
  TESS_ASSIGN(auto fresh, prepare_new_user(username, username, kRoleAdmin, password, true));
  {
    // Count again under the write lock: two first runs never both succeed.
    TESS_ASSIGN(auto tx, base::Transaction::begin(db));
    TESS_ASSIGN(int64_t now_count, count_users());
    if (now_count > 0) return base::err("管理员已初始化");
    TESS_TRY(write_new_user(db, fresh));
    TESS_TRY(tx.commit());
  }
  (void)write_audit_log(app, username, "user.initial_admin_created", "users", base::Json::object());
  const auto& rec = fresh.record;
  TESS_TRY(set_current_session(build_auth_session(rec.id, rec.username, rec.display_name, rec.role_id,
                                                  "admin", all_permissions())));
  return rec;
}

}  // namespace accounts
