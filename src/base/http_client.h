// The core's one HTTP(S) client (libcurl underneath, kept out of this header).
//
// One blocking call per request: run it on the blocking pool (base/http_async.h
// runs the same exchanges on the io workers instead). TLS peers are
// always verified, against the system trust store or, when the environment
// variable TESSALINE_CA_FILE names a PEM file, against that file instead.
// Redirects are answered, not followed, unless the request asks for it.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace base::http {

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method = "GET";
  std::string url;
  // Sent in this order, exactly as given.
  std::vector<Header> headers;
  // Sent when non-empty, or always for POST/PUT/PATCH (an empty body then).
  std::string body;
  long timeout_ms = 30000;          // whole request
  long connect_timeout_ms = 10000;  // connection and TLS handshake
  bool follow_redirects = false;
  // Larger answers fail instead of filling memory; 0 means no limit.
  std::size_t max_body_bytes = 256u * 1024u * 1024u;
  // When given and set (from another thread), the request ends within about
  // a second with the error "请求已中止", whatever its time limits.
  const std::atomic<bool>* abort = nullptr;
};

struct Response {
  long status = 0;
  std::string status_text;  // the reason phrase, empty when the peer sent none (HTTP/2)
  // Header names lower-cased, in the order received (the final answer's only).
  std::vector<Header> headers;
  std::string body;
  std::string effective_url;

  // The first header of that name (give it lower-cased), or nullptr.
  const std::string* header(std::string_view lower_name) const;
};

// The standard reason phrase of a status code ("Not Found" for 404), or an
// empty view for a code that has none. Callers choose how such a code reads.
std::string_view standard_reason_phrase(long status);

// Refuses header names and values with control bytes (below 0x20 except tab,
// or 0x7F) before anything is sent; names must also be non-empty and free of
// ':' and spaces. The error text names the header, never its value.
Status check_headers(const std::vector<Header>& headers);

// Sends the request and waits for the whole answer. Any status code is a
// response; the error side carries curl's own message (connection refused,
// timeout, certificate problem, ...).
Result<Response> send(const Request& request);

// What happened on the wire, for callers that tell a failure before the
// answer's head from one while reading its body.
struct Exchange {
  bool head_received = false;  // a final (non-1xx) status line and its headers arrived
  long status = 0;             // that answer's status, once head_received
  bool too_large = false;      // the answer was refused for max_body_bytes
};
Result<Response> send(const Request& request, Exchange& exchange);

// The absolute URL that a reference (such as a Location value) names,
// relative to an absolute base URL.
Result<std::string> resolve_reference(const std::string& base_url, const std::string& reference);

// "scheme://host:port" of an absolute URL, lower-cased, with the scheme's
// default port filled in: two URLs share an origin when these are equal.
Result<std::string> origin_of(const std::string& url);

}  // namespace base::http
