// The scans against real loopback peers. The binary moves itself into a
// private network namespace first, so its loopback holds only the peers it
// starts (nothing of other processes answers on 127.0.0.0/8 there).
#include <gtest/gtest.h>

#include <fstream>
#include <atomic>
#include <map>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "accounts/testing.h"
#include "app/test_dispatch.h"
#include "base/rows.h"
#include "ipam/db.h"
#include "ipam/scan.h"
#include "ipam/scan_probe.h"
#include "peers/scan_peers.h"
#include "telemetry/icmp.h"

namespace {

using base::Json;
using namespace std::chrono_literals;

bool g_private_network = false;

#define REQUIRE_PRIVATE_NETWORK() \
  if (!g_private_network) GTEST_SKIP() << "needs root for a private network namespace"

template <class T>
T run_probe(boost::asio::awaitable<T> probe) {
  boost::asio::io_context io;
  auto f = boost::asio::co_spawn(io, std::move(probe), boost::asio::use_future);
  io.run();
  return f.get();
}

ipam::HostProbeLimits fast_limits() {
  ipam::HostProbeLimits l;
  l.icmp_timeout = 300ms;
  l.ssh_connect = 300ms;
  l.banner_read = 300ms;
  l.https_connect = 300ms;
  l.https_request = 600ms;
  return l;
}

// ---- notes and progress ----

struct NoteCase {
  const char* what;
  std::optional<std::string> description;
  ipam::IpamScanHit hit;
  const char* expected;
};

TEST(ScanNotes, ProbeNoteReplacesItsOwnLine) {
  const std::vector<NoteCase> cases = {
      {"new, ICMP only", std::nullopt, {"10.0.0.1", {}, true}, "扫描探测: ICMP EchoReply"},
      {"ICMP and ports", std::nullopt, {"10.0.0.1", {22, 443}, true},
       "扫描探测: ICMP EchoReply，开放 TCP 22,443"},
      {"port only", std::nullopt, {"10.0.0.1", {80}, false}, "扫描探测: 开放 TCP 80"},
      {"user line, old probe line, blank line", "机房A\n  扫描探测: 开放 TCP 22\n   \n",
       {"10.0.0.1", {}, true}, "机房A\n扫描探测: ICMP EchoReply"},
      {"CRLF lines keep their order, port line stays", "b\r\n端口扫描: 未发现开放 TCP 端口\r\na",
       {"10.0.0.1", {22}, false}, "b\n端口扫描: 未发现开放 TCP 端口\na\n扫描探测: 开放 TCP 22"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ipam::format_probe_note(c.description, c.hit), c.expected) << c.what;
}

TEST(ScanNotes, PortScanNoteReplacesItsOwnLine) {
  struct Case {
    std::optional<std::string> description;
    std::vector<uint16_t> ports;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, {22, 80, 443}, "端口扫描: 开放 TCP 22,80,443（共 3 个）"},
      {std::nullopt, {}, "端口扫描: 未发现开放 TCP 端口"},
      {"用户\n端口扫描: 开放 TCP 1（共 1 个）\n扫描探测: ICMP EchoReply", {22, 80},
       "用户\n扫描探测: ICMP EchoReply\n端口扫描: 开放 TCP 22,80（共 2 个）"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ipam::format_port_scan_note(c.description, c.ports), c.expected);
}

TEST(ScanProgress, ActiveListIsCutToSixAndConcurrencyClamped) {
  std::vector<std::string> running;
  for (int i = 1; i <= 10; ++i) running.push_back("10.0.0." + std::to_string(i));
  auto p = ipam::build_scan_progress("job", "10.0.0.0/24", 3, 254, 1, 0, 20, running, "10.0.0.99");
  EXPECT_EQ(p.in_flight, 10u);
  EXPECT_EQ(p.active_ips, std::vector<std::string>(running.begin(), running.begin() + 6));
  EXPECT_EQ(base::dump(base::write(p)),
            R"({"job_id":"job","prefix_cidr":"10.0.0.0/24","scanned":3,"total":254,"alive":1,)"
            R"("failed":0,"concurrency":20,"in_flight":10,"active_ips":["10.0.0.1","10.0.0.2",)"
            R"("10.0.0.3","10.0.0.4","10.0.0.5","10.0.0.6"],"current_ip":"10.0.0.99"})");

  const std::vector<std::pair<std::optional<uint64_t>, uint64_t>> clamp = {
      {std::nullopt, 20}, {0, 1}, {1, 1}, {50, 50}, {100, 50}};
  for (auto [in, out] : clamp) EXPECT_EQ(ipam::effective_concurrency(in), out);

}

TEST(ScanRequest, ArrayFormsRead) {
  auto short_form = base::read<ipam::IpamScanRequest>(Json::parse(R"(["10.0.0.0/24"])"));
  ASSERT_TRUE(short_form.ok()) << short_form.error();
  EXPECT_FALSE(short_form->concurrency);
  auto full = base::read<ipam::IpamScanRequest>(Json::parse(R"(["10.0.0.0/24", null, []])"));
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_TRUE(full->device_links.empty());
  EXPECT_FALSE(base::read<ipam::IpamScanRequest>(Json::parse(R"(["a", 1, [], 4])")).ok());
  EXPECT_FALSE(base::read<ipam::IpamScanRequest>(Json::parse(R"({"concurrency": 1})")).ok());
}

// ---- the store side ----

class ScanStore : public ::testing::Test {
 protected:
  void SetUp() override {
    db = base::Db::open_memory().value();
    ASSERT_TRUE(ipam::apply_schema(db).ok());
  }
  void exec(const std::string& sql) { ASSERT_TRUE(db.exec(sql).ok()) << sql; }
  std::vector<std::string> row(const std::string& sql) {
    auto stmt = db.prepare(sql).value();
    std::vector<std::string> out;
    if (!stmt.step().value()) return out;
    for (int i = 0; i < stmt.column_count(); ++i)
      out.push_back(stmt.is_null(i) ? "NULL" : stmt.text(i));
    return out;
  }
  base::Db db;
};

TEST_F(ScanStore, HitsUpdateMatchingRowsAndInsertTheRest) {
  exec("INSERT INTO ip_addresses (id, address_cidr, host_ip, description, user_note, mac_address, "
       "status, device_id, source_status, review_status, discovered_by, created_at, updated_at) "
       "VALUES ('a', '10.0.0.5/24', '10.0.0.5', '备注', 'note', 'aa:bb', 'reserved', 'dev-old', "
       "'local', 'approved', 'manual', 't', 't'),"
       "('b', '10.0.0.6/32', 'other', NULL, NULL, NULL, NULL, 'dev-b', 'synced', 'approved', "
       "'netbox', 't', 't')");
  std::vector<ipam::IpamScanHit> hits = {
      {"10.0.0.5", {22}, true}, {"10.0.0.6", {}, true}, {"10.0.0.7", {443}, false}};
  auto counts = ipam::record_scan_hit(db, hits, {{"10.0.0.6", "dev-new"}, {"10.0.0.7", "dev-7"}});
  ASSERT_TRUE(counts.ok()) << counts.error();
  EXPECT_EQ(counts->discovered, 1u);
  EXPECT_EQ(counts->updated, 2u);
  const char* cols = "SELECT address_cidr, description, status, device_id, source_status, "
                     "review_status, discovered_by, user_note, mac_address, "
                     "last_seen_at IS NOT NULL FROM ip_addresses WHERE host_ip = ";
  // Found through host_ip: cidr, status, note and MAC kept, device kept without a link.
  EXPECT_EQ(row(std::string(cols) + "'10.0.0.5'"),
            (std::vector<std::string>{"10.0.0.5/24", "备注\n扫描探测: ICMP EchoReply，开放 TCP 22",
                                      "reserved", "dev-old", "scanned", "pending", "scanner",
                                      "note", "aa:bb", "1"}));
  // Found through address_cidr; the link replaces the device.
  EXPECT_EQ(row(std::string(cols) + "'other'"),
            (std::vector<std::string>{"10.0.0.6/32", "扫描探测: ICMP EchoReply", "NULL", "dev-new",
                                      "scanned", "pending", "scanner", "NULL", "NULL", "1"}));
  EXPECT_EQ(row(std::string(cols) + "'10.0.0.7'"),
            (std::vector<std::string>{"10.0.0.7/32", "扫描探测: 开放 TCP 443", "alive", "dev-7",
                                      "scanned", "pending", "scanner", "NULL", "NULL", "1"}));
}

TEST_F(ScanStore, FailedHitWriteLeavesNoPartialRows) {
  exec("CREATE TRIGGER refuse BEFORE INSERT ON ip_addresses WHEN NEW.host_ip = '10.0.0.9' "
       "BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
  auto counts = ipam::record_scan_hit(db, {{"10.0.0.8", {}, true}, {"10.0.0.9", {}, true}}, {});
  ASSERT_FALSE(counts.ok());
  EXPECT_NE(counts.error().find("refused by test"), std::string::npos);
  EXPECT_EQ(row("SELECT COUNT(*) FROM ip_addresses"), std::vector<std::string>{"0"});
}

TEST_F(ScanStore, ScannedPrefixIsInsertedOrRefreshed) {
  exec("INSERT INTO prefixes (id, prefix_cidr, family, description, source_status, "
       "review_status, created_at, updated_at) VALUES ('p1', '10.1.0.0/24', 4, '用户', 'local', "
       "'pending', 't', 't'), ('p2', '10.2.0.0/24', 4, NULL, 'synced', 'approved', 't', 't')");
  for (const char* p : {"10.1.0.0/24", "10.2.0.0/24", "10.3.0.0/24"})
    ASSERT_TRUE(ipam::record_scanned_prefix(db, p).ok()) << p;
  const char* q = "SELECT family, description, source_status, review_status, updated_at != 't' "
                  "FROM prefixes WHERE prefix_cidr = ";
  EXPECT_EQ(row(std::string(q) + "'10.1.0.0/24'"),
            (std::vector<std::string>{"4", "用户", "local", "pending", "1"}));
  EXPECT_EQ(row(std::string(q) + "'10.2.0.0/24'"),
            (std::vector<std::string>{"4", "NULL", "scanned", "approved", "1"}));
  EXPECT_EQ(row(std::string(q) + "'10.3.0.0/24'"),
            (std::vector<std::string>{"4", "扫描导入地址段", "scanned", "approved", "1"}));
  EXPECT_EQ(ipam::record_scanned_prefix(db, "10.4.0.0").error(), "CIDR 格式无效");
}

TEST_F(ScanStore, PortNoteIsMergedWithTheDescriptionAsStoredNow) {
  exec("INSERT INTO ip_addresses (id, address_cidr, host_ip, description, status, source_status, "
       "review_status, last_seen_at, created_at, updated_at) VALUES ('a', '10.0.0.5/32', "
       "'10.0.0.5', '改于扫描期间', 'alive', 'scanned', 'pending', 'seen', 't', 't')");
  ASSERT_TRUE(ipam::write_port_scan_note(db, "a", {22}).ok());
  EXPECT_EQ(row("SELECT description, status, source_status, review_status, last_seen_at, "
                "updated_at != 't' FROM ip_addresses"),
            (std::vector<std::string>{"改于扫描期间\n端口扫描: 开放 TCP 22（共 1 个）", "alive",
                                      "scanned", "pending", "seen", "1"}));
  // A row deleted meanwhile stays deleted.
  EXPECT_TRUE(ipam::write_port_scan_note(db, "gone", {}).ok());
  EXPECT_EQ(row("SELECT COUNT(*) FROM ip_addresses"), std::vector<std::string>{"1"});
}

// ---- the probes ----

TEST(HostProbe, SshBannerNeedsSshPrefixInTheFirstRead) {
  REQUIRE_PRIVATE_NETWORK();
  struct Case {
    const char* ip;
    std::string banner;
    std::chrono::milliseconds delay;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"127.0.1.1", "SSH-2.0-OpenSSH_9.2\r\n", 0ms, true},
      {"127.0.1.2", "Welcome to telnet\r\n", 0ms, false},
      {"127.0.1.3", "ssh-2.0-lower\r\n", 0ms, false},
      {"127.0.1.4", "SSH", 0ms, false},
      {"127.0.1.5", "", 0ms, false},                        // silent
      {"127.0.1.6", "SSH-2.0-late\r\n", 600ms, false},       // later than the read limit
      {"127.0.1.7", "\xff\xfeSSH-2.0-x", 0ms, false},       // invalid bytes first
  };
  std::vector<std::unique_ptr<peers::TcpGreeter>> servers;
  for (const auto& c : cases)
    servers.push_back(std::make_unique<peers::TcpGreeter>(c.ip, 22, c.banner, c.delay));
  for (const auto& c : cases)
    EXPECT_EQ(run_probe(ipam::ssh_banner_probe(c.ip, fast_limits())), c.expected) << c.ip;
  EXPECT_FALSE(run_probe(ipam::ssh_banner_probe("127.0.1.8", fast_limits())));  // refused
}

TEST(HostProbe, HttpsAnswerCountsWhateverItsCertificateOrStatus) {
  REQUIRE_PRIVATE_NETWORK();
  peers::TlsServer tls("127.0.2.1", 443);
  peers::TcpGreeter plain("127.0.2.2", 443, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  peers::TcpGreeter silent("127.0.2.3", 443, "");
  EXPECT_TRUE(run_probe(ipam::https_probe("127.0.2.1", fast_limits())));
  EXPECT_FALSE(run_probe(ipam::https_probe("127.0.2.2", fast_limits())));
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(run_probe(ipam::https_probe("127.0.2.3", fast_limits())));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);  // bounded by its own limits
  EXPECT_FALSE(run_probe(ipam::https_probe("127.0.2.4", fast_limits())));
}

// The steps of one host overlap: this SSH server greets only once the
// same host's port 443 has been reached, which a probe that waited for the
// banner before trying 443 would never do within its read limit.
TEST(HostProbe, StepsOfOneHostRunAtOnce) {
  REQUIRE_PRIVATE_NETWORK();
  peers::TcpGreeter https_port("127.0.9.1", 443, "");  // accepts, never answers
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  auto a = peers::v4_endpoint("127.0.9.1", 22);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 8), 0);
  std::atomic<bool> greeted{false};
  std::thread gated([&] {
    int c = ::accept(fd, nullptr, nullptr);
    if (c < 0) return;
    // Waits (bounded) for the probe's connection to 443 to be open.
    auto until = std::chrono::steady_clock::now() + 5s;
    bool other_open = false;
    while (!other_open && std::chrono::steady_clock::now() < until) {
      other_open = https_port.accepted() > 0;
      if (!other_open) std::this_thread::yield();
    }
    if (other_open) greeted = ::write(c, "SSH-2.0-gated\r\n", 15) == 15;
    char buf[64];
    pollfd p{c, POLLIN, 0};
    (void)::poll(&p, 1, 3000);
    (void)!::read(c, buf, sizeof buf);
    ::close(c);
  });
  ipam::HostProbeLimits slow = fast_limits();
  slow.banner_read = 3000ms;
  auto hit = run_probe(ipam::probe_scan_host("127.0.9.1", nullptr, slow));
  ::shutdown(fd, SHUT_RDWR);
  gated.join();
  ::close(fd);
  EXPECT_TRUE(greeted);
  EXPECT_FALSE(hit.icmp_reply);  // no echo client
  EXPECT_EQ(hit.open_ports, std::vector<uint16_t>{22});
}

