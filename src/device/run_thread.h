// Device runs on threads of their own (command/own_thread.h): a run waits on
// its device for as long as the device and the run's own bounds allow, and
// holds none of the blocking pool's threads meanwhile.
#pragma once

#include "command/own_thread.h"

namespace device {

inline constexpr size_t kMaxDeviceRuns = command::kMaxOwnThreadCalls;

inline command::Answer answer_when_done(command::AppHandle& app, std::function<command::Answer()> job) {
  return command::answer_on_own_thread(app, std::move(job));
}

using command::run_off_pool;

// A handler's preparation that may refuse: its error, or the answer it gives.
template <class F>
command::Answer answer_or_refusal(F&& prepare) {
  base::Result<command::Answer> r = prepare();
  if (!r.ok()) return command::Answer::failure(r.error());
  return std::move(r).value();
}

// Runs (and other calls on threads of their own) started and not yet ended.
inline size_t device_runs_in_flight(command::AppHandle& app) { return command::own_thread_calls_in_flight(app); }

}  // namespace device
