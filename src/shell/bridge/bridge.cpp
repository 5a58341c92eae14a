// The bridge's start-up: settings, the shell core, the listener and its
// threads. Connections are served by http_edge.cpp, the routes by
// command_route.cpp and static_assets.cpp, the events by event_socket.cpp.
#include "shell/bridge/bridge.h"

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <thread>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/accept_retry.h"
#include "base/ids.h"
#include "command/page_origins.h"
#include "shell/bridge/event_socket.h"
#include "shell/bridge/http_edge.h"
#include "shell/bridge/routes.h"
#include "shell/shell_core.h"

namespace shell::bridge {

namespace asio = boost::asio;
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

// Bytes of request bodies the bridge reads at once: four of the largest.
constexpr uint64_t kBodiesInFlight = 4 * EdgeLimits{}.body_limit;

class Server {
 public:
  Server(const Options& options, asio::io_context& main_io)
      : options_(options),
        main_io_(main_io),
        acceptor_(net_io_),
        events_(EventQueueLimits{options.event_queue_events, options.event_queue_bytes}) {
    limits_.idle = options.idle_timeout;
    limits_.header = options.header_timeout;
  }

  ~Server() {
    net_io_.stop();
    for (auto& t : net_threads_)
      if (t.joinable()) t.join();
    // The core's readers may still emit while it goes.
    core_.reset();
  }

  int run() {
    main_thread_ = std::this_thread::get_id();
    ShellCore::Hooks hooks;
    hooks.emit = [this](std::string_view event, const base::Json& payload) {
      base::Json frame = base::Json::object();
      frame["event"] = std::string(event);
      frame["payload"] = payload;
      // A session's events share a lane: its device id ("ssh-output" and
      // "telnet-output" name it in the payload, the connect and disconnect
      // events are it).
      std::string lane;
      std::string record;
      if (payload.is_object()) {
        auto id = payload.find("device_id");
        if (id != payload.end() && id->is_string()) lane = id->get<std::string>();
        auto output = payload.find("output");
        const bool ssh = event == "ssh-output";
        // Only the two keys a record carries; any other payload stays text.
        if ((ssh || event == "telnet-output") && payload.size() == 2 && id != payload.end() && id->is_string() &&
            output != payload.end() && output->is_string())
          record = output_record(ssh ? OutputKind::Ssh : OutputKind::Telnet, lane, output->get_ref<const std::string&>());
      } else if (payload.is_string() && (event.ends_with("-connected") || event.ends_with("-disconnected"))) {
        lane = payload.get<std::string>();
      }
      events_.broadcast(base::dump(frame), std::move(lane), std::move(record));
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
    // A terminal's keystrokes and acknowledgements over the page's open event
    // connection: run on that connection's strand, answered on it.
    events_.set_call_handler([core = core_.get()](std::string_view name, const base::Json& args,
                                                  std::function<void(base::Json)> done) {
      core->handle_here(name, args, [&done](command::Answer a) {
        base::Json out = base::Json::object();
        out["ok"] = a.ok;
        if (a.ok) out["value"] = std::move(a.value);
        else out["error"] = a.error;
        done(std::move(out));
      });
    });

    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), options_.port);
    acceptor_.open(ep.protocol());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind(ep);
    acceptor_.listen();
    const uint16_t port = acceptor_.local_endpoint().port();
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);
    {
      auto& origins = core_->state<command::PageOrigins>();
      std::lock_guard<std::mutex> lock(origins.mutex);
      origins.origins.push_back(origin);
    }
    Router::Setup setup;
    setup.token = options_.token;
    setup.origin = origin;
    setup.test_mode = options_.test_mode;
    setup.core = core_.get();
    setup.dialogs = &dialogs_;
    setup.post_to_main = [this](std::function<void()> job) { asio::post(main_io_, std::move(job)); };
    router_ = std::make_unique<Router>(std::move(setup));

    asio::co_spawn(net_io_, accept_loop(), asio::detached);
    for (int i = 0; i < 2; ++i) net_threads_.emplace_back([this] { net_io_.run(); });

    std::cout << "Tessaline bridge: " << origin << "/#token=" << options_.token << std::endl;
    auto guard = asio::make_work_guard(main_io_);
    main_io_.run();
    return 0;
  }

 private:
  awaitable<void> accept_loop() {
    base::AcceptRetry retry("[Bridge]");
    while (true) {
      // Each connection gets a strand of its own: everything done on its
      // socket (reads, writes, queued events) runs there in order.
      boost::system::error_code ec;
      tcp::socket sock =
          co_await acceptor_.async_accept(asio::make_strand(net_io_), asio::redirect_error(use_awaitable, ec));
      if (ec) {
        if (!co_await retry.pause(ec) || !acceptor_.is_open()) co_return;
        continue;
      }
      retry.accepted();
      auto exec = sock.get_executor();
      asio::co_spawn(exec, serve_connection(std::move(sock), *router_, events_, limits_, bodies_), asio::detached);
    }
  }

  Options options_;
  asio::io_context& main_io_;
  asio::io_context net_io_;
  tcp::acceptor acceptor_;
  EdgeLimits limits_;
  BodyBudget bodies_{kBodiesInFlight};
  std::vector<std::thread> net_threads_;
  std::thread::id main_thread_;
  BridgeWindow window_;
  ScriptedDialogs dialogs_;
  EventHub events_;
  std::unique_ptr<ShellCore> core_;
  std::unique_ptr<Router> router_;
};

// A positive whole number from the environment, or `fallback`.
unsigned env_count(const char* name, unsigned fallback) {
  const char* p = std::getenv(name);
  if (!p || !*p) return fallback;
  std::string_view text(p);
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value == 0) return fallback;
  return value;
}

std::chrono::milliseconds env_millis(const char* name, std::chrono::milliseconds fallback) {
  return std::chrono::milliseconds(env_count(name, static_cast<unsigned>(fallback.count())));
}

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
  if (o.test_mode) {
    // Tests shorten the time-outs and the listeners' queue to see them pass.
    o.idle_timeout = env_millis("TESSALINE_BRIDGE_TEST_IDLE_MS", o.idle_timeout);
    o.header_timeout = env_millis("TESSALINE_BRIDGE_TEST_HEADER_MS", o.header_timeout);
    o.event_queue_events = env_count("TESSALINE_BRIDGE_TEST_EVENT_QUEUE", static_cast<unsigned>(o.event_queue_events));
  }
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
