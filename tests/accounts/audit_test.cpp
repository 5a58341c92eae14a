#include <filesystem>
#include <fstream>

#include "accounts/audit.h"
#include "command/command_table.h"
#include "base/fs.h"
#include "base/ids.h"
#include "helpers.h"

namespace accounts_test {
namespace {

TEST(AuditMasking, KeysAtAnyDepth) {
  Json in = Json::parse(R"({"Password":"p","apiKey":"k","snmp_community":"c","ssh_private_key":"s",
    "refreshTokens":["a"],"client_secret":{"x":1},"private-key":"v","key":"k2","n":null,
    "config":{"password":"x","host":"h"},"list":[{"token":"t"},"password"],"pw":{"apikey":null}})");
  Json out = accounts::redact_audit_detail(in);
  EXPECT_EQ(base::dump(base::sorted_keys(out)),
            R"({"Password":"***","apiKey":"***","client_secret":"***","config":{"host":"h","password":"***"},)"
            R"("key":"k2","list":[{"token":"***"},"password"],"n":null,"private-key":"v","pw":{"apikey":"***"},)"
            R"("refreshTokens":"***","snmp_community":"***","ssh_private_key":"***"})");
  EXPECT_EQ(accounts::redact_audit_detail(Json("password")), Json("password"));
  EXPECT_EQ(accounts::redact_audit_detail(Json(3)), Json(3));
}

TEST_F(AccountsTest, ListFilterAndCsvExport) {
  init_root();
  ok_value(app.call("commercial_logout"));
  login("root", kRootPw);
  ASSERT_TRUE(accounts::write_audit_log(app, "a\"b", "device.x", "t,1", Json{{"k", "say \"hi\"\nline"}}).ok());
  auto login_rows = ok_value(app.call("commercial_list_audit_logs", Json{{"actionFilter", "LOGIN"}}));
  ASSERT_EQ(login_rows.size(), 1u);
  EXPECT_EQ(login_rows[0]["action"], "auth.login_succeeded");
  auto all = ok_value(app.call("commercial_list_audit_logs", Json{{"actionFilter", nullptr}}));
  auto under = ok_value(app.call("commercial_list_audit_logs", Json{{"actionFilter", "_"}}));
  EXPECT_EQ(all.size(), under.size());
  EXPECT_EQ(all.size(), 4u);
  EXPECT_GT(all[0]["id"].get<int64_t>(), all[1]["id"].get<int64_t>());  // newest first
  std::vector<std::string> keys;
  for (auto it = all[0].begin(); it != all[0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "actor", "action", "target", "detail_json", "created_at"}));

