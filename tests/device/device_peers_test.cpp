// Device access against real loopback peers: sshd with the scripted CLI,
// inetutils telnetd, and the scripted Telnet peers.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "app/test_dispatch.h"
#include "device/batch.h"
#include "device/decode.h"
#include "device/records.h"
#include "device/output_flow.h"
#include "device/ssh_exec.h"
#include "device/ssh_session.h"
#include "device/telnet.h"
#include "device/upload.h"
#include "peers.h"

namespace {

using namespace std::chrono_literals;
using device_test::peers;

[[maybe_unused]] auto* const kPeers = ::testing::AddGlobalTestEnvironment([] {
  auto* p = new device_test::Peers();
  return p;
}());

std::string password() { return peers().env.at("SSH_PASSWORD"); }
uint16_t ssh_port() { return static_cast<uint16_t>(peers().port("SSH_PORT")); }

std::unique_ptr<app::TestApp> make_app() { return std::make_unique<app::TestApp>(command::CommandRegistry{}, true); }

std::filesystem::path data_dir(app::TestApp& a) { return a.data_dir().value(); }

device::SshConnectionConfig tester_conn() {
  return {"127.0.0.1", ssh_port(), "tess-tester", password(), std::nullopt};
}

device::SshConfig cli_config(const std::string& user, const std::string& command) {
  device::SshConfig c;
  c.ip = "127.0.0.1";
  c.port = ssh_port();
  c.username = user;
  c.password = password();
  c.command = command;
  return c;
}

std::string outputs_of(app::TestApp& a, const std::string& event, const std::string& id) {
  std::string all;
  for (const auto& e : a.events())
    if (e.name == event && e.payload["device_id"] == id) all += e.payload["output"].get<std::string>();
  return all;
}

bool wait_output(app::TestApp& a, const std::string& event, const std::string& id, const std::string& needle,
                 std::chrono::milliseconds timeout = 10s) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (outputs_of(a, event, id).find(needle) != std::string::npos) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// Waits (bounded) until `done` holds: the peers write their logs in their own time.
template <class Done>
bool eventually(Done done, std::chrono::milliseconds timeout = 10s) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The outputs of a session's events, one per event, in order.
std::vector<std::string> output_events(app::TestApp& a, const std::string& event, const std::string& id) {
  std::vector<std::string> out;
  for (const auto& e : a.events())
    if (e.name == event && e.payload["device_id"] == id) out.push_back(e.payload["output"].get<std::string>());
  return out;
}

// Plays a page that acknowledges every event it has seen until `done` holds
// for the joined output (bounded); answers that output.
template <class Ack, class Done>
std::string acknowledge_until(app::TestApp& a, const std::string& event, const std::string& id, size_t& acked,
                              Ack ack, Done done) {
  auto end = std::chrono::steady_clock::now() + 20s;
  std::string all;
  while (std::chrono::steady_clock::now() < end) {
    auto events = output_events(a, event, id);
    all.clear();
    for (const auto& o : events) all += o;
    if (done(all)) break;
    if (events.size() > acked) {
      EXPECT_TRUE(ack(events.size() - acked).ok());
      acked = events.size();
    }
    std::this_thread::sleep_for(5ms);
  }
  return all;
}

// Events of the session's output seen now and again after a while: a paused
// reader adds none.
std::pair<size_t, size_t> settled_count(app::TestApp& a, const std::string& event, const std::string& id) {
  std::this_thread::sleep_for(400ms);
  size_t first = output_events(a, event, id).size();
  std::this_thread::sleep_for(300ms);
  return {first, output_events(a, event, id).size()};
}

// The JSON lines the scripted CLI logged, filtered by a key.
std::vector<std::string> cli_entries(const std::string& key, size_t from = 0) {
  std::vector<std::string> out;
  std::string log = peers().read("cli.log").substr(std::min(from, peers().size_of("cli.log")));
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    auto j = base::Json::parse(line, nullptr, false);
    if (j.is_object() && j.contains(key)) out.push_back(j[key].get<std::string>());
  }
  return out;
}

TEST(SshSession, StreamsOutputAndDisconnects) {
  REQUIRE_PEERS();
  auto a = make_app();
  ASSERT_TRUE(device::open_ssh_session(*a, "d1", tester_conn()).ok());
  ASSERT_TRUE(device::write_ssh_session_input(*a, "d1", "seq 1 3000\r").ok());
  EXPECT_TRUE(wait_output(*a, "ssh-output", "d1", "\n3000"));
  auto events = a->events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().name, "ssh-connected");
  EXPECT_EQ(events.front().payload, "d1");
  for (const auto& e : events) {
    if (e.name == "ssh-output") {
      EXPECT_LE(e.payload["output"].get<std::string>().size(), 1024u * 3);
    }
  }
  ASSERT_TRUE(device::close_ssh_session(*a, "d1").ok());
  EXPECT_EQ(a->events().back().name, "ssh-disconnected");
  auto again = device::close_ssh_session(*a, "d1");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "SSH session not found for device: d1");
}

// 2-, 3- and 4-byte characters in a 12-byte run: reads of 1024 or 2048
// bytes cut some of them.
std::string utf8_runs(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "中文\xF0\x9F\x99\x82\xC3\xA9";
  return out;
}

TEST(SshSession, CharactersCutBetweenReadsArriveWhole) {
  REQUIRE_PEERS();
  auto a = make_app();
  ASSERT_TRUE(device::open_ssh_session(*a, "u1", tester_conn()).ok());
  ASSERT_TRUE(device::write_ssh_session_input(
      *a, "u1", "printf '%.0s\\344\\270\\255\\346\\226\\207\\360\\237\\231\\202\\303\\251' "
                "$(seq 1 400); echo END-$((6*7))\r").ok());
  ASSERT_TRUE(wait_output(*a, "ssh-output", "u1", "END-42"));
  const std::string all = outputs_of(*a, "ssh-output", "u1");
  EXPECT_NE(all.find(utf8_runs(400)), std::string::npos);
  EXPECT_EQ(all.find("\xEF\xBF\xBD"), std::string::npos);
  for (const auto& o : output_events(*a, "ssh-output", "u1")) EXPECT_FALSE(o.empty());
  ASSERT_TRUE(device::close_ssh_session(*a, "u1").ok());
}

TEST(SshSession, CutCharacterStillHeldAtTheCloseIsFlushed) {
  REQUIRE_PEERS();
  auto a = make_app();
  ASSERT_TRUE(device::open_ssh_session(*a, "u3", tester_conn()).ok());
  // The shell then stays silent: the two bytes are the end of the stream.
  ASSERT_TRUE(device::write_ssh_session_input(*a, "u3", "printf 'Z%s\\344\\270' Q; sleep 5\r").ok());
  ASSERT_TRUE(wait_output(*a, "ssh-output", "u3", "ZQ"));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(outputs_of(*a, "ssh-output", "u3").find("\xE4\xB8"), std::string::npos);
  ASSERT_TRUE(device::close_ssh_session(*a, "u3").ok());
  auto events = a->events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.back().name, "ssh-disconnected");
  const auto& flushed = events[events.size() - 2];
  EXPECT_EQ(flushed.name, "ssh-output");
  EXPECT_EQ(flushed.payload["output"], device::decode_device_output("\xE4\xB8"));
}

