// Live reads under an approval or a session grant, checked by the core: what
// was approved runs, nothing else, only read-only commands, and a grant is
// scoped to its device and the commands approved and ends after its lifetime.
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

// One table: what only reads passes, with the reason each refusal gives.
TEST(ReadOnlyCommands, OnlyReadsPassAndEachRefusalSaysWhy) {
  struct Case {
    std::string command;
    std::string refusal;  // empty: accepted
  };
  const std::string verb = "只读命令须以 show、display、dis 或 get 开头（Linux 服务器只允许设备命令目录中的只读命令）";
  const std::string control = "命令含控制字符（命令行的行编辑会改写它）";
  const std::string filters =
      "管道只能接输出过滤（include、exclude、begin、section、count、match、except、no-more、grep）：";
  const Case cases[] = {
      // Network CLIs' reads and their filters.
      {"display interface brief", ""},
      {"show route 10.0.0.0/24 | no-more", ""},
      {"dis cur | include sysname", ""},
      {"get system status", ""},
      {"show configuration | display set", ""},
      {"  SHOW  version ", ""},
      {"show running-config|include hostname", ""},
      {"show logging | include A|B", ""},
      {"show logging | include STACK|SWITCH|DUAL|VSS|StackWise", ""},
      {"display logbuffer | include -i stack|css|member|split|dual", ""},
      {"show log messages | match \"virtual-chassis|vc|member|split\" | no-more", ""},
      {"show log messages | last 100 | no-more", ""},
      {"show run | section router bgp", ""},
      {"show interfaces | exclude down | count", ""},
      {"show run | begin line vty", ""},
      {"display current-configuration | include 核心", ""},
      {"get system interface | grep -i port1", ""},
      {"show run | include \"(Gi|Te)1/0/1\"", ""},
      // Reads whose words only look like files or media.
      {"display diagnostic-information", ""},
      {"show tech-support", ""},
      {"show tech-support interface GigabitEthernet0/1.100 | no-more", ""},
      {"display device slot 1", ""},
      {"show mac address-table address 00:1a:2b:3c:4d:5e", ""},
      {"show ipv6 route fe80::1", ""},
      {"display logbuffer | include flash:", ""},
      // The catalogue's Linux reads, as it writes them (blanks folded).
      {"journalctl -p warning -n 80 --no-pager 2>/dev/null || dmesg | tail -80", ""},
      {"systemctl --failed --no-pager 2>/dev/null || true", ""},
      {"ps aux --sort=-%cpu | head", ""},
      {"top -bn1 | head -20", ""},
      {"ip  route", ""},
      {"df -h", ""},
      {"free -h", ""},
      {"uname -a", ""},
      {"uptime", ""},
      {"ip addr", ""},
      // Not reads.
      {"system-view", verb},
      {"reload", verb},
      {"delete flash:/vrpcfg.zip", verb},
      {"", "命令为空"},
      {"   ", "命令为空"},
      {"df -h /", verb},
      {"journalctl -p warning -n 80 --no-pager 2>/dev/null || reboot", "命令含重定向（>）"},
      {"uptime; reboot", "命令含命令分隔符（;）"},
      {"uptime && reboot", "命令含命令分隔符（&）"},
      {"ls -la", verb},
      // Writes and second commands hidden in a read.
      {"show running-config > startup-config", "命令含重定向（>）"},
      {"show run > flash:x", "命令含重定向（>）"},
      {"show run >> bootflash:x", "命令含重定向（>）"},
      {"show <(reboot)", "命令含重定向（<）"},
      {"show match \">\"", "命令含重定向（>）"},
      {"show run & reload", "命令含命令分隔符（&）"},
      {"show run && reload", "命令含命令分隔符（&）"},
      {"show version; reload", "命令含命令分隔符（;）"},
      {"show run | include a;reload", "命令含命令分隔符（;）"},
      {"show $(reboot)", "命令含命令替换"},
      {"show ${IFS}", "命令含命令替换"},
      {"show `reboot`", "命令含命令替换"},
      {"get x | find / -name '*.log' -delete", filters + "find"},
      {"get x | find / -exec reboot {} +", "命令含不允许的符号（{），正则分组请放在引号内"},
      {"show run | redirect flash:x.txt", filters + "redirect"},
      {"show run | save flash:x.txt", filters + "save"},
      {"show run | tee flash:x.txt", filters + "tee"},
      {"show run | include a | reload", filters + "reload"},
      {"show run |reload", filters + "reload"},
      {"show run | include a|(reboot)", "命令含不允许的符号（(），正则分组请放在引号内"},
      {"show |", "管道后缺少输出过滤"},
      {"show run | include a |", "管道后缺少输出过滤"},
      {"show run | include", "输出过滤 include 缺少匹配模式"},
      {"show run | no-more now", "输出过滤 no-more 不带参数"},
      {"show log | last all", "输出过滤 last 只能带行数"},
      {"show run | display merge", "输出过滤 display 只能是 set、xml 或 json"},
      {"get x | grep a /etc/shadow", "输出过滤 grep 只能带一个普通匹配模式"},
      {"get x | grep -r a", "输出过滤 grep 只能带一个普通匹配模式"},
      {"show run | include \"a", "命令的引号不成对"},
      // Reads that save their output, or read or send a file.
      {"display diagnostic-information flash:/d.txt", "命令指向设备存储（flash:），只读采集不读写设备上的文件"},
      {"display diagnostic-information d.txt", "命令会把输出存为文件（d.txt），只读采集只显示输出"},
      {"dis diag /d.txt", "命令会把输出存为文件（/d.txt），只读采集只显示输出"},
      {"show tech-support ~/t", "命令会把输出存为文件（~/t），只读采集只显示输出"},
      {"show FLASH:", "命令指向设备存储（flash:），只读采集不读写设备上的文件"},
      {"show file slot2#flash:/vrpcfg.zip", "命令指向设备存储（flash:），只读采集不读写设备上的文件"},
      {"display cfcard:/", "命令指向设备存储（cfcard:），只读采集不读写设备上的文件"},
      {"show sd1:", "命令指向设备存储（sd1:），只读采集不读写设备上的文件"},
      {"show usb0:/log", "命令指向设备存储（usb0:），只读采集不读写设备上的文件"},
      {"show bootflash:", "命令指向设备存储（bootflash:），只读采集不读写设备上的文件"},
      {"show disk0:", "命令指向设备存储（disk0:），只读采集不读写设备上的文件"},
      {"show nvram:startup-config", "命令指向设备存储（nvram:），只读采集不读写设备上的文件"},
      {"show slot0:", "命令指向设备存储（slot0:），只读采集不读写设备上的文件"},
      {"show tech-support tftp://10.0.0.9/t.txt", "命令含传输目标（tftp:），只读采集不向设备外发送内容"},
      {"show running-config ftp://10.0.0.9/r", "命令含传输目标（ftp:），只读采集不向设备外发送内容"},
      {"show tech-support scp://u@10.0.0.9/t", "命令含传输目标（scp:），只读采集不向设备外发送内容"},
      {"get system config http://10.0.0.9/c", "命令含传输目标（http:），只读采集不向设备外发送内容"},
      {"show tech-support https://10.0.0.9/t", "命令含传输目标（https:），只读采集不向设备外发送内容"},
      {"dir flash:", verb},
      // Control characters a CLI's line editing acts on.
      {"show \x15reload", control},
      {"show version\b\b\b\b\b\b\breload", control},
      {"display version\nsystem-view", control},
      {"show version\r", control},
      {"show\tversion", control},
      {"show version\x7f", control},
      {std::string("show version\0reload", 19), control},
      // Look-alikes of the symbols above, and other characters outside patterns.
      {"show run ｜ tee x", "命令含不允许的字符 U+FF5C"},
      {"show run ＞ x", "命令含不允许的字符 U+FF1E"},
      {"show run；reload", "命令含不允许的字符 U+FF1B"},
      {"show run \xe2\x80\x8b| tee x", "命令含不允许的字符 U+200B"},
      {"show run \xc2\x85reload", "命令含不允许的字符 U+0085"},
      {"show run \xff", "命令不是有效的 UTF-8 文本"},
      {"ｓhow run", "命令含不允许的字符 U+FF53"},
      {"show 核心", "命令参数只能是 ASCII 字符：核心"},
  };
  for (const auto& c : cases) {
    const auto read = memory::check_read_command(c.command);
    EXPECT_EQ(read.ok() ? std::string() : read.error(), c.refusal) << c.command;
    EXPECT_EQ(memory::is_read_only_command(c.command), c.refusal.empty()) << c.command;
  }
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
  EXPECT_EQ(refusal(read("s1", "get_cpu", "reboot", id)).rfind("实时只读采集拒绝执行非只读命令：reboot（只读命令须以", 0), 0u);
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
  EXPECT_EQ(store(R"([{"key":"get_cpu","command":"display cpu-usage"},{"key":"get_cpu","command":"system-view"}])")
                .rfind("实时只读确认只能包含只读命令：system-view（", 0),
            0u);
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

// What writes or runs a second command is refused on every road, with the
// reason the page shows: stored as an approval (by hand or through the
// gateway) and asked for as a live read; nothing refused is stored.
TEST_F(LiveReadGate, NoRoadTakesACommandThatDoesMoreThanRead) {
  const std::string id = ask();
  decide(id, "approved");
  const std::string attacks[] = {
      "show running-config > startup-config", "show run > flash:x", "show run >> bootflash:x",
      "show run & reload", "show <(reboot)", "get x | find / -name '*.log' -delete",
      "get x | find / -exec reboot {} +", "show \x15reload", "show version\b\b\breload",
      "show version; reload", "display version\nsystem-view", "show run | redirect flash:x.txt",
      "show run | save flash:x.txt", "show run | tee flash:x.txt", "show run && reload", "show $(reboot)",
      "show `reboot`", "display diagnostic-information flash:/d.txt", "show tech-support tftp://10.0.0.9/t",
  };
  for (const std::string& command : attacks) {
    const auto reason = memory::check_read_command(command);
    ASSERT_FALSE(reason.ok()) << command;
    const std::string payload =
        base::dump(Json{{"deviceId", "d1"}, {"commands", Json::array({{{"key", "get_cpu"}, {"command", command}}})}});
    auto stored = app.call("agent_create_approval",
                           {{"payload", {"a-" + std::to_string(command.size()), "r1", "t", "t", "d", "pending", "low",
                                         "diagnostic_live_read", payload}}});
    EXPECT_FALSE(stored.ok) << command;
    EXPECT_EQ(stored.error, "实时只读确认只能包含只读命令：" + command + "（" + reason.error() + "）");
    auto asked = app.call("agent_execute_tool",
                          {{"payload", {{"runId", "r1"}, {"taskId", "read_approval"}, {"title", "t"}, {"description", "d"},
                                        {"mode", "approval_read"}, {"riskLevel", "low"},
                                        {"actionType", "diagnostic_live_read"}, {"payloadJson", payload}}}});
    EXPECT_FALSE(asked.ok) << command;
    EXPECT_EQ(asked.error, stored.error);
    EXPECT_EQ(refusal(read("s1", "get_cpu", command, id)),
              "实时只读采集拒绝执行非只读命令：" + command + "（" + reason.error() + "）");
  }
  // Only the one asked for above was ever stored.
  auto db = base::Db::open(*base::app_data_dir_path() / "memory.db");
  ASSERT_TRUE(db.ok()) << db.error();
  auto count = db->prepare("SELECT COUNT(1) FROM agent_approvals");
  ASSERT_TRUE(count.ok());
  ASSERT_TRUE(count->step().value());
  EXPECT_EQ(count->int64(0), 1);
}

// One approval for a batch lists each device with its own commands: each
// device reads its own list only, a device left out reads nothing, and every
// device's list is checked when it is stored.
TEST_F(LiveReadGate, ABatchApprovalCoversEachListedDeviceWithItsOwnCommands) {
  const auto batch = [](const std::string& d2_command) {
    return base::dump(Json{
        {"sessionId", "s1"},
        {"devices", Json::array({{{"deviceId", "d1"}, {"commands", Json::array({{{"key", "get_cpu"}, {"command", "display cpu-usage"}}})}},
                                 {{"deviceId", "d2"}, {"commands", Json::array({{{"key", "get_config"}, {"command", d2_command}}})}}})}});
  };
  const auto gateway = [&](const std::string& payload) {
    return app.call("agent_execute_tool",
                    {{"payload", {{"runId", "r1"}, {"taskId", "bulk_collection"}, {"title", "t"}, {"description", "d"},
                                  {"mode", "approval_read"}, {"riskLevel", "low"}, {"actionType", "diagnostic_live_read"},
                                  {"payloadJson", payload}}}});
  };
  auto refused = gateway(batch("display diagnostic-information flash:/d.txt"));
  EXPECT_EQ(refused.error, "实时只读确认只能包含只读命令：display diagnostic-information flash:/d.txt（命令指向设备存储（flash:），只读采集不读写设备上的文件）");
  auto asked = gateway(batch("display current-configuration"));
  ASSERT_TRUE(asked.ok) << asked.error;
  const std::string id = asked.value["approval"]["approval_id"].get<std::string>();
  decide(id, "approved");
  const auto on = [&](const std::string& device, const std::string& key, const std::string& command) {
    Json p = read("s1", key, command, id);
    p["deviceId"] = device;
    return refusal(p);
  };
  EXPECT_EQ(on("d1", "get_cpu", "display cpu-usage"), "");
  EXPECT_EQ(on("d2", "get_config", "display current-configuration"), "");
  EXPECT_EQ(on("d2", "get_cpu", "display cpu-usage"), "命令不在已批准的只读清单中：display cpu-usage");
  EXPECT_EQ(on("d1", "get_config", "display current-configuration"), "命令不在已批准的只读清单中：display current-configuration");
  EXPECT_EQ(on("d3", "get_cpu", "display cpu-usage"), "实时只读确认与目标设备不一致");
}

TEST_F(LiveReadGate, AnApprovalStoredAsApprovedByHandIsRefused) {
  auto forged = app.call("agent_create_approval",
                         {{"payload", {"forged", "r1", "t", "t", "d", "approved", "low", "diagnostic_live_read",
                                       R"({"deviceId":"d1","commands":[{"key":"get_cpu","command":"display cpu-usage"}]})"}}});
  EXPECT_EQ(forged.error, "审批只能以待审批状态保存，由审批操作决定。");
  EXPECT_EQ(refusal(read("s1", "get_cpu", "display cpu-usage", "forged")), "未找到该实时只读确认：forged");
}

TEST_F(LiveReadGate, AGrantCoversItsSessionDeviceAndCommandsUntilItExpires) {
  EXPECT_EQ(refusal(read("s1", "get_cpu", "display cpu-usage")), "当前会话没有该设备有效的实时只读授权，请重新确认");
  const std::string id = ask();
  decide(id, "approved");
  ok("agent_upsert_session_grant",
     {{"payload", {{"sessionId", "s1"}, {"deviceId", "d1"}, {"grantType", "diagnostic_live_read"}, {"approvalId", id}}}});
  // The grant covers the approved commands as written, blanks aside: another
  // command under an approved key, or an approved command under another key, is asked again.
  EXPECT_EQ(refusal(read("s1", "get_cpu", "display cpu-usage")), "");
  EXPECT_EQ(refusal(read("s1", "get_cpu", "  display   cpu-usage ")), "");
  EXPECT_EQ(refusal(read("s1", "get_cpu", "display memory-usage")), "命令不在会话授权的范围内：display memory-usage");
  EXPECT_EQ(refusal(read("s1", "get_cpu", "display cpu-usage history")), "命令不在会话授权的范围内：display cpu-usage history");
  EXPECT_EQ(refusal(read("s1", "get_memory", "display cpu-usage")), "命令不在会话授权的范围内：display cpu-usage");
  EXPECT_EQ(refusal(read("s1", "get_logs", "display logbuffer")), "命令不在会话授权的范围内：display logbuffer");
  EXPECT_EQ(refusal(read("s2", "get_cpu", "display cpu-usage")), "当前会话没有该设备有效的实时只读授权，请重新确认");
  EXPECT_NE(refusal(read("s1", "get_cpu", "undo shutdown")).find("拒绝执行非只读命令：undo shutdown"), std::string::npos);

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
