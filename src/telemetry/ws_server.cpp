#include "telemetry/ws_server.h"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "base/accept_retry.h"
#include "base/json.h"
#include "base/record.h"
#include "telemetry/async.h"
#include "telemetry/text.h"

namespace telemetry {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

std::string welcome_message_text() {
  return base::dump(base::sorted_keys(base::Json{
      {"message", "WebSocket 连接成功"}, {"timestamp", rfc3339_local_now()}, {"type", "welcome"}}));
}

std::string status_message_text(const DeviceStatusUpdate& update) {
  return base::dump(base::sorted_keys(
      base::Json{{"data", base::write(update)}, {"type", "device_status_update"}}));
}

namespace {

struct Connection {
  explicit Connection(tcp::socket s) : ws(std::move(s)), wake(ws.get_executor()) {
    wake.expires_at(asio::steady_timer::time_point::max());
  }
  websocket::stream<tcp::socket> ws;
  asio::steady_timer wake;
  bool done = false;
  std::shared_ptr<StatusHub::Receiver> receiver;
};

void finish(const std::shared_ptr<Connection>& c) {
  c->done = true;
  c->wake.cancel();
}

asio::awaitable<void> read_loop(std::shared_ptr<Connection> c) {
  beast::flat_buffer buffer;
  for (;;) {
    error_code ec;
    co_await c->ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      if (ec == websocket::error::closed) out_line("[WebSocket] 客户端断开连接");
      else if (!c->done) err_line("[WebSocket] 接收消息失败: " + ec.message());
      break;
    }
    if (c->ws.got_text()) out_line("[WebSocket] 收到客户端消息: " + beast::buffers_to_string(buffer.data()));
    buffer.consume(buffer.size());
  }
  finish(c);
}

asio::awaitable<void> handle_connection(std::shared_ptr<Connection> c,
                                        std::shared_ptr<std::vector<std::string>> origins) {
  error_code ec;
  beast::flat_buffer buffer;
  http::request<http::string_body> req;
  co_await http::async_read(c->ws.next_layer(), buffer, req, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) {
    err_line("[WebSocket] 连接处理失败: " + ec.message());
    co_return;
  }
  // Only our own pages (or native clients, which send no Origin) may listen.
  auto origin = req.find(http::field::origin);
  if (origin != req.end() &&
      std::find(origins->begin(), origins->end(), std::string(origin->value())) == origins->end()) {
    err_line("[WebSocket] 连接处理失败: 拒绝来源 " + std::string(origin->value()));
    http::response<http::string_body> res{http::status::forbidden, req.version()};
    res.set(http::field::content_type, "text/plain");
    res.body() = "forbidden origin";
    res.prepare_payload();
    co_await http::async_write(c->ws.next_layer(), res, asio::redirect_error(asio::use_awaitable, ec));
    c->ws.next_layer().close(ec);
    co_return;
  }
  co_await c->ws.async_accept(req, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) {
    err_line("[WebSocket] 连接处理失败: " + ec.message());
    co_return;
  }
  out_line("[WebSocket] WebSocket 连接已建立");
  c->ws.text(true);
  std::string welcome = welcome_message_text();
  co_await c->ws.async_write(asio::buffer(welcome), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) {
    err_line("[WebSocket] 连接处理失败: " + ec.message());
    co_return;
  }
  asio::co_spawn(co_await asio::this_coro::executor, read_loop(c), asio::detached);
  while (!c->done) {
    auto t = c->receiver->take();
    if (t.record) {
      std::string text = status_message_text(*t.record);
      co_await c->ws.async_write(asio::buffer(text), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        if (!c->done) err_line("[WebSocket] 发送状态更新失败: " + ec.message());
        break;
      }
      continue;
    }
    if (t.lagged) {
      err_line("[WebSocket] 接收消息滞后，跳过了 " + std::to_string(t.lagged) + " 条消息");
      continue;
    }
    if (t.closed) {
      err_line("[WebSocket] 广播通道已关闭");
      break;
    }
    c->wake.expires_at(asio::steady_timer::time_point::max());
    co_await c->wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  out_line("[WebSocket] 连接已关闭");
  c->done = true;
  c->receiver.reset();
  c->ws.next_layer().close(ec);
}

asio::awaitable<void> accept_loop(std::shared_ptr<tcp::acceptor> acceptor, asio::io_context& io,
                                  std::shared_ptr<StatusHub> hub, std::shared_ptr<Stopper> stopper,
                                  std::shared_ptr<std::vector<std::string>> origins) {
  base::AcceptRetry retry("[WebSocket]");
  for (;;) {
    error_code ec;
    auto strand = asio::make_strand(io);
    tcp::socket sock = co_await acceptor->async_accept(strand, asio::redirect_error(asio::use_awaitable, ec));
    if (stopper->stopped()) co_return;
    if (ec) {
      // Out of descriptors the accept fails at once and again: pause, not spin.
      if (!co_await retry.pause(ec) || stopper->stopped() || !acceptor->is_open()) co_return;
      continue;
    }
    retry.accepted();
    error_code pec;
    auto peer = sock.remote_endpoint(pec);
    auto c = std::make_shared<Connection>(std::move(sock));
    // Subscribed before the handshake: nothing published from now on is missed.
    std::weak_ptr<Connection> weak = c;
    Executor cex = c->ws.get_executor();
    c->receiver = hub->subscribe([weak, cex] {
      asio::post(cex, [weak] {
        if (auto c = weak.lock()) c->wake.cancel();
      });
    });
    const uint64_t stop_id = stopper->on_stop([weak, cex] {
      asio::post(cex, [weak] {
        if (auto c = weak.lock()) {
          finish(c);
          error_code ignored;
          c->ws.next_layer().close(ignored);
        }
      });
    });
    out_line("[WebSocket] 新连接: " + (pec ? std::string("?") : peer.address().to_string() + ":" +
                                                                  std::to_string(peer.port())));
    // The stop callback leaves with the connection, whichever way it ends.
    asio::co_spawn(cex, handle_connection(c, origins),
                   [stopper, stop_id](std::exception_ptr) { stopper->forget(stop_id); });
  }
}

}  // namespace

base::Result<uint16_t> start_ws_server(asio::io_context& io, WsServerOptions options,
                                       std::shared_ptr<StatusHub> hub, std::shared_ptr<Stopper> stopper) {
  std::string address = "127.0.0.1:" + std::to_string(options.port);
  auto strand = asio::make_strand(io);
  auto acceptor = std::make_shared<tcp::acceptor>(strand);
  error_code ec;
  tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), options.port);
  acceptor->open(ep.protocol(), ec);
  if (!ec) acceptor->set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor->bind(ep, ec);
  if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    err_line("[WebSocket] 服务器启动失败: " + ec.message());
    return base::err(ec.message());
  }
  uint16_t bound = acceptor->local_endpoint(ec).port();
  out_line("[WebSocket] 服务器已启动: " + address);
  stopper->on_stop([acceptor, strand] {
    asio::post(strand, [acceptor] {
      error_code ignored;
      acceptor->close(ignored);
    });
  });
  auto origins = std::make_shared<std::vector<std::string>>(std::move(options.allowed_origins));
  asio::co_spawn(strand, accept_loop(acceptor, io, std::move(hub), stopper, origins), asio::detached);
  return bound;
}

}  // namespace telemetry
