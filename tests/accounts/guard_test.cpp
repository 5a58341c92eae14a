#include "accounts/guard.h"
#include "helpers.h"

namespace {

using accounts_test::audit_rows;
using base::Json;

class GuardTest : public ::testing::Test {
 protected:
  void SetUp() override { accounts::testing::logout_everyone(); }
  void TearDown() override { accounts::testing::logout_everyone(); }
  app::TestApp app{true};
};

TEST_F(GuardTest, NobodyLoggedInIsRefusedWithoutAuditRow) {
  auto r = accounts::require_permission(app, "ipam.read");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "请先登录后再操作。");
  EXPECT_TRUE(audit_rows(app).empty());
}

TEST_F(GuardTest, MissingPermissionIsRefusedAndAudited) {
  auto s = accounts::testing::login_with_permissions(app, {"ipam.read"}, "alice");
  EXPECT_EQ(s.username, "alice");
  EXPECT_EQ(s.expires_at - s.login_at, 43200);
  ASSERT_TRUE(accounts::require_permission(app, "ipam.read").ok());
  size_t before = audit_rows(app).size();
  auto r = accounts::require_permission(app, "ipam.sync");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "当前用户缺少权限: ipam.sync");
  auto rows = audit_rows(app);
  ASSERT_EQ(rows.size(), before + 1);
  EXPECT_EQ(rows.back().actor, "alice");
  EXPECT_EQ(rows.back().action, "auth.permission_denied");
  EXPECT_EQ(rows.back().target, "auth");
  EXPECT_EQ(rows.back().detail, R"({"permission":"ipam.sync"})");
}

TEST_F(GuardTest, WriterReplacesSystemActorAndMasksSecrets) {
  ASSERT_TRUE(accounts::write_audit_log(app, "system", "x.y", "t", Json{{"b", 1}, {"a", 2}}).ok());
  accounts::testing::login_with_permissions(app, {}, "bob");
  Json detail = Json::parse(R"({"b":{"password":"x"},"apiKey":"k","private-key":"v","a":[{"token":"t"}]})");
  ASSERT_TRUE(accounts::write_audit_log(app, "system", "x.z", "t", detail).ok());
  ASSERT_TRUE(accounts::write_audit_log(app, "System", "x.w", "t", Json(nullptr)).ok());
  auto rows = audit_rows(app);
  ASSERT_GE(rows.size(), 3u);
  EXPECT_EQ(rows[0].actor, "system");
  EXPECT_EQ(rows[0].detail, R"({"a":2,"b":1})");
  const auto& masked = rows[rows.size() - 2];
  EXPECT_EQ(masked.actor, "bob");
  EXPECT_EQ(masked.detail,
            R"({"a":[{"token":"***"}],"apiKey":"***","b":{"password":"***"},"private-key":"v"})");
  EXPECT_EQ(rows.back().actor, "System");
  EXPECT_EQ(rows.back().detail, "null");
}

}  // namespace