// A loopback port that takes connections into its backlog and never answers:
// a device that accepts and goes silent.
struct SilentListener {
  SilentListener() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      return;
    port = ntohs(addr.sin_port);
  }
  ~SilentListener() {
    if (fd >= 0) ::close(fd);
  }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  int fd = -1;
  uint16_t port = 0;
};

// Passes bytes between one client and 127.0.0.1:`to` until frozen; then it
// passes nothing either way, as a device that went silent.
class FreezableRelay {
 public:
  explicit FreezableRelay(uint16_t to) : to_(to) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 1) != 0) return;
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    worker_ = std::thread([this] { run(); });
  }
  ~FreezableRelay() {
    stop_ = true;
    if (worker_.joinable()) worker_.join();
    for (int fd : {listener_, client_, server_})
      if (fd >= 0) ::close(fd);
  }
  void freeze() { frozen_ = true; }
  uint16_t port = 0;

 private:
  void run() {
    pollfd l{listener_, POLLIN, 0};
    while (!stop_ && ::poll(&l, 1, 50) == 0) {
    }
    if (stop_) return;
    client_ = ::accept(listener_, nullptr, nullptr);
    server_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(to_);
    if (client_ < 0 || ::connect(server_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
    char buf[16384];
    while (!stop_) {
      if (frozen_) {
        std::this_thread::sleep_for(20ms);
        continue;
      }
      pollfd fds[2] = {{client_, POLLIN, 0}, {server_, POLLIN, 0}};
      if (::poll(fds, 2, 20) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
        ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n <= 0) return;
        if (::send(fds[1 - i].fd, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) return;
      }
    }
  }
  uint16_t to_;
  int listener_ = -1, client_ = -1, server_ = -1;
  std::atomic<bool> stop_{false}, frozen_{false};
  std::thread worker_;
};

// Closing a terminal: our end-of-file reaches the device before our close
// (sshd logs both as it receives them), the wait for the device's own
// end-of-file (a shell on a terminal never sends one) is bounded, and a
// device that has gone silent altogether cannot hold the close.
TEST(SshSession, CloseSendsEndOfFileThenClosesAndASilentDeviceCannotHoldIt) {
  REQUIRE_PEERS();
  auto a = make_app();
  ASSERT_TRUE(device::open_ssh_session(*a, "c1", tester_conn()).ok());
  ASSERT_TRUE(device::write_ssh_session_input(*a, "c1", "echo up-$((40+2))\r").ok());
  ASSERT_TRUE(wait_output(*a, "ssh-output", "c1", "up-42"));
  const size_t from = peers().size_of("sshd.log");
  auto closing = std::async(std::launch::async, [&] { return device::close_ssh_session(*a, "c1"); });
  ASSERT_EQ(closing.wait_for(10s), std::future_status::ready) << "the close waited on the device";
  ASSERT_TRUE(closing.get().ok());
  EXPECT_EQ(a->events().back().name, "ssh-disconnected");
  auto channel_steps = [&] {
    std::vector<std::string> steps;
    std::istringstream in(peers().read("sshd.log").substr(std::min(from, peers().size_of("sshd.log"))));
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      for (const char* step : {"rcvd eof", "rcvd close", "send eof", "send close"})
        if (line.find("channel ") != std::string::npos && line.ends_with(step)) steps.push_back(step);
    }
    return steps;
  };
  ASSERT_TRUE(eventually([&] {
    auto s = channel_steps();
    return std::find(s.begin(), s.end(), "send close") != s.end();
  })) << peers().read("sshd.log").substr(from);
  const auto steps = channel_steps();
  auto at = [&](const char* step) { return std::find(steps.begin(), steps.end(), step) - steps.begin(); };
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "rcvd eof"), 1) << testing::PrintToString(steps);
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "rcvd close"), 1) << testing::PrintToString(steps);
  EXPECT_LT(at("rcvd eof"), at("rcvd close")) << testing::PrintToString(steps);

  FreezableRelay relay(ssh_port());
  ASSERT_NE(relay.port, 0);
  auto via = tester_conn();
  via.port = relay.port;
  ASSERT_TRUE(device::open_ssh_session(*a, "c2", via).ok());
  ASSERT_TRUE(device::write_ssh_session_input(*a, "c2", "echo up-$((50+5))\r").ok());
  ASSERT_TRUE(wait_output(*a, "ssh-output", "c2", "up-55"));
  relay.freeze();
  auto silent = std::async(std::launch::async, [&] { return device::close_ssh_session(*a, "c2"); });
  ASSERT_EQ(silent.wait_for(10s), std::future_status::ready) << "a silent device held the close";
  EXPECT_TRUE(silent.get().ok());
  EXPECT_EQ(a->events().back().name, "ssh-disconnected");
  EXPECT_EQ(device::ssh_session_count(*a), 0u);
}

TEST(SshSession, DeviceClosingTheShellEndsTheSession) {
  REQUIRE_PEERS();
  auto a = make_app();
  ASSERT_TRUE(device::open_ssh_session(*a, "d2", tester_conn()).ok());
  ASSERT_TRUE(device::write_ssh_session_input(*a, "d2", "exit\r").ok());
  auto ev = a->wait_for_event([](const app::RecordedEvent& e) { return e.name == "ssh-disconnected"; }, 10s);
  ASSERT_TRUE(ev.has_value());
  EXPECT_EQ(ev->payload, "d2");
  EXPECT_EQ(device::ssh_session_count(*a), 0u);
  EXPECT_EQ(device::write_ssh_session_input(*a, "d2", "x").error(), "SSH session not found for device: d2");
}

TEST(SshSession, ReconnectLeavesOneSessionAndKeyFromMemory) {
  REQUIRE_PEERS();
  auto a = make_app();
  device::SshConnectionConfig key_conn{"127.0.0.1", ssh_port(), "tess-keyonly", std::nullopt,
                                       peers().read("client_ed25519")};
  ASSERT_TRUE(device::open_ssh_session(*a, "d3", key_conn).ok()) ;
  auto second = device::open_ssh_session(*a, "d3", key_conn);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(device::ssh_session_count(*a), 1u);
  ASSERT_TRUE(device::write_ssh_session_input(*a, "d3", "echo key-$((40+2))\r").ok());
  EXPECT_TRUE(wait_output(*a, "ssh-output", "d3", "key-42"));
  int disconnected = 0;
  for (const auto& e : a->events()) disconnected += e.name == "ssh-disconnected";
  EXPECT_EQ(disconnected, 0);
  ASSERT_TRUE(device::close_ssh_session(*a, "d3").ok());
}

