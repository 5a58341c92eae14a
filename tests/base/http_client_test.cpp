#include "base/http_client.h"
#include "base/http_async.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <memory>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// A one-connection-at-a-time HTTP/1.1 peer on 127.0.0.1 (a free port) that
// records each raw request and answers with the bytes the test gives.
class LoopbackPeer {
 public:
  using Reply = std::function<std::string(const std::string& raw)>;

  explicit LoopbackPeer(Reply reply) : reply_(std::move(reply)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd_, 8), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~LoopbackPeer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int port() const { return port_; }
  std::vector<std::string> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }
  int connections() const { return connections_; }

 private:
  void run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      ++connections_;
      std::string raw = read_request(c);
      {
        std::lock_guard lock(mu_);
        requests_.push_back(raw);
      }
      std::string out = reply_(raw);
      size_t off = 0;
      while (off < out.size()) {
        ssize_t n = ::send(c, out.data() + off, out.size() - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
      }
      ::close(c);
    }
  }
  std::string read_request(int c) {
    std::string raw;
    char buf[4096];
    size_t want = std::string::npos;
    for (int rounds = 0; rounds < 1000; ++rounds) {
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, 300) <= 0) break;
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      raw.append(buf, static_cast<size_t>(n));
      auto end = raw.find("\r\n\r\n");
      if (end != std::string::npos && want == std::string::npos) {
        size_t body_len = 0;
        auto cl = raw.find("Content-Length: ");
        if (cl != std::string::npos && cl < end) body_len = std::stoul(raw.substr(cl + 16));
        want = end + 4 + body_len;
      }
      if (want != std::string::npos && raw.size() >= want) break;
    }
    return raw;
  }

  Reply reply_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::mutex mu_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

std::string answer(const std::string& status_line, const std::string& headers, const std::string& body) {
  return "HTTP/1.1 " + status_line + "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

TEST(HttpClient, SendsHeadersInOrderAndReadsTheWholeAnswer) {
  const std::string body("a\0b\xff", 4);
  LoopbackPeer peer([&](const std::string&) {
    return answer("299 Odd Reason Here", "X-First: 1\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2\r\n", body);
  });
  base::http::Request req;
  req.url = peer.url("/api/x/?q=1");
  req.headers = {{"Zeta", "last-looking"}, {"Authorization", "Token abc"}, {"Alpha", "tab\there"}};
  auto r = base::http::send(req);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->status, 299);
  EXPECT_EQ(r->status_text, "Odd Reason Here");
  EXPECT_EQ(r->body, body);
  EXPECT_EQ(r->effective_url, req.url);
  std::vector<std::string> names;
  for (const auto& h : r->headers) names.push_back(h.name);
  EXPECT_EQ(names, (std::vector<std::string>{"x-first", "set-cookie", "set-cookie", "content-length", "connection"}));
  ASSERT_NE(r->header("set-cookie"), nullptr);
  EXPECT_EQ(*r->header("set-cookie"), "a=1");
  EXPECT_EQ(r->header("X-First"), nullptr);  // look-ups take lower-case names

  auto reqs = peer.requests();
  ASSERT_EQ(reqs.size(), 1u);
  const std::string& raw = reqs[0];
  EXPECT_EQ(raw.rfind("GET /api/x/?q=1 HTTP/1.1\r\n", 0), 0u) << raw;
  auto z = raw.find("Zeta: last-looking\r\n");
  auto a = raw.find("Authorization: Token abc\r\n");
  auto t = raw.find("Alpha: tab\there\r\n");
  ASSERT_NE(z, std::string::npos);
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(t, std::string::npos);
  EXPECT_LT(z, a);
  EXPECT_LT(a, t);
}

TEST(HttpClient, SendsMethodAndBody) {
  LoopbackPeer peer([](const std::string&) { return answer("201 Created", "", "{}"); });
  struct Case {
    std::string method;
    std::string body;
    std::string expect_start;
  };
  const std::vector<Case> cases = {
      {"POST", "{\"a\":1}", "POST /p HTTP/1.1"},
      {"PATCH", "x=1", "PATCH /p HTTP/1.1"},
      {"DELETE", "", "DELETE /p HTTP/1.1"},
      {"POST", "", "POST /p HTTP/1.1"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    base::http::Request req;
    req.method = cases[i].method;
    req.url = peer.url("/p");
    req.body = cases[i].body;
    auto r = base::http::send(req);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->status, 201);
    auto raw = peer.requests().at(i);
    EXPECT_EQ(raw.rfind(cases[i].expect_start, 0), 0u) << raw;
    EXPECT_EQ(raw.find("Expect:"), std::string::npos) << raw;
    EXPECT_EQ(raw.find("Content-Type:"), std::string::npos) << raw;
    auto end = raw.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(raw.substr(end + 4), cases[i].body);
    if (cases[i].method == "POST") {
      EXPECT_NE(raw.find("Content-Length: " + std::to_string(cases[i].body.size()) + "\r\n"), std::string::npos);
    }
  }
}

