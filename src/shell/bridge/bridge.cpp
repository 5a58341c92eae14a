#include "shell/bridge/bridge.h"

#include <unistd.h>

#include <atomic>
#include <charconv>
#include <utility>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <iostream>
#include <set>
#include <thread>

#include <boost/asio.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <openssl/crypto.h>

#include "base/ids.h"
#include "command/page_origins.h"
#include "base/json.h"
#include "base/log.h"
#include "base/text.h"
#include "base/record.h"
#include "context/assets.h"
#include "shell/shell_core.h"

namespace shell::bridge {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;

namespace {

std::string hex(const std::vector<unsigned char>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

bool same_secret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string query_param(std::string_view target, std::string_view name) {
  auto q = target.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view rest = target.substr(q + 1);
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    auto eq = pair.find('=');
    if (pair.substr(0, eq) == name && eq != std::string_view::npos)
      return base::percent_decode(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp + 1);
  }
  return {};
}

// The recorded window of a headless shell: calls change flags that tests read.
class BridgeWindow : public WindowOps {
 public:
  bool exists() override { return exists_; }
  base::Result<bool> is_minimized() override { return minimized_; }
  base::Status unminimize() override {
    minimized_ = false;
    return {};
  }
  base::Status minimize() override {
    minimized_ = true;
    return {};
  }
  base::Status show() override {
    visible_ = true;
    return {};
  }
  base::Status hide() override {
    visible_ = false;
    return {};
  }
  base::Status set_focus() override {
    focused_ = true;
    return {};
  }
  base::Result<bool> is_visible() override { return visible_; }
  std::string title() override { return "Tessaline"; }

 private:
  bool exists_ = true, minimized_ = false, visible_ = true, focused_ = false;
};

// Dialog answers scripted by tests through POST /test/dialog; without a
// script every dialog is cancelled.
class ScriptedDialogs : public DialogProvider {
 public:
  void push(base::Json answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.push_back(std::move(answer));
  }
  std::vector<std::string> open(const Request&) override {
    base::Json a = next();
    std::vector<std::string> out;
    if (a.is_string()) out.push_back(a.get<std::string>());
    if (a.is_array())
      for (const auto& p : a)
        if (p.is_string()) out.push_back(p.get<std::string>());
    return out;
  }
  std::optional<std::string> save(const Request&) override {
    base::Json a = next();
    if (a.is_string()) return a.get<std::string>();
    return std::nullopt;
  }
  void message(const std::string& title, const std::string& text, const std::string&) override {
    base::log_line("[Bridge]", "dialog message: " + title + ": " + text);
  }

 private:
  base::Json next() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (answers_.empty()) return nullptr;
    base::Json a = std::move(answers_.front());
    answers_.pop_front();
    return a;
  }
  std::mutex mutex_;
  std::deque<base::Json> answers_;
};

// One WebSocket listener of /events.
class EventClient : public std::enable_shared_from_this<EventClient> {
 public:
  explicit EventClient(websocket::stream<beast::tcp_stream> ws)
      : ws_(std::move(ws)), signal_(ws_.get_executor()) {
    signal_.expires_at(asio::steady_timer::time_point::max());
  }

  void send(std::string text) {
    asio::post(ws_.get_executor(), [self = shared_from_this(), text = std::move(text)]() mutable {
      self->queue_.push_back(std::move(text));
      self->signal_.cancel_one();
    });
  }

  awaitable<void> run() {
    auto self = shared_from_this();
    asio::co_spawn(ws_.get_executor(), writer(), asio::detached);
    beast::flat_buffer buf;
    try {
      while (true) {
        buf.clear();
        co_await ws_.async_read(buf, use_awaitable);  // the page sends nothing we need
      }
    } catch (const std::exception&) {
    }
    closed_ = true;
    signal_.cancel();
  }

 private:
  awaitable<void> writer() {
    auto self = shared_from_this();
    try {
      while (!closed_) {
        if (queue_.empty()) {
          boost::system::error_code ec;
          co_await signal_.async_wait(asio::redirect_error(use_awaitable, ec));
          continue;
        }
        std::string text = std::move(queue_.front());
        queue_.pop_front();
        ws_.text(true);
        co_await ws_.async_write(asio::buffer(text), use_awaitable);
      }
    } catch (const std::exception&) {
      closed_ = true;
    }
  }

  websocket::stream<beast::tcp_stream> ws_;
  asio::steady_timer signal_;
  std::deque<std::string> queue_;
  bool closed_ = false;
};

class Server {
 public:
  Server(const Options& options, asio::io_context& main_io)
      : options_(options), main_io_(main_io), acceptor_(net_io_) {}

