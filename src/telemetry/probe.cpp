#include "telemetry/probe.h"

#include <future>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "telemetry/async.h"
#include "telemetry/text.h"

namespace telemetry {

std::chrono::milliseconds bound_from_secs(uint64_t secs) {
  return std::chrono::milliseconds(std::min(secs, kMaxPeriodSecs) * 1000);
}

namespace {

DeviceProbeResult offline(const std::string& ip, const std::vector<uint16_t>& ports) {
  return {ip, "offline", "TCP 端口探测", std::nullopt, std::nullopt,
          "端口 " + join_ports(ports) + " 均无响应"};
}

asio::awaitable<DeviceProbeResult> probe_device(std::string ip, ProbeOptions options) {
  auto ex = co_await asio::this_coro::executor;
  auto bound = bound_from_secs(options.timeout_secs);
  // The echo client speaks IPv4; other targets (IPv6, names) go straight to TCP.
  if (icmp::is_ipv4_literal(ip)) {
    auto client = open_echo_client(ex);
    if (client.ok()) {
      icmp::EchoRequest request;
      request.address = ip;
      request.identifier = icmp::random_identifier();
      request.timeout = bound;
      // A named request: GCC 12 mishandles braced temporaries as coroutine arguments.
      auto echo = co_await echo_once(*client, std::move(request));
      if (echo.ok && echo.reply.type == icmp::kEchoReply) {
        uint64_t ms = whole_ms(echo.reply.round_trip);
        co_return DeviceProbeResult{ip, "online", "ICMP Ping", ms, std::nullopt,
                                    "ICMP 可达，延迟 " + std::to_string(ms) + "ms"};
      }
    }
  }
  for (uint16_t port : options.ports) {
    auto c = co_await connect_with_timeout(ip, port, bound);
    if (c.kind == ConnectOutcome::Kind::Connected) {
      boost::system::error_code ignored;
      c.socket->close(ignored);
      uint64_t ms = whole_ms(c.elapsed);
      co_return DeviceProbeResult{ip, "online", "TCP 端口探测", ms, port,
                                  "端口 " + std::to_string(port) + " 可达，延迟 " +
                                      std::to_string(ms) + "ms"};
    }
    if (c.kind == ConnectOutcome::Kind::TimedOut)
      err_line("[Probe] " + ip + ":" + std::to_string(port) + " 超时");
    else
      err_line("[Probe] " + ip + ":" + std::to_string(port) + " 连接失败: " + c.error);
  }
  co_return offline(ip, options.ports);
}

template <class T>
T run_and_wait(asio::io_context& io, asio::awaitable<T> work) {
  std::promise<T> done;
  auto fut = done.get_future();
  asio::co_spawn(asio::make_strand(io), std::move(work),
                 [&done](std::exception_ptr e, T value) {
                   if (e) done.set_exception(e);
                   else done.set_value(std::move(value));
                 });
  return fut.get();
}

}  // namespace

DeviceProbeResult probe_device_wait(asio::io_context& io, const std::string& ip,
                                    const ProbeOptions& options) {
  return run_and_wait(io, probe_device(ip, options));
}

std::vector<DeviceProbeResult> probe_devices_batch_wait(asio::io_context& io,
                                                        const std::vector<std::string>& devices,
                                                        const ProbeOptions& options,
                                                        size_t concurrency) {
  auto batch = [](std::vector<std::string> devices, ProbeOptions options,
                  size_t concurrency) -> asio::awaitable<std::vector<DeviceProbeResult>> {
    std::vector<std::optional<DeviceProbeResult>> slots(devices.size());
    co_await run_bounded(devices.size(), concurrency,
                         [&](size_t i) -> asio::awaitable<void> {
                           slots[i] = co_await probe_device(devices[i], options);
                         });
    std::vector<DeviceProbeResult> out;
    out.reserve(slots.size());
    for (auto& s : slots) {
      if (s) out.push_back(std::move(*s));
      else err_line("任务错误: probe task ended abnormally");
    }
    co_return out;
  };
  return run_and_wait(io, batch(devices, options, concurrency));
}

}  // namespace telemetry