TEST(HttpClient, DoesNotFollowRedirectsByDefault) {
  LoopbackPeer target([](const std::string&) { return answer("200 OK", "", "moved here"); });
  LoopbackPeer peer([&](const std::string&) {
    return answer("302 Found", "Location: " + target.url("/elsewhere") + "\r\n", "");
  });
  base::http::Request req;
  req.url = peer.url("/start");
  req.headers = {{"Authorization", "Token secret"}};
  auto r = base::http::send(req);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(r->effective_url, req.url);
  ASSERT_NE(r->header("location"), nullptr);
  EXPECT_EQ(target.connections(), 0);

  req.follow_redirects = true;
  auto followed = base::http::send(req);
  ASSERT_TRUE(followed.ok()) << followed.error();
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->body, "moved here");
  EXPECT_EQ(followed->effective_url, target.url("/elsewhere"));
}

TEST(HttpClient, RefusesControlBytesBeforeConnecting) {
  LoopbackPeer peer([](const std::string&) { return answer("200 OK", "", ""); });
  const std::vector<base::http::Header> bad = {
      {"Authorization", "Token abc\r\nX-Injected: 1"},
      {"Authorization", std::string("a\0b", 3)},
      {"Authorization", "a\x01"},
      {"Authorization", "a\x1f"},
      {"Authorization", "a\x7f"},
      {"Bad Name", "v"},
      {"Bad:Name", "v"},
      {"", "v"},
  };
  for (const auto& h : bad) {
    base::http::Request req;
    req.url = peer.url("/");
    req.headers = {{"X-Fine", "ok"}, h};
    auto r = base::http::send(req);
    ASSERT_FALSE(r.ok()) << h.name;
    EXPECT_EQ(r.error().find("abc"), std::string::npos) << r.error();
  }
  EXPECT_EQ(peer.connections(), 0);
  EXPECT_TRUE(base::http::check_headers({{"Authorization", "Token\tabc ~"}}).ok());
}

TEST(HttpClient, FailuresCarryCurlsMessage) {
  // A port that was free a moment ago: nothing listens there any more.
  int closed_port = 0;
  { LoopbackPeer gone([](const std::string&) { return std::string(); }); closed_port = gone.port(); }
  base::http::Request req;
  req.url = "http://127.0.0.1:" + std::to_string(closed_port) + "/";
  req.connect_timeout_ms = 2000;
  auto refused = base::http::send(req);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("onnect"), std::string::npos) << refused.error();

  // TLS spoken to a plain-HTTP peer fails the handshake; never falls back.
  LoopbackPeer plain([](const std::string&) { return answer("200 OK", "", "plain"); });
  base::http::Request tls;
  tls.url = "https://127.0.0.1:" + std::to_string(plain.port()) + "/";
  tls.timeout_ms = 3000;
  auto handshake = base::http::send(tls);
  ASSERT_FALSE(handshake.ok());
  EXPECT_FALSE(handshake.error().empty());

  // The trust store comes from TESSALINE_CA_FILE when it is set.
  ::setenv("TESSALINE_CA_FILE", "/nonexistent/ca.pem", 1);
  auto bad_ca = base::http::send(tls);
  ::unsetenv("TESSALINE_CA_FILE");
  ASSERT_FALSE(bad_ca.ok());
  EXPECT_NE(bad_ca.error().find("/nonexistent/ca.pem"), std::string::npos) << bad_ca.error();

  base::http::Request other;
  other.url = "file:///etc/passwd";
  EXPECT_FALSE(base::http::send(other).ok());
}

TEST(HttpClient, TimesOutOnASilentPeer) {
  LoopbackPeer slow([](const std::string&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    return answer("200 OK", "", "late");
  });
  base::http::Request req;
  req.url = slow.url("/");
  req.timeout_ms = 150;
  auto r = base::http::send(req);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("timed out"), std::string::npos) << r.error();
}

