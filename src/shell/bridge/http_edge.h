// Inside the bridge: one HTTP connection, from its first byte to its close.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace shell::bridge {

class EventHub;
class Router;

struct EdgeLimits {
  uint64_t body_limit = 64ull * 1024 * 1024;            // larger: 413
  std::chrono::milliseconds idle{60'000};              // waiting for a request's first byte
  std::chrono::milliseconds header{10'000};            // from the first byte to the end of the header
  std::chrono::milliseconds body{120'000};             // reading the body
  std::chrono::milliseconds write{30'000};             // writing an answer
};

// The bytes of request bodies being read at once, over every connection: a
// body that does not fit is answered 503 before it is read.
class BodyBudget {
 public:
  explicit BodyBudget(uint64_t limit) : limit_(limit) {}
  bool take(uint64_t n);
  void give(uint64_t n) { used_ -= n; }
  uint64_t limit() const { return limit_; }

 private:
  const uint64_t limit_;
  std::atomic<uint64_t> used_{0};
};

// Serves requests on `socket` (accepted onto its own strand) until either
// side closes, a time-out passes or a request is malformed (400 and close).
// A request the router refuses on its head is answered before its body is
// read.
boost::asio::awaitable<void> serve_connection(boost::asio::ip::tcp::socket socket, const Router& router,
                                              EventHub& events, const EdgeLimits& limits, BodyBudget& bodies);

}  // namespace shell::bridge
