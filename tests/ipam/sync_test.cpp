// Source configuration and synchronisation through the dispatcher, against
// a real ipam.db and the NetBox-like and phpIPAM-like loopback simulators.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "accounts/store.h"
#include "accounts/testing.h"
#include "app/test_dispatch.h"
#include "base/base64.h"
#include "base/fs.h"
#include "base/sqlite.h"
#include "context/app_context.h"
#include "ipam/db.h"
#include "ipam/sync_run.h"
#include "peers/http_sim.h"
#include "support/calls.h"

namespace {

using base::Json;

const std::vector<std::string> kAll = {"ipam.read", "ipam.write", "ipam.sync"};

class IpamSync : public ::testing::Test {
 protected:
  void SetUp() override { accounts::testing::login_with_permissions(app, kAll); }
  void TearDown() override { accounts::testing::logout_everyone(); }

  Json ok(std::string_view name, const Json& args = Json::object()) { return test_support::call_ok(app, name, args); }
  std::string fail(std::string_view name, const Json& args = Json::object()) { return test_support::call_fails(app, name, args); }
  std::filesystem::path data_dir() { return app.data_dir().value(); }
  std::filesystem::path sources_file() { return data_dir() / "ipam_sources.json"; }
  int64_t scalar(const std::string& sql) {
    auto db = ipam::open_ipam_db(app).value();
    auto q = db.prepare(sql).value();
    EXPECT_TRUE(q.step().value()) << sql;
    return q.int64(0);
  }
  std::string text(const std::string& sql) {
    auto db = ipam::open_ipam_db(app).value();
    auto q = db.prepare(sql).value();
    EXPECT_TRUE(q.step().value()) << sql;
    return q.text(0);
  }
  Json netbox_request(const std::string& url, const std::string& token = "abc") {
    return {{"request",
             {{"sources", {"netbox"}},
              {"config", {{"netbox", {{"url", url}, {"token", token}, {"enabled", true}}}, {"phpipam", nullptr}}}}}};
  }
  Json phpipam_request(Json section) {
    return {{"request", {{"sources", {"phpipam"}}, {"config", {{"netbox", nullptr}, {"phpipam", section}}}}}};
  }
  static int count_path(const Json& requests, const std::string& path) {
    int n = 0;
    for (const auto& r : requests)
      if (r["path"] == path) ++n;
    return n;
  }

