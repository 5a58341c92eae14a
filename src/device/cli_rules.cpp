#include "device/cli_rules.h"

#include <array>

#include "base/text.h"

namespace device {
namespace {

using base::ascii_lower;
using base::text_lines;
using base::trim_unicode;

bool contains(std::string_view s, std::string_view sub) { return s.find(sub) != std::string_view::npos; }
bool starts_with(std::string_view s, std::string_view p) { return s.starts_with(p); }
bool ends_with(std::string_view s, std::string_view p) { return s.ends_with(p); }
bool is_blank(std::string_view line) { return trim_unicode(line).empty(); }

constexpr std::array<std::string_view, 3> kPagerExact = {"--More--", "---- More ----", "----more----"};
constexpr std::array<std::string_view, 6> kPagerIgnoreCase = {
    "---- more", "---(more", " press any key to continue", "press q to quit", "press q to break",
    "space for next page"};
constexpr std::string_view kPagerChinese = "按任意键继续";
constexpr std::array<std::string_view, 10> kCliErrors = {
    "syntax error",       "unknown command",  "missing argument", "invalid value",
    "error:",             "unrecognized command", "wrong parameter", "incomplete command",
    "invalid input",      "ambiguous command"};
// IOS-style answers: a line that starts with "%" and then one of these words
// ("% Incomplete command.", "% Bad mask"). Syslog lines ("%LINK-3-UPDOWN:")
// and banners ("% Authorized access only") name none of them.
constexpr std::array<std::string_view, 12> kPercentErrorWords = {
    "invalid",  "incomplete", "ambiguous", "unknown",       "unrecognized",      "bad ",
    "error",    "failed",     "not found", "access denied", "permission denied", "authorization failed"};
constexpr std::array<std::string_view, 3> kCommitSuccess = {"commit complete", "commit completed",
                                                            "commit succeeded"};
constexpr std::array<std::string_view, 3> kCommitFailure = {"commit failed", "commit error",
                                                            "configuration check-out failed"};
constexpr std::array<std::string_view, 5> kPagingOff = {
    "screen-length 0 temporary", "screen-length disable", "set cli screen-length 0",
    "terminal length 0", "terminal pager 0"};
constexpr std::array<std::string_view, 9> kConfigPrefixes = {
    "configure", "config", "edit", "set ", "delete ", "deactivate ", "activate ", "rollback", "exit"};
constexpr std::array<std::string_view, 13> kShellCommandPrefixes = {
    "show ", "display ", "dis ", "configure", "config", "edit", "set ", "delete ",
    "deactivate ", "activate ", "commit", "rollback", "exit"};
constexpr std::array<std::string_view, 3> kPasswordWords = {"password", "passwd", "密码"};
constexpr std::array<std::string_view, 5> kEnableRefusals = {"invalid", "denied", "failed",
                                                             "bad password", "incorrect"};
constexpr std::array<std::string_view, 6> kLoginRefusals = {
    "login incorrect", "authentication failed", "login invalid", "access denied",
    "bad password",    "login failed"};
constexpr std::array<std::string_view, 6> kUserNamePrompts = {"login:", "username:", "user name:",
                                                              "用户名", "用户名:", "用户名："};
constexpr std::array<std::string_view, 5> kLoginPasswordPrompts = {"password:", "passwd:", "密码",
                                                                   "密码:", "密码："};
constexpr std::array<std::string_view, 6> kListingEchoes = {
    "display current-configuration", "dis current-configuration", "display current",
    "dis current", "display cu", "dis cu"};

// Lines at every CR and every LF (the configuration-listing checks).
std::vector<std::string_view> split_cr_lf(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\r' || text[i] == '\n') {
      out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

std::vector<std::string> ascii_words(std::string_view s) {
  std::vector<std::string> words;
  std::string cur;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      if (!cur.empty()) words.push_back(std::move(cur)), cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) words.push_back(std::move(cur));
  return words;
}

// Decodes one code point of valid UTF-8 at i; advances i.
char32_t next_cp(std::string_view s, size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  if (i + len > s.size()) len = 1;
  char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

std::string strip_controls(std::string_view text, bool keep_line_ends) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t start = i;
    char32_t cp = next_cp(text, i);
    if (cp == '\r' || cp == '\n') {
      if (keep_line_ends) out += static_cast<char>(cp);
      continue;
    }
    if (cp == 0x1B) {
      if (i < text.size() && text[i] == '[') {
        ++i;
        while (i < text.size()) {
          char32_t c = next_cp(text, i);
          if (c >= 0x40 && c <= 0x7E) break;
        }
      }
      continue;  // a lone ESC goes; the next character is judged by itself
    }
    if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F)) continue;
    out.append(text.substr(start, i - start));
  }
  return out;
}

