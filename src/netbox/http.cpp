#include "netbox/http.h"

#include <utility>

#include "base/text.h"

namespace netbox {

Answer perform(const Call& call) {
  Answer out;
  base::http::Request req;
  req.method = call.method;
  req.url = call.url;
  req.headers = call.headers;
  req.body = call.body;
  req.connect_timeout_ms = call.connect_timeout_ms;
  req.timeout_ms = call.timeout_ms;
  req.follow_redirects = false;
  req.abort = call.abort;
  if (!base::http::check_headers(req.headers).ok()) {
    out.outcome = Answer::Outcome::NotSent;
    return out;
  }
  base::http::Exchange exchange;
  auto r = base::http::send(req, exchange);
  if (!r.ok()) {
    out.outcome = exchange.head_received ? Answer::Outcome::BodyUnreadable : Answer::Outcome::NotSent;
    out.status = exchange.status;
    return out;
  }
  out.status = r->status;
  out.text = base::utf8_valid(r->body) ? std::move(r->body) : base::utf8_lossy(r->body);
  return out;
}

std::string status_text(long status) {
  std::string_view reason = base::http::standard_reason_phrase(status);
  return std::to_string(status) + " " + (reason.empty() ? "<unknown status code>" : std::string(reason));
}

std::string_view preview_bytes(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  size_t end = max_bytes;
  // Back off over continuation bytes to the start of the cut character.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string loggable_url(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos) return std::string(url);
  size_t start = sep + 3;
  size_t end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  size_t at = url.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, start)) + "***" + std::string(url.substr(start + at));
}

std::string encode_query_value(std::string_view value) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : value) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

}  // namespace netbox
