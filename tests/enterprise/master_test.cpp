// The master server on 127.0.0.1 with a temporary data folder and real
// commercial.db accounts, spoken to over raw sockets.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "accounts/testing.h"
#include "app/test_dispatch.h"
#include "base/ids.h"
#include "base/sqlite.h"
#include "enterprise/config.h"
#include "enterprise/endpoints.h"
#include "enterprise/master_client.h"
#include "enterprise/time.h"

namespace {

using base::Json;
using namespace enterprise_test;
namespace ent = enterprise;

std::string in_minutes(int minutes) {
  return ent::rfc3339_text(ent::now_unix_nanos() + int64_t(minutes) * 60 * 1000000000);
}

class Master : public ::testing::Test {
 protected:
  void SetUp() override {
    accounts::testing::login_with_permissions(app_, {"ipam.read"}, "alice");
    accounts::testing::login_with_permissions(app_, {"settings.manage"}, "admin");
    write_master_config({"AB12CD", "EF34GH"});
  }
  void TearDown() override {
    (void)app_.call("enterprise_control_stop");
    accounts::testing::logout_everyone();
  }

  void write_master_config(const std::vector<std::string>& codes) {
    Json list = Json::array();
    for (const auto& c : codes)
      list.push_back({{"code", c}, {"createdAt", in_minutes(0)}, {"expiresAt", in_minutes(30)}});
    Json file = {{"enterpriseModeConfig",
                  {{"customerMode", "enterprise"},
                   {"nodeRole", "master"},
                   {"syncPolicy",
                    {{"devices", true}, {"connectionTemplates", false}, {"commandTemplates", false},
                     {"ipam", false}, {"ipamSources", false}, {"appSettings", false}}},
                   {"pairingCodes", list},
                   {"childNodes", Json::array()},
                   {"approvalPolicy", {{"batchDeploymentRequiresMasterApproval", true}}},
                   {"cachedSession", {{"username", "page"}}},
                   {"offlineUsers", Json::array({Json{{"username", "page"}}})}}}};
    auto dir = app_.data_dir().value();
    std::ofstream(dir / ent::kConfigFileName) << file.dump();
  }

  Json config_file() {
    std::ifstream in(app_.data_dir().value() / ent::kConfigFileName);
    std::stringstream ss;
    ss << in.rdbuf();
    return Json::parse(ss.str())["enterpriseModeConfig"];
  }

  uint16_t start() {
    auto a = app_.call("enterprise_control_start", {{"port", 0}});
    if (!a.ok) throw std::runtime_error(a.error);
    return a.value["port"].get<uint16_t>();
  }

  // Pairs `name` with `code`; the answer's body.
  RawAnswer pair(uint16_t port, const std::string& name, const std::string& code) {
    return roundtrip(port, post("/api/pairing/register", Json{{"nodeName", name}, {"pairingCode", code}}.dump()));
  }

  void set_status(const std::string& name, const std::string& status) {
    ASSERT_TRUE(ent::update_enterprise_config(app_, [&](ent::EnterpriseModeConfig& c, ent::NodeSecrets&) {
                  for (auto& n : c.childNodes)
                    if (n.nodeName == name) n.status = status;
                  for (auto& a : c.batchDeploymentApprovals)
                    if (a.nodeName == name) a.status = status;
                  return true;
                }).ok());
  }

  // An approved node "n1" and its secret.
  std::string approved_node(uint16_t port) {
    auto paired = pair(port, "n1", "AB12CD");
    EXPECT_EQ(paired.status, 200) << paired.text;
    set_status("n1", "approved");
    return paired.json()["nodeSecret"].get<std::string>();
  }

  std::vector<std::string> audit_actions() {
    std::vector<std::string> out;
    auto db = base::Db::open(app_.data_dir().value() / "commercial.db");
    auto q = db->prepare("SELECT action FROM audit_logs ORDER BY id");
    while (true) {
      auto more = q->step();
      if (!more.ok() || !more.value()) break;
      out.push_back(q->text(0));
    }
    return out;
  }

