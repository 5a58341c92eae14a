#include "command/own_thread.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "command/app_handle.h"
#include "command/pending_answer.h"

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

}  // namespace

Answer answer_on_own_thread(AppHandle& app, std::function<Answer()> job) {
  auto& runs = app.state<OwnThreads>();
  auto pending = std::make_shared<PendingAnswer>();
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
      pending->settle(std::move(a));
      std::lock_guard<std::mutex> lock(runs.mutex);
      --runs.running;
      runs.ended.push_back(std::this_thread::get_id());
    });
    auto id = t.get_id();
    runs.threads.emplace(id, std::move(t));
  }
  return answer_when_settled(std::move(pending));
}

void join_own_threads(AppHandle& app) {
  auto& runs = app.state<OwnThreads>();
  std::map<std::thread::id, std::thread> all;
  {
    std::lock_guard<std::mutex> lock(runs.mutex);
    all.swap(runs.threads);
    runs.ended.clear();
  }
  for (auto& [id, t] : all)
    if (t.joinable()) t.join();
}

size_t own_thread_calls_in_flight(AppHandle& app) {
  auto& runs = app.state<OwnThreads>();
  std::lock_guard<std::mutex> lock(runs.mutex);
  return runs.running;
}

}  // namespace command