TEST(SshSession, PacedOutputPausesAtTheWindowAndLosesNothing) {
  REQUIRE_PEERS();
  auto a = make_app();
  device::set_output_flow_limits(*a, {16, 10s});
  ASSERT_TRUE(device::open_ssh_session(*a, "p1", tester_conn()).ok());
  ASSERT_TRUE(wait_output(*a, "ssh-output", "p1", "$"));
  size_t acked = output_events(*a, "ssh-output", "p1").size();
  ASSERT_TRUE(device::ack_ssh_session_output(*a, "p1", acked).ok());
  ASSERT_TRUE(device::write_ssh_session_input(*a, "p1", "seq 1 20000; echo END-$((6*7))\r").ok());

  auto [first, later] = settled_count(*a, "ssh-output", "p1");
  EXPECT_EQ(first, acked + 16);
  EXPECT_EQ(later, first);
  // Room for three more events gives exactly three.
  ASSERT_TRUE(device::ack_ssh_session_output(*a, "p1", 3).ok());
  acked += 3;
  auto [after, settled] = settled_count(*a, "ssh-output", "p1");
  EXPECT_EQ(after, first + 3);
  EXPECT_EQ(settled, after);

  auto ack = [&](size_t n) { return device::ack_ssh_session_output(*a, "p1", n); };
  std::string all = acknowledge_until(*a, "ssh-output", "p1", acked, ack,
                                      [](const std::string& t) { return t.find("END-42") != std::string::npos; });
  ASSERT_NE(all.find("END-42"), std::string::npos);
  for (const auto& o : output_events(*a, "ssh-output", "p1")) EXPECT_LE(o.size(), 1024u);
  // Every line of the listing, once and in order.
  std::string expected;
  for (int i = 1; i <= 20000; ++i) expected += std::to_string(i) + "\r\n";
  auto at = all.find("\r\n1\r\n2\r\n");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(all.substr(at + 2, expected.size()), expected);
  EXPECT_EQ(device::ack_ssh_session_output(*a, "nobody", 1).error(), "SSH session not found for device: nobody");
  ASSERT_TRUE(device::close_ssh_session(*a, "p1").ok());
}

// A page that asks for large events gets a flood in few pieces, whole and
// in order, and a keystroke's echo still by itself at once.
TEST(SshSession, LargeEventsOnRequestLoseNothingAndLeaveTheEchoAlone) {
  REQUIRE_PEERS();
  auto a = make_app();
  ASSERT_TRUE(device::open_ssh_session(*a, "c1", tester_conn()).ok());
  ASSERT_TRUE(wait_output(*a, "ssh-output", "c1", "$"));
  size_t acked = output_events(*a, "ssh-output", "c1").size();
  ASSERT_TRUE(device::ack_ssh_session_output(*a, "c1", acked, 32 * 1024).ok());
  ASSERT_TRUE(device::write_ssh_session_input(*a, "c1", "seq 1 20000; echo END-$((6*7))\r").ok());
  auto ack = [&](size_t n) { return device::ack_ssh_session_output(*a, "c1", n); };
  std::string all = acknowledge_until(*a, "ssh-output", "c1", acked, ack,
                                      [](const std::string& t) {
                                        auto end = t.find("END-42\r\n");
                                        return end != std::string::npos && t.ends_with("$ ");
                                      });
  ASSERT_NE(all.find("END-42"), std::string::npos);
  std::string expected;
  for (int i = 1; i <= 20000; ++i) expected += std::to_string(i) + "\r\n";
  auto at = all.find("\r\n1\r\n2\r\n");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(all.substr(at + 2, expected.size()), expected);
  size_t largest = 0;
  for (const auto& o : output_events(*a, "ssh-output", "c1")) largest = std::max(largest, o.size());
  EXPECT_GT(largest, 1024u);
  EXPECT_LE(largest, 32u * 1024);

  // The prompt is back: one key, and its echo is an event of its own.
  const size_t before = output_events(*a, "ssh-output", "c1").size();
  ASSERT_TRUE(device::write_ssh_session_input(*a, "c1", "q").ok());
  ASSERT_TRUE(eventually([&] { return output_events(*a, "ssh-output", "c1").size() > before; }));
  EXPECT_EQ(output_events(*a, "ssh-output", "c1")[before], "q");
  ASSERT_TRUE(device::close_ssh_session(*a, "c1").ok());
}

TEST(SshSession, PageThatStopsAcknowledgingStillGetsEverything) {
  REQUIRE_PEERS();
  auto a = make_app();
  device::set_output_flow_limits(*a, {16, 150ms});
  ASSERT_TRUE(device::open_ssh_session(*a, "p2", tester_conn()).ok());
  ASSERT_TRUE(wait_output(*a, "ssh-output", "p2", "$"));
  ASSERT_TRUE(device::ack_ssh_session_output(*a, "p2", 0).ok());  // paced, then silent
  ASSERT_TRUE(device::write_ssh_session_input(*a, "p2", "seq 1 8000; echo END-$((6*7))\r").ok());
  EXPECT_TRUE(wait_output(*a, "ssh-output", "p2", "8000\r\nEND-42", 20s));
  ASSERT_TRUE(device::close_ssh_session(*a, "p2").ok());
}

TEST(SshSession, ConnectFailures) {
  REQUIRE_PEERS();
  auto a = make_app();
  size_t log_before = peers().size_of("sshd.log");
  auto bad = device::open_ssh_session(*a, "x", {"localhost", ssh_port(), "tess-tester", password(), {}});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "无效的地址 localhost:" + std::to_string(ssh_port()));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(peers().read("sshd.log").substr(log_before).find("Connection from"), std::string::npos);

  auto none = device::open_ssh_session(*a, "x", {"127.0.0.1", ssh_port(), "tess-tester", {}, {}});
  EXPECT_EQ(none.error(), "未提供认证方式，请配置密码或私钥");
  auto wrong = device::open_ssh_session(*a, "x", {"127.0.0.1", ssh_port(), "tess-tester", "nope", {}});
  EXPECT_EQ(wrong.error(), "密码认证失败，目标: 127.0.0.1（请检查用户名和密码是否正确）");
  EXPECT_TRUE(a->events().empty());
}

TEST(SshExec, ExecModeResultAndStatus) {
  REQUIRE_PEERS();
  auto a = make_app();
  auto r = device::execute_ssh_command(cli_config("tess-tester", "uname -s"), data_dir(*a));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->success);
  EXPECT_EQ(r->output, "Linux");
  auto j = base::write(r.value());
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"ip", "success", "output", "raw_output", "error", "command_logs",
                                            "timestamp"}));
  auto s = device::execute_ssh_command(cli_config("tess-tester", "sh -c 'exit 3'"), data_dir(*a));
  ASSERT_TRUE(s.ok());
  EXPECT_FALSE(s->success);
  EXPECT_EQ(s->error, "Command exited with status 3");
  auto err = device::execute_ssh_command(cli_config("tess-tester", "echo warning >&2"), data_dir(*a));
  ASSERT_TRUE(err.ok());
  EXPECT_TRUE(err->success);
  EXPECT_EQ(err->output, "warning");
  EXPECT_EQ(err->command_logs.at(0).raw_output, "warning\n");
}

TEST(SshExec, ExecOutputInGb18030IsDecoded) {
  REQUIRE_PEERS();
  auto a = make_app();
  auto cfg = cli_config("tess-vrp", "display interface description");
  cfg.execution_mode = device::SshExecutionMode::Exec;
  auto r = device::execute_ssh_command(cfg, data_dir(*a));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_NE(r->output.find("上行链路"), std::string::npos) << r->output;
}

TEST(SshExec, ShellModeWithPagerOnVendorCli) {
  REQUIRE_PEERS();
  auto a = make_app();
  peers().write("cli-flags.json", R"({"ignore_paging_off": true})");
  size_t from = peers().size_of("cli.log");
  auto r = device::execute_ssh_command(cli_config("tess-vrp", "display current-configuration"), data_dir(*a));
  peers().write("cli-flags.json", "{}");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->success) << r->error.value_or("");
  EXPECT_EQ(cli_entries("line", from),
            (std::vector<std::string>{"screen-length 0 temporary", "screen-length disable",
                                      "display current-configuration"}));
  auto keys = cli_entries("key", from);
  EXPECT_GE(keys.size(), 2u);
  for (const auto& k : keys) EXPECT_EQ(k, " ");
  EXPECT_EQ(r->output.find("More"), std::string::npos);
  EXPECT_NE(r->output.find("sysname SW1"), std::string::npos);
  EXPECT_NE(r->output.find("return"), std::string::npos);
}