bool is_config_mode_command(std::string_view command) {
  std::string l = ascii_lower(trim_unicode(command));
  for (auto p : kConfigPrefixes) {
    if (starts_with(l, p)) return true;
    std::string_view bare = p;
    while (!bare.empty() && bare.back() == ' ') bare.remove_suffix(1);
    if (l == bare) return true;
  }
  return false;
}

bool equals_ignore_case(std::string_view a, std::string_view b) {
  return ascii_lower(a) == ascii_lower(b);
}

}  // namespace

bool is_pager_prompt(std::string_view text) {
  for (auto p : kPagerExact)
    if (contains(text, p)) return true;
  std::string lower = ascii_lower(text);
  for (auto p : kPagerIgnoreCase)
    if (contains(lower, p)) return true;
  return contains(text, kPagerChinese);
}

namespace {
// `lower_trimmed`: one trimmed, lower-cased line.
bool is_percent_error_line(std::string_view lower_trimmed) {
  if (!lower_trimmed.starts_with('%')) return false;
  std::string_view rest = lower_trimmed.substr(1);
  if (!rest.starts_with(' ')) return false;
  while (rest.starts_with(' ')) rest.remove_prefix(1);
  for (auto w : kPercentErrorWords)
    if (rest.starts_with(w)) return true;
  return false;
}
}  // namespace

std::optional<std::string> contains_cli_error(std::string_view text) {
  for (auto line : text_lines(text)) {
    std::string t = trim_unicode(line);
    std::string l = ascii_lower(t);
    for (auto p : kCliErrors)
      if (contains(l, p)) return t;
    if (is_percent_error_line(l)) return t;
  }
  return std::nullopt;
}

bool is_commit_command(std::string_view command) {
  return starts_with(ascii_lower(trim_unicode(command)), "commit");
}

CommitOutcome check_commit_result(std::string_view output) {
  std::string l = ascii_lower(output);
  for (auto p : kCommitSuccess)
    if (contains(l, p)) return {CommitOutcomeKind::Confirmed, {}};
  for (auto p : kCommitFailure) {
    if (!contains(l, p)) continue;
    if (auto e = contains_cli_error(output)) return {CommitOutcomeKind::Failed, *e};
    for (auto line : text_lines(output))
      if (!is_blank(line)) return {CommitOutcomeKind::Failed, trim_unicode(line)};
    return {CommitOutcomeKind::Failed, trim_unicode(output)};
  }
  if (auto e = contains_cli_error(output)) return {CommitOutcomeKind::Failed, *e};
  if (command_returned_to_prompt("commit", output)) return {CommitOutcomeKind::PromptReturned, {}};
  return {CommitOutcomeKind::Unconfirmed, {}};
}

bool is_prompt_line(std::string_view line) {
  if (line.empty() || line.size() > 120) return false;
  bool fallthrough = false;
  if (starts_with(line, "{")) {
    if (ends_with(line, "}") && !contains(line, " ")) return true;
    if (contains(line, "}[") && ends_with(line, "]")) return true;
    fallthrough = true;
  }
  if (!fallthrough && starts_with(line, "[")) {
    if (ends_with(line, "]")) return true;
    fallthrough = true;
  }
  if (!fallthrough && starts_with(line, "<") && ends_with(line, ">")) return true;
  char last = line.back();
  if (last == '#' || last == '>') {
    if (contains(line, "@") && !contains(line, " error")) return true;
    return !contains(line, " ");
  }
  return false;
}

std::string last_nonblank_line(std::string_view text) {
  auto lines = text_lines(text);
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    std::string t = trim_unicode(*it);
    if (!t.empty()) return t;
  }
  return {};
}

