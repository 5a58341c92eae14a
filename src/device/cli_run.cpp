#include "device/cli_run.h"

#include <chrono>
#include <thread>
#include <utility>

#include "base/ids.h"
#include "base/log.h"
#include "base/text.h"
#include "device/cli_rules.h"
#include "device/decode.h"

namespace device {

namespace {

using namespace std::chrono_literals;

void pause(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

// The raw output of one command, decoded again only after it grew: the quiet
// rounds look at the same text many times.
class Output {
 public:
  void append(std::string_view bytes) { bytes_.append(bytes); }
  bool empty() const { return bytes_.empty(); }
  size_t size() const { return bytes_.size(); }
  const std::string& text() {
    if (decoded_size_ != bytes_.size()) {
      decoded_ = decode_device_output(bytes_);
      decoded_size_ = bytes_.size();
    }
    return decoded_;
  }
  // What the checks after each read look at: the whole text while it is
  // small, then only its end (a prompt or a pager is on the last lines), so
  // a long listing is not decoded again after every read.
  std::string tail() {
    constexpr size_t kTail = 64 * 1024;
    if (bytes_.size() <= kTail) return text();
    size_t from = bytes_.size() - kTail;
    for (int i = 0; i < 3 && (static_cast<unsigned char>(bytes_[from]) & 0xC0) == 0x80; ++i) ++from;
    return decode_device_output(std::string_view(bytes_).substr(from));
  }

 private:
  std::string bytes_;
  std::string decoded_;
  size_t decoded_size_ = 0;
};

// Answers a pager prompt in the piece just read.
void answer_pager(CliTransport& t, std::string_view piece) {
  if (is_pager_prompt(decode_device_output(piece))) t.send_raw(" ");
}

// The bounds of one command's read, from its start.
class Budget {
 public:
  explicit Budget(CliTransport& t) : t_(t), start_(std::chrono::steady_clock::now()) {}
  // After data arrived: true (with `stopped` set) once the read must end.
  bool spent(const Output& out) {
    if (out.size() > t_.bounds.max_bytes) {
      t_.stopped = output_bound_text(t_.bounds.max_bytes);
      return true;
    }
    if (std::chrono::steady_clock::now() - start_ >= t_.bounds.max_time) {
      t_.stopped = time_bound_text(t_.bounds.max_time);
      return true;
    }
    return false;
  }

 private:
  CliTransport& t_;
  std::chrono::steady_clock::time_point start_;
};

// One read as the waits count it: data without text is quiet.
CliRead counted(CliRead r) {
  if (r.kind != CliRead::Kind::Data) return r;
  r.bytes = text_bytes(r.bytes);
  if (r.bytes.empty() && !r.last) return CliRead::quiet();
  return r;
}

std::string size_text(uint64_t bytes) {
  if (bytes >= (1ull << 20) && bytes % (1ull << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes >= (1ull << 10) && bytes % (1ull << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

std::string duration_text(std::chrono::milliseconds d) {
  auto ms = d.count();
  if (ms >= 60000 && ms % 60000 == 0) return std::to_string(ms / 60000) + " min";
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

}  // namespace

std::string output_bound_text(uint64_t max_bytes) { return "output larger than " + size_text(max_bytes) + "; stopped"; }
std::string time_bound_text(std::chrono::milliseconds max_time) {
  return "device kept sending for " + duration_text(max_time) + "; stopped";
}
std::string silent_device_text(std::chrono::milliseconds quiet) {
  return "device sent nothing for " + duration_text(quiet) + "; stopped";
}
std::string question_text(std::string_view question) {
  return "device asked a question during a read; nothing was answered and the login was closed: " +
         std::string(question);
}

std::string text_bytes(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes)
    if (c != '\0') out += c;
  return out;
}

base::Status send_cli_line(CliTransport& t, std::string_view line) { return t.send_line(line); }

namespace {

// True when a line of the output echoes the command and the output then ends
// with the connection's known prompt: the device has answered and is back.
bool back_at_known_prompt(const CliTransport& t, const PromptWait& wait, const std::string& text) {
  if (t.prompt.empty() || !wait.command) return false;
  const std::string command = base::ascii_lower(base::trim_unicode(*wait.command));
  if (command.empty()) return false;
  auto lines = base::text_lines(text);
  // The last non-blank line is the prompt; the echo comes before it.
  size_t last = lines.size();
  while (last > 0 && base::trim_unicode(lines[last - 1]).empty()) --last;
  if (last == 0 || base::trim_unicode(lines[last - 1]) != t.prompt) return false;
  for (size_t i = 0; i + 1 < last; ++i) {
    std::string l = base::ascii_lower(base::trim_unicode(lines[i]));
    if (l.size() >= command.size() && l.ends_with(command)) return true;
  }
  return false;
}

// The read ends: a prompt it ended at is the one the next read comes back to.
std::string ended(CliTransport& t, const std::string& text) {
  if (ends_with_prompt(text)) t.prompt = last_nonblank_line(text);
  return text;
}

}  // namespace

base::Result<std::string> read_until_prompt(CliTransport& t, const PromptWait& wait) {
  Output out;
  Budget budget(t);
  bool data_seen = false;
  // The output ends with a prompt: the next read only checks that it stays quiet.
  bool at_prompt = false;
  int idle = 0;
  while (true) {
    CliRead r = counted(at_prompt ? t.read_within(kPromptQuiet) : t.read());
    const bool probed = std::exchange(at_prompt, false);
    switch (r.kind) {
      case CliRead::Kind::Data:
        out.append(r.bytes);
        if (r.last || budget.spent(out)) return out.text();
        if (!r.bytes.empty()) answer_pager(t, r.bytes);
        {
          const std::string view = out.tail();
          at_prompt = output_reached_prompt(view, wait.config_end);
          if (at_prompt && back_at_known_prompt(t, wait, view)) return out.text();
          if (wait.password_prompt && ends_with_password_prompt(view)) return out.text();
        }
        data_seen = true;
        idle = 0;
        continue;
      case CliRead::Kind::End:
        return out.text();
      case CliRead::Kind::Failed:
        // What arrived before stands, if anything did.
        if (out.empty()) return base::err(r.message);
        return out.text();
      case CliRead::Kind::Fatal:
        return base::err(r.message);
      case CliRead::Kind::Quiet:
        if (probed) return ended(t, out.text());
        break;
    }
    ++idle;
    if (data_seen && idle >= 2) {
      const std::string& text = out.text();
      if (output_reached_prompt(text, wait.config_end)) return ended(t, text);
      if (wait.command && check_config_output_complete(*wait.command, text)) return text;
      if (wait.config_end && display_config_output_complete(text)) return text;
      if (wait.question_ends && ends_at_confirmation_question(text)) return text;
    }
    if (idle > wait.quiet_rounds) return out.text();
    pause(100ms);
  }
}

base::Result<std::string> wait_for_commit_result(CliTransport& t) {
  Output out;
  Budget budget(t);
  bool data_seen = false, nudged = false;
  int idle = 0, prompt_count = 0;
  auto decided = [](const std::string& text) {
    auto k = check_commit_result(text).kind;
    return k == CommitOutcomeKind::Confirmed || k == CommitOutcomeKind::Failed;
  };
  while (true) {
    CliRead r = counted(t.read());
    if (r.kind == CliRead::Kind::Data) {
      out.append(r.bytes);
      if (budget.spent(out)) return out.text();
      if (!r.bytes.empty()) answer_pager(t, r.bytes);
      const std::string& text = out.text();
      if (r.last || decided(text)) return text;
      if (is_prompt_line(last_nonblank_line(text))) prompt_count = 1;
      data_seen = true;
      idle = 0;
      continue;
    }
    if (r.kind == CliRead::Kind::End) return out.text();
    if (r.kind == CliRead::Kind::Failed) {
      if (out.empty()) return base::err(r.message);
      return out.text();
    }
    if (r.kind == CliRead::Kind::Fatal) return base::err(r.message);
    if (data_seen) {
      const std::string& text = out.text();
      if (decided(text)) return text;
      if (ends_with_prompt(text) && ++prompt_count > 19) return text;
      if (idle >= 19 && !nudged && check_commit_result(text).kind == CommitOutcomeKind::Unconfirmed) {
        TESS_TRY(send_cli_line(t, ""));
        nudged = true;
      }
    }
    if (idle > 1799) return out.text();
    pause(100ms);
    ++idle;
  }
}

namespace {
bool is_enable_line(std::string_view line) {
  const std::string l = base::ascii_lower(base::trim_unicode(line));
  return l == "enable" || l.starts_with("enable ");
}
}  // namespace

base::Status run_cli_setup(CliTransport& t, const CliScript& script, std::string_view command) {
  for (const auto& p : build_setup_commands(script.pre_commands, command)) {
    if (script.log_setup) base::log_line(script.log_tag, "发送前置命令: " + p);
    TESS_TRY(send_cli_line(t, p));
    auto read = read_until_prompt(t, PromptWait{script.setup_rounds, false, &p});
    if (t.stopped) return base::err(*t.stopped);
    if (!read.ok() && script.setup_failures_end_run) return std::move(read).take_error();
  }
  return {};
}

base::Result<SshExecutionResult> run_cli_command(CliTransport& t, const CliScript& script,
                                                 const std::string& command) {
  if (t.stopped) return base::err(*t.stopped);
  SshExecutionResult r;
  r.ip = script.ip;
  auto lines = split_command_lines(command);
  if (lines.empty()) {
    r.error = "No command provided";
    r.timestamp = base::local_time_text();
    return r;
  }
  std::vector<std::string> kept;
  for (const auto& line : lines) {
    base::log_line(script.log_tag, "发送命令: " + line);
    TESS_TRY(send_cli_line(t, line));
    std::string out;
    if (script.commit_dialogue && is_commit_command(line)) {
      TESS_ASSIGN(out, wait_for_commit_result(t));
    } else if (classify_config_display(line) == ConfigDisplayKind::DisplayCurrentConfiguration) {
      TESS_ASSIGN(out, read_until_prompt(t, PromptWait{240, true, &line}));
    } else if (is_enable_line(line)) {
      TESS_ASSIGN(out, read_until_prompt(t, PromptWait{script.command_rounds, false, &line, true}));
    } else {
      PromptWait wait{script.command_rounds, false, &line};
      wait.question_ends = is_read_command(line);
      TESS_ASSIGN(out, read_until_prompt(t, wait));
    }
    // A read that asks a question gets no answer: nothing more goes to this login.
    if (!t.stopped && is_read_command(line))
      if (auto question = ends_at_confirmation_question(out)) t.stopped = question_text(*question);
    bool stop = false;
    std::optional<std::string> enable_error;
    if (t.stopped) {
      enable_error = t.stopped;
      stop = true;
    } else if (is_enable_line(line) && ends_with_password_prompt(out)) {
      if (script.enable_password && !script.enable_password->empty()) {
        base::log_line(script.log_tag, "回答 enable 密码");
        TESS_TRY(send_cli_line(t, *script.enable_password));
        TESS_ASSIGN(std::string reply, read_until_prompt(t, PromptWait{script.command_rounds, false, &line}));
        if (enable_refused(reply)) enable_error = "Enable authentication failed";
        out += reply;
        if (t.stopped) {
          enable_error = t.stopped;
          stop = true;
        }
      } else {
        enable_error = kEnablePasswordMissing;
        stop = true;
      }
    }
    SshCommandLog log = evaluate_command_output(line, out);
    if (t.stopped) log.error.reset();  // the stop is this line's error
    if (enable_error && !log.error) {
      log.error = enable_error;
      log.success = false;
    }
    r.command_logs.push_back(std::move(log));
    if (!base::trim_unicode(out).empty()) kept.push_back(out);
    // The device waits for a password: the next line must not become it.
    if (stop) break;
  }

  auto [raw, output, cli_error] = combine_command_outputs(kept, lines);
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

base::Result<SshExecutionResult> run_cli_script(CliTransport& t, const CliScript& script) {
  TESS_TRY(run_cli_setup(t, script, script.command));
  TESS_ASSIGN(auto r, run_cli_command(t, script, script.command));
  // No command line: the run ends without closing the channel first; a
  // stopped read leaves the login to be closed as it is.
  if (!split_command_lines(script.command).empty() && !t.stopped) t.finish();
  return r;
}

}  // namespace device
