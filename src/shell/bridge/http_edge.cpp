// The bridge's HTTP edge: framing rules, size limits and time-outs before a
// request reaches a route.
#include "shell/bridge/http_edge.h"

#include <optional>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "shell/bridge/event_socket.h"
#include "shell/bridge/routes.h"

namespace shell::bridge {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::awaitable;
using asio::use_awaitable;
using tcp = asio::ip::tcp;

namespace {

using Parser = http::request_parser<http::string_body>;

std::string_view trimmed(beast::string_view v) {
  std::string_view s(v.data(), v.size());
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Framing the parser lets through but a request must not have: both a length
// and a transfer coding, a repeated or listed length, a coding other than
// "chunked" (the body would be read by a rule the sender did not mean).
bool framing_ok(const Parser& parser) {
  const auto& h = parser.get();
  size_t lengths = 0, codings = 0;
  std::string_view length, coding;
  for (const auto& f : h) {
    if (f.name() == http::field::content_length) {
      ++lengths;
      length = trimmed(f.value());
    } else if (f.name() == http::field::transfer_encoding) {
      ++codings;
      coding = trimmed(f.value());
    }
  }
  if (lengths > 1 || codings > 1 || (lengths && codings)) return false;
  if (codings && !beast::iequals(beast::string_view(coding.data(), coding.size()), "chunked")) return false;
  if (lengths) {
    if (length.empty() || length.size() > 19) return false;
    for (char c : length)
      if (c < '0' || c > '9') return false;
  }
  return true;
}

http::response<http::string_body> to_response(unsigned version, HttpReply reply) {
  http::response<http::string_body> res{static_cast<http::status>(reply.status), version};
  res.set(http::field::content_type, reply.content_type);
  if (reply.no_store) res.set(http::field::cache_control, "no-store");
  res.body() = std::move(reply.body);
  res.prepare_payload();
  return res;
}

// Waits on the connection's strand for a route that may answer from
// another thread.
awaitable<HttpReply> route(const Router& router, HttpRequest req) {
  auto exec = co_await asio::this_coro::executor;
  auto timer = std::make_shared<asio::steady_timer>(exec, asio::steady_timer::time_point::max());
  auto answer = std::make_shared<std::optional<HttpReply>>();
  router.handle(std::move(req), [timer, answer, exec](HttpReply r) {
    asio::post(exec, [timer, answer, r = std::move(r)]() mutable {
      *answer = std::move(r);
      timer->cancel();
    });
  });
  while (!answer->has_value()) {
    boost::system::error_code ec;
    co_await timer->async_wait(asio::redirect_error(use_awaitable, ec));
  }
  co_return std::move(**answer);
}

// Answers a request that cannot be served and closes: what the client still
// sends is read for a moment and dropped, so it sees the answer rather than
// a reset.
awaitable<void> refuse(beast::tcp_stream& stream, beast::flat_buffer& buf, const EdgeLimits& limits,
                       HttpReply reply) {
  auto res = to_response(11, std::move(reply));
  res.keep_alive(false);
  boost::system::error_code ec;
  stream.expires_after(limits.write);
  co_await http::async_write(stream, res, asio::redirect_error(use_awaitable, ec));
  if (ec) co_return;
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  stream.expires_after(std::chrono::seconds(1));
  for (size_t drained = 0; drained < 8u * 1024 * 1024 && !ec;) {
    buf.clear();
    drained += co_await stream.async_read_some(buf.prepare(64 * 1024), asio::redirect_error(use_awaitable, ec));
  }
}

// The answer to a request the parser refused; nullopt when the connection
// just ended or timed out (nothing to answer).
std::optional<HttpReply> refusal_for(const boost::system::error_code& ec) {
  if (ec == http::error::body_limit) return text_reply(413, "request body too large");
  if (ec == http::error::header_limit) return text_reply(431, "request header too large");
  if (ec == http::error::end_of_stream || ec == http::error::partial_message) return std::nullopt;
  if (ec.category() == http::make_error_code(http::error::bad_method).category())
    return text_reply(400, "bad request");
  return std::nullopt;
}

// What the router needs to judge a request, the body aside.
HttpRequest head_of(const http::request<http::string_body>& h) {
  HttpRequest r;
  r.method = std::string(h.method_string());
  r.target = std::string(h.target());
  if (auto it = h.find(http::field::origin); it != h.end()) r.origin = std::string(it->value());
  if (auto it = h.find(http::field::authorization); it != h.end()) r.authorization = std::string(it->value());
  return r;
}

// A share of the body budget, given back however the request ends.
struct Reservation {
  BodyBudget& budget;
  uint64_t bytes = 0;
  ~Reservation() { budget.give(bytes); }
};

}  // namespace

bool BodyBudget::take(uint64_t n) {
  uint64_t used = used_.load();
  do {
    if (n > limit_ || used > limit_ - n) return false;
  } while (!used_.compare_exchange_weak(used, used + n));
  return true;
}

awaitable<void> serve_connection(tcp::socket socket, const Router& router, EventHub& events,
                                 const EdgeLimits& limits, BodyBudget& bodies) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buf;
  try {
    while (true) {
      boost::system::error_code ec;
      if (buf.size() == 0) {
        stream.expires_after(limits.idle);
        size_t n = co_await stream.async_read_some(buf.prepare(16 * 1024), asio::redirect_error(use_awaitable, ec));
        if (ec) break;
        buf.commit(n);
      }
      Parser parser;
      parser.body_limit(limits.body_limit);
      stream.expires_after(limits.header);
      co_await http::async_read_header(stream, buf, parser, asio::redirect_error(use_awaitable, ec));
      if (!ec && !framing_ok(parser)) ec = http::error::bad_transfer_encoding;
      if (ec) {
        if (auto reply = refusal_for(ec)) co_await refuse(stream, buf, limits, std::move(*reply));
        break;
      }

      if (beast::websocket::is_upgrade(parser.get())) {
        const auto& h = parser.get();
        std::optional<std::string> origin;
        if (auto it = h.find(http::field::origin); it != h.end()) origin = std::string(it->value());
        if (auto refused = router.refuse_events(std::string(h.target()), origin)) {
          co_await refuse(stream, buf, limits, std::move(*refused));
          break;
        }
        co_await events.serve(std::move(stream), parser.release());
        co_return;
      }

      // Refused on its head (no token, a foreign origin): the body is never
      // read, so nobody without the token makes the bridge hold bytes.
      HttpRequest r = head_of(parser.get());
      if (auto refused = router.refuse_head(r)) {
        co_await refuse(stream, buf, limits, std::move(*refused));
        break;
      }
      // A chunked body's size is known only at its end: it holds the most a
      // body may have.
      Reservation held{bodies};
      if (!parser.is_done()) {
        const uint64_t need = parser.chunked() ? limits.body_limit : parser.content_length().value_or(0);
        if (!bodies.take(need)) {
          co_await refuse(stream, buf, limits, text_reply(503, "busy: too many request bodies being read"));
          break;
        }
        held.bytes = need;
      }

      stream.expires_after(limits.body);
      co_await http::async_read(stream, buf, parser, asio::redirect_error(use_awaitable, ec));
      if (ec) {
        if (auto reply = refusal_for(ec)) co_await refuse(stream, buf, limits, std::move(*reply));
        break;
      }
      http::request<http::string_body> req = parser.release();
      const unsigned version = req.version();
      const bool keep = req.keep_alive();
      r.body = std::move(req.body());
      req = {};

      auto res = to_response(version, co_await route(router, std::move(r)));
      held.budget.give(held.bytes);
      held.bytes = 0;
      res.keep_alive(keep);
      stream.expires_after(limits.write);
      co_await http::async_write(stream, res, use_awaitable);
      if (!keep) break;
    }
  } catch (const std::exception&) {
  }
  boost::system::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  stream.socket().close(ec);
}

}  // namespace shell::bridge
