// The HTTP(S) client of base/http_client.h on an Asio io_context: the
// exchange is driven by the io workers' socket waits and timers, so a peer
// that is slow or silent holds no thread while it keeps the caller waiting.
// Same rules as send(): TLS verified, redirects only when asked, the
// request's time limits and body limit.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "base/http_client.h"
#include "base/result.h"

namespace boost::asio {
class io_context;
}

namespace base::http {

using AsyncDone = std::function<void(Result<Response>, Exchange)>;

// A request in flight. cancel() ends it with the error "请求已中止" (the
// answer goes to `done` as usual); after the answer it does nothing.
class Pending {
 public:
  virtual ~Pending() = default;
  virtual void cancel() = 0;
};

// Starts the exchange and returns at once. `done` is called exactly once, on
// an io worker, unless the io_context is destroyed first. The request's
// `abort` flag is not read here: cancel() takes its place.
std::shared_ptr<Pending> send_async(boost::asio::io_context& io, Request request, AsyncDone done);

}  // namespace base::http