TEST(HttpClient, AnAbortEndsAWaitingRequest) {
  LoopbackPeer slow([](const std::string&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    return answer("200 OK", "", "late");
  });
  std::atomic<bool> abort{false};
  base::http::Request req;
  req.url = slow.url("/");
  req.abort = &abort;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    abort = true;
  });
  const auto started = std::chrono::steady_clock::now();
  auto r = base::http::send(req);
  const auto took = std::chrono::steady_clock::now() - started;
  stopper.join();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "请求已中止");
  EXPECT_LT(took, std::chrono::milliseconds(1800));
  // An unset flag changes nothing.
  LoopbackPeer quick([](const std::string&) { return answer("200 OK", "", "ok"); });
  std::atomic<bool> never{false};
  req.url = quick.url("/");
  req.abort = &never;
  auto fine = base::http::send(req);
  ASSERT_TRUE(fine.ok()) << fine.error();
  EXPECT_EQ(fine->body, "ok");
}

TEST(HttpClient, CapsTheBody) {
  LoopbackPeer peer([](const std::string&) { return answer("200 OK", "", std::string(10000, 'x')); });
  base::http::Request req;
  req.url = peer.url("/");
  req.max_body_bytes = 1000;
  auto r = base::http::send(req);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("1000"), std::string::npos) << r.error();
}

TEST(HttpClient, TellsAFailureInTheBodyFromOneBeforeTheHead) {
  // The head promises more bytes than the peer sends before closing.
  LoopbackPeer cut([](const std::string&) {
    return std::string("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\nabcd");
  });
  base::http::Request req;
  req.url = cut.url("/");
  base::http::Exchange exchange;
  auto r = base::http::send(req, exchange);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(exchange.head_received);
  EXPECT_EQ(exchange.status, 200);

  LoopbackPeer interim([](const std::string&) {
    return std::string("HTTP/1.1 100 Continue\r\n\r\n");  // no final head follows
  });
  req.url = interim.url("/");
  r = base::http::send(req, exchange);
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(exchange.head_received);
  EXPECT_EQ(exchange.status, 0);

  int closed_port = cut.port();
  { LoopbackPeer gone([](const std::string&) { return std::string(); }); closed_port = gone.port(); }
  req.url = "http://127.0.0.1:" + std::to_string(closed_port) + "/";
  exchange.head_received = true;
  r = base::http::send(req, exchange);
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(exchange.head_received);
}

TEST(HttpClient, ResolvesReferencesAndOrigins) {
  struct Case {
    const char* base;
    const char* ref;
    const char* resolved;
  } cases[] = {
      {"http://a.test/x/y?q=1", "/z", "http://a.test/z"},
      {"http://a.test/x/y", "w", "http://a.test/x/w"},
      {"http://a.test/x/", "../v?k=2", "http://a.test/v?k=2"},
      {"https://a.test/x", "//b.test/p", "https://b.test/p"},
      {"https://a.test/x", "http://c.test:81/", "http://c.test:81/"},
  };
  for (const auto& c : cases) {
    auto r = base::http::resolve_reference(c.base, c.ref);
    ASSERT_TRUE(r.ok()) << c.ref << ": " << r.error();
    EXPECT_EQ(*r, c.resolved) << c.ref;
  }
  struct OriginCase {
    const char* url;
    const char* origin;
  } origins[] = {
      {"http://A.Test/x", "http://a.test:80"},
      {"http://a.test:80/y", "http://a.test:80"},
      {"https://a.test/", "https://a.test:443"},
      {"https://a.test:8443/", "https://a.test:8443"},
      {"http://127.0.0.1:5000/p", "http://127.0.0.1:5000"},
  };
  for (const auto& o : origins) {
    auto r = base::http::origin_of(o.url);
    ASSERT_TRUE(r.ok()) << o.url << ": " << r.error();
    EXPECT_EQ(*r, o.origin) << o.url;
  }
  EXPECT_FALSE(base::http::origin_of("not a url").ok());
}


// A listener that takes connections into its backlog and never answers.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd_, 64), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// One io thread and nothing else: whatever the client waits on, it waits
// on that thread's reactor.
class OneIoThread {
 public:
  OneIoThread() : thread_([this] { io.run(); }) {}
  ~OneIoThread() {
    guard_.reset();
    io.stop();
    thread_.join();
  }
  boost::asio::io_context io;

 private:
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_{io.get_executor()};
  std::thread thread_;
};

struct Outcome {
  base::Result<base::http::Response> result = base::err("none");
  base::http::Exchange exchange;
};

std::shared_ptr<base::http::Pending> send_to(boost::asio::io_context& io, base::http::Request req,
                                             std::promise<Outcome>& out) {
  return base::http::send_async(io, std::move(req), [&out](base::Result<base::http::Response> r,
                                                           base::http::Exchange e) {
    out.set_value(Outcome{std::move(r), e});
  });
}

