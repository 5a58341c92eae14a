// Device runs on threads of their own. A run waits on its device for as long
// as the device and the run's own bounds allow; meanwhile the blocking pool's
// threads serve every other command, and the run's answer waits on a timer of
// the runtime, holding no thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

#include "base/result.h"
#include "command/command_registry.h"

namespace command {
class AppHandle;
}

namespace device {

// Runs at once; a call beyond waits on the timer until one ends.
inline constexpr size_t kMaxDeviceRuns = 256;

// Starts `job` on a thread of its own; the command's answer is the job's,
// once it ends.
command::Answer answer_when_done(command::AppHandle& app, std::function<command::Answer()> job);

template <class F>
command::Answer run_off_pool(command::AppHandle& app, F job) {
  return answer_when_done(app, [job = std::move(job)]() mutable { return command::detail::to_answer(job()); });
}

// A handler's preparation that may refuse: its error, or the answer it gives.
template <class F>
command::Answer answer_or_refusal(F&& prepare) {
  base::Result<command::Answer> r = prepare();
  if (!r.ok()) return command::Answer::failure(r.error());
  return std::move(r).value();
}

// Device runs started and not yet ended.
size_t device_runs_in_flight(command::AppHandle& app);

}  // namespace device
