#include "command/pending_answer.h"

#include <algorithm>
#include <chrono>

namespace command {

namespace {

using namespace std::chrono_literals;

Answer poll(std::shared_ptr<PendingAnswer> pending, std::function<Answer(Answer)> then,
            std::chrono::milliseconds wait) {
  return Answer::after(wait, [pending = std::move(pending), then = std::move(then), wait]() mutable -> Answer {
    if (auto a = pending->take()) return then ? then(std::move(*a)) : std::move(*a);
    return poll(std::move(pending), std::move(then), std::min<std::chrono::milliseconds>(wait * 2, 50ms));
  });
}

}  // namespace

void PendingAnswer::settle(Answer a) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (settled_) return;
  settled_ = true;
  answer_.emplace(std::move(a));
}

std::optional<Answer> PendingAnswer::take() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::optional<Answer> out = std::move(answer_);
  answer_.reset();
  return out;
}

Answer answer_when_settled(std::shared_ptr<PendingAnswer> pending, std::function<Answer(Answer)> then) {
  return poll(std::move(pending), std::move(then), 2ms);
}

}  // namespace command
