#include "enterprise/throttle.h"

#include <algorithm>

#include <openssl/evp.h>

#include "base/backoff.h"
#include "command/app_handle.h"

namespace enterprise {

namespace {

constexpr size_t kMaxKeys = 16384;
constexpr size_t kMaxPerKey = 64;
constexpr std::chrono::seconds kLongestWindow = 300s;

std::string key_of(std::string_view kind, std::string_view key) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  EVP_DigestUpdate(ctx, kind.data(), kind.size());
  EVP_DigestUpdate(ctx, "\0", 1);
  EVP_DigestUpdate(ctx, key.data(), key.size());
  EVP_DigestFinal_ex(ctx, digest, &len);
  EVP_MD_CTX_free(ctx);
  return std::string(reinterpret_cast<const char*>(digest), 16);
}

size_t count_since(const std::deque<Throttle::Clock::time_point>& q, Throttle::Clock::time_point since) {
  return static_cast<size_t>(q.end() - std::upper_bound(q.begin(), q.end(), since));
}

}  // namespace

std::deque<Throttle::Clock::time_point>* Throttle::find(std::string_view kind, std::string_view key) {
  auto it = failures_.find(key_of(kind, key));
  return it == failures_.end() ? nullptr : &it->second;
}

bool Throttle::exhausted(std::string_view kind, std::string_view key, const Budget& budget) {
  return recent(kind, key, budget.window) >= budget.failures;
}

size_t Throttle::recent(std::string_view kind, std::string_view key, std::chrono::seconds window) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto* q = find(kind, key);
  return q ? count_since(*q, now() - window) : 0;
}

void Throttle::fail(std::string_view kind, std::string_view key) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto t = now();
  if (failures_.size() >= kMaxKeys) prune(t);
  auto& q = failures_[key_of(kind, key)];
  q.push_back(t);
  if (q.size() > kMaxPerKey) q.pop_front();
}

void Throttle::prune(Clock::time_point t) {
  for (auto it = failures_.begin(); it != failures_.end();) {
    auto& q = it->second;
    while (!q.empty() && q.front() <= t - kLongestWindow) q.pop_front();
    it = q.empty() ? failures_.erase(it) : std::next(it);
  }
  // Still full of fresh keys (guesses from very many addresses): forget some
  // rather than grow; the budget in all still holds.
  while (failures_.size() >= kMaxKeys) failures_.erase(failures_.begin());
}

void Throttle::advance(std::chrono::seconds by) {
  std::lock_guard<std::mutex> lock(mutex_);
  offset_ += by;
}

Throttle& throttle_of(command::AppHandle& app) { return app.state<Throttle>(); }

std::chrono::milliseconds password_delay(size_t recent_failures) { return base::failure_delay(recent_failures); }

}  // namespace enterprise
