// One HTTP/1.1 exchange of a child with its master on the async runtime:
// resolving, connecting, writing and reading are waits of the io workers,
// so a master that never answers holds no thread, only its socket and a
// timer. The master speaks plain HTTP; another scheme is refused.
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
// lower-cased), or the reason in the transport's words ("Connection
// refused", "Operation timed out after 5000 milliseconds", …).
void call_master_async(boost::asio::io_context& io, MasterCall call,
                       std::function<void(base::Result<base::http::Response>)> done);

}  // namespace enterprise
