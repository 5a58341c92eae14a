#include "device/ssh_exec.h"

#include <array>
#include <chrono>

#include "base/ids.h"
#include "base/log.h"
#include "base/text.h"
#include "device/cli_rules.h"
#include "device/cli_run.h"
#include "device/decode.h"
#include "device/ssh_internal.h"

namespace device {
namespace {

using namespace std::chrono_literals;
constexpr int kShellTimeoutMs = 500;
constexpr size_t kChunk = 8192;

SshExecutionResult make_result(const std::string& ip) {
  SshExecutionResult r;
  r.ip = ip;
  return r;
}

// A PTY shell channel as a command-line connection; reads wait at most the
// session's shell timeout.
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
  CliRead read() override {
    ssize_t n = libssh2_channel_read(ch_, chunk_.data(), chunk_.size());
    if (n > 0) return CliRead::data(std::string(chunk_.data(), static_cast<size_t>(n)));
    if (n == 0) return CliRead::end();
    std::string message = ssh_last_error(s_);
    if (is_timeout_error(n == LIBSSH2_ERROR_TIMEOUT || n == LIBSSH2_ERROR_EAGAIN, message))
      return CliRead::quiet();
    return CliRead::failed("Failed to read from channel: " + message);
  }
  void finish() override { libssh2_channel_close(ch_); }

 private:
  LIBSSH2_SESSION* s_;
  LIBSSH2_CHANNEL* ch_;
  std::array<char, kChunk> chunk_{};
};

base::Result<SshExecutionResult> run_exec(SshConn& c, const SshConfig& cfg) {
  LIBSSH2_SESSION* s = c.session;
  c.channel = libssh2_channel_open_session(s);
  if (!c.channel) return base::err("Failed to create channel for " + cfg.ip);
  if (libssh2_channel_exec(c.channel, cfg.command.c_str()) != 0)
    return base::err("Failed to execute command on " + cfg.ip);

  // Both streams are read in turn without blocking, so a full stderr window
  // never stalls the stdout read.
  std::string out, err;
  bool stderr_open = true;
  char buf[kChunk];
  libssh2_session_set_blocking(s, 0);
  auto last_data = std::chrono::steady_clock::now();
  while (true) {
    bool got = false;
    ssize_t n = libssh2_channel_read_ex(c.channel, 0, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
      got = true;
    } else if (n < 0 && n != LIBSSH2_ERROR_EAGAIN) {
      libssh2_session_set_blocking(s, 1);
      return base::err("Failed to read stdout from " + cfg.ip);
    }
    if (stderr_open) {
      ssize_t m = libssh2_channel_read_ex(c.channel, SSH_EXTENDED_DATA_STDERR, buf, sizeof buf);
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
      continue;
    }
    if (libssh2_channel_eof(c.channel)) break;
    if (now - last_data > 60s) {
      libssh2_session_set_blocking(s, 1);
      return base::err("Failed to read stdout from " + cfg.ip);
    }
    int dir = libssh2_session_block_directions(s);
    wait_socket(c.fd.get(), (dir & LIBSSH2_SESSION_BLOCK_INBOUND) || dir == 0,
                (dir & LIBSSH2_SESSION_BLOCK_OUTBOUND) != 0, 100ms);
  }
  libssh2_session_set_blocking(s, 1);
  if (libssh2_channel_wait_closed(c.channel) != 0) return base::err(ssh_last_error(s));
  int status = libssh2_channel_get_exit_status(c.channel);

  std::string out_text = decode_device_output(out);
  std::string err_text = decode_device_output(err);
  std::string o = base::trim_unicode(out_text), e = base::trim_unicode(err_text);
  std::string output = e.empty() ? o : o.empty() ? e : o + "\n" + e;
  auto cli_error = contains_cli_error(output);
  SshExecutionResult r = make_result(cfg.ip);
  if (status != 0) {
    r.error = cli_error ? *cli_error : "Command exited with status " + std::to_string(status);
    r.success = false;
  } else {
    r.error = cli_error;
    r.success = !cli_error.has_value();
  }
  r.output = output;
  r.raw_output = output;
  r.command_logs.push_back(SshCommandLog{cfg.command, r.success, output, out_text + err_text, r.error});
  r.timestamp = base::local_time_text();
  return r;
}

base::Result<SshExecutionResult> run_shell(SshConn& c, const SshConfig& cfg) {
  LIBSSH2_SESSION* s = c.session;
  c.channel = libssh2_channel_open_session(s);
  if (!c.channel) return base::err("Failed to create channel for " + cfg.ip);
  if (libssh2_channel_request_pty_ex(c.channel, "xterm-256color", 14, nullptr, 0, 160, 40, 0, 0) != 0)
    return base::err("Failed to request PTY");
  if (libssh2_channel_shell(c.channel) != 0) return base::err("Failed to start shell");
  base::log_line("[SSH]", "Shell 已启动，等待提示符...");
  libssh2_session_set_timeout(s, kShellTimeoutMs);
  ShellChannel shell(s, c.channel);

  (void)read_until_prompt(shell, PromptWait{60});  // banner: failures do not matter

  if (cfg.enable_password) {
    std::string enable = base::trim_unicode(*cfg.enable_password);
    if (!enable.empty()) {
      base::log_line("[SSH]", "进入 enable 视图");
      TESS_TRY(send_cli_line(shell, "enable"));
      TESS_ASSIGN(std::string t, read_until_prompt(shell, PromptWait{20}));
      // The password goes out only when the reply ends with a password prompt.
      if (ends_with_password_prompt(t)) {
        TESS_TRY(send_cli_line(shell, enable));
        TESS_ASSIGN(std::string reply, read_until_prompt(shell, PromptWait{30}));
        if (enable_refused(reply)) return base::err("Enable authentication failed");
      }
    }
  }

  const CliScript script{.log_tag = "[SSH]",
                         .log_setup = true,
                         .ip = cfg.ip,
                         .command = cfg.command,
                         .pre_commands = cfg.pre_commands,
                         .setup_rounds = 20,
                         .setup_failures_end_run = false,
                         .command_rounds = 80,
                         .commit_dialogue = true};
  return run_cli_script(shell, script);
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

base::Result<SshExecutionResult> execute_ssh_command(const SshConfig& cfg,
                                                     const std::filesystem::path& data_dir) {
  SshLoginFields fields{cfg.ip, cfg.port, cfg.username, cfg.password, cfg.private_key};
  TESS_ASSIGN(auto conn, connect_ssh_executor(fields, "SSH", data_dir));
  base::log_line("[SSH]", "认证成功，开始执行命令...");
  if (resolve_execution_mode(cfg) == SshExecutionMode::Shell) {
    base::log_line("[SSH]", "使用交互式 shell 执行");
    return run_shell(*conn, cfg);
  }
  base::log_line("[SSH]", "使用标准 exec 执行");
  return run_exec(*conn, cfg);
}

}  // namespace device
