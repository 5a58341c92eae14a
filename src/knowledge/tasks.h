// The knowledge base's task registry: progress records of background jobs
// that the page polls, their cancel flags, and the three permits that bound
// how many document ingests run at once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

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

// Permits handed out strictly in the order tickets were drawn, so jobs start
// in the order they were requested whatever thread picks them up.
class PermitPool {
 public:
  explicit PermitPool(unsigned permits) : free_(permits) {}
  uint64_t draw_ticket();
  // Blocks until the ticket's turn and a free permit; false once closed.
  bool acquire(uint64_t ticket);
  void release();
  void close();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  unsigned free_;
  uint64_t next_ticket_ = 0;
  uint64_t serving_ = 0;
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