  app::TestApp app{true};
};

// ---- source configuration ----

TEST_F(IpamSync, SourceConfigFileRoundTrip) {
  EXPECT_EQ(base::dump(ok("ipam_get_source_config")), R"({"netbox":null,"phpipam":null})");

  ok("ipam_save_source_config",
     Json::parse(R"({"config":{"netbox":{"url":"u","token":"t","enabled":true},"phpipam":null}})"));
  EXPECT_EQ(base::read_file(sources_file()).value(),
            "{\n  \"netbox\": {\n    \"url\": \"u\",\n    \"token\": \"t\",\n    \"enabled\": true\n  },\n"
            "  \"phpipam\": null\n}");
  struct stat st {};
  ASSERT_EQ(::stat(sources_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);

  ASSERT_TRUE(base::write_file_atomic(
                  sources_file(),
                  R"({"netbox":null,"phpipam":{"url":"http://p","app_id":"a","token":"k","enabled":false}})")
                  .ok());
  EXPECT_EQ(base::dump(ok("ipam_get_source_config")["phpipam"]),
            R"({"url":"http://p","app_id":"a","token":"k","username":"","password":"","auth_mode":"ssl_app_code_token","enabled":false})");

  ASSERT_TRUE(base::write_file_atomic(sources_file(),
                                      "{\"netbox\": {\"url\": \"a\",\n \"url\": \"b\", \"token\": \"t\", \"enabled\": true}}")
                  .ok());
  std::string e = fail("ipam_get_source_config");
  EXPECT_EQ(e.rfind("duplicate field `url` at line 2 column ", 0), 0u) << e;
}

TEST_F(IpamSync, SourceConfigReadingRules) {
  struct Case {
    const char* config;
    const char* error_part;  // empty: accepted
  };
  const Case cases[] = {
      {R"({"phpipam":{"url":"u","app_id":"a","token":"t","auth_mode":"static_token","enabled":true}})", ""},
      {R"({"phpipam":{"url":"u","app_id":"a","token":"t","auth_mode":{"ssl_user_token":null},"enabled":true}})", ""},
      {R"({"phpipam":{"url":"u","appId":"a","token":"t","enabled":true}})", "missing field `app_id`"},
      {R"({"phpipam":{"url":"u","app_id":"a","enabled":true}})", "missing field `token`"},
      {R"({"phpipam":{"url":"u","app_id":"a","token":"t","auth_mode":"User_Token","enabled":true}})",
       "unknown variant `User_Token`, expected one of `user_token`, `ssl_user_token`, `ssl_app_code_token`, `static_token`"},
      {R"({"phpipam":{"url":"u","app_id":"a","token":"t","auth_mode":5,"enabled":true}})", "expected string or map"},
      {R"({"phpipam":{"url":"u","app_id":"a","token":"t","password":null,"enabled":true}})", "expected a string"},
      {R"({"netbox":{"url":"u","token":"t","enabled":"true"}})", "expected a boolean"},
      {R"({"netbox":["u","t",true]})", ""},
      {R"({"netbox":["u","t"]})", "invalid length 2"},
  };
  for (const auto& c : cases) {
    auto a = app.call("ipam_save_source_config", Json{{"config", Json::parse(c.config)}});
    if (std::string(c.error_part).empty()) {
      EXPECT_TRUE(a.ok) << c.config << ": " << a.error;
    } else {
      EXPECT_FALSE(a.ok) << c.config;
      EXPECT_NE(a.error.find(c.error_part), std::string::npos) << c.config << ": " << a.error;
    }
  }
  // The last accepted record was the array form; static_token never comes back.
  EXPECT_EQ(base::dump(ok("ipam_get_source_config")["netbox"]), R"({"url":"u","token":"t","enabled":true})");
}

TEST_F(IpamSync, SourceConfigGuardsAndMasks) {
  const Json config = Json::parse(
      R"({"config":{"netbox":{"url":"u","token":"nb-secret","enabled":true},
          "phpipam":{"url":"p","app_id":"a","token":"app-secret","username":"","password":"pw-secret","enabled":true}}})");
  ok("ipam_save_source_config", config);
  const std::string before = base::read_file(sources_file()).value();

  accounts::testing::login_with_permissions(app, {"ipam.read"}, "viewer");
  EXPECT_EQ(fail("ipam_save_source_config", Json{{"config", {{"netbox", nullptr}, {"phpipam", nullptr}}}}),
            "当前用户缺少权限: ipam.sync");
  EXPECT_EQ(base::read_file(sources_file()).value(), before);
  Json seen = ok("ipam_get_source_config");
  EXPECT_EQ(seen["netbox"]["token"], "***");
  EXPECT_EQ(seen["phpipam"]["token"], "***");
  EXPECT_EQ(seen["phpipam"]["password"], "***");
  EXPECT_EQ(seen["phpipam"]["username"], "");  // empty stays empty: nothing to hide
  EXPECT_EQ(seen["netbox"]["url"], "u");

  accounts::testing::login_with_permissions(app, kAll);
  EXPECT_EQ(ok("ipam_get_source_config")["netbox"]["token"], "nb-secret");
}

// ---- NetBox client ----

TEST_F(IpamSync, NetBoxPagesWithTrimmedToken) {
  peers::HttpSim nb("netbox_sim.py");
  nb.configure({{"generate", {{"ip-addresses", 2345}}}, {"page_size", 1000}});
  Json r = ok("ipam_sync_sources", netbox_request(nb.base(), " abc "));
  EXPECT_EQ(r["added"], 2345);
  EXPECT_EQ(r["success"], true);
  Json reqs = nb.requests();
  EXPECT_EQ(count_path(reqs, "/api/ipam/ip-addresses/"), 3);
  EXPECT_EQ(reqs.size(), 6u);  // one page of each other list
  for (const auto& q : reqs) {
    EXPECT_EQ(q["method"], "GET");
    EXPECT_EQ(peers::HttpSim::header(q, "authorization"), "Token abc");
    EXPECT_EQ(peers::HttpSim::header(q, "accept"), "application/json");
  }
  EXPECT_EQ(reqs[0]["query"], "limit=1000");
  EXPECT_EQ(scalar("SELECT count(*) FROM ip_addresses"), 2345);
}

TEST_F(IpamSync, NetBoxFetchFailures) {
  peers::HttpSim nb("netbox_sim.py");
  peers::HttpSim elsewhere("netbox_sim.py");
  const std::string addr_url = nb.base() + "/api/ipam/ip-addresses/?limit=1000";
  struct Case {
    Json config;
    std::string message;
  };
  const std::vector<Case> cases = {
      // Groups and prefixes come first and are imported while the addresses
      // are fetched: nothing of them may stay.
      {{{"generate", {{"vlan-groups", 2}, {"prefixes", 3}, {"ip-addresses", 2345}}},
        {"count_override", {{"ip-addresses", 2346}}}},
       "NetBox IP 地址分页未取全：期望 2346 条，实际拉取 2345 条"},
      {{{"generate", {{"ip-addresses", 3}}}, {"next_override", {{"ip-addresses", "repeat"}}}},
       "NetBox 分页返回了重复的 next URL，已中止以避免死循环: " + addr_url},
      {{{"generate", {{"prefixes", 3}}},
        {"next_override", {{"prefixes", elsewhere.base() + "/api/ipam/prefixes/?limit=1000&offset=3"}}}},
       "NetBox 分页返回的 next URL 不在配置的服务器上，已中止以免把令牌发往别处: " + elsewhere.base() +
           "/api/ipam/prefixes/?limit=1000&offset=3"},
      {{{"fail", {{"vlans", {{"status", 500}, {"body", ""}}}}}},
       "NetBox 返回错误状态: 500 Internal Server Error，URL: " + nb.base() +
           "/api/ipam/vlans/?limit=1000，Content-Type: application/json，响应预览: 空响应"},
      {{{"fail", {{"vlans", {{"status", 200}, {"body", "<html>\n  <p>login</p>\n</html>"}, {"content_type", "text/html"}}}}}},
       "NetBox 返回了非 JSON 响应。URL: " + nb.base() +
           "/api/ipam/vlans/?limit=1000，Content-Type: text/html，响应预览: <html> <p>login</p> </html>"},
      {{{"token", "other"}},
       "NetBox 返回错误状态: 403 Forbidden，URL: " + nb.base() +
           "/api/ipam/vlan-groups/?limit=1000，Content-Type: application/json，响应预览: {\"detail\": \"Invalid token\"}"},
  };
  for (const auto& c : cases) {
    nb.configure(c.config);
    elsewhere.configure(Json::object());
    Json r = ok("ipam_sync_sources", netbox_request(nb.base()));
    EXPECT_EQ(r["success"], false);
    EXPECT_EQ(r["failed"], 1);
    EXPECT_EQ(r["added"], 0);
    ASSERT_EQ(r["messages"].size(), 1u);
    EXPECT_EQ(r["messages"][0], "NetBox 同步失败: " + c.message);
    EXPECT_EQ(elsewhere.requests().size(), 0u);  // the token never left the configured server
  }
  EXPECT_EQ(scalar("SELECT count(*) FROM sync_runs WHERE source_name = 'netbox' AND status = 'failed' "
                   "AND failed_count = 1"),
            static_cast<int64_t>(cases.size()));
  EXPECT_EQ(scalar("SELECT (SELECT count(*) FROM ip_addresses) + (SELECT count(*) FROM prefixes) + "
                   "(SELECT count(*) FROM vlan_groups) + (SELECT count(*) FROM external_refs)"),
            0);
}

TEST_F(IpamSync, NetBoxTokenWithControlBytesIsNeverSent) {
  peers::HttpSim nb("netbox_sim.py");
  Json r = ok("ipam_sync_sources", netbox_request(nb.base(), "abc\r\nX-Evil: 1"));
  EXPECT_EQ(r["failed"], 1);
  EXPECT_NE(r["messages"][0].get<std::string>().find("NetBox 同步失败: "), std::string::npos);
  EXPECT_EQ(r["messages"][0].get<std::string>().find("abc"), std::string::npos);
  EXPECT_EQ(nb.requests().size(), 0u);
}

// ---- NetBox import ----

const char* kNetBoxData = R"({
  "vlan-groups": [{"id": 1, "name": "Core", "slug": "core"}, {"id": 2, "name": "Edge"}],
  "vlans": [{"id": 10, "vid": 100, "name": "users", "group": {"id": 1, "name": "Core"}},
            {"id": 11, "vid": 200, "group": 2}, {"id": 12, "vid": 300, "name": "dmz"}],
  "prefixes": [{"id": 20, "prefix": "10.0.0.9/24", "status": {"value": "active", "label": "Active"}},
               {"id": 21, "prefix": "2001:db8::/64"}],
  "ip-addresses": [{"id": 30, "address": "10.0.0.5/24", "status": {"value": "active"}},
                   {"id": 31, "address": "10.0.0.6/24", "description": "gw"},
                   {"id": 32, "address": "2001:db8::1"},
                   {"id": 33, "description": "no address"}]
})";

