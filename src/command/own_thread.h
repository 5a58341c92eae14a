// Calls that wait on a peer (a device, an agent) run on threads of their own.
// Such a call waits for as long as the peer and its own bounds allow;
// meanwhile the blocking pool's threads serve every other command, and the
// call's answer waits on a timer of the runtime, holding no thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

#include "base/result.h"
#include "command/command_registry.h"

namespace command {

class AppHandle;

// Calls at once; one beyond waits on the timer until one ends.
inline constexpr size_t kMaxOwnThreadCalls = 256;

// Starts `job` on a thread of its own; the command's answer is the job's,
// once it ends.
Answer answer_on_own_thread(AppHandle& app, std::function<Answer()> job);

template <class F>
Answer run_off_pool(AppHandle& app, F job) {
  return answer_on_own_thread(app, [job = std::move(job)]() mutable { return detail::to_answer(job()); });
}

// Calls started on their own threads and not yet ended.
size_t own_thread_calls_in_flight(AppHandle& app);

// Waits for every call's thread to end. Called once the runtime has stopped
// (its stop flags are set) and before the shared state goes: the threads read
// state made after their registry, which goes first.
void join_own_threads(AppHandle& app);

}  // namespace command