  const auto path = app.data_dir().value() / "audit.csv";
  { std::ofstream(path) << "old content that is longer than nothing"; }
  // The user chose to replace the file in the save dialog.
  app.pick_in_dialog(path.string());
  auto res = ok_value(app.call("commercial_export_audit_csv", Json{{"outputPath", path.string()}}));
  EXPECT_EQ(res, (Json{{"ok", true}, {"path", path.string()}, {"sections", {"audit"}}, {"message", "审计日志已导出"}}));
  const std::string csv = base::read_file(path).value();
  const std::string header = "id,actor,action,target,detail_json,created_at\n";
  ASSERT_EQ(csv.rfind(header, 0), 0u);
  EXPECT_EQ(csv.find('\r'), std::string::npos);
  const auto& top = all[0];
  const std::string first = std::to_string(top["id"].get<int64_t>()) +
                            R"(,"a""b","device.x","t,1","{""k"":""say \""hi\""\nline""}",)" +
                            std::to_string(top["created_at"].get<int64_t>()) + "\n";
  EXPECT_EQ(csv.substr(header.size(), first.size()), first);
  // One line per row; the detail's escaped newline is JSON text, not a break.
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 5);
  auto rows = audit_rows(app);
  EXPECT_EQ(rows.back().action, "audit.exported");
  EXPECT_EQ(rows.back().detail, Json({{"path", path.string()}}).dump());

  const auto nope = app.data_dir().value() / "nope" / "a.csv";
  app.pick_in_dialog(nope.string());
  auto missing = app.call("commercial_export_audit_csv", Json{{"outputPath", nope.string()}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(audit_rows(app).size(), rows.size());

  // A NUL byte would write the text before it while the answer names the
  // whole path: refused, nothing written.
  const auto cut = app.data_dir().value() / "cut.csv";
  auto nul = app.call("commercial_export_audit_csv", Json{{"outputPath", cut.string() + std::string(1, '\0') + ".txt"}});
  EXPECT_FALSE(nul.ok);
  EXPECT_EQ(nul.error, "无效的路径（含有 NUL 字节）");
  EXPECT_FALSE(std::filesystem::exists(cut));
  EXPECT_EQ(audit_rows(app).size(), rows.size());
}

TEST_F(AccountsTest, EmptyTableExportsTheHeaderOnly) {
  EXPECT_EQ(accounts::audit_csv({}), "id,actor,action,target,detail_json,created_at\n");
  accounts::AuditLogRecord r{7, "x", "y", "z", R"("")", 9};
  EXPECT_EQ(accounts::audit_csv({r}), "id,actor,action,target,detail_json,created_at\n7,\"x\",\"y\",\"z\",\"\"\"\"\"\",9\n");
}

TEST_F(AccountsTest, RecordAuditForAnyLoggedInUserAndKnownActionsOnly) {
  EXPECT_EQ(app.call("commercial_record_audit",
                     Json{{"action", "device.created"}, {"target", "devices"}, {"detail", Json::object()}}).error,
            "请先登录后再操作。");
  init_root();
  create_user("olga", "role-operator");  // no audit.read
  login("olga", kUserPw);
  auto ok = app.call("commercial_record_audit",
                     Json{{"action", "device.created"}, {"target", "devices"},
                          {"detail", {{"device_id", "d1"}, {"password", "pw"}}}});
  EXPECT_TRUE(ok.ok) << ok.error;
  EXPECT_TRUE(ok.value.is_null());
  auto rows = audit_rows(app);
  EXPECT_EQ(rows.back().actor, "olga");
  EXPECT_EQ(rows.back().detail, R"({"device_id":"d1","password":"***"})");
  // Only whole, exact names from the list: near misses and the core's own actions are refused.
  for (const char* name : {"user.deleted", "auth.permission_denied", "DEVICE.CREATED", "device.created ",
                           " device.created", "device.created2", "device.", "device.*", ""}) {
    auto forged = app.call("commercial_record_audit",
                           Json{{"action", name}, {"target", "devices"}, {"detail", Json::object()}});
    EXPECT_FALSE(forged.ok) << name;
    EXPECT_EQ(forged.error, std::string("不支持由界面记录的审计动作: ") + name);
  }
  EXPECT_EQ(audit_rows(app).size(), rows.size());
  // Every action the device store records is on the list.
  for (const char* name : {"device.save_all", "device.created", "device.updated", "device.deleted",
                           "device.batch_deleted", "device.health_report_saved", "device.collection_saved",
                           "device.alert_created", "device.config_version_saved", "device.imported"})
    EXPECT_TRUE(accounts::is_front_end_audit_action(name)) << name;
}

TEST(CommandTableRow, RecordAuditNeedsOnlyASession) {
  const auto* entry = command::find_command("commercial_record_audit");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->permission, "");
}

TEST_F(AccountsTest, RetentionPrunesOlderRowsOnly) {
  ASSERT_TRUE(accounts::write_audit_log(app, "system", "a", "t", Json::object()).ok());
  {
    auto db = accounts::open_commercial_db(app);
    ASSERT_TRUE(db->exec("UPDATE audit_logs SET created_at = created_at - 86400 * 3").ok());
  }
  ASSERT_TRUE(accounts::write_audit_log(app, "system", "b", "t", Json::object()).ok());
  EXPECT_EQ(audit_rows(app).size(), 2u);  // no setting: nothing pruned
  ASSERT_TRUE(base::write_file_atomic(app.data_dir().value() / "audit-settings.json",
                                      R"({"audit_retention_days": 2})").ok());
  ASSERT_TRUE(accounts::write_audit_log(app, "system", "c", "t", Json::object()).ok());
  auto rows = audit_rows(app);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].action, "b");
}

}  // namespace
}  // namespace accounts_test

