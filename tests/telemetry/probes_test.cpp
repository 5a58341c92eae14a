// Probes, monitor starts and the status server through the dispatcher. As
// root the echo answers; the NoRaw cases run again in a child without
// CAP_NET_RAW (util-linux setpriv) to take the TCP road.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "app/test_dispatch.h"
#include "peers.h"
#include "telemetry/icmp.h"
#include "telemetry/monitors.h"
#include "telemetry/status_hub.h"
#include "telemetry/ws_server.h"

namespace {

using namespace telemetry_test;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
namespace icmp = telemetry::icmp;

bool no_raw_child() { return std::getenv("TESS_TELEMETRY_NO_RAW") != nullptr; }

#define REQUIRE_RAW_ICMP()                                                         \
  do {                                                                             \
    if (no_raw_child() || !raw_icmp_allowed()) GTEST_SKIP() << "needs CAP_NET_RAW"; \
  } while (0)
#define REQUIRE_NO_RAW_ICMP()                                                       \
  do {                                                                              \
    if (!no_raw_child() && raw_icmp_allowed()) GTEST_SKIP() << "runs in the child"; \
  } while (0)

base::Json ok_value(const command::Answer& a) {
  EXPECT_TRUE(a.ok) << a.error;
  return a.value;
}

TEST(TelemetryProbe, EchoAnswersAsRoot) {
  REQUIRE_RAW_ICMP();
  app::TestApp a;
  Listener never_used;  // an open port that must not be tried
  auto v = ok_value(a.call("probe_device_status", {{"ip", "127.0.0.1"}, {"ports", {never_used.port}}}));
  EXPECT_EQ(v["status"], "online");
  EXPECT_EQ(v["method"], "ICMP Ping");
  EXPECT_TRUE(v["reachable_port"].is_null());
  ASSERT_TRUE(v["latency_ms"].is_number_unsigned());
  EXPECT_EQ(v["message"], "ICMP 可达，延迟 " + std::to_string(v["latency_ms"].get<uint64_t>()) + "ms");
  std::vector<std::string> keys;
  for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"ip", "status", "method", "latency_ms", "reachable_port", "message"}));
}

TEST(TelemetryEcho, OneClientMatchesManyEchoesInFlightToTheirOwnReplies) {
  REQUIRE_RAW_ICMP();
  asio::io_context io;
  auto client = icmp::EchoClient::open(io);
  ASSERT_TRUE(client.ok()) << client.error();
  // One identifier for all: only the source and the sequence tell the replies
  // apart, and every request is also read back by the socket itself.
  const uint16_t id = icmp::random_identifier();
  struct Sent {
    std::string target;
    uint16_t sequence;
    std::optional<base::Result<icmp::EchoReply>> answer;
  };
  std::vector<Sent> sent;
  for (int i = 1; i <= 40; ++i) sent.push_back({"127.0.7." + std::to_string(i), 0, std::nullopt});
  sent.push_back({"127.0.7.1", 1, std::nullopt});
  sent.push_back({"127.0.7.1", 2, std::nullopt});
  for (auto& s : sent) {
    icmp::EchoRequest request;
    request.address = s.target;
    request.identifier = id;
    request.sequence = s.sequence;
    request.payload = {1, 2, 3};
    client->async_echo(request, [&s](base::Result<icmp::EchoReply> r) { s.answer = std::move(r); });
  }
  io.run();  // returns once every echo has its answer: the idle socket keeps no work
  for (const auto& s : sent) {
    ASSERT_TRUE(s.answer) << s.target;
    ASSERT_TRUE(s.answer->ok()) << s.target << ": " << s.answer->error();
    EXPECT_EQ(s.answer->value().type, icmp::kEchoReply) << s.target;
    EXPECT_EQ(s.answer->value().from, s.target);
  }
  // The client serves later echoes after going idle.
  std::optional<base::Result<icmp::EchoReply>> later;
  client->async_echo({"127.0.7.99", id, 7, {}, std::chrono::milliseconds(1000)},
                     [&later](base::Result<icmp::EchoReply> r) { later = std::move(r); });
  io.restart();
  io.run();
  ASSERT_TRUE(later && later->ok());
  EXPECT_EQ(later->value().from, "127.0.7.99");
}

