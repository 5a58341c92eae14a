// The master server on 127.0.0.1 with a temporary data folder and real
// commercial.db accounts, spoken to over raw sockets.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <fstream>
#include <sstream>
#include <thread>

#include "accounts/testing.h"
#include "app/test_dispatch.h"
#include "base/base64.h"
#include "base/ids.h"
#include "base/sqlite.h"
#include "enterprise/child.h"
#include "enterprise/config.h"
#include "enterprise/decisions.h"
#include "enterprise/endpoints.h"
#include "enterprise/master_client.h"
#include "enterprise/server.h"
#include "enterprise/throttle.h"
#include "enterprise/time.h"
#include "shell/store_files.h"

namespace {

using base::Json;
using namespace enterprise_test;
namespace ent = enterprise;
using namespace std::chrono_literals;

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

  // Pairs `name` with `code` as a child's core does; the answer.
  RawAnswer pair(uint16_t port, const std::string& name, const std::string& code, const std::string& from = "127.0.0.1") {
    TestChild child{name, from};
    return child.pair(port, code);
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

  // An approved child of that name, paired with `code`.
  TestChild approved_node(uint16_t port, const std::string& name = "n1", const std::string& code = "AB12CD",
                          const std::string& from = "127.0.0.1") {
    TestChild child{name, from};
    auto paired = child.pair(port, code);
    EXPECT_EQ(paired.status, 200) << paired.text;
    set_status(name, "approved");
    return child;
  }

  std::string secrets_file() {
    std::ifstream in(app_.data_dir().value() / ent::kSecretsFileName);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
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

  // The store plug-in as the shell runs it: the core's guards decide.
  std::unique_ptr<shell::StoreFiles> page_store() {
    return std::make_unique<shell::StoreFiles>(app_.data_dir().value(), app_, [this](std::string_view name) {
      return app_.dispatcher().registry().store_file_guard(name);
    });
  }

  std::string config_text() {
    std::ifstream in(app_.data_dir().value() / ent::kConfigFileName);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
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

  // A snapshot published while the server is stopped is the one a child
  // reads once it runs again.
  ASSERT_TRUE(app_.call("enterprise_control_publish_sync_snapshot", {{"snapshot", {{"k", 1}}}}).ok);
  const uint16_t restarted = start();
  TestChild child = approved_node(restarted);
  std::string nonce;
  auto data = roundtrip(restarted, child.signed_get("/api/sync/data?nodeName=n1", &nonce));
  ASSERT_EQ(data.status, 200) << data.text;
  EXPECT_TRUE(child.genuine(data, nonce));
  auto opened = ent::open_snapshot(data.json()["snapshot"], child.keys.seal);
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(base::dump_sorted(opened.value()), R"({"k":1})");
  // And one published before a stop outlives it.
  ASSERT_TRUE(app_.call("enterprise_control_publish_sync_snapshot", {{"snapshot", {{"k", 2}}}}).ok);
  ASSERT_TRUE(app_.call("enterprise_control_stop").ok);
  const uint16_t third = start();
  auto kept = roundtrip(third, child.signed_get("/api/sync/data?nodeName=n1", &nonce));
  ASSERT_EQ(kept.status, 200) << kept.text;
  EXPECT_TRUE(child.genuine(kept, nonce));
  EXPECT_EQ(base::dump_sorted(ent::open_snapshot(kept.json()["snapshot"], child.keys.seal).value()), R"({"k":2})");
  ASSERT_TRUE(app_.call("enterprise_control_stop").ok);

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
  TestChild child{"  n1 "};
  auto a = child.pair(port, " AB12CD ");
  ASSERT_EQ(a.status, 200) << a.text;
  const Json body = a.json();
  EXPECT_EQ(body["message"], "绑定申请已提交，请等待主控批准。");
  EXPECT_EQ(body["status"], "pending");
  const std::string id = body["node"]["id"];
  EXPECT_EQ(id.size(), 41u);
  EXPECT_TRUE(id.starts_with("node-"));
  EXPECT_EQ(body["node"]["nodeName"], "n1");
  // Only public keys cross the wire: the node's keys are agreed, not sent.
  EXPECT_FALSE(body.contains("nodeSecret"));
  EXPECT_EQ(a.text.find(base::base64_encode(child.keys.auth)), std::string::npos);
  EXPECT_EQ(a.text.find(base::base64_encode(child.keys.seal)), std::string::npos);
  EXPECT_NE(secrets_file().find(base::base64_encode(child.keys.seal)), std::string::npos);

  const Json stored = config_file();
  EXPECT_EQ(stored["pairingCodes"][0]["usedByNodeId"], id);
  EXPECT_EQ(stored["childNodes"][0]["status"], "pending");
  EXPECT_TRUE(stored["policyVersion"].get<std::string>().starts_with("master-"));
  // What the page keeps beside the record survives the server's write.
  EXPECT_EQ(stored["cachedSession"], (Json{{"username", "page"}}));
  EXPECT_EQ(stored["offlineUsers"].size(), 1u);

  for (const auto& code : {"AB12CD", "ef34gh"}) {
    auto refused = pair(port, "n2", code);
    EXPECT_EQ(refused.status, 403) << code;
    EXPECT_EQ(refused.json()["message"], "配对码无效或已过期。") << code;
  }
  // A registration without the child's key is refused before the code is looked at.
  auto keyless = roundtrip(port, post("/api/pairing/register", R"({"nodeName":"n3","pairingCode":"EF34GH"})"));
  EXPECT_EQ(keyless.status, 400);
  EXPECT_EQ(config_file()["pairingCodes"][1]["usedByNodeId"], nullptr);
}

TEST_F(Master, ANameApprovedStaysWithItsNode) {
  const uint16_t port = start();
  ASSERT_TRUE(app_.call("enterprise_control_publish_sync_snapshot", {{"snapshot", {{"k", 1}}}}).ok);
  TestChild owner = approved_node(port);
  const std::string before = secrets_file();

  TestChild intruder{"n1", "127.0.0.9"};
  auto taken = intruder.pair(port, "EF34GH");
  EXPECT_EQ(taken.status, 409) << taken.text;
  EXPECT_EQ(taken.json()["message"],
            "该节点名称已属于一个已批准的子客户端。请换一个节点名称，或先在主控拒绝该节点后再绑定。");
  const Json stored = config_file();
  EXPECT_EQ(stored["childNodes"].size(), 1u);
  EXPECT_EQ(stored["childNodes"][0]["status"], "approved");
  EXPECT_EQ(stored["pairingCodes"][1]["usedByNodeId"], nullptr) << "the code stays usable";
  EXPECT_EQ(secrets_file(), before);
  // The approved node keeps syncing with its keys.
  std::string nonce;
  auto data = roundtrip(port, owner.signed_get("/api/sync/data?nodeName=n1", &nonce));
  EXPECT_EQ(data.status, 200) << data.text;
  EXPECT_TRUE(owner.genuine(data, nonce));

  // Once rejected, the name pairs again: pending, with new keys.
  set_status("n1", "rejected");
  auto again = intruder.pair(port, "EF34GH");
  ASSERT_EQ(again.status, 200) << again.text;
  EXPECT_EQ(config_file()["childNodes"][0]["status"], "pending");
  EXPECT_NE(secrets_file(), before);
}

TEST_F(Master, ParallelPairingsLoseNothing) {
  std::vector<std::string> codes;
  for (int i = 0; i < 50; ++i) codes.push_back("C" + std::to_string(10000 + i));
  write_master_config(codes);
  const uint16_t port = start();
  std::vector<std::thread> threads;
  std::vector<int> statuses(50);
  for (int i = 0; i < 50; ++i)
    threads.emplace_back([&, i] {
      statuses[i] = pair(port, "node" + std::to_string(i), codes[i], "127.0.7." + std::to_string(i + 1)).status;
    });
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
  TestChild child{" n1 "};
  ASSERT_EQ(child.pair(port, "AB12CD").status, 200);
  const size_t audits = audit_actions().size();
  auto pending = child.login(port, " alice ", accounts::testing::kPassword);
  EXPECT_EQ(pending.status, 403);
  EXPECT_EQ(pending.json()["message"], "该子客户端尚未被主控批准。");
  EXPECT_EQ(audit_actions().size(), audits);

  set_status("n1", "approved");
  const Json sealed_body{{"username", "alice"},
                         {"nodeName", "n1"},
                         {"sealedPassword", ent::seal_text(child.keys.seal, accounts::testing::kPassword).value()}};
  auto unsigned_login = roundtrip(port, post("/api/auth/login", sealed_body.dump()));
  EXPECT_EQ(unsigned_login.status, 401);
  EXPECT_EQ(unsigned_login.json()["message"], "子客户端凭据无效。");
  // Signed by other keys.
  TestChild stranger = child;
  stranger.keys.auth[0] ^= 1;
  EXPECT_EQ(roundtrip(port, stranger.signed_post("/api/auth/login", sealed_body)).status, 401);
  // A signed request seen once is refused when replayed from the wire.
  const std::string once = child.signed_post("/api/auth/login", sealed_body);
  EXPECT_EQ(roundtrip(port, once).status, 200);
  EXPECT_EQ(roundtrip(port, once).status, 401);
  // A password in the clear is refused, signed or not.
  auto plain = roundtrip(port, child.signed_post("/api/auth/login",
                                                 Json{{"username", "alice"}, {"password", "x"}, {"nodeName", "n1"}}));
  EXPECT_EQ(plain.status, 400);
  EXPECT_EQ(plain.json()["message"], "登录请求中的密码必须加密发送，请升级子客户端。");

  auto wrong = child.login(port, "alice", "Wrong-Passw0rd");
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(wrong.json()["message"], "用户名或密码错误");
  EXPECT_EQ(audit_actions().back(), "auth.login_failed");

  std::string nonce;
  auto ok = roundtrip(port, child.signed_post("/api/auth/login",
                                              Json{{"username", " alice "},
                                                   {"nodeName", " n1 "},
                                                   {"sealedPassword", ent::seal_text(child.keys.seal, accounts::testing::kPassword).value()}},
                                              &nonce));
  ASSERT_EQ(ok.status, 200) << ok.text;
  EXPECT_TRUE(child.genuine(ok, nonce));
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
    auto a = roundtrip(port, post("/api/auth/login", body_text));
    EXPECT_EQ(a.status, 400) << body_text;
    EXPECT_EQ(a.json()["message"], message) << body_text;
  }
}

// The child's side through its commands, against this process's own master:
// the core pairs, keeps the keys to itself, signs, checks answers and opens
// the snapshot's sealed texts.
TEST_F(Master, AChildsCoreSpeaksToItsMaster) {
  const uint16_t port = start();
  const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/";
  EXPECT_EQ(app_.call("enterprise_child_request", {{"path", "/api/sync/data"}}).error, "本机尚未绑定企业主控。");
  auto paired = app_.call("enterprise_child_pair", {{"masterAddress", address}, {"nodeName", " branch 7 "}, {"pairingCode", "AB12CD"}});
  ASSERT_TRUE(paired.ok) << paired.error;
  EXPECT_EQ(paired.value["status"], 200);
  EXPECT_EQ(paired.value["body"]["status"], "pending");
  EXPECT_FALSE(paired.value["body"].contains("masterKey"));
  const auto keys_file = app_.data_dir().value() / ent::kChildKeysFileName;
  EXPECT_EQ(std::filesystem::status(keys_file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  auto binding = ent::load_child_binding(app_).value();
  ASSERT_TRUE(binding);
  EXPECT_EQ(binding->nodeName, "branch 7");
  EXPECT_EQ(binding->masterAddress, address);

  // Nobody the master signed in: the sync is not asked for (the master's own administrator is no child's user).
  EXPECT_EQ(app_.call("enterprise_child_request", {{"path", "/api/sync/data"}}).error, ent::kChildSignInFirst);
  auto refused = app_.call("enterprise_child_request",
                           {{"path", "/api/auth/login"}, {"body", {{"username", "alice"}, {"password", accounts::testing::kPassword}}}});
  ASSERT_TRUE(refused.ok) << refused.error;
  EXPECT_EQ(refused.value["status"], 403);
  set_status("branch 7", "approved");
  ASSERT_TRUE(app_.call("enterprise_control_publish_sync_snapshot",
                        {{"snapshot", {{"devices", {{{"id", "d1"}, {"sshConfig", {{"password", "Dev-Pw-1!"}}}}}}}}})
                  .ok);
  auto login = app_.call("enterprise_child_request",
                         {{"path", "/api/auth/login"}, {"body", {{"username", "alice"}, {"password", accounts::testing::kPassword}}}});
  ASSERT_TRUE(login.ok) << login.error;
  EXPECT_EQ(login.value["status"], 200) << login.value;
  EXPECT_EQ(login.value["body"]["session"]["username"], "alice");
  auto data = app_.call("enterprise_child_request", {{"path", "/api/sync/data"}});
  ASSERT_TRUE(data.ok) << data.error;
  // Opened by the core, then shown as alice may see it: she holds no device.read.
  EXPECT_EQ(data.value["body"]["snapshot"]["devices"][0]["sshConfig"]["password"], "***");
  auto approval = app_.call("enterprise_child_request",
                            {{"path", "/api/batch-approvals/request"},
                             {"body", {{"requestKey", ent::sha256_hex("c1")}, {"operation", "script"}, {"targetCount", 1},
                                       {"summary", "s"}, {"content", "c1"}}}});
  ASSERT_TRUE(approval.ok) << approval.error;
  EXPECT_EQ(approval.value["body"]["approval"]["nodeName"], "branch 7");
  // Who asked is the signed-in user, as the child's core says.
  EXPECT_EQ(approval.value["body"]["approval"]["username"], "alice");
  EXPECT_EQ(app_.call("enterprise_child_request", {{"path", "/api/health"}}).error, "不支持的主控接口: /api/health");
  // A master that is not there is unreachable, in words the page knows.
  Json keys = Json::parse(std::ifstream(keys_file));
  keys["masterAddress"] = "http://127.0.0.1:1";
  std::ofstream(keys_file) << keys.dump();
  auto gone = app_.call("enterprise_child_request", {{"path", "/api/sync/data"}});
  EXPECT_TRUE(gone.error.starts_with("无法连接企业主控: ")) << gone.error;

  // Re-pairing a bound installation is an administrator's decision.
  accounts::testing::login_with_permissions(app_, {"ipam.read"}, "viewer");
  EXPECT_EQ(app_.call("enterprise_child_pair", {{"masterAddress", address}, {"nodeName", "x"}, {"pairingCode", "EF34GH"}}).error,
            "当前用户缺少权限: settings.manage");
}

// Wrong passwords through one node slow that account and stop that node;
// the right password through another node still signs in.
TEST_F(Master, NoLockOutThroughOneNode) {
  write_master_config({"AB12CD", "EF34GH"});
  const uint16_t port = start();
  TestChild a = approved_node(port, "node-a", "AB12CD", "127.0.0.21");
  TestChild b = approved_node(port, "node-b", "EF34GH", "127.0.0.22");
  for (int i = 0; i < 5; ++i) EXPECT_EQ(a.login(port, "alice", "Wrong-Passw0rd" + std::to_string(i)).status, 401) << i;
  auto stopped = a.login(port, "alice", accounts::testing::kPassword);
  EXPECT_EQ(stopped.status, 429);
  EXPECT_EQ(stopped.json()["message"], "尝试次数过多，请稍后再试。");

  const auto began = std::chrono::steady_clock::now();
  auto through_b = b.login(port, "alice", accounts::testing::kPassword);
  EXPECT_EQ(through_b.status, 200) << through_b.text;
  EXPECT_EQ(through_b.json()["session"]["username"], "alice");
  // Slowed by the account's failures, by about the delay they earn.
  EXPECT_GE(std::chrono::steady_clock::now() - began, ent::password_delay(5));
  // The same node from another address is not stopped either.
  TestChild a_elsewhere = a;
  a_elsewhere.from = "127.0.0.23";
  EXPECT_EQ(a_elsewhere.login(port, "alice", accounts::testing::kPassword).status, 200);
}

TEST(MasterBudgets, PasswordDelayGrowsAndStaysBounded) {
  const std::vector<std::pair<size_t, std::chrono::milliseconds>> cases = {
      {0, 0ms}, {2, 0ms}, {3, 250ms}, {4, 500ms}, {5, 1000ms}, {7, 4000ms}, {60, 4000ms}};
  for (const auto& [failures, delay] : cases) EXPECT_EQ(ent::password_delay(failures), delay) << failures;
}

TEST_F(Master, SyncIsSignedAndItsSecretsSealed) {
  const uint16_t port = start();
  // One of each secret a master shares.
  const std::vector<std::string> secrets = {"Dev-Pw-1!", "Enable-Pw-2!", "snmp-comm-3", "netbox-token-4",
                                            "phpipam-pw-5", "smtp-pw-6", "Bearer webhook-7"};
  const Json snapshot = {
      {"devices", {{{"id", "d1"}, {"ip", "10.0.0.1"},
                    {"sshConfig", {{"username", "netops"}, {"password", secrets[0]}, {"enablePassword", secrets[1]}}},
                    {"snmpConfig", {{"community", secrets[2]}}}}}},
      {"dataSources", {{"deviceSources", {{"netbox", {{"url", "http://nb"}, {"token", secrets[3]}}}}},
                       {"ipamSources", {{"phpipam", {{"username", "api"}, {"password", secrets[4]}}}}}}},
      {"appSettings", {{"notificationChannels",
                        {{{"type", "smtp"}, {"password", secrets[5]}},
                         {{"type", "webhook"}, {"headers", {{{"key", "Authorization"}, {"value", secrets[6]}}}}}}}}}};
  ASSERT_TRUE(app_.call("enterprise_control_publish_sync_snapshot", {{"snapshot", snapshot}}).ok);
  TestChild child = approved_node(port);

  auto without = roundtrip(port, get("/api/sync/data?nodeName=n1"));
  EXPECT_EQ(without.status, 401);
  EXPECT_EQ(without.json()["message"], "子客户端凭据无效。");
  std::string nonce;
  auto data = roundtrip(port, child.signed_get("/api/sync/data?nodeName=n1", &nonce));
  ASSERT_EQ(data.status, 200) << data.text;
  EXPECT_TRUE(child.genuine(data, nonce));
  for (const auto& secret : secrets) EXPECT_EQ(data.text.find(secret), std::string::npos) << secret;
  const Json body = data.json();
  EXPECT_EQ(body["snapshot"]["devices"][0]["ip"], "10.0.0.1");
  EXPECT_EQ(base::dump_sorted(ent::open_snapshot(body["snapshot"], child.keys.seal).value()), base::dump_sorted(snapshot));
  // Within one publication the child gets the same sealed bytes, opening
  // under its key only; each answer is signed for its own request.
  std::string again_nonce;
  auto again = roundtrip(port, child.signed_get("/api/sync/data?nodeName=n1", &again_nonce));
  ASSERT_EQ(again.status, 200) << again.text;
  EXPECT_TRUE(child.genuine(again, again_nonce));
  EXPECT_FALSE(child.genuine(again, nonce));
  EXPECT_FALSE(child.genuine(data, again_nonce));
  EXPECT_EQ(base::dump_sorted(again.json()["snapshot"]), base::dump_sorted(body["snapshot"]));
  std::string wrong_key = child.keys.seal;
  wrong_key[0] ^= 1;
  EXPECT_FALSE(ent::open_snapshot(again.json()["snapshot"], wrong_key).ok());
  // Another child, and the next publication, get texts sealed afresh.
  TestChild other = approved_node(port, "n2", "EF34GH", "127.0.0.22");
  auto theirs = roundtrip(port, other.signed_get("/api/sync/data?nodeName=n2"));
  ASSERT_EQ(theirs.status, 200) << theirs.text;
  EXPECT_NE(theirs.json()["snapshot"], body["snapshot"]);
  EXPECT_FALSE(ent::open_snapshot(theirs.json()["snapshot"], child.keys.seal).ok());
  EXPECT_EQ(base::dump_sorted(ent::open_snapshot(theirs.json()["snapshot"], other.keys.seal).value()),
            base::dump_sorted(snapshot));
  ASSERT_TRUE(app_.call("enterprise_control_publish_sync_snapshot", {{"snapshot", snapshot}}).ok);
  auto republished = roundtrip(port, child.signed_get("/api/sync/data?nodeName=n1"));
  ASSERT_EQ(republished.status, 200) << republished.text;
  EXPECT_NE(republished.json()["snapshot"], body["snapshot"]);
  EXPECT_EQ(base::dump_sorted(ent::open_snapshot(republished.json()["snapshot"], child.keys.seal).value()),
            base::dump_sorted(snapshot));
  EXPECT_TRUE(body["lastSyncAt"].get<std::string>().ends_with("+00:00"));
  EXPECT_EQ(body["syncPolicy"]["devices"], true);
  auto policy = roundtrip(port, child.signed_get("/api/sync/policy?nodeName=n1"));
  EXPECT_EQ(policy.status, 200);
  EXPECT_FALSE(policy.json().contains("snapshot"));
  // A signature from outside its time window, or over another target, is refused.
  EXPECT_EQ(roundtrip(port, child.signed_get("/api/sync/data?nodeName=n1", nullptr, ent::now_unix_nanos() / 1000000000 - 600))
                .status,
            401);
  std::string moved = child.signed_get("/api/sync/policy?nodeName=n1");
  moved.replace(moved.find("/api/sync/policy"), 16, "/api/sync/data");
  EXPECT_EQ(roundtrip(port, moved).status, 401);

  set_status("n1", "pending");
  auto pending = roundtrip(port, child.signed_get("/api/sync/data?nodeName=n1"));
  EXPECT_EQ(pending.status, 403);
  EXPECT_EQ(pending.json()["message"], "该子客户端尚未被主控批准。");
  EXPECT_EQ(roundtrip(port, child.signed_get("/api/sync/data")).status, 403);
}

TEST_F(Master, FailedSignaturesAreThrottledPerAddress) {
  const uint16_t port = start();
  TestChild child = approved_node(port);
  TestChild forger = child;
  forger.from = "127.0.0.31";
  forger.keys.auth[0] ^= 1;
  for (size_t i = 0; i < ent::kSecretPerAddress.failures; ++i)
    EXPECT_EQ(roundtrip(port, forger.signed_get("/api/sync/data?nodeName=n1"), forger.from).status, 401) << i;
  EXPECT_EQ(roundtrip(port, forger.signed_get("/api/sync/data?nodeName=n1"), forger.from).status, 429);
  EXPECT_EQ(roundtrip(port, child.signed_get("/api/sync/data?nodeName=n1"), child.from).status, 200);
}

// Wrong codes from many addresses: the budget in all ends them in 429s, and
// the right code pairs once it has refilled.
TEST_F(Master, PairingGuessesAreThrottledBeyondOneAddress) {
  const uint16_t port = start();
  std::map<int, int> statuses;
  for (int i = 0; i < 200; ++i) {
    const std::string from = "127.0.1." + std::to_string(1 + i % 40);
    statuses[pair(port, "guess", "G" + std::to_string(10000 + i), from).status]++;
  }
  EXPECT_EQ(statuses[403], static_cast<int>(ent::kPairingInAll.failures));
  EXPECT_EQ(statuses[429], 200 - static_cast<int>(ent::kPairingInAll.failures));
  EXPECT_EQ(pair(port, "fresh", "AB12CD", "127.0.2.1").status, 429) << "everyone waits for the refill";
  ent::throttle_of(app_).advance(ent::kPairingInAll.window);
  auto paired = pair(port, "fresh", "AB12CD", "127.0.2.1");
  EXPECT_EQ(paired.status, 200) << paired.text;
  EXPECT_EQ(config_file()["childNodes"].size(), 1u);

  // One address alone is stopped by its own budget first.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(pair(port, "n", "BAD" + std::to_string(i), "127.0.3.1").status, 403);
  EXPECT_EQ(pair(port, "n", "EF34GH", "127.0.3.1").status, 429);
  EXPECT_EQ(pair(port, "n", "EF34GH", "127.0.3.2").status, 200);
}

TEST_F(Master, BatchApprovalsKeepOnePerKey) {
  const uint16_t port = start();
  TestChild child = approved_node(port);
  const std::string content = "script:d1,d2:show version";
  auto request = [&](const std::string& summary, std::optional<std::string> text, const std::string& key) {
    Json body = {{"requestKey", key}, {"nodeName", "n1"}, {"username", "alice"}, {"operation", "script"},
                 {"targetCount", 2}, {"summary", summary}, {"masterAddress", "ignored"}};
    if (text) body["content"] = *text;
    return roundtrip(port, child.signed_post("/api/batch-approvals/request", body));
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

  auto repeat = request("second", content, key);
  EXPECT_EQ(repeat.json()["approval"]["id"], approval["id"]);
  EXPECT_EQ(repeat.json()["approval"]["summary"], "second");
  EXPECT_EQ(repeat.json()["approval"]["content"], content);

  set_status("n1", "approved");  // the node and its approvals
  auto after = request("third", content, key);
  EXPECT_EQ(after.json()["approval"]["status"], "approved");
  EXPECT_EQ(after.json()["approval"]["summary"], "second");

  auto mismatch = request("x", content + "!", key);
  EXPECT_EQ(mismatch.status, 400);
  EXPECT_EQ(mismatch.json()["message"], "审批内容与申请标识不符。");
  // Nothing is kept that the console could not show whole: the content and who asked.
  for (const auto& bare : {std::optional<std::string>(), std::optional<std::string>("")}) {
    auto empty = request("x", bare, key);
    EXPECT_EQ(empty.status, 400);
    EXPECT_EQ(empty.json()["message"], "审批申请未附带审批内容，主控无法审批。");
  }
  for (const Json& who : {Json(nullptr), Json(" ")}) {
    Json body = {{"requestKey", ent::sha256_hex("anonymous")}, {"nodeName", "n1"}, {"operation", "script"},
                 {"targetCount", 1}, {"summary", "s"}, {"content", "anonymous"}, {"username", who}};
    auto anonymous = roundtrip(port, child.signed_post("/api/batch-approvals/request", body));
    EXPECT_EQ(anonymous.status, 400);
    EXPECT_EQ(anonymous.json()["message"], "审批申请未注明申请人，主控无法审批。");
  }
  EXPECT_EQ(config_file()["batchDeploymentApprovals"].size(), 1u);
  auto other = request("x", content + "!", ent::sha256_hex(content + "!"));
  EXPECT_EQ(other.json()["approval"]["status"], "pending");
  EXPECT_EQ(config_file()["batchDeploymentApprovals"].size(), 2u);

  auto no_secret = roundtrip(port, post("/api/batch-approvals/request",
                                       Json{{"requestKey", key}, {"nodeName", "n1"}, {"operation", "script"},
                                            {"targetCount", 1}, {"summary", "s"}, {"content", content},
                                            {"username", "alice"}}.dump()));
  EXPECT_EQ(no_secret.status, 401);
  auto blank = roundtrip(port, child.signed_post("/api/batch-approvals/request",
                                                 Json{{"requestKey", " "}, {"nodeName", "n1"}, {"operation", "script"},
                                                      {"targetCount", 1}, {"summary", "s"}}));
  EXPECT_EQ(blank.json()["message"], "节点名称和申请标识不能为空。");
  auto negative = roundtrip(port, child.signed_post("/api/batch-approvals/request",
                                                    Json{{"requestKey", "k"}, {"nodeName", "n1"}, {"operation", "script"},
                                                         {"targetCount", -1}, {"summary", "s"}}));
  EXPECT_EQ(negative.status, 400);
}

TEST_F(Master, PendingApprovalsAreBounded) {
  const uint16_t port = start();
  TestChild child = approved_node(port);
  auto request = [&](const std::string& content) {
    const Json body = {{"requestKey", ent::sha256_hex(content)}, {"nodeName", "n1"}, {"operation", "script"},
                       {"targetCount", 1}, {"summary", "big"}, {"content", content}, {"username", "alice"}};
    return roundtrip(port, child.signed_post("/api/batch-approvals/request", body));
  };
  // A decided approval long past is dropped with the next new one.
  ASSERT_TRUE(ent::update_enterprise_config(app_, [&](ent::EnterpriseModeConfig& c, ent::NodeSecrets&) {
                ent::BatchDeploymentApproval old;
                old.id = "approval-old";
                old.requestKey = "k";
                old.nodeName = "n1";
                old.operation = "script";
                old.summary = "old";
                old.status = "approved";
                old.createdAt = old.updatedAt = in_minutes(-31 * 24 * 60);
                c.batchDeploymentApprovals.push_back(old);
                return true;
              }).ok());
  const size_t large = ent::kMaxApprovalContentBytes - 1024;
  for (size_t i = 0; i < ent::kMaxPendingApprovalsPerNode; ++i) {
    auto a = request(std::string(large, static_cast<char>('a' + i)));
    ASSERT_EQ(a.status, 200) << i << ": " << a.text.substr(0, 300);
  }
  EXPECT_EQ(config_file()["batchDeploymentApprovals"].size(), ent::kMaxPendingApprovalsPerNode);
  auto thirteenth = request(std::string(large, 'z'));
  EXPECT_EQ(thirteenth.status, 429);
  EXPECT_EQ(thirteenth.json()["message"], "该子客户端已有 12 条批量部署申请待审批，请等主控处理后再提交。");
  auto oversize = request(std::string(ent::kMaxApprovalContentBytes + 1, 'y'));
  EXPECT_EQ(oversize.status, 413);
  EXPECT_EQ(oversize.json()["message"], "审批内容超过 256 KiB，无法提交审批。");
  EXPECT_EQ(config_file()["batchDeploymentApprovals"].size(), ent::kMaxPendingApprovalsPerNode);
  // Deciding one makes room for another.
  ASSERT_TRUE(ent::update_enterprise_config(app_, [&](ent::EnterpriseModeConfig& c, ent::NodeSecrets&) {
                c.batchDeploymentApprovals.front().status = "rejected";
                return true;
              }).ok());
  EXPECT_EQ(request(std::string(large, 'z')).status, 200);
}

// Each framing that a proxy could read otherwise is answered 400 and closed.
TEST_F(Master, MalformedHeadsAreRefused) {
  const uint16_t port = start();
  const std::string line = "POST /api/auth/login HTTP/1.1\r\nHost: x\r\n";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Content-Length: 2\r\nContent-Length: 3\r\n", "请求带有多个 Content-Length。"},
      {"Content-Length: 2\r\nContent-Length: 2\r\n", "请求带有多个 Content-Length。"},
      {"Content-Length: -2\r\n", "请求的 Content-Length 无效。"},
      {"Content-Length: +2\r\n", "请求的 Content-Length 无效。"},
      {"Content-Length: 0x2\r\n", "请求的 Content-Length 无效。"},
      {"Content-Length: 2\r\nTransfer-Encoding: chunked\r\n", "请求不能同时带 Content-Length 和 Transfer-Encoding。"},
      {"Transfer-Encoding: chunked\r\nContent-Length: 2\r\n", "请求不能同时带 Content-Length 和 Transfer-Encoding。"},
      {"Transfer-Encoding: chunked\r\n", "不支持 Transfer-Encoding 请求。"},
  };
  for (const auto& [headers, message] : cases) {
    // The client keeps sending: the answer comes and the server closes anyway.
    int fd = connect_loopback(port);
    send_all(fd, line + headers + "\r\n{}");
    auto a = split_answer(read_until_close(fd));
    close_socket(fd);
    EXPECT_EQ(a.status, 400) << headers;
    EXPECT_EQ(a.json()["message"], message) << headers;
    EXPECT_NE(std::find(a.head_lines.begin(), a.head_lines.end(), "Connection: close"), a.head_lines.end());
  }
}

// Idle connections from one address are closed oldest first at its cap:
// another address is answered at once.
TEST_F(Master, IdleConnectionsFromOneAddressDoNotStopOthers) {
  const uint16_t port = start();
  std::vector<int> idle;
  for (int i = 0; i < ent::kMaxConnections; ++i) {
    idle.push_back(connect_loopback(port, "127.0.4.1"));
    if (i % 2) send_all(idle.back(), "GET /api/health HTTP/1.1\r\n");  // half a head
  }
  const auto began = std::chrono::steady_clock::now();
  auto health = roundtrip(port, get("/api/health"), "127.0.4.2");
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_EQ(health.status, 200);
  EXPECT_LT(took, std::chrono::seconds(2));
  // All but the newest few of the idle ones are closed by the server.
  std::vector<bool> gone(idle.size(), false);
  size_t closed = 0;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (closed < idle.size() - ent::kMaxConnectionsPerAddress && std::chrono::steady_clock::now() < deadline) {
    std::vector<pollfd> ps;
    std::vector<size_t> index;
    for (size_t i = 0; i < idle.size(); ++i)
      if (!gone[i]) {
        ps.push_back({idle[i], POLLIN, 0});
        index.push_back(i);
      }
    if (::poll(ps.data(), ps.size(), 200) <= 0) continue;
    for (size_t k = 0; k < ps.size(); ++k) {
      if (!(ps[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char c;
      gone[index[k]] = true;
      closed += ::recv(idle[index[k]], &c, 1, 0) <= 0;
    }
  }
  EXPECT_GE(closed, idle.size() - ent::kMaxConnectionsPerAddress);
  for (int fd : idle) close_socket(fd);
}

// Memory under bodies that never finish, measured on this process (it hosts
// the master).
TEST_F(Master, UnfinishedBodiesAreHeldWithinTheBudget) {
  const uint16_t port = start();
  struct Case {
    const char* name;
    size_t declared;
  };
  const std::vector<Case> cases = {{"8 MB", 8'000'000}, {"just under the body limit", ent::kMaxBodyBytes}};
  for (const auto& c : cases) {
    const size_t before = resident_bytes();
    const std::string body(c.declared - 1, 'a');
    const std::string head = "POST /api/batch-approvals/request HTTP/1.1\r\nContent-Length: " +
                             std::to_string(c.declared) + "\r\n\r\n";
    std::vector<int> held;
    std::vector<std::thread> senders;
    for (int i = 0; i < 64; ++i) {
      int fd = connect_loopback(port, "127.0.5." + std::to_string(1 + i % 8));
      send_all(fd, head);
      // The bodies go out beside: a refused one is not read on.
      senders.emplace_back([fd, &body] { send_all(fd, body); });
      held.push_back(fd);
    }
    // Every connection is answered (413, 503) or holds its part of the budget.
    std::map<int, int> statuses;
    for (int fd : held) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 1000) != 1) continue;
      char buf[512];
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n > 12) statuses[std::stoi(std::string(buf + 9, 3))]++;
    }
    const size_t after = resident_bytes();
    EXPECT_LT(after - std::min(before, after), 200u * 1024 * 1024) << c.name;
    EXPECT_GE(statuses[413] + statuses[503], 64 - static_cast<int>(ent::kBodyBudgetBytes / c.declared)) << c.name;
    for (int fd : held) ::shutdown(fd, SHUT_RDWR);
    for (auto& t : senders) t.join();
    for (int fd : held) close_socket(fd);
  }
  // The budget is back: a request is served.
  EXPECT_EQ(roundtrip(port, get("/api/health")).status, 200);
}

TEST_F(Master, LongWrongCodesAreNotKept) {
  const uint16_t port = start();
  const size_t before = resident_bytes();
  const std::string code(1024 * 1024, 'Q');
  std::map<int, int> statuses;
  for (int i = 0; i < 300; ++i) {
    const std::string from = "127.0.6." + std::to_string(1 + i % 200);
    statuses[roundtrip(port, post("/api/pairing/register",
                                  Json{{"nodeName", "n"}, {"pairingCode", code}, {"childKey", base::base64_encode(std::string(32, '\1'))}}.dump()),
                       from)
                 .status]++;
  }
  EXPECT_EQ(statuses[403] + statuses[429], 300);
  const size_t grown = resident_bytes() - std::min(before, resident_bytes());
  EXPECT_LT(grown, 50u * 1024 * 1024);
}

}  // namespace

namespace {

Json all_sections(bool on) {
  return {{"devices", on}, {"connectionTemplates", on}, {"commandTemplates", on},
          {"ipam", on},     {"ipamSources", on},         {"appSettings", on}};
}

TEST_F(Master, TrustDecisionsAreAnAdministratorsCommands) {
  const uint16_t port = start();
  TestChild child{"n1"};
  ASSERT_EQ(child.pair(port, "AB12CD").status, 200);
  const std::string node_id = config_file()["childNodes"][0]["id"];
  const std::vector<std::pair<std::string, Json>> calls = {
      {"enterprise_control_create_pairing_code", Json::object()},
      {"enterprise_control_delete_pairing_code", {{"code", "EF34GH"}}},
      {"enterprise_control_decide_node", {{"nodeId", node_id}, {"decision", "approved"}}},
      {"enterprise_control_decide_batch_approval", {{"approvalId", "approval-x"}, {"decision", "approved"}}},
      {"enterprise_control_save_policies",
       {{"syncPolicy", all_sections(true)}, {"approvalPolicy", {{"batchDeploymentRequiresMasterApproval", false}}}}},
  };
  const std::string before = config_text();
  for (const auto& [who, expected] : std::vector<std::pair<std::string, std::string>>{
           {"signed out", "请先登录后再操作。"}, {"viewer", "当前用户缺少权限: settings.manage"}}) {
    accounts::testing::logout_everyone();
    if (who == "viewer") accounts::testing::login_with_permissions(app_, {"ipam.read", "device.read"}, "viewer");
    for (const auto& [name, args] : calls) {
      auto a = app_.call(name, args);
      EXPECT_FALSE(a.ok) << who << " " << name;
      EXPECT_EQ(a.error, expected) << who << " " << name;
    }
  }
  EXPECT_EQ(config_text(), before) << "refused calls change nothing";
  std::string nonce;
  EXPECT_EQ(roundtrip(port, child.signed_get("/api/sync/data?nodeName=n1", &nonce)).status, 403);

  accounts::testing::login_with_permissions(app_, {"settings.manage"}, "admin");
  auto bad = app_.call("enterprise_control_decide_node", {{"nodeId", node_id}, {"decision", "Approved"}});
  EXPECT_FALSE(bad.ok);
  EXPECT_TRUE(bad.error.starts_with("审批决定只能是 approved 或 rejected")) << bad.error;
  auto unknown = app_.call("enterprise_control_decide_node", {{"nodeId", "node-none"}, {"decision", "approved"}});
  EXPECT_EQ(unknown.error, "未找到该子客户端: node-none");

  auto decided = app_.call("enterprise_control_decide_node", {{"nodeId", node_id}, {"decision", "approved"}});
  ASSERT_TRUE(decided.ok) << decided.error;
  EXPECT_EQ(decided.value["status"], "approved");
  EXPECT_EQ(config_file()["childNodes"][0]["status"], "approved");
  auto data = roundtrip(port, child.signed_get("/api/sync/data?nodeName=n1", &nonce));
  EXPECT_EQ(data.status, 200) << data.text;

  // A deployment request of the approved child, decided by the administrator.
  const std::string content = "script:d1:show version";
  auto asked = roundtrip(port, child.signed_post("/api/batch-approvals/request",
                                                 Json{{"requestKey", ent::sha256_hex(content)}, {"nodeName", "n1"},
                                                      {"operation", "script"}, {"targetCount", 1}, {"summary", "s"},
                                                      {"content", content}, {"username", "alice"}}));
  ASSERT_EQ(asked.status, 200) << asked.text;
  const std::string approval_id = asked.json()["approval"]["id"];
  auto granted = app_.call("enterprise_control_decide_batch_approval", {{"approvalId", approval_id}, {"decision", "approved"}});
  ASSERT_TRUE(granted.ok) << granted.error;
  EXPECT_EQ(config_file()["batchDeploymentApprovals"][0]["status"], "approved");
  auto again = roundtrip(port, child.signed_post("/api/batch-approvals/request",
                                                 Json{{"requestKey", ent::sha256_hex(content)}, {"nodeName", "n1"},
                                                      {"operation", "script"}, {"targetCount", 1}, {"summary", "s"},
                                                      {"content", content}, {"username", "alice"}}));
  EXPECT_EQ(again.json()["approval"]["status"], "approved");
  // Requests kept from before the master asked for both: no content, content
  // that does not make the key, no requester. They can be rejected, never approved.
  const char* const unshown = "该批量部署申请未附带可核对的审批内容或申请人，只能拒绝，不能批准。";
  struct Kept {
    const char* id;
    std::optional<std::string> content;
    std::optional<std::string> username;
  };
  const Kept kept[] = {{"approval-bare", std::nullopt, "alice"},
                       {"approval-other", "script:d9:reload", "alice"},
                       {"approval-nobody", content, std::nullopt}};
  ASSERT_TRUE(ent::update_enterprise_config(app_, [&](ent::EnterpriseModeConfig& c, ent::NodeSecrets&) {
                for (const auto& k : kept) {
                  ent::BatchDeploymentApproval a;
                  a.id = k.id;
                  a.requestKey = ent::sha256_hex(content);
                  a.nodeName = "n1";
                  a.username = k.username;
                  a.operation = "script";
                  a.summary = "old";
                  a.status = "pending";
                  a.content = k.content;
                  a.createdAt = a.updatedAt = ent::rfc3339_now_text();
                  c.batchDeploymentApprovals.push_back(a);
                }
                return true;
              }).ok());
  for (const auto& k : kept) {
    EXPECT_EQ(app_.call("enterprise_control_decide_batch_approval", {{"approvalId", k.id}, {"decision", "approved"}}).error,
              unshown) << k.id;
    EXPECT_TRUE(app_.call("enterprise_control_decide_batch_approval", {{"approvalId", k.id}, {"decision", "rejected"}}).ok) << k.id;
  }

  // A new code comes first, before the active ones; the used one is dropped.
  auto code = app_.call("enterprise_control_create_pairing_code");
  ASSERT_TRUE(code.ok) << code.error;
  const std::string text = code.value["code"];
  EXPECT_EQ(text.size(), 6u);
  EXPECT_EQ(text.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos) << text;
  EXPECT_EQ(code.value["usedByNodeId"], nullptr);
  const auto created = ent::parse_rfc3339(code.value["createdAt"].get<std::string>());
  const auto expires = ent::parse_rfc3339(code.value["expiresAt"].get<std::string>());
  ASSERT_TRUE(created && expires);
  EXPECT_EQ(*expires - *created, int64_t(30) * 60 * 1000000000);
  Json codes = config_file()["pairingCodes"];
  ASSERT_EQ(codes.size(), 2u);
  EXPECT_EQ(codes[0]["code"], text);
  EXPECT_EQ(codes[1]["code"], "EF34GH");
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(app_.call("enterprise_control_create_pairing_code").ok);
  EXPECT_EQ(config_file()["pairingCodes"].size(), ent::kMaxPairingCodes);
  ASSERT_TRUE(app_.call("enterprise_control_delete_pairing_code", {{"code", text}}).ok);
  for (const auto& c : config_file()["pairingCodes"]) EXPECT_NE(c["code"], text);

  auto policies = app_.call("enterprise_control_save_policies",
                            {{"syncPolicy", all_sections(true)},
                             {"approvalPolicy", {{"batchDeploymentRequiresMasterApproval", false}}}});
  ASSERT_TRUE(policies.ok) << policies.error;
  EXPECT_EQ(config_file()["syncPolicy"], base::sorted_keys(all_sections(true)));
  EXPECT_EQ(config_file()["approvalPolicy"]["batchDeploymentRequiresMasterApproval"], false);
  auto partial = app_.call("enterprise_control_save_policies",
                           {{"syncPolicy", {{"devices", true}}}, {"approvalPolicy", {{"batchDeploymentRequiresMasterApproval", true}}}});
  EXPECT_FALSE(partial.ok) << "a policy names all its sections";
  const auto actions = audit_actions();
  for (const char* action : {"enterprise.node_decided", "enterprise.batch_approval_decided", "enterprise.pairing_code_created",
                             "enterprise.pairing_code_deleted", "enterprise.policies_saved"})
    EXPECT_NE(std::find(actions.begin(), actions.end(), action), actions.end()) << action;
}

TEST_F(Master, NothingThePageWritesIsTrusted) {
  const uint16_t port = start();
  TestChild child{"n1"};
  ASSERT_EQ(child.pair(port, "AB12CD").status, 200);
  accounts::testing::logout_everyone();
  auto store = page_store();
  const std::string before = config_text();
  const std::string secrets_before = secrets_file();

  // Approving the pending node by a store write.
  Json record = config_file();
  record["childNodes"][0]["status"] = "approved";
  auto approve = store->set(ent::kConfigFileName, "enterpriseModeConfig", record);
  ASSERT_FALSE(approve.ok());
  EXPECT_EQ(approve.error(), ent::core_member_refusal("childNodes"));
  record = config_file();
  record["batchDeploymentApprovals"] = Json::array({Json{{"id", "approval-1"}, {"requestKey", "k"}, {"nodeName", "n1"},
                                                         {"operation", "script"}, {"targetCount", 1}, {"summary", "s"},
                                                         {"status", "approved"}, {"createdAt", "t"}, {"updatedAt", "t"}}});
  EXPECT_EQ(store->set(ent::kConfigFileName, "enterpriseModeConfig", record).error(),
            ent::core_member_refusal("batchDeploymentApprovals"));

  // Planting a node's keys: the page neither writes nor reads those files.
  for (const char* file : {ent::kSecretsFileName, ent::kChildKeysFileName}) {
    const std::string refusal = std::string("此文件只能由程序核心读写: ") + file;
    EXPECT_EQ(store->set(file, "node-x", Json{{"auth", "AAAA"}, {"seal", "AAAA"}}).error(), refusal);
    EXPECT_EQ(store->save(file).error(), refusal);
    EXPECT_EQ(store->get(file, "node-x").error(), refusal);
    EXPECT_EQ(store->snapshot(file).error(), refusal);
    EXPECT_EQ(store->clear(file).error(), refusal);
  }
  EXPECT_EQ(secrets_file(), secrets_before);
  EXPECT_EQ(config_file()["childNodes"][0]["status"], "pending");
  EXPECT_EQ(config_file()["childNodes"], Json::parse(before)["enterpriseModeConfig"]["childNodes"]);

  // Once the administrator approves the node, only its own keys sync.
  set_status("n1", "approved");
  TestChild forged{"n1"};
  forged.keys = child.keys;
  forged.keys.auth = std::string(forged.keys.auth.size(), 'x');
  std::string nonce;
  auto refused = roundtrip(port, forged.signed_get("/api/sync/data?nodeName=n1", &nonce));
  EXPECT_EQ(refused.status, 401) << refused.text;
  EXPECT_EQ(refused.body.find("snapshot"), std::string::npos);
  EXPECT_EQ(roundtrip(port, child.signed_get("/api/sync/data?nodeName=n1", &nonce)).status, 200);

  // The page's own members still go through, beside the core's.
  record = config_file();
  record.erase("childNodes");
  record.erase("pairingCodes");
  record.erase("syncPolicy");
  record["masterAddress"] = "http://192.0.2.1:18765";
  ASSERT_TRUE(store->set(ent::kConfigFileName, "enterpriseModeConfig", record).ok());
  ASSERT_TRUE(store->save(ent::kConfigFileName).ok());
  EXPECT_EQ(config_file()["masterAddress"], "http://192.0.2.1:18765");
  EXPECT_EQ(config_file()["childNodes"][0]["status"], "approved");
  EXPECT_EQ(store->get(ent::kConfigFileName, "enterpriseModeConfig").value()["childNodes"].size(), 1u);

  // Removing the record (a mode reset) takes only the page's members with it.
  ASSERT_TRUE(store->remove(ent::kConfigFileName, "enterpriseModeConfig").ok());
  EXPECT_EQ(config_file()["childNodes"].size(), 1u);
  EXPECT_EQ(config_file()["nodeRole"], "master");
  EXPECT_FALSE(config_file().contains("masterAddress"));
}

// Children pair while the console keeps saving its own fields through the
// store plug-in (and a stale page tries to put back an old copy): every
// acknowledged pairing stays, and no code pairs twice.
TEST_F(Master, PairingsBesideConsoleSavesLoseNothing) {
  constexpr int kChildren = 300;
  std::vector<std::string> codes;
  for (int i = 0; i < kChildren; ++i) codes.push_back("P" + std::to_string(10000 + i));
  write_master_config(codes);
  const uint16_t port = start();
  auto store = page_store();
  const Json stale = config_file();

  std::atomic<int> next{0}, paired{0};
  std::atomic<bool> pairing_done{false};
  std::vector<int> statuses(kChildren);
  std::vector<std::thread> threads;
  for (int w = 0; w < 8; ++w)
    threads.emplace_back([&] {
      for (int i; (i = next.fetch_add(1)) < kChildren;) {
        const std::string from = "127.0." + std::to_string(8 + i / 200) + "." + std::to_string(i % 200 + 1);
        statuses[i] = pair(port, "node" + std::to_string(i), codes[i], from).status;
        paired += statuses[i] == 200;
      }
    });
  std::atomic<int> saves{0}, stale_refused{0};
  std::vector<std::string> save_errors;
  std::mutex errors_mutex;
  for (int c = 0; c < 2; ++c)
    threads.emplace_back([&, c] {
      // The console's edits run until the pairings are done (and at least a few times).
      for (int n = 0; !pairing_done || n < 5; ++n) {
        auto current = store->get(ent::kConfigFileName, "enterpriseModeConfig");
        if (!current.ok()) continue;
        Json page = current.value();
        for (const char* member : {"pairingCodes", "childNodes", "batchDeploymentApprovals", "syncPolicy",
                                   "approvalPolicy", "policyVersion"})
          page.erase(member);
        page["masterAddress"] = "http://127.0.0.1:" + std::to_string(20000 + c * 1000 + n);
        auto saved = store->set(ent::kConfigFileName, "enterpriseModeConfig", page);
        if (saved.ok()) saved = store->save(ent::kConfigFileName);
        if (!saved.ok()) {
          std::lock_guard<std::mutex> lock(errors_mutex);
          save_errors.push_back(saved.error());
        }
        ++saves;
        // A page that still writes the whole record it read at the start.
        Json old = stale;
        old["masterAddress"] = "http://stale";
        if (!store->set(ent::kConfigFileName, "enterpriseModeConfig", old).ok()) ++stale_refused;
        if (n > 100000) break;
      }
    });
  for (int w = 0; w < 8; ++w) threads[w].join();
  pairing_done = true;
  for (size_t t = 8; t < threads.size(); ++t) threads[t].join();

  EXPECT_TRUE(save_errors.empty()) << save_errors.front();
  EXPECT_GE(saves.load(), 10);
  EXPECT_GT(stale_refused.load(), 0);
  EXPECT_EQ(paired.load(), kChildren);
  const Json stored = config_file();
  ASSERT_EQ(stored["childNodes"].size(), size_t(kChildren));
  std::set<std::string> ids, used;
  for (const auto& n : stored["childNodes"]) ids.insert(n["id"].get<std::string>());
  for (const auto& c : stored["pairingCodes"])
    if (c["usedByNodeId"].is_string()) used.insert(c["usedByNodeId"].get<std::string>());
  EXPECT_EQ(used.size(), size_t(kChildren)) << "every code used once, by a node of its own";
  EXPECT_EQ(used, ids);
  EXPECT_NE(stored["masterAddress"], "http://stale");

  // A used code pairs no second node.
  auto second = pair(port, "late", codes[7], "127.0.9.250");
  EXPECT_EQ(second.status, 403) << second.text;
  EXPECT_EQ(config_file()["childNodes"].size(), size_t(kChildren));
}

}  // namespace
