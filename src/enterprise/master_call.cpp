#include "enterprise/master_call.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <memory>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace enterprise {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Done = std::function<void(base::Result<base::http::Response>)>;

namespace {

constexpr size_t kMaxHeadBytes = 64 * 1024;

struct Target {
  std::string host;       // without brackets
  std::string port;
  std::string authority;  // for the Host header
  std::string path;       // path and query, "/" at least
};

base::Result<Target> split_url(const std::string& url) {
  constexpr std::string_view kScheme = "http://";
  if (url.size() < kScheme.size() ||
      !std::equal(kScheme.begin(), kScheme.end(), url.begin(),
                  [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); }))
    return base::err("Unsupported protocol (the master speaks http://): " + url);
  const std::string rest = url.substr(kScheme.size());
  const size_t end = std::min(rest.find('/'), rest.find('?'));
  Target t;
  t.authority = rest.substr(0, end);
  t.path = end == std::string::npos ? "/" : rest.substr(end);
  if (t.path.front() == '?') t.path = "/" + t.path;
  std::string_view a = t.authority;
  if (a.empty()) return base::err("URL has no host: " + url);
  if (a.front() == '[') {
    const size_t close = a.find(']');
    if (close == std::string_view::npos) return base::err("Bad IPv6 address in URL: " + url);
    t.host = std::string(a.substr(1, close - 1));
    a.remove_prefix(close + 1);
    if (!a.empty() && a.front() != ':') return base::err("Bad port in URL: " + url);
    t.port = a.empty() ? "80" : std::string(a.substr(1));
  } else {
    const size_t colon = a.rfind(':');
    t.host = std::string(a.substr(0, colon));
    t.port = colon == std::string_view::npos ? "80" : std::string(a.substr(colon + 1));
  }
  unsigned port = 0;
  auto [p, ec] = std::from_chars(t.port.data(), t.port.data() + t.port.size(), port);
  if (t.host.empty() || ec != std::errc() || p != t.port.data() + t.port.size() || port == 0 || port > 65535)
    return base::err("Bad host or port in URL: " + url);
  return t;
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

struct Head {
  base::http::Response response;
  size_t body_at = 0;
  std::optional<size_t> content_length;
  bool chunked = false;
};

base::Result<Head> parse_head(const std::string& data, size_t end) {
  Head h;
  h.body_at = end + 4;
  std::string_view text(data.data(), end);
  size_t line_end = text.find("\r\n");
  std::string_view status_line = text.substr(0, line_end);
  if (!status_line.starts_with("HTTP/")) return base::err("Invalid HTTP answer from the master");
  const size_t sp = status_line.find(' ');
  if (sp == std::string_view::npos) return base::err("Invalid HTTP status line from the master");
  std::string_view code = status_line.substr(sp + 1, 3);
  long status = 0;
  auto [p, ec] = std::from_chars(code.data(), code.data() + code.size(), status);
  if (ec != std::errc() || p != code.data() + code.size() || status < 100 || status > 999)
    return base::err("Invalid HTTP status line from the master");
  h.response.status = status;
  if (status_line.size() > sp + 5) h.response.status_text = std::string(status_line.substr(sp + 5));
  while (line_end != std::string_view::npos) {
    text.remove_prefix(line_end + 2);
    line_end = text.find("\r\n");
    std::string_view line = text.substr(0, line_end);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    base::http::Header header{lower(std::string(trim(line.substr(0, colon)))), std::string(trim(line.substr(colon + 1)))};
    if (header.name == "content-length") {
      size_t n = 0;
      auto [q, e] = std::from_chars(header.value.data(), header.value.data() + header.value.size(), n);
      if (e != std::errc() || q != header.value.data() + header.value.size())
        return base::err("Invalid Content-Length from the master");
      h.content_length = n;
    } else if (header.name == "transfer-encoding" && lower(header.value).find("chunked") != std::string::npos) {
      h.chunked = true;
    }
    h.response.headers.push_back(std::move(header));
  }
  return h;
}

// A chunked body decoded as it arrives: each byte is looked at once, and
// only the decoded body is held.
class Unchunker {
 public:
  enum class State { More, Done, Bad };

