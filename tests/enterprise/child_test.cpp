// The child's side: who may become signed in on an enterprise child. A real
// master of this process serves a second data folder's core; the page's own
// files are written the way a page could write them.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "accounts/offline.h"
#include "accounts/session.h"
#include "accounts/guard.h"
#include "accounts/testing.h"
#include "app/test_dispatch.h"
#include "command/runtime.h"
#include "base/ids.h"
#include "base/sqlite.h"
#include "device/salted_text.h"
#include "enterprise/child.h"
#include "enterprise/config.h"
#include "enterprise/deployment_gate.h"
#include "enterprise/endpoints.h"
#include "enterprise/master_call.h"
#include "enterprise/time.h"
#include "shell/store_files.h"
#include "support/silent_peer.h"

namespace {

using base::Json;
namespace ent = enterprise;
using accounts::testing::kPassword;

const char* const kUnverified = "无法核实该登录会话：只能恢复本机核心在已验证的登录中建立的会话，请重新登录。";

// A core with a data folder of its own beside the master's.
class ChildApp : public app::TestApp {
 public:
  ChildApp() : TestApp(false) {
    dir_ = TestApp::data_dir().value().parent_path() / "child-installation";
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  base::Result<std::filesystem::path> data_dir() override { return dir_; }

 private:
  std::filesystem::path dir_;
};

Json read_json(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return Json::parse(ss.str());
}

Json session_json(const std::string& name, std::vector<std::string> permissions) {
  const int64_t now = base::unix_seconds();
  return {{"user_id", "user-" + name}, {"username", name},  {"display_name", name},
          {"role_id", "role-admin"},   {"role_name", "admin"}, {"permissions", permissions},
          {"login_at", now},           {"expires_at", now + 43200}};
}

// A master that accepts and never answers.
using SilentMaster = test_support::SilentPeer;

// A peer that answers one request with the given bytes, then hangs up or
// holds the connection open until it goes.
class CannedPeer {
 public:
  CannedPeer(std::string answer, bool hold) : answer_(std::move(answer)), hold_(hold) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(listener_, 4) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("canned peer: no listener");
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      fd_ = accept(listener_, nullptr, nullptr);
      if (fd_ < 0) return;
      // The whole request, its body included: a close with unread bytes would reset the connection.
      char buf[4096];
      auto whole = [this] {
        const size_t end = request_.find("\r\n\r\n");
        if (end == std::string::npos) return false;
        const size_t at = request_.find("Content-Length: ");
        const size_t length = at == std::string::npos || at > end ? 0 : std::stoul(request_.substr(at + 16));
        return request_.size() >= end + 4 + length;
      };
      while (!whole()) {
        const ssize_t n = recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) break;
        request_.append(buf, static_cast<size_t>(n));
      }
      if (!answer_.empty()) (void)send(fd_, answer_.data(), answer_.size(), MSG_NOSIGNAL);
      if (!hold_) {
        close(fd_);
        fd_ = -1;
      }
    });
  }
  ~CannedPeer() {
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  uint16_t port() const { return port_; }
  const std::string& request() const { return request_; }

 private:
  std::string answer_;
  bool hold_;
  int listener_ = -1;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::string request_;
};

base::Result<base::http::Response> call_once(app::TestApp& app, ent::MasterCall call) {
  std::promise<base::Result<base::http::Response>> answered;
  ent::call_master_async(app.runtime().io(), std::move(call),
                         [&](base::Result<base::http::Response> r) { answered.set_value(std::move(r)); });
  return answered.get_future().get();
}

// A time-out as the transport words it, after at least the given bound.
bool timed_out_after_at_least(const std::string& error, long ms) {
  std::smatch m;
  static const std::regex kTimedOut("Operation timed out after (\\d+) milliseconds with 0 bytes received");
  return std::regex_match(error, m, kTimedOut) && std::stol(m[1].str()) >= ms;
}

// The child's exchange with its master, against small peers: it ends at the
// answer's length (or its last chunk) even when the peer keeps the
// connection, and a short, oversized, foreign or missing answer fails.
TEST(MasterCall, ReadsTheAnswerAndFailsWhatIsNotOne) {
  app::TestApp app(true);
  struct Case {
    const char* name;
    std::string answer;
    bool hold;
    size_t max_bytes;
    long status;             // 0: fails
    const char* body_or_error;
  };
  const std::vector<Case> cases = {
      {"length, held open", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-Tessaline-Signature: ab\r\n\r\nhello", true, 64, 200, "hello"},
      {"chunked, held open", "HTTP/1.1 201 Created\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2;x=1\r\nde\r\n0\r\n\r\n",
       true, 64, 201, "abcde"},
      {"to the close", "HTTP/1.1 403 Forbidden\r\n\r\n{\"m\":1}", false, 64, 403, "{\"m\":1}"},
      {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", false, 64, 0, "transfer closed with 7 bytes remaining to read"},
      {"too large", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789", true, 4, 0,
       "The master's answer is larger than 4 bytes"},
      {"too large to the close", "HTTP/1.1 200 OK\r\n\r\n0123456789", true, 4, 0,
       "The master's answer is larger than 4 bytes"},
      {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", false, 64, 0, "Received HTTP/0.9 when not allowed"},
      {"nothing", "", false, 64, 0, "Empty reply from server"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CannedPeer peer(c.answer, c.hold);
    ent::MasterCall call;
    call.method = "POST";
    call.url = peer.url("/api/x?y=1");
    call.headers = {{"Authorization", "sig"}};
    call.body = "{}";
    // Ample on a loaded machine: every answer here ends the exchange by itself.
    call.timeout_ms = 30000;
    call.max_answer_bytes = c.max_bytes;
    auto r = call_once(app, call);
    if (c.status == 0) {
      EXPECT_EQ(r.ok() ? std::string("(answered)") : r.error(), c.body_or_error);
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->body, c.body_or_error);
    if (c.status == 200) {
      ASSERT_NE(r->header("x-tessaline-signature"), nullptr);
      EXPECT_EQ(*r->header("x-tessaline-signature"), "ab");
    }
  }
  {
    // A master that takes the request and says nothing.
    CannedPeer peer("", true);
    ent::MasterCall call;
    call.url = peer.url("/api/sync/policy");
    call.timeout_ms = 300;
    auto r = call_once(app, call);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(timed_out_after_at_least(r.error(), 300)) << r.error();
  }
  {
    CannedPeer peer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false);
    ent::MasterCall call;
    call.method = "POST";
    call.url = peer.url("/api/auth/login");
    call.headers = {{"Authorization", "sig"}, {"Content-Type", "application/json"}};
    call.body = "{}";
    ASSERT_TRUE(call_once(app, call).ok());
    EXPECT_EQ(peer.request(), "POST /api/auth/login HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(peer.port()) +
                                  "\r\nAccept: */*\r\nAuthorization: sig\r\nContent-Type: application/json\r\n"
                                  "Connection: close\r\nContent-Length: 2\r\n\r\n{}");
  }
  {
    CannedPeer peer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false);
    ent::MasterCall call;
    call.url = peer.url("/api/sync/data?nodeName=a+b");
    ASSERT_TRUE(call_once(app, call).ok());
    EXPECT_EQ(peer.request(), "GET /api/sync/data?nodeName=a+b HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(peer.port()) +
                                  "\r\nAccept: */*\r\nConnection: close\r\n\r\n");
  }
  // Nothing is sent to an address of another scheme, whatever listens there.
  for (const char* scheme : {"https", "HTTPS", "ftp", "file"}) {
    SCOPED_TRACE(scheme);
    CannedPeer peer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false);
    ent::MasterCall other;
    other.url = std::string(scheme) + "://127.0.0.1:" + std::to_string(peer.port()) + "/api/health";
    EXPECT_EQ(call_once(app, other).error(), "Unsupported protocol (the master speaks http://): " + other.url);
  }
  {
    CannedPeer peer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false);
    ent::MasterCall upper;
    upper.url = "HTTP://127.0.0.1:" + std::to_string(peer.port()) + "/api/health";
    auto r = call_once(app, upper);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->body, "ok");
  }
}

