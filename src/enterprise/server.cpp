#include "enterprise/server.h"

#include <algorithm>
#include <atomic>
#include <list>
#include <memory>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "base/accept_retry.h"
#include "base/log.h"
#include "command/app_handle.h"
#include "command/runtime.h"
#include "enterprise/endpoints.h"
#include "enterprise/http.h"

namespace enterprise {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr const char* kLog = "[Enterprise]";

struct Connection {
  Connection(tcp::socket s, std::string from)
      : socket(std::move(s)), deadline(socket.get_executor()), address(std::move(from)) {}
  tcp::socket socket;
  asio::steady_timer deadline;
  const std::string address;
  bool timed_out = false;
  std::atomic<bool> dropped{false};  // closed to make room for a newer one
  // Under the server's mutex:
  bool receiving = true;  // still reading its request
  size_t reserved = 0;    // bytes of the body budget it holds
};

// One running listener. Connection tasks hold it too, so it outlives stop.
struct Server : std::enable_shared_from_this<Server> {
  Server(command::AppHandle& a, asio::io_context& io) : app(a), strand(asio::make_strand(io)), acceptor(strand) {}
  command::AppHandle& app;
  asio::strand<asio::io_context::executor_type> strand;
  tcp::acceptor acceptor;
  std::atomic<bool> stopped{false};

  std::mutex mutex;
  std::list<std::shared_ptr<Connection>> open;  // oldest first
  size_t body_reserved = 0;

  // Makes room for `c` within both caps by closing the oldest connection
  // that is still sending its request (of the same address first); false
  // when every connection in the way is already being answered.
  bool admit(const std::shared_ptr<Connection>& c) {
    std::shared_ptr<Connection> victim;
    {
      std::lock_guard<std::mutex> lock(mutex);
      size_t same = 0;
      for (const auto& o : open) same += o->address == c->address;
      const bool address_full = same >= static_cast<size_t>(kMaxConnectionsPerAddress);
      if (address_full || open.size() >= static_cast<size_t>(kMaxConnections)) {
        auto it = std::find_if(open.begin(), open.end(), [&](const auto& o) {
          return o->receiving && (!address_full || o->address == c->address);
        });
        if (it == open.end()) return false;
        victim = *it;
        open.erase(it);
        body_reserved -= victim->reserved;
        victim->reserved = 0;
      }
      open.push_back(c);
    }
    if (victim) {
      victim->dropped = true;
      asio::post(victim->socket.get_executor(), [victim] {
        error_code ignored;
        victim->socket.cancel(ignored);
      });
    }
    return true;
  }

  // Takes `bytes` of the body budget for `c`; false when they do not fit.
  bool reserve_body(const std::shared_ptr<Connection>& c, size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex);
    if (c->dropped) return false;
    if (body_reserved + bytes > kBodyBudgetBytes) return false;
    body_reserved += bytes;
    c->reserved += bytes;
    return true;
  }

  void answering(const std::shared_ptr<Connection>& c) {
    std::lock_guard<std::mutex> lock(mutex);
    c->receiving = false;
  }

  void closed(const std::shared_ptr<Connection>& c) {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = std::find(open.begin(), open.end(), c);
    if (it == open.end()) return;
    open.erase(it);
    body_reserved -= c->reserved;
    c->reserved = 0;
  }
};

struct MasterServerState {
  std::shared_ptr<Server> server;
  std::string address;
  uint16_t port = 0;
};

struct ServerSlot {
  std::mutex mutex;  // short look-and-change steps only
  std::optional<MasterServerState> state;
  std::mutex start_mutex;  // serialises starts, never taken under `mutex`
};

EnterpriseControlStatus status_of(const std::optional<MasterServerState>& s) {
  if (!s) return EnterpriseControlStatus{};
  return EnterpriseControlStatus{true, s->address, s->port};
}

void close_server(const std::shared_ptr<Server>& server) {
  server->stopped = true;
  asio::post(server->strand, [server] {
    error_code ignored;
    server->acceptor.close(ignored);
  });
}

void arm(const std::shared_ptr<Connection>& c, std::chrono::seconds after) {
  c->deadline.expires_after(after);
  c->deadline.async_wait([weak = std::weak_ptr<Connection>(c)](const error_code& ec) {
    if (ec) return;
    if (auto c = weak.lock()) {
      c->timed_out = true;
      error_code ignored;
      c->socket.cancel(ignored);
    }
  });
}

