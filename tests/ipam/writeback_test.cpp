// Write-back: the matching and payload rules on their own, then preview and
// execution through the dispatcher against a real ipam.db and the writable
// NetBox-like and phpIPAM-like loopback simulators.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "accounts/testing.h"
#include "app/test_dispatch.h"
#include "base/sqlite.h"
#include "ipam/db.h"
#include "ipam/writeback.h"
#include "peers/http_sim.h"
#include "support/calls.h"

namespace {

using base::Json;
using ipam::IpamWritebackObjectType;
using ipam::IpamWritebackTarget;

// ---- pure rules ----

ipam::IpamLocalObject vlan(int64_t vid, std::string name, std::optional<std::string> group = std::nullopt) {
  ipam::VlanDetail d;
  d.vlan.vlan_id = vid;
  d.vlan.name = std::move(name);
  d.vlan.vlan_group_name = std::move(group);
  return d;
}
ipam::IpamLocalObject group(std::string name) {
  ipam::VlanGroupDetail d;
  d.group.name = std::move(name);
  return d;
}
ipam::IpamLocalObject prefix(std::string cidr) {
  ipam::PrefixDetail d;
  d.prefix.prefix_cidr = std::move(cidr);
  return d;
}
ipam::IpamLocalObject address(std::string cidr, std::optional<std::string> status = std::nullopt) {
  ipam::IpAddressDetail d;
  d.ip.address_cidr = std::move(cidr);
  d.ip.status = std::move(status);
  return d;
}

struct MatchCase {
  const char* name;
  IpamWritebackTarget target;
  IpamWritebackObjectType kind;
  ipam::IpamLocalObject local;
  Json remote;
  Json groups;
  size_t matches;
};

TEST(WritebackRules, NaturalKeyMatching) {
  using K = IpamWritebackObjectType;
  const auto nb = IpamWritebackTarget::NetBox;
  const auto php = IpamWritebackTarget::PhpIpam;
  const Json core_groups = Json::array({{{"id", 4}, {"name", " Core "}}});
  const MatchCase cases[] = {
      {"netbox vid as a string never matches", nb, K::Vlans, vlan(10, "users"), Json::array({{{"id", 1}, {"vid", "10"}, {"name", "users"}}}), Json::array(), 0},
      {"two remote vlans with one vid and name", nb, K::Vlans, vlan(10, "users"),
       Json::array({{{"id", 1}, {"vid", 10}, {"name", "users"}}, {{"id", 2}, {"vid", 10}, {"name", " users "}}}), Json::array(), 2},
      {"a resolved group must be the vlan's", nb, K::Vlans, vlan(10, "users", "Core"),
       Json::array({{{"id", 1}, {"vid", 10}, {"name", "users"}, {"group", {{"id", 4}}}}, {{"id", 2}, {"vid", 10}, {"name", "users"}}}), core_groups, 1},
      {"a group unknown remotely is not compared", nb, K::Vlans, vlan(10, "users", "Edge"),
       Json::array({{{"id", 1}, {"vid", 10}, {"name", "users"}, {"group", 9}}}), core_groups, 1},
      {"phpipam number as text or number", php, K::Vlans, vlan(10, "users"),
       Json::array({{{"vlanId", "5"}, {"number", "10"}, {"name", "users"}}, {{"vlanId", "6"}, {"number", 10}, {"name", "users"}}, {{"vlanId", "7"}, {"number", " 10"}, {"name", "users"}}}),
       Json::array(), 2},
      {"netbox prefix is compared as typed", nb, K::Prefixes, prefix("10.0.0.0/24"), Json::array({{{"id", 1}, {"prefix", "10.0.0.1/24"}}}), Json::array(), 0},
      {"phpipam subnet is normalised, folders never match", php, K::Prefixes, prefix("10.0.0.0/24"),
       Json::array({{{"id", "1"}, {"subnet", "10.0.0.1"}, {"mask", "24"}}, {{"id", "2"}, {"subnet", "10.0.0.0"}, {"mask", 24}, {"isFolder", "1"}}}), Json::array(), 1},
      {"phpipam bare ip is a /32", php, K::IpAddresses, address("10.0.0.5/24"), Json::array({{{"id", "1"}, {"ip", "10.0.0.5"}}}), Json::array(), 0},
      {"netbox address with its mask", nb, K::IpAddresses, address("10.0.0.5/24"), Json::array({{{"id", 1}, {"address", "10.0.0.5/24"}}}), Json::array(), 1},
      {"a record of another kind", nb, K::Prefixes, address("10.0.0.5/24"), Json::array({{{"id", 1}, {"prefix", "10.0.0.5/24"}}}), Json::array(), 0},
      // Names are compared trimmed and without regard to ASCII letter case.
      {"a local group Core is the remote core", nb, K::VlanGroups, group("Core"), Json::array({{{"id", 4}, {"name", " core"}}}), Json::array(), 1},
      {"a local l2 domain Core is the remote CORE", php, K::VlanGroups, group("Core"), Json::array({{{"id", "4"}, {"name", "CORE"}}}), Json::array(), 1},
      {"letters beyond ASCII keep their case", nb, K::VlanGroups, group("Äther"), Json::array({{{"id", 4}, {"name", "äther"}}}), Json::array(), 0},
      {"a local vlan Users is the remote USERS of its number", nb, K::Vlans, vlan(10, "Users"),
       Json::array({{{"id", 1}, {"vid", 10}, {"name", "USERS"}}, {{"id", 2}, {"vid", 11}, {"name", "users"}}}), Json::array(), 1},
      {"the group resolves in another letter case", nb, K::Vlans, vlan(10, "users", "Core"),
       Json::array({{{"id", 1}, {"vid", 10}, {"name", "users"}, {"group", {{"id", 4}}}}, {{"id", 2}, {"vid", 10}, {"name", "users"}, {"group", 9}}}),
       Json::array({{{"id", 4}, {"name", "core"}}}), 1},
      {"a phpipam domain resolves in another letter case", php, K::Vlans, vlan(10, "Users", "core"),
       Json::array({{{"vlanId", "5"}, {"number", "10"}, {"name", "users"}, {"domainId", "3"}}, {{"vlanId", "6"}, {"number", "10"}, {"name", "users"}, {"domainId", "1"}}}),
       Json::array({{{"id", "3"}, {"name", "Core"}}}), 1},
  };
  for (const auto& c : cases) {
    std::vector<Json> remote(c.remote.begin(), c.remote.end());
    std::vector<Json> groups(c.groups.begin(), c.groups.end());
    EXPECT_EQ(ipam::find_remote_match(c.target, c.kind, c.local, remote, groups).size(), c.matches) << c.name;
  }
  const std::vector<Json> groups = {{{"name", "core"}}, {{"id", 4}, {"name", " CORE "}}};
  EXPECT_EQ(ipam::find_netbox_group_id(groups, "Core"), "4");  // the first named one with an id
  EXPECT_EQ(ipam::find_phpipam_domain_id({{{"domainId", "7"}, {"name", "Edge"}}}, "edge"), "7");
  EXPECT_EQ(ipam::find_netbox_group_id(groups, "Cores"), std::nullopt);
}

TEST(WritebackRules, StatusTagsIdsAndPayloads) {
  const std::pair<std::optional<std::string>, std::optional<std::string>> statuses[] = {
      {" ALive ", "active"}, {"active", "active"}, {"dhcp", "dhcp"}, {"scanned", std::nullopt}, {std::nullopt, std::nullopt}};
  for (const auto& [in, want] : statuses) EXPECT_EQ(ipam::netbox_ip_status(in), want) << in.value_or("(none)");
  const std::pair<std::optional<std::string>, std::optional<int64_t>> tags[] = {
      {" 7 ", 7}, {"+3", 3}, {"-2", -2}, {"+", std::nullopt}, {"7a", std::nullopt}, {"9223372036854775808", std::nullopt}, {std::nullopt, std::nullopt}};
  for (const auto& [in, want] : tags) EXPECT_EQ(ipam::parse_status_tag_id(in), want) << in.value_or("(none)");
  for (const char* bad : {"5/../x", "..", "", "a b", "7?x=1"}) EXPECT_FALSE(ipam::remote_id_path_segment(bad).ok()) << bad;
  EXPECT_EQ(ipam::remote_id_path_segment("abc_12-3").value(), "abc_12-3");

  EXPECT_EQ(base::dump(ipam::writeback_raw_payload(Json::array({1}), "9")), R"({"id":"9","payload":[1]})");
  EXPECT_EQ(base::dump(ipam::writeback_raw_payload({{"id", nullptr}}, "9")), R"({"id":null})");
  EXPECT_EQ(base::dump(ipam::writeback_raw_payload(Json::object(), "9")), R"({"id":"9"})");

  ipam::VlanGroupDetail g;
  g.group.name = "core";
  EXPECT_EQ(ipam::writeback_fingerprint(IpamWritebackTarget::NetBox, IpamWritebackObjectType::VlanGroups, g, "4"),
            R"({"description":null,"name":"core","remote_id":"4","slug":null})");
  EXPECT_EQ(ipam::writeback_fingerprint(IpamWritebackTarget::PhpIpam, IpamWritebackObjectType::VlanGroups, g, "4"),
            R"({"description":null,"name":"core","remote_id":"4"})");
  EXPECT_EQ(ipam::writeback_fingerprint(IpamWritebackTarget::NetBox, IpamWritebackObjectType::Vlans, vlan(-3, "x"), "1"),
            R"({"name":"x","remote_id":"1","vlan_group_name":null,"vlan_id":-3})");
  EXPECT_EQ(ipam::writeback_fingerprint(IpamWritebackTarget::NetBox, IpamWritebackObjectType::Prefixes, vlan(1, "x"), "1"), std::nullopt);

  const Json options = {{"actions", {{"POST", {{"status", {{"required", true}}}, {"tenant", {{"required", true}, {"read_only", true}}},
                                               {"vrf", {{"required", true}, {"read_only", "yes"}}}}}}}};
  EXPECT_EQ(ipam::netbox_ip_missing_fields(std::get<ipam::IpAddressDetail>(address("10.0.0.1/24", "")).ip, options),
            std::vector<std::string>{"NetBox IP 创建缺少必填字段: vrf"});
  EXPECT_EQ(ipam::netbox_ip_missing_fields(std::get<ipam::IpAddressDetail>(address("10.0.0.1/24")).ip, options),
            std::vector<std::string>{"NetBox IP 创建缺少必填字段: status, vrf"});
}

TEST(WritebackRules, AnUpdateThatChangesNothing) {
  const auto nb = IpamWritebackTarget::NetBox;
  const auto php = IpamWritebackTarget::PhpIpam;
  struct Case {
    const char* name;
    IpamWritebackTarget target;
    Json body;
    Json remote;
    bool unchanged;
  };
  const Case cases[] = {
      {"no description sent, an empty one held", nb, {{"prefix", "10.1.0.0/24"}, {"description", nullptr}},
       {{"id", 7}, {"prefix", "10.1.0.0/24"}, {"description", ""}, {"display", "p"}}, true},
      {"a description to set", nb, {{"prefix", "10.1.0.0/24"}, {"description", "office"}}, {{"id", 7}, {"prefix", "10.1.0.0/24"}}, false},
      {"a description to clear", nb, {{"prefix", "10.1.0.0/24"}, {"description", nullptr}},
       {{"id", 7}, {"prefix", "10.1.0.0/24"}, {"description", "old"}}, false},
      {"the group by its nested id, the vid as a number", nb, {{"vid", 10}, {"name", "users"}, {"group", "4"}, {"description", nullptr}},
       {{"id", 1}, {"vid", 10}, {"name", "users"}, {"group", {{"id", 4}, {"name", "core"}}}}, true},
      {"another group", nb, {{"vid", 10}, {"name", "users"}, {"group", "4"}, {"description", nullptr}},
       {{"id", 1}, {"vid", 10}, {"name", "users"}, {"group", {{"id", 5}}}}, false},
      {"a group to drop", nb, {{"vid", 10}, {"name", "users"}, {"group", nullptr}, {"description", nullptr}},
       {{"id", 1}, {"vid", 10}, {"name", "users"}, {"group", {{"id", 5}}}}, false},
      {"a status choice by its value, the address normalised", nb, {{"address", "10.0.0.5/24"}, {"description", nullptr}, {"status", "active"}},
       {{"id", 3}, {"address", "10.0.0.5/24"}, {"status", {{"value", "active"}, {"label", "Active"}}}}, true},
      {"another status", nb, {{"address", "10.0.0.5/24"}, {"description", nullptr}, {"status", "reserved"}},
       {{"id", 3}, {"address", "10.0.0.5/24"}, {"status", {{"value", "active"}}}}, false},
      {"a name that differs in case is a change", nb, {{"name", "Core"}, {"slug", nullptr}, {"description", nullptr}}, {{"id", 4}, {"name", "core"}}, false},
      {"phpipam: the id is no field, texts against numbers", php,
       {{"id", "31"}, {"subnet", "10.5.0.0"}, {"mask", "24"}, {"description", nullptr}}, {{"id", "31"}, {"subnet", "10.5.0.0"}, {"mask", 24}}, true},
      {"phpipam: the parent by either spelling", php,
       {{"ip", "10.5.0.3"}, {"description", "pc"}, {"note", "pc"}, {"subnetId", "31"}, {"tag", 3}},
       {{"id", "41"}, {"ip", "10.5.0.3"}, {"description", "pc"}, {"note", "pc"}, {"subnet_id", "31"}, {"tag", "3"}}, true},
      {"phpipam: a parent to set", php, {{"ip", "10.5.0.4"}, {"description", nullptr}, {"note", nullptr}, {"subnetId", "31"}},
       {{"id", "42"}, {"ip", "10.5.0.4"}}, false},
      {"phpipam: another tag", php, {{"ip", "10.5.0.3"}, {"description", nullptr}, {"note", nullptr}, {"tag", 3}},
       {{"id", "41"}, {"ip", "10.5.0.3"}, {"tag", "2"}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(ipam::writeback_body_unchanged(c.target, c.body, c.remote), c.unchanged) << c.name;
}

// ---- through the dispatcher ----

class Writeback : public ::testing::Test {
 protected:
  void SetUp() override { accounts::testing::login_with_permissions(app, {"ipam.read", "ipam.write", "ipam.sync"}); }
  void TearDown() override { accounts::testing::logout_everyone(); }

  Json ok(std::string_view name, const Json& args) { return test_support::call_ok(app, name, args); }
  std::string fail(std::string_view name, const Json& args) { return test_support::call_fails(app, name, args); }
  // The saved object's id (the detail's first member is the object).
  std::string add(std::string_view command, Json input) {
    Json saved = ok(command, {{"input", input}});
    return saved.begin().value()["id"].get<std::string>();
  }
  Json netbox_config(const peers::HttpSim& sim) {
    return {{"netbox", {{"url", sim.base() + "/"}, {"token", "abc"}, {"enabled", true}}}, {"phpipam", nullptr}};
  }
  Json phpipam_config(const peers::HttpSim& sim) {
    return {{"netbox", nullptr},
            {"phpipam", {{"url", sim.base()}, {"app_id", "app1"}, {"token", "code123"}, {"enabled", true}}}};
  }
  Json request(const char* target, const char* kind, std::vector<std::string> ids, Json config, bool create = false) {
    return {{"request", {{"target", target}, {"object_type", kind}, {"local_ids", ids}, {"allow_create_unmatched", create}, {"config", config}}}};
  }
  static std::vector<Json> writes(peers::HttpSim& sim) {
    std::vector<Json> out;
    for (const auto& r : sim.requests())
      if (r["method"] == "POST" || r["method"] == "PATCH") out.push_back(r);
    return out;
  }
  std::string text(const std::string& sql) {
    auto db = ipam::open_ipam_db(app).value();
    auto q = db.prepare(sql).value();
    EXPECT_TRUE(q.step().value()) << sql;
    return q.text(0);
  }

  app::TestApp app{true};
};

TEST_F(Writeback, PreviewOfApprovedPendingAndMissingPrefixes) {
  peers::HttpSim sim("netbox_sim.py");
  sim.configure({{"data", {{"prefixes", Json::array({{{"id", 7}, {"prefix", "10.1.0.0/24"}, {"display", "p-seven"}}})}}}});
  std::string p1 = add("ipam_upsert_prefix", {{"prefix_cidr", "10.1.0.0/24"}, {"description", "office"}});
  std::string p2 = add("ipam_upsert_prefix", {{"prefix_cidr", "10.2.0.0/24"}, {"review_status", "pending"}});
  Json r = ok("ipam_writeback_preview", request("netbox", "prefixes", {p1, p2, "gone"}, netbox_config(sim)));
  EXPECT_EQ(base::dump(r),
            R"({"target":"netbox","object_type":"prefixes","total":3,"ready_update":1,"ready_create":0,"skipped":1,"failed":1,"items":[)"
            R"({"local_id":")" + p1 + R"(","title":"10.1.0.0/24","status":"ready_update","remote_id":"7","remote_display":"p-seven","match_source":"natural_key","natural_key":"prefix=10.1.0.0/24","missing_definitions":[],"messages":[]},)"
            R"({"local_id":")" + p2 + R"(","title":"10.2.0.0/24","status":"skip_unsupported","remote_id":null,"remote_display":null,"match_source":null,"natural_key":"prefix=10.2.0.0/24","missing_definitions":[],"messages":["仅允许 review_status = approved 的记录参与反写"]},)"
            R"({"local_id":"gone","title":"缺失记录 gone","status":"error","remote_id":null,"remote_display":null,"match_source":null,"natural_key":"-","missing_definitions":[],"messages":["本地记录不存在或已被删除"]}]})");
  // The plan reads the lists and probes the prefix endpoint, nothing else.
  EXPECT_EQ(sim.request_lines().back(), "OPTIONS /api/ipam/prefixes/");
  EXPECT_TRUE(writes(sim).empty());

  // Executed, the missing record counts as failed as the preview counts it.
  Json e = ok("ipam_writeback_execute", request("netbox", "prefixes", {p1, p2, "gone"}, netbox_config(sim)));
  EXPECT_EQ(e["success"], false);
  EXPECT_EQ(base::dump(e["items"][2]), R"({"local_id":"gone","title":"缺失记录 gone","action":"failed","remote_id":null,"messages":["本地记录不存在或已被删除"]})");
  EXPECT_EQ(e["updated"], 1);
  EXPECT_EQ(e["skipped"], 1);
  EXPECT_EQ(e["failed"], 1);
  ASSERT_EQ(writes(sim).size(), 1u);
  EXPECT_EQ(writes(sim)[0]["path"], "/api/ipam/prefixes/7/");
  EXPECT_EQ(base::dump(e["messages"]), "[]");
}

TEST_F(Writeback, AnUnchangedObjectIsNoUpdate) {
  peers::HttpSim sim("netbox_sim.py");
  sim.configure({{"data", {{"prefixes", Json::array({{{"id", 7}, {"prefix", "10.1.0.0/24"}, {"description", ""}, {"display", "p-seven"}},
                                                      {{"id", 8}, {"prefix", "10.3.0.0/24"}, {"description", "lab"}}})}}}});
  std::string same = add("ipam_upsert_prefix", {{"prefix_cidr", "10.1.0.0/24"}});
  std::string other = add("ipam_upsert_prefix", {{"prefix_cidr", "10.3.0.0/24"}, {"description", "lab 2"}});
  Json r = ok("ipam_writeback_preview", request("netbox", "prefixes", {same, other}, netbox_config(sim)));
  EXPECT_EQ(base::dump(r["items"][0]),
            R"({"local_id":")" + same + R"(","title":"10.1.0.0/24","status":"skip_unchanged","remote_id":"7","remote_display":"p-seven","match_source":"natural_key","natural_key":"prefix=10.1.0.0/24","missing_definitions":[],"messages":["远端对象与本地记录一致，无需更新"]})");
  EXPECT_EQ(r["items"][1]["status"], "ready_update");
  EXPECT_EQ(r["ready_update"], 1);
  EXPECT_EQ(r["skipped"], 1);

  Json e = ok("ipam_writeback_execute", request("netbox", "prefixes", {same, other}, netbox_config(sim)));
  EXPECT_EQ(base::dump(e["items"][0]), R"({"local_id":")" + same + R"(","title":"10.1.0.0/24","action":"skipped","remote_id":"7","messages":["远端对象与本地记录一致，无需更新"]})");
  EXPECT_EQ(e["updated"], 1);
  EXPECT_EQ(e["skipped"], 1);
  auto sent = writes(sim);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["path"], "/api/ipam/prefixes/8/");

  // Once written, the next plan finds it by its reference and unchanged.
  Json again = ok("ipam_writeback_preview", request("netbox", "prefixes", {other}, netbox_config(sim)));
  EXPECT_EQ(again["items"][0]["status"], "skip_unchanged");
  EXPECT_EQ(again["items"][0]["match_source"], "external_ref");
  // The list shows the written prefix's link; the unchanged one has none.
  EXPECT_EQ(base::dump(ok("ipam_list_external_links", {{"objectType", "prefixes"}})),
            R"([{"local_id":")" + other + R"(","source_name":"netbox","external_id":"8"}])");
  EXPECT_EQ(ok("ipam_list_external_links", {{"objectType", "vlans"}}), Json::array());
}

TEST_F(Writeback, ConnectionTestWithTheSettingsAsTheyStand) {
  peers::HttpSim nb("netbox_sim.py");
  nb.configure({{"data", {{"prefixes", Json::array({{{"id", 7}, {"prefix", "10.1.0.0/24"}}, {{"id", 8}, {"prefix", "10.3.0.0/24"}}})}}}});
  Json config = netbox_config(nb);
  config["netbox"]["enabled"] = false;  // not switched on yet: still tried
  Json good = ok("ipam_test_source_connection", {{"source", "netbox"}, {"config", config}});
  EXPECT_EQ(base::dump(good), R"({"success":true,"message":"NetBox 连接成功，可读取前缀 2 条"})");
  config["netbox"]["token"] = "wrong";
  Json refused = ok("ipam_test_source_connection", {{"source", "netbox"}, {"config", config}});
  EXPECT_EQ(refused["success"], false);
  EXPECT_EQ(refused["message"].get<std::string>().rfind("NetBox 连接失败: 403 Forbidden，URL: " + nb.base() + "/api/ipam/prefixes/?limit=1", 0), 0u)
      << refused["message"];
  EXPECT_EQ(refused["message"].get<std::string>().find("wrong"), std::string::npos);
  config["netbox"]["token"] = " ";
  EXPECT_EQ(ok("ipam_test_source_connection", {{"source", "netbox"}, {"config", config}})["message"], "请先填写 NetBox 的 URL 和 Token");

  peers::HttpSim php("phpipam_sim.py");
  php.configure({{"data", {{"subnets", Json::array({{{"id", "31"}, {"subnet", "10.5.0.0"}, {"mask", "24"}}})}}}});
  Json p = ok("ipam_test_source_connection", {{"source", "phpipam"}, {"config", phpipam_config(php)}});
  EXPECT_EQ(base::dump(p), R"({"success":true,"message":"phpIPAM 连接成功，可读取子网 1 个"})");
  Json bad = phpipam_config(php);
  bad["phpipam"]["token"] = "nope";
  Json q = ok("ipam_test_source_connection", {{"source", "phpipam"}, {"config", bad}});
  EXPECT_EQ(q["success"], false);
  EXPECT_EQ(q["message"].get<std::string>().rfind("phpIPAM 连接失败: ", 0), 0u) << q["message"];
}

TEST_F(Writeback, ConnectionTestRetriesOverHttpsAsTheSyncDoes) {
  auto tls_dir = std::filesystem::path(std::getenv("TESS_BINARY_DIR") ? std::getenv("TESS_BINARY_DIR") : "/tmp") /
                 "test-data" / "ipam_writeback_tls";
  std::filesystem::remove_all(tls_dir);
  std::filesystem::create_directories(tls_dir);
  ::setenv("SIM_TLS_DIR", tls_dir.c_str(), 1);
  peers::HttpSim sim("phpipam_sim.py");
  ::unsetenv("SIM_TLS_DIR");
  sim.configure({{"ssl_required", true}, {"data", {{"subnets", Json::array({{{"id", "31"}, {"subnet", "10.5.0.0"}, {"mask", "24"}}})}}}});
  Json config = phpipam_config(sim);
  ASSERT_EQ(config["phpipam"]["url"].get<std::string>().rfind("http://", 0), 0u);
  ::setenv("TESSALINE_CA_FILE", (tls_dir / "ca.pem").c_str(), 1);
  Json r = ok("ipam_test_source_connection", {{"source", "phpipam"}, {"config", config}});
  ::unsetenv("TESSALINE_CA_FILE");
  EXPECT_EQ(base::dump(r), R"({"success":true,"message":"phpIPAM 连接成功，可读取子网 1 个"})");
  Json reqs = sim.requests();
  ASSERT_EQ(reqs.size(), 2u) << base::dump(reqs);
  EXPECT_EQ(reqs[0]["tls"], false);  // refused for want of SSL
  EXPECT_EQ(reqs[1]["tls"], true);
  EXPECT_EQ(reqs[1]["path"], "/api/app1/subnets/");
}

TEST_F(Writeback, AmbiguousVlansAreSkipped) {
  peers::HttpSim sim("netbox_sim.py");
  sim.configure({{"data", {{"vlans", Json::array({{{"id", 1}, {"vid", 10}, {"name", "users"}}, {{"id", 2}, {"vid", 10}, {"name", "users"}}, {{"id", 3}, {"vid", "20"}, {"name", "voice"}}})}}}});
  std::string v10 = add("ipam_upsert_vlan", {{"vlan_id", 10}, {"name", "users"}});
  std::string v20 = add("ipam_upsert_vlan", {{"vlan_id", 20}, {"name", "voice"}});
  Json r = ok("ipam_writeback_preview", request("netbox", "vlans", {v10, v20}, netbox_config(sim)));
  EXPECT_EQ(r["items"][0]["status"], "skip_ambiguous_match");
  EXPECT_EQ(r["items"][0]["messages"], Json::array({"命中 2 个远端对象，无法唯一定位"}));
  EXPECT_EQ(r["items"][1]["status"], "skip_unsupported");  // "20" as text is no vid
  EXPECT_EQ(r["skipped"], 2);
  for (const auto& line : sim.request_lines()) EXPECT_NE(line.rfind("OPTIONS", 0), 0u) << line;
}

TEST_F(Writeback, VlanNamesAndGroupsMatchInAnyLetterCase) {
  peers::HttpSim sim("netbox_sim.py");
  sim.configure({{"data",
                  {{"vlan-groups", Json::array({{{"id", 4}, {"name", "core"}, {"slug", "core"}}})},
                   {"vlans", Json::array({{{"id", 21}, {"vid", 10}, {"name", "USERS"}, {"group", {{"id", 4}}}}})}}}});
  std::string core = add("ipam_upsert_vlan_group", {{"name", "Core"}});
  std::string users = add("ipam_upsert_vlan", {{"vlan_id", 10}, {"name", "Users"}, {"vlan_group_id", core}});
  std::string voice = add("ipam_upsert_vlan", {{"vlan_id", 30}, {"name", "voice"}, {"vlan_group_id", core}});

  Json plan = ok("ipam_writeback_preview", request("netbox", "vlans", {users, voice}, netbox_config(sim), true));
  EXPECT_EQ(plan["items"][0]["status"], "ready_update") << base::dump(plan);
  EXPECT_EQ(plan["items"][0]["remote_id"], "21");
  EXPECT_EQ(plan["items"][0]["match_source"], "natural_key");
  EXPECT_EQ(plan["items"][1]["status"], "ready_create") << base::dump(plan);
  EXPECT_EQ(plan["items"][1]["missing_definitions"], Json::array());
  Json groups = ok("ipam_writeback_preview", request("netbox", "vlan_groups", {core}, netbox_config(sim), true));
  EXPECT_EQ(groups["items"][0]["status"], "ready_update") << base::dump(groups);
  EXPECT_EQ(groups["items"][0]["remote_id"], "4");

  // Users is sent to USERS (no create the remote would refuse), voice is
  // created in the remote group core.
  Json e = ok("ipam_writeback_execute", request("netbox", "vlans", {users, voice}, netbox_config(sim), true));
  EXPECT_EQ(e["updated"], 1) << base::dump(e);
  EXPECT_EQ(e["created"], 1) << base::dump(e);
  auto sent = writes(sim);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["method"], "PATCH");
  EXPECT_EQ(sent[0]["path"], "/api/ipam/vlans/21/");
  EXPECT_EQ(Json::parse(sent[0]["body"].get<std::string>())["group"], "4");
  EXPECT_EQ(sent[1]["method"], "POST");
  EXPECT_EQ(sent[1]["path"], "/api/ipam/vlans/");
  EXPECT_EQ(Json::parse(sent[1]["body"].get<std::string>())["group"], "4");
}

TEST_F(Writeback, NetBoxAddressCreateAndRefusedId) {
  peers::HttpSim sim("netbox_sim.py");
  sim.configure({{"data", {{"ip-addresses", Json::array({{{"id", "5/../x"}, {"address", "10.0.0.8/24"}}})}}}});
  std::string a9 = add("ipam_upsert_ip_address", {{"address_cidr", "10.0.0.9/24"}, {"status", "Alive"}});
  Json e = ok("ipam_writeback_execute", request("netbox", "ip_addresses", {a9}, netbox_config(sim), true));
  EXPECT_EQ(base::dump(e), R"({"success":true,"created":1,"updated":0,"skipped":0,"failed":0,"items":[{"local_id":")" + a9 +
                               R"(","title":"10.0.0.9/24","action":"created","remote_id":"1","messages":["NetBox external_ref 已创建并回填"]}],"messages":[]})");
  auto posted = writes(sim);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0]["path"], "/api/ipam/ip-addresses/");
  EXPECT_EQ(posted[0]["body"], R"({"address":"10.0.0.9/24","description":null,"status":"active"})");
  EXPECT_EQ(text("SELECT fingerprint FROM external_refs WHERE local_id = '" + a9 + "'"),
            R"({"address":"10.0.0.9/24","description":null,"remote_id":"1","status":"Alive"})");
  EXPECT_EQ(text("SELECT external_id || '/' || source_name || '/' || external_type FROM external_refs WHERE local_id = '" + a9 + "'"),
            "1/netbox/ip_address");

  // A remote id that is not one path segment is refused, never sent.
  std::string a8 = add("ipam_upsert_ip_address", {{"address_cidr", "10.0.0.8/24"}, {"status", "used"}, {"description", "printer"}});
  Json u = ok("ipam_writeback_execute", request("netbox", "ip_addresses", {a8}, netbox_config(sim)));
  EXPECT_EQ(u["items"][0]["action"], "failed");
  EXPECT_EQ(u["items"][0]["remote_id"], "5/../x");
  EXPECT_EQ(u["items"][0]["messages"], Json::array({"远端 ID 不是有效的路径段，已拒绝发送: 5/../x"}));
  EXPECT_TRUE(writes(sim).size() == 1u);
}

