// One exchange of a child with its master, on the core's HTTP client as the
// io workers drive it (base/http_async.h): a master that never answers holds
// no thread, only its socket and a timer. The master speaks plain HTTP; an
// address of another scheme is refused before anything is sent.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "base/http_client.h"
#include "base/result.h"

namespace boost::asio {
class io_context;
}

namespace enterprise {

struct MasterCall {
  std::string method = "GET";
  std::string url;  // "http://host[:port][/path…]"
  std::vector<base::http::Header> headers;
  std::string body;  // sent with Content-Length for POST
  long connect_timeout_ms = 3000;
  long timeout_ms = 5000;  // the whole exchange
  std::size_t max_answer_bytes = 64u * 1024u * 1024u;  // the body's (a chunked one's once decoded)
};

// `done` is called exactly once, on an io worker: the answer (headers
// lower-cased), or the reason in the transport's words ("Operation timed out
// after 5000 milliseconds with 0 bytes received", …; an answer over the
// bound reads "The master's answer is larger than N bytes").
void call_master_async(boost::asio::io_context& io, MasterCall call,
                       std::function<void(base::Result<base::http::Response>)> done);

}  // namespace enterprise
