#include "base/http_client.h"

#include <curl/curl.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <map>

#include "base/http_async.h"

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

// One exchange's curl handle and everything it points into; it stays put
// (not moved) while curl holds it.
struct Transfer {
  explicit Transfer(const Request& r) : request(r) {}
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  const Request& request;
  Response response;
  Exchange exchange;
  Sink sink{&response, 0, false, &exchange};
  char errbuf[CURL_ERROR_SIZE] = {0};
  std::unique_ptr<CURL, CurlDeleter> curl;
  std::unique_ptr<curl_slist, SlistDeleter> header_list;
  std::string method;
};

// Checks the request and sets the handle up; nothing is sent yet.
Status prepare(Transfer& t) {
  const Request& request = t.request;
  TESS_TRY(check_headers(request.headers));
  for (unsigned char c : request.url) {
    if (c <= 0x20 || c == 0x7F) return err("HTTP 请求地址含有空白或控制字符");
  }
  global_init_once();

  t.curl.reset(curl_easy_init());
  if (!t.curl) return err("HTTP 客户端初始化失败");
  CURL* c = t.curl.get();
  t.sink.max_body = request.max_body_bytes;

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
  t.header_list.reset(raw_list);

  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, t.errbuf);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, request.timeout_ms);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, request.connect_timeout_ms);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (const char* ca = std::getenv("TESSALINE_CA_FILE"); ca != nullptr && *ca != '\0') {
    curl_easy_setopt(c, CURLOPT_CAINFO, ca);
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, t.header_list.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t.sink);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t.sink);

  t.method = request.method.empty() ? std::string("GET") : request.method;
  const std::string& method = t.method;
  const bool body_method = method == "POST" || method == "PUT" || method == "PATCH";
  t.sink.head_only = method == "HEAD";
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
  return {};
}

// The answer once curl is done with the handle.
Result<Response> finish(Transfer& t, CURLcode rc) {
  const Request& request = t.request;
  CURL* c = t.curl.get();
  if (rc != CURLE_OK) {
    if (rc == CURLE_ABORTED_BY_CALLBACK && request.abort && request.abort->load()) return err("请求已中止");
    if (t.sink.too_large) {
      t.exchange.too_large = true;
      return err("HTTP 响应体超过上限 " + std::to_string(request.max_body_bytes) + " 字节");
    }
    std::string msg = t.errbuf[0] != '\0' ? std::string(t.errbuf) : std::string(curl_easy_strerror(rc));
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r')) msg.pop_back();
    return err(msg);
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  t.response.status = status;
  char* eff = nullptr;
  if (curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff != nullptr) {
    t.response.effective_url = eff;
  }
  return std::move(t.response);
}

}  // namespace