TEST(TelemetryProbe, WithoutRawSocketsTheFallbackCasesPass) {
  if (no_raw_child() || geteuid() != 0) GTEST_SKIP() << "the parent run as root starts the child";
  auto self = std::filesystem::read_symlink("/proc/self/exe").string();
  int status = 0;
  std::string out = run_capture(
      "TESS_TELEMETRY_NO_RAW=1 setpriv --inh-caps=-net_raw --bounding-set=-net_raw -- " + self +
          " --gtest_filter='NoRaw*' 2>&1",
      &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("[  PASSED  ]"), std::string::npos) << out;
  EXPECT_EQ(out.find("SKIPPED"), std::string::npos) << out;
}

TEST(NoRawProbe, TcpAnswersWhenTheEchoCannotBeSent) {
  REQUIRE_NO_RAW_ICMP();
  ASSERT_FALSE(raw_icmp_allowed());
  app::TestApp a;
  Listener open;
  const ClosedPort held;
  const uint16_t closed = held.port;
  testing::internal::CaptureStderr();
  auto v = ok_value(a.call("probe_device_status", {{"ip", "127.0.0.1"}, {"ports", {closed, open.port}}}));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(v["status"], "online");
  EXPECT_EQ(v["method"], "TCP 端口探测");
  EXPECT_EQ(v["reachable_port"], open.port);
  // A sub-millisecond connect is a real answer: 0 is a latency, not a fake.
  ASSERT_TRUE(v["latency_ms"].is_number_unsigned());
  EXPECT_EQ(v["message"], "端口 " + std::to_string(open.port) + " 可达，延迟 " +
                              std::to_string(v["latency_ms"].get<uint64_t>()) + "ms");
  EXPECT_NE(err.find("[Probe] 127.0.0.1:" + std::to_string(closed) + " 连接失败: "), std::string::npos) << err;
}

TEST(NoRawProbe, OfflineTextsListEveryPortTried) {
  REQUIRE_NO_RAW_ICMP();
  app::TestApp a;
  const ClosedPort held;
  const uint16_t c = held.port;
  struct Case {
    base::Json ports;
    std::string message;
  } cases[] = {
      {base::Json::array({c, c}), "端口 " + std::to_string(c) + ", " + std::to_string(c) + " 均无响应"},
      {base::Json::array(), "端口  均无响应"},
  };
  for (const auto& k : cases) {
    auto v = ok_value(a.call("probe_device_status", {{"ip", "127.0.0.1"}, {"ports", k.ports}, {"timeoutSecs", 1}}));
    EXPECT_EQ(v["status"], "offline");
    EXPECT_EQ(v["method"], "TCP 端口探测");
    EXPECT_TRUE(v["latency_ms"].is_null());
    EXPECT_TRUE(v["reachable_port"].is_null());
    EXPECT_EQ(v["message"], k.message);
  }
}

TEST(NoRawProbe, IPv6TargetsConnectToTheParsedAddress) {
  REQUIRE_NO_RAW_ICMP();
  int fd = socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 a6{};
  a6.sin6_family = AF_INET6;
  a6.sin6_addr = in6addr_loopback;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a6), sizeof a6) != 0 || listen(fd, 16) != 0)
    GTEST_SKIP() << "no IPv6 loopback";
  socklen_t len = sizeof a6;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a6), &len);
  uint16_t port = ntohs(a6.sin6_port);
  app::TestApp a;
  auto v = ok_value(a.call("probe_device_status", {{"ip", "::1"}, {"ports", {port}}}));
  close(fd);
  EXPECT_EQ(v["status"], "online");
  EXPECT_EQ(v["reachable_port"], port);
}

