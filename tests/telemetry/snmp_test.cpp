// SNMP collection through the dispatcher against Debian's snmpd on loopback:
// v2c and every v3 user, a silent agent, target checks, the audit entry, and
// that no community or password leaks into output, audit rows or files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "accounts/testing.h"
#include "app/test_dispatch.h"
#include "base/sqlite.h"
#include "peers.h"
#include "telemetry/snmp.h"

namespace {

using namespace telemetry_test;

#define REQUIRE_SNMP_PEER()                                                        \
  do {                                                                             \
    if (!SnmpPeer::get().ready()) GTEST_SKIP() << SnmpPeer::get().start_error;     \
  } while (0)

std::vector<std::string> secrets() {
  auto& e = SnmpPeer::get().env;
  return {e["SNMP_COMMUNITY"], e["SNMP_AUTH_PASSWORD"], e["SNMP_PRIV_PASSWORD"]};
}

base::Json v2c() {
  return {{"version", "v2c"}, {"host", "127.0.0.1"}, {"port", SnmpPeer::get().port()},
          {"community", SnmpPeer::get().env.at("SNMP_COMMUNITY")}, {"timeout", 2}};
}

std::string snmpget(const std::string& oid) {
  auto& p = SnmpPeer::get();
  return run_capture("/usr/bin/snmpget -v2c -c " + p.env.at("SNMP_COMMUNITY") + " -Oqv -On 127.0.0.1:" +
                     std::to_string(p.port()) + " " + oid + " 2>&1");
}

uint64_t snmpget_number(const std::string& oid) { return std::stoull(snmpget(oid)); }

// Every test checks that nothing it printed carries a secret.
class SnmpCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
  }
  void TearDown() override {
    std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    for (const auto& s : secrets())
      if (!s.empty()) EXPECT_EQ(out.find(s), std::string::npos) << "secret in output";
  }
};

