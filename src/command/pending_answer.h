// An answer that arrives later from elsewhere (a thread of its own, a reply
// of a peer on the runtime). The command's answer waits for it in paused
// answers, each a timer of the runtime, so the wait holds no thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "command/command_registry.h"

namespace command {

class PendingAnswer {
 public:
  // The first answer settles it; later ones are dropped.
  void settle(Answer a);
  // The settled answer, taken out, or nothing yet.
  std::optional<Answer> take();

 private:
  std::mutex mutex_;
  bool settled_ = false;
  std::optional<Answer> answer_;
};

// The call's answer once `pending` is settled: looked for again after 2 ms,
// each time a little later (at most 50 ms). With `then`, the settled answer
// goes through it first (on the blocking pool, as a pause's work runs).
Answer answer_when_settled(std::shared_ptr<PendingAnswer> pending,
                           std::function<Answer(Answer)> then = nullptr);

}  // namespace command
