#include "accounts/guesses.h"

#include <algorithm>
#include <memory>

#include "base/backoff.h"
#include "base/text.h"

namespace accounts {

namespace {
constexpr size_t kMaxAccounts = 4096;
constexpr size_t kMaxFailuresKept = 32;
}  // namespace

void GuessThrottle::set_clock(Now now) {
  std::lock_guard<std::mutex> lock(mutex_);
  now_ = std::move(now);
}

void GuessThrottle::forget_old(Entry& e, Clock::time_point now) {
  auto fresh = std::find_if(e.failures.begin(), e.failures.end(),
                            [&](Clock::time_point t) { return t > now - kGuessWindow; });
  e.failures.erase(e.failures.begin(), fresh);
}

void GuessThrottle::prune(Clock::time_point now) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    forget_old(it->second, now);
    const bool idle = it->second.failures.empty() && it->second.pending == 0;
    it = idle ? entries_.erase(it) : std::next(it);
  }
  // Still full (names guessed by the thousand): forget idle ones first in
  // name order rather than grow; those with tries in flight stay.
  for (auto it = entries_.begin(); entries_.size() >= kMaxAccounts && it != entries_.end();)
    it = it->second.pending == 0 ? entries_.erase(it) : std::next(it);
}

std::chrono::milliseconds GuessThrottle::reserve(std::string_view account) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto now = now_();
  if (entries_.size() >= kMaxAccounts && entries_.find(account) == entries_.end()) prune(now);
  auto& e = entries_.try_emplace(std::string(account)).first->second;
  forget_old(e, now);
  // Tries still in flight count as failures: sent together they wait in turn.
  const auto delay = base::failure_delay(e.failures.size() + e.pending);
  const auto turn = std::max(now, e.next_turn) + delay;
  e.next_turn = turn;
  ++e.pending;
  return std::chrono::ceil<std::chrono::milliseconds>(turn - now);
}

void GuessThrottle::finish(std::string_view account, Outcome outcome) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(account);
  if (it == entries_.end()) return;
  Entry& e = it->second;
  if (e.pending > 0) --e.pending;
  const auto now = now_();
  if (outcome == Outcome::Wrong) {
    e.failures.push_back(now);
    if (e.failures.size() > kMaxFailuresKept) e.failures.erase(e.failures.begin());
  } else if (outcome == Outcome::Right) {
    e.failures.clear();
    e.next_turn = now;
  }
}

size_t GuessThrottle::recent_failures(std::string_view account) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(account);
  if (it == entries_.end()) return 0;
  forget_old(it->second, now_());
  return it->second.failures.size();
}

GuessThrottle& guesses_of(command::AppHandle& app) { return app.state<GuessThrottle>(); }

command::Answer slowed_try(command::AppHandle& app, std::string account, std::function<Attempt()> attempt) {
  account = base::trim_unicode(account);
  auto& guesses = guesses_of(app);
  const auto wait = guesses.reserve(account);
  auto run = [&guesses, account, attempt = std::move(attempt)]() {
    Attempt a;
    try {
      a = attempt();
    } catch (...) {
      guesses.finish(account, GuessThrottle::Outcome::Neither);
      throw;
    }
    guesses.finish(account, a.outcome);
    return std::move(a.answer);
  };
  if (wait.count() <= 0) return run();
  return command::Answer::after(wait, std::move(run));
}

}  // namespace accounts