Result<Response> send(const Request& request, Exchange& exchange) {
  exchange = Exchange{};
  Transfer t(request);
  TESS_TRY(prepare(t));
  CURLcode rc = curl_easy_perform(t.curl.get());
  auto result = finish(t, rc);
  exchange = t.exchange;
  return result;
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

// ---- the same exchanges on an io_context ----
//
// One curl multi handle per io_context, driven through curl's socket and
// timer callbacks: Asio waits on curl's sockets and on one timer, and every
// touch of the multi handle runs on one strand.

namespace {

namespace asio = boost::asio;

struct AsyncEntry {
  explicit AsyncEntry(Request r, AsyncDone d) : request(std::move(r)), transfer(request), done(std::move(d)) {}
  Request request;
  Transfer transfer;
  AsyncDone done;
};

struct Multi;

struct Watched {
  Watched(asio::io_context& io, curl_socket_t fd) : descriptor(io, fd), fd(fd) {}
  asio::posix::stream_descriptor descriptor;  // curl's socket, never closed by us
  curl_socket_t fd;
  int want = 0;
  bool reading = false;
  bool writing = false;
  bool gone = false;
};

struct Multi : std::enable_shared_from_this<Multi> {
  explicit Multi(asio::io_context& io) : io(io), strand(asio::make_strand(io)), timer(io) {
    global_init_once();
    multi = curl_multi_init();
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Multi::on_socket);
    curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Multi::on_timer);
    curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
  }

  asio::io_context& io;
  asio::strand<asio::io_context::executor_type> strand;
  asio::steady_timer timer;
  CURLM* multi = nullptr;
  std::map<uint64_t, std::unique_ptr<AsyncEntry>> entries;
  std::map<curl_socket_t, std::shared_ptr<Watched>> sockets;
  bool closed = false;

  static int on_socket(CURL*, curl_socket_t fd, int what, void* self, void*) {
    auto* m = static_cast<Multi*>(self);
    if (what == CURL_POLL_REMOVE) {
      auto it = m->sockets.find(fd);
      if (it != m->sockets.end()) {
        it->second->gone = true;
        boost::system::error_code ignored;
        it->second->descriptor.cancel(ignored);
        (void)it->second->descriptor.release();
        m->sockets.erase(it);
      }
      return 0;
    }
    auto& w = m->sockets[fd];
    if (!w) w = std::make_shared<Watched>(m->io, fd);
    w->want = what;
    m->arm(w);
    return 0;
  }

  static int on_timer(CURLM*, long ms, void* self) {
    auto* m = static_cast<Multi*>(self);
    if (ms < 0) {
      m->timer.cancel();
      return 0;
    }
    m->timer.expires_after(std::chrono::milliseconds(ms));
    m->timer.async_wait(asio::bind_executor(m->strand, [weak = m->weak_from_this()](boost::system::error_code ec) {
      auto self = weak.lock();
      if (ec || !self || self->closed) return;
      self->act(CURL_SOCKET_TIMEOUT, 0);
    }));
    return 0;
  }

  void arm(const std::shared_ptr<Watched>& w) {
    if ((w->want & CURL_POLL_IN) && !w->reading) {
      w->reading = true;
      w->descriptor.async_wait(asio::posix::descriptor_base::wait_read,
                               asio::bind_executor(strand, [self = shared_from_this(), w](boost::system::error_code ec) {
                                 w->reading = false;
                                 if (ec || w->gone || self->closed) return;
                                 self->act(w->fd, CURL_CSELECT_IN);
                                 if (!w->gone) self->arm(w);
                               }));
    }
    if ((w->want & CURL_POLL_OUT) && !w->writing) {
      w->writing = true;
      w->descriptor.async_wait(asio::posix::descriptor_base::wait_write,
                               asio::bind_executor(strand, [self = shared_from_this(), w](boost::system::error_code ec) {
                                 w->writing = false;
                                 if (ec || w->gone || self->closed) return;
                                 self->act(w->fd, CURL_CSELECT_OUT);
                                 if (!w->gone) self->arm(w);
                               }));
    }
  }

  void act(curl_socket_t fd, int events) {
    int running = 0;
    curl_multi_socket_action(multi, fd, events, &running);
    collect();
  }

  // Hands every finished exchange its answer.
  void collect() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      char* priv = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &priv);
      const auto id = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(priv));
      const CURLcode rc = msg->data.result;
      auto it = entries.find(id);
      if (it == entries.end()) continue;
      std::unique_ptr<AsyncEntry> entry = std::move(it->second);
      entries.erase(it);
      curl_multi_remove_handle(multi, entry->transfer.curl.get());
      auto result = finish(entry->transfer, rc);
      deliver(std::move(entry), std::move(result));
    }
  }

  void deliver(std::unique_ptr<AsyncEntry> entry, Result<Response> result) {
    // The caller's code runs outside curl's callbacks and off the strand.
    asio::post(io, [entry = std::shared_ptr<AsyncEntry>(std::move(entry)), result = std::move(result)]() mutable {
      entry->done(std::move(result), entry->transfer.exchange);
    });
  }

  void start(uint64_t id, std::unique_ptr<AsyncEntry> entry) {
    if (closed) return;
    if (auto ready = prepare(entry->transfer); !ready.ok()) return deliver(std::move(entry), err(ready.error()));
    CURL* c = entry->transfer.curl.get();
    curl_easy_setopt(c, CURLOPT_PRIVATE, reinterpret_cast<char*>(static_cast<uintptr_t>(id)));
    entries.emplace(id, std::move(entry));
    if (curl_multi_add_handle(multi, c) != CURLM_OK) {
      auto e = std::move(entries[id]);
      entries.erase(id);
      deliver(std::move(e), err("HTTP 客户端初始化失败"));
    }
  }

  void cancel(uint64_t id) {
    auto it = entries.find(id);
    if (it == entries.end()) return;
    std::unique_ptr<AsyncEntry> entry = std::move(it->second);
    entries.erase(it);
    curl_multi_remove_handle(multi, entry->transfer.curl.get());
    deliver(std::move(entry), err("请求已中止"));
  }

  // The io_context ends: every exchange is dropped without an answer, and
  // curl's sockets are let go before Asio's reactor goes.
  void close() {
    closed = true;
    timer.cancel();
    for (auto& [id, entry] : entries) curl_multi_remove_handle(multi, entry->transfer.curl.get());
    entries.clear();
    for (auto& [fd, w] : sockets) {
      w->gone = true;
      boost::system::error_code ignored;
      w->descriptor.cancel(ignored);
      (void)w->descriptor.release();
    }
    sockets.clear();
    curl_multi_cleanup(multi);
    multi = nullptr;
  }
};

// Holds the io_context's one Multi for as long as the io_context lives.
class MultiService : public asio::execution_context::service {
 public:
  using key_type = MultiService;
  static inline asio::execution_context::id id;
  explicit MultiService(asio::io_context& io) : service(io), multi_(std::make_shared<Multi>(io)) {}
  std::shared_ptr<Multi> multi() { return multi_; }

 private:
  void shutdown() override {
    if (multi_) multi_->close();
    multi_.reset();
  }
  std::shared_ptr<Multi> multi_;
};

class PendingExchange : public Pending {
 public:
  PendingExchange(std::weak_ptr<Multi> multi, uint64_t id) : multi_(std::move(multi)), id_(id) {}
  void cancel() override {
    auto m = multi_.lock();
    if (!m) return;
    asio::post(m->strand, [m, id = id_] {
      if (!m->closed) m->cancel(id);
    });
  }

 private:
  std::weak_ptr<Multi> multi_;
  uint64_t id_;
};

}  // namespace

std::shared_ptr<Pending> send_async(asio::io_context& io, Request request, AsyncDone done) {
  std::shared_ptr<Multi> m = asio::use_service<MultiService>(io).multi();
  request.abort = nullptr;
  auto entry = std::make_unique<AsyncEntry>(std::move(request), std::move(done));
  static std::atomic<uint64_t> ids{1};
  const uint64_t id = ids.fetch_add(1);
  asio::post(m->strand, [m, id, entry = std::move(entry)]() mutable { m->start(id, std::move(entry)); });
  return std::make_shared<PendingExchange>(m, id);
}

}  // namespace base::http