// A master whose queue of connections is full (it never accepts, and one
// connection already waits there) is given up on at the connect bound.
TEST(MasterCall, GivesUpOnAMasterThatTakesNoConnection) {
  app::TestApp app(true);
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), len), 0);
  ASSERT_EQ(listen(listener, 0), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const int queued = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(queued, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ent::MasterCall call;
  call.url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/api/sync/policy";
  call.connect_timeout_ms = 300;
  call.timeout_ms = 60000;
  auto r = call_once(app, call);
  close(queued);
  close(listener);
  ASSERT_FALSE(r.ok());
  std::smatch m;
  const std::string port = std::to_string(ntohs(a.sin_port));
  // Curl words it by the phase the bound ended: before or while connecting.
  ASSERT_TRUE(std::regex_match(r.error(), m,
                               std::regex("(?:Failed to connect to 127\\.0\\.0\\.1 port " + port +
                                          " after (\\d+) ms: Timeout was reached|Connection timeout after (\\d+) ms)")))
      << r.error();
  const long waited = std::stol(m[1].matched ? m[1].str() : m[2].str());
  EXPECT_GE(waited, 300);
  EXPECT_LT(waited, call.timeout_ms);
}

// A chunked answer of several MiB in small chunks of varied sizes is read
// whole, the size bound holds on the decoded body, and broken framing fails.
TEST(MasterCall, ReadsALargeChunkedAnswerWithinItsBound) {
  app::TestApp app(true);
  std::string body;
  std::string wire = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (size_t i = 0; body.size() < 6u * 1024 * 1024; ++i) {
    const std::string chunk(1 + i % 157, static_cast<char>('a' + i % 26));
    char size[16];
    std::snprintf(size, sizeof size, "%zx", chunk.size());
    wire += std::string(size) + (i % 5 == 0 ? ";ext=1" : "") + "\r\n" + chunk + "\r\n";
    body += chunk;
  }
  wire += "0\r\n\r\n";
  struct Case {
    const char* name;
    std::string answer;
    size_t max_bytes;
    std::string error;  // empty: the body arrives whole
  };
  const std::vector<Case> cases = {
      {"exactly the bound", wire, body.size(), ""},
      {"one byte over", wire, body.size() - 1,
       "The master's answer is larger than " + std::to_string(body.size() - 1) + " bytes"},
      {"no line end after a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcX\r\n0\r\n\r\n", 64,
       "Malformed encoding found in chunked-encoding"},
      {"no size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n\r\nabc\r\n0\r\n\r\n", 64,
       "Illegal or missing hexadecimal sequence in chunked-encoding"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CannedPeer peer(c.answer, true);
    ent::MasterCall call;
    call.url = peer.url("/api/sync/data");
    // Ample for the large answer on a loaded machine; every answer here ends the exchange by itself.
    call.timeout_ms = 60000;
    call.max_answer_bytes = c.max_bytes;
    auto r = call_once(app, call);
    if (!c.error.empty()) {
      EXPECT_EQ(r.ok() ? std::string("(answered)") : r.error(), c.error);
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body.size(), body.size());
    EXPECT_TRUE(r->body == body);
  }
}

class ChildSide : public ::testing::Test {
 protected:
  void SetUp() override {
    accounts::testing::login_with_permissions(master_, {"ipam.read"}, "alice");
    accounts::testing::login_with_permissions(master_, {"settings.manage", "user.manage"}, "boss");
    accounts::testing::login_with_permissions(master_, {"settings.manage"}, "admin");
    const std::string now = ent::rfc3339_text(ent::now_unix_nanos());
    const std::string soon = ent::rfc3339_text(ent::now_unix_nanos() + int64_t(30) * 60 * 1000000000);
    const Json file = {
        {"enterpriseModeConfig",
         {{"customerMode", "enterprise"},
          {"nodeRole", "master"},
          {"syncPolicy",
           {{"devices", false}, {"connectionTemplates", false}, {"commandTemplates", false},
            {"ipam", false}, {"ipamSources", false}, {"appSettings", false}}},
          {"pairingCodes", Json::array({Json{{"code", "AB12CD"}, {"createdAt", now}, {"expiresAt", soon}}})},
          {"childNodes", Json::array()},
          {"approvalPolicy", {{"batchDeploymentRequiresMasterApproval", false}}}}}};
    std::ofstream(master_.data_dir().value() / ent::kConfigFileName) << file.dump();
    auto started = master_.call("enterprise_control_start", {{"port", 0}});
    ASSERT_TRUE(started.ok) << started.error;
    address_ = "http://127.0.0.1:" + std::to_string(started.value["port"].get<int>());
    accounts::testing::logout_everyone();
  }
  void TearDown() override {
    accounts::testing::login_with_permissions(master_, {"settings.manage"}, "admin");
    (void)master_.call("enterprise_control_stop");
    accounts::testing::logout_everyone();
  }

  std::filesystem::path child_file(const char* name) { return child_.data_dir().value() / name; }

  // A fresh installation chooses the child role, pairs and is approved.
  void bind() {
    auto mode = child_.call("enterprise_set_mode", {{"customerMode", "enterprise"}, {"nodeRole", "child"}});
    ASSERT_TRUE(mode.ok) << mode.error;
    auto paired = child_.call("enterprise_child_pair",
                              {{"masterAddress", address_}, {"nodeName", "branch"}, {"pairingCode", "AB12CD"}});
    ASSERT_TRUE(paired.ok) << paired.error;
    ASSERT_EQ(paired.value["status"], 200) << paired.value;
    ASSERT_TRUE(ent::update_enterprise_config(master_, [](ent::EnterpriseModeConfig& c, ent::NodeSecrets&) {
                  for (auto& n : c.childNodes) n.status = "approved";
                  return true;
                }).ok());
  }

  command::Answer online(const std::string& user, const std::string& password) {
    return child_.call("enterprise_child_request",
                       {{"path", "/api/auth/login"}, {"body", {{"username", user}, {"password", password}}}});
  }

  int64_t user_count(app::TestApp& app) {
    auto db = base::Db::open(app.data_dir().value() / "commercial.db");
    auto q = db->prepare("SELECT COUNT(*) FROM users");
    (void)q->step();
    return q->int64(0);
  }

  Json current() { return child_.call("commercial_current_session").value; }

  // A session as the core installs it from its master's verified sign-in.
  void signed_in_by_master(std::vector<std::string> permissions, const std::string& name) {
    auto session = base::read<accounts::AuthSession>(session_json(name, std::move(permissions)));
    ASSERT_TRUE(session.ok()) << session.error();
    auto installed = accounts::install_master_session(child_, session.value(), kPassword);
    ASSERT_TRUE(installed.ok()) << installed.error();
  }

  app::TestApp master_{true};
  ChildApp child_;
  std::string address_;
};

// What the page can write (a child role in its configuration, a cached
// session, an offline entry) and hand in (a session) makes nobody an
// administrator, signed out or as a viewer, bound or not.
TEST_F(ChildSide, PageWrittenRoleAndForgedSessionMakeNobodyAdministrator) {
  accounts::testing::login_with_permissions(child_, {"device.read"}, "vera");
  const Json forged = session_json("mallory", {"user.manage", "settings.manage"});
  const std::string hash = child_.call("commercial_hash_offline_password", {{"password", "Forged-Pw1!"}}).value;
  std::ofstream(child_file("enterprise-mode.json"))
      << Json{{"enterpriseModeConfig",
               {{"customerMode", "enterprise"}, {"nodeRole", "child"}, {"masterAddress", "http://127.0.0.1:1"},
                {"cachedSession", forged},
                {"offlineUsers", Json::array({Json{{"username", "mallory"}, {"passwordHash", hash},
                                                   {"session", forged}, {"cachedAt", "2099-01-01T00:00:00.000Z"}}})}}}}
             .dump();
  const Json upsert = {{"request",
                        {{"username", "mallory"}, {"displayName", "m"}, {"roleId", "role-admin"},
                         {"password", "Forged-Pw1!"}, {"enabled", true}}}};
  const int64_t users = user_count(child_);
  for (bool viewer : {false, true}) {
    SCOPED_TRACE(viewer ? "as a viewer" : "signed out");
    if (viewer) accounts::testing::login_with_permissions(child_, {"device.read"}, "vera");
    else accounts::testing::logout_everyone();
    const Json before = current();
    EXPECT_EQ(child_.call("commercial_set_cached_session", {{"session", forged}}).error, kUnverified);
    EXPECT_EQ(child_.call("commercial_offline_login", {{"username", "mallory"}, {"password", "Forged-Pw1!"}}).error,
              "本机不是已绑定主控的企业子客户端，无法使用主控账号登录。");
    EXPECT_EQ(current(), before);
    EXPECT_FALSE(child_.call("commercial_upsert_user", upsert).ok);
    EXPECT_FALSE(child_.call("commercial_init_admin", {{"username", "mallory"}, {"password", "Forged-Pw1!"}}).ok);
    // Rebinding an installation with accounts, or changing its mode, is an administrator's decision.
    const std::string refusal = viewer ? "当前用户缺少权限: settings.manage" : "请先登录后再操作。";
    EXPECT_EQ(child_.call("enterprise_child_pair",
                          {{"masterAddress", address_}, {"nodeName", "evil"}, {"pairingCode", "AB12CD"}})
                  .error,
              refusal);
    EXPECT_EQ(child_.call("enterprise_set_mode", {{"customerMode", "enterprise"}, {"nodeRole", "child"}}).error,
              refusal);
    EXPECT_FALSE(std::filesystem::exists(child_file(ent::kChildKeysFileName)));
  }
  EXPECT_EQ(user_count(child_), users);
}

TEST_F(ChildSide, ABoundChildTakesNoSessionItDidNotInstallAndMakesNoLocalAdministrator) {
  bind();
  ASSERT_TRUE(online("alice", kPassword).ok);
  accounts::testing::logout_everyone();
  const Json forged = session_json("mallory", {"user.manage"});
  EXPECT_EQ(child_.call("commercial_set_cached_session", {{"session", forged}}).error, kUnverified);
  EXPECT_TRUE(current().is_null());
  auto init = child_.call("commercial_init_admin", {{"username", "mallory"}, {"password", "Forged-Pw1!"}});
  EXPECT_EQ(init.error, "企业子客户端使用主控的账号登录，不能在本机初始化管理员。");
  EXPECT_EQ(user_count(child_), 0);
  // Bound, it is no longer fresh: leaving the role needs settings.manage.
  EXPECT_EQ(child_.call("enterprise_set_mode", {{"customerMode", "personal"}}).error, "请先登录后再操作。");
  EXPECT_TRUE(std::filesystem::exists(child_file(ent::kChildKeysFileName)));
}

// The master's verified answer is installed by the core; after a restart only
// that very session comes back, and not after a logout.
TEST_F(ChildSide, OnlineSignInIsInstalledByTheCoreAndRestoredOnlyAsIs) {
  bind();
  auto wrong = online("alice", "Wrong-Passw0rd");
  ASSERT_TRUE(wrong.ok) << wrong.error;
  EXPECT_EQ(wrong.value["status"], 401);
  EXPECT_TRUE(current().is_null());

  auto login = online("alice", kPassword);
  ASSERT_TRUE(login.ok) << login.error;
  ASSERT_EQ(login.value["status"], 200) << login.value;
  const Json session = current();
  EXPECT_EQ(session["username"], "alice");
  EXPECT_EQ(session["permissions"], Json::array({"ipam.read"}));
  EXPECT_EQ(base::dump_sorted(session), base::dump_sorted(login.value["body"]["session"]));
  std::ifstream in(child_file(accounts::kChildSessionsFileName));
  std::stringstream kept;
  kept << in.rdbuf();
  EXPECT_EQ(kept.str().find(kPassword), std::string::npos);

  ASSERT_TRUE(accounts::set_current_session(std::nullopt).ok());  // as after a restart
  Json widened = session;
  widened["permissions"] = Json::array({"ipam.read", "user.manage"});
  Json longer = session;
  longer["expires_at"] = session["expires_at"].get<int64_t>() + 1;
  for (const Json& s : {widened, longer})
    EXPECT_EQ(child_.call("commercial_set_cached_session", {{"session", s}}).error, kUnverified) << s;
  EXPECT_TRUE(current().is_null());
  auto restored = child_.call("commercial_set_cached_session", {{"session", session}});
  ASSERT_TRUE(restored.ok) << restored.error;
  EXPECT_EQ(current(), session);
  ASSERT_TRUE(child_.call("commercial_logout").ok);
  EXPECT_EQ(child_.call("commercial_set_cached_session", {{"session", session}}).error, kUnverified);
}

// Offline: the core's own verifier, for seven days from the last online
// sign-in; offline sign-ins do not extend that.
TEST_F(ChildSide, OfflineSignInFromTheCoresEntryWithinSevenDays) {
  bind();
  ASSERT_EQ(online("alice", kPassword).value["status"], 200);
  accounts::testing::logout_everyone();
  const auto file = child_file(accounts::kChildSessionsFileName);
  auto set_age = [&](int64_t seconds) {
    Json j = read_json(file);
    j["users"][0]["cachedAt"] = base::unix_seconds() - seconds;
    std::ofstream(file) << j.dump();
  };
  const int64_t week = 7 * 24 * 3600;
  struct Case {
    const char* user;
    const char* password;
    int64_t age;
    const char* error;  // nullptr: signed in
  } cases[] = {
      {"bob", kPassword, 0, "主控不可达，且本机没有该子账号的离线登录缓存。请先在主控可达时登录一次。"},
      {"alice", "Wrong-Passw0rd", 0, "用户名或密码错误。"},
      {"alice", kPassword, 0, nullptr},
      {"alice", kPassword, week - 60, nullptr},
      {"alice", kPassword, week + 60, "离线登录缓存已过期，请在主控可达时重新登录。"},
      {"alice", "Wrong-Passw0rd", week + 60, "用户名或密码错误。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " " + c.password + " age " + std::to_string(c.age));
    accounts::testing::logout_everyone();
    set_age(c.age);
    const int64_t cached_at = read_json(file)["users"][0]["cachedAt"];
    auto a = child_.call("commercial_offline_login", {{"username", c.user}, {"password", c.password}});
    if (c.error) {
      EXPECT_EQ(a.error, c.error);
      EXPECT_TRUE(current().is_null());
      continue;
    }
    ASSERT_TRUE(a.ok) << a.error;
    const int64_t now = base::unix_seconds();
    EXPECT_EQ(current()["username"], "alice");
    EXPECT_NEAR(current()["expires_at"].get<int64_t>(), now + 43200, 5);
    EXPECT_EQ(read_json(file)["users"][0]["cachedAt"], cached_at);
  }
}

TEST_F(ChildSide, ModeIsSetOnAFreshInstallationOrBySettingsManage) {
  for (const Json& bad : {Json{{"customerMode", "Enterprise"}}, Json{{"customerMode", "personal"}, {"nodeRole", "master"}},
                          Json{{"nodeRole", "child"}}, Json{{"customerMode", "enterprise"}, {"nodeRole", "leader"}}})
    EXPECT_FALSE(child_.call("enterprise_set_mode", bad).ok) << bad;
  auto set = child_.call("enterprise_set_mode", {{"customerMode", "enterprise"}, {"nodeRole", "master"}});
  ASSERT_TRUE(set.ok) << set.error;
  EXPECT_EQ(set.value, (Json{{"customerMode", "enterprise"}, {"nodeRole", "master"}}));
  const Json stored = read_json(child_file("enterprise-mode.json"))["enterpriseModeConfig"];
  EXPECT_EQ(stored["nodeRole"], "master");

  accounts::testing::login_with_permissions(child_, {"device.read"}, "vera");
  EXPECT_EQ(child_.call("enterprise_set_mode", {{"customerMode", "personal"}}).error,
            "当前用户缺少权限: settings.manage");
  accounts::testing::login_with_permissions(child_, {"settings.manage"}, "owner");
  EXPECT_TRUE(child_.call("enterprise_set_mode", {{"customerMode", "personal"}}).ok);
}

// A master account with settings.manage takes the child out of its role: the
// keys and kept sign-ins go, and its session with them.
TEST_F(ChildSide, LeavingTheChildRoleUnbinds) {
  bind();
  ASSERT_EQ(online("boss", kPassword).value["status"], 200);
  ASSERT_TRUE(std::filesystem::exists(child_file(accounts::kChildSessionsFileName)));
  auto left = child_.call("enterprise_set_mode", {{"customerMode", "personal"}});
  ASSERT_TRUE(left.ok) << left.error;
  EXPECT_FALSE(std::filesystem::exists(child_file(ent::kChildKeysFileName)));
  EXPECT_FALSE(std::filesystem::exists(child_file(accounts::kChildSessionsFileName)));
  EXPECT_TRUE(current().is_null());
  EXPECT_EQ(child_.call("commercial_offline_login", {{"username", "boss"}, {"password", kPassword}}).error,
            "本机不是已绑定主控的企业子客户端，无法使用主控账号登录。");
}

// The synced data is for the users the master signed in here: signed out, or
// with a session the core did not install from the master, only the sign-in
// goes to the master; the snapshot's secrets open by the session's rights.
TEST_F(ChildSide, SyncAndApprovalsOnlyForTheMastersSignInWithSecretsByRight) {
  accounts::testing::login_with_permissions(master_, {"device.read", "device.write", "batch.execute"}, "operator");
  accounts::testing::login_with_permissions(master_, {"device.read", "ipam.sync", "settings.manage"}, "owner");
  const Json snapshot = Json::parse(R"({
    "devices": [{"id": "d1", "ip": "10.0.0.1", "sshConfig": {"username": "u", "password": "Dev-Pw-1!", "enablePassword": "En-1"},
                 "snmpConfig": {"community": "c1"}}],
    "connectionTemplates": {"sshTemplates": [{"id": "t1", "username": "u", "password": "Tpl-pw"}]},
    "commandTemplates": {"templates": [{"id": "c1", "name": "show", "content": "display clock"}]},
    "dataSources": {"deviceSources": {"netbox": {"url": "http://nb", "token": "nb-tok"}},
                    "ipamSources": {"phpipam": {"username": "api", "password": "php-pw", "token": "php-tok"}}},
    "appSettings": {"theme": "dark", "notificationChannels": [{"id": "smtp-default", "type": "smtp", "password": "smtp-pw"},
                    {"id": "webhook-default", "type": "webhook", "url": "http://127.0.0.1:9/hook?key=hk",
                     "headers": [{"key": "X-Key", "value": "hv"}]}]},
    "elsewhere": {"token": "o1", "name": "kept"}})");
  accounts::testing::login_with_permissions(master_, {"settings.manage"}, "admin");
  ASSERT_TRUE(master_.call("enterprise_control_publish_sync_snapshot", {{"snapshot", snapshot}}).ok);
  accounts::testing::logout_everyone();
  bind();

  const Json ask = {{"requestKey", "k1"}, {"operation", "script"}, {"targetCount", 1}, {"summary", "s"}, {"content", "c"}};
  auto refused_everywhere = [&](const char* who) {
    SCOPED_TRACE(who);
    for (const char* path : {"/api/sync/data", "/api/sync/policy", "/api/batch-approvals/request", "/api/batch-approvals/status"})
      EXPECT_EQ(child_.call("enterprise_child_request", {{"path", path}, {"body", ask}}).error, ent::kChildSignInFirst) << path;
  };
  refused_everywhere("signed out");
  // A session made here (a local account) is not the master's.
  accounts::testing::login_with_permissions(child_, {"device.read", "ipam.sync", "settings.manage", "batch.execute"}, "local");
  refused_everywhere("a local session");
  accounts::testing::logout_everyone();
  EXPECT_TRUE(ent::load_enterprise_config(master_).value().batchDeploymentApprovals.empty());

  struct Case {
    const char* user;
    std::vector<std::pair<Json::json_pointer, std::string>> shown;
  };
  const auto at = [](const char* p) { return Json::json_pointer(p); };
  const std::vector<Case> cases = {
      {"operator",
       {{at("/devices/0/sshConfig/password"), "Dev-Pw-1!"}, {at("/devices/0/sshConfig/enablePassword"), "En-1"},
        {at("/devices/0/snmpConfig/community"), "c1"}, {at("/connectionTemplates/sshTemplates/0/password"), "Tpl-pw"},
        {at("/dataSources/deviceSources/netbox/token"), "***"}, {at("/dataSources/ipamSources/phpipam/password"), "***"},
        {at("/dataSources/ipamSources/phpipam/token"), "***"}, {at("/appSettings/notificationChannels/0/password"), "***"},
        {at("/appSettings/notificationChannels/1/url"), "***"}, {at("/appSettings/notificationChannels/1/headers/0/value"), "***"}}},
      {"alice",
       {{at("/devices/0/sshConfig/password"), "***"}, {at("/devices/0/snmpConfig/community"), "***"},
        {at("/dataSources/ipamSources/phpipam/token"), "***"},
        {at("/appSettings/notificationChannels/1/url"), "***"}}},
      {"owner",
       {{at("/devices/0/sshConfig/password"), "Dev-Pw-1!"}, {at("/dataSources/deviceSources/netbox/token"), "nb-tok"},
        {at("/dataSources/ipamSources/phpipam/password"), "php-pw"}, {at("/appSettings/notificationChannels/0/password"), "smtp-pw"},
        {at("/appSettings/notificationChannels/1/url"), "http://127.0.0.1:9/hook?key=hk"},
        {at("/appSettings/notificationChannels/1/headers/0/value"), "hv"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user);
    ASSERT_EQ(online(c.user, kPassword).value["status"], 200);
    auto data = child_.call("enterprise_child_request", {{"path", "/api/sync/data"}});
    ASSERT_TRUE(data.ok) << data.error;
    ASSERT_EQ(data.value["status"], 200) << data.value;
    const Json& got = data.value["body"]["snapshot"];
    for (const auto& [pointer, text] : c.shown) EXPECT_EQ(got.at(pointer), text) << pointer.to_string();
    // The sections the page stores as given reach only a reader who may see them whole.
    const bool reads_devices = std::string(c.user) != "alice";
    EXPECT_EQ(got.contains("connectionTemplates"), reads_devices);
    EXPECT_EQ(got.contains("commandTemplates"), reads_devices);
    // What is no secret arrives as it is; a secret outside the known sections never opens.
    EXPECT_EQ(got["devices"][0]["ip"], "10.0.0.1");
    EXPECT_EQ(got["dataSources"]["deviceSources"]["netbox"]["url"], "http://nb");
    EXPECT_EQ(got["appSettings"]["theme"], "dark");
    EXPECT_EQ(got["appSettings"]["notificationChannels"][1]["headers"][0]["key"], "X-Key");
    EXPECT_EQ(base::dump_sorted(got["elsewhere"]), base::dump_sorted(Json{{"name", "kept"}, {"token", "***"}}));
  }
  // The operator asks for an approval in its own name.
  ASSERT_EQ(online("operator", kPassword).value["status"], 200);
  auto asked = child_.call("enterprise_child_request", {{"path", "/api/batch-approvals/status"}, {"body", {{"requestKey", "k1"}}}});
  ASSERT_TRUE(asked.ok) << asked.error;
  // Signed out again, nothing more is asked.
  ASSERT_TRUE(child_.call("commercial_logout").ok);
  refused_everywhere("after the logout");
}

// A master account that may not change the inventory itself (a viewer, or
// one without device.delete while the master drops devices) still gets the
// master's data: the core writes it from the verified snapshot, secrets in
// the stored form; the page's own writes stay refused.
TEST_F(ChildSide, TheCoreWritesTheMastersSyncWhateverTheSessionMayChange) {
  accounts::testing::login_with_permissions(master_, {"device.read"}, "vera");
  accounts::testing::login_with_permissions(master_, {"device.read", "device.write"}, "olga");
  ASSERT_TRUE(ent::update_enterprise_config(master_, [](ent::EnterpriseModeConfig& c, ent::NodeSecrets&) {
                c.syncPolicy.devices = c.syncPolicy.ipam = c.syncPolicy.ipamSources = c.syncPolicy.appSettings = true;
                return true;
              }).ok());
  const Json snapshot = Json::parse(R"({
    "devices": [{"id": "d1", "name": "core-1", "ip": "10.0.0.1",
                 "sshConfig": {"username": "u", "password": "Dev-Pw-1!", "enablePassword": ""}, "snmpConfig": {"community": "c1"}},
                {"id": "d3", "name": "edge-3", "ip": "10.0.0.3", "telnetConfig": {"username": "t", "password": "Tel-pw"}}],
    "ipam": {"prefixes": [{"id": "p1", "prefix_cidr": "10.0.0.0/24", "description": "lan"}]},
    "dataSources": {"deviceSources": {"netbox": {"url": "http://nb", "token": "nb-tok", "enabled": true}},
                    "ipamSources": {"phpipam": {"url": "https://php", "appId": "app", "token": "php-tok", "username": "api",
                                                "password": "php-pw", "authMode": "bogus", "enabled": true}}},
    "appSettings": {"theme": "dark", "language": "zh-CN",
                    "notificationChannels": [{"id": "smtp-default", "type": "smtp", "host": "mail", "password": "smtp-pw"},
                                             {"id": "webhook-default", "type": "webhook", "url": "http://127.0.0.1:9/hook?key=hk",
                                              "headers": [{"key": "X-Key", "value": "hv"}]}]}})");
  accounts::testing::login_with_permissions(master_, {"settings.manage"}, "admin");
  ASSERT_TRUE(master_.call("enterprise_control_publish_sync_snapshot", {{"snapshot", snapshot}}).ok);
  accounts::testing::logout_everyone();
  bind();

  const std::string pass = device::kShippedDevicePassphrase;
  auto opened = [&](const Json& text) -> std::string {
    EXPECT_TRUE(text.is_string() && text.get<std::string>().starts_with("U2FsdGVkX1")) << text;
    if (!text.is_string()) return "";
    auto plain = device::decrypt_salted_texts(pass, {text.get<std::string>()});
    return plain.ok() && plain->front() ? *plain->front() : "(does not decrypt)";
  };
  const Json page_inventory = {
      {"devices",
       {{"devices",
         Json::array({Json{{"id", "d1"}, {"name", "core-1"}, {"ip", "10.0.0.9"},
                           {"sshConfig", {{"username", "u"}, {"password", device::encrypt_salted_texts(pass, {"Old-pw"})->front()}}}},
                      Json{{"id", "d2"}, {"name", "only-here"}, {"ip", "10.0.0.2"}}})},
        {"migrationVersions", {{"juniperVendor", "juniper-v1"}}}}}};
  const auto devices_file = child_file("devices.json");
  // The page's store as the shell runs it: the core's guards and rights decide.
  shell::StoreFiles page_store(child_.data_dir().value(), child_,
                               [this](std::string_view name) { return child_.dispatcher().registry().store_file_guard(name); },
                               [this](std::string_view permission) {
                                 return accounts::require_setup_or_permission(child_, permission, false);
                               });
  for (const char* user : {"vera", "olga"}) {
    SCOPED_TRACE(user);
    std::ofstream(devices_file, std::ios::trunc) << page_inventory.dump();
    ASSERT_EQ(online(user, kPassword).value["status"], 200);
    auto data = child_.call("enterprise_child_request", {{"path", "/api/sync/data"}});
    ASSERT_TRUE(data.ok) << data.error;
    ASSERT_EQ(data.value["status"], 200) << data.value;
    EXPECT_EQ(data.value["body"]["applied"],
              (Json{{"sections", {"devices", "ipam", "ipamSources", "appSettings"}}, {"removedDevices", 1}}));
    // The page is still shown only what the session may read.
    EXPECT_EQ(data.value["body"]["snapshot"]["dataSources"]["ipamSources"]["phpipam"]["token"], "***");
    EXPECT_EQ(current()["username"], user);

    const Json stored = read_json(devices_file);
    const Json& list = stored["devices"]["devices"];
    ASSERT_EQ(list.size(), 2u) << stored;
    EXPECT_EQ(list[0]["id"], "d1");
    EXPECT_EQ(list[0]["ip"], "10.0.0.1");
    EXPECT_EQ(list[1]["id"], "d3");
    EXPECT_EQ(opened(list[0]["sshConfig"]["password"]), "Dev-Pw-1!");
    EXPECT_FALSE(list[0]["sshConfig"].contains("enablePassword"));
    EXPECT_EQ(opened(list[0]["snmpConfig"]["community"]), "c1");
    EXPECT_EQ(opened(list[1]["telnetConfig"]["password"]), "Tel-pw");
    EXPECT_EQ(stored["devices"]["migrationVersions"], page_inventory["devices"]["migrationVersions"]);
    EXPECT_EQ(opened(stored["dataSourceConfig"]["netbox"]["token"]), "nb-tok");
    // The core's own reader of the stored form reads what the page reads.
    auto decrypted = child_.call("decrypt_device_secrets",
                                 {{"passphrase", pass}, {"texts", {list[0]["sshConfig"]["password"]}}});
    ASSERT_TRUE(decrypted.ok) << decrypted.error;
    EXPECT_EQ(decrypted.value, Json::array({"Dev-Pw-1!"}));

    const Json sources = read_json(child_file("ipam_sources.json"));
    EXPECT_EQ(opened(sources["phpipam"]["token"]), "php-tok");
    EXPECT_EQ(opened(sources["phpipam"]["password"]), "php-pw");
    EXPECT_EQ(sources["phpipam"]["app_id"], "app");
    EXPECT_EQ(sources["phpipam"]["auth_mode"], "ssl_app_code_token");
    const Json settings = read_json(child_file("app-settings.json"))["appSettings"];
    EXPECT_EQ(settings["theme"], "dark");
    EXPECT_EQ(opened(settings["notificationChannels"][0]["password"]), "smtp-pw");
    EXPECT_EQ(settings["notificationChannels"][1]["url"], "http://127.0.0.1:9/hook?key=hk");
    EXPECT_EQ(opened(settings["notificationChannels"][1]["headers"][0]["value"]), "hv");
    {
      auto db = base::Db::open(child_file("ipam.db"));
      auto q = db->prepare("SELECT prefix_cidr FROM prefixes WHERE id = 'p1'");
      ASSERT_TRUE(q.ok()) << q.error();
      ASSERT_TRUE(q->step().value());
      EXPECT_EQ(q->text(0), "10.0.0.0/24");
    }
    // Audited as the page's own save of the list is, under the account that synced.
    {
      auto commercial = base::Db::open(child_file("commercial.db"));
      auto audit = commercial->prepare(
          "SELECT detail_json FROM audit_logs WHERE action = 'device.save_all' AND actor = ? ORDER BY id DESC LIMIT 1");
      ASSERT_TRUE(audit.ok()) << audit.error();
      audit->bind(1, user);
      ASSERT_TRUE(audit->step().value());
      EXPECT_EQ(Json::parse(audit->text(0))["count"], 2);
    }

    // The page's own writes of the inventory are refused as before.
    const std::string before = base::dump_sorted(read_json(devices_file));
    Json moved = stored["devices"];
    moved["devices"][0]["ip"] = "192.0.2.66";
    Json dropped = stored["devices"];
    dropped["devices"].erase(1);
    if (std::string(user) == "vera")
      EXPECT_EQ(page_store.set("devices.json", "devices", moved).error(), "当前用户缺少权限: device.write");
    EXPECT_EQ(page_store.set("devices.json", "devices", dropped).error(), "当前用户缺少权限: device.delete");
    EXPECT_EQ(base::dump_sorted(read_json(devices_file)), before);
  }

  // A login field that would type a line of its own is not stored; nothing of the list changes.
  Json bad = snapshot;
  bad["devices"][1]["telnetConfig"]["password"] = "pw\rconfigure terminal";
  accounts::testing::login_with_permissions(master_, {"settings.manage"}, "admin");
  ASSERT_TRUE(master_.call("enterprise_control_publish_sync_snapshot", {{"snapshot", bad}}).ok);
  ASSERT_EQ(online("vera", kPassword).value["status"], 200);
  const std::string before = base::dump_sorted(read_json(devices_file));
  auto data = child_.call("enterprise_child_request", {{"path", "/api/sync/data"}});
  ASSERT_TRUE(data.ok) << data.error;
  EXPECT_EQ(data.value["body"]["applied"]["sections"], Json::array());
  EXPECT_EQ(data.value["body"]["applied"]["failed"],
            (Json{{"section", "devices"},
                  {"message", "设备“edge-3”的Telnet 密码含有回车、换行或其他控制字符，设备清单未保存"}}));
  EXPECT_EQ(base::dump_sorted(read_json(devices_file)), before);
}

// An unsigned refusal is the peer's to word: whatever its shape, the call is
// answered with it and the child lives on.
TEST_F(ChildSide, AnUnsignedRefusalOfAnyShapeIsAnswered) {
  bind();
  for (const char* body : {R"({"message":1})", R"({"message":null})", R"({"message":["x"]})"}) {
    SCOPED_TRACE(body);
    CannedPeer peer("HTTP/1.1 403 Forbidden\r\nContent-Length: " + std::to_string(std::strlen(body)) + "\r\n\r\n" + body,
                    false);
    Json keys = read_json(child_file(ent::kChildKeysFileName));
    keys["masterAddress"] = peer.url("");
    std::ofstream(child_file(ent::kChildKeysFileName)) << keys.dump();
    auto a = online("boss", kPassword);
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value["status"], 403);
  }
}

// A master that accepts and never answers: the child's requests to it wait
// on the runtime, so many of them at once leave every pool thread free and
// an unrelated command answers while they all wait.
TEST_F(ChildSide, ManyRequestsToASilentMasterHoldNoThread) {
  bind();
  ASSERT_EQ(online("boss", kPassword).value["status"], 200);
  SilentMaster silent;
  Json keys = read_json(child_file(ent::kChildKeysFileName));
  keys["masterAddress"] = silent.url();
  std::ofstream(child_file(ent::kChildKeysFileName)) << keys.dump();

  // More than the child's blocking pool has threads.
  constexpr size_t kHeld = 40;
  std::vector<command::Answer> held(kHeld);
  std::atomic<size_t> answered{0};
  std::vector<std::thread> callers;
  for (size_t i = 0; i < kHeld; ++i)
    callers.emplace_back([&, i] {
      // Sign-ins, syncs and (as the administrator may) a new pairing.
      if (i % 4 == 3) {
        // (Its shorter time-out is not counted: it may end first on a loaded machine.)
        held[i] = child_.call("enterprise_child_pair",
                              {{"masterAddress", silent.url()}, {"nodeName", "again"}, {"pairingCode", "AB12CD"}});
        return;
      }
      held[i] = child_.call("enterprise_child_request", {{"path", i % 2 ? "/api/sync/data" : "/api/auth/login"},
                                                         {"body", {{"username", "boss"}, {"password", kPassword}}}});
      ++answered;
    });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (silent.accepted() < kHeld && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(silent.accepted(), kHeld);

  // Every request is still waiting for the master, and a command that needs a pool thread answers.
  auto unrelated = child_.call("commercial_hash_offline_password", {{"password", "Unrelated-Pw1!"}});
  EXPECT_TRUE(unrelated.ok) << unrelated.error;
  EXPECT_EQ(answered.load(), 0u) << "a request ended before the unrelated command answered";

  silent.hang_up();
  for (auto& t : callers) t.join();
  for (const auto& a : held) EXPECT_EQ(a.error.rfind("无法连接企业主控: ", 0), 0u) << a.error;
  EXPECT_EQ(silent.accepted(), kHeld);
}

// While 64 requests wait for a silent master, the next one, and a pairing,
// are refused at once; the turns come back when the requests end.
TEST_F(ChildSide, AtMostSixtyFourRequestsWaitForTheMaster) {
  bind();
  ASSERT_EQ(online("boss", kPassword).value["status"], 200);
  SilentMaster silent;
  Json keys = read_json(child_file(ent::kChildKeysFileName));
  keys["masterAddress"] = silent.url();
  std::ofstream(child_file(ent::kChildKeysFileName)) << keys.dump();
  const Json login = {{"path", "/api/auth/login"}, {"body", {{"username", "boss"}, {"password", kPassword}}}};

  constexpr size_t kCap = 64;
  std::vector<command::Answer> held(kCap + 1);
  std::atomic<size_t> answered{0};
  std::vector<std::thread> callers;
  const auto wait_for_accepted = [&](size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (silent.accepted() < n && answered.load() == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return silent.accepted();
  };
  for (size_t i = 0; i < kCap; ++i)
    callers.emplace_back([&, i] {
      held[i] = child_.call("enterprise_child_request", login);
      ++answered;
    });
  ASSERT_EQ(wait_for_accepted(kCap), kCap);
  EXPECT_EQ(child_.call("enterprise_child_request", login).error, ent::kMasterBusy);
  EXPECT_EQ(child_.call("enterprise_child_pair",
                        {{"masterAddress", silent.url()}, {"nodeName", "again"}, {"pairingCode", "AB12CD"}})
                .error,
            ent::kMasterBusy);
  EXPECT_EQ(answered.load(), 0u) << "a request ended before the cap was tried";
  silent.hang_up();
  for (auto& t : callers) t.join();
  callers.clear();
  for (size_t i = 0; i < kCap; ++i) EXPECT_EQ(held[i].error.rfind("无法连接企业主控: ", 0), 0u) << held[i].error;

  // Every turn was given back: the next request reaches the master again.
  answered = 0;
  callers.emplace_back([&] { held[kCap] = child_.call("enterprise_child_request", login); });
  EXPECT_EQ(wait_for_accepted(kCap + 1), kCap + 1);
  silent.hang_up();
  callers[0].join();
  EXPECT_EQ(held[kCap].error.rfind("无法连接企业主控: ", 0), 0u) << held[kCap].error;
}

// A run of the deployment page, reaching nothing (nobody listens on loopback port 1).
Json unreachable_run() {
  return {{"operation", "script"},
          {"targets", {{{"deviceId", "dev-a"}, {"protocol", "telnet"}, {"address", "127.0.0.1"}, {"port", 1}, {"username", "admin"}}}},
          {"content", "show clock"}};
}

// A bound child whose master cannot be reached decides by the policy its
// master signed last, and refuses without one.
TEST_F(ChildSide, ADeploymentGateWithoutItsMasterGoesByTheKeptPolicy) {
  bind();
  signed_in_by_master({"batch.execute"}, "ops");
  Json keys = read_json(child_file(ent::kChildKeysFileName));
  keys["masterAddress"] = "http://127.0.0.1:1";
  std::ofstream(child_file(ent::kChildKeysFileName)) << keys.dump();
  const std::string key = child_.call("deployment_describe_run", {{"run", unreachable_run()}}).value["requestKey"];
  // The transport's words, with the time it tried taken out.
  const std::string unreachable =
      "（无法连接企业主控: Failed to connect to 127.0.0.1 port 1 after N ms: Couldn't connect to server）";
  const auto timeless = [](const std::string& error) {
    return std::regex_replace(error, std::regex("after \\d+ ms"), "after N ms");
  };
  struct Case {
    const char* name;
    std::optional<bool> kept;  // the kept policy's demand; nothing: none kept
    std::string error;         // empty: the run starts
  };
  const std::vector<Case> cases = {
      {"none kept", std::nullopt, "无法从企业主控读取审批策略，批量部署暂不可用，请确认主控可以访问后重试。" + unreachable},
      {"kept, no approval needed", false, ""},
      {"kept, approval needed", true, ent::approval_needed_text(key) + unreachable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(child_file(ent::kChildPolicyFileName));
    if (c.kept)
      std::ofstream(child_file(ent::kChildPolicyFileName)) << Json{{"batchDeploymentRequiresMasterApproval", *c.kept}}.dump();
    auto started = child_.call("deployment_start_run", {{"run", unreachable_run()}});
    if (c.error.empty()) {
      ASSERT_TRUE(started.ok) << started.error;
      EXPECT_EQ(started.value["targetCount"], 1);
    } else {
      EXPECT_EQ(timeless(started.error), c.error);
    }
  }
}

// A master that accepts and never answers: gated runs wait for it on the
// runtime, so more of them than the pool has threads leave an unrelated
// command answering while they all wait.
TEST_F(ChildSide, GatedRunsWaitingForASilentMasterHoldNoThread) {
  bind();
  signed_in_by_master({"batch.execute"}, "ops");
  SilentMaster silent;
  Json keys = read_json(child_file(ent::kChildKeysFileName));
  keys["masterAddress"] = silent.url();
  std::ofstream(child_file(ent::kChildKeysFileName)) << keys.dump();
  std::filesystem::remove(child_file(ent::kChildPolicyFileName));

  constexpr size_t kHeld = 40;
  std::vector<command::Answer> held(kHeld);
  std::atomic<size_t> answered{0};
  std::vector<std::thread> callers;
  for (size_t i = 0; i < kHeld; ++i)
    callers.emplace_back([&, i] {
      held[i] = child_.call("deployment_start_run", {{"run", unreachable_run()}});
      ++answered;
    });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (silent.accepted() < kHeld && answered.load() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(answered.load(), 0u);
  EXPECT_EQ(silent.accepted(), kHeld);

  auto unrelated = child_.call("commercial_hash_offline_password", {{"password", "Unrelated-Pw1!"}});
  EXPECT_TRUE(unrelated.ok) << unrelated.error;
  EXPECT_EQ(answered.load(), 0u) << "a run ended before the unrelated command answered";

  // Gone without a policy: every run is refused, none started.
  silent.hang_up();
  for (auto& t : callers) t.join();
  for (const auto& a : held)
    EXPECT_EQ(a.error.rfind("无法从企业主控读取审批策略，批量部署暂不可用，请确认主控可以访问后重试。（无法连接企业主控: ", 0), 0u)
        << a.error;
  EXPECT_EQ(silent.accepted(), kHeld);
}

// On a bound child whose master asks for approval, every batch road is
// refused until the master approved the run's key; the approval starts one
// run, and the same deployment then asks anew.
TEST_F(ChildSide, BatchDeploymentsWaitForTheMastersApprovalAndRunOnce) {
  bind();
  ASSERT_TRUE(ent::update_enterprise_config(master_, [](ent::EnterpriseModeConfig& c, ent::NodeSecrets&) {
                c.approvalPolicy.batchDeploymentRequiresMasterApproval = true;
                return true;
              }).ok());
  signed_in_by_master({"batch.execute"}, "ops");
  // Each target as it will be reached: nothing listens on loopback port 1.
  auto target = [](const char* id) {
    return Json{{"deviceId", id}, {"protocol", "telnet"}, {"address", "127.0.0.1"}, {"port", 1}, {"username", "admin"}};
  };
  const Json run = {{"operation", "script"}, {"targets", {target("dev-b"), target("dev-a")}}, {"content", "show clock"}};
  // What the master is shown: the targets sorted by id, the content; the key is its SHA-256.
  const std::string text =
      R"({"content":"show clock","operation":"script","targets":[)"
      R"({"address":"127.0.0.1","deviceId":"dev-a","port":1,"protocol":"telnet","username":"admin"},)"
      R"({"address":"127.0.0.1","deviceId":"dev-b","port":1,"protocol":"telnet","username":"admin"}]})";
  auto described = child_.call("deployment_describe_run", {{"run", run}});
  ASSERT_TRUE(described.ok) << described.error;
  EXPECT_EQ(described.value["content"], text);
  const std::string key = ent::sha256_hex(text);
  EXPECT_EQ(described.value["requestKey"], key);
  const std::string refusal = "需要企业主控审批：申请标识 " + key +
                              " 的批量部署没有可用的主控批准。请在批量部署页提交审批申请，主控批准后再开始（每次批准只能执行一次）。";
  auto start = [&] { return child_.call("deployment_start_run", {{"run", run}}); };
  EXPECT_EQ(start().error, refusal);
  auto batch = child_.call("execute_batch_ssh", {{"request", {{"ips", {"127.0.0.1"}}, {"username", "u"}, {"command", "reload"}}}});
  EXPECT_EQ(batch.error,
            "需要企业主控审批：申请标识 " +
                ent::sha256_hex(R"({"content":"reload","operation":"script","targets":[{"address":"127.0.0.1",)"
                                R"("deviceId":"127.0.0.1","port":22,"protocol":"ssh","username":"u"}]})") +
                " 的批量部署没有可用的主控批准。请在批量部署页提交审批申请，主控批准后再开始（每次批准只能执行一次）。");
  const auto local = child_.data_dir().value().parent_path() / "upload-src.txt";
  std::ofstream(local) << "x";
  child_.pick_in_dialog(local.string());
  auto upload = child_.call("upload_file_via_ssh",
                            {{"request", {{"sshConfig", {{"ip", "127.0.0.1"}, {"port", 1}, {"username", "u"}, {"password", "p"}}},
                                          {"localPath", local.string()}, {"remotePath", "/tmp/x.txt"}}}});
  EXPECT_EQ(upload.error.rfind("需要企业主控审批：申请标识 ", 0), 0u) << upload.error;
  // The policy the master signed is kept by the core, out of the page's reach.
  EXPECT_TRUE(std::filesystem::exists(child_file(ent::kChildPolicyFileName)));
  EXPECT_TRUE(ent::load_enterprise_config(master_).value().batchDeploymentApprovals.empty());

  auto ask = [&](const char* path) {
    return child_.call("enterprise_child_request",
                       {{"path", path},
                        {"body", {{"requestKey", key}, {"operation", "script"}, {"targetCount", 2},
                                  {"summary", "脚本下发 2 台设备"}, {"content", text}}}});
  };
  auto requested = ask("/api/batch-approvals/request");
  ASSERT_EQ(requested.value["status"], 200) << requested.value;
  const std::string first_id = requested.value["body"]["approval"]["id"];
  // Who asked is the child's signed-in user.
  EXPECT_EQ(requested.value["body"]["approval"]["username"], "ops");
  EXPECT_EQ(ask("/api/batch-approvals/status").value["body"]["approval"]["status"], "pending");
  EXPECT_EQ(start().error, refusal);  // pending is not approved
  // The page cannot use an approval up itself.
  EXPECT_EQ(ask("/api/batch-approvals/consume").error, "不支持的主控接口: /api/batch-approvals/consume");

  ASSERT_TRUE(ent::update_enterprise_config(master_, [&](ent::EnterpriseModeConfig& c, ent::NodeSecrets&) {
                for (auto& a : c.batchDeploymentApprovals)
                  if (a.id == first_id) a.status = "approved";
                return true;
              }).ok());
  EXPECT_EQ(ask("/api/batch-approvals/status").value["body"]["approval"]["status"], "approved");
  auto started = start();
  ASSERT_TRUE(started.ok) << started.error;
  EXPECT_EQ(started.value["targetCount"], 2);
  EXPECT_EQ(ask("/api/batch-approvals/status").value["body"]["approval"]["status"], "consumed");
  // The approved show clock reaches only the approved target: another
  // address, port, user or road is refused before connecting; the approved
  // one is tried (and finds nothing listening).
  const std::string run_id = started.value["runId"];
  const std::string elsewhere = "该设备的连接方式、地址、端口或登录用户与本次批量部署开始（及审批）时的不一致，已拒绝，未连接设备。";
  auto telnet = [](const char* key, Json value) {
    Json c = {{"ip", "127.0.0.1"}, {"port", 1}, {"username", "admin"}, {"password", "pw"}, {"command", "show clock"}};
    if (key) c[key] = std::move(value);
    return c;
  };
  const std::pair<const char*, Json> moved[] = {{"ip", "127.0.0.9"}, {"port", 2323}, {"username", "root"}};
  for (const auto& [key, value] : moved)
    EXPECT_EQ(child_.call("execute_deployment_step", {{"runId", run_id}, {"deviceId", "dev-a"}, {"telnet", telnet(key, value)}}).error,
              elsewhere) << key;
  Json over_ssh = telnet(nullptr, nullptr);
  EXPECT_EQ(child_.call("execute_deployment_step", {{"runId", run_id}, {"deviceId", "dev-a"}, {"ssh", over_ssh}}).error, elsewhere);
  auto tried = child_.call("execute_deployment_step", {{"runId", run_id}, {"deviceId", "dev-a"}, {"telnet", telnet(nullptr, nullptr)}});
  EXPECT_NE(tried.error, elsewhere);
  EXPECT_FALSE(tried.ok && tried.value["success"] == true) << tried.value;
  // One run per approval: the second start is refused, and asking again makes a new request.
  EXPECT_EQ(start().error, refusal);
  auto again = ask("/api/batch-approvals/request");
  ASSERT_EQ(again.value["status"], 200) << again.value;
  EXPECT_EQ(again.value["body"]["approval"]["status"], "pending");
  EXPECT_NE(again.value["body"]["approval"]["id"], first_id);
  // An approved upload starts once, for the file the core read.
  const Json upload_run = {{"operation", "file_upload"},
                           {"targets", {{{"deviceId", "dev-a"}, {"protocol", "ssh"}, {"address", "127.0.0.1"}, {"port", 1}, {"username", "u"}}}},
                           {"upload", {{"filename", "x.txt"}, {"remoteDir", "/tmp"}, {"localPath", local.string()}}}};
  auto upload_described = child_.call("deployment_describe_run", {{"run", upload_run}});
  ASSERT_TRUE(upload_described.ok) << upload_described.error;
  EXPECT_EQ(upload_described.value["upload"]["size"], 1);
  EXPECT_EQ(upload_described.value["upload"]["sha256"], ent::sha256_hex("x"));
  Json upload_start = upload_run;
  upload_start["upload"] = upload_described.value["upload"];
  auto start_upload = [&] { return child_.call("deployment_start_run", {{"run", upload_start}}); };
  EXPECT_EQ(start_upload().error.rfind("需要企业主控审批：申请标识 " + upload_described.value["requestKey"].get<std::string>(), 0), 0u);
  auto upload_asked = child_.call("enterprise_child_request",
                                  {{"path", "/api/batch-approvals/request"},
                                   {"body", {{"requestKey", upload_described.value["requestKey"]}, {"operation", "file_upload"},
                                             {"targetCount", 1}, {"summary", "文件上传 x.txt · 1 台设备"},
                                             {"content", upload_described.value["content"]}}}});
  ASSERT_EQ(upload_asked.value["status"], 200) << upload_asked.value;
  const std::string upload_id = upload_asked.value["body"]["approval"]["id"];
  accounts::testing::login_with_permissions(master_, {"settings.manage"}, "admin");
  ASSERT_TRUE(master_.call("enterprise_control_decide_batch_approval", {{"approvalId", upload_id}, {"decision", "approved"}}).ok);
  accounts::testing::login_with_permissions(child_, {"batch.execute"}, "ops");
  auto uploading = start_upload();
  ASSERT_TRUE(uploading.ok) << uploading.error;
  EXPECT_EQ(start_upload().error.rfind("需要企业主控审批：", 0), 0u);

  // The used approval stays used: the master's console cannot turn it back.
  accounts::testing::login_with_permissions(master_, {"settings.manage"}, "admin");
  EXPECT_EQ(master_.call("enterprise_control_decide_batch_approval", {{"approvalId", first_id}, {"decision", "approved"}}).error,
            "该批量部署审批已用于一次执行，不能再次决定。");

  // Without the master's demand the same child starts at once.
  ASSERT_TRUE(ent::update_enterprise_config(master_, [](ent::EnterpriseModeConfig& c, ent::NodeSecrets&) {
                c.approvalPolicy.batchDeploymentRequiresMasterApproval = false;
                return true;
              }).ok());
  signed_in_by_master({"batch.execute"}, "ops");
  EXPECT_TRUE(start().ok);
}

}  // namespace
