#include <atomic>
#include <thread>

#include "accounts/users.h"
#include "helpers.h"

namespace accounts_test {
namespace {

const char* kLast = "必须至少保留一个具备用户管理权限的启用账号。";

Json upsert(app::TestApp& app, Json req) { return Json{{"request", std::move(req)}}; }

TEST_F(AccountsTest, CreateTrimsAndAuditsTheRequestedName) {
  init_root();
  auto rec = ok_value(app.call("commercial_upsert_user",
                               upsert(app, {{"username", "  alice  "}, {"roleId", "role-operator"},
                                            {"enabled", true}, {"password", kUserPw}})));
  EXPECT_EQ(rec["username"], "alice");
  EXPECT_EQ(rec["display_name"], "alice");
  auto rows = audit_rows(app);
  EXPECT_EQ(rows.back().action, "user.upserted");
  EXPECT_EQ(rows.back().actor, "root");
  EXPECT_EQ(rows.back().detail, R"({"username":"  alice  "})");

  for (auto [pw, want] : {std::pair<Json, std::string>{Json("   "), "新用户必须设置密码"},
                          {Json(nullptr), "新用户必须设置密码"},
                          {Json("abcdefgh"), "密码需包含大写、小写、数字、特殊字符中的至少 3 类。"}}) {
    auto a = app.call("commercial_upsert_user", upsert(app, {{"username", "bob"}, {"roleId", "role-viewer"},
                                                             {"enabled", true}, {"password", pw}}));
    EXPECT_EQ(a.error, want);
  }
  auto dup = app.call("commercial_upsert_user", upsert(app, {{"username", "alice"}, {"roleId", "role-viewer"},
                                                             {"enabled", true}, {"password", kUserPw}}));
  EXPECT_FALSE(dup.ok);
  EXPECT_NE(dup.error.find("users.username"), std::string::npos) << dup.error;
  EXPECT_EQ(scalar(app, "SELECT COUNT(*) FROM users"), "2");
}

TEST_F(AccountsTest, ListIsByteOrdered) {
  init_root();
  create_user("bob", "role-viewer");
  create_user("Zed", "role-viewer");
  auto list = ok_value(app.call("commercial_list_users"));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["username"], "Zed");
  EXPECT_EQ(list[1]["username"], "bob");
  EXPECT_EQ(list[2]["username"], "root");
}

TEST_F(AccountsTest, OwnAccountRules) {
  auto root = init_root();
  const std::string id = root["id"];
  auto base_req = Json{{"id", id}, {"username", "root"}, {"roleId", "role-admin"}, {"enabled", true}};

  Json r = base_req;
  r["enabled"] = false;
  EXPECT_EQ(app.call("commercial_upsert_user", upsert(app, r)).error, "不能禁用当前登录管理员账号");

  r = base_req;
  r["password"] = "N3w-password";
  EXPECT_EQ(app.call("commercial_upsert_user", upsert(app, r)).error, "修改当前账号密码必须输入旧密码。");
  r["currentPassword"] = "";
  EXPECT_EQ(app.call("commercial_upsert_user", upsert(app, r)).error, "修改当前账号密码必须输入旧密码。");
  r["currentPassword"] = "  ";
  EXPECT_EQ(app.call("commercial_upsert_user", upsert(app, r)).error, "旧密码不正确。");
  r["password"] = "weak";
  EXPECT_EQ(app.call("commercial_upsert_user", upsert(app, r)).error, "旧密码不正确。");
  r["password"] = "N3w-password";
  r["currentPassword"] = kRootPw;
  ok_value(app.call("commercial_upsert_user", upsert(app, r)));
  login("root", "N3w-password");

  // Blank password keeps the old one and asks for nothing.
  r = base_req;
  r["password"] = "  ";
  r["displayName"] = "Root User";
  EXPECT_EQ(ok_value(app.call("commercial_upsert_user", upsert(app, r)))["display_name"], "Root User");
  login("root", "N3w-password");

  auto missing = app.call("commercial_upsert_user", upsert(app, {{"id", "user-nope"}, {"username", "x"},
                                                                  {"roleId", "role-viewer"}, {"enabled", true}}));
  EXPECT_EQ(missing.error, "用户不存在。");
}

TEST_F(AccountsTest, LastManagerRuleRollsBackAndAllowsSafeChanges) {
  auto root = init_root();
  const std::string root_id = root["id"];
  auto b = create_user("bea", "role-admin");
  const std::string bea_id = b["id"];
  // Disabling B is fine while A remains.
  ok_value(app.call("commercial_upsert_user", upsert(app, {{"id", bea_id}, {"username", "bea"},
                                                            {"roleId", "role-admin"}, {"enabled", false}})));
  // Now A is the only manager: moving him away or deleting him is refused.
  auto move = app.call("commercial_upsert_user", upsert(app, {{"id", root_id}, {"username", "root"},
                                                               {"roleId", "role-viewer"}, {"enabled", true}}));
  EXPECT_EQ(move.error, kLast);
  EXPECT_EQ(scalar(app, "SELECT role_id FROM users WHERE username='root'"), "role-admin");
  const std::string users_before = scalar(app, "SELECT group_concat(id||role_id||enabled||updated_at) FROM users");
  const size_t audit_before = audit_rows(app).size();
  auto del = app.call("commercial_delete_user", Json{{"id", root_id}});
  EXPECT_EQ(del.error, kLast);
  EXPECT_EQ(scalar(app, "SELECT group_concat(id||role_id||enabled||updated_at) FROM users"), users_before);
  EXPECT_EQ(audit_rows(app).size(), audit_before);
  // A disabled manager can always be deleted.
  ok_value(app.call("commercial_delete_user", Json{{"id", bea_id}}));
  EXPECT_EQ(audit_rows(app).back().detail, R"({"username":"bea"})");
  EXPECT_EQ(app.call("commercial_delete_user", Json{{"id", bea_id}}).error, "用户不存在");
}

TEST_F(AccountsTest, UnknownRoleIsAcceptedAsNonManager) {
  init_root();
  auto u = create_user("ghost", "role-missing");
  EXPECT_EQ(u["role_id"], "role-missing");
}

TEST_F(AccountsTest, DeletingYourselfLogsYouOut) {
  auto root = init_root();
  create_user("bea", "role-admin");
  ok_value(app.call("commercial_delete_user", Json{{"id", root["id"]}}));
  EXPECT_TRUE(ok_value(app.call("commercial_current_session")).is_null());
  EXPECT_EQ(app.call("commercial_list_users").error, "请先登录后再操作。");
}

TEST_F(AccountsTest, ChangingToATakenNameChangesNothing) {
  init_root();
  auto a = create_user("ann", "role-viewer");
  create_user("ben", "role-viewer");
  auto r = app.call("commercial_upsert_user", upsert(app, {{"id", a["id"]}, {"username", "ben"},
                                                            {"roleId", "role-viewer"}, {"enabled", true}}));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(scalar(app, "SELECT COUNT(*) FROM users WHERE username='ann'"), "1");
}

}  // namespace
}  // namespace accounts_test