bool ends_with_prompt(std::string_view text) {
  std::string last = last_nonblank_line(text);
  return !last.empty() && is_prompt_line(last);
}

bool output_reached_prompt(std::string_view text, bool expect_config_end) {
  if (expect_config_end && !display_config_output_complete(text)) return false;
  return ends_with_prompt(text);
}

namespace {

// True when a line echoing `command` (alone, or after one of the prompt ends
// in `echo_after`) is later followed by a line that `is_end` accepts.
template <class IsEnd>
bool echo_then(std::string_view command, std::string_view output, std::array<std::string_view, 2> echo_after,
               IsEnd is_end) {
  std::string c = ascii_lower(trim_unicode(command));
  bool seen = false;
  for (auto line : text_lines(output)) {
    std::string t = trim_unicode(line);
    if (t.empty()) continue;
    std::string l = ascii_lower(t);
    if (l == c || ends_with(l, std::string(echo_after[0]) + c) || ends_with(l, std::string(echo_after[1]) + c)) {
      seen = true;
      continue;
    }
    if (seen && is_end(t)) return true;
  }
  return false;
}

}  // namespace

bool command_returned_to_prompt(std::string_view command, std::string_view output) {
  return echo_then(command, output, {"# ", "> "}, [](const std::string& t) { return is_prompt_line(t); });
}

bool echo_followed_by_angle_prompt(std::string_view command, std::string_view output) {
  return echo_then(command, output, {"> ", "] "},
                   [](const std::string& t) { return starts_with(t, "<") && ends_with(t, ">"); });
}

ConfigDisplayKind classify_config_display(std::string_view command) {
  auto words = ascii_words(ascii_lower(trim_unicode(command)));
  if (words.size() < 2) return ConfigDisplayKind::NotConfigDisplay;
  const auto& w0 = words[0];
  const auto& w1 = words[1];
  if ((w0 == "display" || w0 == "dis") &&
      (w1 == "cu" || w1 == "current" || starts_with(w1, "current-configuration")))
    return ConfigDisplayKind::DisplayCurrentConfiguration;
  if (w0 == "show" && w1 == "running-config") return ConfigDisplayKind::ShowRunningConfig;
  if (w0 == "show" && w1 == "configuration") return ConfigDisplayKind::ShowConfiguration;
  return ConfigDisplayKind::NotConfigDisplay;
}

std::string strip_terminal_controls(std::string_view text) { return strip_controls(text, true); }

bool display_config_output_complete(std::string_view output) {
  std::string stripped = strip_terminal_controls(output);
  for (auto line : split_cr_lf(stripped))
    if (equals_ignore_case(trim_unicode(line), "return")) return true;
  for (auto echo : kListingEchoes)
    if (echo_followed_by_angle_prompt(echo, output)) return true;
  return false;
}

bool check_config_output_complete(std::string_view command, std::string_view output) {
  switch (classify_config_display(command)) {
    case ConfigDisplayKind::DisplayCurrentConfiguration:
      return display_config_output_complete(output);
    case ConfigDisplayKind::ShowRunningConfig: {
      std::string stripped = strip_terminal_controls(output);
      for (auto line : split_cr_lf(stripped))
        if (equals_ignore_case(trim_unicode(line), "end")) return true;
      return command_returned_to_prompt(command, output);
    }
    case ConfigDisplayKind::ShowConfiguration:
      return command_returned_to_prompt(command, output);
    case ConfigDisplayKind::NotConfigDisplay:
      return false;
  }
  return false;
}

std::vector<std::string> paging_off_commands(std::string_view command_text) {
  std::string l = ascii_lower(command_text);
  if (contains(l, "| no-more")) return {};
  if (contains(l, "display")) return {std::string(kPagingOff[0]), std::string(kPagingOff[1])};
  if (contains(l, "show"))
    return {std::string(kPagingOff[2]), std::string(kPagingOff[3]), std::string(kPagingOff[4])};
  return {kPagingOff.begin(), kPagingOff.end()};
}

