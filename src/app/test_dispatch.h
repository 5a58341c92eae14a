// Test support: the real command table and every registered area behind a
// handle with its own data folder, a recorded event list and a test window.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "command/dispatcher.h"
#include "command/runtime.h"
#include "command/app_handle.h"

namespace app {

struct RecordedEvent {
  std::string name;
  base::Json payload;
};

// A folder the tests made holds this file at its top; TestApp empties only
// data folders inside such a folder.
inline constexpr const char* kTestDataHomeMark = ".tessaline-test-data";

class TestApp : public command::AppHandle {
 public:
  // The size of the test runtime's blocking pool.
  static constexpr unsigned kBlockingThreads = 16;

  // `fresh` empties the data folder first ($XDG_DATA_HOME/com.tessaline.app).
  // It throws std::runtime_error instead when XDG_DATA_HOME is unset, or is
  // a folder with content the tests did not make (no kTestDataHomeMark): a
  // test binary run by hand must not empty the user's own data. A missing or
  // empty XDG_DATA_HOME is made and marked.
  explicit TestApp(bool fresh = true);
  // A handle whose registry the test fills itself.
  TestApp(command::CommandRegistry registry, bool fresh);
  ~TestApp() override;

  // Calls a command as the page would and waits for its answer. A name
  // outside the table answers "Command {} not found" as the shell does.
  command::Answer call(std::string_view name, const base::Json& args = base::Json::object());
  // The same with a byte payload instead of JSON.
  command::Answer call_bytes(std::string_view name);
  // Fills `value` of an answer written as text (see command::Answer).
  static command::Answer with_value(command::Answer a);

  std::vector<RecordedEvent> events() const;
  void clear_events();
  // Waits until an event matches or the timeout passes.
  std::optional<RecordedEvent> wait_for_event(const std::function<bool(const RecordedEvent&)>& pred,
                                              std::chrono::milliseconds timeout);

  // The test window: present, minimised, visible and focused flags.
  struct Window {
    bool exists = true;
    bool minimized = false;
    bool visible = true;
    bool focused = false;
  };
  Window window() const;
  void set_window(Window w);
  std::optional<int> exit_code() const;
  // The user chose `path` in one of the core's dialogs (as the shell records it).
  void pick_in_dialog(const std::string& path);
  // Every name passed to store_files_replaced, in order.
  std::vector<std::string> replaced_store_files() const;

  const command::Dispatcher& dispatcher() const { return *dispatcher_; }
  std::thread::id main_thread() const { return main_thread_; }

  // command::AppHandle
  base::Result<std::filesystem::path> data_dir() override;
  void emit(std::string_view event, const base::Json& payload) override;
  base::Status focus_main_window() override;
  command::Runtime& runtime() override { return *runtime_; }
  void exit(int code) override;
  void store_files_replaced(const std::vector<std::string>& names) override;
  base::Status check_user_path(std::string_view path, command::PathUse use) override;

 private:
  std::unique_ptr<command::Runtime> runtime_;
  std::unique_ptr<command::Dispatcher> dispatcher_;
  std::thread::id main_thread_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<RecordedEvent> events_;
  Window window_;
  std::optional<int> exit_code_;
  std::vector<std::string> replaced_store_files_;
  std::set<std::string> dialog_picked_;
};

}  // namespace app
