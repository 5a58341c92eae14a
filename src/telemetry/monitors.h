// The three monitor services: each probes a fixed device list on a fixed-rate
// ticker until it is stopped or the process ends. The simple and smart
// monitors only log; the device monitor publishes status records to its hub.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "telemetry/records.h"
#include "telemetry/status_hub.h"

namespace boost::asio {
class io_context;
}

namespace telemetry {

enum class ProbeMode { Icmp, Tcp, Auto };
// "ICMP", "TCP", "Auto"
const char* mode_name(ProbeMode m);
// Exactly "icmp" / "tcp"; anything else is Auto.
ProbeMode parse_probe_mode(const std::optional<std::string>& text);

// Ends a running service: its ticker wakes and the service returns.
class Stopper {
 public:
  void stop();
  bool stopped() const { return stopped_.load(); }
  // Runs `fn` at stop (at once when already stopped). The answer names it
  // for forget() (0 when it ran at once).
  uint64_t on_stop(std::function<void()> fn);
  // Drops a callback whose owner ended before the stop (a closed connection).
  void forget(uint64_t id);
  // Callbacks waiting for the stop.
  size_t waiting();

 private:
  std::atomic<bool> stopped_{false};
  std::mutex mutex_;
  uint64_t next_id_ = 1;
  std::map<uint64_t, std::function<void()>> callbacks_;
};

struct SimpleMonitorSettings {
  uint64_t check_interval_secs = 60;
  uint64_t ping_timeout_secs = 3;
  uint64_t concurrency = 5;
};

struct SmartMonitorSettings {
  std::vector<uint16_t> ports{22, 161, 443};
  uint64_t check_interval_secs = 60;
  uint64_t ping_timeout_secs = 3;
  uint64_t concurrency = 5;
  ProbeMode mode = ProbeMode::Auto;
};

struct DeviceMonitorConfig {
  std::vector<uint16_t> ports{22, 161};
  uint64_t check_interval_secs = 60;
  uint64_t timeout_secs = 3;
  uint64_t concurrency = 10;
  // Called after every round with its length and results count (diagnostics).
  std::function<void(std::chrono::nanoseconds, size_t)> on_round;
};

// Concurrency of the simple and smart monitors: absent 5, held in 5..10.
uint64_t clamp_monitor_concurrency(std::optional<uint64_t> requested);

// Each start spawns one service on `io` and returns at once. An interval of 0
// is taken as 1 second.
void start_simple_monitor(boost::asio::io_context& io, std::vector<SimpleMonitorDevice> devices,
                          SimpleMonitorSettings settings, std::shared_ptr<Stopper> stopper = {});
void start_smart_monitor(boost::asio::io_context& io, std::vector<SmartMonitorDevice> devices,
                         SmartMonitorSettings settings, std::shared_ptr<Stopper> stopper = {});
void start_device_monitor(boost::asio::io_context& io, std::vector<DeviceMonitorDevice> devices,
                          DeviceMonitorConfig config, std::shared_ptr<StatusHub> hub,
                          std::shared_ptr<Stopper> stopper = {});

}  // namespace telemetry
