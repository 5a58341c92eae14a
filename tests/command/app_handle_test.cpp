// The application handle outlives the threads of its shared state.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/test_dispatch.h"

namespace {

// Shared state with a thread of its own that reports to the handle until the
// value is destroyed, as a session pool's readers do.
struct Reporter {
  std::mutex mutex;
  std::condition_variable cv;
  bool stopping = false;
  std::thread thread;
  std::function<void()> on_end;

  void start(command::AppHandle& app, std::function<void()> after) {
    on_end = std::move(after);
    thread = std::thread([this, &app] {
      std::unique_lock<std::mutex> lock(mutex);
      cv.wait(lock, [this] { return stopping; });
      app.emit("reader-ended", base::Json(nullptr));
      if (on_end) on_end();
    });
  }
  ~Reporter() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stopping = true;
    }
    cv.notify_all();
    if (thread.joinable()) thread.join();
  }
};

TEST(AppHandle, SharedStateIsReleasedWhileTheHandleStillReceivesEvents) {
  std::atomic<bool> seen{false};
  {
    app::TestApp app(command::CommandRegistry{}, true);
    app.state<Reporter>().start(app, [&] {
      auto events = app.events();
      seen = !events.empty() && events.back().name == "reader-ended";
    });
  }
  EXPECT_TRUE(seen.load());
}

}  // namespace
