// The command-line read over a scripted connection: where a read ends.
#include <gtest/gtest.h>

#include <deque>

#include "device/cli_run.h"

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

}  // namespace
