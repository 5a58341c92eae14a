// Local guessing is slowed per account: wrong passwords and recovery codes of
// one account (at sign-in, and the current password a signed-in user types
// to change it or to make recovery codes) make its next tries wait (base::failure_delay), tries sent at
// once wait one after another, and a success starts the account afresh. The
// wait is a pause of the command's answer (command::Answer::after): a timer
// waits, no thread does. Failures are forgotten after kGuessWindow.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "command/command_registry.h"

namespace accounts {

inline constexpr std::chrono::seconds kGuessWindow{300};

// The refusals of a wrong guess: what counts as a failure.
inline constexpr const char* kWrongLoginText = "用户名或密码错误";
inline constexpr const char* kWrongOfflineLoginText = "用户名或密码错误。";
inline constexpr const char* kWrongRecoveryCodeText = "用户名或恢复码错误。";
// A signed-in user's own password, checked again before a change it guards.
inline constexpr const char* kWrongOldPasswordText = "旧密码不正确。";
inline constexpr const char* kWrongCurrentPasswordText = "当前密码不正确。";

class GuessThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  GuessThrottle() : now_([] { return Clock::now(); }) {}
  // Tests move time themselves.
  void set_clock(Now now);

  // Takes the account's next turn: how long this try waits before it is
  // checked. Every reserve() is followed by one finish() of that account.
  std::chrono::milliseconds reserve(std::string_view account);
  enum class Outcome { Wrong, Right, Neither };
  void finish(std::string_view account, Outcome outcome);

  // Failures of the account within the window (for tests and logs).
  size_t recent_failures(std::string_view account);

 private:
  struct Entry {
    std::vector<Clock::time_point> failures;  // oldest first, at most a few dozen
    size_t pending = 0;                       // tries reserved and not finished
    Clock::time_point next_turn{};
  };
  void forget_old(Entry& e, Clock::time_point now);
  void prune(Clock::time_point now);

  std::mutex mutex_;
  Now now_;
  std::map<std::string, Entry, std::less<>> entries_;
};

GuessThrottle& guesses_of(command::AppHandle& app);

// One try of a guessed secret for `account` (the user name as typed,
// trimmed): answered at once while the account has failed little, otherwise
// after its turn. `attempt` runs the check and tells how it went.
struct Attempt {
  command::Answer answer;
  GuessThrottle::Outcome outcome = GuessThrottle::Outcome::Neither;
};
command::Answer slowed_try(command::AppHandle& app, std::string account, std::function<Attempt()> attempt);

}  // namespace accounts
