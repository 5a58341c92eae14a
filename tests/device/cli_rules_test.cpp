#include "device/cli_rules.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/record.h"
#include "device/records.h"

namespace {

using namespace device;

TEST(CliRules, PromptLines) {
  for (const char* p : {"<SW1>", "[~SW1]", "[edit]", "{master:0}", "{master:0}[edit]", "admin@fw1>",
                        "R1(config)#", "#"})
    EXPECT_TRUE(is_prompt_line(p)) << p;
  std::string long_line(120, 'a');
  long_line += "#";
  for (std::string p : {std::string("R1# show run"), std::string(""), long_line,
                        std::string("admin@fw1 error>"), std::string("[edit")})
    EXPECT_FALSE(is_prompt_line(p)) << p;
}

// The vocabulary of logins and of the exec-or-shell choice: one predicate
// per row, the text, and whether it holds.
TEST(CliRules, LoginAndModeWordsTable) {
  struct Case {
    bool (*pred)(std::string_view);
    const char* text;
    bool holds;
  };
  const Case cases[] = {
      {needs_interactive_shell, "Show version", true},
      {needs_interactive_shell, "dis cu", true},
      {needs_interactive_shell, "commit and-quit", true},
      {needs_interactive_shell, "uname -a", false},
      {needs_interactive_shell, "showver", false},
      {ends_with_password_prompt, "enable\r\nPassword: ", true},
      {ends_with_password_prompt, "密码：", true},
      {ends_with_password_prompt, "PASSWD", true},
      {ends_with_password_prompt, "Password:\nR1#", false},
      {ends_with_password_prompt, "password required", false},
      {enable_refused, "% Bad secret", false},
      {enable_refused, "% Bad passwords", true},
      {enable_refused, "% Access DENIED", true},
      {enable_refused, "R1#", false},
      {login_refused, "\r\nLogin incorrect\r\n", true},
      {login_refused, "Authentication failed", true},
      {login_refused, "Welcome", false},
      {is_user_name_prompt, "User Name:", true},
      {is_user_name_prompt, "用户名：", true},
      {is_user_name_prompt, "Username", false},
      {is_login_password_prompt, "Password:", true},
      {is_login_password_prompt, "密码", true},
      {is_login_password_prompt, "Password", false},
      {user_prompt_precedes_password, "login: \r\nPassword: ", true},
      {user_prompt_precedes_password, "Username:Password:", true},
      {user_prompt_precedes_password, "Last login: Mon\r\nPassword:", false},
      {user_prompt_precedes_password, "login: ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.pred(c.text), c.holds) << c.text;
}

TEST(CliRules, PagerAndErrors) {
  EXPECT_TRUE(is_pager_prompt("  ---- More ----"));
  EXPECT_TRUE(is_pager_prompt("--More-- or Press any key to continue"));
  EXPECT_TRUE(is_pager_prompt("x SPACE FOR NEXT PAGE"));
  EXPECT_TRUE(is_pager_prompt("按任意键继续"));
  EXPECT_FALSE(is_pager_prompt("Press any key to continue"));
  EXPECT_FALSE(is_pager_prompt("--more--"));
  EXPECT_EQ(contains_cli_error("ok\n  Error: Unrecognized command found at '^' position.  \n"),
            "Error: Unrecognized command found at '^' position.");
  EXPECT_FALSE(contains_cli_error("all fine\nR1#").has_value());
}

// Each vendor's refusal beside a harmless line that looks like one: the
// refusal is named as the failing line, the look-alike passes.
TEST(CliRules, VendorErrorFormsAndLookAlikes) {
  struct Case {
    const char* vendor;
    const char* output;
    std::optional<std::string> failing_line;
  };
  const Case cases[] = {
      {"ios", "hostname X\r\n        ^\r\n% Invalid input detected at '^' marker.\r\nR1(config)#",
       "% Invalid input detected at '^' marker."},
      {"ios", "interface\r\n% Incomplete command.\r\n\r\nR1(config)#", "% Incomplete command."},
      {"ios", "sh\r\n% Ambiguous command:  \"sh\"\r\nR1#", "% Ambiguous command:  \"sh\""},
      {"ios", "ip address 1.1.1.1 255.0.255.0\r\n% Bad mask 0xFF00FF00 for address 1.1.1.1\r\nR1(config-if)#",
       "% Bad mask 0xFF00FF00 for address 1.1.1.1"},
      {"ios", "foo\r\n% Unknown command or computer name, or unable to find computer address\r\nR1>",
       "% Unknown command or computer name, or unable to find computer address"},
      {"nx-os", "vlan abc\r\n% Invalid command at '^' marker.\r\nsw(config)#", "% Invalid command at '^' marker."},
      {"asa", "ERROR: % Invalid input detected at '^' marker.\r\nasa#", "ERROR: % Invalid input detected at '^' marker."},
      {"vrp", "Error: Unrecognized command found at '^' position.\r\n<HW>", "Error: Unrecognized command found at '^' position."},
      {"vrp", "Error: Ambiguous command found at '^' position.\r\n[HW]", "Error: Ambiguous command found at '^' position."},
      {"comware", "  % Unrecognized command found at '^' position.\r\n<H3C>", "% Unrecognized command found at '^' position."},
      {"junos", "set foo\r\nsyntax error.\r\n[edit]", "syntax error."},
      {"fortios", "Command fail. Return code -61\r\nunknown command\r\nFG #", "unknown command"},
      {"eos", "% Invalid input\r\nsw(config)#", "% Invalid input"},
      // Look-alikes that are not refusals.
      {"ios", " description invalid-vlan uplink\r\nR1(config-if)#", std::nullopt},
      {"ios", "% Authorized access only %\r\nR1>", std::nullopt},
      {"ios", "%%%%%%%%%%%%%%%%%%%%%%%%%%%%\r\nR1>", std::nullopt},
      {"ios", "*Mar  1 00:00:01: %LINK-3-UPDOWN: Interface Gi0/1, changed state to up\r\nR1#", std::nullopt},
      {"ios", "%SYS-5-CONFIG_I: Configured from console by admin\r\nR1#", std::nullopt},
      {"ios", "CPU utilization for five seconds: 5%/0%; one minute: 3%\r\nR1#", std::nullopt},
      {"ios", "  100% of invalid packets dropped\r\nR1#", std::nullopt},
      {"vrp", "Info: The configuration is being saved. Please wait.\r\n<HW>", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(contains_cli_error(c.output), c.failing_line) << c.vendor << ": " << c.output;
    // A configuration line that prints only the refusal fails its log with that line.
    const SshCommandLog log = evaluate_command_output("hostname X", c.output);
    if (c.failing_line) {
      EXPECT_FALSE(log.success) << c.output;
      EXPECT_EQ(log.error, c.failing_line) << c.output;
    }
  }
}

// Silence judged by where the line came back to: a configuration view's
// prompt (or a view change such as "end") means the line was taken; an
// ordinary command that prints nothing still fails.
TEST(CliRules, SilentLinesInAConfigurationView) {
  struct Case {
    const char* command;
    const char* raw;
    bool success;
  };
  const Case cases[] = {
      {"hostname X", "hostname X\r\nR1(config)#", true},
      {"ip address 10.0.0.1 255.255.255.0", "ip address 10.0.0.1 255.255.255.0\r\nR1(config-if)#", true},
      {"vlan 20", "vlan 20\r\n[~SW1-vlan20]", true},
      {"undo shutdown", "undo shutdown\r\n[*SW1-GigabitEthernet0/0/1]", true},
      {"end", "end\r\nR1#", true},
      {"enable", "enable\r\nR1#", true},
      {"show clock", "show clock\r\nR1#", false},
      {"display clock", "display clock\r\n<SW1>", false},
      {"hostname X", "", false},
      {"hostname X", "hostname X\r\n", false},
  };
  for (const auto& c : cases) {
    const SshCommandLog log = evaluate_command_output(c.command, c.raw);
    EXPECT_EQ(log.success, c.success) << c.command << " / " << c.raw;
    if (!c.success) {
      EXPECT_EQ(log.error, std::optional<std::string>(kNoOutput)) << c.command;
    }
  }
}

TEST(CliRules, CommitOutcomes) {
  EXPECT_EQ(check_commit_result("commit\ncommit complete\n[edit]").kind, CommitOutcomeKind::Confirmed);
  EXPECT_EQ(check_commit_result("commit\n[edit]\nuser@r1#").kind, CommitOutcomeKind::PromptReturned);
  EXPECT_EQ(check_commit_result("").kind, CommitOutcomeKind::Unconfirmed);
  struct Case {
    const char* out;
    const char* reason;
  } failed[] = {{"commit\ncommit failed", "commit"},
                {"commit failed", "commit failed"},
                {"commit\nerror: commit failed", "error: commit failed"}};
  for (const auto& c : failed) {
    auto r = check_commit_result(c.out);
    EXPECT_EQ(r.kind, CommitOutcomeKind::Failed) << c.out;
    EXPECT_EQ(r.reason, c.reason) << c.out;
  }
  EXPECT_TRUE(is_commit_command("  Commit and-quit"));
  EXPECT_FALSE(is_commit_command("show commit"));
}

TEST(CliRules, ConfigDisplay) {
  for (const char* c : {"dis cu", "display current", "display current-configuration | include ip"})
    EXPECT_EQ(classify_config_display(c), ConfigDisplayKind::DisplayCurrentConfiguration) << c;
  for (const char* c : {"dis cur", "show run", "display"})
    EXPECT_EQ(classify_config_display(c), ConfigDisplayKind::NotConfigDisplay) << c;
  EXPECT_EQ(classify_config_display("show running-config"), ConfigDisplayKind::ShowRunningConfig);
  EXPECT_EQ(classify_config_display("show configuration"), ConfigDisplayKind::ShowConfiguration);
  EXPECT_TRUE(display_config_output_complete("sysname a\r\n\x1b[1mreturn\x1b[0m\r\n"));
  EXPECT_TRUE(display_config_output_complete("<SW1> display cu\nsysname a\n<SW1>"));
  EXPECT_FALSE(display_config_output_complete("sysname a\n#"));
  EXPECT_TRUE(check_config_output_complete("show running-config", "hostname r1\r\nend\r\n"));
  EXPECT_FALSE(check_config_output_complete("show running-config", "hostname r1\r\n"));
}

TEST(CliRules, PagingOffAndSplitting) {
  using V = std::vector<std::string>;
  EXPECT_EQ(paging_off_commands("display version"), (V{"screen-length 0 temporary", "screen-length disable"}));
  EXPECT_EQ(paging_off_commands("show version"),
            (V{"set cli screen-length 0", "terminal length 0", "terminal pager 0"}));
  EXPECT_TRUE(paging_off_commands("show version | no-more").empty());
  EXPECT_EQ(paging_off_commands("ping 10.0.0.1").size(), 5u);
  EXPECT_EQ(paging_off_commands("display interface | include show").size(), 2u);
  EXPECT_EQ(split_command_lines("show ver\r\n\r\n  \tdisplay cu\r\n"), (V{"show ver", "display cu"}));
  EXPECT_EQ(build_setup_commands(V{"Terminal Length 0", "  ", ""}, "show version"),
            (V{"Terminal Length 0", "set cli screen-length 0", "terminal pager 0"}));
  EXPECT_EQ(build_setup_commands(std::nullopt, "show x | no-more"), V{});
  EXPECT_EQ(strip_terminal_controls("a\x1b[31mb\x1b" "c\td\x7f\r\n"), "abc" "d\r\n");
}

TEST(CliRules, CleanOutput) {
  EXPECT_EQ(clean_command_output("\n\n  ---- More ----  text\nline A\n\n\nline B\n\n", {"show x"}),
            "line A\n\n\nline B");
  EXPECT_EQ(clean_command_output("display version\nHuawei VRP\n#\n<SW1>", {"version"}), "Huawei VRP");
  EXPECT_EQ(clean_command_output("Press any key to continue\n", {"x"}), "Press any key to continue");
}

TEST(CliRules, EvaluateCommandOutput) {
  auto empty = evaluate_command_output("show clock", "");
  EXPECT_FALSE(empty.success);
  EXPECT_EQ(empty.error, kNoOutput);
  auto conf = evaluate_command_output("configure terminal", "configure terminal\r\nR1(config)#");
  EXPECT_TRUE(conf.success);
  EXPECT_EQ(conf.output, "configure terminal\r\nR1(config)#");
  EXPECT_EQ(evaluate_command_output("exit", "").error, kNoOutput);
  auto err = evaluate_command_output("interface g0/1", "Error: Unrecognized command found at '^' position.");
  EXPECT_EQ(err.error, "Error: Unrecognized command found at '^' position.");
  auto both = evaluate_command_output("display current-configuration",
                                      "display current-configuration\nError: Wrong parameter found\n");
  EXPECT_EQ(both.error, "Error: Wrong parameter found");
  auto incomplete = evaluate_command_output("display current-configuration", "sysname a\nvlan 10\n");
  EXPECT_EQ(incomplete.error, "配置输出不完整：未检测到 return 结束标记或设备提示符");
  EXPECT_EQ(incomplete.output, "sysname a\nvlan 10");
  EXPECT_EQ(evaluate_command_output("commit", "").error,
            "Commit command did not return a confirmed completion message before timeout");
}

TEST(CliRules, RecordsWriteNullErrorsInOrder) {
  SshExecutionResult r;
  r.ip = "10.0.0.1";
  r.command_logs.push_back(SshCommandLog{"show x", true, "o", "r", std::nullopt});
  auto j = base::write(r);
  EXPECT_EQ(base::dump(j),
            R"({"ip":"10.0.0.1","success":false,"output":"","raw_output":"","error":null,)"
            R"("command_logs":[{"command":"show x","success":true,"output":"o","raw_output":"r","error":null}],"timestamp":""})");
}

}  // namespace
