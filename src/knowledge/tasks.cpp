#include "knowledge/tasks.h"

#include <algorithm>
#include <cmath>

namespace knowledge {

bool is_final(TaskStatus s) {
  return s == TaskStatus::Ready || s == TaskStatus::Failed || s == TaskStatus::Cancelled;
}

TaskPriority priority_from_text(const std::optional<std::string>& text) {
  if (text && *text == "low") return TaskPriority::Low;
  if (text && *text == "high") return TaskPriority::High;
  return TaskPriority::Normal;
}

void PermitPool::acquire_async(std::function<void(bool)> granted) {
  Due due;
  {
    std::lock_guard lock(mutex_);
    waiting_.push_back(std::move(granted));
    due = due_locked();
  }
  run(std::move(due));
}

void PermitPool::release() {
  Due due;
  {
    std::lock_guard lock(mutex_);
    ++free_;
    due = due_locked();
  }
  run(std::move(due));
}

void PermitPool::close() {
  Due due;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    due = due_locked();
  }
  run(std::move(due));
}

size_t PermitPool::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

PermitPool::Due PermitPool::due_locked() {
  Due due{!closed_, {}};
  while (!waiting_.empty() && (closed_ || free_ > 0)) {
    if (!closed_) --free_;
    due.calls.push_back(std::move(waiting_.front()));
    waiting_.pop_front();
  }
  return due;
}

void PermitPool::run(Due due) {
  for (auto& f : due.calls) f(due.granted);
}

void TaskRegistry::register_task(const std::string& task_id, const std::string& document_id,
                                 TaskPriority priority) {
  Entry e;
  e.progress.current_step = "等待处理";
  e.document_id = document_id;
  e.cancel = std::make_shared<std::atomic<bool>>(false);
  e.priority = priority;
  std::lock_guard lock(mutex_);
  tasks_[task_id] = std::move(e);
}

void TaskRegistry::update(const std::string& task_id, const TaskProgress& progress) {
  std::function<void(const std::string&, const TaskProgress&)> observer;
  {
    std::lock_guard lock(mutex_);
    auto it = tasks_.find(task_id);
    if (it == tasks_.end()) return;
    // A cancelled task keeps showing so; only its own closing Cancelled
    // record (with its counts) may replace the one cancel() wrote.
    if (it->second.cancel->load() && progress.status != TaskStatus::Cancelled) return;
    it->second.progress = progress;
    observer = observer_;
  }
  if (observer) observer(task_id, progress);
}

void TaskRegistry::set_observer(std::function<void(const std::string&, const TaskProgress&)> observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

void TaskRegistry::report(const std::optional<std::string>& task_id, TaskStatus status, double progress,
                          std::string step, std::optional<uint64_t> total, std::optional<uint64_t> processed,
                          std::optional<std::string> error) {
  if (!task_id) return;
  if (!(progress >= 0)) progress = 0;  // NaN too
  progress = std::min(progress, 1.0);
  update(*task_id, TaskProgress{status, progress, std::move(step), total, processed, std::move(error)});
}

std::optional<TaskProgress> TaskRegistry::progress(const std::string& task_id) const {
  std::lock_guard lock(mutex_);
  auto it = tasks_.find(task_id);
  if (it == tasks_.end()) return std::nullopt;
  return it->second.progress;
}

CancelFlag TaskRegistry::cancel_flag(const std::string& task_id) const {
  std::lock_guard lock(mutex_);
  auto it = tasks_.find(task_id);
  if (it == tasks_.end()) return nullptr;
  return it->second.cancel;
}

bool TaskRegistry::cancel(const std::string& task_id) {
  std::lock_guard lock(mutex_);
  auto it = tasks_.find(task_id);
  if (it == tasks_.end() || is_final(it->second.progress.status)) return false;
  it->second.cancel->store(true);
  it->second.progress.status = TaskStatus::Cancelled;
  it->second.progress.current_step = "任务已取消";
  return true;
}

}  // namespace knowledge
