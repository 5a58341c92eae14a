#include "telemetry/icmp.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <random>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/generic/raw_protocol.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "telemetry/async.h"

namespace telemetry::icmp {

namespace asio = boost::asio;
using raw = asio::generic::raw_protocol;

struct EchoClient::Impl {
  explicit Impl(telemetry::Executor ex) : socket(std::move(ex)) {}
  asio::basic_raw_socket<raw> socket;
};

uint16_t random_identifier() {
  thread_local std::mt19937 gen{std::random_device{}()};
  return static_cast<uint16_t>(std::uniform_int_distribution<unsigned>(0, 0xFFFF)(gen));
}

bool is_ipv4_literal(const std::string& text) {
  in_addr a{};
  return inet_pton(AF_INET, text.c_str(), &a) == 1;
}

uint16_t checksum(const uint8_t* data, size_t size) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < size; i += 2) sum += (uint32_t(data[i]) << 8) | data[i + 1];
  if (size % 2) sum += uint32_t(data[size - 1]) << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum & 0xFFFF);
}

base::Result<EchoClient> EchoClient::open(asio::io_context& io) {
  return telemetry::open_echo_client(io.get_executor());
}


void EchoClient::async_echo(EchoRequest request, std::function<void(base::Result<EchoReply>)> done) {
  auto ex = asio::make_strand(impl_->socket.get_executor());
  asio::co_spawn(ex, telemetry::echo_once(*this, std::move(request)),
                 [done = std::move(done)](std::exception_ptr e, telemetry::EchoOutcome out) {
                   if (e) return done(base::err("echo failed"));
                   if (!out.ok) return done(base::err(out.error));
                   done(out.reply);
                 });
}

namespace {

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// Whether `icmp` (an ICMP message) answers our request; fills `reply`.
bool matches(const uint8_t* icmp, size_t len, uint32_t src, uint32_t target, uint16_t id,
             uint16_t seq, EchoReply& reply) {
  if (len < 8) return false;
  uint8_t type = icmp[0];
  if (type == kEchoReply) {
    if (src != target || be16(icmp + 4) != id || be16(icmp + 6) != seq) return false;
    reply.type = type;
    reply.code = icmp[1];
    return true;
  }
  if (type == kDestinationUnreachable || type == kTimeExceeded) {
    // The quoted datagram: its IP header, then the first 8 bytes of our request.
    const uint8_t* inner = icmp + 8;
    size_t inner_len = len - 8;
    if (inner_len < 20) return false;
    size_t ihl = size_t(inner[0] & 0x0F) * 4;
    if (ihl < 20 || inner_len < ihl + 8 || inner[9] != IPPROTO_ICMP) return false;
    uint32_t dst;
    std::memcpy(&dst, inner + 16, 4);
    const uint8_t* q = inner + ihl;
    if (dst != target || q[0] != 8 || be16(q + 4) != id || be16(q + 6) != seq) return false;
    reply.type = type;
    reply.code = icmp[1];
    return true;
  }
  return false;  // among others our own request (type 8) seen on loopback
}

}  // namespace

}  // namespace telemetry::icmp

namespace telemetry {

base::Result<icmp::EchoClient> open_echo_client(Executor ex) {
  auto impl = std::make_shared<icmp::EchoClient::Impl>(std::move(ex));
  boost::system::error_code ec;
  impl->socket.open(icmp::raw(AF_INET, IPPROTO_ICMP), ec);
  if (ec) return base::err(ec.message());
  return icmp::EchoClient(std::move(impl));
}

asio::awaitable<EchoOutcome> echo_once(icmp::EchoClient client, icmp::EchoRequest request) {
  using namespace icmp;
  EchoOutcome out;
  in_addr target{};
  if (inet_pton(AF_INET, request.address.c_str(), &target) != 1) {
    out.error = "invalid IPv4 address: " + request.address;
    co_return out;
  }
  auto impl = client.impl();
  auto& sock = impl->socket;

  std::vector<uint8_t> packet(8 + request.payload.size());
  packet[0] = 8;  // echo request
  packet[4] = uint8_t(request.identifier >> 8);
  packet[5] = uint8_t(request.identifier);
  packet[6] = uint8_t(request.sequence >> 8);
  packet[7] = uint8_t(request.sequence);
  std::copy(request.payload.begin(), request.payload.end(), packet.begin() + 8);
  uint16_t sum = checksum(packet.data(), packet.size());
  packet[2] = uint8_t(sum >> 8);
  packet[3] = uint8_t(sum);

  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr = target;
  asio::generic::raw_protocol::endpoint to(&sin, sizeof sin, IPPROTO_ICMP);

  auto ex = co_await asio::this_coro::executor;
  boost::system::error_code ec;
  auto start = std::chrono::steady_clock::now();
  auto deadline = start + request.timeout;
  co_await sock.async_send_to(asio::buffer(packet), to, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) {
    out.error = ec.message();
    co_return out;
  }

  // The timer cancels the pending receive when the wait runs out; both run
  // on this coroutine's executor, so they never race.
  auto timed_out = std::make_shared<bool>(false);
  asio::steady_timer timer(ex, deadline);
  timer.async_wait([impl, timed_out](boost::system::error_code tec) {
    if (tec) return;
    *timed_out = true;
    boost::system::error_code ignored;
    impl->socket.cancel(ignored);
  });

  std::vector<uint8_t> buf(65536);
  for (;;) {
    if (*timed_out || std::chrono::steady_clock::now() >= deadline) {
      timer.cancel();
      out.error = kTimedOut;
      co_return out;
    }
    asio::generic::raw_protocol::endpoint from;
    size_t n = co_await sock.async_receive_from(asio::buffer(buf), from,
                                                asio::redirect_error(asio::use_awaitable, ec));
    auto now = std::chrono::steady_clock::now();
    if (ec) {
      timer.cancel();
      out.error = *timed_out ? kTimedOut : ec.message();
      co_return out;
    }
    if (n < 20) continue;
    size_t ihl = size_t(buf[0] & 0x0F) * 4;
    if (ihl < 20 || n < ihl + 8) continue;
    uint32_t src;
    std::memcpy(&src, buf.data() + 12, 4);
    EchoReply reply;
    if (!matches(buf.data() + ihl, n - ihl, src, target.s_addr, request.identifier, request.sequence,
                 reply))
      continue;
    timer.cancel();
    char text[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &src, text, sizeof text);
    reply.from = text;
    reply.round_trip = now - start;
    out.ok = true;
    out.reply = reply;
    co_return out;
  }
}

}  // namespace telemetry
