#include "accounts/roles.h"

#include <algorithm>

#include "accounts/store.h"
#include "accounts/users.h"
#include "base/ids.h"
#include "base/rows.h"
#include "base/text.h"
#include "command/app_handle.h"

namespace accounts {

namespace {

base::Result<bool> role_exists(base::Db& db, const std::string& id) {
  TESS_ASSIGN(auto q, db.prepare("SELECT 1 FROM roles WHERE id = ?1"));
  q.bind(1, id);
  return q.step();
}

}  // namespace

base::Result<std::vector<RoleRecord>> load_roles(base::Db& db) {
  TESS_ASSIGN(auto q, db.prepare("SELECT id, name, description, permissions_json, builtin, created_at, "
                                 "updated_at FROM roles ORDER BY builtin DESC, name ASC"));
  return base::map_rows(q, [](base::Row& r) {
    return RoleRecord{r.text(0), r.text(1), r.text(2), parse_permissions(r.text(3)),
                      r.opt_integer(4) == 1, r.integer(5), r.integer(6)};
  });
}

base::Result<std::vector<RoleRecord>> list_roles(command::AppHandle& app) {
  TESS_ASSIGN(auto db, open_commercial_db(app));
  return load_roles(db);
}

base::Result<RoleRecord> upsert_role(command::AppHandle& app, const UpsertRoleRequest& req) {
  TESS_ASSIGN(auto db, open_commercial_db(app));
  const int64_t now = base::unix_seconds();
  const std::string id = req.id ? *req.id : "role-" + base::uuid_v4();
  if (id == kRoleAdmin) {
    auto requested = req.permissions;
    auto full = all_permissions();
    std::sort(requested.begin(), requested.end());
    std::sort(full.begin(), full.end());
    if (requested != full) return base::err("内置 admin 角色权限不可修改。");
  }
  {
    TESS_ASSIGN(auto tx, base::Transaction::begin(db));
    int64_t builtin = 0;
    {
      TESS_ASSIGN(auto q, db.prepare("SELECT builtin FROM roles WHERE id = ?1"));
      q.bind(1, id);
      TESS_ASSIGN(bool row, q.step());
      if (row && !q.is_null(0)) builtin = q.int64(0);
    }
    TESS_ASSIGN(auto up, db.prepare(
                             "INSERT INTO roles (id, name, description, permissions_json, builtin, "
                             "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) "
                             "ON CONFLICT(id) DO UPDATE SET name = excluded.name, "
                             "description = excluded.description, "
                             "permissions_json = excluded.permissions_json, "
                             "updated_at = excluded.updated_at"));
    up.bind(1, id).bind(2, base::trim_unicode(req.name)).bind(3, req.description.value_or(""));
    up.bind(4, permissions_json(req.permissions)).bind(5, builtin).bind(6, now).bind(7, now);
    TESS_TRY(up.run());
    // Taking user.manage from the managers' only role would lock everyone out.
    TESS_TRY(ensure_user_manager_remains(db));
    TESS_TRY(tx.commit());
  }
  (void)write_audit_log(app, "system", "role.upserted", "roles", base::Json{{"role", req.name}});
  TESS_ASSIGN(auto roles, load_roles(db));
  for (auto& r : roles)
    if (r.id == id) return r;
  return base::err("角色保存后未找到");
}

base::Status delete_role(command::AppHandle& app, const std::string& id) {
  if (id == kRoleAdmin) return base::err("内置 admin 角色不可删除。");
  TESS_ASSIGN(auto db, open_commercial_db(app));
  int64_t moved = 0;
  base::Json fallback_json;
  {
    TESS_ASSIGN(auto tx, base::Transaction::begin(db));
    TESS_ASSIGN(bool grants, role_grants_user_manage(db, id));
    TESS_ASSIGN(moved, base::count_rows(db, "SELECT COUNT(*) FROM users WHERE role_id = ?1", id));
    // Holders of a managing role may go to admin; everybody else only ever
    // to the read-only viewer role, never gaining rights.
    std::optional<std::string> fallback;
    if (grants) {
      fallback = kRoleAdmin;
    } else if (id != kRoleViewer) {
      TESS_ASSIGN(bool viewer, role_exists(db, kRoleViewer));
      if (viewer) fallback = kRoleViewer;
    }
    if (!fallback && moved > 0)
      return base::err("该角色仍有 " + std::to_string(moved) +
                       " 个账号，且没有可接收这些账号的只读角色（role-viewer），无法删除。"
                       "请先为这些账号更换角色。");
    if (moved > 0) {
      TESS_ASSIGN(auto up, db.prepare("UPDATE users SET role_id = ?1, updated_at = ?2 WHERE role_id = ?3"));
      up.bind(1, *fallback).bind(2, base::unix_seconds()).bind(3, id);
      TESS_TRY(up.run());
    }
    TESS_ASSIGN(auto del, db.prepare("DELETE FROM roles WHERE id = ?1"));
    del.bind(1, id);
    TESS_TRY(del.run());
    TESS_TRY(ensure_user_manager_remains(db));
    TESS_TRY(tx.commit());
    fallback_json = fallback ? base::Json(*fallback) : base::Json(nullptr);
  }
  (void)write_audit_log(app, "system", "role.deleted", "roles",
                        base::Json{{"id", id}, {"reassigned_users", moved},
                                   {"fallback_role_id", fallback_json}});
  return {};
}

}  // namespace accounts