TEST_F(IpamSync, NetBoxImportFirstAndRepeatedRun) {
  peers::HttpSim nb("netbox_sim.py");
  nb.configure({{"data", Json::parse(kNetBoxData)}});
  Json req = netbox_request(nb.base());
  req["request"]["device_links"] = Json::parse(R"([{"id":"d1","ip":" 10.0.0.6 "},{"id":"d2","ip":"  "}])");

  Json first = ok("ipam_sync_sources", req);
  EXPECT_EQ(base::dump(first),
            R"({"success":false,"added":10,"updated":0,"conflicts":0,"failed":1,"messages":["NetBox IP 处理失败: 缺少 address","NetBox IP 拉取 4 条","NetBox 同步完成"]})");
  EXPECT_EQ(text("SELECT status || ':' || added_count || ':' || failed_count || ':' || message FROM sync_runs"),
            "completed:10:1:NetBox IP 处理失败: 缺少 address | NetBox IP 拉取 4 条 | NetBox 同步完成");
  EXPECT_EQ(text("SELECT device_id FROM ip_addresses WHERE address_cidr = '10.0.0.6/24'"), "d1");
  EXPECT_EQ(text("SELECT prefix_cidr FROM prefixes WHERE family = 4"), "10.0.0.0/24");
  EXPECT_EQ(text("SELECT g.name FROM vlans v JOIN vlan_groups g ON g.id = v.vlan_group_id WHERE v.vlan_id = 100"),
            "Core");
  EXPECT_EQ(text("SELECT name FROM vlans WHERE vlan_id = 200"), "VLAN 200");
  EXPECT_EQ(text("SELECT fingerprint FROM external_refs WHERE external_type = 'vlan' AND external_id = '10'"),
            R"({"group":"1","name":"users","vlan_id":100})");
  EXPECT_EQ(text("SELECT raw_payload FROM external_refs WHERE external_type = 'ip_address' AND external_id = '30'"),
            R"({"address":"10.0.0.5/24","id":30,"status":{"value":"active"}})");
  EXPECT_EQ(scalar("SELECT count(*) FROM external_refs"), 10);

  Json second = ok("ipam_sync_sources", req);
  EXPECT_EQ(second["added"], 0);
  EXPECT_EQ(second["updated"], 10);
  EXPECT_EQ(second["conflicts"], 0);
  EXPECT_EQ(second["failed"], 1);
  EXPECT_EQ(scalar("SELECT count(*) FROM external_refs"), 10);
  EXPECT_EQ(scalar("SELECT count(*) FROM ip_addresses"), 3);
}

// The import of a whole fetched list set, as the run's own import would.
TEST_F(IpamSync, NetBoxImportOfFetchedObjects) {
  peers::HttpSim nb("netbox_sim.py");
  nb.configure({{"data", Json::parse(kNetBoxData)}});
  auto objects = ipam::fetch_netbox_ipam({nb.base(), "abc", true});
  ASSERT_TRUE(objects.ok()) << objects.error();
  auto db = ipam::open_ipam_db(app).value();
  const ipam::DeviceLinkMap devices = {{"10.0.0.6", "d1"}};
  ipam::IpamImportSummary first = ipam::import_netbox_ipam(db, objects.value(), devices);
  EXPECT_EQ(first.added, 10u);
  EXPECT_EQ(first.failed, 1u);
  EXPECT_EQ(first.messages,
            (std::vector<std::string>{"NetBox IP 处理失败: 缺少 address", "NetBox IP 拉取 4 条", "NetBox 同步完成"}));
  EXPECT_EQ(text("SELECT device_id FROM ip_addresses WHERE address_cidr = '10.0.0.6/24'"), "d1");
  ipam::IpamImportSummary again = ipam::import_netbox_ipam(db, objects.value(), devices);
  EXPECT_EQ(again.added, 0u);
  EXPECT_EQ(again.updated, 10u);
  EXPECT_EQ(scalar("SELECT count(*) FROM external_refs"), 10);
}

