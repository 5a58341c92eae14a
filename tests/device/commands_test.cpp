// The device commands through the dispatcher, under the permission guard.
#include <gtest/gtest.h>

#include <thread>

#include "accounts/testing.h"
#include "app/test_dispatch.h"
#include "base/ids.h"
#include "peers.h"

namespace {

using namespace std::chrono_literals;
using device_test::peers;

[[maybe_unused]] auto* const kPeers = ::testing::AddGlobalTestEnvironment(new device_test::Peers());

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

}  // namespace