bool answered_inline(const MasterRequest& r) {
  if (r.method == "OPTIONS") return true;
  std::string_view path = r.path;
  return r.method == "GET" && path.substr(0, path.find('?')) == "/api/health";
}

// A plain function, not a lambda: its parameters live in the coroutine's frame.
asio::awaitable<std::string> route_on_pool(command::AppHandle& app, MasterRequest request) {
  co_return route_master_request(app, request);
}

// Reads one request. An empty answer means `received` holds a request to
// route; otherwise it is the refusal to send.
asio::awaitable<std::string> read_request(Server& server, const std::shared_ptr<Connection>& c,
                                          std::string& received, bool& refused_early) {
  error_code ec;
  char chunk[8192];
  bool budgeted = false;
  for (;;) {
    size_t n = co_await c->socket.async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, ec));
    if (c->dropped) co_return std::string();
    if (c->timed_out) {
      refused_early = true;
      co_return master_error_response(408, "请求超时。");
    }
    if (ec == asio::error::eof) co_return std::string();
    if (ec) co_return master_error_response_owned(400, ec.message());
    received.append(chunk, n);
    const auto progress = request_progress(received);
    switch (progress.state) {
      case RequestProgress::Complete:
        co_return std::string();
      case RequestProgress::Incomplete:
        break;
      case RequestProgress::HeadTooLarge:
        refused_early = true;
        co_return master_error_response(431, "请求头过大。");
      case RequestProgress::BodyTooLarge:
        refused_early = true;
        co_return master_error_response(413, "请求体过大。");
      case RequestProgress::BadFraming:
        refused_early = true;
        co_return master_error_response(400, progress.refusal);
    }
    if (!budgeted && progress.head_bytes > 0) {
      // The head is in and the body is still coming: it is held only
      // within the budget shared by every connection.
      if (!server.reserve_body(c, progress.body_bytes)) {
        refused_early = true;
        co_return master_error_response(503, "主控繁忙，请稍后再试。");
      }
      budgeted = true;
      received.reserve(progress.head_bytes + progress.body_bytes + sizeof chunk);
    }
  }
}

asio::awaitable<void> serve_connection(std::shared_ptr<Server> server, std::shared_ptr<Connection> c) {
  error_code ec;
  std::string received;
  bool refused_early = false;
  arm(c, std::chrono::seconds(kRequestSeconds));
  std::string answer = co_await read_request(*server, c, received, refused_early);
  if (c->dropped) {
    c->deadline.cancel();
    c->socket.close(ec);
    co_return;
  }
  server->answering(c);
  if (answer.empty()) {
    if (auto utf8 = check_request_utf8(received); !utf8.ok()) {
      answer = master_error_response_owned(400, utf8.error());
    } else if (auto parsed = parse_master_request(received); !parsed.ok()) {
      answer = master_error_response_owned(400, parsed.error());
    } else {
      MasterRequest request = std::move(parsed).value();
      request.client = c->address;
      if (answered_inline(request)) {
        answer = route_master_request(server->app, request);
      } else {
        if (auto delay = delay_before(server->app, request); delay.count() > 0) {
          asio::steady_timer pause(c->socket.get_executor(), delay);
          co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        }
        // Endpoints read files and check passwords: off the network threads.
        answer = co_await asio::co_spawn(server->app.runtime().blocking_pool(),
                                         route_on_pool(server->app, std::move(request)), asio::use_awaitable);
      }
    }
  }
  // Writing a slow reader its answer has a limit of its own.
  c->timed_out = false;
  arm(c, std::chrono::seconds(kRequestSeconds * 2));
  co_await asio::async_write(c->socket, asio::buffer(answer), asio::redirect_error(asio::use_awaitable, ec));
  c->socket.shutdown(tcp::socket::shutdown_send, ec);
  if (refused_early && !c->timed_out) {
    // Read what the client still sends, so closing does not reset the
    // connection before it has read the refusal.
    arm(c, std::chrono::seconds(2));
    char chunk[8192];
    size_t drained = 0;
    while (!c->timed_out && drained < 2 * kMaxBodyBytes) {
      size_t n = co_await c->socket.async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      drained += n;
    }
  }
  c->deadline.cancel();
  c->socket.close(ec);
}