// The import follows the fetch page by page inside one transaction, but a
// slow NetBox does not keep the store's write lock: past the hold the pages
// are rolled back and imported again once the fetch has ended.
TEST_F(IpamSync, SlowFetchLeavesTheStoreToOtherWriters) {
  peers::HttpSim nb("netbox_sim.py");
  ipam::NetBoxIpamConfig config{nb.base(), "abc", true};
  auto db = ipam::open_ipam_db(app).value();

  nb.configure({{"data", Json::parse(kNetBoxData)}});
  ipam::NetBoxSyncTimes quick;
  // A hold no loaded machine reaches: the import follows this fetch.
  auto first = ipam::sync_netbox_source(db, config, {}, &quick, std::chrono::seconds(30));
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_TRUE(quick.overlapped);
  EXPECT_EQ(first->added, 10u);

  // 300 ms a request and a hold of 50 ms: the hold ends while the second
  // list is on its way, long before the third is asked for (and the fetch
  // still has two lists to go then).
  nb.configure({{"data", Json::parse(kNetBoxData)}, {"slow_ms", 300}});
  ipam::NetBoxSyncTimes slow;
  base::Result<ipam::IpamImportSummary> again = base::err("not run");
  std::thread run([&] { again = ipam::sync_netbox_source(db, config, {}, &slow, std::chrono::milliseconds(50)); });
  while (nb.requests().size() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  {
    auto other = ipam::open_ipam_db(app).value();
    ASSERT_TRUE(other.exec("PRAGMA busy_timeout = 0").ok());
    auto wrote = other.exec("UPDATE vlans SET description = 'edited elsewhere' WHERE vlan_id = 300");
    EXPECT_TRUE(wrote.ok()) << wrote.error();
  }
  run.join();
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_FALSE(slow.overlapped);
  EXPECT_EQ(again->updated, 10u);
  EXPECT_EQ(again->failed, 1u);
  EXPECT_EQ(scalar("SELECT count(*) FROM external_refs"), 10);
  EXPECT_EQ(text("SELECT description FROM vlans WHERE vlan_id = 300"), "edited elsewhere");
}

// The run answers before its log is folded back: once the fold is done
// ipam.db alone holds what it wrote, and a connection opened while the fold
// may still run sees all of it.
TEST_F(IpamSync, RunAnswersBeforeItsLogIsFoldedBack) {
  peers::HttpSim nb("netbox_sim.py");
  nb.configure({{"data", Json::parse(kNetBoxData)}});
  EXPECT_EQ(ok("ipam_sync_sources", netbox_request(nb.base()))["added"], 10);
  ipam::wait_for_log_folds(app);
  std::filesystem::path copy = data_dir() / "copy";
  std::filesystem::create_directories(copy);
  std::filesystem::copy_file(data_dir() / "ipam.db", copy / "ipam.db");
  {
    auto db = ipam::open_ipam_db_in(copy).value();
    auto q = db.prepare("SELECT (SELECT count(*) FROM sync_runs), (SELECT count(*) FROM external_refs)").value();
    ASSERT_TRUE(q.step().value());
    EXPECT_EQ(q.int64(0), 1);
    EXPECT_EQ(q.int64(1), 10);
  }

  EXPECT_EQ(ok("ipam_sync_sources", netbox_request(nb.base()))["updated"], 10);
  EXPECT_EQ(scalar("SELECT count(*) FROM sync_runs"), 2);
  EXPECT_EQ(scalar("SELECT count(*) FROM sync_runs WHERE updated_count = 10"), 1);
}

// A second run rewrites every referenced row as its reference update says,
// whether the object kept its address (and so its indexed columns) or not.
TEST_F(IpamSync, RepeatedRunRewritesKeptAndMovedObjectsAlike) {
  peers::HttpSim nb("netbox_sim.py");
  auto run = [&](const char* addresses, const char* prefixes, const char* links) {
    nb.configure({{"data", {{"ip-addresses", Json::parse(addresses)}, {"prefixes", Json::parse(prefixes)}}}});
    Json req = netbox_request(nb.base());
    req["request"]["device_links"] = Json::parse(links);
    return ok("ipam_sync_sources", req);
  };
  Json first = run(R"([{"id": 1, "address": "10.0.0.5/24", "status": {"value": "active"}, "description": "a"},
                       {"id": 2, "address": "10.0.0.6/24"},
                       {"id": 3, "address": "10.0.0.7/24", "description": "c"},
                       {"id": 4, "address": "10.0.0.9/24", "status": "reserved"}])",
                   R"([{"id": 5, "prefix": "10.0.0.0/24", "description": "lan"}, {"id": 6, "prefix": "10.1.0.0/24"}])",
                   R"([{"id": "d1", "ip": "10.0.0.5"}])");
  ASSERT_EQ(first["added"], 6);
  {
    auto db = ipam::open_ipam_db(app).value();
    const std::string old = "'2000-01-01T00:00:00Z'";
    for (const std::string& edit : std::vector<std::string>{
             "UPDATE ip_addresses SET review_status = 'pending', description = 'local a' WHERE host_ip = '10.0.0.5'",
             "UPDATE ip_addresses SET device_id = 'd-old' WHERE host_ip = '10.0.0.6'",
             "UPDATE ip_addresses SET source_status = 'local' WHERE host_ip = '10.0.0.7'",
             "UPDATE ip_addresses SET status = 'x' WHERE host_ip = '10.0.0.9'",
             "UPDATE prefixes SET description = 'edited'",
             "UPDATE ip_addresses SET updated_at = " + old + ", last_seen_at = " + old,
             "UPDATE prefixes SET updated_at = " + old + ", last_seen_at = " + old,
             "UPDATE external_refs SET updated_at = " + old})
      ASSERT_TRUE(db.exec(edit).ok()) << edit;
  }
  Json second = run(R"([{"id": 1, "address": "10.0.0.5/24", "status": {"value": "active"}, "description": "a"},
                        {"id": 2, "address": "10.0.0.6/24"},
                        {"id": 3, "address": "10.0.0.8/24"},
                        {"id": 4, "address": "10.0.0.10/24", "status": "reserved"},
                        {"id": 7, "address": "10.0.0.11/24"}])",
                    R"([{"id": 5, "prefix": "10.0.0.0/24", "description": "lan"}, {"id": 6, "prefix": "10.2.0.0/24"}])",
                    R"([{"id": "d1", "ip": "10.0.0.5"}, {"id": "d-new", "ip": "10.0.0.6"}])");
  EXPECT_EQ(base::dump(second),
            R"({"success":true,"added":1,"updated":6,"conflicts":1,"failed":0,"messages":["NetBox IP 拉取 5 条","NetBox 同步完成"]})");

  struct Row {
    const char* ref;
    const char* expected;
  } rows[] = {
      // address_cidr|host_ip|description|status|device_id|source_status|review_status|discovered_by
      {"1", "10.0.0.5/24|10.0.0.5|a|active|d1|synced|pending|netbox"},
      {"2", "10.0.0.6/24|10.0.0.6|-|-|d-new|synced|approved|netbox"},
      {"3", "10.0.0.8/24|10.0.0.8|c|-|-|synced|approved|netbox"},
      {"4", "10.0.0.10/24|10.0.0.10|-|reserved|-|conflict|approved|netbox"},
      {"7", "10.0.0.11/24|10.0.0.11|-|-|-|synced|approved|netbox"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(text(std::string("SELECT a.address_cidr || '|' || a.host_ip || '|' || ifnull(a.description, '-') || '|' || "
                               "ifnull(a.status, '-') || '|' || ifnull(a.device_id, '-') || '|' || a.source_status || '|' || "
                               "a.review_status || '|' || a.discovered_by FROM ip_addresses a JOIN external_refs r ON "
                               "r.local_id = a.id WHERE r.external_type = 'ip_address' AND r.external_id = '") +
                       r.ref + "'"),
              r.expected)
        << "address " << r.ref;
  }
  EXPECT_EQ(text("SELECT group_concat(prefix_cidr || '|' || family || '|' || ifnull(description, '-') || '|' || "
                 "source_status, ' ') FROM (SELECT * FROM prefixes ORDER BY prefix_cidr)"),
            "10.0.0.0/24|4|lan|synced 10.2.0.0/24|4|edited|synced");
  // Every row and reference was written by the second run.
  for (const char* table : {"ip_addresses", "prefixes"})
    EXPECT_EQ(scalar(std::string("SELECT count(*) FROM ") + table +
                     " WHERE updated_at <= '2000-01-01T00:00:00Z' OR last_seen_at <> updated_at"),
              0)
        << table;
  EXPECT_EQ(scalar("SELECT count(*) FROM external_refs WHERE updated_at <= '2000-01-01T00:00:00Z'"), 0);
  EXPECT_EQ(scalar("SELECT count(*) FROM external_refs"), 7);
  EXPECT_EQ(text("SELECT fingerprint || ' ' || raw_payload FROM external_refs WHERE external_id = '4'"),
            R"({"address":"10.0.0.10/24","status":"reserved"} {"address":"10.0.0.10/24","id":4,"status":"reserved"})");
}

