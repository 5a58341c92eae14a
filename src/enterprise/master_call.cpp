#include "enterprise/master_call.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <memory>
#include <string_view>
#include <utility>

#include "base/http_async.h"

namespace enterprise {

namespace {

using Done = std::function<void(base::Result<base::http::Response>)>;

bool speaks_plain_http(std::string_view url) {
  constexpr std::string_view kScheme = "http://";
  if (url.size() < kScheme.size()) return false;
  for (size_t i = 0; i < kScheme.size(); ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kScheme[i]) return false;
  }
  return true;
}

}  // namespace

void call_master_async(boost::asio::io_context& io, MasterCall call, Done done) {
  // The master serves no TLS, and nothing configures another road to it.
  if (!speaks_plain_http(call.url)) {
    auto refused = base::err("Unsupported protocol (the master speaks http://): " + call.url);
    boost::asio::post(io, [done = std::move(done), refused = std::move(refused)]() mutable { done(std::move(refused)); });
    return;
  }
  base::http::Request request;
  request.method = std::move(call.method);
  request.url = std::move(call.url);
  request.headers = std::move(call.headers);
  // The master answers one request per connection; none is kept for later.
  request.headers.push_back({"Connection", "close"});
  request.body = std::move(call.body);
  request.connect_timeout_ms = call.connect_timeout_ms;
  request.timeout_ms = call.timeout_ms;
  request.max_body_bytes = call.max_answer_bytes;
  const std::size_t bound = call.max_answer_bytes;
  (void)base::http::send_async(
      io, std::move(request),
      [bound, done = std::move(done)](base::Result<base::http::Response> r, base::http::Exchange exchange) {
        if (!r.ok() && exchange.too_large)
          return done(base::err("The master's answer is larger than " + std::to_string(bound) + " bytes"));
        done(std::move(r));
      });
}

}  // namespace enterprise
