// Commands that wait on an outside peer (NetBox, phpIPAM, a model, the page's
// proxy, a mail server) hold none of the blocking pool's threads while they
// wait. The silent peer speaks no protocol, so it stands for each of them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "accounts/testing.h"
#include "app/test_dispatch.h"
#include "command/own_thread.h"
#include "support/silent_peer.h"

namespace {

using namespace std::chrono_literals;
using Json = base::Json;

using test_support::SilentPeer;

// One kind of call: its command, its arguments against the peer, the text
// it ends with when the peer goes, and how that text begins.
struct Road {
  const char* name;
  const char* command;
  std::function<Json(const std::string& base)> args;
  std::function<std::string(const command::Answer&)> failure;
  std::string begins;
};

std::string error_of(const command::Answer& a) { return a.ok ? "(answered: " + base::dump(a.value) + ")" : a.error; }

Json model(const std::string& base) {
  return {{"provider", "custom"}, {"modelName", "m"}, {"apiKey", "k"}, {"baseUrl", base + "/v1"}};
}

const std::vector<Road>& roads() {
  static const std::vector<Road> all = {
      {"NetBox device import", "sync_netbox",
       [](const std::string& b) { return Json{{"request", {{"url", b}, {"token", "t0ken"}}}}; }, error_of,
       "Failed to send request to NetBox"},
      {"NetBox configuration", "get_netbox_config",
       [](const std::string& b) { return Json{{"request", {{"url", b}, {"token", "t0ken"}, {"device_id", 7}}}}; },
       [](const command::Answer& a) {
         return a.ok && a.value.value("success", true) == false ? a.value["message"].get<std::string>() : error_of(a);
       },
       "Failed to get device details"},
      {"phpIPAM synchronisation", "ipam_sync_sources",
       [](const std::string& b) {
         Json section = {{"url", b}, {"app_id", "app1"}, {"token", "code123"}, {"enabled", true}};
         return Json{{"request", {{"sources", {"phpipam"}}, {"config", {{"netbox", nullptr}, {"phpipam", section}}}}}};
       },
       [](const command::Answer& a) {
         return a.ok && a.value.value("success", true) == false ? base::dump(a.value["messages"]) : error_of(a);
       },
       "[\"phpIPAM 同步失败: phpIPAM 请求失败"},
      {"NetBox connection test", "ipam_test_source_connection",
       [](const std::string& b) {
         return Json{{"source", "netbox"},
                     {"config", {{"netbox", {{"url", b}, {"token", "t0ken"}, {"enabled", true}}}, {"phpipam", nullptr}}}};
       },
       [](const command::Answer& a) {
         return a.ok && a.value.value("success", true) == false ? a.value["message"].get<std::string>() : error_of(a);
       },
       "NetBox 连接失败"},
      {"write-back plan", "ipam_writeback_preview",
       [](const std::string& b) {
         Json config = {{"netbox", {{"url", b}, {"token", "t0ken"}, {"enabled", true}}}, {"phpipam", nullptr}};
         return Json{{"request",
                      {{"target", "netbox"},
                       {"object_type", "prefixes"},
                       {"local_ids", {"gone"}},
                       {"allow_create_unmatched", false},
                       {"config", config}}}};
       },
       error_of, "NetBox 请求失败"},
      {"model chat", "call_ai_api_command",
       [](const std::string& b) {
         return Json{{"provider", "custom"}, {"model", "m"}, {"apiKey", "k"}, {"baseUrl", b + "/v1"}, {"prompt", "hi"}};
       },
       error_of, "发送请求失败"},
      {"assistant chat module", "mcp_call",
       [](const std::string& b) {
         return Json{{"moduleId", "chat"},
                     {"request",
                      {{"intent", "chat"},
                       {"query", "q"},
                       {"context", {{"sessionId", "s1"}, {"conversationHistory", Json::array()}}},
                       {"params", {{"aiConfig", model(b)}}}}}};
       },
       error_of, "LLM 调用失败"},
      {"page's HTTP proxy", "proxy_http_request",
       [](const std::string& b) { return Json{{"request", {{"url", b + "/v1/models"}, {"method", "GET"}}}}; }, error_of,
       "Failed to send HTTP request"},
      {"notification mail", "send_smtp_notification",
       [](const std::string& b) {
         const int port = std::stoi(b.substr(b.rfind(':') + 1));
         return Json{{"request",
                      {{"host", "127.0.0.1"}, {"port", port}, {"username", ""}, {"password", ""},
                       {"from", "noc@example.com"}, {"to", "ops@example.com"}, {"subject", "s"}, {"body", "b"},
                       {"useTls", false}}}};
       },
       error_of, "发送邮件失败: "},
  };
  return all;
}

// The answers as they arrive; shared with the callbacks, which may outlive
// the test's body when it stops early.
struct Answers {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::optional<command::Answer>> got;
  size_t count = 0;
};

TEST(PeerWaits, CallsWaitingOnSilentHttpPeersLeaveThePoolToOtherCommands) {
  app::TestApp a;
  accounts::testing::login_with_permissions(a, {"ipam.sync", "ai.inspect"});
  SilentPeer peer;

  // More calls than the test runtime's blocking pool has threads (16).
  constexpr size_t kCalls = 48;
  auto answers = std::make_shared<Answers>();
  answers->got.resize(kCalls);
  for (size_t i = 0; i < kCalls; ++i) {
    const Road& road = roads()[i % roads().size()];
    ASSERT_TRUE(a.dispatcher().invoke(a, road.command, std::make_shared<const Json>(road.args(peer.url())),
                                      [answers, i](command::Answer answer) {
                                        std::lock_guard<std::mutex> lock(answers->mutex);
                                        answers->got[i] = std::move(answer);
                                        ++answers->count;
                                        answers->cv.notify_all();
                                      }))
        << road.name;
  }
  // Every call has reached the peer and waits for its answer.
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (peer.accepted() < kCalls && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(peer.accepted(), kCalls);
  // Each of them waits on a thread of its own, none on the pool.
  EXPECT_EQ(command::own_thread_calls_in_flight(a), kCalls);

  auto unrelated = a.call("commercial_hash_offline_password", {{"password", "Unrelated-Pw1!"}});
  EXPECT_TRUE(unrelated.ok) << unrelated.error;
  {
    std::lock_guard<std::mutex> lock(answers->mutex);
    for (size_t i = 0; i < kCalls; ++i)
      EXPECT_FALSE(answers->got[i]) << roads()[i % roads().size()].name
                                    << " ended before the unrelated command answered: " << error_of(*answers->got[i]);
  }

  peer.hang_up();
  {
    std::unique_lock<std::mutex> lock(answers->mutex);
    ASSERT_TRUE(answers->cv.wait_for(lock, 120s, [&] { return answers->count == kCalls; }))
        << answers->count << " of " << kCalls;
  }
  // Each ends as the same call ends against a peer that hangs up at once.
  for (size_t r = 0; r < roads().size(); ++r) {
    const Road& road = roads()[r];
    const std::string normal = road.failure(a.call(road.command, road.args(peer.url())));
    EXPECT_EQ(normal.rfind(road.begins, 0), 0u) << road.name << ": " << normal;
    EXPECT_EQ(normal.rfind("(answered", 0), std::string::npos) << road.name << ": " << normal;
    for (size_t i = r; i < kCalls; i += roads().size()) EXPECT_EQ(road.failure(*answers->got[i]), normal) << road.name;
  }
}

}  // namespace
