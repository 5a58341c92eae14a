// Asio plumbing shared by the probes, monitors and the status server. Only
// this area's sources include it (it pulls in Asio's coroutine templates).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "telemetry/icmp.h"

namespace telemetry {

namespace asio = boost::asio;
using Executor = asio::any_io_executor;

// ---- ICMP ----

struct EchoOutcome {
  bool ok = false;
  icmp::EchoReply reply;
  std::string error;
};
base::Result<icmp::EchoClient> open_echo_client(Executor ex);
// One echo on an open client, awaited (on the caller's executor).
asio::awaitable<EchoOutcome> echo_once(icmp::EchoClient client, icmp::EchoRequest request);

// ---- TCP connects ----

struct ConnectOutcome {
  enum class Kind { Connected, Failed, TimedOut } kind = Kind::Failed;
  std::string error;                      // Failed: the last error's text
  std::chrono::nanoseconds elapsed{0};    // since the start of the attempt
  std::optional<asio::ip::tcp::socket> socket;
};
// Connects to `host` (an IP literal, used as parsed, or a name, resolved; every
// address is tried in turn) within `timeout` for resolution and connects
// together.
asio::awaitable<ConnectOutcome> connect_with_timeout(std::string host, uint16_t port,
                                                     std::chrono::milliseconds timeout);

// ---- bounded fan-out ----

// Runs `job(i)` for i in [0, count) with at most `limit` jobs at once, on the
// caller's executor, and returns when every job has ended. A job that throws
// ends only itself.
asio::awaitable<void> run_bounded(size_t count, size_t limit,
                                  std::function<asio::awaitable<void>(size_t)> job);

// Whole milliseconds, truncated.
inline uint64_t whole_ms(std::chrono::nanoseconds d) {
  return d.count() <= 0 ? 0 : static_cast<uint64_t>(d.count() / 1'000'000);
}

// Sleeps on the caller's executor.
asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d);

}  // namespace telemetry
