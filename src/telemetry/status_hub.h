// The device monitor's status channel: a broadcast of DeviceStatusUpdate
// records with a fixed number of slots (a receiver that falls further behind
// loses the oldest records and is told how many), plus the latest record of
// every device so that a new receiver starts from the current picture.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "telemetry/records.h"

namespace telemetry {

class StatusHub : public std::enable_shared_from_this<StatusHub> {
 public:
  static constexpr size_t kSlots = 128;  // a capacity of 100, rounded up to a power of two

  class Receiver {
   public:
    struct Take {
      std::optional<DeviceStatusUpdate> record;
      uint64_t lagged = 0;  // records lost before this take
      bool closed = false;
    };
    // The next queued record, a lag notice, a closed notice, or nothing yet.
    Take take();

   private:
    friend class StatusHub;
    std::shared_ptr<StatusHub> hub_;
    uint64_t next_ = 0;
    std::deque<DeviceStatusUpdate> backlog_;  // the picture at subscription
    std::function<void()> notify_;
  };

  // Sends a record; false when no receiver exists (the record still becomes
  // its device's latest).
  bool publish(const DeviceStatusUpdate& update);
  // A new receiver. It first yields the latest record of every device known
  // now (in first-seen order), then every record published from now on;
  // `notify` is called (from the publishing thread) whenever one arrives.
  std::shared_ptr<Receiver> subscribe(std::function<void()> notify);
  // Receivers see the channel closed once they have drained it.
  void close();
  size_t receiver_count();

 private:
  std::mutex mutex_;
  std::deque<DeviceStatusUpdate> ring_;
  uint64_t first_seq_ = 0;  // sequence number of ring_.front()
  uint64_t next_seq_ = 0;
  bool closed_ = false;
  std::vector<std::weak_ptr<Receiver>> receivers_;
  std::vector<std::string> order_;
  std::map<std::string, DeviceStatusUpdate> latest_;
};

}  // namespace telemetry
