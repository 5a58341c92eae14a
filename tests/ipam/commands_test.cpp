// The IPAM commands through the dispatcher, with a real ipam.db in the test
// app's data folder and the real permission guard.
#include <gtest/gtest.h>


#include "accounts/store.h"
#include "accounts/testing.h"
#include "app/test_dispatch.h"
#include "base/sqlite.h"
#include "ipam/db.h"
#include "ipam/queries.h"
#include "support/calls.h"
#include "support/pattern.h"

namespace {

using base::Json;

const std::vector<std::string> kAll = {"ipam.read", "ipam.write", "ipam.sync"};

struct AuditRow {
  std::string actor, action, target, detail;
};

class IpamCommands : public ::testing::Test {
 protected:
  void SetUp() override { accounts::testing::login_with_permissions(app, kAll); }
  void TearDown() override { accounts::testing::logout_everyone(); }

  Json ok(std::string_view name, const Json& args = Json::object()) { return test_support::call_ok(app, name, args); }
  std::string fail(std::string_view name, const Json& args = Json::object()) { return test_support::call_fails(app, name, args); }
  std::vector<AuditRow> audit_rows() {
    auto db = accounts::open_commercial_db(app);
    EXPECT_TRUE(db.ok());
    auto q = db->prepare("SELECT actor, action, target, detail_json FROM audit_logs ORDER BY id");
    std::vector<AuditRow> out;
    while (q->step().value()) out.push_back({q->text(0), q->text(1), q->text(2), q->text(3)});
    return out;
  }
  std::vector<AuditRow> audit_rows(std::string_view action) {
    std::vector<AuditRow> out;
    for (auto& r : audit_rows())
      if (r.action == action) out.push_back(r);
    return out;
  }
  base::Db ipam_db() { return ipam::open_ipam_db(app).value(); }
  static std::vector<std::string> keys(const Json& o) {
    std::vector<std::string> out;
    for (auto it = o.begin(); it != o.end(); ++it) out.push_back(it.key());
    return out;
  }

  app::TestApp app{true};
};

TEST_F(IpamCommands, FreshFolderListsNothing) {
  EXPECT_EQ(ok("ipam_list_prefixes"), Json::array());
  EXPECT_TRUE(std::filesystem::exists(app.data_dir().value() / "ipam.db"));
  for (const char* cmd : {"ipam_list_vlan_groups", "ipam_list_vlans", "ipam_list_ip_addresses",
                          "ipam_list_ip_ranges", "ipam_list_terminal_trace_jobs"})
    EXPECT_EQ(ok(cmd), Json::array()) << cmd;
}

// The bridge sends the envelope the list wrote its answer behind: the same
// bytes as the envelope of the records' list written as a tree.
TEST_F(IpamCommands, AddressListEnvelopeIsTheRecordsEnvelope) {
  ok("ipam_upsert_prefix", Json{{"input", {{"prefix_cidr", "10.0.0.0/24"}}}});
  for (const char* a : {"10.0.0.7/24", "10.0.0.10/32", "192.168.5.5/32", "2001:db8::5/64"})
    ok("ipam_upsert_ip_address", Json{{"input", {{"address_cidr", a}, {"description", "接口 \"GE0/1\""}}}});
  std::string body;
  bool handled = app.dispatcher().invoke(app, "ipam_list_ip_addresses",
                                         std::make_shared<const Json>(Json::object()),
                                         [&body](command::Answer a) { body = command::answer_envelope(std::move(a)); });
  ASSERT_TRUE(handled);
  auto db = ipam_db();
  auto views = ipam::list_ip_address_views(db);
  ASSERT_TRUE(views.ok()) << views.error();
  ASSERT_EQ(views->size(), 4u);
  EXPECT_EQ(body, base::dump(Json{{"ok", true}, {"value", base::write(views.value())}}));
}

TEST_F(IpamCommands, OldDatabaseIsMigratedOnNextCommand) {
  {
    auto db = base::Db::open(app.data_dir().value() / "ipam.db").value();
    ASSERT_TRUE(db.exec("CREATE TABLE ip_addresses (id TEXT PRIMARY KEY, address_cidr TEXT NOT "
                        "NULL UNIQUE, host_ip TEXT NOT NULL, description TEXT, status TEXT, "
                        "device_id TEXT, source_status TEXT NOT NULL, review_status TEXT NOT NULL, "
                        "discovered_by TEXT, last_seen_at TEXT, created_at TEXT NOT NULL, "
                        "updated_at TEXT NOT NULL);"
                        "INSERT INTO ip_addresses VALUES ('a1', '10.0.0.1/32', '10.0.0.1', NULL, "
                        "NULL, NULL, 'local', 'approved', 'manual', NULL, 't', 't');")
                    .ok());
  }
  Json list = ok("ipam_list_ip_addresses");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["is_static_binding"], false);
  EXPECT_TRUE(list[0]["user_note"].is_null());
  EXPECT_TRUE(list[0]["mac_address"].is_null());
  EXPECT_EQ(list[0]["id"], "a1");
}

