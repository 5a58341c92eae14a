#include <filesystem>
#include <fstream>

#include "accounts/session.h"
#include "base/ids.h"
#include "helpers.h"

namespace accounts_test {
namespace {

TEST_F(AccountsTest, LoginFindsTrimmedExactNameAndAudits) {
  init_root();
  ok_value(app.call("commercial_logout"));
  auto s = ok_value(app.call("commercial_login", Json{{"username", " root\t"}, {"password", kRootPw}}));
  EXPECT_EQ(s["username"], "root");
  EXPECT_EQ(s["expires_at"].get<int64_t>() - s["login_at"].get<int64_t>(), 43200);
  auto rows = audit_rows(app);
  EXPECT_EQ(rows.back().action, "auth.login_succeeded");
  EXPECT_EQ(rows.back().actor, "root");
  EXPECT_EQ(rows.back().detail, R"({"role":"admin"})");

  size_t before = audit_rows(app).size();
  auto upper = app.call("commercial_login", Json{{"username", "ROOT"}, {"password", kRootPw}});
  EXPECT_EQ(upper.error, "用户名或密码错误");
  EXPECT_EQ(audit_rows(app).size(), before);  // unknown name: no entry

  auto wrong = app.call("commercial_login", Json{{"username", "root"}, {"password", "Wrong-pw1"}});
  EXPECT_EQ(wrong.error, "用户名或密码错误");
  rows = audit_rows(app);
  ASSERT_EQ(rows.size(), before + 1);
  EXPECT_EQ(rows.back().action, "auth.login_failed");
  EXPECT_EQ(rows.back().detail, R"({"username":"root"})");
}

TEST_F(AccountsTest, DisabledAccountCannotLogIn) {
  init_root();
  auto u = create_user("dave", "role-operator", false);
  size_t before = audit_rows(app).size();
  auto a = app.call("commercial_login", Json{{"username", "dave"}, {"password", kUserPw}});
  EXPECT_EQ(a.error, "用户名或密码错误");
  auto rows = audit_rows(app);
  ASSERT_EQ(rows.size(), before + 1);
  EXPECT_EQ(rows.back().action, "auth.login_failed");
  EXPECT_EQ(rows.back().detail, R"({"username":"dave"})");
}

TEST_F(AccountsTest, MissingPasswordKeyIsAnArgumentError) {
  auto a = app.call("commercial_login", Json{{"username", "root"}});
  EXPECT_EQ(a.error, "invalid args `password` for command `commercial_login`: command "
                     "commercial_login missing required key password");
}

TEST_F(AccountsTest, ViewerIsRefusedAndAuditedThenLogoutRefusesPlainly) {
  init_root();
  create_user("vera", "role-viewer");
  login("vera", kUserPw);
  size_t before = audit_rows(app).size();
  auto a = app.call("commercial_list_users");
  EXPECT_EQ(a.error, "当前用户缺少权限: user.manage");
  auto rows = audit_rows(app);
  ASSERT_EQ(rows.size(), before + 1);
  EXPECT_EQ(rows.back().action, "auth.permission_denied");
  EXPECT_EQ(rows.back().actor, "vera");
  EXPECT_EQ(rows.back().detail, R"({"permission":"user.manage"})");

  ok_value(app.call("commercial_logout"));
  rows = audit_rows(app);
  EXPECT_EQ(rows.back().action, "auth.logout");
  EXPECT_EQ(rows.back().actor, "vera");
  before = rows.size();
  auto b = app.call("commercial_list_users");
  EXPECT_EQ(b.error, "请先登录后再操作。");
  EXPECT_EQ(audit_rows(app).size(), before);
  EXPECT_TRUE(ok_value(app.call("commercial_current_session")).is_null());
}

TEST_F(AccountsTest, LogoutWithNobodyStillAuditsAsSystem) {
  ok_value(app.call("commercial_logout"));
  auto rows = audit_rows(app);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].actor, "system");
  EXPECT_EQ(rows[0].detail, "{}");
}

TEST_F(AccountsTest, SessionKeepsItsLoginPermissions) {
  init_root();
  create_user("olga", "role-operator");
  login("olga", kUserPw);
  EXPECT_FALSE(accounts::require_permission(app, "audit.read").ok());
  // Granting audit.read to operator reaches olga only at her next login.
  ok_value(app.call("commercial_login", Json{{"username", "root"}, {"password", kRootPw}}));
  auto roles = ok_value(app.call("commercial_list_roles"));
  Json perms;
  for (auto& r : roles) if (r["id"] == "role-operator") perms = r["permissions"];
  perms.push_back("audit.read");
  ok_value(app.call("commercial_upsert_role",
                    Json{{"request", {{"id", "role-operator"}, {"name", "operator"}, {"permissions", perms}}}}));
  login("olga", kUserPw);
  EXPECT_TRUE(accounts::require_permission(app, "audit.read").ok());
}