TEST_F(SnmpCommands, V2cReadsSystemInterfacesCpuAndMemory) {
  REQUIRE_SNMP_PEER();
  app::TestApp a;
  accounts::testing::login_with_permissions(a, {"snmp.collect"});
  auto r = a.call("collect_snmp_device", {{"config", v2c()}});
  ASSERT_TRUE(r.ok) << r.error;
  const auto& v = r.value;
  EXPECT_TRUE(v["success"].get<bool>());
  EXPECT_EQ(v["host"], "127.0.0.1");
  EXPECT_TRUE(v["errors"].empty()) << v["errors"].dump();
  char host[256] = {0};
  gethostname(host, sizeof host - 1);
  EXPECT_EQ(v["system"]["sysName"], std::string(host));
  EXPECT_TRUE(v["system"]["sysDescr"].is_string());
  EXPECT_TRUE(v["system"]["sysUptime"].is_string());

  bool found_lo = false;
  for (const auto& itf : v["interfaces"]) {
    if (itf["name"] != "lo") continue;
    found_lo = true;
    EXPECT_EQ(itf["adminStatus"], "up");
    EXPECT_TRUE(itf["inOctets"].is_number());
    // The loopback's speed as the agent gives it (ifHighSpeed in Mbit/s over ifSpeed).
    uint64_t mbits = snmpget_number(".1.3.6.1.2.1.31.1.1.1.15." + itf["index"].get<std::string>());
    uint64_t bits = snmpget_number(".1.3.6.1.2.1.2.2.1.5." + itf["index"].get<std::string>());
    if (mbits > 0) EXPECT_EQ(itf["speed"], mbits * 1000000);
    else if (bits > 0) EXPECT_EQ(itf["speed"], bits);
    else EXPECT_TRUE(itf["speed"].is_null());
    ASSERT_FALSE(itf["ipAddresses"].empty());
    EXPECT_EQ(itf["ipAddresses"][0]["address"], "127.0.0.1");
    EXPECT_EQ(itf["ipAddresses"][0]["netmask"], "255.0.0.0");
    EXPECT_EQ(itf["ipAddresses"][0]["prefixLength"], 8);
  }
  EXPECT_TRUE(found_lo) << v["interfaces"].dump();

  // The agent's fixed tables, read once more by net-snmp's own tool.
  double p1 = double(snmpget_number(".1.3.6.1.2.1.25.3.3.1.2.1"));
  double p2 = double(snmpget_number(".1.3.6.1.2.1.25.3.3.1.2.2"));
  ASSERT_EQ(v["cpu"]["samples"].size(), 2u);
  EXPECT_EQ(v["cpu"]["samples"][0].get<double>(), p1);
  EXPECT_EQ(v["cpu"]["samples"][1].get<double>(), p2);
  EXPECT_EQ(v["cpu"]["current"].get<double>(), (p1 + p2) / 2);
  // The RAM-typed row wins over the virtual-memory row listed before it.
  uint64_t units = snmpget_number(".1.3.6.1.2.1.25.2.3.1.4.2");
  uint64_t size = snmpget_number(".1.3.6.1.2.1.25.2.3.1.5.2");
  uint64_t used = snmpget_number(".1.3.6.1.2.1.25.2.3.1.6.2");
  EXPECT_EQ(v["memory"]["total"], size * units);
  EXPECT_EQ(v["memory"]["used"], used * units);
  EXPECT_EQ(v["memory"]["free"], (size - used) * units);
  EXPECT_DOUBLE_EQ(v["memory"]["usage"].get<double>(), double(used) / double(size) * 100.0);
  EXPECT_EQ(v["memory"]["description"], "Physical memory");

  auto topo = a.call("collect_snmp_topology_interfaces", {{"config", v2c()}});
  ASSERT_TRUE(topo.ok) << topo.error;
  EXPECT_TRUE(topo.value["success"].get<bool>());
  EXPECT_EQ(topo.value["interfaces"].size(), v["interfaces"].size());
  for (const auto& itf : topo.value["interfaces"]) EXPECT_TRUE(itf["ipAddresses"].empty());
}

TEST_F(SnmpCommands, EveryV3UserAtItsLevel) {
  REQUIRE_SNMP_PEER();
  app::TestApp a;
  accounts::testing::login_with_permissions(a, {"snmp.collect"});
  auto& env = SnmpPeer::get().env;
  std::vector<base::Json> configs;
  base::Json base = {{"version", "v3"}, {"host", " 127.0.0.1 "}, {"port", SnmpPeer::get().port()}, {"timeout", 2}};
  auto noauth = base;
  noauth["username"] = "u_noauth";
  noauth["securityLevel"] = "noAuthNoPriv";
  configs.push_back(noauth);
  for (const char* auth : {"md5", "sha1", "sha224", "sha256", "sha384", "sha512"}) {
    auto c = base;
    c["username"] = std::string("u_") + auth + "_none";
    c["authProtocol"] = auth;
    c["authPassword"] = env.at("SNMP_AUTH_PASSWORD");
    configs.push_back(c);  // authNoPriv is the default level
    for (const char* priv : {"des", "aes128", "aes192", "aes256"}) {
      auto p = c;
      p["username"] = std::string("u_") + auth + "_" + priv;
      p["securityLevel"] = "authPriv";
      p["privProtocol"] = priv;
      p["privPassword"] = env.at("SNMP_PRIV_PASSWORD");
      configs.push_back(p);
    }
  }
  char host[256] = {0};
  gethostname(host, sizeof host - 1);
  for (const auto& c : configs) {
    auto r = a.call("collect_snmp_topology_interfaces", {{"config", c}});
    ASSERT_TRUE(r.ok) << c["username"] << ": " << r.error;
    EXPECT_TRUE(r.value["success"].get<bool>()) << c["username"] << ": " << r.value["errors"].dump();
  }
  auto full = a.call("collect_snmp_device", {{"config", configs.back()}});
  ASSERT_TRUE(full.ok) << full.error;
  EXPECT_EQ(full.value["system"]["sysName"], std::string(host));
  EXPECT_EQ(full.value["host"], " 127.0.0.1 ");

  // A wrong password after a right one is refused: no cached keys answer it.
  auto wrong = configs[1];
  wrong["authPassword"] = "not-the-password";
  auto w = a.call("collect_snmp_topology_interfaces", {{"config", wrong}});
  ASSERT_TRUE(w.ok) << w.error;
  EXPECT_FALSE(w.value["success"].get<bool>());
  ASSERT_EQ(w.value["errors"].size(), 1u);
  EXPECT_EQ(w.value["errors"][0].get<std::string>().rfind("接口信息采集失败: Authentication failure", 0), 0u)
      << w.value["errors"].dump();
  auto again = a.call("collect_snmp_topology_interfaces", {{"config", configs[1]}});
  ASSERT_TRUE(again.ok);
  EXPECT_TRUE(again.value["success"].get<bool>());
}