std::vector<std::string> split_command_lines(std::string_view command_text) {
  std::vector<std::string> out;
  for (auto line : text_lines(command_text)) {
    std::string t = trim_unicode(strip_controls(line, false));
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

bool is_timeout_error(bool would_block_or_timed_out, std::string_view message) {
  if (would_block_or_timed_out) return true;
  std::string l = ascii_lower(message);
  return contains(l, "timeout") || contains(l, "timed out");
}

std::string clean_command_output(std::string_view raw_output,
                                 const std::vector<std::string>& echo_commands) {
  std::vector<std::string> echoes;
  for (const auto& e : echo_commands) echoes.push_back(ascii_lower(trim_unicode(e)));
  std::vector<std::string_view> kept;
  for (auto line : text_lines(raw_output)) {
    std::string t = trim_unicode(line);
    if (t.empty()) {
      if (!kept.empty()) kept.push_back(std::string_view());
      continue;
    }
    if (is_pager_prompt(t)) continue;
    bool paging = false;
    for (auto p : kPagingOff)
      if (equals_ignore_case(t, p)) paging = true;
    if (paging) continue;
    if (is_prompt_line(t)) continue;
    std::string l = ascii_lower(t);
    bool echo = false;
    for (const auto& e : echoes)
      if (ends_with(l, e)) echo = true;
    if (echo) continue;
    kept.push_back(line);
  }
  while (!kept.empty() && kept.back().empty()) kept.pop_back();
  std::string joined;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i) joined += '\n';
    joined.append(kept[i]);
  }
  return trim_unicode(joined);
}

CombinedOutput combine_command_outputs(const std::vector<std::string>& outputs,
                                       const std::vector<std::string>& echo_commands) {
  CombinedOutput c;
  for (size_t i = 0; i < outputs.size(); ++i) c.raw += (i ? "\n" : "") + outputs[i];
  std::string cleaned = clean_command_output(c.raw, echo_commands);
  c.cli_error = contains_cli_error(cleaned);
  if (!c.cli_error) c.cli_error = contains_cli_error(c.raw);
  c.output = trim_unicode(cleaned).empty() ? trim_unicode(c.raw) : cleaned;
  return c;
}

namespace {

// Lines that change the view and print nothing when they work.
constexpr std::array<std::string_view, 5> kSilentViewChanges = {"end", "enable", "disable", "quit", "return"};

// A prompt of a configuration view: "R1(config)#", "R1(config-if)#",
// "[~SW1]", "[SW1-GigabitEthernet0/0/1]", "[edit]", "{master:0}[edit]".
bool is_configuration_prompt(const std::string& line) {
  if (!is_prompt_line(line)) return false;
  return contains(line, "(config") || starts_with(line, "[") || (starts_with(line, "{") && contains(line, "}["));
}

// A configuration line ("hostname X", "vlan 20") prints nothing when the
// device takes it; the prompt it comes back to tells that it was taken.
bool may_succeed_silently(std::string_view command, std::string_view raw_output) {
  if (is_config_mode_command(command)) return true;
  const std::string l = ascii_lower(trim_unicode(command));
  for (auto w : kSilentViewChanges)
    if (l == w) return true;
  return is_configuration_prompt(last_nonblank_line(raw_output));
}

}  // namespace

SshCommandLog evaluate_command_output(std::string_view command, std::string_view raw_output) {
  std::string cleaned = clean_command_output(raw_output, {std::string(command)});
  bool cleaned_empty = trim_unicode(cleaned).empty();
  std::string output = cleaned_empty ? trim_unicode(raw_output) : cleaned;
  std::optional<std::string> error = contains_cli_error(output);
  if (!error) error = contains_cli_error(raw_output);
  if (!error) {
    ConfigDisplayKind kind = classify_config_display(command);
    if (kind != ConfigDisplayKind::NotConfigDisplay &&
        !check_config_output_complete(command, raw_output)) {
      if (kind == ConfigDisplayKind::DisplayCurrentConfiguration)
        error = "配置输出不完整：未检测到 return 结束标记或设备提示符";
      else if (kind == ConfigDisplayKind::ShowRunningConfig)
        error = "配置输出不完整：未检测到 end 结束标记或设备提示符";
      else
        error = "配置输出不完整：未检测到设备提示符";
    }
  }
  bool commit = is_commit_command(command);
  if (!error && commit) {
    CommitOutcome outcome = check_commit_result(raw_output);
    if (outcome.kind == CommitOutcomeKind::Failed) error = outcome.reason;
    else if (outcome.kind == CommitOutcomeKind::Unconfirmed)
      error = "Commit command did not return a confirmed completion message before timeout";
  }
  if (!error && cleaned_empty && !commit &&
      (!may_succeed_silently(command, raw_output) || !command_returned_to_prompt(command, raw_output)))
    error = kNoOutput;
  SshCommandLog log;
  log.command = std::string(command);
  log.raw_output = std::string(raw_output);
  log.output = std::move(output);
  log.success = !error.has_value();
  log.error = std::move(error);
  return log;
}