  app::TestApp app_{true};
};

TEST_F(Master, LifecycleCommands) {
  auto before = app_.call("enterprise_control_status");
  ASSERT_TRUE(before.ok) << before.error;
  EXPECT_EQ(base::dump(before.value), R"({"running":false,"address":null,"port":18765})");

  // A port another socket listens on.
  int held = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(held, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(held, reinterpret_cast<sockaddr*>(&addr), &len);
  auto taken = app_.call("enterprise_control_start", {{"port", ntohs(addr.sin_port)}});
  ::close(held);
  EXPECT_FALSE(taken.ok);
  EXPECT_TRUE(taken.error.starts_with("主控服务启动失败: ")) << taken.error;
  EXPECT_EQ(app_.call("enterprise_control_status").value["running"], false);

  auto started = app_.call("enterprise_control_start", {{"port", 0}});
  ASSERT_TRUE(started.ok) << started.error;
  const uint16_t port = started.value["port"].get<uint16_t>();
  EXPECT_NE(port, 0);
  EXPECT_TRUE(started.value["address"].get<std::string>().ends_with(":" + std::to_string(port)));
  EXPECT_EQ(roundtrip(port, get("/api/health")).status, 200);

  // A second start answers the running server.
  auto again = app_.call("enterprise_control_start", {{"port", 1}});
  EXPECT_EQ(again.value, started.value);
  EXPECT_EQ(app_.call("enterprise_control_status").value, started.value);
  auto address = app_.call("get_default_master_address", {{"port", 20000}});
  EXPECT_TRUE(address.value.get<std::string>().starts_with("http://")) << address.value;
  EXPECT_TRUE(address.value.get<std::string>().ends_with(":20000")) << address.value;

  auto stopped = app_.call("enterprise_control_stop");
  EXPECT_EQ(base::dump(stopped.value), R"({"running":false,"address":null,"port":)" + std::to_string(port) + "}");
  EXPECT_EQ(app_.call("enterprise_control_status").value["port"], 18765);
  EXPECT_EQ(base::dump(app_.call("enterprise_control_stop").value), R"({"running":false,"address":null,"port":18765})");

  // A published snapshot outlives a stop.
  ASSERT_TRUE(app_.call("enterprise_control_publish_sync_snapshot", {{"snapshot", {{"k", 1}}}}).ok);

  accounts::testing::login_with_permissions(app_, {"ipam.read"}, "viewer");
  EXPECT_EQ(app_.call("enterprise_control_start", {{"port", 0}}).error, "当前用户缺少权限: settings.manage");
  EXPECT_EQ(app_.call("enterprise_control_status").value["running"], false);
}

TEST_F(Master, TransportAnswers) {
  const uint16_t port = start();
  auto health = roundtrip(port, get("/api/health?x=1"));
  EXPECT_EQ(health.head_lines, (std::vector<std::string>{
                                   "HTTP/1.1 200 OK",
                                   "Content-Type: application/json; charset=utf-8",
                                   "Content-Length: 27",
                                   "Access-Control-Allow-Origin: *",
                                   "Access-Control-Allow-Headers: Content-Type, Authorization",
                                   "Access-Control-Allow-Methods: GET, POST, OPTIONS",
                                   "Connection: close",
                               }));
  EXPECT_EQ(health.body, R"({"ok":true,"role":"master"})");

  struct Case {
    const char* name;
    std::vector<std::string> parts;
    int status;
    std::string body;  // "" : not checked
  };
  std::string bad_utf8 = post("/api/auth/login", std::string(200, 'a'));
  bad_utf8[120] = '\xff';
  const std::string slow_head = "POST /api/pairing/register HTTP/1.1\r\nContent-Length: 2\r\n\r\n";
  const std::vector<Case> cases = {
      {"trailing slash", {get("/api/health/")}, 404, R"({"message":"接口不存在。","ok":false})"},
      {"health under POST", {post("/api/health", "")}, 404, ""},
      {"method in lower case", {"get /api/health HTTP/1.1\r\n\r\n"}, 404, ""},
      {"preflight anywhere", {"OPTIONS /nowhere HTTP/1.1\r\n\r\n"}, 204, "{}"},
      {"0xFF at offset 120", {bad_utf8}, 400,
       R"({"message":"invalid utf-8 sequence of 1 bytes from index 120","ok":false})"},
      {"empty line first", {"\r\nGET /api/health HTTP/1.1\r\n\r\n"}, 400, R"({"message":"请求方法缺失","ok":false})"},
      {"headers of 20 KiB", {"GET /api/health HTTP/1.1\r\nX: " + std::string(20 * 1024, 'a') + "\r\n\r\n"}, 431, ""},
      {"body of 9 MiB", {post("/api/auth/login", std::string(9 * 1024 * 1024, 'a'))}, 413, ""},
      {"body in a later write", {slow_head, "{}"}, 400, ""},
  };
  for (const auto& c : cases) {
    auto a = roundtrip(port, c.parts);
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.text.substr(0, 300);
    if (!c.body.empty()) EXPECT_EQ(a.body, c.body) << c.name;
    if (c.status == 404) EXPECT_EQ(a.head_lines[2], "Content-Length: 43") << c.name;
  }
  // The body follows its head after a pause and is still read whole.
  int fd = connect_loopback(port);
  send_all(fd, slow_head);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the client's pause, not a wait for the server
  send_all(fd, "{}");
  auto late = split_answer(read_until_close(fd));
  close_socket(fd);
  EXPECT_EQ(late.status, 400);
  EXPECT_TRUE(late.json()["message"].get<std::string>().find("missing field `nodeName`") != std::string::npos)
      << late.body;
  // A connection closed before sending anything still gets its answer.
  fd = connect_loopback(port);
  ::shutdown(fd, SHUT_WR);
  EXPECT_EQ(split_answer(read_until_close(fd)).body, R"({"message":"空请求","ok":false})");
  close_socket(fd);
}

TEST_F(Master, AnUnfinishedHeadIsAnsweredWithATimeout) {
  const uint16_t port = start();
  const auto begin = std::chrono::steady_clock::now();
  auto a = roundtrip(port, std::vector<std::string>{"GET /api/health HTTP/1.1\r\nHost: x\r\n"});
  const auto waited = std::chrono::steady_clock::now() - begin;
  EXPECT_EQ(a.status, 408) << a.text;
  EXPECT_LT(waited, std::chrono::seconds(16));
}

TEST_F(Master, PairingRegistersAPendingNodeOnce) {
  const uint16_t port = start();
  auto a = pair(port, "  n1 ", " AB12CD ");
  ASSERT_EQ(a.status, 200) << a.text;
  const Json body = a.json();
  EXPECT_EQ(body["message"], "绑定申请已提交，请等待主控批准。");
  EXPECT_EQ(body["status"], "pending");
  const std::string id = body["node"]["id"];
  EXPECT_EQ(id.size(), 41u);
  EXPECT_TRUE(id.starts_with("node-"));
  EXPECT_EQ(body["node"]["nodeName"], "n1");
  EXPECT_GE(body["nodeSecret"].get<std::string>().size(), 32u);

  const Json stored = config_file();
  EXPECT_EQ(stored["pairingCodes"][0]["usedByNodeId"], id);
  EXPECT_EQ(stored["childNodes"][0]["status"], "pending");
  EXPECT_TRUE(stored["policyVersion"].get<std::string>().starts_with("master-"));
  // What the page keeps beside the record survives the server's write.
  EXPECT_EQ(stored["cachedSession"], (Json{{"username", "page"}}));
  EXPECT_EQ(stored["offlineUsers"].size(), 1u);
  // The secret is stored as a hash only.
  std::ifstream secrets(app_.data_dir().value() / ent::kSecretsFileName);
  std::stringstream ss;
  ss << secrets.rdbuf();
  EXPECT_EQ(ss.str().find(body["nodeSecret"].get<std::string>()), std::string::npos);
  EXPECT_NE(ss.str().find(ent::sha256_hex(body["nodeSecret"].get<std::string>())), std::string::npos);

  for (const auto& code : {"AB12CD", "ef34gh"}) {
    auto refused = pair(port, "n2", code);
    EXPECT_EQ(refused.status, 403) << code;
    EXPECT_EQ(refused.json()["message"], "配对码无效或已过期。") << code;
  }
  // Re-registering sets an approved node back to pending and replaces its secret.
  set_status("n1", "approved");
  auto again = pair(port, "n1", "EF34GH");
  ASSERT_EQ(again.status, 200) << again.text;
  EXPECT_EQ(again.json()["node"]["id"], id);
  EXPECT_EQ(config_file()["childNodes"][0]["status"], "pending");
  EXPECT_NE(again.json()["nodeSecret"], body["nodeSecret"]);
}

TEST_F(Master, BadCodesFromOneAddressAreThrottled) {
  const uint16_t port = start();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(pair(port, "n", "BAD" + std::to_string(i)).status, 403);
  EXPECT_EQ(pair(port, "n", "BAD3").status, 403);
  EXPECT_EQ(pair(port, "n", "BAD4").status, 403);
  auto a = pair(port, "n", "AB12CD");  // even a good code waits for the window
  EXPECT_EQ(a.status, 429);
  EXPECT_EQ(a.json()["message"], "尝试次数过多，请稍后再试。");
  EXPECT_EQ(config_file()["childNodes"].size(), 0u);
}

TEST_F(Master, ParallelPairingsLoseNothing) {
  std::vector<std::string> codes;
  for (int i = 0; i < 50; ++i) codes.push_back("C" + std::to_string(10000 + i));
  write_master_config(codes);
  const uint16_t port = start();
  std::vector<std::thread> threads;
  std::vector<int> statuses(50);
  for (int i = 0; i < 50; ++i)
    threads.emplace_back([&, i] { statuses[i] = pair(port, "node" + std::to_string(i), codes[i]).status; });
  for (auto& t : threads) t.join();
  for (int i = 0; i < 50; ++i) EXPECT_EQ(statuses[i], 200) << i;
  const Json stored = config_file();
  EXPECT_EQ(stored["childNodes"].size(), 50u);
  size_t used = 0;
  for (const auto& c : stored["pairingCodes"]) used += c["usedByNodeId"].is_string();
  EXPECT_EQ(used, 50u);
}

TEST_F(Master, RemoteLogin) {
  const uint16_t port = start();
  auto login = [&](const std::string& password, const std::string& secret) {
    return roundtrip(port, post("/api/auth/login",
                               Json{{"username", " alice "}, {"password", password}, {"nodeName", " n1 "}}.dump(),
                               secret));
  };
  auto paired = pair(port, "n1", "AB12CD");
  const std::string secret = paired.json()["nodeSecret"];
  const size_t audits = audit_actions().size();
  auto pending = login(accounts::testing::kPassword, secret);
  EXPECT_EQ(pending.status, 403);
  EXPECT_EQ(pending.json()["message"], "该子客户端尚未被主控批准。");
  EXPECT_EQ(audit_actions().size(), audits);

  set_status("n1", "approved");
  auto no_secret = login(accounts::testing::kPassword, "");
  EXPECT_EQ(no_secret.status, 401);
  EXPECT_EQ(no_secret.json()["message"], "子客户端凭据无效。");
  // One character changed: a secret that already began with "0" would not have been.
  std::string other = secret;
  other[0] = other[0] == '0' ? '1' : '0';
  EXPECT_EQ(login(accounts::testing::kPassword, other).status, 401);

  auto wrong = login("Wrong-Passw0rd", secret);
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(wrong.json()["message"], "用户名或密码错误");
  EXPECT_EQ(audit_actions().back(), "auth.login_failed");

  auto ok = login(accounts::testing::kPassword, secret);
  ASSERT_EQ(ok.status, 200) << ok.text;
  const Json body = ok.json();
  EXPECT_EQ(body["session"]["username"], "alice");
  EXPECT_EQ(body["session"]["expires_at"].get<int64_t>() - body["session"]["login_at"].get<int64_t>(), 43200);
  EXPECT_EQ(body["approvalPolicy"]["batchDeploymentRequiresMasterApproval"], true);
  EXPECT_TRUE(body["lastSyncAt"].get<std::string>().ends_with("+00:00"));
  EXPECT_EQ(audit_actions().back(), "auth.login_succeeded");
  EXPECT_EQ(config_file()["childNodes"][0]["lastSeenAt"], body["lastSyncAt"]);
  // The master's own signed-in user stays.
  EXPECT_EQ(accounts::current_session()->username, "admin");

  for (const auto& [body_text, message] : std::vector<std::pair<std::string, std::string>>{
           {R"({"username":"a","password":"b"})", "缺少子客户端节点名称。"},
           {R"({"password":"b","nodeName":"n1"})", "登录请求格式错误: missing field `username` at line 1 column 32"},
           {R"({"username":"a","password":"b","nodeName":"n1"} {})", "登录请求格式错误: trailing characters at line 1 column 49"}}) {
    auto a = roundtrip(port, post("/api/auth/login", body_text, secret));
    EXPECT_EQ(a.status, 400) << body_text;
    EXPECT_EQ(a.json()["message"], message) << body_text;
  }
}

TEST_F(Master, SyncNeedsTheNodeSecret) {
  const uint16_t port = start();
  ASSERT_TRUE(app_.call("enterprise_control_publish_sync_snapshot", {{"snapshot", {{"devices", {{{"id", "d1"}}}}}}}).ok);
  const std::string secret = approved_node(port);
  auto without = roundtrip(port, get("/api/sync/data?nodeName=n1"));
  EXPECT_EQ(without.status, 401);
  EXPECT_EQ(without.json()["message"], "子客户端凭据无效。");
  auto data = roundtrip(port, get("/api/sync/data?nodeName=n1", secret));
  ASSERT_EQ(data.status, 200) << data.text;
  const Json body = data.json();
  EXPECT_EQ(body["snapshot"], Json::parse(R"({"devices":[{"id":"d1"}]})"));
  EXPECT_TRUE(body["lastSyncAt"].get<std::string>().ends_with("+00:00"));
  EXPECT_EQ(body["syncPolicy"]["devices"], true);
  EXPECT_EQ(body["ok"], true);
  auto policy = roundtrip(port, get("/api/sync/policy?nodeName=n1", secret));
  EXPECT_EQ(policy.status, 200);
  EXPECT_FALSE(policy.json().contains("snapshot"));

  set_status("n1", "pending");
  auto pending = roundtrip(port, get("/api/sync/data?nodeName=n1", secret));
  EXPECT_EQ(pending.status, 403);
  EXPECT_EQ(pending.json()["message"], "该子客户端尚未被主控批准。");
  EXPECT_EQ(roundtrip(port, get("/api/sync/data", secret)).status, 403);
}

TEST_F(Master, BatchApprovalsKeepOnePerKey) {
  const uint16_t port = start();
  const std::string secret = approved_node(port);
  const std::string content = "script:d1,d2:show version";
  auto request = [&](const std::string& summary, std::optional<std::string> text, const std::string& key) {
    Json body = {{"requestKey", key}, {"nodeName", "n1"}, {"username", "alice"}, {"operation", "script"},
                 {"targetCount", 2}, {"summary", summary}, {"masterAddress", "ignored"}};
    if (text) body["content"] = *text;
    return roundtrip(port, post("/api/batch-approvals/request", body.dump(), secret));
  };
  const std::string key = ent::sha256_hex(content);
  auto first = request("first", content, key);
  ASSERT_EQ(first.status, 200) << first.text;
  const Json approval = first.json()["approval"];
  EXPECT_EQ(approval["status"], "pending");
  EXPECT_TRUE(approval["id"].get<std::string>().starts_with("approval-"));
  EXPECT_EQ(approval["createdAt"], approval["updatedAt"]);
  EXPECT_EQ(approval["content"], content);
  EXPECT_EQ(config_file()["batchDeploymentApprovals"].size(), 1u);

  auto repeat = request("second", std::nullopt, key);
  EXPECT_EQ(repeat.json()["approval"]["id"], approval["id"]);
  EXPECT_EQ(repeat.json()["approval"]["summary"], "second");
  EXPECT_EQ(repeat.json()["approval"]["content"], content);

  set_status("n1", "approved");  // the node and its approvals
  auto after = request("third", content, key);
  EXPECT_EQ(after.json()["approval"]["status"], "approved");
  EXPECT_EQ(after.json()["approval"]["summary"], "second");

  auto mismatch = request("x", content + "!", key);
  EXPECT_EQ(mismatch.status, 400);
  auto other = request("x", content + "!", ent::sha256_hex(content + "!"));
  EXPECT_EQ(other.json()["approval"]["status"], "pending");
  EXPECT_EQ(config_file()["batchDeploymentApprovals"].size(), 2u);

  auto no_secret = roundtrip(port, post("/api/batch-approvals/request",
                                       Json{{"requestKey", key}, {"nodeName", "n1"}, {"operation", "script"},
                                            {"targetCount", 1}, {"summary", "s"}}.dump()));
  EXPECT_EQ(no_secret.status, 401);
  auto blank = roundtrip(port, post("/api/batch-approvals/request",
                                   Json{{"requestKey", " "}, {"nodeName", "n1"}, {"operation", "script"},
                                        {"targetCount", 1}, {"summary", "s"}}.dump(), secret));
  EXPECT_EQ(blank.json()["message"], "节点名称和申请标识不能为空。");
  auto negative = roundtrip(port, post("/api/batch-approvals/request",
                                      Json{{"requestKey", "k"}, {"nodeName", "n1"}, {"operation", "script"},
                                           {"targetCount", -1}, {"summary", "s"}}.dump(), secret));
  EXPECT_EQ(negative.status, 400);
}

}  // namespace