TEST(HttpClientAsync, ReadsAnswersAsTheBlockingClientDoes) {
  LoopbackPeer peer([](const std::string& raw) {
    if (raw.find("POST /big") == 0) return answer("200 OK", "", std::string(10000, 'x'));
    return answer("503 Service Unavailable", "X-Why: busy\r\n", "later");
  });
  OneIoThread rt;
  base::http::Request post;
  post.method = "POST";
  post.url = peer.url("/big");
  post.body = "{\"a\":1}";
  post.headers = {{"Content-Type", "application/json"}};
  std::promise<Outcome> first, second, capped, refused;
  send_to(rt.io, post, first);
  base::http::Request get;
  get.url = peer.url("/busy");
  send_to(rt.io, get, second);
  post.max_body_bytes = 100;
  send_to(rt.io, post, capped);
  base::http::Request bad = get;
  bad.headers = {{"X-Bad", "a\nb"}};
  send_to(rt.io, bad, refused);

  Outcome a = first.get_future().get();
  ASSERT_TRUE(a.result.ok()) << a.result.error();
  EXPECT_EQ(a.result->status, 200);
  EXPECT_EQ(a.result->body, std::string(10000, 'x'));
  Outcome b = second.get_future().get();
  ASSERT_TRUE(b.result.ok()) << b.result.error();
  EXPECT_EQ(b.result->status, 503);
  EXPECT_EQ(b.result->status_text, "Service Unavailable");
  ASSERT_NE(b.result->header("x-why"), nullptr);
  EXPECT_EQ(b.result->body, "later");
  Outcome c = capped.get_future().get();
  ASSERT_FALSE(c.result.ok());
  EXPECT_TRUE(c.exchange.too_large);
  EXPECT_TRUE(c.exchange.head_received);
  Outcome d = refused.get_future().get();
  ASSERT_FALSE(d.result.ok());
  EXPECT_EQ(d.result.error(), "HTTP 请求头 X-Bad 的值含有控制字符");
  bool posted = false;
  for (const auto& raw : peer.requests()) posted = posted || raw.find("{\"a\":1}") != std::string::npos;
  EXPECT_TRUE(posted);
}

// Forty requests to a peer that never answers, on a single io thread: the
// thread stays free for other work, each request ends at its own time bound
// or when cancelled, and each answers exactly once.
TEST(HttpClientAsync, SilentPeersHoldNoThread) {
  SilentListener silent;
  OneIoThread rt;
  constexpr int kWaiting = 40;
  std::vector<std::promise<Outcome>> outcomes(kWaiting);
  std::vector<std::shared_ptr<base::http::Pending>> pending;
  for (int i = 0; i < kWaiting; ++i) {
    base::http::Request req;
    req.url = silent.url();
    req.timeout_ms = 60000;
    pending.push_back(send_to(rt.io, req, outcomes[i]));
  }
  // The io thread runs other work while all forty wait.
  std::promise<void> ran;
  boost::asio::post(rt.io, [&] { ran.set_value(); });
  ASSERT_EQ(ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

  std::promise<Outcome> timed;
  base::http::Request short_req;
  short_req.url = silent.url();
  short_req.timeout_ms = 200;
  send_to(rt.io, short_req, timed);
  auto timed_out = timed.get_future();
  ASSERT_EQ(timed_out.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  Outcome t = timed_out.get();
  ASSERT_FALSE(t.result.ok());
  EXPECT_NE(t.result.error().find("timed out"), std::string::npos) << t.result.error();

  for (auto& p : pending) p->cancel();
  for (auto& o : outcomes) {
    auto f = o.get_future();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    Outcome got = f.get();
    ASSERT_FALSE(got.result.ok());
    EXPECT_EQ(got.result.error(), "请求已中止");
  }
  pending.front()->cancel();  // after its answer: nothing more
}

// An io_context that ends with a request still waiting drops it unanswered.
TEST(HttpClientAsync, AnEndingIoContextDropsWhatWaits) {
  SilentListener silent;
  std::atomic<int> answers{0};
  std::shared_ptr<base::http::Pending> left;
  {
    OneIoThread rt;
    base::http::Request req;
    req.url = silent.url();
    std::promise<void> started;
    left = base::http::send_async(rt.io, req, [&](auto, auto) { ++answers; });
    boost::asio::post(rt.io, [&] { started.set_value(); });
    started.get_future().wait();
  }
  left->cancel();  // its io_context is gone: nothing happens
  EXPECT_EQ(answers.load(), 0);
}

}  // namespace
