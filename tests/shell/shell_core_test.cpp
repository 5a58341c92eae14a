// The shell's application handle outlives the threads of its shared state.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/shell_core.h"

namespace {

class NoWindow : public shell::WindowOps {
 public:
  bool exists() override { return false; }
  base::Result<bool> is_minimized() override { return false; }
  base::Status unminimize() override { return {}; }
  base::Status minimize() override { return {}; }
  base::Status show() override { return {}; }
  base::Status hide() override { return {}; }
  base::Status set_focus() override { return {}; }
  base::Result<bool> is_visible() override { return false; }
  std::string title() override { return {}; }
};

class NoDialogs : public shell::DialogProvider {
 public:
  std::vector<std::string> open(const Request&) override { return {}; }
  std::optional<std::string> save(const Request&) override { return std::nullopt; }
  void message(const std::string&, const std::string&, const std::string&) override {}
};

// Shared state whose thread emits one last event when the value goes away,
// as a session reader reports its session's end.
struct Reporter {
  std::mutex mutex;
  std::condition_variable cv;
  bool stopping = false;
  std::thread thread;

  void start(command::AppHandle& app) {
    thread = std::thread([this, &app] {
      std::unique_lock<std::mutex> lock(mutex);
      cv.wait(lock, [this] { return stopping; });
      app.emit("reader-ended", base::Json(nullptr));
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

TEST(ShellCore, SharedStateIsReleasedWhileTheShellStillReceivesEvents) {
  std::mutex mutex;
  std::vector<std::string> delivered;
  NoWindow window;
  NoDialogs dialogs;
  {
    shell::ShellCore::Hooks hooks;
    hooks.emit = [&](std::string_view event, const base::Json&) {
      std::lock_guard<std::mutex> lock(mutex);
      delivered.emplace_back(event);
    };
    hooks.run_on_main = [](std::function<void()> job) { job(); };
    shell::ShellCore core(std::move(hooks), window, dialogs);
    core.state<Reporter>().start(core);
  }
  EXPECT_EQ(delivered, std::vector<std::string>{"reader-ended"});
}

}  // namespace