  State feed(std::string_view in) {
    while (!in.empty()) {
      if (step_ == Step::SizeLine) {
        const size_t nl = in.find('\n');
        line_.append(in.substr(0, nl));
        if (line_.size() > kMaxSizeLine) return State::Bad;
        if (nl == std::string_view::npos) return State::More;
        in.remove_prefix(nl + 1);
        if (line_.empty() || line_.back() != '\r') return State::Bad;
        line_.pop_back();
        std::string_view size_text = line_;
        if (size_t semi = size_text.find(';'); semi != std::string_view::npos) size_text = size_text.substr(0, semi);
        size_text = trim(size_text);
        size_t size = 0;
        auto [p, ec] = std::from_chars(size_text.data(), size_text.data() + size_text.size(), size, 16);
        if (size_text.empty() || ec != std::errc() || p != size_text.data() + size_text.size()) return State::Bad;
        line_.clear();
        // The trailer after the last chunk is not waited for.
        if (size == 0) return State::Done;
        left_ = size;
        step_ = Step::Data;
      } else if (step_ == Step::Data) {
        const size_t take = std::min(left_, in.size());
        body.append(in.substr(0, take));
        in.remove_prefix(take);
        left_ -= take;
        if (left_ == 0) step_ = Step::DataCr;
      } else {
        const char expected = step_ == Step::DataCr ? '\r' : '\n';
        if (in.front() != expected) return State::Bad;
        in.remove_prefix(1);
        step_ = step_ == Step::DataCr ? Step::DataLf : Step::SizeLine;
      }
    }
    return State::More;
  }

  // The body's size once the chunk on its way is in.
  size_t announced() const { return body.size() + left_; }

  std::string body;

 private:
  static constexpr size_t kMaxSizeLine = 4096;
  enum class Step { SizeLine, Data, DataCr, DataLf };
  Step step_ = Step::SizeLine;
  std::string line_;
  size_t left_ = 0;
};

struct Exchange : std::enable_shared_from_this<Exchange> {
  explicit Exchange(asio::io_context& io)
      : strand(asio::make_strand(io)), resolver(strand), socket(strand), deadline(strand) {}

  // Ends whatever is waiting once `ms` have passed since the start.
  void expire_at(long ms) {
    deadline.expires_at(started + std::chrono::milliseconds(ms));
    deadline.async_wait([self = shared_from_this(), ms](const error_code& ec) {
      if (ec) return;
      self->timed_out = true;
      self->timed_out_after = ms;
      self->resolver.cancel();
      error_code ignored;
      self->socket.close(ignored);
    });
  }

  base::Status failure(const error_code& ec) const {
    if (timed_out)
      return base::err("Operation timed out after " + std::to_string(timed_out_after) + " milliseconds with " +
                       std::to_string(received) + " bytes received");
    return base::err(ec.message());
  }