namespace accounts_test {
namespace {

TEST_F(AccountsTest, WithNoManagerLeftASaveIsRefusedAndRolledBack) {
  init_root();
  {
    auto db = accounts::open_commercial_db(app);
    ASSERT_TRUE(db->exec("UPDATE users SET enabled = 0").ok());
  }
  // The session still carries user.manage from its login.
  auto a = app.call("commercial_upsert_user", Json{{"request", {{"username", "newbie"}, {"roleId", "role-viewer"},
                                                                {"enabled", true}, {"password", kUserPw}}}});
  EXPECT_EQ(a.error, kLast);
  EXPECT_EQ(scalar(app, "SELECT COUNT(*) FROM users WHERE username='newbie'"), "0");
  EXPECT_NE(audit_rows(app).back().action, "user.upserted");
}

TEST_F(AccountsTest, RacingFirstRunsCreateOneAdministrator) {
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 3; ++i)
    threads.emplace_back([&, i] {
      auto r = accounts::init_admin(app, "admin" + std::to_string(i), kRootPw);
      if (r.ok()) ++ok;
      else EXPECT_EQ(r.error(), "管理员已初始化");
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 1);
  EXPECT_EQ(scalar(app, "SELECT COUNT(*) FROM users"), "1");
}

}  // namespace
}  // namespace accounts_test

namespace accounts_test {
namespace {

TEST_F(AccountsTest, ChangeWithoutDisplayNameStoresTheNameAsSent) {
  init_root();
  auto u = create_user("carl", "role-viewer");
  auto rec = ok_value(app.call("commercial_upsert_user", Json{{"request", {{"id", u["id"]}, {"username", " carl "},
                                                                            {"roleId", "role-operator"}, {"enabled", true}}}}));
  EXPECT_EQ(rec["username"], "carl");
  EXPECT_EQ(rec["display_name"], " carl ");
  EXPECT_EQ(rec["role_id"], "role-operator");
  EXPECT_EQ(rec["created_at"], u["created_at"]);
  login("carl", kUserPw);  // password kept
}

}  // namespace
}  // namespace accounts_test

namespace accounts_test {
namespace {

TEST_F(AccountsTest, TheLastManagerRuleAnswersBeforeAnyPasswordCheck) {
  auto root = init_root();
  const std::string id = root["id"];
  const std::string before = scalar(app, "SELECT role_id||password_hash||updated_at FROM users");
  // The sole manager demoting himself: whatever the passwords say, the rule answers.
  struct Case {
    Json password, current;
  };
  const Case cases[] = {
      {"N3w-password", "wrong-current"},
      {"N3w-password", nullptr},
      {"weak", kRootPw},
      {"N3w-password", kRootPw},
  };
  for (const auto& c : cases) {
    Json r{{"id", id}, {"username", "root"}, {"roleId", "role-viewer"}, {"enabled", true},
           {"password", c.password}, {"currentPassword", c.current}};
    EXPECT_EQ(app.call("commercial_upsert_user", upsert(app, r)).error, kLast) << c.password << c.current;
  }
  EXPECT_EQ(scalar(app, "SELECT role_id||password_hash||updated_at FROM users"), before);
  // Keeping the role, the password checks answer as before.
  Json keep{{"id", id}, {"username", "root"}, {"roleId", "role-admin"}, {"enabled", true},
            {"password", "N3w-password"}, {"currentPassword", "wrong-current"}};
  EXPECT_EQ(app.call("commercial_upsert_user", upsert(app, keep)).error, "旧密码不正确。");
}

}  // namespace
}  // namespace accounts_test