TEST_F(Writeback, PhpIpamTagsParentsAndControllerProbe) {
  peers::HttpSim sim("phpipam_sim.py");
  const Json subnets = Json::array({{{"id", "31"}, {"subnet", "10.5.0.0"}, {"mask", "24"}}, {{"subnet", "10.6.0.0"}, {"mask", "24"}}});
  const Json addresses = Json::array({{{"id", "41"}, {"ip", "10.5.0.3"}}, {{"id", "42"}, {"ip", "10.5.0.4"}}});
  sim.configure({{"data", {{"subnets", subnets}, {"addresses", addresses}}}});
  add("ipam_upsert_prefix", {{"prefix_cidr", "10.5.0.0/24"}});
  add("ipam_upsert_prefix", {{"prefix_cidr", "10.6.0.0/24"}});
  std::string tagged = add("ipam_upsert_ip_address", {{"address_cidr", "10.5.0.3/32"}, {"status", " 3 "}, {"description", "pc"}});
  std::string worded = add("ipam_upsert_ip_address", {{"address_cidr", "10.5.0.4/32"}, {"status", "active"}});
  // Its subnet is listed once but has no id: planned, then refused.
  std::string orphan = add("ipam_upsert_ip_address", {{"address_cidr", "10.6.0.7/32"}});
  Json e = ok("ipam_writeback_execute", request("phpipam", "ip_addresses", {tagged, worded, orphan}, phpipam_config(sim), true));
  EXPECT_EQ(e["updated"], 2);
  EXPECT_EQ(e["failed"], 1);
  EXPECT_EQ(e["items"][1]["messages"], Json::array({"phpIPAM 地址状态仅在本地 status 为数字标签 ID 时回写；当前值“active”已忽略", "phpIPAM external_ref 已刷新"}));
  EXPECT_EQ(e["items"][2]["messages"], Json::array({"phpIPAM 父 subnet 未找到，无法创建地址"}));
  auto sent = writes(sim);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["method"], "PATCH");
  EXPECT_EQ(sent[0]["path"], "/api/app1/addresses/41/");
  EXPECT_EQ(sent[0]["body"], R"({"description":"pc","ip":"10.5.0.3","note":"pc","subnetId":"31","tag":3})");
  EXPECT_EQ(sent[1]["body"], R"({"description":null,"ip":"10.5.0.4","note":null,"subnetId":"31"})");

  // A controller the server does not offer leaves only the early verdicts.
  sim.configure({{"data", {{"subnets", subnets}, {"addresses", addresses}}}, {"options_status", {{"addresses/", 404}}}});
  Json p = ok("ipam_writeback_preview", request("phpipam", "ip_addresses", {tagged, "gone"}, phpipam_config(sim)));
  EXPECT_EQ(p["items"][0]["messages"], Json::array({"phpIPAM 控制器不可用: addresses/"}));
  EXPECT_EQ(p["items"][1]["status"], "error");
}

