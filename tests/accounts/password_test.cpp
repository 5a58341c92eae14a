
#include "accounts/password.h"
#include "helpers.h"
#include "support/pattern.h"

namespace accounts_test {
namespace {

TEST(PasswordPolicy, CountsScalarsAndClasses) {
  const std::string len = "密码至少 8 位，并需包含大写、小写、数字、特殊字符中的至少 3 类。";
  const std::string var = "密码需包含大写、小写、数字、特殊字符中的至少 3 类。";
  struct Case {
    const char* pw;
    std::string want;  // empty: passes
  };
  for (const Case& c : {Case{"abcdefgh", var}, Case{"Ab1!", len}, Case{"abcdefgh中1", ""},
                        Case{"abcdefgh中", var}, Case{"AbcdEfg1", ""}, Case{"abcdefg1", var},
                        Case{"中文密码中文A1", ""}, Case{"中文密码中A1", len}, Case{"", len},
                        Case{"        aA", ""}}) {
    SCOPED_TRACE(c.pw);
    auto r = accounts::validate_password_policy(c.pw);
    if (c.want.empty()) EXPECT_TRUE(r.ok()) << r.error();
    else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.want);
    }
  }
}

TEST(PasswordHash, PhcStringsWithFreshSalts) {
  auto a = accounts::hash_password("Passw0rd");
  auto b = accounts::hash_password("Passw0rd");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a.value(), b.value());
  const char* shape = R"(^\$argon2id\$v=19\$m=19456,t=2,p=1\$[A-Za-z0-9+/]{22}\$[A-Za-z0-9+/]{43}$)";
  for (const auto& h : {a.value(), b.value()}) {
    EXPECT_EQ(h.size(), 97u);
    EXPECT_TRUE(test_support::full_match(h, shape)) << h;
    EXPECT_EQ(accounts::verify_password("Passw0rd", h).value(), true);
    EXPECT_EQ(accounts::verify_password("passw0rd", h).value(), false);
  }
  // Another algorithm's PHC string does not match; junk is an error.
  EXPECT_EQ(accounts::verify_password("x", "$scrypt$ln=4,r=8,p=1$c2FsdA$aGFzaA").value(), false);
  EXPECT_FALSE(accounts::verify_password("x", "x").ok());
  EXPECT_FALSE(accounts::verify_password("x", "$argon2id$v=19$garbage").ok());
}

TEST_F(AccountsTest, OfflinePasswordCommands) {
  auto h = ok_value(app.call("commercial_hash_offline_password", Json{{"password", "Passw0rd"}}));
  ASSERT_TRUE(h.is_string());
  EXPECT_EQ(h.get<std::string>().size(), 97u);
  EXPECT_EQ(h.get<std::string>().rfind("$argon2id$v=19$m=19456,t=2,p=1$", 0), 0u);
  EXPECT_EQ(ok_value(app.call("commercial_verify_offline_password",
                              Json{{"password", "Passw0rd"}, {"passwordHash", h}})), Json(true));
  EXPECT_EQ(ok_value(app.call("commercial_verify_offline_password",
                              Json{{"password", "Other-pw1"}, {"passwordHash", h}})), Json(false));
  auto bad = app.call("commercial_verify_offline_password", Json{{"password", "x"}, {"passwordHash", "x"}});
  EXPECT_FALSE(bad.ok);
  EXPECT_FALSE(bad.error.empty());
  auto weak = app.call("commercial_hash_offline_password", Json{{"password", "Ab1!"}});
  EXPECT_FALSE(weak.ok);
  EXPECT_EQ(weak.error, "密码至少 8 位，并需包含大写、小写、数字、特殊字符中的至少 3 类。");
}

// A hash the page supplies may ask for any cost; beyond the core's own the
// check is refused before the work, so one call cannot hold the core for long.
TEST_F(AccountsTest, OfflineVerifyRefusesHashesCostlierThanTheCoresOwn) {
  const std::string own = ok_value(app.call("commercial_hash_offline_password", Json{{"password", "Passw0rd"}})).get<std::string>();
  const std::string tail = own.substr(own.find("$", own.find("p=1")));  // "$<salt>$<hash>"
  struct Case {
    std::string params;
    bool refused;
  } cases[] = {
      {"m=19456,t=2,p=1", false}, {"m=262144,t=64,p=1", true}, {"m=19457,t=2,p=1", true},
      {"m=19456,t=3,p=1", true},  {"m=19456,t=2,p=2", true},   {"m=4096,t=1,p=1", false},
  };
  for (const auto& c : cases) {
    for (const char* id : {"argon2id", "argon2i"}) {
      const std::string hash = std::string("$") + id + "$v=19$" + c.params + tail;
      SCOPED_TRACE(hash);
      auto a = app.call("commercial_verify_offline_password", Json{{"password", "Passw0rd"}, {"passwordHash", hash}});
      if (c.refused) {
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.error, accounts::kCostlierHash);
      } else {
        ASSERT_TRUE(a.ok) << a.error;
        // Only the core's own hash, unchanged, matches.
        EXPECT_EQ(a.value, Json(hash == own));
      }
    }
  }
}

}  // namespace
}  // namespace accounts_test
