// The knowledge base's task registry: progress records of background jobs
// that the page polls, their cancel flags, and the three permits that bound
// how many document ingests run at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/record.h"
#include "base/result.h"

namespace knowledge {

enum class TaskStatus { Pending, Processing, Indexing, Ready, Failed, Cancelled };
TESS_ENUM(TaskStatus, "TaskStatus", {TaskStatus::Pending, "Pending"}, {TaskStatus::Processing, "Processing"},
          {TaskStatus::Indexing, "Indexing"}, {TaskStatus::Ready, "Ready"}, {TaskStatus::Failed, "Failed"},
          {TaskStatus::Cancelled, "Cancelled"})

enum class TaskPriority { Low, Normal, High };

struct TaskProgress {
  TaskStatus status = TaskStatus::Pending;
  double progress = 0;
  std::string current_step;
  std::optional<uint64_t> total_chunks;
  std::optional<uint64_t> processed_chunks;
  std::optional<std::string> error;
};
TESS_RECORD(TaskProgress, "TaskProgress", TESS_FIELD(status), TESS_FIELD(progress), TESS_FIELD(current_step),
            TESS_FIELD(total_chunks), TESS_FIELD(processed_chunks), TESS_FIELD(error))

bool is_final(TaskStatus s);
TaskPriority priority_from_text(const std::optional<std::string>& text);

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// Permits handed out strictly in the order they were asked for. A job that
// waits for one is only a callback kept here: no thread waits with it.
class PermitPool {
 public:
  explicit PermitPool(unsigned permits) : free_(permits) {}
  // Calls `granted(true)` once the request's turn has come and a permit is
  // free (the caller then owns one and gives it back with release()), or
  // `granted(false)` once the pool is closed. It runs at once or on the
  // thread that frees a permit or closes the pool, so it only hands the
  // work on.
  void acquire_async(std::function<void(bool granted)> granted);
  void release();
  void close();
  // Requests still waiting for their turn.
  size_t waiting() const;

 private:
  // The grants now due (or, once closed, every waiter's refusal), taken
  // under the lock and called outside it.
  struct Due {
    bool granted = true;
    std::vector<std::function<void(bool)>> calls;
  };
  Due due_locked();
  static void run(Due due);

  mutable std::mutex mutex_;
  unsigned free_;
  std::deque<std::function<void(bool)>> waiting_;
  bool closed_ = false;
};

// Gives its permit back on every path out of a job.
class Permit {
 public:
  explicit Permit(PermitPool* pool) : pool_(pool) {}
  Permit(Permit&& o) noexcept : pool_(o.pool_) { o.pool_ = nullptr; }
  Permit(const Permit&) = delete;
  Permit& operator=(const Permit&) = delete;
  ~Permit() {
    if (pool_) pool_->release();
  }

 private:
  PermitPool* pool_;
};

class TaskRegistry {
 public:
  TaskRegistry() : permits_(3) {}

  // A fresh Pending "等待处理" record, replacing any entry under the id.
  void register_task(const std::string& task_id, const std::string& document_id, TaskPriority priority);
  // Replaces the whole record; ids never registered are ignored, and so is
  // any record but Cancelled once the task was cancelled.
  void update(const std::string& task_id, const TaskProgress& progress);
  // As update, with the progress held within 0 to 1; no id, no write.
  void report(const std::optional<std::string>& task_id, TaskStatus status, double progress, std::string step,
              std::optional<uint64_t> total, std::optional<uint64_t> processed,
              std::optional<std::string> error = std::nullopt);
  std::optional<TaskProgress> progress(const std::string& task_id) const;
  CancelFlag cancel_flag(const std::string& task_id) const;
  // Sets the flag and marks a running task Cancelled; a finished or unknown
  // task answers false and stays as it is.
  bool cancel(const std::string& task_id);

  PermitPool& permits() { return permits_; }
  // Called with every record written (outside the lock), for whoever follows
  // the jobs as they go.
  void set_observer(std::function<void(const std::string&, const TaskProgress&)> observer);

 private:
  struct Entry {
    TaskProgress progress;
    std::string document_id;
    CancelFlag cancel;
    TaskPriority priority = TaskPriority::Normal;
  };
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> tasks_;
  std::function<void(const std::string&, const TaskProgress&)> observer_;
  PermitPool permits_;
};

}  // namespace knowledge