TEST(NoRawProbe, BatchKeepsOrderAndBound) {
  REQUIRE_NO_RAW_ICMP();
  app::TestApp a;
  // Six addresses whose connects never complete, all on one port.
  std::vector<std::unique_ptr<HangingListener>> hanging;
  uint16_t port = 0;
  for (int attempt = 0; attempt < 5 && hanging.size() < 6; ++attempt) {
    hanging.clear();
    hanging.push_back(std::make_unique<HangingListener>("127.0.0.21", 0));
    port = hanging[0]->port;
    for (int i = 22; i <= 26; ++i) {
      auto h = std::make_unique<HangingListener>("127.0.0." + std::to_string(i), port);
      if (h->fd < 0) break;
      hanging.push_back(std::move(h));
    }
  }
  ASSERT_EQ(hanging.size(), 6u);
  std::vector<std::string> devices;
  for (int i = 21; i <= 26; ++i) devices.push_back("127.0.0." + std::to_string(i));
  std::atomic<bool> done{false};
  std::atomic<int> most{0};
  const int fillers = syn_sent_to(port);  // the listeners' own queue fillers
  std::thread watch([&] {
    while (!done) {
      // /proc/net/tcp is not read as one snapshot: a connect closing while a new one opens
      // can be counted twice, so a count must hold over two reads in a row.
      const int seen = std::min(syn_sent_to(port), syn_sent_to(port));
      most = std::max(most.load(), seen - fillers);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  testing::internal::CaptureStderr();
  auto v = ok_value(a.call("probe_devices_batch",
                           {{"devices", devices}, {"ports", {port}}, {"timeoutSecs", 1}, {"concurrency", 2}}));
  std::string err = testing::internal::GetCapturedStderr();
  done = true;
  watch.join();
  ASSERT_EQ(v.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(v[i]["ip"], devices[i]);
    EXPECT_EQ(v[i]["status"], "offline");
  }
  EXPECT_LE(most.load(), 2);
  EXPECT_GE(most.load(), 1);
  EXPECT_NE(err.find("[Probe] 127.0.0.21:" + std::to_string(port) + " 超时"), std::string::npos) << err;

  // Mixed answers still come back in the order asked, duplicates included.
  Listener open("127.0.0.1");
  auto mixed = ok_value(a.call("probe_devices_batch", {{"devices", {"127.0.0.21", "127.0.0.1", "127.0.0.1"}},
                                                       {"ports", {open.port}}, {"timeoutSecs", 1}, {"concurrency", 0}}));
  ASSERT_EQ(mixed.size(), 3u);
  EXPECT_EQ(mixed[0]["status"], "offline");
  EXPECT_EQ(mixed[1]["status"], "online");
  EXPECT_EQ(mixed[2]["status"], "online");
  EXPECT_EQ(ok_value(a.call("probe_devices_batch", {{"devices", base::Json::array()}})), base::Json::array());
}

TEST(NoRawMonitor, SmartMonitorFallsBackToTcp) {
  REQUIRE_NO_RAW_ICMP();
  app::TestApp a;
  Listener open;
  OutputTap tap;
  auto v = ok_value(a.call("start_smart_monitor",
                           {{"devices", {{{"ip", "127.0.0.1"}, {"is_enabled", true}, {"probe_ports", {open.port}}}}},
                            {"checkInterval", 60}}));
  tap.wait_for("[Smart Monitor] 状态变化");
  const std::string out = tap.stop();
  EXPECT_EQ(v, "智能监控服务已启动: 1 台设备 (启用: 1), 间隔 60 秒, 并发数 5, 模式: Auto");
  EXPECT_NE(out.find("[Smart Monitor] ❌ ICMP 权限测试失败: 创建 ICMP 客户端失败: "), std::string::npos) << out;
  EXPECT_NE(out.find("[Smart Monitor] ICMP 权限测试失败，自动降级到 TCP 模式"), std::string::npos) << out;
  EXPECT_NE(out.find("[Smart Monitor] 状态变化: 127.0.0.1 -> online (延迟: Some("), std::string::npos) << out;
  EXPECT_NE(out.find("模式: tcp)"), std::string::npos) << out;
}

// One round of the simple monitor: a start line, the enabled devices, one
// echo line per device (failures on standard error), then one change line per
// device in list order; the second round follows at once and changes nothing.
void simple_monitor_round_and_lines() {
  app::TestApp a;
  const bool echo = raw_icmp_allowed();
  OutputTap tap;
  auto v = ok_value(a.call("start_simple_monitor",
                           {{"devices",
                             {{{"ip", "127.0.0.1"}, {"is_enabled", true}},
                              {{"ip", "not-an-ip"}, {"is_enabled", true}},
                              {{"ip", "192.0.2.1"}, {"is_enabled", false}}}},
                            {"checkInterval", 3600},
                            {"pingTimeout", 5}}));
  // Round two's echo lines come after round one's change lines.
  const std::string echo_line = echo ? "[Simple Monitor] Ping 成功: 127.0.0.1 (延迟: " : "[Simple Monitor] 创建 Ping 客户端失败: ";
  const bool two_rounds = tap.wait_for(echo_line, std::chrono::seconds(60), 2) &&
                          tap.wait_for("[Simple Monitor] 无效的 IP 地址 not-an-ip", std::chrono::seconds(60), 2);
  const std::string out = tap.stop();
  ASSERT_TRUE(two_rounds) << out;
  EXPECT_EQ(v, "简化监控服务已启动: 3 台设备 (启用: 2), 间隔 3600 秒, 并发数 5");
  const auto at = [&](const std::string& line) { return out.find(line); };
  const auto start = at("[Simple Monitor] 启动监控服务，设备总数: 3\n");
  const auto round = at("[Simple Monitor] 探测启用的设备: 2 / 3\n");
  const auto bad_ip = at("[Simple Monitor] 无效的 IP 地址 not-an-ip: invalid IP address syntax\n");
  const auto first_change =
      at(echo ? "[Simple Monitor] 状态变化: 127.0.0.1 -> online (延迟: Some(" : "[Simple Monitor] 状态变化: 127.0.0.1 -> offline (延迟: Nonems)\n");
  const auto second_change = at("[Simple Monitor] 状态变化: not-an-ip -> offline (延迟: Nonems)\n");
  for (auto p : {start, round, bad_ip, first_change, second_change}) ASSERT_NE(p, std::string::npos) << out;
  EXPECT_LT(start, round);
  EXPECT_LT(round, bad_ip);
  EXPECT_LT(bad_ip, first_change);
  EXPECT_LT(first_change, second_change);
  // The disabled device is never probed; an unchanged status writes nothing.
  EXPECT_EQ(out.find("192.0.2.1"), std::string::npos) << out;
  size_t changes = 0;
  for (auto p = out.find("状态变化: 127.0.0.1"); p != std::string::npos; p = out.find("状态变化: 127.0.0.1", p + 1))
    ++changes;
  EXPECT_EQ(changes, 1u) << out;
  if (echo) {
    // The latency of the echo line is the one in the change line.
    const auto ms_at = out.find("Ping 成功: 127.0.0.1 (延迟: ") + std::string("Ping 成功: 127.0.0.1 (延迟: ").size();
    const std::string ms = out.substr(ms_at, out.find("ms)", ms_at) - ms_at);
    EXPECT_NE(out.find("状态变化: 127.0.0.1 -> online (延迟: Some(" + ms + ")ms)"), std::string::npos) << out;
  }
}

TEST(TelemetryMonitor, SimpleMonitorRoundAndLines) { simple_monitor_round_and_lines(); }
TEST(NoRawMonitor, SimpleMonitorRoundAndLines) {
  REQUIRE_NO_RAW_ICMP();
  simple_monitor_round_and_lines();
}

TEST(TelemetryMonitor, SimpleMonitorWithNothingEnabledSkipsItsRounds) {
  app::TestApp a;
  OutputTap tap;
  ok_value(a.call("start_simple_monitor", {{"devices", {{{"ip", "127.0.0.1"}, {"is_enabled", false}}}}}));
  const bool skipped = tap.wait_for("[Simple Monitor] 没有启用的设备，跳过探测\n", std::chrono::seconds(60), 2);
  const std::string out = tap.stop();
  EXPECT_TRUE(skipped) << out;
  EXPECT_NE(out.find("[Simple Monitor] 启动监控服务，设备总数: 1\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("Ping"), std::string::npos) << out;
}

// A connect that ends at this machine while the target named is elsewhere (a
// name that resolves to loopback, a local proxy) does not make the device
// online; a loopback target's own answer does.
TEST(NoRawMonitor, DeviceMonitorRefusesALoopbackPeerForAnotherTarget) {
  REQUIRE_NO_RAW_ICMP();
  app::TestApp a;
  Listener open("127.0.0.1");
  const std::string port = std::to_string(open.port);
  OutputTap tap;
  ok_value(a.call("start_device_monitor",
                  {{"devices", {"localhost", "127.0.0.1"}}, {"checkInterval", 3600}, {"ports", {open.port}}}));
  const bool done = tap.wait_for("[Monitor Service] 初始探测完成，结果数量: 2\n");
  const std::string out = tap.stop();
  ASSERT_TRUE(done) << out;
  EXPECT_NE(out.find("[Monitor Service] 可疑连接（连接到回环地址）: localhost:" + port + " -> 127.0.0.1:" + port +
                     "，继续尝试其他端口"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("[Monitor Service] 设备离线: localhost (所有端口不可达，已尝试端口: [" + port + "])"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("[Monitor Service] 探测成功: 127.0.0.1:" + port + " -> 127.0.0.1:" + port + " (延迟: "),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("可疑连接（连接到回环地址）: 127.0.0.1"), std::string::npos) << out;
}

TEST(TelemetryMonitor, StartTextsAndClamps) {
  app::TestApp a;
  // Disabled devices only: the services start but probe nothing.
  base::Json off = {{"ip", "192.0.2.1"}, {"is_enabled", false}};
  base::Json on = {{"ip", "192.0.2.1"}, {"is_enabled", true}, {"probe_ports", base::Json::array()}};
  struct Case {
    const char* command;
    base::Json args;
    std::string answer;
  } cases[] = {
      {"start_smart_monitor", {{"devices", {off}}, {"concurrency", 50}},
       "智能监控服务已启动: 1 台设备 (启用: 0), 间隔 60 秒, 并发数 10, 模式: Auto"},
      {"start_smart_monitor", {{"devices", {off, off, on}}, {"concurrency", 7}, {"probeMode", "ICMP"}},
       "智能监控服务已启动: 3 台设备 (启用: 1), 间隔 60 秒, 并发数 7, 模式: Auto"},
      {"start_smart_monitor", {{"devices", {off}}, {"probeMode", "tcp"}, {"checkInterval", 0}},
       "智能监控服务已启动: 1 台设备 (启用: 0), 间隔 1 秒, 并发数 5, 模式: TCP"},
      {"start_simple_monitor", {{"devices", {off}}, {"concurrency", 1}},
       "简化监控服务已启动: 1 台设备 (启用: 0), 间隔 60 秒, 并发数 5"},
      {"start_simple_monitor", {{"devices", base::Json::array()}, {"checkInterval", 30}},
       "简化监控服务已启动: 0 台设备 (启用: 0), 间隔 30 秒, 并发数 5"},
      {"start_device_monitor", {{"devices", base::Json::array()}},
       "监控服务已启动: 0 台设备, 间隔 60 秒"},
      // Longer than a day is held to a day (2^64-1 seconds would wrap to a
      // negative period and spin).
      {"start_simple_monitor", {{"devices", {off}}, {"checkInterval", UINT64_MAX}, {"pingTimeout", UINT64_MAX}},
       "简化监控服务已启动: 1 台设备 (启用: 0), 间隔 86400 秒, 并发数 5"},
      {"start_smart_monitor", {{"devices", {off}}, {"checkInterval", UINT64_MAX}, {"pingTimeout", UINT64_MAX}},
       "智能监控服务已启动: 1 台设备 (启用: 0), 间隔 86400 秒, 并发数 5, 模式: Auto"},
      {"start_device_monitor", {{"devices", base::Json::array()}, {"checkInterval", 86401}},
       "监控服务已启动: 0 台设备, 间隔 86400 秒"},
      {"start_device_monitor", {{"devices", {"192.0.2.1", "192.0.2.2", ""}}, {"checkInterval", 30}, {"ports", base::Json::array()}},
       "监控服务已启动: 3 台设备, 间隔 30 秒"},
  };
  for (const auto& c : cases) EXPECT_EQ(ok_value(a.call(c.command, c.args)), c.answer) << c.command;

  // Records the form refuses fail the call before anything starts.
  struct Bad {
    const char* command;
    base::Json devices;
  } bad[] = {
      {"start_smart_monitor", {{{"ip", "10.0.0.1"}}}},
      {"start_simple_monitor", {{{"ip", "10.0.0.1"}, {"is_enabled", nullptr}}}},
      {"start_smart_monitor", {{{"ip", "10.0.0.1"}, {"is_enabled", true}, {"probe_ports", {70000}}}}},
      {"start_websocket_monitor", {"10.0.0.1"}},
  };
  for (const auto& b : bad) {
    auto r = a.call(b.command, {{"devices", b.devices}});
    EXPECT_FALSE(r.ok) << b.command;
    EXPECT_NE(r.error.find("invalid args"), std::string::npos) << r.error;
  }
}

// A small client with a read deadline: a read that is not done in time
// stays pending, and the next call goes on waiting for it.
struct WsClient {
  asio::io_context io;
  websocket::stream<tcp::socket> ws{io};
  beast::flat_buffer buffer;
  std::string error;
  bool pending = false, done = false;
  boost::system::error_code result;

  bool open(uint16_t port, const std::string& origin = "") {
    try {
      ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
      if (!origin.empty())
        ws.set_option(websocket::stream_base::decorator(
            [origin](websocket::request_type& req) { req.set(beast::http::field::origin, origin); }));
      ws.handshake("127.0.0.1", "/");
      return true;
    } catch (const std::exception& e) {
      error = e.what();
      return false;
    }
  }
  // One text frame, or nothing within the deadline (or after an error).
  std::optional<std::string> read(int seconds = 30) {
    if (!pending) {
      pending = true;
      done = false;
      ws.async_read(buffer, [this](boost::system::error_code ec, size_t) {
        done = true;
        result = ec;
      });
    }
    io.restart();
    io.run_for(std::chrono::seconds(seconds));
    if (!done) return std::nullopt;
    pending = false;
    if (result) {
      error = result.message();
      return std::nullopt;
    }
    std::string text = beast::buffers_to_string(buffer.data());
    buffer.consume(buffer.size());
    return text;
  }
  // Whether the server ended the connection within the deadline.
  bool closed_within(int seconds) {
    read(seconds);
    return done && result;
  }
};

std::vector<std::string> keys_of(const base::Json& o) {
  std::vector<std::string> k;
  for (auto it = o.begin(); it != o.end(); ++it) k.push_back(it.key());
  return k;
}

// The port a started status server took (it was asked for port 0), read
// from its answer; 0 when the answer names none.
uint16_t started_port(const std::string& answer) {
  const std::string at = "ws://127.0.0.1:";
  const size_t from = answer.find(at);
  if (from == std::string::npos) return 0;
  return static_cast<uint16_t>(std::strtoul(answer.c_str() + from + at.size(), nullptr, 10));
}

TEST(TelemetryWebSocket, WelcomeThenKnownStatusesOnlyForOurPages) {
  app::TestApp a;
  base::Json devices = {{{"ip", "127.0.0.1"}, {"probe_ports", base::Json::array()}},
                        {{"ip", "127.0.0.2"}, {"is_enabled", false}}};
  testing::internal::CaptureStdout();
  const auto v = ok_value(a.call("start_websocket_monitor", {{"devices", devices}, {"wsPort", 0}})).get<std::string>();
  const uint16_t port = started_port(v);
  ASSERT_NE(port, 0) << v;
  EXPECT_EQ(v, "WebSocket 监控服务已启动: ws://127.0.0.1:" + std::to_string(port) + ", 监控 2 台设备");

  WsClient native;
  ASSERT_TRUE(native.open(port)) << native.error;
  auto welcome = native.read();
  ASSERT_TRUE(welcome);
  auto w = base::parse_json(*welcome).value();
  EXPECT_EQ(keys_of(w), (std::vector<std::string>{"message", "timestamp", "type"}));
  EXPECT_EQ(w["type"], "welcome");
  EXPECT_EQ(w["message"], "WebSocket 连接成功");
  auto first = native.read(5);
  ASSERT_TRUE(first) << native.error;
  auto m = base::parse_json(*first).value();
  EXPECT_EQ(keys_of(m), (std::vector<std::string>{"data", "type"}));
  EXPECT_EQ(m["type"], "device_status_update");
  EXPECT_EQ(keys_of(m["data"]), (std::vector<std::string>{"ip", "latency_ms", "probe_method", "reachable_port",
                                                          "status", "timestamp"}));
  EXPECT_EQ(m["data"]["ip"], "127.0.0.1");
  EXPECT_TRUE(m["data"]["reachable_port"].is_null());
  if (raw_icmp_allowed()) {
    EXPECT_EQ(m["data"]["status"], "online");
    EXPECT_EQ(m["data"]["probe_method"], "icmp");
  } else {
    EXPECT_EQ(m["data"]["status"], "offline");
    EXPECT_EQ(m["data"]["probe_method"], "icmp+tcp");
  }
  // Nothing for the disabled device, nothing while no status changes.
  EXPECT_FALSE(native.read(1));

  // A later client still starts from the current picture.
  WsClient page;
  ASSERT_TRUE(page.open(port, "tessaline://localhost")) << page.error;
  ASSERT_TRUE(page.read());
  auto known = page.read();
  ASSERT_TRUE(known) << page.error;
  EXPECT_EQ(base::parse_json(*known).value()["data"]["ip"], "127.0.0.1");

  WsClient foreign;
  EXPECT_FALSE(foreign.open(port, "http://evil.example"));

  // A port someone else holds is a failure, not a success text.
  Listener taken;
  auto r = a.call("start_websocket_monitor", {{"devices", devices}, {"wsPort", taken.port}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error.rfind("WebSocket 启动失败: ", 0), 0u) << r.error;
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[WebSocket] 已停止旧的服务"), std::string::npos);
  // Starting again ended the previous service and its connections.
  EXPECT_TRUE(page.closed_within(30)) << page.error;
  EXPECT_TRUE(native.closed_within(30)) << native.error;

  auto restarted = a.call("start_websocket_monitor", {{"devices", devices}, {"wsPort", 0}});
  ASSERT_TRUE(restarted.ok) << restarted.error;
  const uint16_t again = started_port(restarted.value.get<std::string>());
  WsClient fresh;
  EXPECT_TRUE(fresh.open(again)) << fresh.error;
  EXPECT_TRUE(fresh.read());
}

// Each connection's stop callback leaves with the connection: a page that
// reloads a hundred times leaves the server holding nothing for them, and a
// stop still ends the connection that is open.
TEST(TelemetryWebSocket, AClosedConnectionLeavesNoStopCallbackBehind) {
  app::TestApp a;
  auto hub = std::make_shared<telemetry::StatusHub>();
  auto stopper = std::make_shared<telemetry::Stopper>();
  auto bound = telemetry::start_ws_server(a.runtime().io(), {0, {}}, hub, stopper);
  ASSERT_TRUE(bound.ok()) << bound.error();
  const size_t listening = stopper->waiting();
  auto settles_at = [&](size_t n) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (stopper->waiting() != n && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return stopper->waiting() == n;
  };
  for (int i = 0; i < 100; ++i) {
    WsClient page;
    ASSERT_TRUE(page.open(bound.value())) << page.error;
    ASSERT_TRUE(page.read());
    if (i % 2) page.ws.close(websocket::close_code::going_away);  // the rest just drop the socket
  }
  {
    // One that never finishes its upgrade.
    tcp::socket raw(a.runtime().io());
    raw.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), bound.value()));
  }
  EXPECT_TRUE(settles_at(listening)) << stopper->waiting() << " callbacks for " << listening << " listener(s)";

  WsClient open;
  ASSERT_TRUE(open.open(bound.value())) << open.error;
  ASSERT_TRUE(open.read());
  EXPECT_TRUE(settles_at(listening + 1));
  stopper->stop();
  EXPECT_TRUE(open.closed_within(30)) << open.error;
}

// The status server runs out of descriptors while it accepts: it pauses,
// says so once, and accepts again once descriptors are free.
TEST(TelemetryWebSocket, AcceptingGoesOnPastTheOpenFileLimit) {
  app::TestApp a;
  const uint16_t port =
      started_port(ok_value(a.call("start_websocket_monitor", {{"devices", base::Json::array()}, {"wsPort", 0}}))
                       .get<std::string>());
  ASSERT_NE(port, 0);
  WsClient first;
  ASSERT_TRUE(first.open(port)) << first.error;
  ASSERT_TRUE(first.read());

  size_t in_use = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++in_use;
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  OutputTap tap;
  rlimit low{in_use + 6, old.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  // Connects until this process has no descriptor left; the server's
  // accepts fail the same way.
  std::vector<int> held;
  for (int i = 0; i < 64; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) break;
    auto addr = loopback("127.0.0.1", port);
    connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    held.push_back(fd);
  }
  const bool paused = tap.wait_for("[WebSocket] accept failed (Too many open files); accepting again in 50 ms");
  for (int fd : held) close(fd);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
  WsClient later;
  const bool opened = later.open(port);
  const bool welcomed = opened && later.read();
  const std::string out = tap.stop();
  EXPECT_TRUE(paused) << out.substr(0, 2000);
  // One line per run of failures, not one per failed accept.
  EXPECT_LT(tap.count("accept failed"), 10u) << out.substr(0, 2000);
  EXPECT_TRUE(opened) << later.error;
  EXPECT_TRUE(welcomed) << later.error;
}

}  // namespace