// References made earlier in the same run are found again by later objects.
TEST_F(IpamSync, AnObjectListedTwiceIsAddedOnceThenUpdated) {
  peers::HttpSim nb("netbox_sim.py");
  nb.configure({{"data", {{"ip-addresses", Json::parse(R"([{"id": 1, "address": "10.0.0.5/24"},
                                                           {"id": 1, "address": "10.0.0.6/24"},
                                                           {"id": 2, "address": "10.0.0.7/24"}])")}}}});
  Json first = ok("ipam_sync_sources", netbox_request(nb.base()));
  EXPECT_EQ(first["added"], 2);
  EXPECT_EQ(first["updated"], 1);
  EXPECT_EQ(first["conflicts"], 1);  // the second listing moves the row its reference points to
  EXPECT_EQ(first["failed"], 0);
  Json second = ok("ipam_sync_sources", netbox_request(nb.base()));
  EXPECT_EQ(second["added"], 0);
  EXPECT_EQ(second["updated"], 3);
  EXPECT_EQ(scalar("SELECT count(*) FROM external_refs"), 2);
  EXPECT_EQ(text("SELECT group_concat(address_cidr, ' ') FROM (SELECT address_cidr FROM ip_addresses ORDER BY 1)"),
            "10.0.0.6/24 10.0.0.7/24");
}

TEST_F(IpamSync, AnObjectWhoseReferenceFailsLeavesNoRow) {
  {
    auto db = ipam::open_ipam_db(app).value();
    ASSERT_TRUE(db.exec("CREATE TRIGGER refuse_ref BEFORE INSERT ON external_refs WHEN NEW.external_id = '31' "
                        "BEGIN SELECT RAISE(ABORT, 'reference refused'); END")
                    .ok());
  }
  peers::HttpSim nb("netbox_sim.py");
  nb.configure({{"data", Json::parse(kNetBoxData)}});
  Json r = ok("ipam_sync_sources", netbox_request(nb.base()));
  EXPECT_EQ(r["added"], 9);
  EXPECT_EQ(r["failed"], 2);
  EXPECT_EQ(r["messages"][0], "NetBox IP 处理失败: reference refused");
  // The address row written before its reference went with it.
  EXPECT_EQ(scalar("SELECT count(*) FROM ip_addresses WHERE address_cidr = '10.0.0.6/24'"), 0);
  EXPECT_EQ(scalar("SELECT count(*) FROM ip_addresses"), 2);
  EXPECT_EQ(scalar("SELECT count(*) FROM external_refs"), 9);
}

TEST_F(IpamSync, RunRowFailureStillLeavesTheAudit) {
  {
    auto db = ipam::open_ipam_db(app).value();
    ASSERT_TRUE(db.exec("CREATE TRIGGER refuse_runs BEFORE INSERT ON sync_runs "
                        "BEGIN SELECT RAISE(ABORT, 'run rows refused'); END")
                    .ok());
  }
  peers::HttpSim nb("netbox_sim.py");
  nb.configure({{"data", Json::parse(kNetBoxData)}});
  EXPECT_EQ(fail("ipam_sync_sources", netbox_request(nb.base())), "run rows refused");
  EXPECT_EQ(scalar("SELECT count(*) FROM ip_addresses"), 3);  // what was imported stays
  auto db = accounts::open_commercial_db(app).value();
  auto q = db.prepare("SELECT detail_json FROM audit_logs WHERE action = 'ipam.sources_synced'").value();
  ASSERT_TRUE(q.step().value());
  EXPECT_EQ(q.text(0), R"({"added":10,"conflicts":0,"failed":1,"updated":0})");
}

TEST_F(IpamSync, NetBoxNameConflictAndDanglingPrefix) {
  ok("ipam_upsert_vlan_group", Json{{"input", {{"name", "core"}}}});
  peers::HttpSim nb("netbox_sim.py");
  nb.configure({{"data", {{"vlan-groups", Json::parse(R"([{"id": 1, "name": "Core"}])")},
                          {"prefixes", Json::parse(R"([{"id": 5, "prefix": "10.9.0.0/16"}])")}}}});
  Json first = ok("ipam_sync_sources", netbox_request(nb.base()));
  EXPECT_EQ(first["added"], 1);  // the prefix; the group matched by name
  EXPECT_EQ(first["updated"], 1);
  EXPECT_EQ(first["conflicts"], 0);
  EXPECT_EQ(text("SELECT name || '/' || source_status FROM vlan_groups"), "core/synced");

  // The local prefix goes away under its reference.
  auto db = ipam::open_ipam_db(app).value();
  ASSERT_TRUE(db.exec("DELETE FROM prefixes").ok());

  Json second = ok("ipam_sync_sources", netbox_request(nb.base()));
  EXPECT_EQ(second["updated"], 1);
  EXPECT_EQ(second["conflicts"], 1);
  EXPECT_EQ(second["failed"], 1);
  EXPECT_EQ(second["messages"][0], "NetBox 前缀处理失败: 外部引用对应的前缀不存在");
  EXPECT_EQ(text("SELECT name || '/' || source_status FROM vlan_groups"), "Core/conflict");
}

// A repeated run over 300 addresses (two chunks) and 3 prefixes: rows that
// the reference update would leave as they are get new times only, rows
// edited locally are written back, and a reference that cannot be refreshed
// fails its object alone, whose rows keep what they had.
TEST_F(IpamSync, RepeatedRunRefreshesTimesAndWritesBackEdits) {
  peers::HttpSim nb("netbox_sim.py");
  nb.configure({{"generate", {{"ip-addresses", 300}, {"prefixes", 3}}}});
  ASSERT_EQ(ok("ipam_sync_sources", netbox_request(nb.base()))["added"], 303);
  const std::string columns =
      "address_cidr || '|' || host_ip || '|' || ifnull(description, '-') || '|' || ifnull(status, '-') || '|' || "
      "ifnull(device_id, '-') || '|' || source_status || '|' || review_status || '|' || ifnull(discovered_by, '-')";
  auto snapshot = [&] {
    return text("SELECT group_concat(r, ' ') FROM (SELECT id || ':' || " + columns +
                " AS r FROM ip_addresses WHERE host_ip NOT IN ('10.0.0.7', '10.0.0.9') ORDER BY id)") +
           text("SELECT group_concat(r, ' ') FROM (SELECT id || prefix_cidr || family || ifnull(description, '-') || "
                "source_status || review_status AS r FROM prefixes ORDER BY id)") +
           text("SELECT group_concat(r, ' ') FROM (SELECT id || local_id || fingerprint || raw_payload AS r FROM "
                "external_refs ORDER BY id)");
  };
  const std::string before = snapshot();

  struct Edit {
    const char* host;
    const char* set;
    const char* after;  // `columns` after the second run
  } edits[] = {
      {"10.0.0.2", "description = 'mine'", "10.0.0.2/16|10.0.0.2|host 1|active|-|synced|approved|netbox"},
      {"10.0.0.3", "description = NULL", "10.0.0.3/16|10.0.0.3|host 2|active|-|synced|approved|netbox"},
      {"10.0.0.4", "status = 'reserved'", "10.0.0.4/16|10.0.0.4|host 3|active|-|synced|approved|netbox"},
      {"10.0.0.5", "source_status = 'conflict'", "10.0.0.5/16|10.0.0.5|host 4|active|-|synced|approved|netbox"},
      {"10.0.0.6", "review_status = 'rejected'", "10.0.0.6/16|10.0.0.6|host 5|active|-|synced|approved|netbox"},
      {"10.0.0.7", "review_status = 'pending'", "10.0.0.7/16|10.0.0.7|host 6|active|-|synced|pending|netbox"},
      {"10.0.0.8", "discovered_by = 'scan'", "10.0.0.8/16|10.0.0.8|host 7|active|-|synced|approved|netbox"},
      {"10.0.0.9", "device_id = NULL", "10.0.0.9/16|10.0.0.9|host 8|active|d9|synced|approved|netbox"},
  };
  {
    auto db = ipam::open_ipam_db(app).value();
    const std::string old = "'2000-01-01T00:00:00+00:00'";
    for (const auto& e : edits)
      ASSERT_TRUE(db.exec(std::string("UPDATE ip_addresses SET ") + e.set + " WHERE host_ip = '" + e.host + "'").ok());
    for (const char* table : {"ip_addresses", "prefixes"})
      ASSERT_TRUE(db.exec(std::string("UPDATE ") + table + " SET updated_at = " + old + ", last_seen_at = " + old).ok());
    ASSERT_TRUE(db.exec("UPDATE external_refs SET updated_at = " + old).ok());
    ASSERT_TRUE(db.exec("CREATE TRIGGER refuse_ref BEFORE UPDATE ON external_refs WHEN OLD.external_type = "
                        "'ip_address' AND OLD.external_id = '200' BEGIN SELECT RAISE(ABORT, 'refused'); END")
                    .ok());
  }
  Json req = netbox_request(nb.base());
  req["request"]["device_links"] = Json::parse(R"([{"id": "d9", "ip": "10.0.0.9"}])");
  Json second = ok("ipam_sync_sources", req);
  EXPECT_EQ(base::dump(second),
            R"({"success":false,"added":0,"updated":302,"conflicts":0,"failed":1,"messages":["NetBox IP 处理失败: refused","NetBox IP 拉取 300 条","NetBox 同步完成"]})");

  for (const auto& e : edits)
    EXPECT_EQ(text("SELECT " + columns + " FROM ip_addresses WHERE host_ip = '" + e.host + "'"), e.after) << e.set;
  EXPECT_EQ(snapshot(), before);
  // New times everywhere but on the failed object's row and reference.
  const std::string untouched = " WHERE updated_at <= '2000-01-01T00:00:00+00:00'";
  EXPECT_EQ(text("SELECT ifnull(group_concat(host_ip), '-') FROM ip_addresses" + untouched), "10.0.0.200");
  EXPECT_EQ(scalar("SELECT count(*) FROM prefixes" + untouched), 0);
  EXPECT_EQ(text("SELECT ifnull(group_concat(external_type || ':' || external_id), '-') FROM external_refs" + untouched),
            "ip_address:200");
  for (const char* table : {"ip_addresses", "prefixes"})
    EXPECT_EQ(scalar(std::string("SELECT count(*) FROM ") + table + " WHERE last_seen_at <> updated_at"), 0) << table;
}

// Rows that only get new times are written one stretch of consecutive
// rowids at a time: local rows before, between and after the imported ones
// (with a gap where one was deleted) keep theirs. With few local rows the
// run reads the referenced rows in one pass, with many one by one.
TEST_F(IpamSync, RepeatedRunTimesLeaveOtherRowsAlone) {
  const std::string old = "'2000-01-01T00:00:00+00:00'";
  auto exec = [&](const std::string& sql) {
    auto db = ipam::open_ipam_db(app).value();
    ASSERT_TRUE(db.exec(sql).ok()) << sql;
  };
  auto add_local = [&](const std::string& tag, int n) {
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(n) +
         ") INSERT INTO ip_addresses (id, address_cidr, host_ip, source_status, review_status, discovered_by, "
         "last_seen_at, created_at, updated_at) SELECT 'local-" + tag + "-' || i, '192.168." + tag + ".' || i || "
         "'/32', '192.168." + tag + ".' || i, 'local', 'approved', 'manual', " + old + ", " + old + ", " + old +
         " FROM n");
  };
  peers::HttpSim nb("netbox_sim.py");
  for (int local_before : {2, 200}) {
    SCOPED_TRACE(local_before);
    exec("DELETE FROM ip_addresses; DELETE FROM external_refs");
    add_local("1", local_before);
    nb.configure({{"generate", {{"ip-addresses", 20}}}});
    ASSERT_EQ(ok("ipam_sync_sources", netbox_request(nb.base()))["added"], 20);
    add_local("2", 3);
    exec("DELETE FROM ip_addresses WHERE id = 'local-2-2'");
    nb.configure({{"generate", {{"ip-addresses", 40}}}});
    ASSERT_EQ(ok("ipam_sync_sources", netbox_request(nb.base()))["added"], 20);
    exec("UPDATE ip_addresses SET updated_at = " + old + ", last_seen_at = " + old +
         "; UPDATE external_refs SET updated_at = " + old +
         "; UPDATE ip_addresses SET description = 'mine' WHERE host_ip = '10.0.0.10'");

    Json again = ok("ipam_sync_sources", netbox_request(nb.base()));
    EXPECT_EQ(again["updated"], 40);
    EXPECT_EQ(again["added"], 0);
    EXPECT_EQ(again["failed"], 0);
    EXPECT_EQ(scalar("SELECT count(*) FROM ip_addresses WHERE id LIKE 'local-%' AND updated_at = " + old +
                     " AND last_seen_at = " + old),
              local_before + 2);
    EXPECT_EQ(scalar("SELECT count(*) FROM ip_addresses WHERE discovered_by = 'netbox' AND updated_at > " + old +
                     " AND last_seen_at = updated_at"),
              40);
    EXPECT_EQ(scalar("SELECT count(*) FROM external_refs WHERE updated_at > " + old), 40);
    EXPECT_EQ(text("SELECT description FROM ip_addresses WHERE host_ip = '10.0.0.10'"), "host 9");
  }
}

// ---- phpIPAM ----

Json phpipam_data() {
  return Json::parse(R"({
    "l2domains": [{"id": "3", "name": "x'); DROP TABLE vlans;--", "description": "site"}],
    "vlan": [{"number": 10, "domainId": "3", "name": "users"}],
    "subnets": [{"id": "7", "subnet": "10.1.2.3", "mask": "24", "description": "lan"},
                {"id": "8", "isFolder": "1", "description": "folder"}],
    "addresses": [{"id": "40", "ip": "10.1.2.9", "hostname": "pc", "state": "2"}]
  })");
}

// phpIPAM's reference update leaves the review status alone, so a rejected
// address that is otherwise unchanged keeps it and only gets new times.
TEST_F(IpamSync, PhpIpamRepeatedRunKeepsTheReviewStatus) {
  peers::HttpSim sim("phpipam_sim.py");
  sim.configure({{"data", phpipam_data()}});
  Json req = phpipam_request({{"url", sim.base()}, {"app_id", "app1"}, {"token", "code123"}, {"enabled", true}});
  ASSERT_EQ(ok("ipam_sync_sources", req)["added"], 4);
  {
    auto db = ipam::open_ipam_db(app).value();
    ASSERT_TRUE(db.exec("UPDATE ip_addresses SET review_status = 'rejected', updated_at = '2000-01-01T00:00:00+00:00', "
                        "last_seen_at = '2000-01-01T00:00:00+00:00'")
                    .ok());
  }
  Json again = ok("ipam_sync_sources", req);
  EXPECT_EQ(again["updated"], 4);
  EXPECT_EQ(again["failed"], 0);
  EXPECT_EQ(text("SELECT review_status || '/' || source_status || '/' || discovered_by FROM ip_addresses"),
            "rejected/synced/phpipam");
  EXPECT_EQ(scalar("SELECT count(*) FROM ip_addresses WHERE updated_at > '2000-01-01T00:00:00+00:00' AND "
                   "last_seen_at = updated_at"),
            1);
}

TEST_F(IpamSync, PhpIpamAppCodeImport) {
  peers::HttpSim sim("phpipam_sim.py");
  sim.configure({{"data", phpipam_data()}});
  Json section = {{"url", sim.base()}, {"app_id", "/app1/"}, {"token", " code123 "}, {"enabled", true}};
  Json r = ok("ipam_sync_sources", phpipam_request(section));
  // The closing text names the application's own version.
  const std::string version(context::build_app_context().identity.version);
  ASSERT_FALSE(version.empty());
  EXPECT_EQ(base::dump(r),
            R"({"success":true,"added":4,"updated":0,"conflicts":0,"failed":0,"messages":["phpIPAM 同步完成（范围同步依赖外部系统能力，v)" +
                version + R"( 暂不自动导入范围）"]})");
  Json reqs = sim.requests();
  ASSERT_EQ(reqs.size(), 4u);  // no login in app-code mode
  for (const auto& q : reqs) {
    EXPECT_EQ(peers::HttpSim::header(q, "token"), "code123");
    EXPECT_EQ(peers::HttpSim::header(q, "phpipam-token"), "code123");
  }
  EXPECT_EQ(reqs[0]["path"], "/api/app1/l2domains/all/");
  EXPECT_EQ(text("SELECT external_id FROM external_refs WHERE source_name = 'phpipam' AND external_type = 'vlan'"),
            "synthetic:3:10");
  EXPECT_EQ(scalar("SELECT count(*) FROM prefixes"), 1);
  EXPECT_EQ(text("SELECT prefix_cidr FROM prefixes"), "10.1.2.0/24");
  // The name reached the store as data, never as SQL.
  EXPECT_EQ(text("SELECT name FROM vlan_groups"), "x'); DROP TABLE vlans;--");
  EXPECT_EQ(text("SELECT g.name FROM vlans v JOIN vlan_groups g ON g.id = v.vlan_group_id"),
            "x'); DROP TABLE vlans;--");
  EXPECT_EQ(text("SELECT discovered_by || '/' || status || '/' || description FROM ip_addresses"), "phpipam/2/pc");
}

