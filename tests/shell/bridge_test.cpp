// Drives the real bridge executable over HTTP and WebSocket on 127.0.0.1.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "base/base64.h"
#include "base/fs.h"
#include "base/json.h"

extern char** environ;

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using base::Json;

constexpr const char* kToken = "t0ken-for-tests";

class Bridge : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    data_home_ = std::filesystem::temp_directory_path() / ("tess-bridge-" + std::to_string(getpid()));
    std::filesystem::remove_all(data_home_);
    std::filesystem::create_directories(data_home_);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::vector<std::string> env_store;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      if (kv.rfind("XDG_DATA_HOME=", 0) && kv.rfind("TESSALINE_BRIDGE", 0)) env_store.push_back(kv);
    }
    env_store.push_back("XDG_DATA_HOME=" + data_home_.string());
    env_store.push_back(std::string("TESSALINE_BRIDGE_TOKEN=") + kToken);
    env_store.push_back("TESSALINE_BRIDGE_PORT=0");
    env_store.push_back("TESSALINE_BRIDGE_TEST=1");
    std::vector<char*> env;
    for (auto& s : env_store) env.push_back(s.data());
    env.push_back(nullptr);
    std::string bin = std::string(std::getenv("TESS_BINARY_DIR")) + "/tessaline-bridge";
    char* argv[] = {bin.data(), nullptr};
    ASSERT_EQ(posix_spawn(&pid_, bin.c_str(), &fa, nullptr, argv, env.data()), 0);
    close(out[1]);
    FILE* f = fdopen(out[0], "r");
    char line[512] = {0};
    ASSERT_NE(fgets(line, sizeof line, f), nullptr);
    ready_ = line;
    auto at = ready_.find("127.0.0.1:");
    ASSERT_NE(at, std::string::npos) << ready_;
    port_ = static_cast<unsigned short>(std::stoi(ready_.substr(at + 10)));
    out_ = f;
  }

  static void TearDownTestSuite() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (out_) fclose(out_);
    std::filesystem::remove_all(data_home_);
  }

  static http::response<http::string_body> request(http::verb verb, const std::string& target,
                                                   const std::string& body,
                                                   std::vector<std::pair<http::field, std::string>> headers) {
    asio::io_context io;
    tcp::socket sock(io);
    sock.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
    http::request<http::string_body> req{verb, target, 11};
    req.set(http::field::host, "127.0.0.1");
    for (auto& [f, v] : headers) req.set(f, v);
    req.body() = body;
    req.prepare_payload();
    http::write(sock, req);
    beast::flat_buffer buf;
    http::response<http::string_body> res;
    http::read(sock, buf, res);
    return res;
  }

  static Json invoke(const std::string& command, const Json& args) {
    auto res = request(http::verb::post, "/invoke/" + command, base::dump(args),
                       {{http::field::authorization, std::string("Bearer ") + kToken},
                        {http::field::content_type, "application/json"}});
    EXPECT_EQ(res.result_int(), 200u) << command;
    return base::parse_json(res.body()).value();
  }

  static inline pid_t pid_ = -1;
  static inline unsigned short port_ = 0;
  static inline std::string ready_;
  static inline FILE* out_ = nullptr;
  static inline std::filesystem::path data_home_;
};

TEST_F(Bridge, ReadyLineAndTokenRule) {
  EXPECT_EQ(ready_, "Tessaline bridge: http://127.0.0.1:" + std::to_string(port_) + "/#token=" + kToken + "\n");
  auto none = request(http::verb::post, "/invoke/commercial_logout", "", {});
  EXPECT_EQ(none.result_int(), 401u);
  auto wrong = request(http::verb::post, "/invoke/commercial_logout", "",
                       {{http::field::authorization, "Bearer nope"}});
  EXPECT_EQ(wrong.result_int(), 401u);
  auto foreign = request(http::verb::post, "/invoke/commercial_logout", "",
                         {{http::field::authorization, std::string("Bearer ") + kToken},
                          {http::field::origin, "http://evil.example"}});
  EXPECT_EQ(foreign.result_int(), 403u);
  // Assets need no token: the page has to load to read it.
  auto page = request(http::verb::get, "/settings", "", {});
  EXPECT_EQ(page.result_int(), 200u);
  EXPECT_EQ(page[http::field::content_type], "text/html");
}

TEST_F(Bridge, CommandNamesAndCapability) {
  Json a = invoke("commercial_logi", Json::object());
  EXPECT_EQ(a, (Json{{"ok", false}, {"error", "Command commercial_logi not found"}}));
  // The name is percent-decoded before matching.
  a = invoke("commercial%5Flogi", Json::object());
  EXPECT_EQ(a["error"], "Command commercial_logi not found");
  for (const char* refused : {"plugin:store%7Cget_store", "plugin:dialog%7Cconfirm", "plugin:store|reload",
                              "plugin:path|resolve_directory", "plugin:window|close"}) {
    a = invoke(refused, Json::object());
    EXPECT_FALSE(a["ok"].get<bool>()) << refused;
  }
  for (const char* allowed : {"plugin:window|hide", "plugin:window|show", "plugin:window|set_focus"}) {
    a = invoke(allowed, Json::object());
    EXPECT_EQ(a, (Json{{"ok", true}, {"value", nullptr}})) << allowed;
  }
  EXPECT_EQ(invoke("plugin:app|version", Json::object())["value"], "1.2.1");
}

