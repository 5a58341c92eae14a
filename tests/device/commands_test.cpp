// The device commands through the dispatcher, under the permission guard.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "accounts/store.h"
#include "accounts/testing.h"
#include "app/test_dispatch.h"
#include "base/ids.h"
#include "device/login_fields.h"
#include "device/run_thread.h"
#include "peers.h"

namespace {

using namespace std::chrono_literals;
using device_test::peers;

[[maybe_unused]] auto* const kPeers = ::testing::AddGlobalTestEnvironment(new device_test::Peers());

std::string device_login_refusal(const char* field) { return device::login_field_refusal(field); }

void log_in(app::TestApp& a) {
  accounts::testing::login_with_permissions(a, {"ssh.execute", "telnet.execute", "batch.execute"});
}

base::Json ssh_config() {
  return {{"ip", "127.0.0.1"}, {"port", peers().port("SSH_PORT")}, {"username", "tess-tester"},
          {"password", peers().env.at("SSH_PASSWORD")}};
}

TEST(DeviceCommands, GuardRefusesWithoutLogin) {
  REQUIRE_PEERS();
  app::TestApp a;
  accounts::testing::logout_everyone();
  auto r = a.call("connect_ssh_session", {{"deviceId", "d1"}, {"config", ssh_config()}});
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error, "请先登录后再操作。");
}

TEST(DeviceCommands, InteractiveSshThroughTheDispatcher) {
  REQUIRE_PEERS();
  app::TestApp a;
  log_in(a);
  a.clear_events();
  testing::internal::CaptureStdout();
  auto r = a.call("connect_ssh_session", {{"deviceId", "d1"}, {"config", ssh_config()}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.value.is_null());
  EXPECT_TRUE(a.call("send_ssh_session_input", {{"deviceId", "d1"}, {"input", "seq 1 3000\r"}}).ok);
  auto got = a.wait_for_event(
      [](const app::RecordedEvent& e) {
        return e.name == "ssh-output" && e.payload["output"].get<std::string>().find("3000") != std::string::npos;
      },
      10s);
  EXPECT_TRUE(got.has_value());
  auto events = a.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().name, "ssh-connected");
  EXPECT_TRUE(a.call("disconnect_ssh_session", {{"deviceId", "d1"}}).ok);
  auto again = a.call("disconnect_ssh_session", {{"deviceId", "d1"}});
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(again.error, "SSH session not found for device: d1");
  EXPECT_EQ(a.events().back().name, "ssh-disconnected");
  EXPECT_EQ(out.find(peers().env.at("SSH_PASSWORD")), std::string::npos);
  for (const auto& e : a.events()) EXPECT_EQ(base::dump(e.payload).find(peers().env.at("SSH_PASSWORD")), std::string::npos);
}