TEST_F(IpamCommands, UpsertPrefixAnswersTheNormalisedView) {
  Json d = ok("ipam_upsert_prefix", Json{{"input", {{"prefix_cidr", " 192.168.1.77/24 "}}}});
  EXPECT_EQ(keys(d), (std::vector<std::string>{"prefix", "external_refs"}));
  const Json& p = d["prefix"];
  EXPECT_EQ(keys(p), (std::vector<std::string>{
                         "id", "prefix_cidr", "family", "description", "user_note",
                         "source_status", "review_status", "last_seen_at", "created_at",
                         "updated_at", "total_addresses", "used_addresses", "utilization_percent",
                         "ip_count", "child_prefix_count", "range_count"}));
  EXPECT_TRUE(test_support::full_match(p["id"].get<std::string>(),
                                       "^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                                       "[0-9a-f]{12}$"));
  EXPECT_EQ(p["prefix_cidr"], "192.168.1.0/24");
  EXPECT_EQ(p["family"], 4);
  EXPECT_EQ(p["source_status"], "local");
  EXPECT_EQ(p["review_status"], "approved");
  EXPECT_TRUE(p["last_seen_at"].is_null());
  EXPECT_TRUE(test_support::full_match(p["created_at"].get<std::string>(),
                                       R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00$)"));
  EXPECT_EQ(p["created_at"], p["updated_at"]);
  EXPECT_EQ(p["total_addresses"], 256);
  EXPECT_EQ(p["used_addresses"], 0);
  EXPECT_EQ(p["utilization_percent"], 0);
  EXPECT_EQ(p["ip_count"], 0);
  EXPECT_EQ(p["child_prefix_count"], 0);
  EXPECT_EQ(p["range_count"], 0);
  EXPECT_EQ(d["external_refs"], Json::array());

  auto rows = audit_rows("ipam.prefix_upserted");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].actor, "tester");
  EXPECT_EQ(rows[0].target, "ipam");
  EXPECT_EQ(rows[0].detail, base::dump(Json{{"id", p["id"]}, {"prefix", "192.168.1.0/24"}}));

  // Same normalised text again: the unique index refuses it, no audit row.
  EXPECT_EQ(fail("ipam_upsert_prefix", Json{{"input", {{"prefix_cidr", "192.168.1.1/24"}}}}),
            "UNIQUE constraint failed: prefixes.prefix_cidr");
  EXPECT_EQ(audit_rows("ipam.prefix_upserted").size(), 1u);
}

TEST_F(IpamCommands, PrefixStatisticsAndOrder) {
  for (const char* p : {"10.0.0.7/24", "10.0.0.0/25", "10.0.0.128/26"})
    ok("ipam_upsert_prefix", Json{{"input", {{"prefix_cidr", p}}}});
  for (const char* a : {"10.0.0.5", "10.0.0.200"})
    ok("ipam_upsert_ip_address", Json{{"input", {{"address_cidr", a}}}});
  Json list = ok("ipam_list_prefixes");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["prefix_cidr"], "10.0.0.0/24");
  EXPECT_EQ(list[1]["prefix_cidr"], "10.0.0.0/25");
  EXPECT_EQ(list[2]["prefix_cidr"], "10.0.0.128/26");
  EXPECT_EQ(list[0]["total_addresses"], 256);
  EXPECT_EQ(list[0]["used_addresses"], 193);
  EXPECT_EQ(list[0]["utilization_percent"], 75.39);
  EXPECT_EQ(list[0]["ip_count"], 2);
  EXPECT_EQ(list[0]["child_prefix_count"], 2);

  Json addrs = ok("ipam_list_ip_addresses");
  ASSERT_EQ(addrs.size(), 2u);
  EXPECT_EQ(addrs[0]["host_ip"], "10.0.0.200");  // text order
  EXPECT_EQ(addrs[0]["prefix_cidr"], "10.0.0.0/24");
  EXPECT_EQ(addrs[1]["prefix_cidr"], "10.0.0.0/25");
  EXPECT_EQ(keys(addrs[0]).back(), "prefix_cidr");

  Json detail = ok("ipam_get_prefix_detail", Json{{"id", list[0]["id"]}});
  EXPECT_EQ(detail["prefix"], list[0]);
  EXPECT_TRUE(ok("ipam_get_prefix_detail", Json{{"id", "nope"}}).is_null());
}

