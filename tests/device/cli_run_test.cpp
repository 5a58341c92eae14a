// The command-line read over a scripted connection: where a read ends.
#include <gtest/gtest.h>

#include <deque>
#include <map>

#include "device/cli_rules.h"
#include "device/cli_run.h"
#include "device/ssh_internal.h"

namespace {

using device::CliRead;

// Answers the reads from a script; a read past its end is quiet.
class ScriptedLine : public device::CliTransport {
 public:
  explicit ScriptedLine(std::deque<CliRead> script) : script_(std::move(script)) {}
  base::Status send_line(std::string_view) override { return {}; }
  void send_raw(std::string_view) override {}
  CliRead read() override { return next('r'); }
  CliRead read_within(std::chrono::milliseconds limit) override {
    EXPECT_EQ(limit, device::kPromptQuiet);
    return next('q');
  }
  // 'r' for a full read, 'q' for a quiet probe, in order.
  std::string reads;
  size_t left() const { return script_.size(); }

 private:
  CliRead next(char kind) {
    reads += kind;
    if (script_.empty()) return CliRead::quiet();
    CliRead r = std::move(script_.front());
    script_.pop_front();
    return r;
  }
  std::deque<CliRead> script_;
};

CliRead data(const char* s) { return CliRead::data(s); }

TEST(CliRead, WhereAReadEnds) {
  const std::string display = "display current-configuration";
  struct Case {
    const char* name;
    std::deque<CliRead> script;
    device::PromptWait wait;
    std::string output;
    std::string reads;
  };
  std::vector<Case> cases = {
      {"a prompt that stays quiet ends the read at once",
       {data("display version\r\nVRP 8.180\r\n<SW1>")}, {}, "display version\r\nVRP 8.180\r\n<SW1>", "rq"},
      {"output after a prompt-like line is read on, to the real prompt",
       {data("Current messages : 3\r\n[Slot 0]\r\n"), data("entry one\r\n[Slot 1]\r\n"), data("entry two\r\n"),
        data("<SW1>")},
       {},
       "Current messages : 3\r\n[Slot 0]\r\nentry one\r\n[Slot 1]\r\nentry two\r\n<SW1>",
       "rqqrq"},
      {"a prompt-like line that stays quiet ends the read: what comes later is the next read's",
       {data("[Slot 0]\r\n")}, {}, "[Slot 0]\r\n", "rq"},
      {"no prompt yet: quiet reads go on within the rounds",
       {data("still working\r\n"), CliRead::quiet(), CliRead::quiet(), data("late\r\n<SW1>")},
       {3},
       "still working\r\nlate\r\n<SW1>",
       "rrrrq"},
      {"no prompt at all: the read ends after its rounds", {data("partial")}, {2}, "partial", "rrrr"},
      {"a configuration listing waits for its end mark before the prompt counts",
       {data("sysname SW1\r\n<SW1>\r\n"), CliRead::quiet(), CliRead::quiet(), data("return\r\n<SW1>")},
       {240, true, &display},
       "sysname SW1\r\n<SW1>\r\nreturn\r\n<SW1>",
       "rrrrq"},
      {"nothing at all: the wait's rounds",
       {}, {3}, "", "rrrr"},
  };
  for (auto& c : cases) {
    ScriptedLine line(c.script);
    auto r = device::read_until_prompt(line, c.wait);
    ASSERT_TRUE(r.ok()) << c.name;
    EXPECT_EQ(r.value(), c.output) << c.name;
    EXPECT_EQ(line.reads, c.reads) << c.name;
  }
}

TEST(CliRead, TheKnownPromptAfterTheEchoEndsAReadAtOnce) {
  const std::string logs = "display logbuffer", version = "display version", sys = "system-view";
  struct Case {
    const char* name;
    std::string known;
    std::deque<CliRead> script;
    device::PromptWait wait;
    std::string output;
    std::string reads;
    std::string prompt_after;
  };
  std::vector<Case> cases = {
      {"echo, output, then the known prompt: no quiet probe",
       "<SW1>", {data("display version\r\nVRP 8.180\r\n"), data("<SW1>")}, {80, false, &version},
       "display version\r\nVRP 8.180\r\n<SW1>", "rr", "<SW1>"},
      {"prompt-like lines in the output are probed; the known prompt at the end is not",
       "<SW1>",
       {data("display logbuffer\r\nCurrent messages : 3\r\n[Slot 0]\r\n"), data("entry one\r\n[Slot 1]\r\n"),
        data("entry two\r\n"), data("<SW1>")},
       {80, false, &logs},
       "display logbuffer\r\nCurrent messages : 3\r\n[Slot 0]\r\nentry one\r\n[Slot 1]\r\nentry two\r\n<SW1>",
       "rqqr", "<SW1>"},
      {"the known prompt without the command's echo before it is probed",
       "<SW1>", {data("<SW1>"), data("display version\r\nVRP 8.180\r\n<SW1>")}, {80, false, &version},
       "<SW1>display version\r\nVRP 8.180\r\n<SW1>", "rq", "<SW1>"},
      {"a new prompt (another view) is probed, then known",
       "<SW1>", {data("system-view\r\nEnter system view.\r\n[~SW1]")}, {80, false, &sys},
       "system-view\r\nEnter system view.\r\n[~SW1]", "rq", "[~SW1]"},
      {"no prompt known yet: probed as before", "", {data("display version\r\nVRP\r\n<SW1>")}, {80, false, &version},
       "display version\r\nVRP\r\n<SW1>", "rq", "<SW1>"},
      {"a password prompt ends a read that waits for one",
       "R1>", {data("enable\r\nPassword: ")}, {20, false, nullptr, true}, "enable\r\nPassword: ", "r", "R1>"},
      {"a password prompt does not end other reads",
       "R1>", {data("enable\r\nPassword: ")}, {2}, "enable\r\nPassword: ", "rrrr", "R1>"},
  };
  for (auto& c : cases) {
    ScriptedLine line(c.script);
    line.prompt = c.known;
    auto r = device::read_until_prompt(line, c.wait);
    ASSERT_TRUE(r.ok()) << c.name;
    EXPECT_EQ(r.value(), c.output) << c.name;
    EXPECT_EQ(line.reads, c.reads) << c.name;
    EXPECT_EQ(line.prompt, c.prompt_after) << c.name;
    EXPECT_EQ(line.left(), 0u) << c.name;
  }
}

TEST(CliRead, FailureBeforeAnyOutputIsTheError) {
  ScriptedLine line({CliRead::failed("Failed to read from channel: reset")});
  auto r = device::read_until_prompt(line, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to read from channel: reset");
  ScriptedLine after({data("<SW1>"), CliRead::failed("Failed to read from channel: reset")});
  auto kept = device::read_until_prompt(after, {});
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(kept.value(), "<SW1>");
}

// A Cisco-like command line that answers what it is sent: user EXEC, an
// enable password, configuration mode.
class IosLine : public device::CliTransport {
 public:
  explicit IosLine(std::string enable) : enable_(std::move(enable)) {}
  base::Status send_line(std::string_view line) override {
    sent.emplace_back(line);
    const std::string l(line);
    if (asking_) {
      asking_ = false;
      if (l == enable_) view_ = "#";
      answer("\r\n" + std::string(l == enable_ ? "" : "% Access denied\r\n") + prompt_text());
    } else if (l == "enable" && view_ == ">") {
      asking_ = true;
      answer(l + "\r\nPassword: ");
    } else if (l == "enable") {
      answer(l + "\r\n" + prompt_text());
    } else if (l == "configure terminal" && view_ == "#") {
      view_ = "(config)#";
      answer(l + "\r\nEnter configuration commands, one per line.  End with CNTL/Z.\r\n" + prompt_text());
    } else if (l.starts_with("hostname ") && view_ == "(config)#") {
      answer(l + "\r\n" + prompt_text());
    } else if (l == "end" && view_ == "(config)#") {
      view_ = "#";
      answer(l + "\r\n" + prompt_text());
    } else {
      answer(l + "\r\n        ^\r\n% Invalid input detected at '^' marker.\r\n\r\n" + prompt_text());
    }
    return {};
  }
  void send_raw(std::string_view) override {}
  CliRead read() override {
    if (pending_.empty()) return CliRead::quiet();
    return CliRead::data(std::exchange(pending_, {}));
  }
  std::vector<std::string> sent;

 private:
  std::string prompt_text() const { return "R1" + view_; }
  void answer(std::string text) { pending_ += text; }
  std::string enable_;
  std::string view_ = ">";
  bool asking_ = false;
  std::string pending_;
};

// A script's own "enable" is answered with the device's enable password; a
// configuration line that prints nothing but comes back to its prompt has
// worked; and without an enable password the run stops at the prompt for it
// instead of sending the next line as the password.
TEST(CliScriptRun, EnableLineAndSilentConfigurationLines) {
  const std::string script = "enable\nconfigure terminal\nhostname X\nend";
  struct Case {
    const char* name;
    std::optional<std::string> enable_password;
    bool success;
    std::vector<std::string> sent;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"the device's enable password", "En-pw-8812", true,
       {"enable", "En-pw-8812", "configure terminal", "hostname X", "end"}, std::nullopt},
      {"no enable password", std::nullopt, false, {"enable"}, std::string(device::kEnablePasswordMissing)},
      {"a wrong enable password", "wrong", false, {"enable", "wrong", "configure terminal", "hostname X", "end"},
       "% Access denied"},
  };
  for (const auto& c : cases) {
    IosLine line("En-pw-8812");
    device::CliScript run{.log_tag = "[SSH]", .ip = "r1", .command = script, .command_rounds = 3};
    run.enable_password = c.enable_password;
    auto r = device::run_cli_command(line, run, script);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
    EXPECT_EQ(r->success, c.success) << c.name << ": " << r->error.value_or("");
    EXPECT_EQ(line.sent, c.sent) << c.name;
    EXPECT_EQ(r->error, c.error) << c.name;
    if (c.success) {
      ASSERT_EQ(r->command_logs.size(), 4u);
      for (const auto& log : r->command_logs) EXPECT_TRUE(log.success) << c.name << ": " << log.command;
      // The password never shows in what the run answers.
      EXPECT_EQ(r->raw_output.find("En-pw-8812"), std::string::npos);
    }
  }
}

// Reads that carry no text (negotiation filtered to nothing, NUL padding)
// are quiet: a device that drips them cannot keep a read open.
TEST(CliRead, BytesWithoutTextNeverResetTheQuietCount) {
  for (const std::string drip : {std::string(), std::string(1, '\0'), std::string(3, '\0')}) {
    std::deque<CliRead> script{data("show x\r\nline one\r\n")};
    for (int i = 0; i < 50; ++i) script.push_back(CliRead::data(drip));
    ScriptedLine line(script);
    auto r = device::read_until_prompt(line, device::PromptWait{5});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value(), "show x\r\nline one\r\n");
    // Ended after its own rounds, with the drip still going.
    EXPECT_GT(line.left(), 40u);
    EXPECT_FALSE(line.stopped);
  }
}

