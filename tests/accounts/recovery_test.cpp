
#include "accounts/recovery.h"
#include "helpers.h"
#include "support/pattern.h"

namespace accounts_test {
namespace {

TEST(RecoveryCode, ShapeAndNormalising) {
  const char* shape = "^[A-HJ-NP-Z2-9]{4}(-[A-HJ-NP-Z2-9]{4}){3}$";
  for (int i = 0; i < 20; ++i) {
    auto c = accounts::new_recovery_code();
    ASSERT_TRUE(c.ok());
    EXPECT_TRUE(test_support::full_match(c.value(), shape)) << c.value();
  }
  EXPECT_EQ(accounts::normalize_recovery_code(" abcd-efgh ijkl\u3000mnpq "), "ABCDEFGHIJKLMNPQ");
  EXPECT_EQ(accounts::normalize_recovery_code(" - - "), "");
  EXPECT_EQ(accounts::normalize_recovery_code("ab.c"), "AB.C");
}

// Upper-casing is Unicode's full mapping: a character may become several,
// and letters outside ASCII may become letters of the alphabet.
TEST(RecoveryCode, NormalisingUpperCasesInFull) {
  struct Case {
    const char* typed;
    const char* normalised;
  } cases[] = {
      {"\u017f", "S"},                        // long s
      {"\u00df", "SS"},                       // sharp s
      {"\ufb00", "FF"},                       // ligature ff
      {"\ufb02", "FL"},                       // ligature fl
      {"\ufb05", "ST"},                       // ligature long s t
      {"\ufb06", "ST"},                       // ligature st
      {"ab\u00dfc-d\ufb06", "ABSSCDST"},     // among other characters, dashes dropped
      {"\u00e9", "\u00c9"},                  // outside the alphabet: upper-cased, kept
      {"\u4e2d", "\u4e2d"},                  // no case: unchanged
  };
  for (const auto& c : cases) EXPECT_EQ(accounts::normalize_recovery_code(c.typed), c.normalised) << c.typed;
}

TEST_F(AccountsTest, GenerateResetAndStatus) {
  auto root = init_root();
  const std::string id = root["id"];
  EXPECT_EQ(app.call("commercial_generate_recovery_codes", Json{{"userId", id}, {"currentPassword", "Wrong-1x"}}).error,
            "当前密码不正确。");
  auto codes = ok_value(app.call("commercial_generate_recovery_codes", Json{{"userId", id}, {"currentPassword", kRootPw}}));
  ASSERT_EQ(codes.size(), 10u);
  const char* shape = "^[A-HJ-NP-Z2-9]{4}(-[A-HJ-NP-Z2-9]{4}){3}$";
  for (auto& c : codes) EXPECT_TRUE(test_support::full_match(c.get<std::string>(), shape));
  EXPECT_EQ(audit_rows(app).back().detail, Json({{"user_id", id}}).dump());
  EXPECT_EQ(ok_value(app.call("commercial_get_recovery_code_status", Json{{"userId", id}})),
            (Json{{"userId", id}, {"unusedCount", 10}}));

  std::string first = codes[0];
  std::string typed;
  for (char ch : first)
    if (ch != '-') typed += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  ok_value(app.call("commercial_logout"));
  auto reset = app.call("commercial_reset_password_with_recovery_code",
                        Json{{"request", {{"username", " root "}, {"recoveryCode", typed}, {"newPassword", "Fresh-pw9"}}}});
  ASSERT_TRUE(reset.ok) << reset.error;
  EXPECT_TRUE(reset.value.is_null());
  EXPECT_TRUE(ok_value(app.call("commercial_current_session")).is_null());
  EXPECT_EQ(audit_rows(app).back().action, "user.password_recovered");
  login("root", "Fresh-pw9");
  EXPECT_EQ(app.call("commercial_reset_password_with_recovery_code",
                     Json{{"request", {{"username", "root"}, {"recoveryCode", first}, {"newPassword", "Fresh-pw9"}}}}).error,
            "用户名或恢复码错误。");
  EXPECT_EQ(ok_value(app.call("commercial_get_recovery_code_status", Json{{"userId", id}}))["unusedCount"], 9);
  EXPECT_EQ(ok_value(app.call("commercial_get_recovery_code_status", Json{{"userId", "user-none"}}))["unusedCount"], 0);

  // Order of the checks: policy first, then account, then the empty code.
  struct Case {
    const char* user;
    const char* code;
    const char* pw;
    const char* want;
  };
  for (const Case& c : {Case{"nobody", "x", "weak", "密码至少 8 位，并需包含大写、小写、数字、特殊字符中的至少 3 类。"},
                        Case{"nobody", "- -", "Fresh-pw9", "用户名或恢复码错误。"},
                        Case{"root", "- -", "Fresh-pw9", "请输入恢复码。"},
                        Case{"ROOT", codes[1].get_ref<const std::string&>().c_str(), "Fresh-pw9", "用户名或恢复码错误。"}}) {
    SCOPED_TRACE(c.user);
    EXPECT_EQ(app.call("commercial_reset_password_with_recovery_code",
                       Json{{"request", {{"username", c.user}, {"recoveryCode", c.code}, {"newPassword", c.pw}}}}).error,
              c.want);
  }
  // A new set retires the old one.
  auto again = ok_value(app.call("commercial_generate_recovery_codes", Json{{"userId", id}, {"currentPassword", "Fresh-pw9"}}));
  EXPECT_EQ(ok_value(app.call("commercial_get_recovery_code_status", Json{{"userId", id}}))["unusedCount"], 10);
  EXPECT_EQ(app.call("commercial_reset_password_with_recovery_code",
                     Json{{"request", {{"username", "root"}, {"recoveryCode", codes[2]}, {"newPassword", "Fresh-pw9"}}}}).error,
            "用户名或恢复码错误。");
}

TEST_F(AccountsTest, CodesOnlyForEnabledManagers) {
  init_root();
  auto op = create_user("op", "role-operator");
  EXPECT_EQ(app.call("commercial_generate_recovery_codes", Json{{"userId", op["id"]}, {"currentPassword", kRootPw}}).error,
            "只能为启用的管理员账号生成恢复码。");
  EXPECT_EQ(app.call("commercial_generate_recovery_codes", Json{{"userId", "user-x"}, {"currentPassword", kRootPw}}).error,
            "用户不存在。");
  EXPECT_EQ(scalar(app, "SELECT COUNT(*) FROM recovery_codes"), "0");
}

}  // namespace
}  // namespace accounts_test