TEST_F(AccountsTest, ExpiredSessionIsDropped) {
  auto s = accounts::build_auth_session("user-1", "u", "u", "role-admin", "admin", {"audit.read"});
  s.expires_at = base::unix_seconds();  // equal to now: expired
  ASSERT_TRUE(accounts::set_current_session(s).ok());
  EXPECT_TRUE(ok_value(app.call("commercial_current_session")).is_null());
  EXPECT_EQ(accounts::require_permission(app, "audit.read").error(), "请先登录后再操作。");
  s.expires_at = base::unix_seconds() + 60;
  ASSERT_TRUE(accounts::set_current_session(s).ok());
  EXPECT_EQ(ok_value(app.call("commercial_current_session"))["username"], "u");
}

TEST_F(AccountsTest, LoginWithoutCacheLeavesTheSlot) {
  init_root();
  create_user("mia", "role-viewer");
  auto s = accounts::login_with_password(app, "mia", kUserPw, false);
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(s->username, "mia");
  EXPECT_EQ(accounts::current_session()->username, "root");
}

void write_enterprise(app::TestApp& app, const Json& cfg) {
  auto dir = app.data_dir().value();
  std::ofstream(dir / "enterprise-mode.json") << Json{{"enterpriseModeConfig", cfg}}.dump();
}

// The page cannot hand a session in: not with a configuration of its own
// claiming a child role, in either form of the record.
TEST_F(AccountsTest, CachedSessionFromThePageIsRefused) {
  const char* kUnverified = "无法核实该登录会话：只能恢复本机核心在已验证的登录中建立的会话，请重新登录。";
  Json session = {{"user_id", "user-x"}, {"username", "remote"}, {"display_name", "R"},
                  {"role_id", "role-admin"}, {"role_name", "admin"}, {"permissions", {"user.manage"}},
                  {"login_at", base::unix_seconds()}, {"expires_at", base::unix_seconds() + 100}};
  Json arr = Json::array();
  for (auto& [k, v] : session.items()) arr.push_back(v);
  for (const Json& cfg : {Json(nullptr), Json{{"customerMode", "enterprise"}, {"nodeRole", "master"}},
                          Json{{"customerMode", "enterprise"}, {"nodeRole", "child"},
                               {"masterAddress", "http://127.0.0.1:18765"}, {"cachedSession", session}}}) {
    if (!cfg.is_null()) write_enterprise(app, cfg);
    for (const Json& s : {session, arr}) {
      EXPECT_EQ(app.call("commercial_set_cached_session", Json{{"session", s}}).error, kUnverified) << cfg;
      EXPECT_TRUE(ok_value(app.call("commercial_current_session")).is_null());
    }
  }
  Json missing = session;
  missing.erase("role_name");
  auto m = app.call("commercial_set_cached_session", Json{{"session", missing}});
  EXPECT_EQ(m.error, "invalid args `session` for command `commercial_set_cached_session`: missing field `role_name`");
}

}  // namespace
}  // namespace accounts_test

namespace accounts_test {
namespace {

TEST_F(AccountsTest, BrokenStoredValuesAtLogin) {
  init_root();
  create_user("pat", "role-operator");
  {
    auto db = accounts::open_commercial_db(app);
    ASSERT_TRUE(db->exec("UPDATE roles SET permissions_json = 'not json' WHERE id = 'role-operator'").ok());
  }
  auto s = ok_value(app.call("commercial_login", Json{{"username", "pat"}, {"password", kUserPw}}));
  EXPECT_EQ(s["permissions"], Json::array());
  {
    auto db = accounts::open_commercial_db(app);
    ASSERT_TRUE(db->exec("UPDATE users SET password_hash = 'plain' WHERE username = 'pat'").ok());
  }
  size_t before = audit_rows(app).size();
  auto a = app.call("commercial_login", Json{{"username", "pat"}, {"password", kUserPw}});
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.error, "用户名或密码错误");
  EXPECT_EQ(audit_rows(app).size(), before);
  // An account whose role is gone cannot log in, and leaves no entry.
  {
    auto db = accounts::open_commercial_db(app);
    ASSERT_TRUE(db->exec("UPDATE users SET role_id = 'role-gone' WHERE username = 'root'").ok());
  }
  EXPECT_EQ(app.call("commercial_login", Json{{"username", "root"}, {"password", kRootPw}}).error, "用户名或密码错误");
  EXPECT_EQ(audit_rows(app).size(), before);
}

}  // namespace
}  // namespace accounts_test