TEST(CliRead, OutputAndTimeBoundsStopTheReadWithWhatCame) {
  {
    std::deque<CliRead> script;
    for (int i = 0; i < 10; ++i) script.push_back(data("abcd"));
    ScriptedLine line(script);
    line.bounds.max_bytes = 10;
    auto r = device::read_until_prompt(line, device::PromptWait{5});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value(), "abcdabcdabcd");
    EXPECT_EQ(line.stopped, "output larger than 10 bytes; stopped");
    EXPECT_EQ(line.left(), 7u);
  }
  {
    ScriptedLine line({data("a"), data("b"), data("c")});
    line.bounds.max_time = std::chrono::milliseconds(0);
    auto r = device::wait_for_commit_result(line);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value(), "a");
    EXPECT_EQ(line.stopped, "device kept sending for 0 s; stopped");
  }
  EXPECT_EQ(device::output_bound_text(8ull << 20), "output larger than 8 MiB; stopped");
  EXPECT_EQ(device::time_bound_text(std::chrono::minutes(10)), "device kept sending for 10 min; stopped");
  EXPECT_EQ(device::time_bound_text(std::chrono::milliseconds(2500)), "device kept sending for 2500 ms; stopped");
}

// A line that records what was sent and answers from a table.
class TableLine : public device::CliTransport {
 public:
  explicit TableLine(std::map<std::string, std::string> answers) : answers_(std::move(answers)) {}
  base::Status send_line(std::string_view line) override {
    sent.emplace_back(line);
    auto it = answers_.find(std::string(line));
    pending_ += std::string(line) + "\r\n" + (it == answers_.end() ? "<SW1>" : it->second);
    return {};
  }
  void send_raw(std::string_view bytes) override { sent.emplace_back(bytes); }
  CliRead read() override {
    if (pending_.empty()) return CliRead::quiet();
    return CliRead::data(std::exchange(pending_, {}));
  }
  void finish() override { finished = true; }
  std::vector<std::string> sent;
  bool finished = false;

