#include "base/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>

namespace base::http {
namespace {

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool bad_byte(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

struct Sink {
  Response* response;
  std::size_t max_body = 0;
  bool too_large = false;
  Exchange* exchange = nullptr;
  bool head_only = false;
  long line_status = 0;  // status of the head being read
};

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t len = size * n;
  if (sink->max_body != 0 && sink->response->body.size() + len > sink->max_body) {
    sink->too_large = true;
    return 0;  // aborts the transfer
  }
  sink->response->body.append(data, len);
  return len;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t len = size * n;
  std::string_view line(data, len);
  Response& r = *sink->response;
  if (line.rfind("HTTP/", 0) == 0) {
    // A new status line (interim 1xx answers, or a followed redirect): keep
    // only the final answer's headers.
    r.headers.clear();
    r.status_text.clear();
    sink->line_status = 0;
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      auto rest = line.substr(sp + 1);
      sink->line_status = std::strtol(std::string(rest.substr(0, 3)).c_str(), nullptr, 10);
      auto sp2 = rest.find(' ');
      if (sp2 != std::string_view::npos) r.status_text = std::string(trim_ows(rest.substr(sp2 + 1)));
    }
    return len;
  }
  if (trim_ows(line).empty()) {
    if (sink->line_status >= 200 && sink->exchange) {
      sink->exchange->head_received = true;
      sink->exchange->status = sink->line_status;
    }
    // A declared length over the limit fails before any of the body is
    // held; one within it is room made once rather than grown into.
    if (const std::string* declared = sink->line_status >= 200 && !sink->head_only ? r.header("content-length") : nullptr) {
      char* end = nullptr;
      const unsigned long long n = std::strtoull(declared->c_str(), &end, 10);
      if (end != declared->c_str() && *end == '\0') {
        if (sink->max_body != 0 && n > sink->max_body) {
          sink->too_large = true;
          return 0;  // aborts the transfer
        }
        r.body.reserve(static_cast<size_t>(n));
      }
    }
    return len;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return len;  // folded junk
  r.headers.push_back({lower(trim_ows(line.substr(0, colon))), std::string(trim_ows(line.substr(colon + 1)))});
  return len;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

const std::string* Response::header(std::string_view lower_name) const {
  for (const auto& h : headers) {
    if (h.name == lower_name) return &h.value;
  }
  return nullptr;
}

Status check_headers(const std::vector<Header>& headers) {
  for (const auto& h : headers) {
    if (h.name.empty()) return err("HTTP 请求头名称为空");
    for (unsigned char c : h.name) {
      if (bad_byte(c) || c == ':' || c == ' ' || c == '\t') {
        return err("HTTP 请求头名称含有非法字符");
      }
    }
    for (unsigned char c : h.value) {
      if (bad_byte(c)) return err("HTTP 请求头 " + h.name + " 的值含有控制字符");
    }
  }
  return {};
}

Result<Response> send(const Request& request) {
  Exchange ignored;
  return send(request, ignored);
}

namespace {
// Called by curl during the exchange (about once a second when idle).
int on_progress(void* abort, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(abort)->load() ? 1 : 0;
}
}  // namespace

Result<Response> send(const Request& request, Exchange& exchange) {
  exchange = Exchange{};
  TESS_TRY(check_headers(request.headers));
  for (unsigned char c : request.url) {
    if (c <= 0x20 || c == 0x7F) return err("HTTP 请求地址含有空白或控制字符");
  }
  global_init_once();

  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return err("HTTP 客户端初始化失败");
  CURL* c = curl.get();

  Response response;
  Sink sink{&response, request.max_body_bytes, false, &exchange};
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_slist* raw_list = nullptr;
  bool has_expect = false, has_type = false;
  for (const auto& h : request.headers) {
    if (lower(h.name) == "expect") has_expect = true;
    if (lower(h.name) == "content-type") has_type = true;
    // "Name;" is curl's way of sending a header with an empty value.
    std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    raw_list = curl_slist_append(raw_list, line.c_str());
  }
  // No "Expect: 100-continue" round trip on bodies unless asked for.
  if (!has_expect) raw_list = curl_slist_append(raw_list, "Expect:");
  // Nor a form content type the caller never asked for.
  if (!has_type) raw_list = curl_slist_append(raw_list, "Content-Type:");
  std::unique_ptr<curl_slist, SlistDeleter> header_list(raw_list);

  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, request.timeout_ms);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, request.connect_timeout_ms);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (const char* ca = std::getenv("TESSALINE_CA_FILE"); ca != nullptr && *ca != '\0') {
    curl_easy_setopt(c, CURLOPT_CAINFO, ca);
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &sink);

