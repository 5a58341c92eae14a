// ICMP echo over IPv4 raw sockets: requests, matched answers, bounded waits.
// Opening a client needs the right to open raw sockets (CAP_NET_RAW);
// callers fall back to TCP when `EchoClient::open` fails.
//
//   auto client = telemetry::icmp::EchoClient::open(io);
//   if (client.ok())
//     client->async_echo({"192.0.2.7", telemetry::icmp::random_identifier(), 0, {}, 1000ms},
//                        [](base::Result<telemetry::icmp::EchoReply> r) { ... });
//
// One client serves many echoes at once over its one socket: a raw socket
// sees every ICMP message of the host, so a socket per echo would make each
// reply be copied to, and filtered by, every socket open. Answers are matched
// by source address, identifier and sequence; the socket's own copy of a
// request (seen on loopback) is ignored. ICMP error messages that quote the
// request (destination unreachable, time exceeded) also answer it, with their
// type; only kEchoReply means the host replied.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace boost::asio {
class io_context;
}

namespace telemetry::icmp {

inline constexpr uint8_t kEchoReply = 0;
inline constexpr uint8_t kDestinationUnreachable = 3;
inline constexpr uint8_t kEchoRequest = 8;
inline constexpr uint8_t kTimeExceeded = 11;

struct EchoRequest {
  std::string address;  // IPv4 literal
  uint16_t identifier = 0;
  uint16_t sequence = 0;
  std::vector<uint8_t> payload;
  std::chrono::milliseconds timeout{1000};
};

struct EchoReply {
  uint8_t type = kEchoReply;
  uint8_t code = 0;
  std::string from;                     // dotted source of the answer
  std::chrono::nanoseconds round_trip{0};  // from sending to receiving
};

// Error texts of a failed echo.
inline constexpr const char* kTimedOut = "Request timeout";

class EchoClient {
 public:
  struct Impl;

  // Opens one raw ICMP socket; the error is the system's reason
  // ("Operation not permitted" without CAP_NET_RAW).
  static base::Result<EchoClient> open(boost::asio::io_context& io);

  // Sends one echo request and calls `done` exactly once, on the client's
  // strand, with the answer or an error text (kTimedOut when nothing matched
  // within the timeout, or the system's send/receive error). Any number of
  // echoes may be outstanding; may be called from any thread.
  void async_echo(EchoRequest request, std::function<void(base::Result<EchoReply>)> done) const;

  std::shared_ptr<Impl> impl() const { return impl_; }
  explicit EchoClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

 private:
  std::shared_ptr<Impl> impl_;
};

// What one IPv4 datagram read from a raw ICMP socket answers: the echo
// request it belongs to (its target, identifier and sequence) and the
// answer's type. Nothing for requests (our own included), truncated
// datagrams and messages about other protocols.
struct EchoAnswer {
  uint32_t target = 0;  // network byte order
  uint16_t identifier = 0;
  uint16_t sequence = 0;
  uint8_t type = 0;
  uint8_t code = 0;
  uint32_t from = 0;  // network byte order
};
std::optional<EchoAnswer> read_echo_answer(const uint8_t* datagram, size_t size);

// A random 16-bit identifier from a per-thread generator.
uint16_t random_identifier();

// Whether `text` is an IPv4 literal (the only targets the client echoes).
bool is_ipv4_literal(const std::string& text);

// The ICMP checksum (RFC 1071) of a message.
uint16_t checksum(const uint8_t* data, size_t size);

}  // namespace telemetry::icmp