 private:
  std::map<std::string, std::string> answers_;
  std::string pending_;
};

// A read that ends at a confirmation question fails with the question, and
// nothing more is typed into the login (no next line, no closing "exit");
// the same question after a configuration line is the script's to answer.
TEST(CliScriptRun, AReadEndingAtAQuestionStopsTheRun) {
  const std::string question = "Save or display diagnostic information (Y=save, N=display)? [Y/N]:";
  struct Case {
    const char* name;
    std::string script;
    std::string asking_line;
    std::string asked;
    bool stops;
  };
  const Case cases[] = {
      {"a Huawei read", "display diagnostic-information\ndisplay version", "display diagnostic-information", question, true},
      {"a Cisco read", "show tech\nshow clock", "show tech", "Proceed with the collection? [confirm]", true},
      {"yes or no", "dis cpu\ndis memory", "dis cpu", "Are you sure to continue? (yes/no)", true},
      {"continue", "get system status\nget x", "get system status", "This may take long. Continue?", true},
      {"Chinese", "display logbuffer\ndisplay version", "display logbuffer", "是否继续？[Y/N]:", true},
      {"a configuration line asks: the script answers", "save\ny", "save", "Are you sure to continue?[Y/N]:", false},
  };
  for (const auto& c : cases) {
    TableLine line(std::map<std::string, std::string>{{c.asking_line, c.asked}});
    device::CliScript run{.log_tag = "[SSH]", .ip = "sw1", .command = c.script, .command_rounds = 3};
    auto r = device::run_cli_script(line, run);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
    const auto lines = device::split_command_lines(c.script);
    if (c.stops) {
      EXPECT_FALSE(r->success) << c.name;
      EXPECT_EQ(r->error, device::question_text(c.asked)) << c.name;
      EXPECT_NE(r->raw_output.find(c.asked), std::string::npos) << c.name;
      // After the paging commands: the asking line, and nothing after it.
      ASSERT_FALSE(line.sent.empty()) << c.name;
      EXPECT_EQ(line.sent.back(), lines[0]) << c.name;
      EXPECT_FALSE(line.finished) << c.name;
      ASSERT_EQ(r->command_logs.size(), 1u) << c.name;
      EXPECT_EQ(r->command_logs[0].error, r->error) << c.name;
    } else {
      EXPECT_EQ(std::vector<std::string>(line.sent.end() - lines.size(), line.sent.end()), lines) << c.name;
      EXPECT_TRUE(line.finished) << c.name;
    }
  }
}

