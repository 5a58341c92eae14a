#include "device/output_flow.h"

#include <algorithm>

#include "device/session_pool.h"

namespace device {

void set_output_flow_limits(command::AppHandle& app, OutputFlowLimits limits) {
  set_ssh_output_flow_limits(app, limits);
  set_telnet_output_flow_limits(app, limits);
}

void OutputFlow::emitted(uint64_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++emitted_;
  sizes_.push_back(bytes);
  bytes_out_ += bytes;
}

void OutputFlow::forget(uint64_t count) {
  for (; count > 0 && !sizes_.empty(); --count) {
    bytes_out_ -= sizes_.front();
    sizes_.pop_front();
  }
}

void OutputFlow::acknowledge(uint64_t count) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    paced_ = true;
    const uint64_t settled = std::min(count, emitted_ - acknowledged_);
    acknowledged_ += settled;
    forget(settled);
  }
  room_.notify_all();
}

bool OutputFlow::may_read() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !full();
}

bool OutputFlow::wait_for_room() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (closed_ || !full()) return false;
  while (!closed_ && full()) {
    const uint64_t seen = acknowledged_;
    if (room_.wait_for(lock, limits_.stall, [&] { return closed_ || acknowledged_ != seen; })) continue;
    written_off_ += emitted_ - acknowledged_;
    forget(emitted_ - acknowledged_);
    acknowledged_ = emitted_;
  }
  return true;
}

void OutputFlow::close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }
  room_.notify_all();
}

OutputFlow::Counts OutputFlow::counts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {paced_, emitted_, acknowledged_, written_off_};
}

}  // namespace device
