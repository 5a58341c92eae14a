#include <algorithm>

#include "helpers.h"

namespace accounts_test {
namespace {

TEST_F(AccountsTest, FreshStoreSeedsTheThreeRoles) {
  EXPECT_EQ(ok_value(app.call("commercial_setup_required")), Json(true));
  EXPECT_EQ(scalar(app, "SELECT COUNT(*) FROM roles"), "3");
  struct Case {
    const char* id;
    size_t count;
    const char* builtin;
  };
  for (const Case& c : {Case{"role-admin", 26, "0"}, Case{"role-operator", 11, "0"},
                        Case{"role-viewer", 4, "1"}}) {
    SCOPED_TRACE(c.id);
    auto perms = Json::parse(scalar(app, std::string("SELECT permissions_json FROM roles WHERE id='") + c.id + "'"));
    EXPECT_EQ(perms.size(), c.count);
    EXPECT_EQ(scalar(app, std::string("SELECT builtin FROM roles WHERE id='") + c.id + "'"), c.builtin);
  }
  auto admin = Json::parse(scalar(app, "SELECT permissions_json FROM roles WHERE id='role-admin'"));
  EXPECT_EQ(admin.front(), "device.read");
  EXPECT_EQ(admin.back(), "data.migrate");
  EXPECT_EQ(scalar(app, "SELECT permissions_json FROM roles WHERE id='role-viewer'"),
            R"(["device.read","ipam.read","knowledge.read","audit.read"])");
}

TEST_F(AccountsTest, OpenRestoresTheFullAdminListOnly) {
  ASSERT_EQ(ok_value(app.call("commercial_setup_required")), Json(true));
  {
    auto db = accounts::open_commercial_db(app);
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(db->exec("UPDATE roles SET permissions_json='[\"device.read\"]' WHERE id IN ('role-admin','role-operator')").ok());
  }
  ok_value(app.call("commercial_setup_required"));
  EXPECT_EQ(Json::parse(scalar(app, "SELECT permissions_json FROM roles WHERE id='role-admin'")).size(), 26u);
  EXPECT_EQ(scalar(app, "SELECT permissions_json FROM roles WHERE id='role-operator'"), R"(["device.read"])");
  // Roles left, but not admin: admin is not recreated.
  {
    auto db = accounts::open_commercial_db(app);
    ASSERT_TRUE(db->exec("DELETE FROM roles WHERE id='role-admin'").ok());
  }
  ok_value(app.call("commercial_setup_required"));
  EXPECT_EQ(scalar(app, "SELECT COUNT(*) FROM roles"), "2");
}

TEST_F(AccountsTest, InitAdminCreatesAndLogsInOnce) {
  auto rec = ok_value(app.call("commercial_init_admin", Json{{"username", "  root  "}, {"password", "Passw0rd"}}));
  EXPECT_EQ(rec["username"], "root");
  EXPECT_EQ(rec["display_name"], "root");
  EXPECT_EQ(rec["role_id"], "role-admin");
  EXPECT_EQ(rec["enabled"], true);
  EXPECT_EQ(rec["id"].get<std::string>().size(), 41u);
  EXPECT_FALSE(rec.contains("password_hash"));

  auto s = ok_value(app.call("commercial_current_session"));
  EXPECT_EQ(s["username"], "root");
  EXPECT_EQ(s["role_name"], "admin");
  EXPECT_EQ(s["permissions"].size(), 26u);
  EXPECT_EQ(s["expires_at"].get<int64_t>() - s["login_at"].get<int64_t>(), 43200);
  std::vector<std::string> keys;
  for (auto it = s.begin(); it != s.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"user_id", "username", "display_name", "role_id",
                                             "role_name", "permissions", "login_at", "expires_at"}));

  auto rows = audit_rows(app);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].actor, "  root  ");
  EXPECT_EQ(rows[0].action, "user.initial_admin_created");
  EXPECT_EQ(rows[0].target, "users");
  EXPECT_EQ(rows[0].detail, "{}");
  EXPECT_EQ(scalar(app, "SELECT password_hash FROM users").substr(0, 31), "$argon2id$v=19$m=19456,t=2,p=1$");

  EXPECT_EQ(ok_value(app.call("commercial_setup_required")), Json(false));
  auto again = app.call("commercial_init_admin", Json{{"username", "other"}, {"password", "Passw0rd"}});
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.error, "管理员已初始化");
  EXPECT_EQ(scalar(app, "SELECT COUNT(*) FROM users"), "1");
}

TEST_F(AccountsTest, InitAdminWithWeakPasswordCreatesNothing) {
  auto a = app.call("commercial_init_admin", Json{{"username", "root"}, {"password", "abcdefgh"}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.error, "密码需包含大写、小写、数字、特殊字符中的至少 3 类。");
  EXPECT_EQ(ok_value(app.call("commercial_setup_required")), Json(true));
  EXPECT_TRUE(ok_value(app.call("commercial_current_session")).is_null());
}

}  // namespace
}  // namespace accounts_test

namespace accounts_test {
namespace {

TEST_F(AccountsTest, EveryAccountsCommandHasAHandler) {
  std::vector<std::string> missing;
  for (auto name : app.dispatcher().registry().unregistered())
    if (name.rfind("commercial_", 0) == 0) missing.emplace_back(name);
  std::sort(missing.begin(), missing.end());
  EXPECT_EQ(missing, std::vector<std::string>{});
}

}  // namespace
}  // namespace accounts_test
