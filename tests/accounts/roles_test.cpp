#include "helpers.h"

namespace accounts_test {
namespace {

Json role_req(Json r) { return Json{{"request", std::move(r)}}; }

Json find_role(const Json& list, const std::string& id) {
  for (auto& r : list)
    if (r["id"] == id) return r;
  return nullptr;
}

TEST_F(AccountsTest, RoleListOrderAndAdminProtection) {
  init_root();
  ok_value(app.call("commercial_upsert_role", role_req({{"name", "Auditor"}, {"permissions", {"audit.read"}}})));
  auto list = ok_value(app.call("commercial_list_roles"));
  std::vector<std::string> names;
  for (auto& r : list) names.push_back(r["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"viewer", "Auditor", "admin", "operator"}));

  Json perms = Json::array();
  for (auto& p : accounts::all_permissions()) perms.push_back(p);
  Json short_list = perms;
  short_list.erase(short_list.size() - 1);
  EXPECT_EQ(app.call("commercial_upsert_role",
                     role_req({{"id", "role-admin"}, {"name", "admin"}, {"permissions", short_list}})).error,
            "内置 admin 角色权限不可修改。");
  Json doubled = short_list;
  doubled.push_back("device.read");
  EXPECT_EQ(app.call("commercial_upsert_role",
                     role_req({{"id", "role-admin"}, {"name", "admin"}, {"permissions", doubled}})).error,
            "内置 admin 角色权限不可修改。");
  Json reversed = Json::array();
  for (auto it = perms.rbegin(); it != perms.rend(); ++it) reversed.push_back(*it);
  auto saved = ok_value(app.call("commercial_upsert_role",
                                 role_req({{"id", "role-admin"}, {"name", " boss "}, {"permissions", reversed}})));
  EXPECT_EQ(saved["name"], "boss");
  EXPECT_EQ(saved["description"], "");
  EXPECT_EQ(audit_rows(app).back().detail, R"({"role":" boss "})");
  EXPECT_EQ(app.call("commercial_delete_role", Json{{"id", "role-admin"}}).error, "内置 admin 角色不可删除。");
}

TEST_F(AccountsTest, RoleIdsNamesAndBuiltinFlag) {
  init_root();
  auto a = ok_value(app.call("commercial_upsert_role", role_req({{"name", "ops2"}, {"permissions", Json::array()}})));
  EXPECT_EQ(a["id"].get<std::string>().rfind("role-", 0), 0u);
  EXPECT_EQ(a["id"].get<std::string>().size(), 41u);
  EXPECT_EQ(a["builtin"], false);
  EXPECT_FALSE(app.call("commercial_upsert_role", role_req({{"name", "ops2"}, {"permissions", Json::array()}})).ok);
  auto fixed = ok_value(app.call("commercial_upsert_role",
                                 role_req({{"id", "role-mine"}, {"name", "mine"}, {"permissions", {"x.y", "x.y"}}})));
  EXPECT_EQ(fixed["id"], "role-mine");
  EXPECT_EQ(fixed["permissions"], Json({"x.y", "x.y"}));
  // Viewer keeps its builtin flag when saved; recreated after deletion it has none.
  auto v = ok_value(app.call("commercial_upsert_role",
                             role_req({{"id", "role-viewer"}, {"name", "viewer"}, {"description", "d"},
                                       {"permissions", {"device.read"}}})));
  EXPECT_EQ(v["builtin"], true);
  ok_value(app.call("commercial_delete_role", Json{{"id", "role-viewer"}}));
  v = ok_value(app.call("commercial_upsert_role",
                        role_req({{"id", "role-viewer"}, {"name", "viewer"}, {"permissions", {"device.read"}}})));
  EXPECT_EQ(v["builtin"], false);
  EXPECT_FALSE(app.call("commercial_delete_role", Json{{"id", 5}}).ok);
}

TEST_F(AccountsTest, DeletingOperatorMovesHoldersToViewer) {
  init_root();
  create_user("op1", "role-operator");
  create_user("op2", "role-operator");
  ok_value(app.call("commercial_delete_role", Json{{"id", "role-operator"}}));
  auto rows = audit_rows(app);
  EXPECT_EQ(rows.back().action, "role.deleted");
  EXPECT_EQ(rows.back().detail, R"({"fallback_role_id":"role-viewer","id":"role-operator","reassigned_users":2})");
  EXPECT_EQ(scalar(app, "SELECT COUNT(*) FROM users WHERE role_id='role-viewer'"), "2");
  EXPECT_EQ(scalar(app, "SELECT COUNT(*) FROM roles WHERE id='role-operator'"), "0");
}

TEST_F(AccountsTest, DeletingManagingRoleMovesHoldersToAdmin) {
  init_root();
  ok_value(app.call("commercial_upsert_role",
                    role_req({{"id", "role-um"}, {"name", "um"}, {"permissions", {"user.manage"}}})));
  create_user("uma", "role-um");
  ok_value(app.call("commercial_delete_role", Json{{"id", "role-um"}}));
  EXPECT_EQ(scalar(app, "SELECT role_id FROM users WHERE username='uma'"), "role-admin");
  EXPECT_EQ(audit_rows(app).back().detail, R"({"fallback_role_id":"role-admin","id":"role-um","reassigned_users":1})");
}

TEST_F(AccountsTest, NoSilentPrivilegeGainWhenViewerCannotTakeHolders) {
  init_root();
  create_user("vic", "role-viewer");
  // Deleting viewer itself while held: refused, nothing changes.
  auto a = app.call("commercial_delete_role", Json{{"id", "role-viewer"}});
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.error.find("role-viewer"), std::string::npos) << a.error;
  EXPECT_EQ(scalar(app, "SELECT role_id FROM users WHERE username='vic'"), "role-viewer");
  EXPECT_EQ(scalar(app, "SELECT COUNT(*) FROM roles WHERE id='role-viewer'"), "1");
  // With viewer gone, an operator role with holders cannot be deleted either.
  ok_value(app.call("commercial_upsert_user", Json{{"request", {{"id", scalar(app, "SELECT id FROM users WHERE username='vic'")},
                                                                {"username", "vic"}, {"roleId", "role-operator"}, {"enabled", true}}}}));
  ok_value(app.call("commercial_delete_role", Json{{"id", "role-viewer"}}));
  EXPECT_EQ(audit_rows(app).back().detail, R"({"fallback_role_id":null,"id":"role-viewer","reassigned_users":0})");
  EXPECT_FALSE(app.call("commercial_delete_role", Json{{"id", "role-operator"}}).ok);
  EXPECT_EQ(scalar(app, "SELECT role_id FROM users WHERE username='vic'"), "role-operator");
  // An id that no role has and nobody holds deletes nothing and succeeds.
  ok_value(app.call("commercial_delete_role", Json{{"id", "role-none"}}));
}

TEST_F(AccountsTest, RemovingUserManageFromTheOnlyManagingRoleIsRefused) {
  init_root();
  ok_value(app.call("commercial_upsert_role",
                    role_req({{"id", "role-um"}, {"name", "um"}, {"permissions", {"user.manage"}}})));
  auto u = create_user("uma", "role-um");
  // Move root away from admin (uma still manages), then strip um.
  ok_value(app.call("commercial_upsert_user", Json{{"request", {{"id", accounts::current_session()->user_id},
                                                                {"username", "root"}, {"roleId", "role-viewer"},
                                                                {"enabled", true}}}}));
  auto a = app.call("commercial_upsert_role", role_req({{"id", "role-um"}, {"name", "um"}, {"permissions", {"audit.read"}}}));
  EXPECT_EQ(a.error, "必须至少保留一个具备用户管理权限的启用账号。");
  EXPECT_EQ(scalar(app, "SELECT permissions_json FROM roles WHERE id='role-um'"), R"(["user.manage"])");
}

}  // namespace
}  // namespace accounts_test

namespace accounts_test {
namespace {

TEST_F(AccountsTest, SavingWithoutDescriptionClearsIt) {
  init_root();
  auto r = ok_value(app.call("commercial_upsert_role", Json{{"request", {{"id", "role-operator"}, {"name", "operator"},
                                                                          {"permissions", {"device.read"}}}}}));
  EXPECT_EQ(r["description"], "");
  EXPECT_EQ(r["builtin"], false);
  EXPECT_EQ(r["permissions"], Json({"device.read"}));
  EXPECT_LE(r["created_at"].get<int64_t>(), r["updated_at"].get<int64_t>());
}

}  // namespace
}  // namespace accounts_test
