// Pure pieces of the telemetry area: texts, timestamps, SNMP value forms,
// netmasks, interface status names, the status hub and the device records.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/record.h"
#include "telemetry/icmp.h"
#include "telemetry/monitors.h"
#include "telemetry/records.h"
#include "telemetry/snmp.h"
#include "telemetry/status_hub.h"
#include "telemetry/text.h"
#include "telemetry/ws_server.h"

namespace {

using namespace telemetry;

TEST(TelemetryText, PortListsKeepOrderAndDuplicates) {
  struct Case {
    std::vector<uint16_t> ports;
    std::string joined, bracketed;
  } cases[] = {
      {{22, 161}, "22, 161", "[22, 161]"},
      {{}, "", "[]"},
      {{22, 22}, "22, 22", "[22, 22]"},
      {{443, 0, 65535}, "443, 0, 65535", "[443, 0, 65535]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(join_ports(c.ports), c.joined);
    EXPECT_EQ(bracket_ports(c.ports), c.bracketed);
    EXPECT_EQ(ports_to_text(c.ports).size(), c.ports.size());
  }
  EXPECT_EQ(debug_optional(12), "Some(12)");
  EXPECT_EQ(debug_optional(0), "Some(0)");
  EXPECT_EQ(debug_optional(std::nullopt), "None");
}

TEST(TelemetryText, LocalTimestampFractionAndOffset) {
  setenv("TZ", "Asia/Shanghai", 1);
  tzset();
  using namespace std::chrono;
  // 2025-03-04T10:15:30+08:00
  auto base = system_clock::time_point(seconds(1741054530));
  struct Case {
    int64_t ns;
    std::string text;
  } cases[] = {
      {0, "2025-03-04T10:15:30+08:00"},
      {120'000'000, "2025-03-04T10:15:30.120+08:00"},
      {123'456'000, "2025-03-04T10:15:30.123456+08:00"},
      {123'456'700, "2025-03-04T10:15:30.123456700+08:00"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(rfc3339_local(base + duration_cast<system_clock::duration>(nanoseconds(c.ns))), c.text);
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(rfc3339_local(base), "2025-03-04T02:15:30+00:00");
  unsetenv("TZ");
  tzset();
}

SnmpValue integer(int64_t i) { return {SnmpValue::Kind::Integer, i, 0, ""}; }
SnmpValue unsigned_value(uint64_t u) { return {SnmpValue::Kind::Unsigned, 0, u, ""}; }
SnmpValue text(std::string t) { return {SnmpValue::Kind::Text, 0, 0, std::move(t)}; }
SnmpValue absent() { return {}; }

TEST(TelemetrySnmpValues, NumberAndTextForms) {
  struct Case {
    SnmpValue v;
    std::optional<uint64_t> number;
    std::optional<std::string> text;
  } cases[] = {
      {integer(5), 5, "5"},
      {integer(-1), std::nullopt, "-1"},
      {unsigned_value(4294967295u), 4294967295u, "4294967295"},
      {text("+42"), 42, "+42"},
      {text("42 "), std::nullopt, "42 "},
      {text("-3"), std::nullopt, "-3"},
      {text("10.1.2.3"), std::nullopt, "10.1.2.3"},
      {text("18446744073709551615"), 18446744073709551615ull, "18446744073709551615"},
      {text("18446744073709551616"), std::nullopt, "18446744073709551616"},
      {text(""), std::nullopt, std::nullopt},
      {text("+"), std::nullopt, "+"},
      {absent(), std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(snmp_value_u64(c.v), c.number) << c.v.text;
    EXPECT_EQ(snmp_value_text(c.v), c.text) << c.v.text;
  }
}

TEST(TelemetrySnmpValues, InterfaceStatusNames) {
  struct Case {
    SnmpValue v;
    std::optional<std::string> name;
  } cases[] = {
      {integer(1), "up"},          {integer(2), "down"},       {integer(3), "testing"},
      {integer(4), "unknown"},     {integer(5), "dormant"},    {integer(6), "notPresent"},
      {integer(7), "lowerLayerDown"}, {integer(9), "9"},       {integer(0), "0"},
      {text("up"), std::nullopt}, {absent(), std::nullopt},   {integer(-2), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(if_status_name(c.v), c.name);
}

TEST(TelemetrySnmpValues, NetmaskPrefixes) {
  struct Case {
    std::string mask;
    std::optional<uint8_t> prefix;
  } cases[] = {
      {"255.255.255.0", 24}, {"0.0.0.0", 0},       {"255.255.255.255", 32}, {"255.0.0.0", 8},
      {"255.255.128.0", 17}, {"+255.255.0.0", 16}, {"255.0.255.0", std::nullopt},
      {"255.255.255", std::nullopt}, {"255.255.255.256", std::nullopt}, {"a.b.c.d", std::nullopt},
      {"255.255.255.0.0", std::nullopt}, {"", std::nullopt}, {"255..255.0", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(netmask_prefix(c.mask), c.prefix) << c.mask;
}

TEST(TelemetrySnmpValues, OverlayPrefersTheSecondMap) {
  RowMap base{{"1", unsigned_value(10)}, {"2", unsigned_value(20)}};
  RowMap over{{"2", unsigned_value(2000)}, {"3", text("x")}};
  auto r = overlay_snmp_rows(base, over);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(snmp_value_u64(r["1"]), 10u);
  EXPECT_EQ(snmp_value_u64(r["2"]), 2000u);
  EXPECT_EQ(snmp_value_u64(r["3"]), std::nullopt);
}

TEST(TelemetrySnmpValues, OidChecks) {
  struct Case {
    Oid oid;
    bool ok;
  } cases[] = {
      {{0}, true}, {{1, 3, 6, 1}, true}, {{6, 39}, true}, {{1}, false},
      {{}, false}, {{1, 40}, false},     {{7, 1}, false},
  };
  for (const auto& c : cases) {
    auto r = check_oid(c.oid);
    EXPECT_EQ(r.ok(), c.ok);
    if (!r.ok()) EXPECT_EQ(r.error().rfind("OID 无效: ", 0), 0u) << r.error();
  }
}

TEST(TelemetrySnmpValues, CollectionBoundAndItsText) {
  using namespace std::chrono;
  struct Case {
    std::optional<uint64_t> timeout;
    milliseconds bound;
  } cases[] = {
      {std::nullopt, minutes(10)}, {0, minutes(10)}, {100, minutes(10)},
      {101, seconds(606)},         {3600, seconds(600 * 36)}, {100000, seconds(600 * 36)},
  };
  for (const auto& c : cases) {
    telemetry::SnmpConfig config;
    config.version = "v2c";
    config.host = "192.0.2.7";
    config.timeout = c.timeout;
    EXPECT_EQ(telemetry::snmp_collection_bound(config).count(), c.bound.count()) << c.timeout.value_or(0);
  }
  EXPECT_EQ(telemetry::snmp_collection_stopped_text(minutes(10)), "SNMP 采集超过 10 分钟，已停止（已读取的数据保留）");
  EXPECT_EQ(telemetry::snmp_collection_stopped_text(seconds(90)), "SNMP 采集超过 90 秒，已停止（已读取的数据保留）");
  EXPECT_EQ(telemetry::snmp_collection_stopped_text(milliseconds(250)), "SNMP 采集超过 250 毫秒，已停止（已读取的数据保留）");
}

TEST(TelemetryIcmp, ChecksumOfKnownMessages) {
  // An echo request with id 1, seq 1 and no payload sums to 0xF7FD.
  uint8_t msg[] = {8, 0, 0, 0, 0, 1, 0, 1};
  EXPECT_EQ(icmp::checksum(msg, sizeof msg), 0xF7FD);
  msg[2] = 0xF7;
  msg[3] = 0xFD;
  EXPECT_EQ(icmp::checksum(msg, sizeof msg), 0);  // a correct checksum sums to zero
  uint8_t odd[] = {0x01, 0x02, 0x03};
  EXPECT_EQ(icmp::checksum(odd, sizeof odd), static_cast<uint16_t>(~(0x0102 + 0x0300)));
  EXPECT_TRUE(icmp::is_ipv4_literal("127.0.0.1"));
  EXPECT_FALSE(icmp::is_ipv4_literal("::1"));
  EXPECT_FALSE(icmp::is_ipv4_literal("localhost"));
}

// An IPv4 datagram from `src` to `dst` carrying `icmp`.
std::vector<uint8_t> datagram(std::array<uint8_t, 4> src, std::array<uint8_t, 4> dst,
                              std::vector<uint8_t> icmp_message, uint8_t protocol = 1) {
  std::vector<uint8_t> d(20, 0);
  d[0] = 0x45;
  d[9] = protocol;
  std::copy(src.begin(), src.end(), d.begin() + 12);
  std::copy(dst.begin(), dst.end(), d.begin() + 16);
  d.insert(d.end(), icmp_message.begin(), icmp_message.end());
  return d;
}

TEST(TelemetryIcmp, DatagramsAreReadAsTheEchoTheyAnswer) {
  const std::array<uint8_t, 4> host{10, 0, 0, 7}, me{10, 0, 0, 1}, router{10, 0, 0, 254};
  const std::vector<uint8_t> request = {8, 0, 0, 0, 0x12, 0x34, 0x00, 0x05};
  std::vector<uint8_t> reply = request;
  reply[0] = 0;
  // Destination unreachable quoting our request (IP header to the host, then its first 8 bytes).
  std::vector<uint8_t> unreachable = {3, 1, 0, 0, 0, 0, 0, 0};
  auto quoted = datagram(me, host, request);
  unreachable.insert(unreachable.end(), quoted.begin(), quoted.end());
  std::vector<uint8_t> exceeded = unreachable;
  exceeded[0] = 11;
  exceeded[1] = 0;
  std::vector<uint8_t> about_udp = {3, 3, 0, 0, 0, 0, 0, 0};
  auto udp = datagram(me, host, {0x30, 0x39, 0x00, 0x35, 0, 8, 0, 0}, 17);
  about_udp.insert(about_udp.end(), udp.begin(), udp.end());
  auto short_reply = datagram(host, me, reply);
  short_reply.resize(27);

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool answers;
    uint8_t type;
    std::array<uint8_t, 4> target, from;
  } cases[] = {
      {"echo reply", datagram(host, me, reply), true, 0, host, host},
      {"our own request read back", datagram(me, host, request), false, 0, {}, {}},
      {"unreachable from a router", datagram(router, me, unreachable), true, 3, host, router},
      {"time exceeded", datagram(router, me, exceeded), true, 11, host, router},
      {"unreachable about UDP", datagram(router, me, about_udp), false, 0, {}, {}},
      {"truncated", short_reply, false, 0, {}, {}},
      {"timestamp reply", datagram(host, me, {14, 0, 0, 0, 0x12, 0x34, 0, 5}), false, 0, {}, {}},
  };
  for (const auto& c : cases) {
    auto a = icmp::read_echo_answer(c.bytes.data(), c.bytes.size());
    ASSERT_EQ(a.has_value(), c.answers) << c.what;
    if (!a) continue;
    uint32_t target, from;
    std::memcpy(&target, c.target.data(), 4);
    std::memcpy(&from, c.from.data(), 4);
    EXPECT_EQ(a->type, c.type) << c.what;
    EXPECT_EQ(a->target, target) << c.what;
    EXPECT_EQ(a->from, from) << c.what;
    EXPECT_EQ(a->identifier, 0x1234) << c.what;
    EXPECT_EQ(a->sequence, 5) << c.what;
  }
}

DeviceStatusUpdate update(std::string ip, std::string status) {
  return {ip, status, std::nullopt, std::nullopt, "icmp+tcp", "t"};
}

TEST(TelemetryStatusHub, NoReceiverMeansNotSentButRemembered) {
  auto hub = std::make_shared<StatusHub>();
  EXPECT_FALSE(hub->publish(update("10.0.0.1", "offline")));
  EXPECT_FALSE(hub->publish(update("10.0.0.2", "online")));
  EXPECT_FALSE(hub->publish(update("10.0.0.1", "online")));
  int notified = 0;
  auto rx = hub->subscribe([&] { ++notified; });
  // The picture at subscription: one record per device, the latest, first-seen order.
  auto a = rx->take();
  auto b = rx->take();
  ASSERT_TRUE(a.record && b.record);
  EXPECT_EQ(a.record->ip, "10.0.0.1");
  EXPECT_EQ(a.record->status, "online");
  EXPECT_EQ(b.record->ip, "10.0.0.2");
  EXPECT_FALSE(rx->take().record);
  EXPECT_TRUE(hub->publish(update("10.0.0.3", "offline")));
  EXPECT_EQ(notified, 1);
  auto c = rx->take();
  ASSERT_TRUE(c.record);
  EXPECT_EQ(c.record->ip, "10.0.0.3");
}

TEST(TelemetryStatusHub, SlowReceiverLearnsHowManyItLost) {
  auto hub = std::make_shared<StatusHub>();
  auto rx = hub->subscribe(nullptr);
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(hub->publish(update("10.0.0." + std::to_string(i % 250), "online")));
  auto t = rx->take();
  EXPECT_FALSE(t.record);
  EXPECT_EQ(t.lagged, 200u - StatusHub::kSlots);
  size_t got = 0;
  std::string first;
  while (auto r = rx->take().record) {
    if (got == 0) first = r->ip;
    ++got;
  }
  EXPECT_EQ(got, StatusHub::kSlots);
  EXPECT_EQ(first, "10.0.0.72");
  hub->close();
  EXPECT_TRUE(rx->take().closed);
}

TEST(TelemetryMessages, KeysSortedCompactUtf8) {
  DeviceStatusUpdate u{"10.0.0.1", "online", 12, std::nullopt, "icmp", "2025-03-04T10:15:30+08:00"};
  EXPECT_EQ(status_message_text(u),
            R"({"data":{"ip":"10.0.0.1","latency_ms":12,"probe_method":"icmp","reachable_port":null,)"
            R"("status":"online","timestamp":"2025-03-04T10:15:30+08:00"},"type":"device_status_update"})");
  auto welcome = base::parse_json(welcome_message_text());
  ASSERT_TRUE(welcome.ok());
  std::vector<std::string> keys;
  for (auto it = welcome.value().begin(); it != welcome.value().end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"message", "timestamp", "type"}));
  EXPECT_NE(welcome_message_text().find("WebSocket 连接成功"), std::string::npos);  // not \u-escaped
}

TEST(TelemetryRecords, MonitoredDeviceForms) {
  struct Case {
    const char* json;
    bool device_ok, smart_ok, simple_ok;
  } cases[] = {
      {R"({"ip":"10.0.0.1"})", true, false, false},
      {R"({"ip":"10.0.0.1","is_enabled":null})", true, false, false},
      {R"({"ip":"10.0.0.1","isEnabled":false})", true, false, false},
      {R"({"ip":"10.0.0.1","is_enabled":true,"probe_ports":[22]})", true, true, true},
      {R"({"ip":"10.0.0.1","is_enabled":true,"probe_ports":[70000]})", false, false, true},
      {R"({"ip":"10.0.0.1","is_enabled":true,"probe_ports":[-1]})", false, false, true},
      {R"(["10.0.0.1",[22,443],true])", true, false, false},
      {R"(["10.0.0.1"])", false, false, false},
      {R"(["10.0.0.1",null,true,1])", false, false, false},
      {R"(["10.0.0.1",true])", false, false, true},
      {R"("10.0.0.1")", false, false, false},
      {R"({"is_enabled":true})", false, false, false},
  };
  for (const auto& c : cases) {
    auto j = base::parse_json(c.json);
    ASSERT_TRUE(j.ok()) << c.json;
    EXPECT_EQ(base::read<DeviceMonitorDevice>(j.value()).ok(), c.device_ok) << c.json;
    EXPECT_EQ(base::read<SmartMonitorDevice>(j.value()).ok(), c.smart_ok) << c.json;
    EXPECT_EQ(base::read<SimpleMonitorDevice>(j.value()).ok(), c.simple_ok) << c.json;
  }
  auto d = base::read<DeviceMonitorDevice>(base::parse_json(R"({"ip":"a","probe_ports":[]})").value());
  ASSERT_TRUE(d.ok());
  ASSERT_TRUE(d.value().probe_ports.has_value());
  EXPECT_TRUE(d.value().probe_ports->empty());  // an empty list stays empty
}

TEST(TelemetryRecords, ProbeResultKeyOrderAndNulls) {
  DeviceProbeResult r{"10.0.0.1", "offline", "TCP 端口探测", std::nullopt, std::nullopt, "端口 22, 161 均无响应"};
  EXPECT_EQ(base::dump(base::write(r)),
            R"({"ip":"10.0.0.1","status":"offline","method":"TCP 端口探测","latency_ms":null,)"
            R"("reachable_port":null,"message":"端口 22, 161 均无响应"})");
}

TEST(TelemetryMonitors, ModeAndConcurrencyRules) {
  struct ModeCase {
    std::optional<std::string> text;
    ProbeMode mode;
  } modes[] = {{"icmp", ProbeMode::Icmp}, {"tcp", ProbeMode::Tcp}, {"ICMP", ProbeMode::Auto},
               {"Tcp", ProbeMode::Auto},  {"", ProbeMode::Auto},   {std::nullopt, ProbeMode::Auto}};
  for (const auto& c : modes) EXPECT_EQ(parse_probe_mode(c.text), c.mode);
  struct ConcCase {
    std::optional<uint64_t> in;
    uint64_t out;
  } conc[] = {{std::nullopt, 5}, {0, 5}, {1, 5}, {7, 7}, {10, 10}, {50, 10}};
  for (const auto& c : conc) EXPECT_EQ(clamp_monitor_concurrency(c.in), c.out);
}

}  // namespace
