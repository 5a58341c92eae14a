// The one-shot device probe: one ICMP echo, then TCP connects port by port;
// every outcome is a DeviceProbeResult, never an error.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "telemetry/records.h"

namespace boost::asio {
class io_context;
}

namespace telemetry {

struct ProbeOptions {
  std::vector<uint16_t> ports;  // tried in order, duplicates included
  uint64_t timeout_secs = 3;    // the echo wait and each connect
};

// Runs the probe on `io` and waits for it (call from a blocking worker).
DeviceProbeResult probe_device_wait(boost::asio::io_context& io, const std::string& ip,
                                    const ProbeOptions& options);

// Probes every address with at most `concurrency` probes at once (0 counts
// as 1) and answers the results in the order of `devices`.
std::vector<DeviceProbeResult> probe_devices_batch_wait(boost::asio::io_context& io,
                                                        const std::vector<std::string>& devices,
                                                        const ProbeOptions& options,
                                                        size_t concurrency);

// Seconds as a wait bound, held at kMaxPeriodSecs (one day) so the timer
// arithmetic never overflows.
std::chrono::milliseconds bound_from_secs(uint64_t secs);

// The longest interval or time-out a caller may set: one day. Longer values
// are held to it (a huge count of seconds would wrap to a negative period).
inline constexpr uint64_t kMaxPeriodSecs = 24 * 3600;

}  // namespace telemetry
