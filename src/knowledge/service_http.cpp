#include "knowledge/service_http.h"

#include "base/http_client.h"

namespace knowledge {

std::string status_with_reason(long status) {
  const std::string_view phrase = base::http::standard_reason_phrase(status);
  return std::to_string(status) + " " + (phrase.empty() ? std::string("<unknown status code>") : std::string(phrase));
}

std::string redact_url(std::string_view url) {
  std::string_view rest = url;
  std::string scheme;
  size_t sep = rest.find("://");
  if (sep != std::string_view::npos) {
    scheme = std::string(rest.substr(0, sep + 3));
    rest.remove_prefix(sep + 3);
  }
  size_t cut = rest.find_first_of("?#");
  if (cut != std::string_view::npos) rest = rest.substr(0, cut);
  size_t path = rest.find('/');
  std::string_view authority = rest.substr(0, path);
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) rest.remove_prefix(at + 1);
  return scheme + std::string(rest);
}

std::string scrub_url(std::string text, std::string_view url) {
  if (url.empty()) return text;
  const std::string clean = redact_url(url);
  for (size_t pos = text.find(url); pos != std::string::npos; pos = text.find(url, pos + clean.size()))
    text.replace(pos, url.size(), clean);
  return text;
}

}  // namespace knowledge