TEST_F(IpamCommands, ArgumentErrorsAreExact) {
  accounts::testing::logout_everyone();  // read before the guard
  size_t before = audit_rows().size();
  EXPECT_EQ(fail("ipam_upsert_prefix", Json{{"input", {{"prefix_cidr", 5}}}}),
            "invalid args `input` for command `ipam_upsert_prefix`: invalid type: integer `5`, "
            "expected a string");
  EXPECT_EQ(fail("ipam_upsert_prefix", Json{{"input", Json::array({"x", "10.0.0.0/8", nullptr, nullptr})}}),
            "invalid args `input` for command `ipam_upsert_prefix`: invalid length 4, expected "
            "struct PrefixInput with 5 elements");
  EXPECT_EQ(fail("ipam_upsert_prefix", Json::object()),
            "invalid args `input` for command `ipam_upsert_prefix`: command ipam_upsert_prefix "
            "missing required key input");
  EXPECT_EQ(fail("ipam_upsert_vlan", Json{{"input", {{"name", "x"}}}}),
            "invalid args `input` for command `ipam_upsert_vlan`: missing field `vlan_id`");
  EXPECT_EQ(fail("ipam_upsert_ip_address",
                 Json{{"input", {{"address_cidr", "10.0.0.1"}, {"is_static_binding", 1}}}}),
            "invalid args `input` for command `ipam_upsert_ip_address`: invalid type: integer "
            "`1`, expected a boolean");
  EXPECT_EQ(fail("ipam_delete_vlan", Json{{"id", 3}}),
            "invalid args `id` for command `ipam_delete_vlan`: invalid type: integer `3`, "
            "expected a string");
  EXPECT_EQ(fail("ipam_update_review_status",
                 Json{{"request", {{"object_type", "vlans"}, {"ids", "a"}, {"review_status", "approved"}}}}),
            "invalid args `request` for command `ipam_update_review_status`: invalid type: string "
            "\"a\", expected a sequence");
  EXPECT_EQ(fail("ipam_list_terminal_trace_jobs", Json{{"limit", "5"}}),
            "invalid args `limit` for command `ipam_list_terminal_trace_jobs`: invalid type: "
            "string \"5\", expected i64");
  EXPECT_EQ(audit_rows().size(), before);
}

TEST_F(IpamCommands, GuardRefusals) {
  accounts::testing::logout_everyone();
  size_t logged_out = audit_rows().size();
  EXPECT_EQ(fail("ipam_list_vlans"), "请先登录后再操作。");
  EXPECT_EQ(audit_rows().size(), logged_out);
  EXPECT_FALSE(std::filesystem::exists(app.data_dir().value() / "ipam.db"));

  accounts::testing::login_with_permissions(app, {"ipam.read"}, "viewer");
  const size_t before = audit_rows().size();
  EXPECT_EQ(fail("ipam_upsert_vlan", Json{{"input", {{"vlan_id", 10}, {"name", "users"}}}}),
            "当前用户缺少权限: ipam.write");
  auto rows = audit_rows();
  ASSERT_EQ(rows.size(), before + 1);
  EXPECT_EQ(rows.back().action, "auth.permission_denied");
  EXPECT_EQ(rows.back().actor, "viewer");
  EXPECT_EQ(rows.back().detail, R"({"permission":"ipam.write"})");
  EXPECT_EQ(fail("ipam_create_terminal_trace_job", Json{{"request", {{"query_ip", "  "}}}}),
            "当前用户缺少权限: ipam.sync");
  EXPECT_EQ(ok("ipam_list_vlans"), Json::array());
}

TEST_F(IpamCommands, OverviewOfEmptyStore) {
  EXPECT_EQ(base::dump(ok("ipam_get_overview")),
            R"({"vlan_groups":0,"vlans":0,"prefixes":0,"ip_addresses":0,"ip_ranges":0,)"
            R"("pending_reviews":0,"last_sync_status":null,"last_sync_at":null})");
}

