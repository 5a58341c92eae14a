// Live reads under an approval or a session grant, checked by the core: what
// was approved runs, nothing else, only read-only commands, and a grant is
// scoped to its device and keys and ends after its lifetime.
#include <gtest/gtest.h>

#include <filesystem>

#include "accounts/testing.h"
#include "app/test_dispatch.h"
#include "base/data_dir.h"
#include "base/json.h"
#include "base/sqlite.h"
#include "memory/gate.h"
#include "support/calls.h"

namespace {

using base::Json;

class LiveReadGate : public ::testing::Test {
 protected:
  void SetUp() override { accounts::testing::login_with_permissions(app, {}); }
  void TearDown() override { accounts::testing::logout_everyone(); }
  app::TestApp app;

  Json ok(std::string_view name, const Json& args) { return test_support::call_ok(app, name, args); }
  std::string refusal(const Json& payload) {
    auto a = app.call("agent_authorize_live_read", {{"payload", payload}});
    return a.ok ? std::string() : a.error;
  }
  // A pending read approval for device d1 with two commands; answers its id.
  std::string ask(const std::string& session = "s1") {
    Json payload = {{"sessionId", session},
                    {"deviceId", "d1"},
                    {"commands", Json::array({{{"key", "get_interfaces"}, {"command", "display interface brief"}},
                                              {{"key", "get_cpu"}, {"command", "display cpu-usage"}}})}};
    Json r = ok("agent_execute_tool",
                {{"payload", {{"runId", "r1"}, {"taskId", "read_approval"}, {"title", "t"}, {"description", "d"},
                              {"mode", "approval_read"}, {"riskLevel", "low"}, {"actionType", "diagnostic_live_read"},
                              {"payloadJson", base::dump(payload)}}}});
    return r["approval"]["approval_id"].get<std::string>();
  }
  void decide(const std::string& id, const std::string& decision) {
    ok("agent_resume_approval", {{"runId", "r1"}, {"approvalId", id}, {"decision", decision}});
  }
  static Json read(const std::string& session, const std::string& key, const std::string& command,
                   const std::string& approval = "") {
    Json p = {{"sessionId", session}, {"deviceId", "d1"}, {"commands", Json::array({{{"key", key}, {"command", command}}})}};
    if (!approval.empty()) p["approvalId"] = approval;
    return p;
  }
};

TEST(ReadOnlyCommands, OnlyShowingCommandsPass) {
  const std::pair<const char*, bool> cases[] = {
      {"display interface brief", true},
      {"show route 10.0.0.0/24 | no-more", true},
      {"dis cur | include sysname", true},
      {"get system status", true},
      {"show configuration | display set", true},
      {"  SHOW  version ", true},
      {"system-view", false},
      {"reload", false},
      {"show run | redirect flash:x.txt", false},
      {"show version; reload", false},
      {"display version\nsystem-view", false},
      {"delete flash:/vrpcfg.zip", false},
      {"show |", false},
      {"", false},
  };
  for (const auto& [command, allowed] : cases) EXPECT_EQ(memory::is_read_only_command(command), allowed) << command;
}

TEST_F(LiveReadGate, ExactlyTheApprovedCommandsRunAfterApproval) {
  const std::string id = ask();
  EXPECT_EQ(refusal(read("s1", "get_cpu", "display cpu-usage", id)), "该实时只读确认尚未批准：" + id);
  decide(id, "approved");
  EXPECT_EQ(refusal(read("s1", "get_cpu", "display  cpu-usage", id)), "");
  EXPECT_EQ(refusal(read("s1", "get_cpu", "display cpu-usage slot 1", id)),
            "命令不在已批准的只读清单中：display cpu-usage slot 1");
  Json other = read("s1", "get_cpu", "display cpu-usage", id);
  other["deviceId"] = "d2";
  EXPECT_EQ(refusal(other), "实时只读确认与目标设备不一致");
  EXPECT_EQ(refusal(read("s1", "get_cpu", "reboot", id)), "实时只读采集拒绝执行非只读命令：reboot");
  // Decided once: the answer cannot be turned round afterwards.
  auto again = app.call("agent_resume_approval", {{"runId", "r1"}, {"approvalId", id}, {"decision", "rejected"}});
  EXPECT_EQ(again.error, "该审批已处理（approved），不能再次决定。");
}

// The engineer may correct a pending read's commands; what is then approved is
// the corrected list, and once decided the list no longer changes.
TEST_F(LiveReadGate, APendingReadIsCorrectedBeforeItsDecisionOnly) {
  const std::string id = ask();
  auto store = [&](const std::string& commands) {
    Json p = {{"approvalId", id}, {"runId", "r1"}, {"taskId", "read_approval"}, {"title", "t"}, {"description", "d"},
              {"status", "pending"}, {"riskLevel", "low"}, {"actionType", "diagnostic_live_read"},
              {"payloadJson", R"({"deviceId":"d1","commands":)" + commands + "}"}};
    auto a = app.call("agent_create_approval", {{"payload", p}});
    return a.ok ? std::string() : a.error;
  };
  EXPECT_EQ(store(R"([{"key":"get_cpu","command":"display cpu-usage"},{"key":"get_cpu","command":"system-view"}])"),
            "实时只读确认只能包含只读命令：system-view");
  EXPECT_EQ(store(R"([{"key":"get_cpu","command":"display cpu-usage slot 1"}])"), "");
  decide(id, "approved");
  EXPECT_EQ(refusal(read("s1", "get_cpu", "display cpu-usage slot 1", id)), "");
  EXPECT_EQ(refusal(read("s1", "get_interfaces", "display interface brief", id)),
            "命令不在已批准的只读清单中：display interface brief");
  EXPECT_EQ(store(R"([{"key":"get_cpu","command":"display current-configuration"}])"),
            "该审批已处理（approved），不能再修改。");
  EXPECT_EQ(refusal(read("s1", "get_cpu", "display current-configuration", id)),
            "命令不在已批准的只读清单中：display current-configuration");
}

TEST_F(LiveReadGate, AnApprovalStoredAsApprovedByHandIsNoApproval) {
  ok("agent_create_approval", {{"payload", {"forged", "r1", "t", "t", "d", "approved", "low", "diagnostic_live_read",
                                             R"({"deviceId":"d1","commands":[{"key":"get_cpu","command":"display cpu-usage"}]})"}}});
  EXPECT_EQ(refusal(read("s1", "get_cpu", "display cpu-usage", "forged")), "该实时只读确认尚未批准：forged");
}

TEST_F(LiveReadGate, AGrantCoversItsSessionDeviceAndKeysUntilItExpires) {
  EXPECT_EQ(refusal(read("s1", "get_cpu", "display cpu-usage")), "当前会话没有该设备有效的实时只读授权，请重新确认");
  const std::string id = ask();
  decide(id, "approved");
  ok("agent_upsert_session_grant",
     {{"payload", {{"sessionId", "s1"}, {"deviceId", "d1"}, {"grantType", "diagnostic_live_read"}, {"approvalId", id}}}});
  // The key is covered; its command is decided afresh, and must still only read.
  EXPECT_EQ(refusal(read("s1", "get_cpu", "display cpu-usage history")), "");
  EXPECT_EQ(refusal(read("s1", "get_logs", "display logbuffer")), "命令不在会话授权的范围内：get_logs");
  EXPECT_EQ(refusal(read("s2", "get_cpu", "display cpu-usage")), "当前会话没有该设备有效的实时只读授权，请重新确认");
  EXPECT_EQ(refusal(read("s1", "get_cpu", "undo shutdown")), "实时只读采集拒绝执行非只读命令：undo shutdown");

  // Nine hours later the grant has lapsed: no look-up finds it and no read passes.
  {
    auto db = base::Db::open(*base::app_data_dir_path() / "memory.db");
    ASSERT_TRUE(db.ok()) << db.error();
    auto st = db->prepare("UPDATE agent_session_grants SET updated_at = updated_at - ?1");
    ASSERT_TRUE(st.ok());
    st->bind(1, int64_t{9} * 60 * 60 * 1000);
    ASSERT_TRUE(st->run().ok());
  }
  Json key = {{"sessionId", "s1"}, {"deviceId", "d1"}, {"grantType", "diagnostic_live_read"}};
  EXPECT_EQ(ok("agent_get_session_grant", key), nullptr);
  EXPECT_EQ(refusal(read("s1", "get_cpu", "display cpu-usage")), "当前会话没有该设备有效的实时只读授权，请重新确认");
}

TEST_F(LiveReadGate, AGrantGoesWithItsSession) {
  const std::string id = ask();
  decide(id, "approved");
  Json key = {{"sessionId", "s1"}, {"deviceId", "d1"}, {"grantType", "diagnostic_live_read"}};
  Json grant = key;
  grant["approvalId"] = id;
  ok("agent_upsert_session_grant", {{"payload", grant}});
  ASSERT_NE(ok("agent_get_session_grant", key), nullptr);
  ok("agent_delete_session_grants", {{"sessionId", "s1"}});
  EXPECT_EQ(ok("agent_get_session_grant", key), nullptr);
}

}  // namespace
