#include "telemetry/icmp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <random>
#include <unordered_map>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/generic/raw_protocol.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "telemetry/async.h"

namespace telemetry::icmp {

namespace asio = boost::asio;
using raw = asio::generic::raw_protocol;
using boost::system::error_code;

namespace {

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

uint64_t key_of(uint32_t target, uint16_t id, uint16_t seq) {
  return (uint64_t(target) << 32) | (uint64_t(id) << 16) | seq;
}

// Room for a few hundred queued answers while the strand is busy.
constexpr int kReceiveBuffer = 1 << 20;

}  // namespace

// Every member is touched on `strand` only.
struct EchoClient::Impl : std::enable_shared_from_this<Impl> {
  using Strand = asio::strand<telemetry::Executor>;
  using Done = std::function<void(base::Result<EchoReply>)>;

  struct Waiter {
    Waiter(const Strand& s, uint64_t k, Done d) : key(k), timer(s), done(std::move(d)) {}
    uint64_t key;
    asio::steady_timer timer;
    Done done;
    std::vector<uint8_t> packet;
    std::chrono::steady_clock::time_point sent;
    bool finished = false;
  };
  using WaiterPtr = std::shared_ptr<Waiter>;

  explicit Impl(telemetry::Executor ex) : strand(asio::make_strand(std::move(ex))), socket(strand) {}

  void start(EchoRequest request, Done done);
  void finish(const WaiterPtr& w, base::Result<EchoReply> answer);
  void read_next();
  void on_datagram(size_t n);

  Strand strand;
  asio::basic_raw_socket<raw> socket;
  // Outstanding echoes by (target, identifier, sequence), oldest first.
  // (A vector: nearly every key has one echo, and a deque allocates two
  // blocks for it.)
  std::unordered_map<uint64_t, std::vector<WaiterPtr>> pending;
  size_t outstanding = 0;
  bool reading = false;
  std::vector<uint8_t> buffer = std::vector<uint8_t>(65536);
  raw::endpoint from;
};

void EchoClient::Impl::start(EchoRequest request, Done done) {
  in_addr target{};
  if (inet_pton(AF_INET, request.address.c_str(), &target) != 1) {
    done(base::err("invalid IPv4 address: " + request.address));
    return;
  }
  auto w = std::make_shared<Waiter>(strand, key_of(target.s_addr, request.identifier, request.sequence),
                                    std::move(done));
  w->packet.resize(8 + request.payload.size());
  auto& packet = w->packet;
  packet[0] = kEchoRequest;
  packet[4] = uint8_t(request.identifier >> 8);
  packet[5] = uint8_t(request.identifier);
  packet[6] = uint8_t(request.sequence >> 8);
  packet[7] = uint8_t(request.sequence);
  std::copy(request.payload.begin(), request.payload.end(), packet.begin() + 8);
  uint16_t sum = checksum(packet.data(), packet.size());
  packet[2] = uint8_t(sum >> 8);
  packet[3] = uint8_t(sum);

  pending[w->key].push_back(w);
  ++outstanding;
  read_next();

  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr = target;
  raw::endpoint to(&sin, sizeof sin, IPPROTO_ICMP);
  auto self = shared_from_this();
  w->sent = std::chrono::steady_clock::now();
  w->timer.expires_at(w->sent + request.timeout);
  w->timer.async_wait([self, w](error_code ec) {
    if (!ec) self->finish(w, base::err(kTimedOut));
  });
  socket.async_send_to(asio::buffer(w->packet), to,
                       asio::bind_executor(strand, [self, w](error_code ec, size_t) {
                         if (ec) self->finish(w, base::err(ec.message()));
                       }));
}

void EchoClient::Impl::finish(const WaiterPtr& w, base::Result<EchoReply> answer) {
  if (w->finished) return;
  w->finished = true;
  w->timer.cancel();
  auto it = pending.find(w->key);
  if (it != pending.end()) {
    auto& queue = it->second;
    for (auto q = queue.begin(); q != queue.end(); ++q) {
      if (*q == w) {
        queue.erase(q);
        break;
      }
    }
    if (queue.empty()) pending.erase(it);
  }
  --outstanding;
  // With nothing left to wait for, the idle read must not keep the
  // io_context running.
  if (outstanding == 0 && reading) {
    error_code ignored;
    socket.cancel(ignored);
  }
  Done done = std::move(w->done);
  done(std::move(answer));
}

void EchoClient::Impl::read_next() {
  if (reading || outstanding == 0) return;
  reading = true;
  auto self = shared_from_this();
  socket.async_receive_from(asio::buffer(buffer), from,
                            asio::bind_executor(strand, [self](error_code ec, size_t n) {
                              self->reading = false;
                              if (ec && ec != asio::error::operation_aborted) {
                                // The socket is broken: every echo fails with its reason.
                                std::vector<WaiterPtr> all;
                                for (auto& [key, queue] : self->pending)
                                  for (auto& w : queue) all.push_back(w);
                                for (auto& w : all) self->finish(w, base::err(ec.message()));
                                return;
                              }
                              if (!ec) self->on_datagram(n);
                              self->read_next();
                            }));
}

void EchoClient::Impl::on_datagram(size_t n) {
  auto answer = read_echo_answer(buffer.data(), n);
  if (!answer) return;
  auto it = pending.find(key_of(answer->target, answer->identifier, answer->sequence));
  if (it == pending.end() || it->second.empty()) return;
  WaiterPtr w = it->second.front();
  EchoReply reply;
  reply.type = answer->type;
  reply.code = answer->code;
  char text[INET_ADDRSTRLEN] = {0};
  inet_ntop(AF_INET, &answer->from, text, sizeof text);
  reply.from = text;
  reply.round_trip = std::chrono::steady_clock::now() - w->sent;
  finish(w, std::move(reply));
}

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

std::optional<EchoAnswer> read_echo_answer(const uint8_t* d, size_t n) {
  if (n < 20) return std::nullopt;
  size_t ihl = size_t(d[0] & 0x0F) * 4;
  if (ihl < 20 || n < ihl + 8) return std::nullopt;
  EchoAnswer a;
  std::memcpy(&a.from, d + 12, 4);
  const uint8_t* icmp = d + ihl;
  size_t len = n - ihl;
  a.type = icmp[0];
  a.code = icmp[1];
  if (a.type == kEchoReply) {
    a.target = a.from;
    a.identifier = be16(icmp + 4);
    a.sequence = be16(icmp + 6);
    return a;
  }
  if (a.type == kDestinationUnreachable || a.type == kTimeExceeded) {
    // The quoted datagram: its IP header, then the first 8 bytes of the request.
    const uint8_t* inner = icmp + 8;
    size_t inner_len = len - 8;
    if (inner_len < 20) return std::nullopt;
    size_t inner_ihl = size_t(inner[0] & 0x0F) * 4;
    if (inner_ihl < 20 || inner_len < inner_ihl + 8 || inner[9] != IPPROTO_ICMP) return std::nullopt;
    const uint8_t* q = inner + inner_ihl;
    if (q[0] != kEchoRequest) return std::nullopt;
    std::memcpy(&a.target, inner + 16, 4);
    a.identifier = be16(q + 4);
    a.sequence = be16(q + 6);
    return a;
  }
  return std::nullopt;  // among others our own requests (type 8) seen on loopback
}

base::Result<EchoClient> EchoClient::open(asio::io_context& io) {
  return telemetry::open_echo_client(io.get_executor());
}

void EchoClient::async_echo(EchoRequest request, std::function<void(base::Result<EchoReply>)> done) const {
  asio::dispatch(impl_->strand, [impl = impl_, request = std::move(request), done = std::move(done)]() mutable {
    impl->start(std::move(request), std::move(done));
  });
}

}  // namespace telemetry::icmp

