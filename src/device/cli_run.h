// Scripted command-line runs, the same over SSH and Telnet: a line goes out,
// the output is read until the device shows its prompt or stays quiet too
// long, and the outputs are judged with the CLI rules.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "device/types.h"

namespace device {

// What one read of the connection gave.
struct CliRead {
  // Failed: the read broke (what arrived before still stands);
  // Fatal: the run ends with the error whatever arrived.
  enum class Kind { Data, Quiet, End, Failed, Fatal };
  Kind kind = Kind::Quiet;
  std::string bytes;    // Data: the data bytes (possibly none)
  bool last = false;    // Data: reading stops after these (a refused login)
  std::string message;  // Failed, Fatal: the error text

  static CliRead data(std::string bytes) { return with(Kind::Data, std::move(bytes), {}); }
  static CliRead quiet() { return with(Kind::Quiet, {}, {}); }
  static CliRead end() { return with(Kind::End, {}, {}); }
  static CliRead failed(std::string message) { return with(Kind::Failed, {}, std::move(message)); }
  static CliRead fatal(std::string message) { return with(Kind::Fatal, {}, std::move(message)); }

 private:
  static CliRead with(Kind kind, std::string bytes, std::string message) {
    CliRead r;
    r.kind = kind;
    r.bytes = std::move(bytes);
    r.message = std::move(message);
    return r;
  }
};

// What one command's read may take, whatever the device does: the output it
// gathers, and how long the device may keep sending.
struct ReadBounds {
  uint64_t max_bytes = 8ull * 1024 * 1024;
  std::chrono::milliseconds max_time = std::chrono::minutes(10);
  // How long a remote command (exec mode) may stay silent: 60 s, or the
  // device's own time-out when its record gives a shorter one.
  std::chrono::milliseconds exec_silence = std::chrono::seconds(60);
};

// "output larger than 8 MiB; stopped"
std::string output_bound_text(uint64_t max_bytes);
// "device kept sending for 10 min; stopped"
std::string time_bound_text(std::chrono::milliseconds max_time);
// "device sent nothing for 10 s; stopped": a device that connected and then
// never sent a character within its own time-out.
std::string silent_device_text(std::chrono::milliseconds quiet);
// The read of a command that only shows state ended at a question.
std::string question_text(std::string_view question);

// Bytes that carry no text: NUL (what Telnet pads a CR with) is dropped, so
// neither NUL nor negotiation (filtered before) counts as output.
std::string text_bytes(std::string_view bytes);

// One connection to a device's command line.
class CliTransport {
 public:
  virtual ~CliTransport() = default;
  // Sends one command line with the connection's line end.
  virtual base::Status send_line(std::string_view line) = 0;
  // Sends bytes as they are (the pager's space); a failure is ignored.
  virtual void send_raw(std::string_view bytes) = 0;
  // One read, waiting at most the connection's read timeout.
  virtual CliRead read() = 0;
  // One read that waits at most `limit` for data (a connection that cannot
  // wait less than its read timeout waits that long).
  virtual CliRead read_within(std::chrono::milliseconds limit) {
    (void)limit;
    return read();
  }
  // After the last command line's output (the channel closed, "exit" sent).
  virtual void finish() {}

  // The prompt line the last read ended at ("" before any did): a read that
  // comes back to it after its command's echo is over without a quiet wait.
  std::string prompt;
  ReadBounds bounds;
  // Set once a read stopped at a bound or at a question: why. Nothing more
  // is typed into this login; the run closes it.
  std::optional<std::string> stopped;
};

// A read whose output ends with a line that looks like a prompt, but not the
// device's known prompt after the command's echo, is over once the channel
// then stays quiet this long; output that follows was not the prompt after all.
inline constexpr std::chrono::milliseconds kPromptQuiet{300};

// Sends one command line; the read that follows waits for its answer.
base::Status send_cli_line(CliTransport& t, std::string_view line);

// How long a read waits for the prompt.
struct PromptWait {
  int quiet_rounds = 80;            // quiet reads (100 ms apart) before giving up
  bool config_end = false;          // a configuration listing: wait for its end mark
  const std::string* command = nullptr;  // the line whose output this is
  bool password_prompt = false;     // a password prompt ends the read too
  bool question_ends = false;       // a confirmation question ends it once quiet
};

// Reads and answers the pager until the output comes back to the device's
// known prompt after the command's echo, reaches another prompt line that
// stays quiet for kPromptQuiet, the device ends the stream or stays quiet too
// long (two quiet reads past a prompt, or the wait's rounds, where the quiet
// probe does not apply); the decoded output. The prompt it ended at becomes
// the connection's known prompt. A read failure before any output is the error.
// Reads that carry no text count as quiet; output beyond the bounds' bytes,
// or data still coming past their time, ends the read with `stopped` set.
base::Result<std::string> read_until_prompt(CliTransport& t, const PromptWait& wait);

// After a commit: reads until the outcome is known, nudging the device once
// with an empty line when it stays unconfirmed.
base::Result<std::string> wait_for_commit_result(CliTransport& t);

inline constexpr const char* kEnablePasswordMissing =
    "设备要求输入 enable 密码，但该设备的 SSH 设置中没有 enable 密码；请在设备的 SSH 设置中填写 enable 密码。";

// The part of a run after the login.
struct CliScript {
  std::string log_tag;  // "[SSH]", "[Telnet]"
  bool log_setup = true;
  std::string ip;
  std::string command;
  std::optional<std::vector<std::string>> pre_commands;
  int setup_rounds = 20;
  bool setup_failures_end_run = false;
  int command_rounds = 80;
  bool commit_dialogue = false;  // a commit line waits for its outcome
  // Answers the password prompt after a script's own "enable" line; without
  // one the run stops there rather than send the next line as the password.
  std::optional<std::string> enable_password;
};

// The setup commands, then every command line sent, read to its prompt and
// judged; the outputs put together into the run's result.
base::Result<SshExecutionResult> run_cli_script(CliTransport& t, const CliScript& script);

// The two halves of a run, for a session that runs several command texts:
// the setup commands once (built for `command`, which may be several texts
// joined), then each command text on its own.
base::Status run_cli_setup(CliTransport& t, const CliScript& script, std::string_view command);
base::Result<SshExecutionResult> run_cli_command(CliTransport& t, const CliScript& script,
                                                 const std::string& command);

}  // namespace device
