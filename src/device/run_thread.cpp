#include "device/run_thread.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "command/app_handle.h"

namespace device {
namespace {

using namespace std::chrono_literals;

// The runs' threads: an ended one is joined when the next starts, the rest
// when the application's state is released.
struct DeviceRuns {
  std::mutex mutex;
  size_t running = 0;
  std::map<std::thread::id, std::thread> threads;
  std::vector<std::thread::id> ended;

  ~DeviceRuns() {
    std::map<std::thread::id, std::thread> all;
    {
      std::lock_guard<std::mutex> lock(mutex);
      all.swap(threads);
    }
    for (auto& [id, t] : all)
      if (t.joinable()) t.join();
  }
  void reap_locked() {
    for (auto id : ended) {
      auto it = threads.find(id);
      if (it == threads.end()) continue;
      if (it->second.joinable()) it->second.join();
      threads.erase(it);
    }
    ended.clear();
  }
};

struct Pending {
  std::mutex mutex;
  std::optional<command::Answer> answer;
};

// Looks again after `wait`, each time a little later (at most 50 ms).
command::Answer poll(std::shared_ptr<Pending> pending, std::chrono::milliseconds wait) {
  return command::Answer::after(wait, [pending, wait]() -> command::Answer {
    {
      std::lock_guard<std::mutex> lock(pending->mutex);
      if (pending->answer) return std::move(*pending->answer);
    }
    return poll(pending, std::min<std::chrono::milliseconds>(wait * 2, 50ms));
  });
}

}  // namespace

command::Answer answer_when_done(command::AppHandle& app, std::function<command::Answer()> job) {
  auto& runs = app.state<DeviceRuns>();
  auto pending = std::make_shared<Pending>();
  {
    std::lock_guard<std::mutex> lock(runs.mutex);
    runs.reap_locked();
    if (runs.running >= kMaxDeviceRuns) {
      // Full: the call waits on the timer for a run to end, holding no thread.
      return command::Answer::after(50ms, [&app, job = std::move(job)]() mutable {
        return answer_when_done(app, std::move(job));
      });
    }
    ++runs.running;
    std::thread t([&runs, pending, job = std::move(job)]() mutable {
      command::Answer a;
      try {
        a = job();
      } catch (const std::exception& e) {
        a = command::Answer::failure(std::string("任务执行错误: ") + e.what());
      } catch (...) {
        a = command::Answer::failure("任务执行错误: unknown failure");
      }
      {
        std::lock_guard<std::mutex> lock(pending->mutex);
        pending->answer = std::move(a);
      }
      std::lock_guard<std::mutex> lock(runs.mutex);
      --runs.running;
      runs.ended.push_back(std::this_thread::get_id());
    });
    auto id = t.get_id();
    runs.threads.emplace(id, std::move(t));
  }
  return poll(pending, 2ms);
}

size_t device_runs_in_flight(command::AppHandle& app) {
  auto& runs = app.state<DeviceRuns>();
  std::lock_guard<std::mutex> lock(runs.mutex);
  return runs.running;
}

}  // namespace device
