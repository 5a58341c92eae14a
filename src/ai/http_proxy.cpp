#include "ai/http_proxy.h"

#include <algorithm>
#include <chrono>

#include "base/charset.h"
#include "base/text.h"

namespace base {

Result<ai::HeaderList> JsonIo<ai::HeaderList>::read(const Json& v, const ReadCtx& ctx) {
  if (!v.is_object()) return detail::invalid_type(ctx, v, "a map");
  ai::HeaderList out;
  for (auto it = v.begin(); it != v.end(); ++it) {
    auto value = JsonIo<std::string>::read(it.value(), ctx.child(it.key()));
    if (!value.ok()) return std::move(value).take_error();
    out.items.push_back({it.key(), std::move(value).value()});
  }
  return out;
}

Json JsonIo<ai::HeaderList>::write(const ai::HeaderList& h) {
  Json out = Json::object();
  for (const auto& x : h.items) out[x.name] = x.value;
  return out;
}

}  // namespace base

namespace ai {
namespace {

using Clock = std::chrono::steady_clock;

std::string send_failed(std::string_view why) { return "Failed to send HTTP request: " + std::string(why); }
std::string read_failed(std::string_view why) { return "Failed to read response body: " + std::string(why); }
constexpr const char* kAnswerTooLarge = "the answer is larger than 64 MiB, the most the proxy takes";

// "http" or "https" (lower-cased), or an error text for anything else.
base::Result<std::string> scheme_of(std::string_view url) {
  auto colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return base::err("relative URL without a base");
  std::string scheme = base::ascii_lower(url.substr(0, colon));
  for (char c : scheme) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))
      return base::err("relative URL without a base");
  }
  if (scheme != "http" && scheme != "https") return base::err("URL scheme is not allowed: " + scheme);
  return scheme;
}

bool header_value_visible(std::string_view v) {
  return std::all_of(v.begin(), v.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c <= 0x7E);
  });
}