TEST(SshExec, CliErrorAndEnableDialogue) {
  REQUIRE_PEERS();
  auto a = make_app();
  auto bad = device::execute_ssh_command(cli_config("tess-vrp", "display nonsense"), data_dir(*a));
  ASSERT_TRUE(bad.ok()) << bad.error();
  EXPECT_FALSE(bad->success);
  EXPECT_EQ(bad->error, "Error: Unrecognized command found at '^' position.");

  auto denied_cfg = cli_config("tess-ios", "show running-config");
  denied_cfg.enable_password = "wrong";
  auto denied = device::execute_ssh_command(denied_cfg, data_dir(*a));
  ASSERT_FALSE(denied.ok());
  EXPECT_EQ(denied.error(), "Enable authentication failed");

  auto ok_cfg = cli_config("tess-ios", "show running-config");
  ok_cfg.enable_password = " En-pw-8812 ";
  auto ok = device::execute_ssh_command(ok_cfg, data_dir(*a));
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_TRUE(ok->success) << ok->error.value_or("");
  EXPECT_NE(ok->output.find("hostname R1"), std::string::npos);
}

TEST(SshExec, OutputAfterAPromptLikeLineIsReadToTheEnd) {
  REQUIRE_PEERS();
  auto a = make_app();
  // The log buffer heads each slot's entries with "[Slot n]" and takes a moment before them.
  auto r = device::execute_ssh_command(cli_config("tess-vrp", "display logbuffer"), data_dir(*a));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->success) << r->error.value_or("");
  for (const char* part : {"[Slot 0]", "has entered the DOWN state.", "[Slot 1]", "Fan 1 of slot 1 works normally.", "<SW1>"})
    EXPECT_NE(r->raw_output.find(part), std::string::npos) << part << " missing from:\n" << r->raw_output;
  // The cleaned output keeps every entry and ends before the prompt.
  EXPECT_NE(r->output.find("Fan 1 of slot 1 works normally."), std::string::npos) << r->output;
  EXPECT_EQ(r->output.find("<SW1>"), std::string::npos) << r->output;
}

device::SshSeriesConfig series_config(const std::string& user, const std::vector<std::string>& commands,
                                      uint64_t pause_ms = 0) {
  device::SshSeriesConfig c;
  c.ip = "127.0.0.1";
  c.port = ssh_port();
  c.username = user;
  c.password = password();
  for (const auto& command : commands) c.steps.push_back({command, pause_ms});
  return c;
}

TEST(SshSeries, OneLoginAnswersEachCommandAsItsOwnRunWould) {
  REQUIRE_PEERS();
  auto a = make_app();
  const std::vector<std::string> commands = {"display interface brief", "display cpu-usage", "display memory-usage",
                                             "display version", "display logbuffer", "display nonsense"};
  auto cfg = series_config("tess-vrp", commands, 50);
  cfg.pre_commands = std::vector<std::string>{"screen-length 0 temporary"};
  size_t from = peers().size_of("cli.log");
  std::vector<uint64_t> heard;
  auto started = std::chrono::steady_clock::now();
  auto r = device::execute_ssh_series(cfg, data_dir(*a), [&](const device::SshSeriesStepResult& s) {
    heard.push_back(s.index);
  });
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(heard, (std::vector<uint64_t>{0, 1, 2, 3, 4, 5}));
  ASSERT_EQ(r->steps.size(), commands.size());
  // One shell: the paging commands went out once, then the commands in order.
  std::vector<std::string> sent = {"screen-length 0 temporary", "screen-length disable"};
  sent.insert(sent.end(), commands.begin(), commands.end());
  EXPECT_EQ(cli_entries("line", from), sent);
  // The pauses stand between the commands sent.
  EXPECT_GE(took, std::chrono::milliseconds(50 * (commands.size() - 1)));
  for (size_t i = 0; i < commands.size(); ++i) {
    const auto& step = r->steps[i];
    EXPECT_EQ(step.index, i);
    EXPECT_EQ(step.command, commands[i]);
    ASSERT_TRUE(step.result.has_value()) << step.error.value_or("");
    auto alone = cli_config("tess-vrp", commands[i]);
    alone.pre_commands = cfg.pre_commands;
    auto one = device::execute_ssh_command(alone, data_dir(*a));
    ASSERT_TRUE(one.ok()) << one.error();
    EXPECT_EQ(step.result->success, one->success) << commands[i];
    EXPECT_EQ(step.result->output, one->output) << commands[i];
    EXPECT_EQ(step.result->error, one->error) << commands[i];
  }
  EXPECT_NE(r->steps[4].result->output.find("Fan 1 of slot 1 works normally."), std::string::npos);
  EXPECT_EQ(r->steps[5].result->error, "Error: Unrecognized command found at '^' position.");
}

TEST(SshSeries, ExecCommandsShareTheLoginAndKeepTheirStatus) {
  REQUIRE_PEERS();
  auto a = make_app();
  auto r = device::execute_ssh_series(series_config("tess-tester", {"uname -s", "sh -c 'exit 3'", "echo warning >&2"}),
                                      data_dir(*a), nullptr);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->steps.size(), 3u);
  EXPECT_EQ(r->steps[0].result->output, "Linux");
  EXPECT_TRUE(r->steps[0].result->success);
  EXPECT_EQ(r->steps[1].result->error, "Command exited with status 3");
  EXPECT_EQ(r->steps[2].result->output, "warning");
  EXPECT_TRUE(r->steps[2].result->success);
}

// A series (the collections' and inspections' road) ends an endless
// command's read at the output bound, with what came, in a shell as in exec;
// the login that read ended gets nothing more.
TEST(SshSeries, EndlessOutputStopsAtTheBoundOnEveryStepsRoad) {
  REQUIRE_PEERS();
  auto a = make_app();
  const std::string bound = device::output_bound_text(device::ReadBounds{}.max_bytes);
  auto exec = device::execute_ssh_series(series_config("tess-tester", {"uname -s", "yes", "uname -s"}), data_dir(*a),
                                         nullptr);
  ASSERT_TRUE(exec.ok()) << exec.error();
  ASSERT_EQ(exec->steps.size(), 3u);
  EXPECT_TRUE(exec->steps[0].result->success);
  ASSERT_TRUE(exec->steps[1].result.has_value()) << exec->steps[1].error.value_or("");
  EXPECT_EQ(exec->steps[1].result->error, bound);
  EXPECT_EQ(exec->steps[1].result->output.rfind("y\ny\n", 0), 0u);
  EXPECT_EQ(exec->steps[2].error, bound);

  auto shell = device::execute_ssh_series(series_config("tess-vrp", {"display version", "display flood", "display version"}),
                                          data_dir(*a), nullptr);
  ASSERT_TRUE(shell.ok()) << shell.error();
  ASSERT_EQ(shell->steps.size(), 3u);
  EXPECT_TRUE(shell->steps[0].result->success);
  ASSERT_TRUE(shell->steps[1].result.has_value()) << shell->steps[1].error.value_or("");
  EXPECT_EQ(shell->steps[1].result->error, bound);
  EXPECT_NE(shell->steps[1].result->raw_output.find("flood xxx"), std::string::npos);
  EXPECT_EQ(shell->steps[2].error, bound);
}

