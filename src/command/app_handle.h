// The application handle a command receives: paths, events, windows and the
// shared state registered with the shell. Commands see only this interface.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace command {

class Runtime;

// How a command uses a file the user named.
enum class PathUse { Read, Write };

class AppHandle {
 public:
  // Derived handles have released the state by now (see release_state()).
  virtual ~AppHandle() { release_state(); }

  // The application data folder (created when first needed).
  virtual base::Result<std::filesystem::path> data_dir() = 0;
  // Sends an application-wide event to the page.
  virtual void emit(std::string_view event, const base::Json& payload) = 0;
  // Un-minimises, shows and focuses the window "main"; "主窗口不存在" when gone.
  virtual base::Status focus_main_window() = 0;
  // The async runtime: io_context workers and the blocking pool.
  virtual Runtime& runtime() = 0;
  // Ends the process's event loop with an exit code (the tray's quit item).
  virtual void exit(int code) = 0;
  // The core replaced these files of the data folder (a backup import): the
  // store plug-in drops what it holds of them and reads them afresh.
  virtual void store_files_replaced(const std::vector<std::string>& names) {}
  // Where the page's file dialogs are answered: "native" (the desktop's own),
  // "scripted" (a test's answer is waiting) or "browser" (the page's own file
  // picker and downloads: a bridge without a test's answer).
  virtual std::string dialog_kind() { return "native"; }
  // Nothing when a command may read or write the user's file at `path`: a
  // path the core's own dialog answered this session (or one inside a folder
  // it answered), a path inside the file plug-in's scopes, or one of the
  // page's transfer files in the data folder; otherwise the refusal's text.
  virtual base::Status check_user_path(std::string_view path, PathUse use) = 0;

  // Shared application state: one value per type, created empty on first use.
  template <class T>
  T& state() {
    std::lock_guard<std::mutex> lock(state_mutex_);
    auto& slot = state_[std::type_index(typeid(T))];
    if (!slot) {
      slot = std::make_shared<T>();
      created_.push_back(slot);
    }
    return *static_cast<T*>(slot.get());
  }

 protected:
  // Destroys the shared state, newest first. The values' own threads (the
  // session pools' readers) call emit() until their value is gone, so every
  // derived handle calls this first in its destructor, while it can still
  // receive those events. Runs outside the lock: a reader may look a value up.
  void release_state() {
    std::vector<std::shared_ptr<void>> created;
    {
      std::lock_guard<std::mutex> lock(state_mutex_);
      state_.clear();
      created.swap(created_);
    }
    while (!created.empty()) created.pop_back();
  }

 private:
  std::mutex state_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> state_;
  std::vector<std::shared_ptr<void>> created_;  // in creation order
};

}  // namespace command
