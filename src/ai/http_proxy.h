// One HTTP request on behalf of the page, answered whole as one record.
//
// Redirects are followed here (at most 10) rather than by the HTTP client,
// so that nothing the page meant for one origin reaches another: a hop to a
// different scheme, host or port takes only the page's Accept,
// Accept-Language, Content-Type and User-Agent headers, and a hop that would
// send the page's body there is not taken (that redirect is the answer).
// Answers over kMaxProxyAnswerBytes are refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/http_client.h"
#include "base/json.h"
#include "base/record.h"
#include "base/result.h"

namespace ai {

// Request headers in the order the page gave them.
struct HeaderList {
  std::vector<base::http::Header> items;
};

}  // namespace ai

namespace base {
// An object of text values, read in its members' order.
template <>
struct JsonIo<ai::HeaderList> {
  static Result<ai::HeaderList> read(const Json& v, const ReadCtx& ctx);
  static Json write(const ai::HeaderList& h);
};
}  // namespace base

namespace ai {

struct HttpRequest {
  std::string url;
  std::string method;
  std::optional<HeaderList> headers;
  std::optional<std::string> body;
  std::optional<uint64_t> timeout_ms;
};

struct HttpProxyResponse {
  uint16_t status = 0;
  std::string status_text;
  base::Json headers = base::Json::object();  // lower-case name -> last value
  std::string body;
  bool success = false;
};

inline constexpr long kDefaultProxyTimeoutMs = 30000;
inline constexpr long kMinProxyTimeoutMs = 1000;
inline constexpr long kProxyConnectTimeoutMs = 15000;
inline constexpr int kMaxRedirects = 10;
inline constexpr size_t kMaxProxyAnswerBytes = 64u * 1024u * 1024u;

// The whole exchange; every failure is one error text (see the texts in
// http_proxy.cpp). Blocking: run it on the blocking pool.
base::Result<HttpProxyResponse> proxy_http_request(const HttpRequest& request);

// The limit the exchange runs under: the given one, 30 s when absent, never below 1 s.
long effective_timeout_ms(std::optional<uint64_t> timeout_ms);

// The standard reason phrase, "<unknown status code>" when the code has none.
std::string reason_phrase(long status);

// Whether a header the page set goes on after a redirect to another origin.
bool follows_to_other_origin(std::string_view name);

// The record as the command answers it, its body moved rather than copied.
base::Json to_json(HttpProxyResponse&& response);

TESS_RECORD(HttpRequest, "HttpRequest", TESS_FIELD(url), TESS_FIELD(method), TESS_FIELD(headers),
            TESS_FIELD(body), TESS_FIELD(timeout_ms))
TESS_RECORD(HttpProxyResponse, "HttpProxyResponse", TESS_FIELD(status), TESS_FIELD(status_text),
            TESS_FIELD(headers), TESS_FIELD(body), TESS_FIELD(success))

}  // namespace ai

