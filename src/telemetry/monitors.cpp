#include "telemetry/monitors.h"

#include <algorithm>
#include <map>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "telemetry/async.h"
#include "telemetry/probe.h"
#include "telemetry/text.h"

namespace telemetry {

const char* mode_name(ProbeMode m) {
  switch (m) {
    case ProbeMode::Icmp: return "ICMP";
    case ProbeMode::Tcp: return "TCP";
    case ProbeMode::Auto: return "Auto";
  }
  return "Auto";
}

ProbeMode parse_probe_mode(const std::optional<std::string>& text) {
  if (text && *text == "icmp") return ProbeMode::Icmp;
  if (text && *text == "tcp") return ProbeMode::Tcp;
  return ProbeMode::Auto;
}

uint64_t clamp_monitor_concurrency(std::optional<uint64_t> requested) {
  if (!requested) return 5;
  return std::clamp<uint64_t>(*requested, 5, 10);
}

void Stopper::stop() {
  std::map<uint64_t, std::function<void()>> run;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_.exchange(true)) return;
    run.swap(callbacks_);
  }
  for (auto& [id, f] : run) f();
}

uint64_t Stopper::on_stop(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!stopped_) {
      const uint64_t id = next_id_++;
      callbacks_.emplace(id, std::move(fn));
      return id;
    }
  }
  fn();
  return 0;
}

void Stopper::forget(uint64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  callbacks_.erase(id);
}

size_t Stopper::waiting() {
  std::lock_guard<std::mutex> lock(mutex_);
  return callbacks_.size();
}

namespace {

using Clock = std::chrono::steady_clock;
using boost::system::error_code;

// Fixed-rate ticks: the first at once, then creation + k × period; ticks that
// fell due during a long cycle come at once, one after the other.
class Ticker {
 public:
  Ticker(const Executor& ex, uint64_t period_secs, std::shared_ptr<Stopper> stopper)
      : timer_(std::make_shared<asio::steady_timer>(ex)),
        next_(Clock::now()),
        period_(std::chrono::seconds(std::clamp<uint64_t>(period_secs, 1, kMaxPeriodSecs))),
        stopper_(std::move(stopper)) {
    stopper_->on_stop([timer = timer_, ex] { asio::post(ex, [timer] { timer->cancel(); }); });
  }
  // False once the service is to end.
  asio::awaitable<bool> wait() {
    if (stopper_->stopped()) co_return false;
    timer_->expires_at(next_);
    error_code ec;
    co_await timer_->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    next_ += period_;
    co_return !stopper_->stopped();
  }

