// Shared fixture: a fresh data folder, nobody logged in, and direct looks
// into commercial.db.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/store.h"
#include "accounts/testing.h"
#include "app/test_dispatch.h"

namespace accounts_test {

using base::Json;

struct AuditRow {
  int64_t id;
  std::string actor, action, target, detail;
};

inline std::vector<AuditRow> audit_rows(app::TestApp& app) {
  std::vector<AuditRow> out;
  auto db = accounts::open_commercial_db(app);
  if (!db.ok()) {
    ADD_FAILURE() << db.error();
    return out;
  }
  auto q = db->prepare("SELECT id, actor, action, target, detail_json FROM audit_logs ORDER BY id");
  while (q.ok() && q->step().value())
    out.push_back({q->int64(0), q->text(1), q->text(2), q->text(3), q->text(4)});
  return out;
}

// One scalar of the first row of a query, as text.
inline std::string scalar(app::TestApp& app, const std::string& sql) {
  auto db = accounts::open_commercial_db(app);
  if (!db.ok()) return "<" + db.error() + ">";
  auto q = db->prepare(sql);
  if (!q.ok()) return "<" + q.error() + ">";
  auto row = q->step();
  if (!row.ok() || !row.value()) return "<no row>";
  return q->is_null(0) ? "NULL" : q->text(0);
}

inline Json ok_value(const command::Answer& a) {
  EXPECT_TRUE(a.ok) << a.error;
  return a.value;
}

class AccountsTest : public ::testing::Test {
 protected:
  void SetUp() override { accounts::testing::logout_everyone(); }
  void TearDown() override { accounts::testing::logout_everyone(); }

  // Creates the first administrator "root" (logged in afterwards).
  Json init_root() {
    return ok_value(app.call("commercial_init_admin", Json{{"username", "root"}, {"password", kRootPw}}));
  }
  Json create_user(const std::string& name, const std::string& role, bool enabled = true) {
    return ok_value(app.call("commercial_upsert_user",
                             Json{{"request", {{"username", name}, {"roleId", role},
                                               {"enabled", enabled}, {"password", kUserPw}}}}));
  }
  void login(const std::string& name, const std::string& pw) {
    ok_value(app.call("commercial_login", Json{{"username", name}, {"password", pw}}));
  }

  static constexpr const char* kRootPw = "Passw0rd";
  static constexpr const char* kUserPw = "Us3r-pass";
  app::TestApp app{true};
};

}  // namespace accounts_test