  asio::strand<asio::io_context::executor_type> strand;
  tcp::resolver resolver;
  tcp::socket socket;
  asio::steady_timer deadline;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  bool timed_out = false;
  long timed_out_after = 0;
  size_t received = 0;
};

asio::awaitable<base::Result<base::http::Response>> exchange(std::shared_ptr<Exchange> x, Target t, MasterCall call) {
  error_code ec;
  auto tok = asio::redirect_error(asio::use_awaitable, ec);
  x->expire_at(std::min(call.connect_timeout_ms, call.timeout_ms));
  auto endpoints = co_await x->resolver.async_resolve(t.host, t.port, tok);
  if (ec) co_return x->failure(ec).take_error();
  co_await asio::async_connect(x->socket, endpoints, tok);
  if (ec) co_return x->failure(ec).take_error();
  x->expire_at(call.timeout_ms);

  std::string request = call.method + " " + t.path + " HTTP/1.1\r\nHost: " + t.authority + "\r\n";
  for (const auto& h : call.headers) request += h.name + ": " + h.value + "\r\n";
  if (call.method == "POST" || !call.body.empty()) request += "Content-Length: " + std::to_string(call.body.size()) + "\r\n";
  request += "Connection: close\r\n\r\n";
  request += call.body;
  co_await asio::async_write(x->socket, asio::buffer(request), tok);
  if (ec) co_return x->failure(ec).take_error();

  // The head until it is parsed; then the body, unless it comes in chunks.
  std::string data;
  std::optional<Head> head;
  Unchunker chunks;
  const auto too_large = [&] {
    return base::err("The master's answer is larger than " + std::to_string(call.max_answer_bytes) + " bytes");
  };
  char buffer[16 * 1024];
  for (;;) {
    const size_t n = co_await x->socket.async_read_some(asio::buffer(buffer), tok);
    x->received += n;
    const std::string_view arrived(buffer, n);
    auto state = Unchunker::State::More;
    if (!head) {
      const size_t searched = data.size() < 3 ? 0 : data.size() - 3;
      data.append(arrived);
      const size_t end = data.find("\r\n\r\n", searched);
      if (end == std::string::npos) {
        if (data.size() > kMaxHeadBytes) co_return base::err("The master's answer head is too large");
      } else {
        auto parsed = parse_head(data, end);
        if (!parsed.ok()) co_return std::move(parsed).take_error();
        head = std::move(parsed).value();
        if (head->content_length && *head->content_length > call.max_answer_bytes) co_return too_large();
        data.erase(0, head->body_at);
        if (head->chunked) {
          state = chunks.feed(data);
          data = std::string();
        }
      }
    } else if (head->chunked) {
      state = chunks.feed(arrived);
    } else {
      data.append(arrived);
    }
    if (head && head->chunked) {
      if (chunks.announced() > call.max_answer_bytes) co_return too_large();
      if (state == Unchunker::State::Bad) co_return base::err("Invalid chunked answer from the master");
      if (state == Unchunker::State::Done) {
        head->response.body = std::move(chunks.body);
        co_return std::move(head->response);
      }
    } else if (head) {
      if (data.size() > call.max_answer_bytes) co_return too_large();
      if (head->content_length && data.size() >= *head->content_length) break;
    }
    if (ec == asio::error::eof) {
      if (!head) co_return base::err("The master closed the connection before answering");
      if (head->content_length || head->chunked) co_return base::err("The master's answer was cut short");
      break;
    }
    if (ec) co_return x->failure(ec).take_error();
  }
  if (head->content_length) data.resize(*head->content_length);
  head->response.body = std::move(data);
  co_return std::move(head->response);
}

asio::awaitable<void> run(std::shared_ptr<Exchange> x, Target t, MasterCall call, std::shared_ptr<Done> done) {
  auto r = co_await exchange(x, std::move(t), std::move(call));
  x->deadline.cancel();
  error_code ignored;
  x->socket.close(ignored);
  auto d = std::move(*done);
  *done = nullptr;
  d(std::move(r));
}

}  // namespace

void call_master_async(asio::io_context& io, MasterCall call, Done done) {
  auto target = split_url(call.url);
  if (!target.ok()) return done(std::move(target).take_error());
  if (auto checked = base::http::check_headers(call.headers); !checked.ok()) return done(std::move(checked).take_error());
  auto x = std::make_shared<Exchange>(io);
  auto once = std::make_shared<Done>(std::move(done));
  asio::co_spawn(x->strand, run(x, std::move(target).value(), std::move(call), once), [x, once](std::exception_ptr e) {
    // Only when the exchange ended by an exception before answering.
    if (e && *once) {
      auto d = std::move(*once);
      *once = nullptr;
      d(base::err("The exchange with the master failed"));
    }
  });
}

}  // namespace enterprise
