// What a listener does when accept fails. A busy machine or one short of
// file descriptors makes accept fail for a while (EMFILE, ENFILE, ENOBUFS,
// ENOMEM, ECONNABORTED, a peer's network error): the listener pauses briefly,
// says so once, and goes on. Only a closed acceptor ends it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace base {

inline constexpr std::chrono::milliseconds kAcceptPause{50};

// Whether a listener whose accept failed with `ec` goes on: everything but
// a cancelled or closed acceptor.
bool accept_error_is_transient(const boost::system::error_code& ec);

// One listener's failed accepts. Use from its accept coroutine:
//   if (ec) { if (!co_await retry.pause(ec)) co_return; continue; }
//   retry.accepted();
class AcceptRetry {
 public:
  // `component` prefixes the log line, as in "[Bridge]".
  explicit AcceptRetry(std::string component) : component_(std::move(component)) {}

  // After a failed accept: false when the listener should stop; otherwise
  // logs the first failure of a run, waits kAcceptPause on the calling
  // coroutine's executor and answers true.
  boost::asio::awaitable<bool> pause(boost::system::error_code ec);
  // After an accepted connection: the next failure is logged again.
  void accepted() { failing_ = false; }

  uint64_t failures() const { return failures_; }

 private:
  std::string component_;
  bool failing_ = false;
  uint64_t failures_ = 0;
};

}  // namespace base