  int run() {
    main_thread_ = std::this_thread::get_id();
    ShellCore::Hooks hooks;
    hooks.emit = [this](std::string_view event, const base::Json& payload) {
      base::Json frame = base::Json::object();
      frame["event"] = std::string(event);
      frame["payload"] = payload;
      broadcast(base::dump(frame));
    };
    hooks.run_on_main = [this](std::function<void()> job) {
      if (std::this_thread::get_id() == main_thread_) {
        job();
        return;
      }
      std::promise<void> done;
      auto fut = done.get_future();
      asio::post(main_io_, [&] {
        job();
        done.set_value();
      });
      fut.wait();
    };
    hooks.register_commands = options_.register_commands;
    hooks.exit = [](int code) {
      std::fflush(nullptr);
      _exit(code);
    };
    core_ = std::make_unique<ShellCore>(std::move(hooks), window_, dialogs_);

    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), options_.port);
    acceptor_.open(ep.protocol());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind(ep);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    origin_ = "http://127.0.0.1:" + std::to_string(port_);
    {
      auto& origins = core_->state<command::PageOrigins>();
      std::lock_guard<std::mutex> lock(origins.mutex);
      origins.origins.push_back(origin_);
    }
    asio::co_spawn(net_io_, accept_loop(), asio::detached);
    for (int i = 0; i < 2; ++i) net_threads_.emplace_back([this] { net_io_.run(); });

    std::cout << "Tessaline bridge: " << origin_ << "/#token=" << options_.token << std::endl;
    auto guard = asio::make_work_guard(main_io_);
    main_io_.run();
    return 0;
  }

 private:
  void broadcast(std::string text) {
    std::lock_guard<std::mutex> lock(clients_mutex_);
    for (auto it = clients_.begin(); it != clients_.end();) {
      if (auto c = it->lock()) {
        c->send(text);
        ++it;
      } else {
        it = clients_.erase(it);
      }
    }
  }

  awaitable<void> accept_loop() {
    while (true) {
      tcp::socket sock = co_await acceptor_.async_accept(use_awaitable);
      asio::co_spawn(asio::make_strand(net_io_), session(std::move(sock)), asio::detached);
    }
  }

  bool origin_ok(const http::request<http::string_body>& req) const {
    auto it = req.find(http::field::origin);
    return it == req.end() || it->value() == origin_;
  }

  bool bearer_ok(const http::request<http::string_body>& req) const {
    auto it = req.find(http::field::authorization);
    if (it == req.end()) return false;
    std::string_view v(it->value().data(), it->value().size());
    constexpr std::string_view prefix = "Bearer ";
    if (v.substr(0, prefix.size()) != prefix) return false;
    return same_secret(v.substr(prefix.size()), options_.token);
  }

  static http::response<http::string_body> text_response(unsigned version, http::status status,
                                                         std::string body,
                                                         std::string_view type = "text/plain; charset=utf-8") {
    http::response<http::string_body> res{status, version};
    res.set(http::field::content_type, std::string(type));
    res.set(http::field::cache_control, "no-store");
    res.body() = std::move(body);
    res.prepare_payload();
    return res;
  }

  awaitable<command::Answer> dispatch(std::string name, std::shared_ptr<const base::Json> args) {
    auto exec = co_await asio::this_coro::executor;
    auto timer = std::make_shared<asio::steady_timer>(exec, asio::steady_timer::time_point::max());
    auto answer = std::make_shared<std::optional<command::Answer>>();
    asio::post(main_io_, [this, name, args, timer, answer, exec]() mutable {
      core_->handle(name, std::move(args), [timer, answer, exec](command::Answer a) {
        asio::post(exec, [timer, answer, a = std::move(a)]() mutable {
          *answer = std::move(a);
          timer->cancel();
        });
      });
    });
    while (!answer->has_value()) {
      boost::system::error_code ec;
      co_await timer->async_wait(asio::redirect_error(use_awaitable, ec));
    }
    co_return std::move(**answer);
  }

  awaitable<http::response<http::string_body>> handle(http::request<http::string_body> req) {
    const unsigned v = req.version();
    std::string target(req.target());
    if (!origin_ok(req)) co_return text_response(v, http::status::forbidden, "forbidden origin");

    if (req.method() == http::verb::post && target.rfind("/invoke/", 0) == 0) {
      if (!bearer_ok(req)) co_return text_response(v, http::status::unauthorized, "unauthorized");
      std::string name = base::percent_decode(std::string_view(target).substr(8));
      std::shared_ptr<const base::Json> args;
      const std::string& body = req.body();
      if (body.empty()) {
        args = std::make_shared<const base::Json>(base::Json::object());
      } else {
        auto parsed = base::parse_json(body);
        if (!parsed.ok()) {
          base::Json out = {{"ok", false}, {"error", "invalid JSON body: " + parsed.error()}};
          co_return text_response(v, http::status::ok, base::dump(out), "application/json");
        }
        args = std::make_shared<const base::Json>(std::move(parsed).value());
      }
      command::Answer a = co_await dispatch(std::move(name), std::move(args));
      base::Json out = base::Json::object();
      out["ok"] = a.ok;
      if (a.ok) out["value"] = std::move(a.value);
      else out["error"] = a.error;
      co_return text_response(v, http::status::ok, base::dump(out), "application/json");
    }

    if (req.method() == http::verb::post && target == "/test/dialog") {
      if (!options_.test_mode) co_return text_response(v, http::status::not_found, "not found");
      if (!bearer_ok(req)) co_return text_response(v, http::status::unauthorized, "unauthorized");
      auto parsed = base::parse_json(req.body());
      if (!parsed.ok()) co_return text_response(v, http::status::bad_request, parsed.error());
      const base::Json& j = parsed.value();
      if (j.is_object() && j.contains("responses") && j["responses"].is_array()) {
        for (const auto& r : j["responses"]) dialogs_.push(r);
      } else {
        dialogs_.push(j);
      }
      co_return text_response(v, http::status::ok, "{\"ok\":true}", "application/json");
    }

    if (req.method() == http::verb::get || req.method() == http::verb::head) {
      auto asset = context::serve_asset(target);
      if (!asset) co_return text_response(v, http::status::not_found, "not found");
      http::response<http::string_body> res{http::status::ok, v};
      res.set(http::field::content_type, asset->content_type);
      res.body() = std::move(asset->body);
      res.prepare_payload();
      co_return res;
    }
    co_return text_response(v, http::status::method_not_allowed, "method not allowed");
  }

  awaitable<void> session(tcp::socket sock) {
    beast::tcp_stream stream(std::move(sock));
    beast::flat_buffer buf;
    try {
      while (true) {
        http::request_parser<http::string_body> parser;
        parser.body_limit(1024ull * 1024 * 1024);
        co_await http::async_read(stream, buf, parser, use_awaitable);
        http::request<http::string_body> req = parser.release();

        if (websocket::is_upgrade(req)) {
          std::string target(req.target());
          bool path_ok = target.rfind("/events", 0) == 0;
          if (!origin_ok(req) || !path_ok || !same_secret(query_param(target, "token"), options_.token)) {
            auto res = text_response(req.version(), origin_ok(req) ? http::status::unauthorized
                                                                   : http::status::forbidden,
                                     "refused");
            co_await http::async_write(stream, res, use_awaitable);
            co_return;
          }
          websocket::stream<beast::tcp_stream> ws(std::move(stream));
          co_await ws.async_accept(req, use_awaitable);
          auto client = std::make_shared<EventClient>(std::move(ws));
          {
            std::lock_guard<std::mutex> lock(clients_mutex_);
            clients_.insert(client);
          }
          co_await client->run();
          co_return;
        }

        bool keep = req.keep_alive();
        auto res = co_await handle(std::move(req));
        res.keep_alive(keep);
        co_await http::async_write(stream, res, use_awaitable);
        if (!keep) break;
      }
    } catch (const std::exception&) {
    }
    boost::system::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  }

  Options options_;
  asio::io_context& main_io_;
  asio::io_context net_io_;
  tcp::acceptor acceptor_;
  std::vector<std::thread> net_threads_;
  std::thread::id main_thread_;
  uint16_t port_ = 0;
  std::string origin_;
  BridgeWindow window_;
  ScriptedDialogs dialogs_;
  std::unique_ptr<ShellCore> core_;
  std::mutex clients_mutex_;
  std::set<std::weak_ptr<EventClient>, std::owner_less<std::weak_ptr<EventClient>>> clients_;
};

}  // namespace