TEST_F(IpamSync, PhpIpamObjectFailuresAndFallbacks) {
  peers::HttpSim sim("phpipam_sim.py");
  Json data = phpipam_data();
  data["subnets"] = Json::parse(R"([{"id": "9", "subnet": "10.1.2.3", "mask": 33}, {"id": "10", "subnet": "10.3.0.0", "mask": "300"}])");
  data["vlan"] = Json::parse(R"([{"id": "5", "number": "10.5"}])");
  sim.configure({{"data", data}, {"missing", {"l2domains/all/", "l2domains/"}}, {"fail", {{"subnets/all/", {{"status", 500}}}}}});
  Json r = ok("ipam_sync_sources",
              phpipam_request({{"url", sim.base()}, {"app_id", "app1"}, {"token", "code123"}, {"enabled", true}}));
  EXPECT_EQ(r["added"], 1);  // the address
  EXPECT_EQ(r["failed"], 3);
  EXPECT_EQ(r["messages"][0], "phpIPAM VLAN 处理失败: 缺少 VLAN 编号");
  EXPECT_EQ(r["messages"][1], "phpIPAM 前缀处理失败: IPv4 掩码长度无效: 10.1.2.3/33");
  EXPECT_EQ(r["messages"][2], "phpIPAM 前缀处理失败: 缺少 mask");
  std::vector<std::string> paths;
  for (const auto& q : sim.requests()) paths.push_back(q["path"]);
  EXPECT_EQ(paths, (std::vector<std::string>{"/api/app1/l2domains/all/", "/api/app1/l2domains/", "/api/app1/vlan/",
                                             "/api/app1/subnets/all/", "/api/app1/subnets/",
                                             "/api/app1/addresses/all/"}));
}