namespace accounts_test {
namespace {

TEST_F(AccountsTest, RetentionOfZeroDaysKeepsTheCurrentSecond) {
  ASSERT_TRUE(base::write_file_atomic(app.data_dir().value() / "audit-settings.json",
                                      R"({"audit_retention_days": 0})").ok());
  // The cut-off is the current second: a row written in it stays, one a
  // second older goes. A try that straddles a second boundary cannot tell
  // the two apart and is made again.
  bool decided = false;
  for (int attempt = 0; attempt < 50 && !decided; ++attempt) {
    {
      auto db = accounts::open_commercial_db(app);
      ASSERT_TRUE(db->exec("DELETE FROM audit_logs").ok());
    }
    const int64_t start = base::unix_seconds();
    ASSERT_TRUE(accounts::write_audit_log(app, "system", "old", "t", Json::object()).ok());
    {
      auto db = accounts::open_commercial_db(app);
      ASSERT_TRUE(db->exec("UPDATE audit_logs SET created_at = created_at - 1").ok());
    }
    ASSERT_TRUE(accounts::write_audit_log(app, "system", "new", "t", Json::object()).ok());
    if (base::unix_seconds() != start) continue;
    decided = true;
    auto rows = audit_rows(app);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].action, "new");
  }
  EXPECT_TRUE(decided) << "every try straddled a second boundary";
}

}  // namespace
}  // namespace accounts_test

namespace accounts_test {
namespace {

// The retention is the core's setting: an administrator's change applies at
// once and is itself recorded, a reader of the log may not change it.
TEST_F(AccountsTest, AnAdministratorSetsTheRetentionThroughTheCore) {
  init_root();  // signs root in
  ASSERT_TRUE(accounts::write_audit_log(app, "system", "old", "t", Json::object()).ok());
  {
    auto db = accounts::open_commercial_db(app);
    ASSERT_TRUE(db->exec("UPDATE audit_logs SET created_at = created_at - 86400 * 10").ok());
  }
  EXPECT_EQ(ok_value(app.call("commercial_set_audit_retention", Json{{"days", 7}})), Json(7));
  EXPECT_EQ(accounts::audit_retention_days(app), std::optional<uint32_t>(7));
  auto rows = audit_rows(app);
  ASSERT_FALSE(rows.empty());
  for (const auto& r : rows) EXPECT_NE(r.action, "old");  // pruned by the change's own row
  EXPECT_EQ(rows.back().action, "audit.retention_changed");
  EXPECT_EQ(rows.back().actor, "root");
  EXPECT_EQ(Json::parse(rows.back().detail), (Json{{"audit_retention_days", 7}}));

  // Leaving the value out keeps every row again; the file's other members stay.
  ASSERT_TRUE(base::write_file_atomic(app.data_dir().value() / "audit-settings.json",
                                      R"({"audit_retention_days": 7, "note": "kept"})").ok());
  EXPECT_EQ(ok_value(app.call("commercial_set_audit_retention", Json::object())), Json(nullptr));
  EXPECT_EQ(accounts::audit_retention_days(app), std::nullopt);
  EXPECT_EQ(Json::parse(base::read_file(app.data_dir().value() / "audit-settings.json").value()),
            (Json{{"note", "kept"}}));

  // A viewer reads the log but may not shorten it.
  accounts::testing::login_with_permissions(app, {"audit.read"});
  auto refused = app.call("commercial_set_audit_retention", Json{{"days", 0}});
  EXPECT_EQ(refused.error, "当前用户缺少权限: settings.manage");
  EXPECT_EQ(accounts::audit_retention_days(app), std::nullopt);
}

}  // namespace
}  // namespace accounts_test