// Whether this namespace's hosts answer echo requests (a setting of the
// private namespace only).
bool set_echo_answered(bool answered) {
  std::ofstream f("/proc/sys/net/ipv4/icmp_echo_ignore_all");
  f << (answered ? "0" : "1");
  f.close();
  return static_cast<bool>(f);
}

TEST(HostScan, ProbesShareOneEchoClientAndEachGetsItsOwnAnswer) {
  REQUIRE_PRIVATE_NETWORK();
  peers::TcpGreeter ssh("127.0.8.3", 22, "SSH-2.0-x\r\n");
  std::vector<std::string> hosts;
  for (int i = 1; i <= 12; ++i) hosts.push_back("127.0.8." + std::to_string(i));
  auto scan = [&](size_t concurrency) {
    std::map<std::string, ipam::IpamScanHit> hits;
    ipam::HostScanCallbacks callbacks;
    callbacks.on_done = [&](const std::string& ip, const std::optional<ipam::IpamScanHit>& hit,
                            const std::vector<std::string>&) {
      if (hit) hits[ip] = *hit;
    };
    ipam::run_host_scan(hosts, concurrency,
                        [](std::string ip, const telemetry::icmp::EchoClient* echo) {
                          return ipam::probe_scan_host(std::move(ip), echo, fast_limits());
                        },
                        callbacks);
    return hits;
  };
  for (size_t concurrency : {1, 5, 50}) {
    auto hits = scan(concurrency);
    ASSERT_EQ(hits.size(), hosts.size()) << concurrency;
    for (const auto& ip : hosts) {
      EXPECT_TRUE(hits[ip].icmp_reply) << ip << " at " << concurrency;
      EXPECT_EQ(hits[ip].open_ports, ip == "127.0.8.3" ? std::vector<uint16_t>{22} : std::vector<uint16_t>{})
          << ip;
    }
  }
  // Nothing answers: every echo waits out its own limit, and the scan still ends.
  if (!set_echo_answered(false)) GTEST_SKIP() << "cannot switch echo answers off";
  auto silent = scan(50);
  ASSERT_TRUE(set_echo_answered(true));
  ASSERT_EQ(silent.size(), hosts.size());
  for (const auto& ip : hosts) EXPECT_FALSE(silent[ip].icmp_reply) << ip;
  EXPECT_EQ(silent["127.0.8.3"].open_ports, std::vector<uint16_t>{22});
}

