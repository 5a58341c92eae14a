#include "shell/bridge/event_socket.h"

#include <deque>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

namespace shell::bridge {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::awaitable;
using asio::use_awaitable;

// One listener. Its stream's executor is the connection's strand: the reader,
// the writer and every send() run there, so the queue, the closed flag and the
// stream are never touched from two threads, and frames leave in the order
// send() was called.
class EventClient : public std::enable_shared_from_this<EventClient> {
 public:
  explicit EventClient(websocket::stream<beast::tcp_stream> ws)
      : ws_(std::move(ws)), signal_(ws_.get_executor()) {
    signal_.expires_at(asio::steady_timer::time_point::max());
  }

  void send(std::string text) {
    asio::post(ws_.get_executor(), [self = shared_from_this(), text = std::move(text)]() mutable {
      if (self->closed_) return;
      self->queue_.push_back(std::move(text));
      self->signal_.cancel_one();
    });
  }

  // Completes the handshake, then reads until the page goes. Events sent
  // before the handshake has finished wait in the queue.
  awaitable<void> run(beast::http::request<beast::http::string_body> req) {
    auto self = shared_from_this();
    beast::flat_buffer buf;
    try {
      co_await ws_.async_accept(req, use_awaitable);
      asio::co_spawn(ws_.get_executor(), writer(), asio::detached);
      while (true) {
        buf.clear();
        co_await ws_.async_read(buf, use_awaitable);  // the page sends nothing we need
      }
    } catch (const std::exception&) {
    }
    closed_ = true;
    queue_.clear();
    signal_.cancel();
  }

 private:
  awaitable<void> writer() {
    auto self = shared_from_this();
    try {
      while (!closed_) {
        if (queue_.empty()) {
          boost::system::error_code ec;
          co_await signal_.async_wait(asio::redirect_error(use_awaitable, ec));
          continue;
        }
        std::string text = std::move(queue_.front());
        queue_.pop_front();
        ws_.text(true);
        co_await ws_.async_write(asio::buffer(text), use_awaitable);
      }
    } catch (const std::exception&) {
      closed_ = true;
      queue_.clear();
    }
  }

  websocket::stream<beast::tcp_stream> ws_;
  asio::steady_timer signal_;
  std::deque<std::string> queue_;
  bool closed_ = false;
};

void EventHub::broadcast(const std::string& text) {
  // Under the lock, so that two emitters' frames reach every listener in
  // the same order.
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = clients_.begin(); it != clients_.end();) {
    if (auto c = it->lock()) {
      c->send(text);
      ++it;
    } else {
      it = clients_.erase(it);
    }
  }
}

awaitable<void> EventHub::serve(beast::tcp_stream stream, beast::http::request<beast::http::string_body> req) {
  // The HTTP time-outs end here: a listener stays as long as it likes.
  stream.expires_never();
  websocket::stream<beast::tcp_stream> ws(std::move(stream));
  // A handshake must finish in time; afterwards a quiet page is fine.
  websocket::stream_base::timeout limits{std::chrono::seconds(30), websocket::stream_base::none(), false};
  ws.set_option(limits);
  auto client = std::make_shared<EventClient>(std::move(ws));
  {
    // Listed before the handshake answer goes out: every event emitted once
    // the page has its answer reaches it.
    std::lock_guard<std::mutex> lock(mutex_);
    clients_.insert(client);
  }
  co_await client->run(std::move(req));
}

}  // namespace shell::bridge
