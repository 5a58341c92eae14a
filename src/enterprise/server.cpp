#include "enterprise/server.h"

#include <atomic>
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

// One running listener. Connection tasks hold it too, so it outlives stop.
struct Server : std::enable_shared_from_this<Server> {
  Server(command::AppHandle& a, asio::io_context& io) : app(a), strand(asio::make_strand(io)), acceptor(strand) {}
  command::AppHandle& app;
  asio::strand<asio::io_context::executor_type> strand;
  tcp::acceptor acceptor;
  std::atomic<bool> stopped{false};
  std::atomic<int> connections{0};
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

struct Connection {
  explicit Connection(tcp::socket s) : socket(std::move(s)), deadline(socket.get_executor()) {}
  tcp::socket socket;
  asio::steady_timer deadline;
  bool timed_out = false;
};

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

asio::awaitable<void> serve_connection(std::shared_ptr<Server> server, std::shared_ptr<Connection> c) {
  error_code ec;
  std::string received;
  std::string answer;
  bool refused_early = false;
  arm(c, std::chrono::seconds(kRequestSeconds));
  char chunk[8192];
  for (;;) {
    size_t n = co_await c->socket.async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, ec));
    if (c->timed_out) {
      answer = master_error_response(408, "请求超时。");
      refused_early = true;
      break;
    }
    if (ec == asio::error::eof) break;
    if (ec) {
      answer = master_error_response_owned(400, ec.message());
      break;
    }
    received.append(chunk, n);
    auto progress = request_progress(received);
    if (progress.state == RequestProgress::Complete) break;
    if (progress.state == RequestProgress::HeadTooLarge) {
      answer = master_error_response(431, "请求头过大。");
      refused_early = true;
      break;
    }
    if (progress.state == RequestProgress::BodyTooLarge) {
      answer = master_error_response(413, "请求体过大。");
      refused_early = true;
      break;
    }
  }
  if (answer.empty()) {
    if (auto utf8 = check_request_utf8(received); !utf8.ok()) {
      answer = master_error_response_owned(400, utf8.error());
    } else if (auto parsed = parse_master_request(received); !parsed.ok()) {
      answer = master_error_response_owned(400, parsed.error());
    } else {
      MasterRequest request = std::move(parsed).value();
      error_code pec;
      auto peer = c->socket.remote_endpoint(pec);
      request.client = pec ? std::string("?") : peer.address().to_string();
      if (answered_inline(request)) {
        answer = route_master_request(server->app, request);
      } else {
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
    if (server->connections.load() >= kMaxConnections) {
      error_code ignored;
      socket.close(ignored);
      continue;
    }
    ++server->connections;
    auto c = std::make_shared<Connection>(std::move(socket));
    asio::co_spawn(conn_strand, serve_connection(server, c), [server](std::exception_ptr) { --server->connections; });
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