TEST(PortScan, FindsEveryListenerInTheRange) {
  REQUIRE_PRIVATE_NETWORK();
  peers::TcpGreeter a("127.0.3.1", 1, ""), b("127.0.3.1", 8080, ""), c("127.0.3.1", 65535, "");
  peers::TcpGreeter elsewhere("127.0.3.2", 2000, "");
  EXPECT_EQ(ipam::scan_tcp_ports("127.0.3.1"), (std::vector<uint16_t>{1, 8080, 65535}));
  // A narrow range finds only its own listener.
  EXPECT_EQ(ipam::scan_tcp_ports("127.0.3.2", {1990, 2010, 8, 200ms}),
            std::vector<uint16_t>{2000});
  EXPECT_EQ(ipam::scan_tcp_ports("::1", {8070, 8090, 8, 200ms}), std::vector<uint16_t>{});
}

// ---- the commands ----

class ScanCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    accounts::testing::login_with_permissions(app, {"ipam.read", "ipam.write", "ipam.sync"});
  }
  void TearDown() override { accounts::testing::logout_everyone(); }
  command::Answer call(std::string_view name, const Json& args) { return app.call(name, args); }
  std::vector<Json> progress_events() {
    std::vector<Json> out;
    for (auto& e : app.events())
      if (e.name == "ipam-scan-progress") out.push_back(e.payload);
    return out;
  }
  int64_t count(const std::string& sql) {
    auto db = ipam::open_ipam_db(app).value();
    return base::count_rows(db, sql).value();
  }
  app::TestApp app{true};
};