TEST(SshSeries, RefusalsAndAClosedPort) {
  REQUIRE_PEERS();
  auto a = make_app();
  auto too_many = series_config("tess-vrp", std::vector<std::string>(101, "display version"));
  EXPECT_EQ(device::execute_ssh_series(too_many, data_dir(*a), nullptr).error(), "命令序列最多 100 条");
  auto too_long = series_config("tess-vrp", {"display version", "display version"});
  too_long.steps[1].pause_ms = 10001;
  EXPECT_EQ(device::execute_ssh_series(too_long, data_dir(*a), nullptr).error(), "命令间隔不能超过 10000 ms");

  // A port nobody listens on: the login's error, no step heard.
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), len), 0);
  ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  uint16_t closed = ntohs(addr.sin_port);
  ::close(s);
  auto cfg = series_config("tess-vrp", {"display version"});
  cfg.port = closed;
  int heard = 0;
  auto r = device::execute_ssh_series(cfg, data_dir(*a), [&](const device::SshSeriesStepResult&) { ++heard; });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to connect to 127.0.0.1:" + std::to_string(closed));
  EXPECT_EQ(heard, 0);
}

TEST(SshHostKey, ChangedKeyIsRefusedBeforeAuthentication) {
  REQUIRE_PEERS();
  auto a = make_app();
  auto first = device::execute_ssh_command(cli_config("tess-tester", "true"), data_dir(*a));
  ASSERT_TRUE(first.ok()) << first.error();
  peers().rekey();
  size_t from = peers().size_of("sshd.log");
  auto r = device::execute_ssh_command(cli_config("tess-tester", "true"), data_dir(*a));
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("127.0.0.1"), std::string::npos);
  auto s = device::open_ssh_session(*a, "hk", tester_conn());
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().find("127.0.0.1"), std::string::npos);
  std::string log;
  EXPECT_TRUE(eventually([&] {
    log = peers().read("sshd.log").substr(from);
    return log.find("Connection from") != std::string::npos;
  })) << log;
  EXPECT_EQ(log.find("userauth-request"), std::string::npos);
  // A fresh store (new data folder) accepts the new key again.
  a = make_app();
  EXPECT_TRUE(device::execute_ssh_command(cli_config("tess-tester", "true"), data_dir(*a)).ok());
}

TEST(Upload, ScpSftpFallbackAndPathChecks) {
  REQUIRE_PEERS();
  auto a = make_app();
  std::string local = peers().dir + "/local.bin";
  {
    std::ofstream f(local, std::ios::binary);
    for (int i = 0; i < 1048576; ++i) f.put(static_cast<char>((i * 131) & 0xFF));
  }
  device::FileUploadRequest req;
  req.sshConfig = {"127.0.0.1", ssh_port(), "tess-tester", password(), std::nullopt};
  req.localPath = local;
  req.remotePath = peers().dir + "/upload/scp.bin";
  auto r = device::upload_file(req, data_dir(*a));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->success) << r->error.value_or("");
  EXPECT_EQ(r->transfer_mode, "scp");
  EXPECT_EQ(r->bytes, 1048576u);
  EXPECT_EQ(device_test::run_capture("sha256sum < " + local),
            device_test::run_capture("sha256sum < " + req.remotePath));
  struct stat st{};
  ASSERT_EQ(stat(req.remotePath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  req.sshConfig.username = "tess-sftp";
  req.remotePath = peers().dir + "/upload/sftp.bin";
  testing::internal::CaptureStdout();
  auto f = device::upload_file(req, data_dir(*a));
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(f.ok()) << f.error();
  EXPECT_TRUE(f->success) << f->error.value_or("");
  EXPECT_EQ(f->transfer_mode, "sftp");
  EXPECT_NE(out.find("[SSH Upload] SCP 上传失败，尝试 SFTP: "), std::string::npos);
  EXPECT_EQ(out.find(password()), std::string::npos);
  EXPECT_EQ(device_test::run_capture("sha256sum < " + local),
            device_test::run_capture("sha256sum < " + req.remotePath));

  size_t log_before = peers().size_of("sshd.log");
  struct Case {
    std::string remote, error;
  } cases[] = {{"/tmp/", "Remote path must include a file name"},
               {"/tmp\\", "Remote path must include a file name"},
               {"   ", "Remote path cannot be empty"},
               {"/tmp/a\nb", "Remote path contains invalid characters"},
               {"/tmp/..", "Remote path must include a valid file name"}};
  for (const auto& c : cases) {
    req.remotePath = c.remote;
    auto e = device::upload_file(req, data_dir(*a));
    ASSERT_FALSE(e.ok()) << c.remote;
    EXPECT_EQ(e.error(), c.error) << c.remote;
  }
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(peers().read("sshd.log").substr(log_before).find("Connection from"), std::string::npos);
}


std::string raw_log(const std::string& mode) { return peers().read("tpeer-" + mode + ".raw"); }

size_t count_of(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

TEST(TelnetRun, LoginSetupCommandAndExit) {
  REQUIRE_PEERS();
  device::TelnetCommandConfig cfg;
  cfg.ip = "127.0.0.1";
  cfg.port = static_cast<uint16_t>(peers().port("TPEER_CLI_PORT"));
  cfg.username = "admin";
  cfg.password = "Tel-pw-5521";
  cfg.command = "show version";
  cfg.pre_commands = std::vector<std::string>{"terminal length 0"};
  size_t from = peers().size_of("tpeer-cli.raw");
  testing::internal::CaptureStdout();
  auto r = device::execute_telnet_command(cfg);
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->success) << r->error.value_or("");
  EXPECT_NE(r->output.find("Cisco IOS Software"), std::string::npos);
  // The run's last line ends the peer's log of it.
  std::string raw;
  EXPECT_TRUE(eventually([&] {
    raw = raw_log("cli").substr(from);
    return raw.find("exit\r") != std::string::npos;
  }));
  // Option refusals first, then the dialogue in this order.
  size_t pos = 0;
  for (std::string step : {"admin\r", "Tel-pw-5521\r", "terminal length 0\r", "set cli screen-length 0\r",
                           "terminal pager 0\r", "show version\r", "exit\r"}) {
    size_t at = raw.find(step, pos);
    ASSERT_NE(at, std::string::npos) << step;
    pos = at + step.size();
  }
  EXPECT_EQ(out.find("Tel-pw-5521"), std::string::npos);
}

TEST(TelnetRun, RefusedLoginFailsTheRun) {
  REQUIRE_PEERS();
  device::TelnetCommandConfig cfg;
  cfg.ip = "127.0.0.1";
  cfg.port = static_cast<uint16_t>(peers().port("TELNETD_PORT"));
  cfg.username = "admin";
  cfg.password = "wrong";
  cfg.command = "show clock";
  auto r = device::execute_telnet_command(cfg);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Telnet login refused by 127.0.0.1");
}

// The peer asks for both in one send and again for the password once the
// user name came: the user name must go first, the password once.
TEST(TelnetRun, OneReadWithBothPromptsAnswersTheUserNameFirst) {
  REQUIRE_PEERS();
  device::TelnetCommandConfig cfg;
  cfg.ip = "127.0.0.1";
  cfg.port = static_cast<uint16_t>(peers().port("TPEER_DUAL_PORT"));
  cfg.username = "admin";
  cfg.password = "Tel-pw-5521";
  cfg.command = "show clock";
  size_t from = peers().size_of("tpeer-dual.raw");
  auto r = device::execute_telnet_command(cfg);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->success) << r->error.value_or("");
  EXPECT_NE(r->output.find("10:00:00.000 UTC"), std::string::npos) << r->output;
  std::string raw = raw_log("dual").substr(from);
  EXPECT_EQ(raw.rfind("admin\rTel-pw-5521\r", 0), 0u) << raw;
  EXPECT_EQ(count_of(raw, "Tel-pw-5521"), 1u);
}

