#include "command/own_thread.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "command/app_handle.h"

namespace command {
namespace {

using namespace std::chrono_literals;

// The calls' threads: an ended one is joined when the next starts, the rest
// when the application's state is released.
struct OwnThreads {
  std::mutex mutex;
  size_t running = 0;
  std::map<std::thread::id, std::thread> threads;
  std::vector<std::thread::id> ended;

  ~OwnThreads() {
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
  std::optional<Answer> answer;
};

// Looks again after `wait`, each time a little later (at most 50 ms).
Answer poll(std::shared_ptr<Pending> pending, std::chrono::milliseconds wait) {
  return Answer::after(wait, [pending, wait]() -> Answer {
    {
      std::lock_guard<std::mutex> lock(pending->mutex);
      if (pending->answer) return std::move(*pending->answer);
    }
    return poll(pending, std::min<std::chrono::milliseconds>(wait * 2, 50ms));
  });
}

}  // namespace

Answer answer_on_own_thread(AppHandle& app, std::function<Answer()> job) {
  auto& runs = app.state<OwnThreads>();
  auto pending = std::make_shared<Pending>();
  {
    std::lock_guard<std::mutex> lock(runs.mutex);
    runs.reap_locked();
    if (runs.running >= kMaxOwnThreadCalls) {
      // Full: the call waits on the timer for a run to end, holding no thread.
      return Answer::after(50ms, [&app, job = std::move(job)]() mutable {
        return answer_on_own_thread(app, std::move(job));
      });
    }
    ++runs.running;
    std::thread t([&runs, pending, job = std::move(job)]() mutable {
      Answer a;
      try {
        a = job();
      } catch (const std::exception& e) {
        a = Answer::failure(std::string("任务执行错误: ") + e.what());
      } catch (...) {
        a = Answer::failure("任务执行错误: unknown failure");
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

size_t own_thread_calls_in_flight(AppHandle& app) {
  auto& runs = app.state<OwnThreads>();
  std::lock_guard<std::mutex> lock(runs.mutex);
  return runs.running;
}

}  // namespace command
