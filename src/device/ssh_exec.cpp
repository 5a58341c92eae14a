#include "device/ssh_exec.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>

#include "base/ids.h"
#include "base/log.h"
#include "base/text.h"
#include "device/cli_rules.h"
#include "device/cli_run.h"
#include "device/decode.h"
#include "device/login_fields.h"
#include "device/ssh_internal.h"

namespace device {
namespace {

using namespace std::chrono_literals;
constexpr int kShellTimeoutMs = 500;
constexpr int kLoginTimeoutMs = 60000;
constexpr size_t kMaxSeriesSteps = 100;
constexpr uint64_t kMaxSeriesPauseMs = 10000;
constexpr size_t kChunk = 8192;

SshExecutionResult make_result(const std::string& ip) {
  SshExecutionResult r;
  r.ip = ip;
  return r;
}

// A PTY shell channel as a command-line connection; reads wait at most the
// shell timeout, or less where the caller asks.
class ShellChannel : public CliTransport {
 public:
  ShellChannel(LIBSSH2_SESSION* s, LIBSSH2_CHANNEL* ch) : s_(s), ch_(ch) {}

  base::Status send_line(std::string_view text) override {
    // The same removal as for one command line, CR, LF and TAB included.
    std::string line;
    for (char c : strip_terminal_controls(text))
      if (c != '\r' && c != '\n') line += c;
    line += '\r';
    // libssh2 sends each write before returning; its "flush" would discard
    // unread output, so nothing more is done for the outgoing side.
    if (!ssh_write_all(ch_, line)) return base::err("Failed to write command");
    return {};
  }
  void send_raw(std::string_view bytes) override { ssh_write_all(ch_, bytes); }
  CliRead read() override { return read_for(kShellTimeoutMs); }
  CliRead read_within(std::chrono::milliseconds limit) override {
    auto ms = static_cast<int>(std::clamp<int64_t>(limit.count(), 1, kShellTimeoutMs));
    CliRead r = read_for(ms);
    libssh2_session_set_timeout(s_, kShellTimeoutMs);
    return r;
  }
  void finish() override { libssh2_channel_close(ch_); }

 private:
  CliRead read_for(int timeout_ms) {
    libssh2_session_set_timeout(s_, timeout_ms);
    ssize_t n = libssh2_channel_read(ch_, chunk_.data(), chunk_.size());
    if (n > 0) return CliRead::data(std::string(chunk_.data(), static_cast<size_t>(n)));
    if (n == 0) return CliRead::end();
    std::string message = ssh_last_error(s_);
    if (is_timeout_error(n == LIBSSH2_ERROR_TIMEOUT || n == LIBSSH2_ERROR_EAGAIN, message))
      return CliRead::quiet();
    return CliRead::failed("Failed to read from channel: " + message);
  }