 private:
  std::shared_ptr<asio::steady_timer> timer_;
  Clock::time_point next_;
  Clock::duration period_;
  std::shared_ptr<Stopper> stopper_;
};

bool is_ip_literal(const std::string& ip) {
  error_code ec;
  asio::ip::make_address(ip, ec);
  return !ec;
}

struct EchoResult {
  bool ok = false;
  uint64_t ms = 0;
  std::string error;
  bool client_failed = false;
};

// One echo of the monitors: the client's own errors, or the reply time.
asio::awaitable<EchoResult> monitor_echo(const std::string& ip, std::chrono::milliseconds bound) {
  EchoResult r;
  auto client = open_echo_client(co_await asio::this_coro::executor);
  if (!client.ok()) {
    r.client_failed = true;
    r.error = client.error();
    co_return r;
  }
  icmp::EchoRequest request;
      request.address = ip;
      request.identifier = icmp::random_identifier();
      request.timeout = bound;
      // A named request: GCC 12 mishandles braced temporaries as coroutine arguments.
      auto echo = co_await echo_once(*client, std::move(request));
  if (!echo.ok) {
    r.error = echo.error;
  } else if (echo.reply.type != icmp::kEchoReply) {
    r.error = echo.reply.type == icmp::kDestinationUnreachable ? "Destination unreachable"
                                                               : "Time exceeded";
  } else {
    r.ok = true;
    r.ms = whole_ms(echo.reply.round_trip);
  }
  co_return r;
}

template <class Device>
std::vector<Device> enabled_of(const std::vector<Device>& devices) {
  std::vector<Device> out;
  for (const auto& d : devices)
    if (d.is_enabled) out.push_back(d);
  return out;
}

// ---- simple monitor ----

struct SimpleResult {
  std::string ip;
  std::string status;
  std::optional<uint64_t> latency_ms;
};

asio::awaitable<SimpleResult> simple_ping(std::string ip, uint64_t timeout_secs) {
  SimpleResult res{ip, "offline", std::nullopt};
  if (!is_ip_literal(ip)) {
    err_line("[Simple Monitor] 无效的 IP 地址 " + ip + ": invalid IP address syntax");
    co_return res;
  }
  auto start = Clock::now();
  auto echo = co_await monitor_echo(ip, bound_from_secs(timeout_secs));
  if (echo.client_failed) {
    err_line("[Simple Monitor] 创建 Ping 客户端失败: " + echo.error);
  } else if (!echo.ok) {
    err_line("[Simple Monitor] Ping 失败: " + ip + " (耗时: " + std::to_string(whole_ms(Clock::now() - start)) +
             "ms) - " + echo.error);
  } else {
    out_line("[Simple Monitor] Ping 成功: " + ip + " (延迟: " + std::to_string(echo.ms) + "ms)");
    res.status = "online";
    res.latency_ms = echo.ms;
  }
  co_return res;
}

asio::awaitable<void> simple_round(const std::vector<SimpleMonitorDevice>& devices,
                                   const SimpleMonitorSettings& s,
                                   std::map<std::string, std::string>& status_map) {
  auto enabled = enabled_of(devices);
  if (enabled.empty()) {
    out_line("[Simple Monitor] 没有启用的设备，跳过探测");
    co_return;
  }
  out_line("[Simple Monitor] 探测启用的设备: " + std::to_string(enabled.size()) + " / " +
           std::to_string(devices.size()));
  std::vector<std::optional<SimpleResult>> results(enabled.size());
  co_await run_bounded(enabled.size(), s.concurrency, [&](size_t i) -> asio::awaitable<void> {
    results[i] = co_await simple_ping(enabled[i].ip, s.ping_timeout_secs);
  });
  for (auto& r : results) {
    if (!r) continue;
    auto it = status_map.find(r->ip);
    if (it != status_map.end() && it->second == r->status) continue;
    out_line("[Simple Monitor] 状态变化: " + r->ip + " -> " + r->status + " (延迟: " +
             debug_optional(r->latency_ms) + "ms)");
    status_map[r->ip] = r->status;
  }
}

asio::awaitable<void> simple_service(std::vector<SimpleMonitorDevice> devices,
                                     SimpleMonitorSettings s, std::shared_ptr<Stopper> stopper) {
  std::map<std::string, std::string> status_map;
  out_line("[Simple Monitor] 启动监控服务，设备总数: " + std::to_string(devices.size()));
  co_await simple_round(devices, s, status_map);
  Ticker ticker(co_await asio::this_coro::executor, s.check_interval_secs, stopper);
  while (co_await ticker.wait()) co_await simple_round(devices, s, status_map);
}

// ---- smart monitor ----

struct SmartResult {
  std::string ip;
  std::string status;
  std::optional<uint64_t> latency_ms;
  std::string method;
};

// smart_monitor_ping: the reply time, or the error text.
asio::awaitable<EchoResult> smart_ping(const std::string& ip, uint64_t timeout_secs) {
  if (!is_ip_literal(ip)) co_return EchoResult{false, 0, "无效的 IP 地址: invalid IP address syntax", false};
  auto echo = co_await monitor_echo(ip, bound_from_secs(timeout_secs));
  if (echo.client_failed) echo.error = "创建 ICMP 客户端失败: " + echo.error;
  else if (!echo.ok) echo.error = "Ping 失败: " + echo.error;
  co_return echo;
}

asio::awaitable<SmartResult> smart_tcp_probe(std::string ip, std::vector<uint16_t> ports,
                                             uint64_t timeout_secs) {
  for (uint16_t port : ports) {
    auto c = co_await connect_with_timeout(ip, port, bound_from_secs(timeout_secs));
    if (c.kind == ConnectOutcome::Kind::Connected) {
      error_code ignored;
      c.socket->close(ignored);
      co_return SmartResult{ip, "online", whole_ms(c.elapsed), "tcp"};
    }
  }
  co_return SmartResult{ip, "offline", std::nullopt, "tcp"};
}

asio::awaitable<void> smart_round(const std::vector<SmartMonitorDevice>& devices,
                                  const SmartMonitorSettings& s, ProbeMode mode,
                                  std::map<std::string, std::string>& status_map) {
  auto enabled = enabled_of(devices);
  if (enabled.empty()) co_return;
  out_line("[Smart Monitor] 探测启用的设备: " + std::to_string(enabled.size()) + " / " +
           std::to_string(devices.size()) + " (模式: " + mode_name(mode) + ")");
  std::vector<std::optional<SmartResult>> results(enabled.size());
  co_await run_bounded(enabled.size(), s.concurrency, [&](size_t i) -> asio::awaitable<void> {
    const auto& d = enabled[i];
    if (mode == ProbeMode::Icmp) {
      auto echo = co_await smart_ping(d.ip, s.ping_timeout_secs);
      results[i] = echo.ok ? SmartResult{d.ip, "online", echo.ms, "icmp"}
                           : SmartResult{d.ip, "offline", std::nullopt, "icmp"};
    } else {
      results[i] = co_await smart_tcp_probe(d.ip, d.probe_ports ? *d.probe_ports : s.ports,
                                            s.ping_timeout_secs);
    }
  });
  for (auto& r : results) {
    if (!r) continue;
    auto it = status_map.find(r->ip);
    if (it != status_map.end() && it->second == r->status) continue;
    out_line("[Smart Monitor] 状态变化: " + r->ip + " -> " + r->status + " (延迟: " +
             debug_optional(r->latency_ms) + "ms, 模式: " + r->method + ")");
    status_map[r->ip] = r->status;
  }
}

asio::awaitable<void> smart_service(std::vector<SmartMonitorDevice> devices, SmartMonitorSettings s,
                                    std::shared_ptr<Stopper> stopper) {
  std::map<std::string, std::string> status_map;
  out_line("[Smart Monitor] 启动智能监控服务，设备总数: " + std::to_string(devices.size()));
  ProbeMode mode = s.mode;
  if (mode == ProbeMode::Auto) {
    auto test = co_await smart_ping("127.0.0.1", 1);
    if (test.ok) {
      out_line("[Smart Monitor] ✅ ICMP 权限测试成功");
      mode = ProbeMode::Icmp;
    } else {
      out_line("[Smart Monitor] ❌ ICMP 权限测试失败: " + test.error);
      out_line("[Smart Monitor] ICMP 权限测试失败，自动降级到 TCP 模式");
      mode = ProbeMode::Tcp;
    }
  }
  out_line(mode == ProbeMode::Icmp ? "[Smart Monitor] ✅ 已启用 ICMP 模式（管理员权限已获取）"
                                   : "[Smart Monitor] ⚠️ 降级到 TCP 模式（无管理员权限或 ICMP 不可用）");
  co_await smart_round(devices, s, mode, status_map);
  Ticker ticker(co_await asio::this_coro::executor, s.check_interval_secs, stopper);
  while (co_await ticker.wait()) co_await smart_round(devices, s, mode, status_map);
}

// ---- device monitor ----

struct MonitorResult {
  std::string ip;
  std::string status;
  std::optional<uint64_t> latency_ms;
  std::optional<uint16_t> reachable_port;
  std::string probe_method;
};

bool is_loopback_peer(const asio::ip::address& a) {
  if (a.is_v4()) return (a.to_v4().to_uint() >> 24) == 127;
  return a.to_v6() == asio::ip::address_v6::loopback();
}

std::string endpoint_text(const asio::ip::tcp::endpoint& ep) {
  auto a = ep.address();
  std::string host = a.is_v6() ? "[" + a.to_string() + "]" : a.to_string();
  return host + ":" + std::to_string(ep.port());
}

asio::awaitable<MonitorResult> device_probe(std::string ip, std::vector<uint16_t> ports,
                                            uint64_t timeout_secs) {
  auto bound = bound_from_secs(timeout_secs);
  if (is_ip_literal(ip)) {
    auto echo = co_await monitor_echo(ip, bound);
    if (echo.ok) {
      out_line("[Monitor Service] ICMP 探测成功: " + ip + " (延迟: " + std::to_string(echo.ms) + "ms)");
      co_return MonitorResult{ip, "online", echo.ms, std::nullopt, "icmp"};
    }
  }
  for (uint16_t port : ports) {
    std::string target = ip + ":" + std::to_string(port);
    auto c = co_await connect_with_timeout(ip, port, bound);
    uint64_t elapsed = whole_ms(c.elapsed);
    if (c.kind == ConnectOutcome::Kind::TimedOut) {
      out_line("[Monitor Service] 探测超时: " + target + " (" + std::to_string(timeout_secs) +
               "秒超时，实际耗时: " + std::to_string(elapsed) + "ms)");
      continue;
    }
    if (c.kind == ConnectOutcome::Kind::Failed) {
      out_line("[Monitor Service] 探测失败: " + target + " - " + c.error + " (耗时: " +
               std::to_string(elapsed) + "ms)");
      continue;
    }
    error_code pec, lec;
    auto peer = c.socket->remote_endpoint(pec);
    c.socket->local_endpoint(lec);
    if (pec || lec) {
      out_line("[Monitor Service] 连接无效（无法获取地址）: " + target + " - " +
               (pec ? pec.message() : lec.message()));
      error_code ignored;
      c.socket->close(ignored);
      continue;
    }
    std::string peer_text = endpoint_text(peer);
    error_code ignored;
    c.socket->close(ignored);
    // A connect that lands on this machine while the target is elsewhere
    // (a local proxy or NAT answering for it) says nothing about the device.
    if (is_loopback_peer(peer.address()) && ip.rfind("127.", 0) != 0 && ip.rfind("::1", 0) != 0) {
      out_line("[Monitor Service] 可疑连接（连接到回环地址）: " + target + " -> " + peer_text +
               "，继续尝试其他端口");
      continue;
    }
    out_line("[Monitor Service] 探测成功: " + target + " -> " + peer_text + " (延迟: " +
             std::to_string(elapsed) + "ms)");
    co_return MonitorResult{ip, "online", elapsed, port, "tcp"};
  }
  out_line("[Monitor Service] 设备离线: " + ip + " (所有端口不可达，已尝试端口: " + bracket_ports(ports) + ")");
  co_return MonitorResult{ip, "offline", std::nullopt, std::nullopt, "icmp+tcp"};
}

asio::awaitable<std::vector<MonitorResult>> device_round(const std::vector<DeviceMonitorDevice>& devices,
                                                         const DeviceMonitorConfig& config) {
  auto started = Clock::now();
  std::vector<const DeviceMonitorDevice*> enabled;
  for (const auto& d : devices)
    if (d.is_enabled.value_or(true)) enabled.push_back(&d);
  std::vector<std::optional<MonitorResult>> slots(enabled.size());
  co_await run_bounded(enabled.size(), config.concurrency, [&](size_t i) -> asio::awaitable<void> {
    const auto& d = *enabled[i];
    slots[i] = co_await device_probe(d.ip, d.probe_ports ? *d.probe_ports : config.ports,
                                     config.timeout_secs);
  });
  std::vector<MonitorResult> out;
  for (auto& s : slots)
    if (s) out.push_back(std::move(*s));
  if (config.on_round) config.on_round(Clock::now() - started, out.size());
  co_return out;
}

DeviceStatusUpdate update_of(const MonitorResult& r) {
  return {r.ip, r.status, r.latency_ms, r.reachable_port, r.probe_method, rfc3339_local_now()};
}

asio::awaitable<void> device_service(std::vector<DeviceMonitorDevice> devices, DeviceMonitorConfig config,
                                     std::shared_ptr<StatusHub> hub, std::shared_ptr<Stopper> stopper) {
  std::map<std::string, std::string> status_map;
  out_line("[Monitor Service] 立即执行初始探测，设备数量: " + std::to_string(devices.size()));
  auto first = co_await device_round(devices, config);
  out_line("[Monitor Service] 初始探测完成，结果数量: " + std::to_string(first.size()));
  for (const auto& r : first) {
    if (stopper->stopped()) co_return;
    auto u = update_of(r);
    status_map[r.ip] = r.status;
    // Without a receiver the record still becomes the device's latest, which
    // every client that connects later receives first.
    if (hub->publish(u))
      out_line("[Monitor Service] 初始状态已发送: " + r.ip + " -> " + r.status + " (延迟: " +
               debug_optional(r.latency_ms) + "ms, 端口: " +
               debug_optional(r.reachable_port ? std::optional<uint64_t>(*r.reachable_port) : std::nullopt) +
               ", 方法: " + r.probe_method + ")");
  }
  Ticker ticker(co_await asio::this_coro::executor, config.check_interval_secs, stopper);
  while (co_await ticker.wait()) {
    auto results = co_await device_round(devices, config);
    for (const auto& r : results) {
      if (stopper->stopped()) co_return;
      auto it = status_map.find(r.ip);
      if (it != status_map.end() && it->second == r.status) continue;
      status_map[r.ip] = r.status;
      if (hub->publish(update_of(r))) out_line("[Monitor Service] 状态变化: " + r.ip + " -> " + r.status);
    }
  }
}

template <class Work>
void spawn_service(asio::io_context& io, Work work) {
  asio::co_spawn(asio::make_strand(io), std::move(work), asio::detached);
}

}  // namespace

void start_simple_monitor(asio::io_context& io, std::vector<SimpleMonitorDevice> devices,
                          SimpleMonitorSettings settings, std::shared_ptr<Stopper> stopper) {
  if (!stopper) stopper = std::make_shared<Stopper>();
  spawn_service(io, simple_service(std::move(devices), settings, std::move(stopper)));
}

void start_smart_monitor(asio::io_context& io, std::vector<SmartMonitorDevice> devices,
                         SmartMonitorSettings settings, std::shared_ptr<Stopper> stopper) {
  if (!stopper) stopper = std::make_shared<Stopper>();
  spawn_service(io, smart_service(std::move(devices), std::move(settings), std::move(stopper)));
}

void start_device_monitor(asio::io_context& io, std::vector<DeviceMonitorDevice> devices,
                          DeviceMonitorConfig config, std::shared_ptr<StatusHub> hub,
                          std::shared_ptr<Stopper> stopper) {
  if (!stopper) stopper = std::make_shared<Stopper>();
  spawn_service(io, device_service(std::move(devices), std::move(config), std::move(hub),
                                   std::move(stopper)));
}

}  // namespace telemetry