TEST_F(IpamCommands, ReviewStatusInBulk) {
  std::string a = ok("ipam_upsert_prefix", Json{{"input", {{"prefix_cidr", "10.0.0.0/24"}}}})["prefix"]["id"];
  Json r = ok("ipam_update_review_status",
              Json{{"request", {{"object_type", "prefixes"}, {"ids", {a, "nope", a}}, {"review_status", "pending"}}}});
  EXPECT_EQ(base::dump(r), R"({"updated":2})");
  auto rows = audit_rows("ipam.review_status_updated");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].detail, R"({"count":2,"object_type":"prefixes","review_status":"pending"})");
  EXPECT_EQ(ok("ipam_get_overview")["pending_reviews"], 1);

  EXPECT_EQ(fail("ipam_update_review_status",
                 Json{{"request", Json::array({"prefixes", {a}, "Approved"})}}),
            "review_status only supports pending or approved");
  EXPECT_EQ(fail("ipam_update_review_status",
                 Json{{"request", {{"object_type", "prefixes; DROP TABLE vlans"}, {"ids", {a}}, {"review_status", "approved"}}}}),
            "unsupported IPAM object_type: prefixes; DROP TABLE vlans");
  EXPECT_EQ(ok("ipam_list_vlans"), Json::array());  // the table is still there
  EXPECT_EQ(audit_rows("ipam.review_status_updated").size(), 1u);

  Json empty = ok("ipam_update_review_status",
                  Json{{"request", {{"object_type", "ip_ranges"}, {"ids", Json::array()}, {"review_status", "x"}}}});
  EXPECT_EQ(empty["updated"], 0);
  EXPECT_EQ(audit_rows("ipam.review_status_updated").back().detail,
            R"({"count":0,"object_type":"ip_ranges","review_status":"x"})");
}

TEST_F(IpamCommands, TraceJobs) {
  EXPECT_EQ(fail("ipam_create_terminal_trace_job", Json{{"request", {{"query_ip", "  "}}}}),
            "query_ip is required");
  Json job = ok("ipam_create_terminal_trace_job", Json{{"request", {{"query_ip", " 10.0.0.5 "}}}});
  EXPECT_EQ(keys(job), (std::vector<std::string>{"id", "query_ip", "status", "progress_current",
                                                 "progress_total", "progress_message",
                                                 "result_json", "error_message", "created_at",
                                                 "updated_at", "finished_at"}));
  EXPECT_EQ(job["query_ip"], "10.0.0.5");
  EXPECT_EQ(job["status"], "queued");
  auto created = audit_rows("ipam.terminal_trace_created");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].detail, base::dump(Json{{"id", job["id"]}, {"query_ip", "10.0.0.5"}}));

  EXPECT_EQ(fail("ipam_update_terminal_trace_job", Json{{"request", {{"id", "unknown"}}}}),
            "terminal trace job not found");
  Json result = Json::parse(R"({"found":true,"hops":[{"device":"sw1","port":"Gi0/1"}],"n":3.5})");
  Json updated = ok("ipam_update_terminal_trace_job",
                    Json{{"request", {{"id", job["id"]}, {"status", "found"}, {"result_json", result}, {"finished", true}}}});
  EXPECT_EQ(updated["result_json"], result);
  EXPECT_EQ(updated["status"], "found");
  EXPECT_TRUE(updated["finished_at"].is_string());
  Json list = ok("ipam_list_terminal_trace_jobs", Json{{"limit", nullptr}});
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["result_json"], result);
  EXPECT_TRUE(audit_rows("ipam.terminal_trace_updated").empty());

  EXPECT_EQ(fail("ipam_delete_terminal_trace_job", Json{{"id", " "}}), "id is required");
  EXPECT_TRUE(ok("ipam_delete_terminal_trace_job", Json{{"id", job["id"]}}).is_null());
  EXPECT_EQ(audit_rows("ipam.terminal_trace_deleted").size(), 1u);
  EXPECT_EQ(ok("ipam_list_terminal_trace_jobs"), Json::array());
}

