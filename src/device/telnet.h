// Telnet: option refusal, the automatic login, interactive terminals (one
// per device id, streamed as "telnet-output") and one-shot command runs.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/result.h"
#include "device/cli_run.h"
#include "device/types.h"

namespace command {
class AppHandle;
}

namespace device {

class TelnetSessionPool {
 public:
  TelnetSessionPool();
  ~TelnetSessionPool();
  TelnetSessionPool(const TelnetSessionPool&) = delete;
  TelnetSessionPool& operator=(const TelnetSessionPool&) = delete;

  struct Impl;
  std::shared_ptr<Impl> impl;
};

// What the connection has already refused: each DONT/WONT is answered at
// most once per option, so two peers never loop on refusals.
struct TelnetOptionState {
  std::set<unsigned char> answered_dont;
  std::set<unsigned char> answered_wont;
};

// Gives the data bytes of one read and answers the option requests on `fd`.
std::string filter_telnet_iac(std::string_view bytes, int fd, TelnetOptionState& options);

struct TelnetLoginState {
  std::optional<std::string> username;
  std::optional<std::string> password;
  bool username_sent = false;
  bool password_sent = false;
  bool logged_in = false;  // a shell prompt was seen: no more login answers
  std::string tail;        // the current unfinished line of the login phase
};

enum class LoginStep { Nothing, Answered, Refused };

// The automatic login for one decoded read: answers a user-name or password
// prompt only during the login phase and only when the prompt ends the text
// received; a repeated prompt or a failure text after an answer is Refused.
// A write failure is the socket's message.
base::Result<LoginStep> answer_telnet_login(std::string_view text, TelnetLoginState& state, int fd);

base::Status open_telnet_session(command::AppHandle& app, const std::string& device_id,
                                 const TelnetConnectionConfig& config);
base::Status write_telnet_session_input(command::AppHandle& app, const std::string& device_id,
                                        const std::string& input);
// The page has written `count` more of the session's "telnet-output"
// events; from the first call on the session's output is paced by the page.
base::Status ack_telnet_session_output(command::AppHandle& app, const std::string& device_id, uint64_t count);
base::Status close_telnet_session(command::AppHandle& app, const std::string& device_id);
size_t telnet_session_count(command::AppHandle& app);

// Blocking one-shot run; `bounds` limit each command's read.
base::Result<SshExecutionResult> execute_telnet_command(const TelnetCommandConfig& config,
                                                        const ReadBounds& bounds = {});

}  // namespace device
