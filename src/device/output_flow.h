// Pacing of a terminal's output by the page that shows it: once the page
// acknowledges the output events it has written, a session's reader stops
// reading while too many of its events are still unacknowledged, so a flood
// waits in the device's own transport instead of in the event stream that
// every other terminal shares.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

namespace command {
class AppHandle;
}

namespace device {

struct OutputFlowLimits {
  // Output events a paced session may have outstanding.
  uint64_t window_events = 4096;
  // A page that acknowledges nothing for this long while the window is full
  // has its outstanding events written off, so a lost event or a stuck page
  // slows a session down but never stops it.
  std::chrono::milliseconds stall = std::chrono::seconds(2);
  // Bytes of output text a paced session may have outstanding, whatever the
  // events' sizes: enough to keep a flood going across the page's
  // acknowledgement round trip on a busy machine, and under what the page
  // lets wait for its widget, so pacing never makes it drop output. The
  // bridge sends other sessions' events ahead of such a backlog.
  uint64_t window_bytes = 1024u * 1024;
};

// Limits for sessions opened from now on, SSH and Telnet alike.
void set_output_flow_limits(command::AppHandle& app, OutputFlowLimits limits);

// The counts of one session. Thread-safe: the reader counts and waits, the
// acknowledging command and the close come from other threads.
class OutputFlow {
 public:
  explicit OutputFlow(OutputFlowLimits limits = {}) : limits_(limits) {}

  // One output event of `bytes` went out.
  void emitted(uint64_t bytes = 0);
  // The page wrote `count` more events (the oldest outstanding ones). The
  // first acknowledgement turns the pacing on; counts beyond what was
  // emitted are ignored.
  void acknowledge(uint64_t count);
  // The page takes output events of up to `bytes` from now on.
  void take_chunks(uint32_t bytes) { chunk_.store(bytes, std::memory_order_relaxed); }
  // The size of output event the page asked for, else `fallback`.
  uint32_t chunk_or(uint32_t fallback) const {
    uint32_t c = chunk_.load(std::memory_order_relaxed);
    return c ? c : fallback;
  }
  // False while paced with the window full.
  bool may_read() const;
  // While the window is full: waits for an acknowledgement that opens it,
  // the close, or the stall time (then writes the outstanding events off).
  // Answers whether it had to wait.
  bool wait_for_room();
  void close();

  struct Counts {
    bool paced = false;
    uint64_t emitted = 0;
    uint64_t acknowledged = 0;
    uint64_t written_off = 0;
  };
  Counts counts() const;

 private:
  bool full() const {
    return paced_ && (emitted_ - acknowledged_ >= limits_.window_events || bytes_out_ >= limits_.window_bytes);
  }
  void forget(uint64_t count);  // the oldest `count` outstanding events are settled

  const OutputFlowLimits limits_;
  mutable std::mutex mutex_;
  std::condition_variable room_;
  bool paced_ = false;
  bool closed_ = false;
  uint64_t emitted_ = 0;
  uint64_t acknowledged_ = 0;
  uint64_t written_off_ = 0;
  std::atomic<uint32_t> chunk_{0};
  std::deque<uint64_t> sizes_;  // the outstanding events' bytes, oldest first
  uint64_t bytes_out_ = 0;
};

}  // namespace device
