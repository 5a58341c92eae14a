// The requests of the device import: one GET or POST through base::http with
// the import's headers, telling a failure before the answer's head from one
// while reading its body.
#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "base/http_client.h"

namespace netbox {

struct Call {
  std::string method = "GET";
  std::string url;
  std::vector<base::http::Header> headers;
  std::string body;
  long connect_timeout_ms = 10000;
  long timeout_ms = 45000;
  const std::atomic<bool>* abort = nullptr;
};

struct Answer {
  enum class Outcome { Ok, NotSent, BodyUnreadable } outcome = Outcome::Ok;
  long status = 0;   // also when only the body could not be read
  std::string text;  // the body as UTF-8 (invalid bytes replaced); empty when unreadable

  bool ok() const { return outcome == Outcome::Ok; }
  bool success_status() const { return status >= 200 && status <= 299; }
};

// Headers with control bytes are refused before anything is sent (NotSent);
// redirects are answers, never followed.
Answer perform(const Call& call);

// "404 Not Found"; a code without a standard phrase "599 <unknown status code>".
std::string status_text(long status);
// The longest leading part of at most `max_bytes` that ends on a character boundary.
std::string_view preview_bytes(std::string_view text, size_t max_bytes);
// The URL with any user information replaced by "***", for log lines.
std::string loggable_url(std::string_view url);
// A query value with everything but the unreserved characters percent-encoded.
std::string encode_query_value(std::string_view value);

}  // namespace netbox