// Hostile and honest peers: an endless writer stops at the output bound with
// what came; a long but finite output is read whole.
TEST(SshExec, EndlessOutputStopsAtTheBoundAndLongOutputIsReadWhole) {
  REQUIRE_PEERS();
  auto a = make_app();
  const std::string bound = device::output_bound_text(device::ReadBounds{}.max_bytes);
  auto yes = cli_config("tess-tester", "yes");
  yes.execution_mode = device::SshExecutionMode::Exec;
  auto r = device::execute_ssh_command(yes, data_dir(*a));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r->success);
  EXPECT_EQ(r->error, bound);
  EXPECT_EQ(r->output.rfind("y\ny\n", 0), 0u);
  EXPECT_GT(r->output.size(), 4u << 20);

  auto flood = cli_config("tess-vrp", "display flood");
  flood.execution_mode = device::SshExecutionMode::Shell;
  auto f = device::execute_ssh_command(flood, data_dir(*a));
  ASSERT_TRUE(f.ok()) << f.error();
  EXPECT_FALSE(f->success);
  EXPECT_EQ(f->error, bound);
  ASSERT_EQ(f->command_logs.size(), 1u);
  EXPECT_EQ(f->command_logs[0].error, bound);
  EXPECT_NE(f->raw_output.find("flood xxx"), std::string::npos);

  // A configuration listing of about 5 MB in a shell, read whole to its end mark.
  auto listing = cli_config("tess-vrp", "display current-configuration all");
  auto l = device::execute_ssh_command(listing, data_dir(*a));
  ASSERT_TRUE(l.ok()) << l.error();
  EXPECT_TRUE(l->success) << l->error.value_or("");
  EXPECT_GT(l->output.size(), 5000000u);
  EXPECT_NE(l->output.find("big-039998-"), std::string::npos);
  EXPECT_TRUE(l->output.ends_with("return")) << l->output.substr(l->output.size() - 200);

  // About 5.5 MB, read whole.
  auto seq = cli_config("tess-tester", "seq 1 800000");
  seq.execution_mode = device::SshExecutionMode::Exec;
  auto whole = device::execute_ssh_command(seq, data_dir(*a));
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_TRUE(whole->success) << whole->error.value_or("");
  EXPECT_EQ(whole->output.size(), 5488894u);
  EXPECT_TRUE(whole->output.ends_with("\n799999\n800000"));
}

// A device that accepts the connection and never answers: the run's login
// waits the device's own time-out, not the whole login timeout.
TEST(SshExec, SilentDeviceEndsWithinItsOwnTimeout) {
  SilentListener silent;
  ASSERT_NE(silent.port, 0);
  auto a = make_app();
  device::SshConfig cfg;
  cfg.ip = "127.0.0.1";
  cfg.port = silent.port;
  cfg.username = "x";
  cfg.password = "y";
  cfg.command = "show clock";
  cfg.timeout = 1;
  auto r = device::execute_ssh_command(cfg, data_dir(*a));
  // An upload's login to it, with the device's time-out, ends as soon.
  device::FileUploadRequest req;
  req.sshConfig = {"127.0.0.1", cfg.port, "x", std::string("y"), std::nullopt, 1};
  req.localPath = "/etc/hostname";
  req.remotePath = "/tmp/never.bin";
  auto upload = std::async(std::launch::async, [&] { return device::upload_file(req, data_dir(*a)); });
  const bool upload_ended = upload.wait_for(30s) == std::future_status::ready;
  auto u = upload.get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "SSH handshake failed for 127.0.0.1");
  ASSERT_TRUE(upload_ended) << "the upload's login outlived the device's time-out";
  const std::string upload_error = u.ok() ? u->error.value_or("") : u.error();
  EXPECT_NE(upload_error.find("SSH handshake failed for 127.0.0.1"), std::string::npos) << upload_error;
  // The key is read, not required: a record without it still decodes.
  auto read = base::read<device::SshConfig>(base::Json{{"ip", "h"}, {"username", "u"}, {"command", "c"}, {"timeout", 5}});
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->timeout, 5u);
  EXPECT_FALSE(base::read<device::SshConfig>(base::Json{{"ip", "h"}, {"username", "u"}, {"command", "c"}})->timeout);
}

// A device that logs in and then never answers its command: the run ends
// within the device's own time-out (a Stop waits no longer), not the 60 s a
// silent remote command otherwise gets.
TEST(SshExec, HungCommandEndsWithinTheDevicesOwnTimeout) {
  REQUIRE_PEERS();
  auto a = make_app();
  auto cfg = cli_config("tess-tester", "sleep 120");
  cfg.execution_mode = device::SshExecutionMode::Exec;
  cfg.timeout = 3;
  auto run = std::async(std::launch::async, [&] { return device::execute_ssh_command(cfg, data_dir(*a)); });
  ASSERT_EQ(run.wait_for(30s), std::future_status::ready) << "the run outlived the device's time-out";
  auto r = run.get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to read stdout from 127.0.0.1");
}

// A read that stops at a confirmation question fails with the question; the
// device gets nothing more (no answer, no next line) and the login closes.
TEST(SshExec, AReadEndingAtAQuestionIsClosedUnanswered) {
  REQUIRE_PEERS();
  auto a = make_app();
  const size_t from = peers().size_of("cli.log");
  auto r = device::execute_ssh_command(cli_config("tess-vrp", "display diagnostic-information\ndisplay version"),
                                       data_dir(*a));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r->success);
  EXPECT_EQ(r->error,
            device::question_text("Save or display diagnostic information (Y=save, N=display)? [Y/N]:"));
  // The question ended with the connection, unanswered.
  EXPECT_TRUE(eventually([&] { return !cli_entries("question_closed", from).empty(); }));
  EXPECT_TRUE(cli_entries("answer", from).empty());
  auto lines = cli_entries("line", from);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "display diagnostic-information");

  // The same read as a remote command: its channel is closed unanswered too.
  const size_t exec_from = peers().size_of("cli.log");
  auto exec = cli_config("tess-vrp", "display diagnostic-information");
  exec.execution_mode = device::SshExecutionMode::Exec;
  auto e = device::execute_ssh_command(exec, data_dir(*a));
  ASSERT_TRUE(e.ok()) << e.error();
  EXPECT_FALSE(e->success);
  EXPECT_EQ(e->error, r->error);
  EXPECT_TRUE(eventually([&] { return !cli_entries("question_closed", exec_from).empty(); }));
  EXPECT_TRUE(cli_entries("answer", exec_from).empty());
}