  LIBSSH2_SESSION* s_;
  LIBSSH2_CHANNEL* ch_;
  std::array<char, kChunk> chunk_{};
};

// A channel of its own beside the connection's (exec steps of a series).
struct ChannelGuard {
  LIBSSH2_CHANNEL* channel = nullptr;
  ChannelGuard() = default;
  ChannelGuard(const ChannelGuard&) = delete;
  ChannelGuard& operator=(const ChannelGuard&) = delete;
  ~ChannelGuard() {
    if (channel) libssh2_channel_free(channel);
  }
};

// A read that asks a question is over once the device has been quiet this long.
constexpr auto kQuestionQuiet = 1s;

// Exec mode on a new channel kept in `ch` (freed by its owner). A read past
// the bounds, or a read ending at a question, ends with what came so far.
base::Result<SshExecutionResult> run_exec_on(SshConn& c, LIBSSH2_CHANNEL*& ch, const std::string& ip,
                                             const std::string& command, const ReadBounds& bounds,
                                             std::optional<std::string>* stopped_at = nullptr) {
  LIBSSH2_SESSION* s = c.session;
  libssh2_session_set_timeout(s, kLoginTimeoutMs);
  ch = libssh2_channel_open_session(s);
  if (!ch) return base::err("Failed to create channel for " + ip);
  if (libssh2_channel_exec(ch, command.c_str()) != 0) return base::err("Failed to execute command on " + ip);

  // Both streams are read in turn without blocking, so a full stderr window
  // never stalls the stdout read.
  std::string out, err;
  bool stderr_open = true;
  char buf[kChunk];
  libssh2_session_set_blocking(s, 0);
  const auto start = std::chrono::steady_clock::now();
  auto last_data = start;
  const bool read_only = is_read_command(command);
  std::optional<std::string> stopped;
  while (true) {
    bool got = false;
    ssize_t n = libssh2_channel_read_ex(ch, 0, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
      got = true;
    } else if (n < 0 && n != LIBSSH2_ERROR_EAGAIN) {
      libssh2_session_set_blocking(s, 1);
      return base::err("Failed to read stdout from " + ip);
    }
    if (stderr_open) {
      ssize_t m = libssh2_channel_read_ex(ch, SSH_EXTENDED_DATA_STDERR, buf, sizeof buf);
      if (m > 0) {
        err.append(buf, static_cast<size_t>(m));
        got = true;
      } else if (m < 0 && m != LIBSSH2_ERROR_EAGAIN) {
        stderr_open = false;  // what was read stands
      }
    }
    auto now = std::chrono::steady_clock::now();
    if (got) {
      last_data = now;
      if (out.size() + err.size() > bounds.max_bytes) stopped = output_bound_text(bounds.max_bytes);
      else if (now - start >= bounds.max_time) stopped = time_bound_text(bounds.max_time);
      if (stopped) break;
      continue;
    }
    if (libssh2_channel_eof(ch)) break;
    if (read_only && now - last_data >= kQuestionQuiet)
      if (auto question = ends_at_confirmation_question(decode_device_output(
              std::string_view(out).substr(out.size() > kChunk ? out.size() - kChunk : 0)))) {
        stopped = question_text(*question);
        break;
      }
    if (now - last_data > bounds.exec_silence) {
      libssh2_session_set_blocking(s, 1);
      return base::err("Failed to read stdout from " + ip);
    }
    int dir = libssh2_session_block_directions(s);
    wait_socket(c.fd.get(), (dir & LIBSSH2_SESSION_BLOCK_INBOUND) || dir == 0,
                (dir & LIBSSH2_SESSION_BLOCK_OUTBOUND) != 0, 100ms);
  }
  libssh2_session_set_blocking(s, 1);
  int status = 0;
  if (!stopped) {
    if (libssh2_channel_wait_closed(ch) != 0) return base::err(ssh_last_error(s));
    status = libssh2_channel_get_exit_status(ch);
  }

  std::string out_text = decode_device_output(out);
  std::string err_text = decode_device_output(err);
  std::string o = base::trim_unicode(out_text), e = base::trim_unicode(err_text);
  std::string output = e.empty() ? o : o.empty() ? e : o + "\n" + e;
  auto cli_error = contains_cli_error(output);
  SshExecutionResult r = make_result(ip);
  if (stopped) {
    // The device goes on: its command is left to the closing connection.
    if (stopped_at) *stopped_at = stopped;
    r.error = stopped;
    r.success = false;
  } else if (status != 0) {
    r.error = cli_error ? *cli_error : "Command exited with status " + std::to_string(status);
    r.success = false;
  } else {
    r.error = cli_error;
    r.success = !cli_error.has_value();
  }
  r.output = output;
  r.raw_output = output;
  r.command_logs.push_back(SshCommandLog{command, r.success, output, out_text + err_text, r.error});
  r.timestamp = base::local_time_text();
  return r;
}

// Opens the PTY shell on the connection's channel, reads the banner and
// runs the enable dialogue; the shell's session timeout is set. Answers the
// prompt the shell is at ("" when none was seen).
base::Result<std::string> open_shell(SshConn& c, const std::string& ip, const std::optional<std::string>& enable_password,
                                     const ReadBounds& bounds) {
  LIBSSH2_SESSION* s = c.session;
  c.channel = libssh2_channel_open_session(s);
  if (!c.channel) return base::err("Failed to create channel for " + ip);
  if (libssh2_channel_request_pty_ex(c.channel, "xterm-256color", 14, nullptr, 0, 160, 40, 0, 0) != 0)
    return base::err("Failed to request PTY");
  if (libssh2_channel_shell(c.channel) != 0) return base::err("Failed to start shell");
  base::log_line("[SSH]", "Shell 已启动，等待提示符...");
  libssh2_session_set_timeout(s, kShellTimeoutMs);
  ShellChannel shell(s, c.channel);
  shell.bounds = bounds;

  (void)read_until_prompt(shell, PromptWait{60});  // banner: failures do not matter
  if (shell.stopped) return base::err(*shell.stopped);

  if (enable_password) {
    std::string enable = base::trim_unicode(*enable_password);
    if (!enable.empty()) {
      base::log_line("[SSH]", "进入 enable 视图");
      const std::string enable_line = "enable";
      TESS_TRY(send_cli_line(shell, enable_line));
      // The password prompt ends the read at once: nothing follows it until it is answered.
      TESS_ASSIGN(std::string t, read_until_prompt(shell, PromptWait{20, false, &enable_line, true}));
      if (shell.stopped) return base::err(*shell.stopped);
      // The password goes out only when the reply ends with a password prompt.
      if (ends_with_password_prompt(t)) {
        TESS_TRY(send_cli_line(shell, enable));
        TESS_ASSIGN(std::string reply, read_until_prompt(shell, PromptWait{30}));
        if (shell.stopped) return base::err(*shell.stopped);
        if (enable_refused(reply)) return base::err("Enable authentication failed");
      }
    }
  }
  return shell.prompt;
}

CliScript shell_script(const std::string& ip, const std::string& command,
                       const std::optional<std::vector<std::string>>& pre_commands) {
  return CliScript{.log_tag = "[SSH]",
                   .log_setup = true,
                   .ip = ip,
                   .command = command,
                   .pre_commands = pre_commands,
                   .setup_rounds = 20,
                   .setup_failures_end_run = false,
                   .command_rounds = 80,
                   .commit_dialogue = true};
}

base::Result<SshExecutionResult> run_shell(SshConn& c, const SshConfig& cfg, const ReadBounds& bounds) {
  TESS_ASSIGN(std::string prompt, open_shell(c, cfg.ip, cfg.enable_password, bounds));
  ShellChannel shell(c.session, c.channel);
  shell.prompt = std::move(prompt);
  shell.bounds = bounds;
  CliScript script = shell_script(cfg.ip, cfg.command, cfg.pre_commands);
  if (cfg.enable_password) script.enable_password = base::trim_unicode(*cfg.enable_password);
  return run_cli_script(shell, script);
}

SshExecutionMode series_step_mode(const SshSeriesConfig& cfg, const std::string& command) {
  SshConfig one;
  one.command = command;
  one.pre_commands = cfg.pre_commands;
  one.execution_mode = cfg.execution_mode;
  return resolve_execution_mode(one);
}

}  // namespace

SshExecutionMode resolve_execution_mode(const SshConfig& cfg) {
  if (cfg.execution_mode != SshExecutionMode::Auto) return cfg.execution_mode;
  if (cfg.pre_commands)
    for (const auto& p : *cfg.pre_commands)
      if (!base::trim_unicode(p).empty()) return SshExecutionMode::Shell;
  auto lines = split_command_lines(cfg.command);
  if (lines.empty()) return SshExecutionMode::Exec;
  if (lines.size() >= 2) return SshExecutionMode::Shell;
  return needs_interactive_shell(lines[0]) ? SshExecutionMode::Shell : SshExecutionMode::Exec;
}

// A device's own time-out (seconds) also bounds how long its remote command
// may stay silent, so a hung device ends its run (and a Stop waiting for it)
// within that time.
static ReadBounds with_device_timeout(ReadBounds bounds, std::optional<uint64_t> timeout_seconds) {
  if (timeout_seconds)
    bounds.exec_silence = std::min<std::chrono::milliseconds>(
        bounds.exec_silence, std::chrono::seconds(std::max<uint64_t>(*timeout_seconds, 1)));
  return bounds;
}

base::Result<SshExecutionResult> execute_ssh_command(const SshConfig& cfg,
                                                     const std::filesystem::path& data_dir,
                                                     const ReadBounds& bounds) {
  TESS_TRY(check_login_fields(cfg));
  SshLoginFields fields{cfg.ip, cfg.port, cfg.username, cfg.password, cfg.private_key, cfg.timeout};
  TESS_ASSIGN(auto conn, connect_ssh_executor(fields, "SSH", data_dir));
  base::log_line("[SSH]", "认证成功，开始执行命令...");
  if (resolve_execution_mode(cfg) == SshExecutionMode::Shell) {
    base::log_line("[SSH]", "使用交互式 shell 执行");
    return run_shell(*conn, cfg, bounds);
  }
  base::log_line("[SSH]", "使用标准 exec 执行");
  return run_exec_on(*conn, conn->channel, cfg.ip, cfg.command, with_device_timeout(bounds, cfg.timeout));
}

base::Result<SshSeriesResult> execute_ssh_series(const SshSeriesConfig& cfg, const std::filesystem::path& data_dir,
                                                 const std::function<void(const SshSeriesStepResult&)>& on_step,
                                                 const ReadBounds& bounds) {
  TESS_TRY(check_login_fields(cfg));
  if (cfg.steps.size() > kMaxSeriesSteps)
    return base::err("命令序列最多 " + std::to_string(kMaxSeriesSteps) + " 条");
  for (const auto& step : cfg.steps)
    if (step.pause_ms > kMaxSeriesPauseMs)
      return base::err("命令间隔不能超过 " + std::to_string(kMaxSeriesPauseMs) + " ms");
  SshSeriesResult out;
  out.ip = cfg.ip;
  if (cfg.steps.empty()) {
    out.timestamp = base::local_time_text();
    return out;
  }

  SshLoginFields fields{cfg.ip, cfg.port, cfg.username, cfg.password, cfg.private_key, std::nullopt};
  TESS_ASSIGN(auto conn, connect_ssh_executor(fields, "SSH", data_dir));
  base::log_line("[SSH]", "认证成功，开始执行 " + std::to_string(cfg.steps.size()) + " 条命令...");

  // One shell for every text that needs one, set up once for all of them.
  std::string shell_texts;
  for (const auto& step : cfg.steps)
    if (series_step_mode(cfg, step.command) == SshExecutionMode::Shell) shell_texts += step.command + "\n";
  std::optional<ShellChannel> shell;
  std::optional<std::string> shell_error;  // the shell is gone: later shell texts end the same way
  // A read stopped at a bound or a question: nothing more goes to this login.
  std::optional<std::string> login_closed;

  for (size_t i = 0; i < cfg.steps.size(); ++i) {
    const auto& step = cfg.steps[i];
    if (i > 0 && step.pause_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(step.pause_ms));
    SshSeriesStepResult done;
    done.index = i;
    done.command = step.command;
    base::Result<SshExecutionResult> r = base::err(std::string());
    if (login_closed) {
      r = base::err(*login_closed);
    } else if (series_step_mode(cfg, step.command) == SshExecutionMode::Exec) {
      base::log_line("[SSH]", "使用标准 exec 执行");
      ChannelGuard channel;
      r = run_exec_on(*conn, channel.channel, cfg.ip, step.command, bounds, &login_closed);
    } else {
      if (!shell && !shell_error) {
        base::log_line("[SSH]", "使用交互式 shell 执行");
        auto opened = open_shell(*conn, cfg.ip, cfg.enable_password, bounds);
        if (opened.ok()) {
          shell.emplace(conn->session, conn->channel);
          shell->bounds = bounds;
          shell->prompt = std::move(opened).value();
          (void)run_cli_setup(*shell, shell_script(cfg.ip, shell_texts, cfg.pre_commands), shell_texts);
        } else {
          shell_error = opened.error();
        }
      }
      if (shell_error) {
        r = base::err(*shell_error);
      } else {
        r = run_cli_command(*shell, shell_script(cfg.ip, step.command, cfg.pre_commands), step.command);
        if (!r.ok()) shell_error = r.error();
        if (shell->stopped) login_closed = shell->stopped;
      }
    }
    if (r.ok()) done.result = std::move(r).value();
    else done.error = r.error();
    if (on_step) on_step(done);
    out.steps.push_back(std::move(done));
  }
  if (shell && !shell_error && !login_closed) shell->finish();
  out.timestamp = base::local_time_text();
  return out;
}

}  // namespace device