TEST(DeviceCommands, OneShotBatchAndUpload) {
  REQUIRE_PEERS();
  app::TestApp a;
  log_in(a);
  auto cfg = ssh_config();
  cfg["command"] = "uname -s";
  auto r = a.call("execute_single_ssh", {{"config", cfg}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value["output"], "Linux");
  EXPECT_TRUE(r.value["error"].is_null());

  auto b = a.call("execute_batch_ssh", {{"request", {{"ips", base::Json::array()}, {"username", "x"}, {"command", "true"}}}});
  ASSERT_TRUE(b.ok) << b.error;
  EXPECT_TRUE(b.value.is_array() && b.value.empty());
  std::vector<std::string> lines;
  for (const auto& e : a.events())
    if (e.name == "ssh-log") lines.push_back(e.payload.get<std::string>());
  EXPECT_EQ(lines, (std::vector<std::string>{"开始批量执行 SSH 命令...\n", "批量执行完成！共处理 0 台设备\n"}));

  a.pick_in_dialog("/etc/hostname");
  auto u = a.call("upload_file_via_ssh",
                  {{"request", {{"sshConfig", ssh_config()}, {"localPath", "/etc/hostname"}, {"remotePath", "/tmp/"}}}});
  EXPECT_FALSE(u.ok);
  EXPECT_EQ(u.error, "Remote path must include a file name");
}

// The peer's host key fingerprint as OpenSSH's own tool prints it.
std::string openssh_fingerprint() {
  std::string line = device_test::run_capture("ssh-keygen -l -E sha256 -f " + peers().dir + "/host_ed25519.pub");
  auto from = line.find("SHA256:");
  return from == std::string::npos ? line : line.substr(from, line.find(' ', from) - from);
}

std::vector<std::pair<std::string, std::string>> audit_of(app::TestApp& a, const std::string& action) {
  std::vector<std::pair<std::string, std::string>> rows;
  auto db = accounts::open_commercial_db(a);
  if (!db.ok()) return rows;
  auto q = db->prepare("SELECT actor, detail_json FROM audit_logs WHERE action = ?1 ORDER BY id");
  if (!q.ok()) return rows;
  q->bind(1, action);
  while (q->step().value()) rows.emplace_back(q->text(0), q->text(1));
  return rows;
}

TEST(DeviceCommands, ChangedHostKeyShowsBothFingerprintsAndIsAcceptedOnlyAsConfirmed) {
  REQUIRE_PEERS();
  app::TestApp a;
  log_in(a);
  ASSERT_TRUE(a.call("connect_ssh_session", {{"deviceId", "hk"}, {"config", ssh_config()}}).ok);
  ASSERT_TRUE(a.call("disconnect_ssh_session", {{"deviceId", "hk"}}).ok);
  const std::string before = openssh_fingerprint();
  peers().rekey();
  const std::string after = openssh_fingerprint();
  ASSERT_EQ(before.rfind("SHA256:", 0), 0u) << before;
  ASSERT_NE(before, after);

  auto refused = a.call("connect_ssh_session", {{"deviceId", "hk"}, {"config", ssh_config()}});
  ASSERT_FALSE(refused.ok);
  EXPECT_NE(refused.error.find("主机密钥校验失败"), std::string::npos) << refused.error;
  EXPECT_NE(refused.error.find("记录的指纹: " + before), std::string::npos) << refused.error;
  EXPECT_NE(refused.error.find("设备出示的指纹: " + after), std::string::npos) << refused.error;
  EXPECT_EQ(refused.error.find("ssh_known_hosts.json"), std::string::npos) << refused.error;

  const base::Json port = peers().port("SSH_PORT");
  struct Attempt {
    std::string previous, fingerprint, error_part;
  };
  // What the user did not confirm is never remembered.
  for (const Attempt& bad : {Attempt{before, "SHA256:AAAA", "与确认的 SHA256:AAAA 不同"},
                             Attempt{after, after, "记录的主机密钥在确认期间已改变"},
                             Attempt{"", after, "记录的主机密钥在确认期间已改变"}}) {
    auto r = a.call("accept_ssh_host_key",
                    {{"ip", "127.0.0.1"}, {"port", port}, {"previous", bad.previous}, {"fingerprint", bad.fingerprint}});
    ASSERT_FALSE(r.ok) << bad.fingerprint;
    EXPECT_NE(r.error.find(bad.error_part), std::string::npos) << r.error;
    EXPECT_FALSE(a.call("connect_ssh_session", {{"deviceId", "hk"}, {"config", ssh_config()}}).ok);
  }
  EXPECT_TRUE(audit_of(a, "ssh.host_key_accepted").empty());

  auto ok = a.call("accept_ssh_host_key", {{"ip", "127.0.0.1"}, {"port", port}, {"previous", before}, {"fingerprint", after}});
  ASSERT_TRUE(ok.ok) << ok.error;
  auto connected = a.call("connect_ssh_session", {{"deviceId", "hk"}, {"config", ssh_config()}});
  EXPECT_TRUE(connected.ok) << connected.error;
  EXPECT_TRUE(a.call("disconnect_ssh_session", {{"deviceId", "hk"}}).ok);
  auto rows = audit_of(a, "ssh.host_key_accepted");
  ASSERT_EQ(rows.size(), 1u);
  auto detail = base::parse_json(rows[0].second).value();
  EXPECT_EQ(detail["address"], "127.0.0.1:" + std::to_string(peers().port("SSH_PORT")));
  EXPECT_EQ(detail["previous"], before);
  EXPECT_EQ(detail["accepted"], after);
}

// A deployment run reaches each of its devices once, as it was started:
// the same road, address, port and login user, the same content, an upload
// the same file by SHA-256 and size; anything else is refused before a
// connection is made.
TEST(DeviceCommands, DeploymentRunTakesEachDeviceOnceAsStarted) {
  REQUIRE_PEERS();
  app::TestApp a;
  log_in(a);
  const uint16_t port = static_cast<uint16_t>(peers().port("SSH_PORT"));
  auto target = [&](const char* id) {
    return base::Json{{"deviceId", id}, {"protocol", "ssh"}, {"address", "127.0.0.1"}, {"port", port}, {"username", "tess-tester"}};
  };
  auto start = [&](base::Json run) { return a.call("deployment_start_run", {{"run", std::move(run)}}); };
  auto script = start({{"operation", "script"}, {"targets", {target("d1"), target("d2")}}, {"content", "uname -s"}});
  ASSERT_TRUE(script.ok) << script.error;
  const std::string run = script.value["runId"];
  EXPECT_EQ(script.value["targetCount"], 2);

  // The approved file: 12 bytes; another one of 50,000 bytes under the same name later.
  const std::string notes = peers().dir + "/deploy-notes.txt", other_file = peers().dir + "/deploy-other.txt";
  std::ofstream(notes, std::ios::binary) << "twelve bytes";
  std::ofstream(other_file, std::ios::binary) << std::string(50000, 'x');
  a.pick_in_dialog(notes);
  a.pick_in_dialog(other_file);
  const base::Json upload_settings = {{"filename", "notes.txt"}, {"size", 12}, {"remoteDir", peers().dir + "/upload/"},
                                      {"createRemoteDir", false}};
  auto described = a.call("deployment_describe_run",
                          {{"run", {{"operation", "file_upload"}, {"targets", {target("d1")}},
                                    {"upload", [&] { auto u = upload_settings; u["localPath"] = notes; return u; }()}}}});
  ASSERT_TRUE(described.ok) << described.error;
  const std::string digest = described.value["upload"]["sha256"];
  EXPECT_EQ(digest, device_test::run_capture("sha256sum < " + notes).substr(0, 64));
  EXPECT_EQ(described.value["upload"]["size"], 12);
  EXPECT_TRUE(described.value["upload"]["localPath"].is_null());
  // What the master is shown holds each target as reached and the file's digest; the key is its SHA-256.
  const std::string text = described.value["content"];
  EXPECT_EQ(text, "{\"operation\":\"file_upload\",\"targets\":[{\"address\":\"127.0.0.1\",\"deviceId\":\"d1\",\"port\":" +
                      std::to_string(port) +
                      ",\"protocol\":\"ssh\",\"username\":\"tess-tester\"}],\"upload\":{\"createRemoteDir\":false,"
                      "\"filename\":\"notes.txt\",\"remoteDir\":\"" + peers().dir + "/upload/\",\"sha256\":\"" + digest +
                      "\",\"size\":12,\"transferMode\":\"auto\"}}");
  EXPECT_EQ(described.value["requestKey"], device_test::run_capture("printf '%s' '" + text + "' | sha256sum").substr(0, 64));
  auto upload = start({{"operation", "file_upload"}, {"targets", {target("d1")}}, {"upload", described.value["upload"]}});
  ASSERT_TRUE(upload.ok) << upload.error;
  const std::string up = upload.value["runId"];

  auto with = [](std::string command, const char* key = nullptr, base::Json value = nullptr) {
    auto c = ssh_config();
    c["command"] = std::move(command);
    if (key) c[key] = std::move(value);
    return c;
  };
  auto upload_of = [&](const std::string& local) {
    return base::Json{{"sshConfig", ssh_config()}, {"localPath", local}, {"remotePath", peers().dir + "/upload/notes.txt"}};
  };
  struct Case {
    const char* what;
    base::Json args;
    std::string refusal;  // empty: the step runs
  };
  const std::string other = "下发内容与本次批量部署开始时的内容不一致。";
  const std::string elsewhere = "该设备的连接方式、地址、端口或登录用户与本次批量部署开始（及审批）时的不一致，已拒绝，未连接设备。";
  const std::string other_upload = "要上传的文件与本次批量部署开始（及审批）时的文件不一致（SHA-256 或大小不同），已拒绝，未连接设备。";
  const Case cases[] = {
      {"another script", {{"runId", run}, {"deviceId", "d1"}, {"ssh", with("uname -a")}}, other},
      {"another address", {{"runId", run}, {"deviceId", "d1"}, {"ssh", with("uname -s", "ip", "127.0.0.2")}}, elsewhere},
      {"another port", {{"runId", run}, {"deviceId", "d1"}, {"ssh", with("uname -s", "port", port + 1)}}, elsewhere},
      {"another user", {{"runId", run}, {"deviceId", "d1"}, {"ssh", with("uname -s", "username", "root")}}, elsewhere},
      {"Telnet to an SSH target",
       {{"runId", run}, {"deviceId", "d1"}, {"telnet", {{"ip", "127.0.0.1"}, {"port", port}, {"username", "tess-tester"}, {"command", "uname -s"}}}},
       elsewhere},
      {"a device outside the run", {{"runId", run}, {"deviceId", "d3"}, {"ssh", with("uname -s")}}, "该设备不在本次批量部署的目标中。"},
      {"an unknown run", {{"runId", "deploy-run-x"}, {"deviceId", "d1"}, {"ssh", with("uname -s")}},
       "批量部署任务不存在或已结束，请重新开始下发。"},
      {"preparation commands", {{"runId", run}, {"deviceId", "d1"}, {"ssh", with("uname -s", "pre_commands", {"reload"})}},
       "批量部署不发送前置命令。"},
      {"no step", {{"runId", run}, {"deviceId", "d1"}}, "批量部署的每一步只能是 SSH、Telnet 或文件上传之一。"},
      {"the script", {{"runId", run}, {"deviceId", "d1"}, {"ssh", with("uname -s")}}, ""},
      {"the same device again", {{"runId", run}, {"deviceId", "d1"}, {"ssh", with("uname -s")}},
       "该设备已在本次批量部署中执行过，再次执行需要重新开始下发。"},
      {"a script in an upload run", {{"runId", up}, {"deviceId", "d1"}, {"ssh", with("uname -s")}}, other},
      {"a mkdir the run does not create", {{"runId", up}, {"deviceId", "d1"}, {"ssh", with("mkdir -p -- '/tmp/other'")}}, other},
      {"the upload to another path",
       {{"runId", up}, {"deviceId", "d1"}, {"upload", [&] { auto u = upload_of(notes); u["remotePath"] = "/tmp/a.bin"; return u; }()}},
       other},
      {"the upload to another address",
       {{"runId", up}, {"deviceId", "d1"}, {"upload", [&] { auto u = upload_of(notes); u["sshConfig"]["ip"] = "127.0.0.3"; return u; }()}},
       elsewhere},
      {"another file", {{"runId", up}, {"deviceId", "d1"}, {"upload", upload_of(other_file)}}, other_upload},
  };
  for (const auto& c : cases) {
    auto r = a.call("execute_deployment_step", c.args);
    if (c.refusal.empty()) {
      ASSERT_TRUE(r.ok) << c.what << ": " << r.error;
      EXPECT_EQ(r.value["output"], "Linux") << c.what;
    } else {
      EXPECT_EQ(r.error, c.refusal) << c.what;
    }
  }
  // The approved file's path now holds other bytes: refused as well.
  std::ofstream(notes, std::ios::binary) << "twelve bytez";
  EXPECT_EQ(a.call("execute_deployment_step", {{"runId", up}, {"deviceId", "d1"}, {"upload", upload_of(notes)}}).error,
            other_upload);
  EXPECT_FALSE(std::filesystem::exists(peers().dir + "/upload/notes.txt"));
  // The approved bytes go, once.
  std::ofstream(notes, std::ios::binary) << "twelve bytes";
  auto sent = a.call("execute_deployment_step", {{"runId", up}, {"deviceId", "d1"}, {"upload", upload_of(notes)}});
  ASSERT_TRUE(sent.ok) << sent.error;
  EXPECT_TRUE(sent.value["success"].get<bool>()) << sent.value;
  EXPECT_EQ(device_test::run_capture("cat " + peers().dir + "/upload/notes.txt"), "twelve bytes");
  EXPECT_EQ(a.call("execute_deployment_step", {{"runId", up}, {"deviceId", "d1"}, {"upload", upload_of(notes)}}).error,
            "批量部署任务不存在或已结束，请重新开始下发。");

  EXPECT_EQ(start({{"operation", "reboot"}, {"targets", {target("d1")}}, {"content", "x"}}).error, "无效的批量部署类型: reboot");
  EXPECT_EQ(start({{"operation", "script"}, {"targets", base::Json::array()}, {"content", "x"}}).error,
            "批量部署至少需要一台目标设备。");
  EXPECT_EQ(start({{"operation", "file_upload"}, {"targets", {target("d1")}}, {"upload", upload_settings}}).error,
            "文件上传缺少文件的 SHA-256，请重新选择文件。");
  EXPECT_EQ(start({{"operation", "script"}, {"targets", {target("d1"), target("d1")}}, {"content", "x"}}).error,
            "批量部署的目标设备重复: d1");
  EXPECT_EQ(start({{"operation", "script"}, {"targets", {[&] { auto t = target("d1"); t["username"] = "a\rb"; return t; }()}},
                   {"content", "x"}}).error,
            "批量部署目标的设备标识、地址或登录用户含有控制字符，已拒绝。");
}

// No road sends a login field holding CR, LF or another control character:
// each refuses it before connecting (the port here takes no connection).
TEST(DeviceCommands, LoginFieldsWithControlCharactersAreRefusedOnEveryRoad) {
  app::TestApp a;
  log_in(a);
  const base::Json closed = 1;  // nothing listens on loopback port 1
  base::Json ssh = {{"ip", "127.0.0.1"}, {"port", closed}, {"username", "admin"}, {"password", "pw"}};
  base::Json telnet = {{"ip", "127.0.0.1"}, {"port", closed}, {"username", "admin"}, {"password", "pw"}};
  auto with = [](base::Json c, const char* key, std::string value) {
    c[key] = std::move(value);
    return c;
  };
  auto run = [](base::Json c) {
    c["command"] = "show clock";
    return c;
  };
  const std::string backdoor = "pw\rconfigure terminal\rusername backdoor privilege 15 secret 0 X\rend\rwrite memory";
  const std::string password = device_login_refusal("密码"), user = device_login_refusal("用户名"),
                    enable = device_login_refusal("enable 密码");
  struct Case {
    const char* road;
    std::string command;
    base::Json args;
    std::string refusal;
  };
  const Case cases[] = {
      {"terminal", "connect_ssh_session", {{"deviceId", "d1"}, {"config", with(ssh, "password", "pw\n")}}, password},
      {"Telnet terminal", "connect_telnet_session", {{"deviceId", "d1"}, {"config", with(telnet, "username", "admin\r")}}, user},
      {"one-shot SSH", "execute_single_ssh", {{"config", run(with(ssh, "enable_password", "en\x1b[A"))}}, enable},
      {"one-shot Telnet", "execute_single_telnet", {{"config", run(with(telnet, "password", backdoor))}}, password},
      {"series", "execute_ssh_series",
       {{"config", [&] { auto c = with(ssh, "username", "admin\xc2\x85"); c["steps"] = base::Json::array({{{"command", "show clock"}}}); return c; }()}},
       user},
      {"batch", "execute_batch_ssh",
       {{"request", {{"ips", {"127.0.0.1"}}, {"username", "admin"}, {"password", "pw\t"}, {"command", "uname"}}}}, password},
      {"upload", "upload_file_via_ssh",
       {{"request", {{"sshConfig", with(ssh, "password", "pw\x7f")}, {"localPath", "/etc/hostname"}, {"remotePath", "/tmp/x"}}}},
       password},
      {"deployment", "execute_deployment_step",
       {{"runId", "deploy-run-x"}, {"deviceId", "d1"}, {"telnet", run(with(telnet, "password", backdoor))}}, password},
  };
  for (const auto& c : cases) {
    auto r = a.call(c.command, c.args);
    EXPECT_FALSE(r.ok) << c.road;
    EXPECT_EQ(r.error, c.refusal) << c.road;
  }
  // Plain fields pass the check and go on to the connection.
  auto plain = a.call("execute_single_telnet", {{"config", run(telnet)}});
  EXPECT_EQ(plain.error.rfind("无法连接到 127.0.0.1:1", 0), 0u) << plain.error;
}

// The audit rows of a deployment name it as the audit view does ("批量部署")
// and say, for each device's step, which run, which device and how it was reached.
TEST(DeviceCommands, ADeploymentsAuditRowsNameTheRunAndEachDeviceAsReached) {
  app::TestApp a;
  accounts::testing::login_with_permissions(a, {"batch.execute", "audit.read"});
  const base::Json target = {{"deviceId", "d1"}, {"protocol", "telnet"}, {"address", "127.0.0.1"}, {"port", 1}, {"username", "admin"}};
  auto started = a.call("deployment_start_run", {{"run", {{"operation", "script"}, {"targets", {target}}, {"content", "show clock"}}}});
  ASSERT_TRUE(started.ok) << started.error;
  const std::string run = started.value["runId"];
  const base::Json telnet = {{"ip", "127.0.0.1"}, {"port", 1}, {"username", "admin"}, {"password", "pw"}, {"command", "show clock"}};
  // The row is written before the connection is tried (nothing listens there).
  EXPECT_FALSE(a.call("execute_deployment_step", {{"runId", run}, {"deviceId", "d1"}, {"telnet", telnet}}).ok);
  auto rows = a.call("commercial_list_audit_logs", {{"actionFilter", "batch.execute"}});
  ASSERT_TRUE(rows.ok) << rows.error;
  ASSERT_EQ(rows.value.size(), 2u) << rows.value;
  const auto& step = rows.value[0];
  const auto& start = rows.value[1];
  EXPECT_EQ(start["target"], "batch_deployment");
  EXPECT_EQ(base::parse_json(start["detail_json"].get<std::string>()).value(),
            (base::Json{{"operation", "script"}, {"run_id", run}, {"target_count", 1}}));
  EXPECT_EQ(step["target"], "batch_deployment");
  // Stored with its keys sorted.
  EXPECT_EQ(base::parse_json(step["detail_json"].get<std::string>()).value(),
            (base::Json{{"device_id", "d1"}, {"host", "127.0.0.1"}, {"port", 1}, {"protocol", "telnet"}, {"run_id", run},
                        {"step", "command"}}));
}

// Device runs wait on their devices without holding the blocking pool: an
// unrelated command answers while 40 runs read devices that never finish.
TEST(DeviceCommands, RunsWaitingOnDevicesLeaveThePoolToOtherCommands) {
  REQUIRE_PEERS();
  app::TestApp a;
  log_in(a);
  const size_t before = peers().read("tpeer-drip.raw").size();
  constexpr int kRuns = 40;
  std::atomic<int> answered{0};
  for (int i = 0; i < kRuns; ++i) {
    base::Json cfg = {{"ip", "127.0.0.1"}, {"port", peers().port("TPEER_DRIP_PORT")}, {"command", "show drip"}};
    ASSERT_TRUE(a.dispatcher().invoke(a, "execute_single_telnet",
                                      std::make_shared<const base::Json>(base::Json{{"config", cfg}}),
                                      [&answered](command::Answer) { ++answered; }));
  }
  // Every run has sent its command and is reading the drip.
  auto sent = [&] {
    std::string raw = peers().read("tpeer-drip.raw");
    raw = raw.substr(std::min(before, raw.size()));
    size_t n = 0;
    for (size_t at = raw.find("show drip\r"); at != std::string::npos; at = raw.find("show drip\r", at + 1)) ++n;
    return n;
  };
  auto end = std::chrono::steady_clock::now() + 60s;
  while (sent() < static_cast<size_t>(kRuns) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(sent(), static_cast<size_t>(kRuns));
  EXPECT_EQ(device::device_runs_in_flight(a), static_cast<size_t>(kRuns));
  auto hash = a.call("commercial_hash_offline_password", {{"password", "Offline-pw-1"}});
  EXPECT_TRUE(hash.ok) << hash.error;
  // It answered while every run was still reading.
  EXPECT_EQ(answered.load(), 0);
  end = std::chrono::steady_clock::now() + 120s;
  while (answered.load() < kRuns && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(answered.load(), kRuns);
}

}  // namespace