// A device that answers the command and then drips Telnet NOPs: the drip is
// no output, so the read ends after its quiet rounds with what came.
// A Telnet device that takes the connection and never sends a character:
// the run (a deployment's step, and a Stop waiting for it) ends within the
// device's own time-out instead of the login's 30 s of quiet rounds.
TEST(TelnetRun, AHungDeviceEndsWithinItsOwnTimeout) {
  SilentListener silent;
  ASSERT_NE(silent.port, 0);
  device::TelnetCommandConfig cfg;
  cfg.ip = "127.0.0.1";
  cfg.port = silent.port;
  cfg.username = "admin";
  cfg.password = "pw";
  cfg.command = "show clock";
  cfg.timeout = 2;
  auto run = std::async(std::launch::async, [&] { return device::execute_telnet_command(cfg); });
  const bool ended = run.wait_for(20s) == std::future_status::ready;
  auto r = run.get();
  ASSERT_TRUE(ended) << "the run outlived the device's time-out";
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "device sent nothing for 2 s; stopped");
}

TEST(TelnetRun, NopDripEndsTheReadOnTime) {
  REQUIRE_PEERS();
  device::TelnetCommandConfig cfg;
  cfg.ip = "127.0.0.1";
  cfg.port = static_cast<uint16_t>(peers().port("TPEER_DRIP_PORT"));
  cfg.command = "show drip";
  auto r = device::execute_telnet_command(cfg);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->success) << r->error.value_or("");
  EXPECT_EQ(r->output, "line one");

  device::TelnetCommandConfig burst;
  burst.ip = "127.0.0.1";
  burst.port = static_cast<uint16_t>(peers().port("TPEER_BURST_PORT"));
  burst.command = "burst 9000000";
  auto b = device::execute_telnet_command(burst);
  ASSERT_TRUE(b.ok()) << b.error();
  EXPECT_FALSE(b->success);
  EXPECT_EQ(b->error, device::output_bound_text(8u << 20));
}

TEST(TelnetSession, AutoLoginOnlyWhileLoggingIn) {
  REQUIRE_PEERS();
  auto a = make_app();
  device::TelnetConnectionConfig cfg{"127.0.0.1", static_cast<uint16_t>(peers().port("TELNETD_PORT")), "admin",
                                     "Tel-pw-5521", std::nullopt};
  size_t from = peers().size_of("cli.log");
  ASSERT_TRUE(device::open_telnet_session(*a, "t1", cfg).ok());
  ASSERT_TRUE(wait_output(*a, "telnet-output", "t1", "R1>"));
  ASSERT_TRUE(device::write_telnet_session_input(*a, "t1", "enable\r").ok());
  ASSERT_TRUE(wait_output(*a, "telnet-output", "t1", "Password: "));
  std::this_thread::sleep_for(500ms);
  // The enable prompt came after the login: nothing answered it.
  EXPECT_TRUE(cli_entries("enable_password", from).empty());
  EXPECT_EQ(cli_entries("login_password", from), std::vector<std::string>{"Tel-pw-5521"});
  for (const auto& e : a->events()) EXPECT_EQ(base::dump(e.payload).find("Tel-pw-5521"), std::string::npos);
  ASSERT_TRUE(device::close_telnet_session(*a, "t1").ok());
  EXPECT_EQ(a->events().back().name, "telnet-disconnected");
  EXPECT_EQ(device::close_telnet_session(*a, "t1").error(), "Telnet session not found for device: t1");
}

TEST(TelnetSession, BurstArrivesInReadSizedEvents) {
  REQUIRE_PEERS();
  auto a = make_app();
  device::TelnetConnectionConfig cfg{"127.0.0.1", static_cast<uint16_t>(peers().port("TPEER_BURST_PORT")),
                                     std::nullopt, std::nullopt, std::nullopt};
  ASSERT_TRUE(device::open_telnet_session(*a, "b1", cfg).ok());
  ASSERT_TRUE(wait_output(*a, "telnet-output", "b1", "R1#"));
  a->clear_events();
  ASSERT_TRUE(device::write_telnet_session_input(*a, "b1", "burst 5000\r").ok());
  std::vector<size_t> sizes;
  auto end = std::chrono::steady_clock::now() + 10s;
  size_t total = 0;
  while (total < 5000 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(20ms);
    sizes.clear();
    total = 0;
    for (const auto& e : a->events())
      if (e.name == "telnet-output") {
        sizes.push_back(e.payload["output"].get<std::string>().size());
        total += sizes.back();
      }
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{2048, 2048, 904}));
  ASSERT_TRUE(device::close_telnet_session(*a, "b1").ok());
}

TEST(TelnetSession, CharactersCutBetweenReadsArriveWhole) {
  REQUIRE_PEERS();
  auto a = make_app();
  device::TelnetConnectionConfig cfg{"127.0.0.1", static_cast<uint16_t>(peers().port("TPEER_BURST_PORT")),
                                     std::nullopt, std::nullopt, std::nullopt};
  ASSERT_TRUE(device::open_telnet_session(*a, "u2", cfg).ok());
  ASSERT_TRUE(wait_output(*a, "telnet-output", "u2", "R1#"));
  a->clear_events();
  // The first read ends after the first byte of a character.
  ASSERT_TRUE(device::write_telnet_session_input(*a, "u2", "utf8 400\r").ok());
  const std::string expected = std::string(2047, 'x') + utf8_runs(400);
  auto end = std::chrono::steady_clock::now() + 10s;
  while (outputs_of(*a, "telnet-output", "u2").size() < expected.size() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(outputs_of(*a, "telnet-output", "u2"), expected);
  ASSERT_TRUE(device::close_telnet_session(*a, "u2").ok());
}

TEST(TelnetSession, PacedOutputPausesAtTheWindowAndLosesNothing) {
  REQUIRE_PEERS();
  auto a = make_app();
  device::set_output_flow_limits(*a, {4, 10s});
  device::TelnetConnectionConfig cfg{"127.0.0.1", static_cast<uint16_t>(peers().port("TPEER_BURST_PORT")),
                                     std::nullopt, std::nullopt, std::nullopt};
  ASSERT_TRUE(device::open_telnet_session(*a, "b2", cfg).ok());
  ASSERT_TRUE(wait_output(*a, "telnet-output", "b2", "R1#"));
  size_t acked = output_events(*a, "telnet-output", "b2").size();
  ASSERT_TRUE(device::ack_telnet_session_output(*a, "b2", acked).ok());
  ASSERT_TRUE(device::write_telnet_session_input(*a, "b2", "burst 40000\r").ok());
  auto [first, later] = settled_count(*a, "telnet-output", "b2");
  EXPECT_EQ(first, acked + 4);
  EXPECT_EQ(later, first);
  auto ack = [&](size_t n) { return device::ack_telnet_session_output(*a, "b2", n); };
  std::string all = acknowledge_until(*a, "telnet-output", "b2", acked, ack,
                                      [](const std::string& t) { return t.size() >= 3 + 40000; });
  std::string pattern;
  while (pattern.size() < 40000) pattern += "0123456789abcdef";
  EXPECT_EQ(all, "R1#" + pattern.substr(0, 40000));
  EXPECT_EQ(output_events(*a, "telnet-output", "b2").size(), 1 + 20u);  // 19 full reads and one of 1088 bytes
  ASSERT_TRUE(device::close_telnet_session(*a, "b2").ok());
}

TEST(TelnetSession, RefusesOptionsAndAnswersRefusalsOnce) {
  REQUIRE_PEERS();
  auto a = make_app();
  device::TelnetConnectionConfig cfg{"127.0.0.1", static_cast<uint16_t>(peers().port("TPEER_NEGOTIATE_PORT")),
                                     std::nullopt, std::nullopt, 0};
  size_t from = peers().size_of("tpeer-negotiate.raw");
  ASSERT_TRUE(device::open_telnet_session(*a, "n1", cfg).ok());
  ASSERT_TRUE(wait_output(*a, "telnet-output", "n1", "ready"));
  // Everything answered before "ready" reaches the peer's log ahead of this mark.
  ASSERT_TRUE(device::write_telnet_session_input(*a, "n1", "MARK").ok());
  std::string raw;
  ASSERT_TRUE(eventually([&] {
    raw = raw_log("negotiate").substr(from);
    return raw.find("MARK") != std::string::npos;
  }));
  EXPECT_EQ(count_of(raw, "\xFF\xFC\x18"), 1u);  // WONT terminal type
  EXPECT_EQ(count_of(raw, "\xFF\xFE\x01"), 1u);  // DONT echo
  EXPECT_EQ(count_of(raw, "\xFF\xFC\x01"), 1u);  // WONT echo, once despite four DONTs
  EXPECT_EQ(count_of(raw, "\xFF\xFE\x03"), 1u);  // DONT suppress-go-ahead, once
  EXPECT_NE(outputs_of(*a, "telnet-output", "n1").find("ab"), std::string::npos);
  ASSERT_TRUE(device::close_telnet_session(*a, "n1").ok());
}

TEST(TelnetFilter, Table) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  struct Case {
    std::string in, out, reply;
  } cases[] = {
      {"\xFF\xFD\x18", "", "\xFF\xFC\x18"},
      {"\xFF\xFB\x01", "", "\xFF\xFE\x01"},
      {"a\xFF\xFF" "b", "a\xFF" "b", ""},
      {"a\xFF\xF1" "b", "ab", ""},
      {std::string("\xFF\xFA\x18\x01\xFF\xF0", 6), std::string("\x18\x01", 2), ""},
      {"x\xFF\xFD", "x", ""},
      {"x\xFF", "x", ""},
  };
  for (const auto& c : cases) {
    device::TelnetOptionState st;
    EXPECT_EQ(device::filter_telnet_iac(c.in, sv[0], st), c.out);
    char buf[16];
    ssize_t n = recv(sv[1], buf, sizeof buf, MSG_DONTWAIT);
    EXPECT_EQ(n < 0 ? std::string() : std::string(buf, n), c.reply);
  }
  close(sv[0]);
  close(sv[1]);
}

