#include "device/ssh_exec.h"

#include <chrono>
#include <thread>

#include "base/ids.h"
#include "base/log.h"
#include "base/text.h"
#include "device/cli_rules.h"
#include "device/decode.h"
#include "device/ssh_internal.h"

namespace device {
namespace {

using namespace std::chrono_literals;
constexpr int kShellTimeoutMs = 500;
constexpr size_t kChunk = 8192;

void pause(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

SshExecutionResult make_result(const std::string& ip) {
  SshExecutionResult r;
  r.ip = ip;
  return r;
}

base::Status send_shell_line(LIBSSH2_CHANNEL* ch, std::string_view text) {
  // The same removal as for one command line, CR, LF and TAB included.
  std::string line;
  for (char c : strip_terminal_controls(text))
    if (c != '\r' && c != '\n') line += c;
  line += '\r';
  if (!ssh_write_all(ch, line)) return base::err("Failed to write command");
  // libssh2 sends each write before returning; its "flush" would discard
  // unread output, so nothing more is done for the outgoing side.
  pause(150ms);
  return {};
}

bool ends_with_password_prompt(std::string_view text) {
  std::string last = base::ascii_lower(last_nonblank_line(text));
  for (std::string_view colon : {":", "：", ""}) {
    if (!last.ends_with(colon)) continue;
    std::string_view head(last.data(), last.size() - colon.size());
    for (std::string_view word : {"password", "passwd", "密码"})
      if (head.ends_with(word)) return true;
  }
  return false;
}

void answer_pager(LIBSSH2_CHANNEL* ch, std::string_view chunk) {
  if (is_pager_prompt(decode_device_output(chunk))) ssh_write_all(ch, " ");
}

// One command's shell reads: the raw bytes so far, the pager answered as it
// shows, and the end, which restores the shell read timeout.
struct ShellReads {
  LIBSSH2_SESSION* s;
  LIBSSH2_CHANNEL* ch;
  std::string buffer;
  char chunk[kChunk];
  // The decoded buffer, redone only after the buffer grew: the idle rounds
  // look at the same text many times.
  mutable std::string decoded;
  mutable size_t decoded_size = 0;

  // Bytes appended (> 0), end of stream (0) or the libssh2 error (< 0).
  ssize_t next() {
    ssize_t n = libssh2_channel_read(ch, chunk, sizeof chunk);
    if (n > 0) {
      buffer.append(chunk, static_cast<size_t>(n));
      answer_pager(ch, std::string_view(chunk, static_cast<size_t>(n)));
    }
    return n;
  }
  // For an error from next(): whether it only means "nothing yet".
  bool timed_out(ssize_t n, std::string& message) const {
    message = ssh_last_error(s);
    return is_timeout_error(n == LIBSSH2_ERROR_TIMEOUT || n == LIBSSH2_ERROR_EAGAIN, message);
  }
  const std::string& text() const {
    if (decoded_size != buffer.size()) {
      decoded = decode_device_output(buffer);
      decoded_size = buffer.size();
    }
    return decoded;
  }
  base::Result<std::string> finish() {
    libssh2_session_set_timeout(s, kShellTimeoutMs);
    return text();
  }
  // A real read failure: what arrived before stands, if anything did.
  base::Result<std::string> failed(const std::string& message) {
    if (buffer.empty()) return base::err("Failed to read from channel: " + message);
    return finish();
  }
};

base::Result<std::string> read_ssh_until_prompt(LIBSSH2_SESSION* s, LIBSSH2_CHANNEL* ch, int rounds,
                                                bool wait_for_config_end,
                                                const std::string* command_line) {
  ShellReads reads{s, ch};
  bool data_seen = false;
  int idle = 0;
  while (true) {
    ssize_t n = reads.next();
    if (n > 0) {
      if (is_prompt_line(last_nonblank_line(reads.text()))) pause(200ms);
      data_seen = true;
      idle = 0;
      continue;
    }
    if (n == 0) return reads.finish();
    std::string message;
    if (!reads.timed_out(n, message)) return reads.failed(message);
    ++idle;
    if (data_seen && idle >= 2) {
      const std::string& t = reads.text();
      if (output_reached_prompt(t, wait_for_config_end)) return reads.finish();
      if (command_line && check_config_output_complete(*command_line, t)) return reads.finish();
      if (wait_for_config_end && display_config_output_complete(t)) return reads.finish();
    }
    if (idle > rounds) return reads.finish();
    pause(100ms);
  }
}

base::Result<std::string> wait_for_commit_result(LIBSSH2_SESSION* s, LIBSSH2_CHANNEL* ch) {
  ShellReads reads{s, ch};
  bool data_seen = false, nudged = false;
  int idle = 0, prompt_count = 0;
  auto decided = [](const std::string& t) {
    auto k = check_commit_result(t).kind;
    return k == CommitOutcomeKind::Confirmed || k == CommitOutcomeKind::Failed;
  };
  while (true) {
    ssize_t n = reads.next();
    if (n > 0) {
      const std::string& t = reads.text();
      if (decided(t)) return reads.finish();
      if (is_prompt_line(last_nonblank_line(t))) prompt_count = 1;
      data_seen = true;
      idle = 0;
      continue;
    }
    if (n == 0) return reads.finish();
    std::string message;
    if (!reads.timed_out(n, message)) return reads.failed(message);
    if (data_seen) {
      const std::string& t = reads.text();
      if (decided(t)) return reads.finish();
      if (ends_with_prompt(t) && ++prompt_count > 19) return reads.finish();
      if (idle >= 19 && !nudged && check_commit_result(t).kind == CommitOutcomeKind::Unconfirmed) {
        TESS_TRY(send_shell_line(ch, ""));
        nudged = true;
      }
    }
    if (idle > 1799) return reads.finish();
    pause(100ms);
    ++idle;
  }
}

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
  LIBSSH2_CHANNEL* ch = c.channel;

  (void)read_ssh_until_prompt(s, ch, 60, false, nullptr);  // banner: failures do not matter

  if (cfg.enable_password) {
    std::string enable = base::trim_unicode(*cfg.enable_password);
    if (!enable.empty()) {
      base::log_line("[SSH]", "进入 enable 视图");
      TESS_TRY(send_shell_line(ch, "enable"));
      TESS_ASSIGN(std::string t, read_ssh_until_prompt(s, ch, 20, false, nullptr));
      // The password goes out only when the reply ends with a password prompt.
      if (ends_with_password_prompt(t)) {
        TESS_TRY(send_shell_line(ch, enable));
        TESS_ASSIGN(std::string reply, read_ssh_until_prompt(s, ch, 30, false, nullptr));
        std::string l = base::ascii_lower(reply);
        for (const char* bad : {"invalid", "denied", "failed", "bad password", "incorrect"})
          if (l.find(bad) != std::string::npos) return base::err("Enable authentication failed");
      }
    }
  }

  for (const auto& p : build_setup_commands(cfg.pre_commands, cfg.command)) {
    base::log_line("[SSH]", "发送前置命令: " + p);
    TESS_TRY(send_shell_line(ch, p));
    (void)read_ssh_until_prompt(s, ch, 20, false, nullptr);
  }

  auto lines = split_command_lines(cfg.command);
  SshExecutionResult r = make_result(cfg.ip);
  if (lines.empty()) {
    r.error = "No command provided";
    r.timestamp = base::local_time_text();
    return r;
  }
  std::vector<std::string> raws;
  for (const auto& l : lines) {
    base::log_line("[SSH]", "发送命令: " + l);
    TESS_TRY(send_shell_line(ch, l));
    std::string out;
    if (is_commit_command(l)) {
      TESS_ASSIGN(out, wait_for_commit_result(s, ch));
    } else if (classify_config_display(l) == ConfigDisplayKind::DisplayCurrentConfiguration) {
      TESS_ASSIGN(out, read_ssh_until_prompt(s, ch, 240, true, &l));
    } else {
      TESS_ASSIGN(out, read_ssh_until_prompt(s, ch, 80, false, &l));
    }
    r.command_logs.push_back(evaluate_command_output(l, out));
    if (!base::trim_unicode(out).empty()) raws.push_back(out);
  }
  libssh2_channel_close(ch);

  auto [raw, output, cli_error] = combine_command_outputs(raws, lines);
  std::optional<std::string> log_error;
  for (const auto& log : r.command_logs)
    if (log.error) {
      log_error = log.error;
      break;
    }
  r.success = !cli_error && !log_error && !base::trim_unicode(output).empty();
  if (!r.success) r.error = log_error ? log_error : cli_error ? cli_error : std::string(kNoOutput);
  r.output = output;
  r.raw_output = raw;
  r.timestamp = base::local_time_text();
  return r;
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
  std::string l = base::ascii_lower(lines[0]);
  for (const char* p : {"show ", "display ", "dis ", "configure", "config", "edit", "set ", "delete ",
                        "deactivate ", "activate ", "commit", "rollback", "exit"})
    if (l.starts_with(p)) return SshExecutionMode::Shell;
  return SshExecutionMode::Exec;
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
