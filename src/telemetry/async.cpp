#include "telemetry/async.h"

#include <algorithm>
#include <exception>
#include <vector>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace telemetry {

using tcp = asio::ip::tcp;
using boost::system::error_code;

asio::awaitable<ConnectOutcome> connect_with_timeout(std::string host, uint16_t port,
                                                     std::chrono::milliseconds timeout) {
  auto ex = co_await asio::this_coro::executor;
  ConnectOutcome out;
  auto start = std::chrono::steady_clock::now();
  struct State {
    explicit State(const Executor& ex) : resolver(ex), socket(ex) {}
    tcp::resolver resolver;
    tcp::socket socket;
    bool timed_out = false;
  };
  auto st = std::make_shared<State>(ex);
  // The deadline covers resolution and every connect; the timer and this
  // coroutine share one executor, so the close never races a completion.
  asio::steady_timer timer(ex, start + timeout);
  timer.async_wait([st](error_code ec) {
    if (ec) return;
    st->timed_out = true;
    st->resolver.cancel();
    error_code ignored;
    st->socket.close(ignored);
  });

  std::vector<tcp::endpoint> endpoints;
  error_code ec;
  std::string last_error;
  // An IP literal (IPv6 included) is used as parsed, never re-read as text.
  auto literal = asio::ip::make_address(host, ec);
  if (!ec) {
    endpoints.emplace_back(literal, port);
  } else {
    auto results = co_await st->resolver.async_resolve(host, std::to_string(port),
                                                       asio::redirect_error(asio::use_awaitable, ec));
    if (ec) last_error = ec.message();
    else
      for (const auto& r : results) endpoints.push_back(r.endpoint());
    if (!ec && endpoints.empty()) last_error = "no address found for " + host;
  }
  for (const auto& ep : endpoints) {
    if (st->timed_out) break;
    error_code ignored;
    st->socket.close(ignored);
    st->socket.open(ep.protocol(), ec);
    if (ec) {
      last_error = ec.message();
      continue;
    }
    co_await st->socket.async_connect(ep, asio::redirect_error(asio::use_awaitable, ec));
    if (!ec && !st->timed_out) {
      timer.cancel();
      out.kind = ConnectOutcome::Kind::Connected;
      out.elapsed = std::chrono::steady_clock::now() - start;
      out.socket.emplace(std::move(st->socket));
      co_return out;
    }
    last_error = ec.message();
  }
  timer.cancel();
  out.elapsed = std::chrono::steady_clock::now() - start;
  out.kind = st->timed_out ? ConnectOutcome::Kind::TimedOut : ConnectOutcome::Kind::Failed;
  out.error = last_error;
  co_return out;
}

asio::awaitable<void> run_bounded(size_t count, size_t limit,
                                  std::function<asio::awaitable<void>(size_t)> job) {
  if (count == 0) co_return;
  auto ex = co_await asio::this_coro::executor;
  struct State {
    explicit State(const Executor& ex) : done(ex) {}
    size_t next = 0;
    size_t running = 0;
    asio::steady_timer done;
  };
  auto st = std::make_shared<State>(ex);
  st->done.expires_at(asio::steady_timer::time_point::max());
  size_t workers = std::min(std::max<size_t>(limit, 1), count);
  st->running = workers;
  for (size_t w = 0; w < workers; ++w) {
    asio::co_spawn(
        ex,
        [st, job, count]() -> asio::awaitable<void> {
          while (st->next < count) {
            size_t i = st->next++;
            try {
              co_await job(i);
            } catch (...) {
              // a job that fails costs only its own result
            }
          }
        },
        asio::bind_executor(ex, [st](std::exception_ptr) {
          if (--st->running == 0) st->done.cancel();
        }));
  }
  error_code ec;
  while (st->running > 0) co_await st->done.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  error_code ec;
  co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

}  // namespace telemetry