Options options_from_env() {
  Options o;
  if (const char* p = std::getenv("TESSALINE_BRIDGE_PORT"); p && *p) {
    std::string_view text(p);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value > 65535)
      o.error = "TESSALINE_BRIDGE_PORT must be a whole number from 0 to 65535, not \"" + std::string(text) + "\"";
    else
      o.port = static_cast<uint16_t>(value);
  }
  if (const char* t = std::getenv("TESSALINE_BRIDGE_TOKEN"); t && *t) o.token = t;
  if (const char* t = std::getenv("TESSALINE_BRIDGE_TEST"); t && std::string_view(t) == "1") o.test_mode = true;
  return o;
}

int run_bridge(const Options& options) {
  if (!options.error.empty()) {
    std::cerr << "Tessaline bridge cannot start: " << options.error << std::endl;
    return 2;
  }
  Options o = options;
  if (o.token.empty()) {
    auto bytes = base::os_random_bytes(32);
    if (!bytes.ok()) {
      std::cerr << bytes.error() << std::endl;
      return 1;
    }
    o.token = hex(bytes.value());
  }
  asio::io_context main_io;
  try {
    Server server(o, main_io);
    return server.run();
  } catch (const std::exception& e) {
    std::cerr << "Tessaline bridge failed: " << e.what() << std::endl;
    return 1;
  }
}

}  // namespace shell::bridge