std::vector<std::string> build_setup_commands(const std::optional<std::vector<std::string>>& pre,
                                              std::string_view command) {
  std::vector<std::string> list;
  if (pre) {
    for (const auto& p : *pre) {
      std::string t = trim_unicode(p);
      if (!t.empty()) list.push_back(std::move(t));
    }
  }
  for (auto& p : paging_off_commands(command)) {
    bool present = false;
    for (const auto& e : list)
      if (equals_ignore_case(e, p)) present = true;
    if (!present) list.push_back(std::move(p));
  }
  return list;
}

namespace {
// Whether `test(lower-cased text, word)` holds for one of the words.
template <size_t N>
bool any_word(std::string_view text, const std::array<std::string_view, N>& words,
              bool (*test)(std::string_view, std::string_view)) {
  std::string l = ascii_lower(text);
  for (auto w : words)
    if (test(l, w)) return true;
  return false;
}
}  // namespace

bool needs_interactive_shell(std::string_view command_line) {
  return any_word(command_line, kShellCommandPrefixes, starts_with);
}

bool ends_with_password_prompt(std::string_view text) {
  std::string last = ascii_lower(last_nonblank_line(text));
  for (std::string_view colon : {":", "：", ""}) {
    if (!ends_with(last, colon)) continue;
    std::string_view head(last.data(), last.size() - colon.size());
    for (auto word : kPasswordWords)
      if (ends_with(head, word)) return true;
  }
  return false;
}

bool enable_refused(std::string_view reply) { return any_word(reply, kEnableRefusals, contains); }

bool login_refused(std::string_view text) { return any_word(text, kLoginRefusals, contains); }

bool is_user_name_prompt(std::string_view trimmed_line) {
  return any_word(trimmed_line, kUserNamePrompts, ends_with);
}

bool user_prompt_precedes_password(std::string_view text) {
  std::string l = ascii_lower(trim_unicode(text));
  for (auto p : kLoginPasswordPrompts)
    if (ends_with(l, p))
      return is_user_name_prompt(trim_unicode(std::string_view(l).substr(0, l.size() - p.size())));
  return false;
}

bool is_login_password_prompt(std::string_view trimmed_line) {
  return any_word(trimmed_line, kLoginPasswordPrompts, ends_with);
}

namespace {
// Lower-cased forms; an ASCII form matches anywhere in the lower-cased line.
constexpr std::array<std::string_view, 11> kQuestionMarks = {
    "[y/n]", "(y/n)", "[yes/no]", "(yes/no)", "{yes/no}", "[no/yes]", "[confirm]", "(y or n)",
    "are you sure", "是否继续", "[是/否]"};
}  // namespace

std::optional<std::string> ends_at_confirmation_question(std::string_view text) {
  std::string line = last_nonblank_line(text);
  if (line.empty() || is_prompt_line(line)) return std::nullopt;
  const std::string lower = base::ascii_lower(line);
  for (auto mark : kQuestionMarks)
    if (lower.find(mark) != std::string::npos) return line;
  // "Continue?" and "Continue ? [Y/N]" close the line; in a sentence it is no question.
  std::string tail = lower;
  while (!tail.empty() && (tail.back() == ':' || tail.back() == ' ')) tail.pop_back();
  if (tail.ends_with("continue?") || tail.ends_with("continue ?") || tail.ends_with("proceed?") ||
      tail.ends_with("继续？") || tail.ends_with("继续?"))
    return line;
  return std::nullopt;
}

bool is_read_command(std::string_view command_line) {
  std::string l = base::ascii_lower(base::trim_unicode(command_line));
  auto first = l.substr(0, l.find_first_of(" \t"));
  return first == "show" || first == "display" || first == "dis" || first == "get";
}

}  // namespace device
