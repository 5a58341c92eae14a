#include "base/accept_retry.h"

#include <boost/asio/error.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/log.h"

namespace base {

namespace asio = boost::asio;

bool accept_error_is_transient(const boost::system::error_code& ec) {
  return ec && ec != asio::error::operation_aborted && ec != asio::error::bad_descriptor;
}

asio::awaitable<bool> AcceptRetry::pause(boost::system::error_code ec) {
  if (!accept_error_is_transient(ec)) co_return false;
  ++failures_;
  if (!failing_)
    log_line(component_, "accept failed (" + ec.message() + "); accepting again in " +
                             std::to_string(kAcceptPause.count()) + " ms");
  failing_ = true;
  asio::steady_timer timer(co_await asio::this_coro::executor, kAcceptPause);
  boost::system::error_code ignored;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  co_return true;
}

}  // namespace base