void forget_if_recorded(command::AppHandle& app, const std::shared_ptr<Server>& server) {
  auto& slot = app.state<ServerSlot>();
  std::lock_guard<std::mutex> lock(slot.mutex);
  if (slot.state && slot.state->server == server) slot.state.reset();
}

asio::awaitable<void> accept_loop(std::shared_ptr<Server> server, asio::io_context& io) {
  base::AcceptRetry retry(kLog);
  for (;;) {
    error_code ec;
    auto conn_strand = asio::make_strand(io);
    tcp::socket socket =
        co_await server->acceptor.async_accept(conn_strand, asio::redirect_error(asio::use_awaitable, ec));
    if (server->stopped) co_return;
    if (ec) {
      // Out of descriptors and the like: pause and accept again. Anything
      // else ends the listener, and the server is no longer reported running.
      if (co_await retry.pause(ec)) continue;
      base::log_line(kLog, "主控服务停止接受连接: " + ec.message());
      forget_if_recorded(server->app, server);
      close_server(server);
      co_return;
    }
    retry.accepted();
    error_code pec;
    auto peer = socket.remote_endpoint(pec);
    auto c = std::make_shared<Connection>(std::move(socket), pec ? std::string("?") : peer.address().to_string());
    if (!server->admit(c)) {
      error_code ignored;
      c->socket.close(ignored);
      continue;
    }
    asio::co_spawn(conn_strand, serve_connection(server, c), [server, c](std::exception_ptr) { server->closed(c); });
  }
}

}  // namespace

std::string detect_local_ip() {
  try {
    asio::io_context io;
    asio::ip::udp::socket socket(io);
    socket.open(asio::ip::udp::v4());
    socket.bind(asio::ip::udp::endpoint(asio::ip::address_v4::any(), 0));
    // Connecting a datagram socket sends nothing; it only picks the route.
    socket.connect(asio::ip::udp::endpoint(asio::ip::make_address_v4("8.8.8.8"), 80));
    auto ip = socket.local_endpoint().address().to_string();
    error_code ignored;
    socket.close(ignored);
    return ip;
  } catch (...) {
    return "127.0.0.1";
  }
}

std::string default_master_address(uint16_t port) {
  return "http://" + detect_local_ip() + ":" + std::to_string(port);
}

base::Result<EnterpriseControlStatus> read_master_status(command::AppHandle& app) {
  auto& slot = app.state<ServerSlot>();
  std::lock_guard<std::mutex> lock(slot.mutex);
  return status_of(slot.state);
}

base::Result<EnterpriseControlStatus> start_master_server(command::AppHandle& app, uint16_t port) {
  auto& slot = app.state<ServerSlot>();
  std::lock_guard<std::mutex> starting(slot.start_mutex);
  {
    std::lock_guard<std::mutex> lock(slot.mutex);
    if (slot.state) return status_of(slot.state);
  }
  asio::io_context& io = app.runtime().io();
  auto server = std::make_shared<Server>(app, io);
  const tcp::endpoint ep(asio::ip::address_v4::any(), port);
  error_code ec;
  server->acceptor.open(ep.protocol(), ec);
  if (!ec) server->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) server->acceptor.bind(ep, ec);
  if (!ec) server->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return base::err("主控服务启动失败: " + ec.message());
  const uint16_t bound = server->acceptor.local_endpoint(ec).port();
  if (ec) return base::err("主控服务启动失败: " + ec.message());
  MasterServerState state{server, default_master_address(bound), bound};
  asio::co_spawn(server->strand, accept_loop(server, io), asio::detached);
  base::log_line(kLog, "主控服务已启动: " + state.address);
  std::lock_guard<std::mutex> lock(slot.mutex);
  slot.state = std::move(state);
  return status_of(slot.state);
}

base::Result<EnterpriseControlStatus> stop_master_server(command::AppHandle& app) {
  auto& slot = app.state<ServerSlot>();
  std::optional<MasterServerState> taken;
  {
    std::lock_guard<std::mutex> lock(slot.mutex);
    taken.swap(slot.state);
  }
  if (!taken) return EnterpriseControlStatus{};
  close_server(taken->server);
  base::log_line(kLog, "主控服务已停止");
  return EnterpriseControlStatus{false, std::nullopt, taken->port};
}

}  // namespace enterprise
