// Vendor command-line vocabulary and the judgement of one-shot runs: pager
// prompts, device prompts, CLI errors, commit outcomes, configuration
// listings, paging-off commands, output clean-up and per-command logs.
// Pure functions of their text arguments.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/types.h"

namespace device {

enum class CommitOutcomeKind { Confirmed, PromptReturned, Failed, Unconfirmed };
struct CommitOutcome {
  CommitOutcomeKind kind = CommitOutcomeKind::Unconfirmed;
  std::string reason;  // Failed only
};

enum class ConfigDisplayKind {
  DisplayCurrentConfiguration,
  ShowRunningConfig,
  ShowConfiguration,
  NotConfigDisplay
};

inline constexpr const char* kNoOutput = "No output received from device";

bool is_pager_prompt(std::string_view text);
std::optional<std::string> contains_cli_error(std::string_view text);
bool is_commit_command(std::string_view command);
CommitOutcome check_commit_result(std::string_view output);
bool is_prompt_line(std::string_view trimmed_line);
bool ends_with_prompt(std::string_view text);
bool output_reached_prompt(std::string_view text, bool expect_config_end);
bool command_returned_to_prompt(std::string_view command, std::string_view output);
ConfigDisplayKind classify_config_display(std::string_view command);
bool check_config_output_complete(std::string_view command, std::string_view output);
bool display_config_output_complete(std::string_view output);
bool echo_followed_by_angle_prompt(std::string_view command, std::string_view output);
std::string strip_terminal_controls(std::string_view text);
std::vector<std::string> paging_off_commands(std::string_view command_text);
std::vector<std::string> split_command_lines(std::string_view command_text);
// `would_block_or_timed_out`: the error's kind; `message`: its text.
bool is_timeout_error(bool would_block_or_timed_out, std::string_view message);
std::string clean_command_output(std::string_view raw_output,
                                 const std::vector<std::string>& echo_commands);
SshCommandLog evaluate_command_output(std::string_view command, std::string_view raw_output);

// A shell run's command outputs put together: `raw` joins them with newlines,
// `output` is the cleaned text (the trimmed raw when cleaning leaves nothing)
// and `cli_error` the first CLI error of the cleaned text, else of the raw.
struct CombinedOutput {
  std::string raw;
  std::string output;
  std::optional<std::string> cli_error;
};
CombinedOutput combine_command_outputs(const std::vector<std::string>& outputs,
                                       const std::vector<std::string>& echo_commands);

// The trimmed last non-blank line of a text (empty when there is none).
std::string last_nonblank_line(std::string_view text);
// A one-shot run's command line that needs a PTY shell instead of exec.
bool needs_interactive_shell(std::string_view command_line);
// The last non-blank line asks for a password ("Password", "passwd:", "密码：").
bool ends_with_password_prompt(std::string_view text);
// The reply to an enable password refuses it.
bool enable_refused(std::string_view reply);
// A Telnet login's answer says the login failed.
bool login_refused(std::string_view text);
// A trimmed line that ends with a Telnet user-name or password prompt.
bool is_user_name_prompt(std::string_view trimmed_line);
bool is_login_password_prompt(std::string_view trimmed_line);
// A text that ends with a password prompt right after a user-name prompt
// (white space between): one read that asks for both.
bool user_prompt_precedes_password(std::string_view text);
// The last non-blank line of the output asks the user to confirm ("[Y/N]",
// "(y/n)", "[yes/no]", "[confirm]", "Continue?", "Are you sure", "是否继续"):
// that line, trimmed; nothing when the output ends elsewhere (a prompt).
std::optional<std::string> ends_at_confirmation_question(std::string_view text);
// A command line that only shows state: it starts with show, display, dis or get.
bool is_read_command(std::string_view command_line);

// Preparation list: trimmed non-blank `pre_commands`, then the paging-off
// commands of `command` not already present (ignoring ASCII case).
std::vector<std::string> build_setup_commands(const std::optional<std::vector<std::string>>& pre,
                                              std::string_view command);

}  // namespace device
