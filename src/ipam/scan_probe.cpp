// TCP side of the scans: the SSH banner check, the HTTPS answer check, the
// connect probe of the port scan and the bounded drivers of both scans.
// Every wait is bounded by a timer that closes the socket, since an
// operation ends only when its socket does.
#include <algorithm>
#include <thread>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "base/text.h"
#include "ipam/scan_probe.h"
#include "telemetry/icmp.h"

namespace ipam {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

// Threads a prefix scan spreads its probes over (at most; half the cores).
constexpr size_t kScanThreads = 4;

// Runs `expire` when the time passes while the guard lives.
class Deadline {
 public:
  Deadline(const asio::any_io_executor& ex, std::chrono::steady_clock::duration after,
           std::function<void()> expire)
      : timer_(ex), armed_(std::make_shared<bool>(true)) {
    timer_.expires_after(after);
    timer_.async_wait([armed = armed_, expire = std::move(expire)](error_code ec) {
      if (!ec && *armed) {
        *armed = false;
        expire();
      }
    });
  }
  ~Deadline() {
    *armed_ = false;
    timer_.cancel();
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

 private:
  asio::steady_timer timer_;
  std::shared_ptr<bool> armed_;
};

void close_quietly(tcp::socket& s) {
  error_code ignored;
  s.close(ignored);
}

// Connects to host:port within `limit`. An address text is used as it
// parses (IPv6 included); anything else goes through the resolver, inside
// the same limit.
asio::awaitable<bool> connect_within(tcp::socket& socket, const std::string& host, uint16_t port,
                                     std::chrono::steady_clock::duration limit) {
  auto ex = co_await asio::this_coro::executor;
  error_code ec;
  auto addr = asio::ip::make_address(host, ec);
  if (!ec) {
    Deadline deadline(ex, limit, [&socket] { close_quietly(socket); });
    co_await socket.async_connect(tcp::endpoint(addr, port),
                                  asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec && socket.is_open();
  }
  tcp::resolver resolver(ex);
  auto started = std::chrono::steady_clock::now();
  tcp::resolver::results_type found;
  {
    Deadline deadline(ex, limit, [&resolver] { resolver.cancel(); });
    found = co_await resolver.async_resolve(host, std::to_string(port),
                                            asio::redirect_error(asio::use_awaitable, ec));
  }
  if (ec || found.empty()) co_return false;
  auto left = limit - (std::chrono::steady_clock::now() - started);
  if (left <= std::chrono::steady_clock::duration::zero()) co_return false;
  Deadline deadline(ex, left, [&socket] { close_quietly(socket); });
  co_await asio::async_connect(socket, found, asio::redirect_error(asio::use_awaitable, ec));
  co_return !ec && socket.is_open();
}

}  // namespace

asio::awaitable<bool> port_connect_probe(std::string host, uint16_t port,
                                         std::chrono::milliseconds deadline) {
  auto ex = co_await asio::this_coro::executor;
  tcp::socket socket(ex);
  bool open = co_await connect_within(socket, host, port, deadline);
  close_quietly(socket);
  co_return open;
}

asio::awaitable<bool> ssh_banner_probe(std::string ip, HostProbeLimits limits) {
  auto ex = co_await asio::this_coro::executor;
  tcp::socket socket(ex);
  if (!co_await connect_within(socket, ip, 22, limits.ssh_connect)) {
    close_quietly(socket);
    co_return false;
  }
  // One read of at most 64 bytes; nothing is ever sent.
  char buffer[64];
  error_code ec;
  size_t n = 0;
  {
    Deadline deadline(ex, limits.banner_read, [&socket] { close_quietly(socket); });
    n = co_await socket.async_read_some(asio::buffer(buffer),
                                        asio::redirect_error(asio::use_awaitable, ec));
  }
  close_quietly(socket);
  if (ec || n == 0) co_return false;
  co_return base::utf8_lossy(std::string_view(buffer, n)).starts_with("SSH-");
}

namespace {

// The TLS side of the HTTPS step, over a connected socket. A frame of its
// own: the TLS stream, its context and the reply buffer are only needed when
// a peer accepted, and most addresses refuse.
asio::awaitable<bool> https_answer(tcp::socket& plain, const std::string& ip,
                                   std::chrono::steady_clock::duration handshake_limit) {
  auto ex = co_await asio::this_coro::executor;
  // A client of its own for every probe: any certificate, no proxy, no
  // redirects, no cookies, no credentials.
  std::optional<asio::ssl::context> tls;
  try {
    tls.emplace(asio::ssl::context::tls_client);
    tls->set_verify_mode(asio::ssl::verify_none);
  } catch (const std::exception&) {
    co_return false;
  }
  asio::ssl::stream<tcp::socket&> stream(plain, *tls);
  error_code ec;
  {
    Deadline handshake(ex, handshake_limit, [&plain] { close_quietly(plain); });
    co_await stream.async_handshake(asio::ssl::stream_base::client,
                                    asio::redirect_error(asio::use_awaitable, ec));
  }
  if (ec || !plain.is_open()) co_return false;
  std::string request = "GET / HTTP/1.1\r\nHost: " + ip +
                        "\r\nAccept: */*\r\nConnection: close\r\n\r\n";
  co_await asio::async_write(stream, asio::buffer(request),
                             asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return false;
  // Any status line is an answer; the body is never read.
  asio::streambuf head(4096);
  co_await asio::async_read_until(stream, head, "\r\n",
                                  asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return false;
  std::string line(asio::buffers_begin(head.data()), asio::buffers_end(head.data()));
  line = line.substr(0, line.find("\r\n"));
  // "HTTP/x.y NNN …"
  if (!line.starts_with("HTTP/")) co_return false;
  size_t sp = line.find(' ');
  if (sp == std::string::npos || line.size() < sp + 4) co_return false;
  for (size_t i = sp + 1; i < sp + 4; ++i)
    if (line[i] < '0' || line[i] > '9') co_return false;
  co_return true;
}

}  // namespace

asio::awaitable<bool> https_probe(std::string ip, HostProbeLimits limits) {
  auto ex = co_await asio::this_coro::executor;
  auto started = std::chrono::steady_clock::now();
  tcp::socket plain(ex);
  // The whole request, the connect phase included, ends within its limit.
  Deadline whole(ex, limits.https_request, [&plain] { close_quietly(plain); });
  bool answered = false;
  if (co_await connect_within(plain, ip, 443, limits.https_connect)) {
    auto left = limits.https_connect - (std::chrono::steady_clock::now() - started);
    if (left > std::chrono::steady_clock::duration::zero())
      answered = co_await https_answer(plain, ip, left);
  }
  close_quietly(plain);
  co_return answered;
}

asio::awaitable<IpamScanHit> probe_scan_host(std::string ip, const telemetry::icmp::EchoClient* echo,
                                             HostProbeLimits limits) {
  // Every step's answer goes into the hit (the echo for the address, the
  // ports for its note), so none can be skipped; they share nothing, so
  // they run at once and the probe takes as long as its slowest step. The
  // ports are listed in their fixed order whichever answers first.
  //
  // The steps run on this probe's executor, which runs one handler at a
  // time (one thread, or the strand the scan gives each probe), so their
  // completions share the count without a lock. The timer is the latch:
  // it is only waited on while steps remain; a step that throws answers no.
  auto ex = co_await asio::this_coro::executor;
  bool answers[3] = {false, false, false};
  size_t pending = 3;
  asio::steady_timer latch(ex, asio::steady_timer::time_point::max());
  auto done = [&](size_t i) {
    return [&, i](std::exception_ptr failure, bool answer) {
      answers[i] = !failure && answer;
      if (--pending == 0) latch.cancel();
    };
  };
  asio::co_spawn(ex, icmp_echo_probe(ip, echo, limits), done(0));
  asio::co_spawn(ex, ssh_banner_probe(ip, limits), done(1));
  asio::co_spawn(ex, https_probe(ip, limits), done(2));
  while (pending > 0) {
    error_code ignored;
    co_await latch.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
  IpamScanHit hit;
  hit.ip = std::move(ip);
  hit.icmp_reply = answers[0];
  if (answers[1]) hit.open_ports.push_back(22);
  if (answers[2]) hit.open_ports.push_back(443);
  co_return hit;
}

std::vector<uint16_t> scan_tcp_ports(const std::string& host, const PortScanOptions& options) {
  asio::io_context io(1);
  std::vector<uint16_t> open;
  uint32_t next = options.first;
  const uint32_t last = options.last;
  size_t running = 0;
  const size_t limit = std::max<size_t>(1, options.in_flight);
  // A new connect starts only when one has finished.
  std::function<void()> fill = [&] {
    while (running < limit && next <= last) {
      auto port = static_cast<uint16_t>(next++);
      ++running;
      asio::co_spawn(io, port_connect_probe(host, port, options.deadline),
                     [&, port](std::exception_ptr, bool is_open) {
                       --running;
                       if (is_open) open.push_back(port);
                       fill();
                     });
    }
  };
  if (options.first <= options.last) fill();
  io.run();
  std::sort(open.begin(), open.end());
  return open;
}

void run_host_scan(const std::vector<std::string>& hosts, size_t concurrency,
                   const HostProbe& probe, const HostScanCallbacks& callbacks) {
  // The probes' system calls (socket, connect, close, the TLS handshakes)
  // are most of a scan's work: a few threads share them, each with an
  // io_context of its own (one shared by all would have them queue on its
  // lock for every small step). The scan's own state (the cursor, the
  // active list, the callbacks) and the shared echo client live on the
  // first, run by the calling thread, so it still sees one finished probe
  // at a time; probes are handed to the threads in turn.
  const size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency() / 2, 1, kScanThreads);
  std::vector<std::unique_ptr<asio::io_context>> ios;
  using Guard = asio::executor_work_guard<asio::io_context::executor_type>;
  std::vector<Guard> guards;  // held until the last probe has ended
  for (size_t i = 0; i < threads; ++i) {
    ios.push_back(std::make_unique<asio::io_context>(1));
    guards.emplace_back(ios.back()->get_executor());
  }
  asio::io_context& home = *ios.front();
  // One socket for every echo of the scan, dropped before the io_contexts.
  std::optional<telemetry::icmp::EchoClient> echo;
  if (auto opened = telemetry::icmp::EchoClient::open(home); opened.ok()) echo = std::move(opened).value();
  const telemetry::icmp::EchoClient* shared = echo ? &*echo : nullptr;
  size_t cursor = 0;
  size_t turn = 0;
  std::vector<std::string> active;  // in start order
  const size_t limit = std::max<size_t>(1, concurrency);
  std::function<void(const std::string&)> start = [&](const std::string& ip) {
    active.push_back(ip);
    asio::io_context& io = *ios[turn++ % ios.size()];
    asio::co_spawn(io, probe(ip, shared),
                   asio::bind_executor(home, [&, ip](std::exception_ptr failure, IpamScanHit hit) {
                     active.erase(std::remove(active.begin(), active.end(), ip), active.end());
                     std::optional<IpamScanHit> answer;
                     if (!failure) answer = std::move(hit);
                     // Exactly one new probe for every one that finishes.
                     if (cursor < hosts.size()) start(hosts[cursor++]);
                     if (callbacks.on_done) callbacks.on_done(ip, answer, active);
                     if (active.empty()) guards.clear();
                   }));
  };
  // Nothing runs before the io_contexts do, so the first batch and its
  // callback come before any probe's end.
  while (cursor < hosts.size() && active.size() < limit) start(hosts[cursor++]);
  if (callbacks.on_start) callbacks.on_start(active);
  if (active.empty()) guards.clear();
  std::vector<std::thread> helpers;
  for (size_t i = 1; i < ios.size(); ++i) helpers.emplace_back([io = ios[i].get()] { io->run(); });
  home.run();
  for (auto& t : helpers) t.join();
}

}  // namespace ipam