TEST_F(Bridge, StoreFilesAreSavedIndented) {
  Json args{{"path", "devices.json"}, {"key", "devices"}, {"value", Json::array({{{"id", "d1"}}})}};
  EXPECT_TRUE(invoke("plugin:store|set", args)["ok"].get<bool>());
  EXPECT_TRUE(invoke("plugin:store|save", Json{{"path", "devices.json"}})["ok"].get<bool>());
  auto text = base::read_file(data_home_ / "com.tessaline.app" / "devices.json");
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text.value(), "{\n  \"devices\": [\n    {\n      \"id\": \"d1\"\n    }\n  ]\n}");
  EXPECT_EQ(invoke("plugin:store|keys", Json{{"path", "devices.json"}})["value"], Json::array({"devices"}));
  Json bad = invoke("plugin:store|load", Json{{"path", "../escape.json"}});
  EXPECT_FALSE(bad["ok"].get<bool>());
}

TEST_F(Bridge, FileAccessFollowsScopesAndDialogPicks) {
  auto outside = std::filesystem::temp_directory_path() / ("tess-pick-" + std::to_string(getpid()) + ".txt");
  Json w = invoke("plugin:fs|write_text_file", Json{{"path", outside.string()}, {"data", "x"}});
  EXPECT_FALSE(w["ok"].get<bool>());
  // Once the user picks the path in a save dialog, writing it is allowed.
  auto set = request(http::verb::post, "/test/dialog", base::dump(Json(outside.string())),
                     {{http::field::authorization, std::string("Bearer ") + kToken}});
  EXPECT_EQ(set.result_int(), 200u);
  EXPECT_EQ(invoke("plugin:dialog|save", Json::object())["value"], outside.string());
  w = invoke("plugin:fs|write_text_file", Json{{"path", outside.string()}, {"data", "picked"}});
  EXPECT_TRUE(w["ok"].get<bool>()) << w;
  Json r = invoke("plugin:fs|read_file", Json{{"path", outside.string()}});
  EXPECT_EQ(base::base64_decode(r["value"].get<std::string>()).value(), "picked");
  std::filesystem::remove(outside);
}

TEST_F(Bridge, EventsArriveOverTheWebSocket) {
  asio::io_context io;
  beast::websocket::stream<tcp::socket> ws(io);
  ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
  EXPECT_THROW(
      {
        beast::websocket::stream<tcp::socket> bad(io);
        bad.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
        bad.handshake("127.0.0.1", "/events?token=wrong");
      },
      boost::system::system_error);
  ws.handshake("127.0.0.1", std::string("/events?token=") + kToken);
  // Give the bridge a moment to register the listener before emitting.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (int i = 0; i < 3; ++i)
    invoke("plugin:event|emit", Json{{"event", "probe"}, {"payload", Json{{"n", i}}}});
  for (int i = 0; i < 3; ++i) {
    beast::flat_buffer buf;
    ws.read(buf);
    Json frame = base::parse_json(beast::buffers_to_string(buf.data())).value();
    EXPECT_EQ(frame, (Json{{"event", "probe"}, {"payload", {{"n", i}}}}));
  }
}

}  // namespace

namespace {

// Runs the bridge with one port setting; answers its exit status and what
// it wrote to standard error.
std::pair<int, std::string> start_with_port(const std::string& port) {
  int err[2];
  if (pipe(err) != 0) return {-1, "pipe"};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  posix_spawn_file_actions_addclose(&fa, err[0]);
  std::vector<std::string> env_store;
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("TESSALINE_BRIDGE", 0)) env_store.push_back(*e);
  env_store.push_back("TESSALINE_BRIDGE_PORT=" + port);
  std::vector<char*> env;
  for (auto& s : env_store) env.push_back(s.data());
  env.push_back(nullptr);
  std::string bin = std::string(std::getenv("TESS_BINARY_DIR")) + "/tessaline-bridge";
  char* argv[] = {bin.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv, env.data()) != 0) return {-1, "spawn"};
  close(err[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

TEST(BridgeStart, AnUnusablePortSettingIsRefusedClearly) {
  for (const char* bad : {"70000", "65536", "abc", "-1", "80x", " 80", "99999999999"}) {
    auto [code, text] = start_with_port(bad);
    EXPECT_EQ(code, 2) << bad;
    EXPECT_NE(text.find("TESSALINE_BRIDGE_PORT must be a whole number from 0 to 65535"), std::string::npos)
        << bad << ": " << text;
    EXPECT_NE(text.find(std::string("\"") + bad + "\""), std::string::npos) << text;
  }
}

}  // namespace