// A body that breaks off after its head: the OPTIONS probe reads it as
// empty text, a 2xx NetBox write still wrote the object, a phpIPAM write
// has no JSON answer to read.
TEST_F(Writeback, AnswersWhoseBodyBreaksOff) {
  peers::HttpSim sim("netbox_sim.py");
  const Json prefixes = Json::array({{{"id", 7}, {"prefix", "10.1.0.0/24"}}});
  std::string p = add("ipam_upsert_prefix", {{"prefix_cidr", "10.1.0.0/24"}, {"description", "office"}});
  const std::string options_url = sim.base() + "/api/ipam/prefixes/";
  sim.configure({{"data", {{"prefixes", prefixes}}}, {"options_fail", {{"prefixes", {{"status", 200}, {"body", "{\"actions\""}, {"truncate", true}}}}}});
  EXPECT_EQ(fail("ipam_writeback_preview", request("netbox", "prefixes", {p}, netbox_config(sim))),
            "解析 NetBox OPTIONS 响应失败: " + options_url);
  sim.configure({{"data", {{"prefixes", prefixes}}}, {"options_fail", {{"prefixes", {{"status", 503}, {"body", "busy"}, {"truncate", true}}}}}});
  EXPECT_EQ(fail("ipam_writeback_preview", request("netbox", "prefixes", {p}, netbox_config(sim))),
            "NetBox OPTIONS 返回错误状态: 503 Service Unavailable，URL: " + options_url + "，响应预览: 空响应");

  sim.configure({{"data", {{"prefixes", prefixes}}}, {"write_fail", {{"prefixes", {{"status", 200}, {"body", "{\"id\": 7,"}, {"truncate", true}}}}}});
  Json e = ok("ipam_writeback_execute", request("netbox", "prefixes", {p}, netbox_config(sim)));
  EXPECT_EQ(base::dump(e), R"({"success":true,"created":0,"updated":1,"skipped":0,"failed":0,"items":[{"local_id":")" + p +
                               R"(","title":"10.1.0.0/24","action":"updated","remote_id":"7","messages":["NetBox external_ref 已刷新"]}],"messages":[]})");
  EXPECT_EQ(text("SELECT external_id || ' ' || raw_payload FROM external_refs WHERE local_id = '" + p + "'"), R"(7 {"id":"7"})");

  peers::HttpSim php("phpipam_sim.py");
  const Json subnets = Json::array({{{"id", "31"}, {"subnet", "10.5.0.0"}, {"mask", "24"}}});
  const Json addresses = Json::array({{{"id", "41"}, {"ip", "10.5.0.3"}}});
  add("ipam_upsert_prefix", {{"prefix_cidr", "10.5.0.0/24"}});
  std::string a = add("ipam_upsert_ip_address", {{"address_cidr", "10.5.0.3/32"}, {"description", "pc"}});
  // The controller probe counts by its status alone.
  php.configure({{"data", {{"subnets", subnets}, {"addresses", addresses}}}, {"options_fail", {{"addresses/", {{"status", 200}, {"truncate", true}}}}}});
  EXPECT_EQ(ok("ipam_writeback_preview", request("phpipam", "ip_addresses", {a}, phpipam_config(php)))["items"][0]["status"], "ready_update");
  php.configure({{"data", {{"subnets", subnets}, {"addresses", addresses}}},
                 {"write_fail", {{"addresses/", {{"status", 200}, {"body", "{\"success\": true"}, {"truncate", true}}}}}});
  Json w = ok("ipam_writeback_execute", request("phpipam", "ip_addresses", {a}, phpipam_config(php)));
  EXPECT_EQ(w["items"][0]["action"], "failed");
  EXPECT_EQ(w["items"][0]["messages"],
            Json::array({"phpIPAM 返回了非 JSON 响应，请确认 URL 指向 API 入口且 App ID / Token 正确。URL: " + php.base() +
                         "/api/app1/addresses/41/，Content-Type: unknown，响应预览: 空响应"}));
}