TEST_F(IpamCommands, Ipv6PrefixNeverBreaksAReadCommand) {
  Json v4 = ok("ipam_upsert_prefix", Json{{"input", {{"prefix_cidr", "10.0.0.0/24"}}}});
  Json v6 = ok("ipam_upsert_prefix", Json{{"input", {{"prefix_cidr", "2001:DB8::/32"}}}});
  EXPECT_EQ(v6["prefix"]["prefix_cidr"], "2001:db8::/32");
  EXPECT_EQ(v6["prefix"]["family"], 6);
  EXPECT_EQ(v6["prefix"]["total_addresses"], UINT64_MAX);
  Json addr = ok("ipam_upsert_ip_address", Json{{"input", {{"address_cidr", "2001:db8::1"}}}});
  EXPECT_TRUE(addr["ip"]["prefix_cidr"].is_null());
  Json range = ok("ipam_upsert_ip_range",
                  Json{{"input", {{"start_ip", "10.0.0.1"}, {"end_ip", "10.0.0.10"}}}});
  EXPECT_EQ(range["range"]["size"], 10);
  EXPECT_EQ(range["range"]["prefix_cidr"], "10.0.0.0/24");
  Json group = ok("ipam_upsert_vlan_group", Json{{"input", {{"name", "core"}}}});
  Json vlan = ok("ipam_upsert_vlan",
                 Json{{"input", {{"vlan_id", 10}, {"name", "users"}, {"vlan_group_id", group["group"]["id"]}}}});
  EXPECT_EQ(vlan["vlan"]["vlan_group_name"], "core");

  EXPECT_EQ(ok("ipam_list_prefixes").size(), 2u);
  EXPECT_EQ(ok("ipam_list_ip_ranges").size(), 1u);
  EXPECT_EQ(ok("ipam_list_ip_addresses").size(), 1u);
  EXPECT_EQ(ok("ipam_list_vlans").size(), 1u);
  EXPECT_EQ(ok("ipam_list_vlan_groups").size(), 1u);
  EXPECT_EQ(ok("ipam_get_overview")["prefixes"], 2);
  EXPECT_FALSE(ok("ipam_get_prefix_detail", Json{{"id", v6["prefix"]["id"]}}).is_null());
  EXPECT_FALSE(ok("ipam_get_prefix_detail", Json{{"id", v4["prefix"]["id"]}}).is_null());
  EXPECT_FALSE(ok("ipam_get_ip_range_detail", Json{{"id", range["range"]["id"]}}).is_null());
  EXPECT_FALSE(ok("ipam_get_ip_address_detail", Json{{"id", addr["ip"]["id"]}}).is_null());
  EXPECT_FALSE(ok("ipam_get_vlan_detail", Json{{"id", vlan["vlan"]["id"]}}).is_null());
  EXPECT_FALSE(ok("ipam_get_vlan_group_detail", Json{{"id", group["group"]["id"]}}).is_null());
}

TEST_F(IpamCommands, DeletesAndTheirAudit) {
  Json vlan = ok("ipam_upsert_vlan", Json{{"input", {{"vlan_id", 20}, {"name", "srv"}}}});
  std::string id = vlan["vlan"]["id"];
  auto upserted = audit_rows("ipam.vlan_upserted");
  ASSERT_EQ(upserted.size(), 1u);
  EXPECT_EQ(upserted[0].detail, base::dump(Json{{"id", id}, {"vlan_id", 20}}));
  {
    auto db = ipam_db();
    ASSERT_TRUE(ipam::upsert_external_ref(db, "netbox", "vlan", "5", "vlan", id, std::nullopt,
                                          nullptr)
                    .ok());
  }
  EXPECT_EQ(ok("ipam_get_vlan_detail", Json{{"id", id}})["external_refs"].size(), 1u);
  EXPECT_TRUE(ok("ipam_delete_vlan", Json{{"id", id}}).is_null());
  EXPECT_TRUE(ok("ipam_get_vlan_detail", Json{{"id", id}}).is_null());
  EXPECT_TRUE(ok("ipam_delete_vlan", Json{{"id", "never-stored"}}).is_null());
  auto deleted = audit_rows("ipam.vlan_deleted");
  ASSERT_EQ(deleted.size(), 2u);
  EXPECT_EQ(deleted[1].detail, R"({"id":"never-stored"})");
  auto db = ipam_db();
  EXPECT_EQ(ipam::find_local_id_by_external_ref(db, "netbox", "vlan", "5").value(), std::nullopt);

  for (const char* cmd : {"ipam_delete_vlan_group", "ipam_delete_prefix", "ipam_delete_ip_address",
                          "ipam_delete_ip_range"})
    EXPECT_TRUE(ok(cmd, Json{{"id", "x"}}).is_null()) << cmd;
  for (const char* action : {"ipam.vlan_group_deleted", "ipam.prefix_deleted",
                             "ipam.ip_address_deleted", "ipam.ip_range_deleted"})
    EXPECT_EQ(audit_rows(action).size(), 1u) << action;
}

}  // namespace