TEST(TelnetLogin, PromptsAnsweredOnceAndOnlyAtTheEnd) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  auto sent = [&] {
    char buf[64];
    ssize_t n = recv(sv[1], buf, sizeof buf, MSG_DONTWAIT);
    return n < 0 ? std::string() : std::string(buf, n);
  };
  device::TelnetLoginState st;
  st.username = "admin";
  st.password = "";
  EXPECT_EQ(device::answer_telnet_login("banner: Username: see below\r\n", st, sv[0]).value(),
            device::LoginStep::Nothing);
  EXPECT_EQ(device::answer_telnet_login("USER NAME:", st, sv[0]).value(), device::LoginStep::Answered);
  EXPECT_EQ(sent(), "admin\r");
  EXPECT_EQ(device::answer_telnet_login("admin\r\n密码：", st, sv[0]).value(), device::LoginStep::Answered);
  EXPECT_EQ(sent(), "\r");
  EXPECT_EQ(device::answer_telnet_login("\r\n% Login invalid\r\n\r\nUsername:", st, sv[0]).value(),
            device::LoginStep::Refused);
  EXPECT_EQ(sent(), "");
  device::TelnetLoginState st2;
  st2.username = "  ";
  st2.password = "p";
  EXPECT_EQ(device::answer_telnet_login("login:", st2, sv[0]).value(), device::LoginStep::Nothing);
  EXPECT_EQ(device::answer_telnet_login("\r\nR1>", st2, sv[0]).value(), device::LoginStep::Nothing);
  EXPECT_TRUE(st2.logged_in);
  EXPECT_EQ(device::answer_telnet_login("Password:", st2, sv[0]).value(), device::LoginStep::Nothing);
  EXPECT_EQ(sent(), "");
  close(sv[0]);
  close(sv[1]);
}

// One read holding both prompts: the user name only, the password at the
// next read that asks for it. A password prompt after other text (a banner)
// is answered with the password.
TEST(TelnetLogin, OneReadWithBothPrompts) {
  struct Case {
    std::vector<std::string> reads;
    std::vector<std::string> sent;  // what each read made the login write
  };
  const Case cases[] = {
      {{"\r\nlogin: \r\nPassword: ", "\r\nPassword: "}, {"admin\r", "pw\r"}},
      {{"Username: Password:", "Password:"}, {"admin\r", "pw\r"}},
      {{"用户名：\r\n密码：", "\r\n密码："}, {"admin\r", "pw\r"}},
      {{"login: \r\nPassword: ", "\r\n% Login invalid\r\n"}, {"admin\r", ""}},
      {{"Last login: Mon Dec 14\r\nPassword: "}, {"pw\r"}},
      // Only before the user name went out: later, a password prompt gets the password.
      {{"login:", "\r\nlogin: \r\nPassword: "}, {"admin\r", "pw\r"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reads.front());
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    device::TelnetLoginState st;
    st.username = "admin";
    st.password = "pw";
    for (size_t i = 0; i < c.reads.size(); ++i) {
      ASSERT_TRUE(device::answer_telnet_login(c.reads[i], st, sv[0]).ok());
      char buf[64];
      ssize_t n = recv(sv[1], buf, sizeof buf, MSG_DONTWAIT);
      EXPECT_EQ(n < 0 ? std::string() : std::string(buf, n), c.sent[i]) << "read " << i;
    }
    close(sv[0]);
    close(sv[1]);
  }
}

TEST(Batch, TwoAddressesOneClosed) {
  REQUIRE_PEERS();
  if (!peers().env.count("BATCH_ADDR")) GTEST_SKIP() << "no sshd listener on port 22";
  auto a = make_app();
  const std::string open_addr = peers().env.at("BATCH_ADDR");
  device::BatchDeployRequest req{{open_addr, "127.0.0.9"}, "tess-tester", password(), {}, "uname -s"};
  auto configs = device::build_batch_ssh_configs(req);
  ASSERT_EQ(configs.size(), 2u);
  EXPECT_FALSE(configs[0].port.has_value());
  testing::internal::CaptureStdout();
  auto results = device::run_batch_ssh(*a, req);
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].ip, open_addr);
  EXPECT_TRUE(results[0].success) << results[0].error.value_or("");
  EXPECT_EQ(results[0].output, "Linux");
  EXPECT_EQ(results[1].ip, "127.0.0.9");
  EXPECT_FALSE(results[1].success);
  EXPECT_EQ(results[1].error, "连接失败: Failed to connect to 127.0.0.9:22");
  std::vector<std::string> lines;
  for (const auto& e : a->events())
    if (e.name == "ssh-log") lines.push_back(e.payload.get<std::string>());
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines.front(), "开始批量执行 SSH 命令...\n");
  EXPECT_EQ(lines.back(), "批量执行完成！共处理 2 台设备\n");
  EXPECT_EQ(out.find(password()), std::string::npos);
  EXPECT_NE(out.find("密码长度: " + std::to_string(password().size())), std::string::npos);
}

}  // namespace