// Where phpIPAM demands SSL, the write-back's login, probe and write go to
// the HTTPS address that answered: only the plan's first attempt reaches
// the plain one, and it is refused there.
TEST_F(Writeback, PhpIpamWritesOnTheHttpsAddressThatAnswered) {
  auto tls_dir = std::filesystem::path(std::getenv("TESS_BINARY_DIR") ? std::getenv("TESS_BINARY_DIR") : "/tmp") /
                 "test-data" / "ipam_writeback_https";
  std::filesystem::remove_all(tls_dir);
  std::filesystem::create_directories(tls_dir);
  ::setenv("SIM_TLS_DIR", tls_dir.c_str(), 1);
  peers::HttpSim sim("phpipam_sim.py");
  ::unsetenv("SIM_TLS_DIR");
  const Json data = {{"subnets", Json::array({{{"id", "31"}, {"subnet", "10.5.0.0"}, {"mask", "24"}}})},
                     {"addresses", Json::array({{{"id", "41"}, {"ip", "10.5.0.3"}}})}};
  Json config = {{"netbox", nullptr},
                 {"phpipam", {{"url", sim.base()}, {"app_id", "app1"}, {"token", ""}, {"username", "admin"}, {"password", "secret"},
                              {"auth_mode", "ssl_user_token"}, {"enabled", true}}}};
  add("ipam_upsert_prefix", {{"prefix_cidr", "10.5.0.0/24"}});
  std::string known = add("ipam_upsert_ip_address", {{"address_cidr", "10.5.0.3/32"}, {"description", "pc"}});
  std::string fresh = add("ipam_upsert_ip_address", {{"address_cidr", "10.5.0.9/32"}, {"description", "printer"}});
  ::setenv("TESSALINE_CA_FILE", (tls_dir / "ca.pem").c_str(), 1);
  auto plain_requests = [&](const Json& reqs) {
    std::vector<std::string> out;
    for (const auto& r : reqs)
      if (r["tls"] == false) out.push_back(r["method"].get<std::string>() + " " + r["path"].get<std::string>());
    return out;
  };

  sim.configure({{"ssl_required", true}, {"auth", "user"}, {"data", data}});
  Json p = ok("ipam_writeback_preview", request("phpipam", "ip_addresses", {known, fresh}, config, true));
  EXPECT_EQ(p["ready_update"], 1) << base::dump(p);
  EXPECT_EQ(p["ready_create"], 1) << base::dump(p);
  Json reqs = sim.requests();
  EXPECT_EQ(plain_requests(reqs), std::vector<std::string>{"POST /api/app1/user/"});
  ASSERT_FALSE(reqs.empty());
  EXPECT_EQ(reqs.back()["method"], "OPTIONS");
  EXPECT_EQ(reqs.back()["tls"], true);
  EXPECT_EQ(peers::HttpSim::header(reqs.back(), "token"), "usertok456");

  sim.configure({{"ssl_required", true}, {"auth", "user"}, {"data", data}});
  Json e = ok("ipam_writeback_execute", request("phpipam", "ip_addresses", {known, fresh}, config, true));
  ::unsetenv("TESSALINE_CA_FILE");
  EXPECT_EQ(e["success"], true) << base::dump(e);
  EXPECT_EQ(e["updated"], 1);
  EXPECT_EQ(e["created"], 1);
  EXPECT_EQ(e["items"][1]["remote_id"], "42");
  reqs = sim.requests();
  EXPECT_EQ(plain_requests(reqs), std::vector<std::string>{"POST /api/app1/user/"});
  auto sent = writes(sim);
  // The logins aside, the two writes, over TLS with the login's token.
  std::vector<std::string> lines;
  for (const auto& r : sent) {
    if (r["path"] == "/api/app1/user/") continue;
    EXPECT_EQ(r["tls"], true);
    EXPECT_EQ(peers::HttpSim::header(r, "token"), "usertok456");
    lines.push_back(r["method"].get<std::string>() + " " + r["path"].get<std::string>());
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"PATCH /api/app1/addresses/41/", "POST /api/app1/addresses/"}));
  EXPECT_EQ(text("SELECT group_concat(external_id, ',') FROM (SELECT external_id FROM external_refs WHERE source_name = 'phpipam' ORDER BY external_id)"),
            "41,42");
}

TEST_F(Writeback, StoredCiphertextIsNeverSent) {
  peers::HttpSim sim("netbox_sim.py");
  Json stored = {{"netbox", {{"url", sim.base()}, {"token", "U2FsdGVkX19hYmNkZWZnaA=="}, {"enabled", true}}}, {"phpipam", nullptr}};
  ok("ipam_save_source_config", {{"config", stored}});
  std::string p = add("ipam_upsert_prefix", {{"prefix_cidr", "10.9.0.0/24"}});
  Json req = {{"request", {{"target", "netbox"}, {"object_type", "prefixes"}, {"local_ids", {p}}, {"config", nullptr}}}};
  EXPECT_EQ(fail("ipam_writeback_preview", req),
            "已保存的 NetBox 凭据是加密内容，核心无法直接使用：请在 IP 管理页面的“数据源设置”中重新保存该数据源，并从页面发起反写");
  EXPECT_TRUE(sim.requests().empty());
  // Plain stored credentials are used as they are.
  stored["netbox"]["token"] = "abc";
  ok("ipam_save_source_config", {{"config", stored}});
  EXPECT_EQ(ok("ipam_writeback_preview", req)["items"][0]["status"], "skip_unsupported");
}

}  // namespace