  const std::string method = request.method.empty() ? std::string("GET") : request.method;
  const bool body_method = method == "POST" || method == "PUT" || method == "PATCH";
  sink.head_only = method == "HEAD";
  if (method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (method != "GET") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (!request.body.empty() || body_method) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    if (method == "GET") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "GET");
  }

  if (request.abort) {
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, request.abort);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  }

  CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    if (rc == CURLE_ABORTED_BY_CALLBACK && request.abort && request.abort->load()) return err("请求已中止");
    if (sink.too_large) {
      exchange.too_large = true;
      return err("HTTP 响应体超过上限 " + std::to_string(request.max_body_bytes) + " 字节");
    }
    std::string msg = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r')) msg.pop_back();
    return err(msg);
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  response.status = status;
  char* eff = nullptr;
  if (curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff != nullptr) {
    response.effective_url = eff;
  }
  return response;
}

namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::string url_error(CURLUcode rc) { return std::string("URL 无法解析: ") + curl_url_strerror(rc); }

}  // namespace

Result<std::string> resolve_reference(const std::string& base_url, const std::string& reference) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return err("URL 无法解析: 内存不足");
  if (auto rc = curl_url_set(u.get(), CURLUPART_URL, base_url.c_str(), 0); rc != CURLUE_OK) return err(url_error(rc));
  if (auto rc = curl_url_set(u.get(), CURLUPART_URL, reference.c_str(), CURLU_NON_SUPPORT_SCHEME);
      rc != CURLUE_OK)
    return err(url_error(rc));
  char* out = nullptr;
  if (auto rc = curl_url_get(u.get(), CURLUPART_URL, &out, 0); rc != CURLUE_OK) return err(url_error(rc));
  std::string text(out);
  curl_free(out);
  return text;
}

Result<std::string> origin_of(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return err("URL 无法解析: 内存不足");
  if (auto rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME); rc != CURLUE_OK)
    return err(url_error(rc));
  std::string parts[3];
  const CURLUPart which[3] = {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT};
  for (int i = 0; i < 3; ++i) {
    char* out = nullptr;
    auto rc = curl_url_get(u.get(), which[i], &out, i == 2 ? CURLU_DEFAULT_PORT : 0);
    if (rc == CURLUE_OK && out != nullptr) {
      parts[i] = out;
      curl_free(out);
    } else if (!(i == 2 && rc == CURLUE_NO_PORT)) {
      return err(url_error(rc));
    }
  }
  return lower(parts[0]) + "://" + lower(parts[1]) + ":" + parts[2];
}

std::string_view standard_reason_phrase(long status) {
  static const std::pair<long, std::string_view> reasons[] = {
      {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {200, "OK"},
      {201, "Created"}, {202, "Accepted"}, {203, "Non Authoritative Information"},
      {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
      {208, "Already Reported"}, {226, "IM Used"}, {300, "Multiple Choices"},
      {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"}, {304, "Not Modified"},
      {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
      {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
      {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"},
      {410, "Gone"}, {411, "Length Required"}, {412, "Precondition Failed"},
      {413, "Payload Too Large"}, {414, "URI Too Long"}, {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"}, {417, "Expectation Failed"}, {418, "I'm a teapot"},
      {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"},
      {424, "Failed Dependency"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
      {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"}, {500, "Internal Server Error"},
      {501, "Not Implemented"}, {502, "Bad Gateway"}, {503, "Service Unavailable"},
      {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
      {510, "Not Extended"}, {511, "Network Authentication Required"}};
  for (const auto& [code, text] : reasons)
    if (code == status) return text;
  return {};
}

}  // namespace base::http