TEST_F(IpamSync, PhpIpamUserTokenLogin) {
  peers::HttpSim sim("phpipam_sim.py");
  sim.configure({{"auth", "user"}, {"data", phpipam_data()}});
  Json section = {{"url", sim.base() + "/api"}, {"app_id", "app1"}, {"token", ""}, {"username", " admin "},
                  {"password", " secret "}, {"auth_mode", "user_token"}, {"enabled", true}};
  Json r = ok("ipam_sync_sources", phpipam_request(section));
  EXPECT_EQ(r["added"], 4) << base::dump(r);
  Json reqs = sim.requests();
  ASSERT_GE(reqs.size(), 2u);
  EXPECT_EQ(reqs[0]["method"], "POST");
  EXPECT_EQ(reqs[0]["path"], "/api/app1/user/");
  EXPECT_EQ(peers::HttpSim::header(reqs[0], "authorization"), "Basic " + base::base64_encode("admin:secret"));
  EXPECT_EQ(peers::HttpSim::header(reqs[0], "content-type"), "");
  EXPECT_EQ(peers::HttpSim::header(reqs[1], "token"), "usertok456");

  sim.configure({{"auth", "user"}, {"password", "other"}});
  Json refused = ok("ipam_sync_sources", phpipam_request(section));
  std::string m = refused["messages"][0];
  EXPECT_EQ(m.rfind("phpIPAM 同步失败: phpIPAM 用户令牌认证失败: 401 Unauthorized，URL: " + sim.base() + "/api/app1/user/", 0), 0u) << m;
  EXPECT_NE(m.find("。请检查 phpIPAM 用户名/密码是否正确"), std::string::npos) << m;
}

// An answer whose head arrives and whose body then breaks off is a failed
// read of that answer, not a request that got no answer.
TEST_F(IpamSync, BodiesThatBreakOffAfterTheirHead) {
  peers::HttpSim nb("netbox_sim.py");
  peers::HttpSim php("phpipam_sim.py");
  const Json cut = {{"status", 200}, {"body", "{\"count\": 1, \"results\": ["}, {"truncate", true}};
  const Json app_code = {{"url", php.base()}, {"app_id", "app1"}, {"token", "code123"}, {"enabled", true}};
  const Json user = {{"url", php.base()}, {"app_id", "app1"}, {"token", ""}, {"username", "admin"}, {"password", "secret"},
                     {"auth_mode", "user_token"}, {"enabled", true}};
  struct Case {
    const char* name;
    peers::HttpSim* sim;
    Json sim_config;
    Json request;
    std::string prefix;
  };
  const Case cases[] = {
      {"a NetBox page", &nb, {{"fail", {{"vlans", cut}}}}, netbox_request(nb.base()),
       "NetBox 同步失败: 读取 NetBox 响应失败: " + nb.base() + "/api/ipam/vlans/?limit=1000，"},
      {"a NetBox error answer", &nb, {{"fail", {{"prefixes", {{"status", 500}, {"body", "oops"}, {"truncate", true}}}}}},
       netbox_request(nb.base()), "NetBox 同步失败: 读取 NetBox 响应失败: " + nb.base() + "/api/ipam/prefixes/?limit=1000，"},
      {"a phpIPAM listing", &php, {{"fail", {{"vlan/", cut}}}}, phpipam_request(app_code),
       "phpIPAM 同步失败: 读取 phpIPAM 响应失败: " + php.base() + "/api/app1/vlan/，"},
      {"the phpIPAM login", &php, {{"auth", "user"}, {"fail", {{"user/", cut}}}}, phpipam_request(user),
       "phpIPAM 同步失败: 读取 phpIPAM 用户令牌认证响应失败: " + php.base() + "/api/app1/user/，"},
  };
  for (const auto& c : cases) {
    c.sim->configure(c.sim_config);
    Json r = ok("ipam_sync_sources", c.request);
    ASSERT_EQ(r["messages"].size(), 1u) << c.name << base::dump(r);
    const std::string m = r["messages"][0];
    EXPECT_EQ(m.rfind(c.prefix, 0), 0u) << c.name << ": " << m;
    EXPECT_GT(m.size(), c.prefix.size()) << c.name << ": the client's reason follows";
    EXPECT_EQ(r["failed"], 1) << c.name;
  }
}