TEST_F(ScanCommands, PrefixAboveTheLimitIsRefusedBeforeAnyRow) {
  auto a = call("ipam_scan_prefix", {{"request", {{"prefix_cidr", "127.0.0.0/19"}}}});
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.error, "扫描范围过大（8192 个地址），当前限制最多 4096 个地址");
  EXPECT_EQ(count("SELECT COUNT(*) FROM prefixes"), 0);
  EXPECT_TRUE(progress_events().empty());
  for (const char* bad : {"127.0.0.0", "fe80::/120", "127.0.0.0/33"})
    EXPECT_FALSE(call("ipam_scan_prefix", {{"request", {{"prefix_cidr", bad}}}}).ok) << bad;
  EXPECT_EQ(count("SELECT COUNT(*) FROM prefixes"), 0);
}

TEST_F(ScanCommands, WholeSlash20WithEventsPerProbe) {
  REQUIRE_PRIVATE_NETWORK();
  auto a = call("ipam_scan_prefix",
                {{"request", {{"prefix_cidr", "127.0.0.7/20"}, {"concurrency", 100}}}});
  ASSERT_TRUE(a.ok) << a.error;
  auto events = progress_events();
  ASSERT_EQ(events.size(), 4094u + 2);
  for (const auto& e : events) {
    EXPECT_EQ(e["concurrency"], 50);
    EXPECT_EQ(e["prefix_cidr"], "127.0.0.0/20");
    EXPECT_EQ(e["job_id"], a.value["job_id"]);
    EXPECT_LE(e["in_flight"].get<int>(), 50);
    EXPECT_LE(e["active_ips"].size(), 6u);
  }
  EXPECT_EQ(events.front()["in_flight"], 50);
  EXPECT_EQ(events.front()["scanned"], 0);
  EXPECT_EQ(events.front()["current_ip"], nullptr);
  EXPECT_EQ(events.front()["active_ips"][0], "127.0.0.1");
  EXPECT_EQ(events[1]["scanned"], 1);
  EXPECT_EQ(events.back()["scanned"], 4094);
  EXPECT_EQ(events.back()["in_flight"], 0);
  EXPECT_EQ(events.back()["active_ips"], Json::array());
  EXPECT_EQ(events.back()["current_ip"], nullptr);
  const uint64_t alive = events.back()["alive"].get<uint64_t>();
  EXPECT_EQ(a.value["discovered"], alive);
  EXPECT_EQ(a.value["message"],
            "扫描完成：新增 " + std::to_string(alive) + " 条，更新 0 条，失败 0 条");
  EXPECT_EQ(a.value["success"], true);
  EXPECT_EQ(count("SELECT COUNT(*) FROM prefixes WHERE prefix_cidr = '127.0.0.0/20' AND "
                  "source_status = 'scanned' AND review_status = 'approved'"),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM ip_addresses"), static_cast<int64_t>(alive));
  EXPECT_EQ(count("SELECT COUNT(*) FROM scan_jobs WHERE prefix_cidr = '127.0.0.0/20' AND "
                  "status = 'completed' AND id = '" +
                  a.value["job_id"].get<std::string>() + "'"),
            1);
}

TEST_F(ScanCommands, HitWithFakeServicesIsDescribedLinkedAndRescanned) {
  REQUIRE_PRIVATE_NETWORK();
  peers::TcpGreeter ssh("127.0.0.2", 22, "SSH-2.0-Fake\r\n");
  peers::TlsServer https("127.0.0.2", 443);
  const Json request = {{"prefix_cidr", "127.0.0.0/30"},
                        {"device_links", {{{"id", "dev-a"}, {"ip", " 127.0.0.2 "}},
                                          {{"id", "dev-b"}, {"ip", "127.0.0.20"}}}}};
  auto first = call("ipam_scan_prefix", {{"request", request}});
  ASSERT_TRUE(first.ok) << first.error;
  auto db = ipam::open_ipam_db(app).value();
  auto stored = base::query_one(db, "SELECT id, description, device_id FROM ip_addresses WHERE host_ip = '127.0.0.2'",
                                [](base::Row& r) { return std::vector<std::string>{r.text(0), r.text(1), r.text(2)}; })
                    .value();
  ASSERT_TRUE(stored);
  const std::string id = (*stored)[0];
  EXPECT_EQ((*stored)[1], "扫描探测: ICMP EchoReply，开放 TCP 22,443");
  EXPECT_EQ((*stored)[2], "dev-a");

  ASSERT_TRUE(db.exec("UPDATE ip_addresses SET description = '用户行' || char(10) || description "
                      "WHERE id = '" + id + "'").ok());
  auto second = call("ipam_scan_prefix", {{"request", request}});
  ASSERT_TRUE(second.ok) << second.error;
  EXPECT_EQ(second.value["discovered"], 0);
  EXPECT_GE(second.value["updated"].get<int>(), 1);
  auto again = base::query_one(db, "SELECT description FROM ip_addresses WHERE id = ?1",
                               [](base::Row& r) { return r.text(0); }, id)
                   .value();
  EXPECT_EQ(*again, "用户行\n扫描探测: ICMP EchoReply，开放 TCP 22,443");
  EXPECT_EQ(count("SELECT COUNT(*) FROM scan_jobs"), 2);
}

TEST_F(ScanCommands, RefusedJobRowLeavesNoAddressesBehind) {
  REQUIRE_PRIVATE_NETWORK();
  peers::TcpGreeter ssh("127.0.7.2", 22, "SSH-2.0-Fake\r\n");
  {
    auto db = ipam::open_ipam_db(app).value();
    ASSERT_TRUE(db.exec("CREATE TRIGGER refuse_job BEFORE INSERT ON scan_jobs "
                        "BEGIN SELECT RAISE(ABORT, 'job refused by test'); END").ok());
  }
  auto a = call("ipam_scan_prefix", {{"request", {{"prefix_cidr", "127.0.7.0/30"}}}});
  ASSERT_FALSE(a.ok);
  EXPECT_NE(a.error.find("job refused by test"), std::string::npos) << a.error;
  EXPECT_EQ(count("SELECT COUNT(*) FROM ip_addresses"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM scan_jobs"), 0);
  // The prefix was recorded before the first probe, as always.
  EXPECT_EQ(count("SELECT COUNT(*) FROM prefixes WHERE prefix_cidr = '127.0.7.0/30'"), 1);
  // No closing event (it names no address) for a scan that failed: the last
  // one is the last probe's.
  auto events = progress_events();
  ASSERT_FALSE(events.empty());
  EXPECT_FALSE(events.back()["current_ip"].is_null()) << base::dump(events.back());
}

TEST_F(ScanCommands, PortScanNotesOpenPortsInTheDescription) {
  REQUIRE_PRIVATE_NETWORK();
  peers::TcpGreeter a("127.0.4.1", 1, ""), b("127.0.4.1", 8080, ""), c("127.0.4.1", 65535, "");
  auto saved = call("ipam_upsert_ip_address",
                    {{"input", {{"address_cidr", "127.0.4.1/24"}, {"description", "机柜 3"}}}});
  ASSERT_TRUE(saved.ok) << saved.error;
  const std::string id = saved.value["ip"]["id"];
  auto a1 = call("ipam_scan_ip_ports", {{"request", {{"id", id}}}});
  ASSERT_TRUE(a1.ok) << a1.error;
  EXPECT_EQ(base::dump(a1.value),
            R"({"success":true,"id":")" + id +
                R"(","host_ip":"127.0.4.1","open_ports":[1,8080,65535],"scanned_ports":65535,)"
                R"("message":"端口扫描完成：发现 3 个开放 TCP 端口，结果已追加到 127.0.4.1 的描述信息中"})");
  auto detail = call("ipam_get_ip_address_detail", {{"id", id}});
  EXPECT_EQ(detail.value["ip"]["description"], "机柜 3\n端口扫描: 开放 TCP 1,8080,65535（共 3 个）");

  auto missing = call("ipam_scan_ip_ports", {{"request", {{"id", "nope"}}}});
  EXPECT_EQ(missing.error, "未找到对应的 IP 记录");
}

TEST_F(ScanCommands, WithoutSyncPermissionNothingIsTried) {
  REQUIRE_PRIVATE_NETWORK();
  peers::TcpGreeter ssh("127.0.5.1", 22, "SSH-2.0-x\r\n");
  auto saved = call("ipam_upsert_ip_address", {{"input", {{"address_cidr", "127.0.5.1"}}}});
  ASSERT_TRUE(saved.ok);
  accounts::testing::login_with_permissions(app, {"ipam.read", "ipam.write"});
  auto scan = call("ipam_scan_prefix", {{"request", {{"prefix_cidr", "127.0.5.0/30"}}}});
  auto ports = call("ipam_scan_ip_ports", {{"request", {{"id", saved.value["ip"]["id"]}}}});
  EXPECT_EQ(scan.error, "当前用户缺少权限: ipam.sync");
  EXPECT_EQ(ports.error, "当前用户缺少权限: ipam.sync");
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(ssh.accepted(), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM prefixes"), 0);
}

// Run by a second registration with CAP_NET_RAW dropped.
TEST(ScanWithoutRawSockets, OnlySshOrHttpsMakeAHostAlive) {
  REQUIRE_PRIVATE_NETWORK();
  if (!std::getenv("TESS_SCAN_NO_RAW")) GTEST_SKIP() << "run by ipam_scan_no_raw_test";
  EXPECT_FALSE(run_probe(ipam::icmp_echo_probe("127.0.0.1", fast_limits())));
  peers::TcpGreeter ssh("127.0.6.2", 22, "SSH-2.0-x\r\n");
  app::TestApp app{true};
  accounts::testing::login_with_permissions(app, {"ipam.sync"});
  auto a = app.call("ipam_scan_prefix", {{"request", {{"prefix_cidr", "127.0.6.0/30"}}}});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value["message"], "扫描完成：新增 1 条，更新 0 条，失败 0 条");
  auto db = ipam::open_ipam_db(app).value();
  auto d = base::query_one(db, "SELECT host_ip, description FROM ip_addresses",
                           [](base::Row& r) { return r.text(0) + " " + r.text(1); })
               .value();
  EXPECT_EQ(*d, "127.0.6.2 扫描探测: 开放 TCP 22");
  accounts::testing::logout_everyone();
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread exists: the namespace is per thread until then.
  g_private_network = peers::enter_private_network();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