// The charset parameter of a Content-Type value, quotes removed; empty when none.
std::string charset_of(std::string_view content_type) {
  size_t pos = 0;
  while ((pos = content_type.find(';', pos)) != std::string_view::npos) {
    ++pos;
    auto end = content_type.find(';', pos);
    std::string_view param = content_type.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    while (!param.empty() && (param.front() == ' ' || param.front() == '\t')) param.remove_prefix(1);
    auto eq = param.find('=');
    if (eq == std::string_view::npos) continue;
    std::string name = base::ascii_lower(param.substr(0, eq));
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    if (name != "charset") continue;
    std::string_view value = param.substr(eq + 1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return std::string(value);
  }
  return {};
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool is_body_header(const std::string& lower_name) {
  return lower_name == "content-type" || lower_name == "content-length" || lower_name == "content-encoding" ||
         lower_name == "transfer-encoding";
}

// The answer moved into the record: the body is held once (decoding a UTF-8
// body keeps the same bytes).
HttpProxyResponse to_record(base::http::Response&& r) {
  HttpProxyResponse out;
  out.status = static_cast<uint16_t>(r.status);
  out.status_text = reason_phrase(r.status);
  for (const auto& h : r.headers) {
    if (header_value_visible(h.value)) out.headers[h.name] = h.value;  // the last one wins
  }
  const std::string* type = r.header("content-type");
  const std::string charset = type ? charset_of(*type) : std::string();
  out.body = base::decode_text_body(std::move(r.body), charset);
  out.success = r.status >= 200 && r.status <= 299;
  return out;
}

}  // namespace

long effective_timeout_ms(std::optional<uint64_t> timeout_ms) {
  if (!timeout_ms) return kDefaultProxyTimeoutMs;
  constexpr uint64_t kCeiling = 24ull * 3600 * 1000;  // keeps the value inside curl's long
  return static_cast<long>(std::clamp<uint64_t>(*timeout_ms, kMinProxyTimeoutMs, kCeiling));
}

bool follows_to_other_origin(std::string_view name) {
  const std::string n = base::ascii_lower(name);
  return n == "accept" || n == "accept-language" || n == "content-type" || n == "user-agent";
}

base::Json to_json(HttpProxyResponse&& r) {
  base::Json out = base::Json::object();
  out["status"] = r.status;
  out["status_text"] = std::move(r.status_text);
  out["headers"] = std::move(r.headers);
  out["body"] = std::move(r.body);
  out["success"] = r.success;
  return out;
}

std::string reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

base::Result<HttpProxyResponse> proxy_http_request(const HttpRequest& request) {
  const long limit_ms = effective_timeout_ms(request.timeout_ms);
  const auto deadline = Clock::now() + std::chrono::milliseconds(limit_ms);

  std::string method = request.method;
  for (auto& c : method) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (method != "GET" && method != "POST" && method != "PUT" && method != "PATCH" && method != "DELETE") {
    return base::err("Unsupported HTTP method: " + request.method);
  }

  base::http::Request hop;
  hop.method = method;
  hop.url = request.url;
  bool has_agent = false, has_accept = false;
  if (request.headers) {
    for (const auto& h : request.headers->items) {
      const std::string n = base::ascii_lower(h.name);
      has_agent = has_agent || n == "user-agent";
      has_accept = has_accept || n == "accept";
      hop.headers.push_back(h);
    }
  }
  if (!has_agent) hop.headers.push_back({"User-Agent", "Tessaline/1.0"});
  if (!has_accept) hop.headers.push_back({"Accept", "*/*"});
  if (request.body) hop.body = *request.body;
  // Refused before anything is sent.
  if (auto ok = base::http::check_headers(hop.headers); !ok.ok()) return base::err(send_failed(ok.error()));

  for (int redirects = 0;; ++redirects) {
    auto scheme = scheme_of(hop.url);
    if (!scheme.ok()) return base::err(send_failed(scheme.error()));
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return base::err(send_failed("operation timed out after " + std::to_string(limit_ms) + " ms"));
    hop.timeout_ms = static_cast<long>(left);
    hop.connect_timeout_ms = std::min<long>(kProxyConnectTimeoutMs, static_cast<long>(left));
    hop.follow_redirects = false;

    hop.max_body_bytes = kMaxProxyAnswerBytes;

    base::http::Exchange exchange;
    auto answer = base::http::send(hop, exchange);
    if (!answer.ok()) {
      if (exchange.too_large) return base::err(read_failed(kAnswerTooLarge));
      return base::err(exchange.head_received ? read_failed(answer.error()) : send_failed(answer.error()));
    }
    const std::string* location = answer->header("location");
    if (!is_redirect(answer->status) || location == nullptr) return to_record(std::move(answer).value());

    if (redirects == kMaxRedirects) {
      return base::err(send_failed("too many redirects (more than " + std::to_string(kMaxRedirects) + ")"));
    }
    auto next = base::http::resolve_reference(hop.url, *location);
    if (!next.ok()) return base::err(send_failed("redirect: " + next.error()));
    auto here = base::http::origin_of(hop.url);
    auto there = base::http::origin_of(*next);
    const bool same_origin = here.ok() && there.ok() && *here == *there;

    const bool to_get = (answer->status == 303 && hop.method != "GET") ||
                        ((answer->status == 301 || answer->status == 302) && hop.method == "POST");
    // The body the page sent stays with the origin it was meant for: a
    // redirect that would repeat it elsewhere is the answer instead.
    if (!same_origin && !to_get && !hop.body.empty()) return to_record(std::move(answer).value());
    std::vector<base::http::Header> kept;
    for (auto& h : hop.headers) {
      const std::string n = base::ascii_lower(h.name);
      if (!same_origin && !follows_to_other_origin(n)) continue;
      if (to_get && is_body_header(n)) continue;
      kept.push_back(std::move(h));
    }
    hop.headers = std::move(kept);
    if (to_get) {
      hop.method = "GET";
      hop.body.clear();
    }
    hop.url = *std::move(next);
  }
}

}  // namespace ai