TEST_F(SnmpCommands, SilentAgentCostsOneTimeoutPerPartAndNoRetries) {
  SilentUdp silent;
  app::TestApp a;
  accounts::testing::login_with_permissions(a, {"snmp.collect"});
  base::Json c = {{"version", "v2c"}, {"host", "127.0.0.1"}, {"port", silent.port}, {"community", "quiet-one"},
                  {"timeout", 1}, {"retries", 3}};
  auto r = a.call("collect_snmp_device", {{"config", c}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_FALSE(r.value["success"].get<bool>());
  EXPECT_EQ(r.value["errors"], base::Json::array({"系统信息采集失败: Socket receive error",
                                                  "接口信息采集失败: Socket receive error",
                                                  "CPU 信息采集失败: Socket receive error",
                                                  "内存信息采集失败: Socket receive error"}));
  EXPECT_TRUE(r.value["system"]["sysName"].is_null());
  EXPECT_TRUE(r.value["cpu"].is_null());
  EXPECT_TRUE(r.value["memory"].is_null());
  EXPECT_EQ(silent.drain(), 4);  // one request per part, each sent once

  auto v3 = base::Json{{"version", "v3"}, {"host", "127.0.0.1"}, {"port", silent.port}, {"timeout", 1},
                       {"username", "u"}, {"securityLevel", "noAuthNoPriv"}};
  auto d = a.call("collect_snmp_topology_interfaces", {{"config", v3}});
  EXPECT_FALSE(d.ok);
  EXPECT_EQ(d.error, "初始化 SNMPv3 会话失败: Socket receive error");
  EXPECT_EQ(silent.drain(), 1);
}

TEST_F(SnmpCommands, AWaitingAgentHoldsUpNoOtherCollection) {
  REQUIRE_SNMP_PEER();
  // The first collection's agent takes its first request and holds it; a
  // second collection of the real agent meanwhile finishes while the first
  // still waits for that answer.
  telemetry_test::HeldUdpRelay relay(SnmpPeer::get().port());
  base::Json held = v2c();
  held["port"] = relay.port;
  held["timeout"] = 15;
  auto waiting_config = base::read<telemetry::SnmpConfig>(held);
  auto direct_config = base::read<telemetry::SnmpConfig>(v2c());
  ASSERT_TRUE(waiting_config.ok() && direct_config.ok());
  std::atomic<bool> waiting_done{false};
  auto waiting = std::async(std::launch::async, [&] {
    auto r = telemetry::collect_snmp_device_info(waiting_config.value());
    waiting_done = true;
    return r;
  });
  ASSERT_TRUE(relay.wait_held());
  auto direct = telemetry::collect_snmp_device_info(direct_config.value());
  EXPECT_FALSE(waiting_done.load()) << "the held collection ended before the other one";
  ASSERT_TRUE(direct.ok()) << direct.error();
  EXPECT_TRUE(direct->success);
  EXPECT_TRUE(direct->errors.empty()) << base::dump(base::write(direct->errors));
  EXPECT_FALSE(direct->interfaces.empty());

  relay.release();
  auto late = waiting.get();
  ASSERT_TRUE(late.ok()) << late.error();
  EXPECT_TRUE(late->success);
  EXPECT_TRUE(late->errors.empty()) << base::dump(base::write(late->errors));
  EXPECT_EQ(late->system.sysName, direct->system.sysName);
}

// Calls a command through the dispatcher and waits at most `limit` for its
// answer; none when it did not come by then.
std::optional<command::Answer> answer_within(app::TestApp& a, const std::string& name, const base::Json& args,
                                             std::chrono::milliseconds limit) {
  auto answer = std::make_shared<std::promise<command::Answer>>();
  auto got = answer->get_future();
  EXPECT_TRUE(a.dispatcher().invoke(a, name, std::make_shared<const base::Json>(args),
                                    [answer](command::Answer r) { answer->set_value(std::move(r)); }));
  if (got.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return got.get();
}

base::Json reporting_v3(uint16_t port, int timeout) {
  return {{"version", "v3"}, {"host", "127.0.0.1"}, {"port", port}, {"timeout", timeout},
          {"username", "u_reports"}, {"securityLevel", "authNoPriv"}, {"authPassword", "reports-pw-1"},
          {"retries", 3}};
}

const std::string kNotInTimeWindow = "Authentication failure: Engine time counter mismatch";

// An agent that answers every request with a not-in-time-window report: each
// request fails at once with the report's text and is never sent again, and
// the collection ends within its time-out.
TEST_F(SnmpCommands, AReportEndsItsRequestAtOnceAndNothingIsSentTwice) {
  ReportingAgent agent;
  app::TestApp a;
  accounts::testing::login_with_permissions(a, {"snmp.collect"});
  // A time-out of a minute, an answer well before it: the reports ended the requests.
  auto r = answer_within(a, "collect_snmp_device", {{"config", reporting_v3(agent.port, 60)}}, std::chrono::seconds(20));
  ASSERT_TRUE(r.has_value()) << "the collection waited on a request the report had ended";
  ASSERT_TRUE(r->ok) << r->error;
  EXPECT_FALSE(r->value["success"].get<bool>());
  EXPECT_EQ(r->value["errors"], base::Json::array({"系统信息采集失败: " + kNotInTimeWindow,
                                                   "接口信息采集失败: " + kNotInTimeWindow,
                                                   "CPU 信息采集失败: " + kNotInTimeWindow,
                                                   "内存信息采集失败: " + kNotInTimeWindow}));
  EXPECT_EQ(agent.discoveries(), 1);
  EXPECT_EQ(agent.requests(), 4);  // one per part, none repeated

  auto topo = answer_within(a, "collect_snmp_topology_interfaces", {{"config", reporting_v3(agent.port, 60)}},
                            std::chrono::seconds(20));
  ASSERT_TRUE(topo.has_value());
  ASSERT_TRUE(topo->ok) << topo->error;
  EXPECT_EQ(topo->value["errors"], base::Json::array({"接口信息采集失败: " + kNotInTimeWindow}));
  EXPECT_EQ(agent.requests(), 5);
}

// Datagrams that answer nothing keep arriving: the request still ends at its
// time-out, sent once.
TEST_F(SnmpCommands, ARequestEndsAtItsTimeOutWhateverArrives) {
  ChatteringUdp peer;
  app::TestApp a;
  accounts::testing::login_with_permissions(a, {"snmp.collect"});
  base::Json c = {{"version", "v2c"}, {"host", "127.0.0.1"}, {"port", peer.port}, {"community", "chatter"},
                  {"timeout", 1}};
  auto r = answer_within(a, "collect_snmp_topology_interfaces", {{"config", c}}, std::chrono::seconds(30));
  ASSERT_TRUE(r.has_value()) << "the request never ended";
  ASSERT_TRUE(r->ok) << r->error;
  EXPECT_EQ(r->value["errors"], base::Json::array({"接口信息采集失败: Socket receive error"}));
  EXPECT_EQ(peer.received(), 1);
}

// Collections started through the dispatcher whose answers arrive later;
// it outlives the app whose collections write to it.
struct HeldCollections {
  std::mutex mutex;
  std::vector<command::Answer> answers;

  bool start(app::TestApp& a, const base::Json& config) {
    return a.dispatcher().invoke(a, "collect_snmp_device", std::make_shared<const base::Json>(base::Json{{"config", config}}),
                                 [this](command::Answer r) {
                                   std::lock_guard<std::mutex> lock(mutex);
                                   answers.push_back(std::move(r));
                                 });
  }
  size_t answered() {
    std::lock_guard<std::mutex> lock(mutex);
    return answers.size();
  }
  // Every one ended with the agent's four reports, the system group's first.
  void expect_each_reported(int n) {
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(answers.size(), size_t(n));
    for (const auto& r : answers) {
      ASSERT_TRUE(r.ok) << r.error;
      ASSERT_EQ(r.value["errors"].size(), 4u) << r.value.dump();
      EXPECT_EQ(r.value["errors"][0], "系统信息采集失败: " + kNotInTimeWindow);
    }
  }
};

// Forty collections wait on an agent that holds their requests: an unrelated
// command answers meanwhile, and once the agent reports, every collection
// ends with the report's text.
TEST_F(SnmpCommands, CollectionsWaitingOnAgentsLeaveThePoolToOtherCommands) {
  // The answers outlive the app whose collections write them.
  HeldCollections held;
  ReportingAgent agent;
  agent.hold();
  app::TestApp a;
  accounts::testing::login_with_permissions(a, {"snmp.collect"});
  constexpr int kCollections = 40;
  for (int i = 0; i < kCollections; ++i) ASSERT_TRUE(held.start(a, reporting_v3(agent.port, 60)));
  auto answered = [&] { return held.answered(); };
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (agent.held() < size_t(kCollections) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(agent.held(), size_t(kCollections));
  auto hash = a.call("commercial_hash_offline_password", {{"password", "Offline-pw-1"}});
  EXPECT_TRUE(hash.ok) << hash.error;
  EXPECT_EQ(answered(), 0u) << "a collection ended before the other command answered";

  agent.release();
  end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (answered() < size_t(kCollections) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  held.expect_each_reported(kCollections);
  EXPECT_EQ(agent.requests(), 4 * kCollections);
}

// Forty SNMPv3 collections wait on agents that hold their engine
// discoveries: every discovery is out at once, another collection meanwhile
// runs to its end, and once the agent answers, each collection goes on.
TEST_F(SnmpCommands, DiscoveriesWaitingOnAgentsHoldUpNoOtherCollection) {
  HeldCollections held;
  ReportingAgent agent;
  agent.hold(/*discoveries=*/true);
  SilentUdp silent;
  app::TestApp a;
  accounts::testing::login_with_permissions(a, {"snmp.collect"});
  constexpr int kCollections = 40;
  for (int i = 0; i < kCollections; ++i) ASSERT_TRUE(held.start(a, reporting_v3(agent.port, 60)));
  auto answered = [&] { return held.answered(); };
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (agent.held() < size_t(kCollections) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const size_t out = agent.held();
  if (out < size_t(kCollections)) agent.release();  // the collections end before the test fails
  ASSERT_EQ(out, size_t(kCollections)) << "discoveries waited for each other";
  EXPECT_EQ(agent.discoveries(), kCollections);

  base::Json quiet = {{"version", "v2c"}, {"host", "127.0.0.1"}, {"port", silent.port}, {"community", "c"},
                      {"timeout", 1}};
  auto other = a.call("collect_snmp_topology_interfaces", {{"config", quiet}});
  ASSERT_TRUE(other.ok) << other.error;
  EXPECT_EQ(other.value["errors"], base::Json::array({"接口信息采集失败: Socket receive error"}));
  EXPECT_EQ(answered(), 0u) << "a discovery ended before the other collection";

  agent.release();
  end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (answered() < size_t(kCollections) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  held.expect_each_reported(kCollections);
  EXPECT_EQ(agent.discoveries(), kCollections);  // each sent once
  EXPECT_EQ(agent.requests(), 4 * kCollections);
}

// An agent that answers every request late, though within its time-out: the
// collection ends at its total bound with what it read by then and says so
// once, last; nothing is sent after it.
TEST_F(SnmpCommands, ASlowAgentsCollectionEndsAtItsBoundWithTheDataSoFar) {
  REQUIRE_SNMP_PEER();
  const auto bound = std::chrono::milliseconds(1500);
  const std::string stopped = telemetry::snmp_collection_stopped_text(bound);
  EXPECT_EQ(stopped, "SNMP 采集超过 1500 毫秒，已停止（已读取的数据保留）");
  base::Json c = v2c();
  c["timeout"] = 5;

  // What a whole collection of this agent sends.
  SlowUdpRelay whole(SnmpPeer::get().port(), 1 << 20, std::chrono::milliseconds(0));
  c["port"] = whole.port;
  auto full = telemetry::collect_snmp_device_info(base::read<telemetry::SnmpConfig>(c).value(), bound * 100);
  ASSERT_TRUE(full.ok()) << full.error();
  ASSERT_TRUE(full->errors.empty()) << base::dump(base::write(full->errors));

  // The system group and the first interface rows at once, then 400 ms an answer.
  SlowUdpRelay slow(SnmpPeer::get().port(), 3, std::chrono::milliseconds(400));
  c["port"] = slow.port;
  auto r = telemetry::collect_snmp_device_info(base::read<telemetry::SnmpConfig>(c).value(), bound);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->errors, std::vector<std::string>{stopped});
  EXPECT_TRUE(r->success);
  EXPECT_EQ(r->system.sysName, full->system.sysName);
  ASSERT_FALSE(r->interfaces.empty());
  EXPECT_EQ(r->interfaces[0].name, full->interfaces[0].name);
  EXPECT_FALSE(r->memory.has_value());
  EXPECT_LT(slow.requests(), whole.requests());

  SlowUdpRelay topo_relay(SnmpPeer::get().port(), 0, std::chrono::milliseconds(400));
  c["port"] = topo_relay.port;
  auto topo = telemetry::collect_snmp_interfaces(base::read<telemetry::SnmpConfig>(c).value(), bound);
  ASSERT_TRUE(topo.ok()) << topo.error();
  EXPECT_EQ(topo->errors, std::vector<std::string>{stopped});
  EXPECT_LT(topo_relay.requests(), whole.requests());
}

TEST_F(SnmpCommands, TargetChecksComeFirst) {
  app::TestApp a;
  accounts::testing::login_with_permissions(a, {"snmp.collect"});
  base::Json h = {{"host", "127.0.0.1"}, {"port", 9}};
  auto with = [&](base::Json extra) {
    base::Json c = h;
    for (auto it = extra.begin(); it != extra.end(); ++it) c[it.key()] = it.value();
    return c;
  };
  struct Case {
    base::Json config;
    std::string error;
  } cases[] = {
      {with({{"version", "v2c"}, {"community", "   "}}), "SNMPv2c 缺少团体名"},
      {with({{"version", "V3"}}), "SNMPv2c 缺少团体名"},
      {with({{"version", "v3"}, {"username", " "}}), "SNMPv3 缺少用户名"},
      {with({{"version", "v3"}, {"username", "u"}}), "SNMPv3 authNoPriv 缺少认证密码"},
      {with({{"version", "v3"}, {"username", "u"}, {"securityLevel", "AuthPriv"}, {"privPassword", "p"}}),
       "SNMPv3 authNoPriv 缺少认证密码"},
      {with({{"version", "v3"}, {"username", "u"}, {"securityLevel", "authPriv"}}), "SNMPv3 authPriv 缺少加密密码"},
  };
  for (const auto& c : cases) {
    for (const char* command : {"collect_snmp_device", "collect_snmp_topology_interfaces"}) {
      auto r = a.call(command, {{"config", c.config}});
      EXPECT_FALSE(r.ok) << c.config.dump();
      EXPECT_EQ(r.error, c.error) << c.config.dump();
    }
  }
  auto bad = a.call("collect_snmp_device", {{"config", with({{"version", "v2c"}, {"retries", 300}})}});
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.error.find("invalid args"), std::string::npos) << bad.error;
}

TEST_F(SnmpCommands, AuditHoldsTheHostOnlyAndNoSecretIsLeftAnywhere) {
  REQUIRE_SNMP_PEER();
  auto started = std::filesystem::file_time_type::clock::now();
  app::TestApp a;
  accounts::testing::login_with_permissions(a, {"snmp.collect"});
  ASSERT_TRUE(a.call("collect_snmp_device", {{"config", v2c()}}).ok);
  auto v3 = base::Json{{"version", "v3"}, {"host", "127.0.0.1"}, {"port", SnmpPeer::get().port()},
                       {"username", "u_sha256_aes256"}, {"securityLevel", "authPriv"},
                       {"authProtocol", "sha256"}, {"privProtocol", "aes256"},
                       {"authPassword", SnmpPeer::get().env.at("SNMP_AUTH_PASSWORD")},
                       {"privPassword", SnmpPeer::get().env.at("SNMP_PRIV_PASSWORD")}};
  ASSERT_TRUE(a.call("collect_snmp_device", {{"config", v3}}).ok);

  auto db = base::Db::open(a.data_dir().value() / "commercial.db");
  ASSERT_TRUE(db.ok()) << db.error();
  auto st = db.value().prepare("SELECT action, target, detail_json FROM audit_logs ORDER BY id");
  ASSERT_TRUE(st.ok());
  int collected = 0;
  while (st.value().step().value()) {
    std::string row = st.value().text(0) + " " + st.value().text(1) + " " + st.value().text(2);
    for (const auto& s : secrets()) EXPECT_EQ(row.find(s), std::string::npos) << row;
    if (st.value().text(0) == "snmp.collect") {
      ++collected;
      EXPECT_EQ(st.value().text(1), "device");
      EXPECT_EQ(st.value().text(2), R"({"host":"127.0.0.1"})");
    }
  }
  EXPECT_EQ(collected, 2);

  // Files written meanwhile in the temporary folder, the data folder and
  // net-snmp's usual places (the agent's own folder aside).
  std::vector<std::filesystem::path> roots{"/tmp", a.data_dir().value()};
  if (const char* home = std::getenv("HOME")) roots.push_back(std::filesystem::path(home) / ".snmp");
  roots.push_back("/var/lib/snmp");
  std::string peer_dir = SnmpPeer::get().dir;
  for (const auto& root : roots) {
    std::error_code ec;
    if (!std::filesystem::exists(root, ec)) continue;
    auto it = std::filesystem::recursive_directory_iterator(
        root, std::filesystem::directory_options::skip_permission_denied, ec);
    for (; !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it.depth() > 3) it.disable_recursion_pending();
      const auto& p = it->path();
      if (p.string().rfind(peer_dir, 0) == 0) continue;
      std::error_code fe;
      if (!it->is_regular_file(fe) || it->file_size(fe) > (1u << 20)) continue;
      if (it->last_write_time(fe) < started) continue;
      std::ifstream f(p, std::ios::binary);
      std::string body((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      for (const auto& s : secrets()) EXPECT_EQ(body.find(s), std::string::npos) << p;
    }
  }
}

}  // namespace