TEST_F(IpamSync, PhpIpamHttpsUpgradeIsTriedOnce) {
  peers::HttpSim sim("phpipam_sim.py");
  sim.configure({{"ssl_required", true}});
  const std::string host = "127.0.0.1:" + std::to_string(sim.port());
  for (const std::string scheme : {"http://", "HTTP://"}) {
    sim.configure({{"ssl_required", true}});
    Json r = ok("ipam_sync_sources",
                phpipam_request({{"url", scheme + host}, {"app_id", "app1"}, {"token", "code123"}, {"enabled", true}}));
    std::string m = r["messages"][0];
    const std::string want = "phpIPAM 同步失败: phpIPAM 要求 HTTPS，已自动切换到 https://" + host +
                             "/api/app1/ 重试，但仍然失败: phpIPAM 请求失败: https://" + host + "/api/app1/l2domains/all/，";
    EXPECT_EQ(m.rfind(want, 0), 0u) << m;
    EXPECT_EQ(sim.requests().size(), 1u);  // the plain attempt; the TLS one never became a request
  }
}

TEST_F(IpamSync, PhpIpamHttpsUpgradeWithTrustedTestCa) {
  auto tls_dir = std::filesystem::path(std::getenv("TESS_BINARY_DIR") ? std::getenv("TESS_BINARY_DIR") : "/tmp") /
                 "test-data" / "ipam_sync_tls";
  std::filesystem::remove_all(tls_dir);
  std::filesystem::create_directories(tls_dir);
  ::setenv("SIM_TLS_DIR", tls_dir.c_str(), 1);
  peers::HttpSim sim("phpipam_sim.py");
  ::unsetenv("SIM_TLS_DIR");
  sim.configure({{"ssl_required", true}, {"auth", "user"}, {"data", phpipam_data()}});
  Json section = {{"url", "http://127.0.0.1:" + std::to_string(sim.port())}, {"app_id", "app1"}, {"token", ""},
                  {"username", "admin"}, {"password", "secret"}, {"auth_mode", "ssl_user_token"}, {"enabled", true}};

  // Without the test CA the certificate is refused: verification is always on.
  Json untrusted = ok("ipam_sync_sources", phpipam_request(section));
  EXPECT_EQ(untrusted["failed"], 1);
  EXPECT_EQ(sim.requests().size(), 1u);

  sim.configure({{"ssl_required", true}, {"auth", "user"}, {"data", phpipam_data()}});
  ::setenv("TESSALINE_CA_FILE", (tls_dir / "ca.pem").c_str(), 1);
  Json r = ok("ipam_sync_sources", phpipam_request(section));
  ::unsetenv("TESSALINE_CA_FILE");
  EXPECT_EQ(r["added"], 4) << base::dump(r);
  Json reqs = sim.requests();
  ASSERT_GE(reqs.size(), 3u);
  // A plain login refused for want of SSL, then the login again over TLS.
  EXPECT_EQ(reqs[0]["path"], "/api/app1/user/");
  EXPECT_EQ(reqs[0]["tls"], false);
  EXPECT_EQ(reqs[1]["path"], "/api/app1/user/");
  EXPECT_EQ(reqs[1]["tls"], true);
  for (size_t i = 1; i < reqs.size(); ++i) EXPECT_EQ(reqs[i]["tls"], true);
}

TEST_F(IpamSync, SecretsStayOutOfLogsAuditAndFiles) {
  peers::HttpSim nb("netbox_sim.py");
  peers::HttpSim php("phpipam_sim.py");
  nb.configure({{"token", "NBTOKEN-0123456789"}, {"data", Json::parse(kNetBoxData)}});
  php.configure({{"auth", "user"}, {"username", "ipamuser"}, {"password", "PHPPASS-0123456789"},
                 {"user_token", "USERTOK-0123456789"}, {"data", phpipam_data()}});
  Json req = {{"request",
               {{"config",
                 {{"netbox", {{"url", nb.base()}, {"token", "NBTOKEN-0123456789"}, {"enabled", true}}},
                  {"phpipam", {{"url", php.base()}, {"app_id", "app1"}, {"token", "APPCODE-0123456789"},
                               {"username", "ipamuser"}, {"password", "PHPPASS-0123456789"},
                               {"auth_mode", "ssl_user_token"}, {"enabled", true}}}}}}}};
  ::setenv("TESSALINE_DEBUG", "1", 1);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  Json r = ok("ipam_sync_sources", req);
  std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  ::unsetenv("TESSALINE_DEBUG");
  EXPECT_EQ(r["added"], 14) << base::dump(r);

  const std::vector<std::string> secrets = {"NBTOKEN-0123456789", "PHPPASS-0123456789", "USERTOK-0123456789",
                                            "APPCODE-0123456789", base::base64_encode("ipamuser:PHPPASS-0123456789")};
  std::string everything = out + base::dump(r);
  ipam::wait_for_log_folds(app);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(data_dir())) {
    if (entry.is_regular_file()) everything += base::read_file(entry.path()).value();
  }
  for (const auto& s : secrets) EXPECT_EQ(everything.find(s), std::string::npos) << s;
  auto db = accounts::open_commercial_db(app).value();
  auto q = db.prepare("SELECT detail_json FROM audit_logs WHERE action = 'ipam.sources_synced'").value();
  ASSERT_TRUE(q.step().value());
  EXPECT_EQ(q.text(0), R"({"added":14,"conflicts":0,"failed":1,"updated":0})");
}

TEST_F(IpamSync, SourceSelection) {
  struct Case {
    Json sources;
    std::vector<std::string> messages;
  };
  const std::vector<Case> cases = {
      {Json::array(), {}},
      {Json::parse(R"(["NetBox","phpIPAM"])"), {}},
      {nullptr, {"NetBox 已跳过：未启用或配置不完整", "phpIPAM 已跳过：未启用或配置不完整"}},
      {Json::parse(R"(["phpipam","netbox","netbox"])"),
       {"NetBox 已跳过：未启用或配置不完整", "phpIPAM 已跳过：未启用或配置不完整"}},
  };
  for (const auto& c : cases) {
    Json req = {{"request",
                 {{"sources", c.sources},
                  {"config", {{"netbox", {{"url", "http://127.0.0.1:1"}, {"token", "t"}, {"enabled", false}}},
                              {"phpipam", {{"url", " "}, {"app_id", "a"}, {"token", "t"}, {"enabled", true}}}}}}}};
    Json r = ok("ipam_sync_sources", req);
    EXPECT_EQ(r["success"], true);
    EXPECT_EQ(r["messages"], Json(c.messages)) << base::dump(c.sources);
  }
  EXPECT_EQ(scalar("SELECT count(*) FROM sync_runs"), 0);
  EXPECT_NE(fail("ipam_sync_sources", Json{{"request", {{"sources", nullptr}}}}).find("missing field `config`"),
            std::string::npos);
}

}  // namespace
