// The network side of the scans: the host probe of a prefix scan (ICMP echo,
// SSH banner, HTTPS answer) and the TCP connect probe of a port scan. Each
// probe is an asynchronous operation on the caller's io_context and turns
// every failure of its own into a negative answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "ipam/scan.h"

namespace telemetry::icmp {
class EchoClient;
}

namespace ipam {

struct HostProbeLimits {
  std::chrono::milliseconds icmp_timeout{1000};
  std::chrono::milliseconds ssh_connect{1000};
  std::chrono::milliseconds banner_read{1000};
  std::chrono::milliseconds https_connect{1000};  // TCP connect and TLS handshake
  std::chrono::milliseconds https_request{2000};  // the whole request
};

// The echo over `echo`, the client all probes of a scan share; none (ICMP
// sockets could not be opened) answers no. Replies are told apart by source,
// identifier and sequence, so one socket serves every probe in flight.
boost::asio::awaitable<bool> icmp_echo_probe(std::string ip, const telemetry::icmp::EchoClient* echo,
                                             HostProbeLimits limits = {});
// The same over a client of its own.
boost::asio::awaitable<bool> icmp_echo_probe(std::string ip, HostProbeLimits limits = {});
boost::asio::awaitable<bool> ssh_banner_probe(std::string ip, HostProbeLimits limits = {});
boost::asio::awaitable<bool> https_probe(std::string ip, HostProbeLimits limits = {});
// The three steps at once, done when the slowest has answered; open_ports
// holds 22 then 443 whichever answered first.
boost::asio::awaitable<IpamScanHit> probe_scan_host(std::string ip, const telemetry::icmp::EchoClient* echo,
                                                    HostProbeLimits limits = {});

// Whether a TCP connection to host:port is established within `deadline`
// (name resolution included); the connection is closed at once.
boost::asio::awaitable<bool> port_connect_probe(std::string host, uint16_t port,
                                                std::chrono::milliseconds deadline);

struct PortScanOptions {
  uint16_t first = 1;
  uint16_t last = 65535;
  size_t in_flight = 512;
  std::chrono::milliseconds deadline{200};
};
// Tries every port of the range with at most `in_flight` connects
// outstanding; the open ports in ascending order.
std::vector<uint16_t> scan_tcp_ports(const std::string& host, const PortScanOptions& options = {});

// Runs `probe` for every host with at most `concurrency` in flight, all in
// the calling thread, handing each the scan's one echo client (none when ICMP
// sockets cannot be opened). `on_start` sees the first batch started;
// `on_done` each finished probe (no hit when it threw) with the addresses
// then in flight, in start order, after the next probe has started.
struct HostScanCallbacks {
  std::function<void(const std::vector<std::string>& active)> on_start;
  std::function<void(const std::string& ip, const std::optional<IpamScanHit>& hit,
                     const std::vector<std::string>& active)>
      on_done;
};
using HostProbe = std::function<boost::asio::awaitable<IpamScanHit>(
    std::string ip, const telemetry::icmp::EchoClient* echo)>;
void run_host_scan(const std::vector<std::string>& hosts, size_t concurrency,
                   const HostProbe& probe, const HostScanCallbacks& callbacks);

}  // namespace ipam