namespace telemetry {

base::Result<icmp::EchoClient> open_echo_client(Executor ex) {
  auto impl = std::make_shared<icmp::EchoClient::Impl>(std::move(ex));
  boost::system::error_code ec;
  impl->socket.open(icmp::raw(AF_INET, IPPROTO_ICMP), ec);
  if (ec) return base::err(ec.message());
  boost::system::error_code ignored;
  impl->socket.set_option(asio::socket_base::receive_buffer_size(icmp::kReceiveBuffer), ignored);
  // Only the messages that can answer an echo reach the socket: the others
  // (on loopback our own requests, one per echo) are dropped by the kernel
  // instead of each costing a read. Without the filter they are dropped here.
  // (ICMP_FILTER and its mask of dropped types, from <linux/icmp.h>, which
  // clashes with <net/if.h>.)
  constexpr int kIcmpFilter = 1;
  uint32_t dropped = ~((1u << icmp::kEchoReply) | (1u << icmp::kDestinationUnreachable) |
                       (1u << icmp::kTimeExceeded));
  (void)::setsockopt(impl->socket.native_handle(), SOL_RAW, kIcmpFilter, &dropped, sizeof dropped);
  return icmp::EchoClient(std::move(impl));
}

asio::awaitable<EchoOutcome> echo_once(icmp::EchoClient client, icmp::EchoRequest request) {
  auto answer = co_await asio::async_initiate<const asio::use_awaitable_t<>&,
                                              void(base::Result<icmp::EchoReply>)>(
      [&client, &request](auto handler) {
        auto ex = asio::get_associated_executor(handler);
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        // Resumes the caller on its own executor, not the client's strand.
        client.async_echo(std::move(request), [h, ex](base::Result<icmp::EchoReply> r) {
          asio::post(ex, [h, r = std::move(r)]() mutable { (*h)(std::move(r)); });
        });
      },
      asio::use_awaitable);
  EchoOutcome out;
  if (!answer.ok()) {
    out.error = answer.error();
    co_return out;
  }
  out.ok = true;
  out.reply = answer.value();
  co_return out;
}

}  // namespace telemetry