TEST(CliRules, ConfirmationQuestionsAtTheEndOnly) {
  struct Case {
    const char* text;
    std::optional<std::string> question;
  };
  const Case cases[] = {
      {"x\r\nSave or display diagnostic information (Y=save, N=display)? [Y/N]:",
       "Save or display diagnostic information (Y=save, N=display)? [Y/N]:"},
      {"Continue? [y/n] ", "Continue? [y/n]"},
      {"Proceed with reload? [confirm]", "Proceed with reload? [confirm]"},
      {"Warning: it will take a few minutes. Continue?:", "Warning: it will take a few minutes. Continue?:"},
      {"是否继续？", "是否继续？"},
      {"Are you sure you want to continue connecting (yes/no)?", "Are you sure you want to continue connecting (yes/no)?"},
      {"Continue? [Y/N]:\r\ndone\r\n<SW1>", std::nullopt},
      {"Press Y to continue and N to stop\r\n[SW1]", std::nullopt},
      {"continue with the next item", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(device::ends_at_confirmation_question(c.text), c.question) << c.text;
  for (const char* read : {"show clock", "display cpu-usage", "dis cu", "get system status", "  SHOW  x"})
    EXPECT_TRUE(device::is_read_command(read)) << read;
  for (const char* other : {"save", "showx", "reboot", "shows", ""}) EXPECT_FALSE(device::is_read_command(other)) << other;
}

// Closing a terminal's channel: end-of-file, the device's end-of-file, close,
// the device's close, in this order; a step that fails (a silent device's
// wait timing out) does not stop the ones after it.
TEST(SshClose, ChannelStepsInOrderWhateverEachAnswers) {
  for (int failing = -1; failing < 4; ++failing) {
    std::vector<std::string> done;
    auto step = [&](const char* name, int index) {
      return [&done, &failing, name, index] {
        done.push_back(name);
        return index == failing ? LIBSSH2_ERROR_TIMEOUT : 0;
      };
    };
    device::close_channel_in_order({step("send_eof", 0), step("wait_eof", 1), step("close", 2), step("wait_closed", 3)});
    EXPECT_EQ(done, (std::vector<std::string>{"send_eof", "wait_eof", "close", "wait_closed"})) << failing;
  }
}

}  // namespace
