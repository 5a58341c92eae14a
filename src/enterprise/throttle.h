// Failure budgets of the endpoints that check pairing codes, node secrets and
// passwords: per address, per code or account, and in all. Keys are hashes,
// so a long input costs no more to keep than a short one.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace command {
class AppHandle;
}

namespace enterprise {

struct Budget {
  size_t failures;  // allowed within the window; the next attempt is refused
  std::chrono::seconds window;
};

using namespace std::chrono_literals;
inline constexpr Budget kPairingPerAddress{5, 300s};
inline constexpr Budget kPairingPerCode{5, 300s};
// Guesses spread over many addresses: then every pairing waits for the refill.
inline constexpr Budget kPairingInAll{30, 60s};
inline constexpr Budget kSecretPerAddress{5, 300s};
// Wrong passwords through one node from one address; an account's own
// failures only slow its sign-ins (password_delay), they never lock it.
inline constexpr Budget kPasswordPerNode{5, 300s};
inline constexpr std::chrono::seconds kAccountWindow = 300s;

class Throttle {
 public:
  using Clock = std::chrono::steady_clock;

  // Whether the failures of (kind, key) within the budget's window reached it.
  bool exhausted(std::string_view kind, std::string_view key, const Budget& budget);
  // Failures of (kind, key) within the window.
  size_t recent(std::string_view kind, std::string_view key, std::chrono::seconds window);
  void fail(std::string_view kind, std::string_view key);

  // Moves this throttle's clock on: tests see a window pass without waiting.
  void advance(std::chrono::seconds by);

 private:
  Clock::time_point now() const { return Clock::now() + offset_; }
  std::deque<Clock::time_point>* find(std::string_view kind, std::string_view key);
  void prune(Clock::time_point now);

  std::mutex mutex_;
  std::map<std::string, std::deque<Clock::time_point>> failures_;
  Clock::duration offset_{};
};

// The application's one throttle.
Throttle& throttle_of(command::AppHandle& app);

// How long a sign-in of an account waits after that many recent failures:
// nothing for the first few, then doubling up to a few seconds.
std::chrono::milliseconds password_delay(size_t recent_failures);

}  // namespace enterprise
