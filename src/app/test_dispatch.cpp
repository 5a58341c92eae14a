#include "app/test_dispatch.h"

#include <cstdlib>
#include <fstream>
#include <future>
#include <stdexcept>

#include "app/app_commands.h"
#include "base/data_dir.h"
#include "command/own_thread.h"
#include "context/capability.h"

namespace app {

namespace {
command::CommandRegistry all_commands() {
  command::CommandRegistry r;
  register_all_commands(r);
  return r;
}

void empty_data_folder() {
  namespace fs = std::filesystem;
  const char* env = std::getenv("XDG_DATA_HOME");
  if (!env || !*env)
    throw std::runtime_error("TestApp: XDG_DATA_HOME is not set; refusing to empty the user's data folder");
  const fs::path home(env);
  std::error_code ec;
  if (!fs::is_regular_file(home / kTestDataHomeMark, ec)) {
    if (fs::exists(home, ec) && !fs::is_empty(home, ec))
      throw std::runtime_error("TestApp: refusing to empty the data folder in " + home.string() +
                               ": the tests did not make it (no " + kTestDataHomeMark + ")");
    fs::create_directories(home, ec);
    std::ofstream(home / kTestDataHomeMark) << "made by the tests; they may empty this folder\n";
  }
  auto dir = base::app_data_dir_path();
  if (!dir.ok()) return;
  fs::remove_all(dir.value(), ec);
}
}  // namespace

TestApp::TestApp(bool fresh) : TestApp(all_commands(), fresh) {}

TestApp::TestApp(command::CommandRegistry registry, bool fresh)
    : runtime_(std::make_unique<command::Runtime>(2, kBlockingThreads)),
      dispatcher_(std::make_unique<command::Dispatcher>(std::move(registry))),
      main_thread_(std::this_thread::get_id()) {
  if (fresh) empty_data_folder();
}

TestApp::~TestApp() {
  runtime_->stop();
  command::join_own_threads(*this);
  release_state();
}

command::Answer TestApp::call(std::string_view name, const base::Json& args) {
  auto promise = std::make_shared<std::promise<command::Answer>>();
  auto future = promise->get_future();
  bool handled = dispatcher_->invoke(*this, name, std::make_shared<const base::Json>(args),
                                     [promise](command::Answer a) { promise->set_value(std::move(a)); });
  if (!handled) return command::Answer::failure(command::command_not_found(name));
  return with_value(future.get());
}

command::Answer TestApp::call_bytes(std::string_view name) {
  auto promise = std::make_shared<std::promise<command::Answer>>();
  auto future = promise->get_future();
  bool handled = dispatcher_->invoke(*this, name, nullptr,
                                     [promise](command::Answer a) { promise->set_value(std::move(a)); });
  if (!handled) return command::Answer::failure(command::command_not_found(name));
  return with_value(future.get());
}

command::Answer TestApp::with_value(command::Answer a) {
  // An answer written as text is read back, so tests look at one value
  // whichever way the handler wrote it; the text stays for byte checks.
  if (a.ok && a.value_text) {
    auto parsed = base::parse_json(*a.value_text);
    if (!parsed.ok()) return command::Answer::failure("answer text is not JSON: " + parsed.error());
    a.value = std::move(parsed).value();
  }
  return a;
}

std::vector<RecordedEvent> TestApp::events() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

void TestApp::clear_events() {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.clear();
}

std::optional<RecordedEvent> TestApp::wait_for_event(
    const std::function<bool(const RecordedEvent&)>& pred, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  std::optional<RecordedEvent> found;
  cv_.wait_for(lock, timeout, [&] {
    for (const auto& e : events_)
      if (pred(e)) {
        found = e;
        return true;
      }
    return false;
  });
  return found;
}

TestApp::Window TestApp::window() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return window_;
}

void TestApp::set_window(Window w) {
  std::lock_guard<std::mutex> lock(mutex_);
  window_ = w;
}

std::optional<int> TestApp::exit_code() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return exit_code_;
}

base::Result<std::filesystem::path> TestApp::data_dir() { return base::app_data_dir(); }

void TestApp::emit(std::string_view event, const base::Json& payload) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back({std::string(event), payload});
  }
  cv_.notify_all();
}

base::Status TestApp::focus_main_window() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!window_.exists) return base::err("主窗口不存在");
  window_.minimized = false;
  window_.visible = true;
  window_.focused = true;
  return {};
}

void TestApp::exit(int code) {
  std::lock_guard<std::mutex> lock(mutex_);
  exit_code_ = code;
}

void TestApp::store_files_replaced(const std::vector<std::string>& names) {
  std::lock_guard<std::mutex> lock(mutex_);
  replaced_store_files_.insert(replaced_store_files_.end(), names.begin(), names.end());
}

void TestApp::pick_in_dialog(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  dialog_picked_.insert(path);
}

base::Status TestApp::check_user_path(std::string_view path, command::PathUse use) {
  auto dir = base::app_data_dir_path();
  const auto dirs = context::scope_dirs_for_current_user(dir.ok() ? dir->string() : std::string());
  std::lock_guard<std::mutex> lock(mutex_);
  return context::check_user_path(path, use, dirs, dialog_picked_);
}

std::vector<std::string> TestApp::replaced_store_files() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return replaced_store_files_;
}

}  // namespace app
