// TCP plumbing for device connections: address parsing, bounded connects,
// socket timeouts and readiness waits.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/fs.h"
#include "base/result.h"

namespace device {

// An owned socket descriptor.
using Fd = base::FileFd;

struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

// Reads "{ip}:{port}" as a socket address: an IPv4 literal or a bracketed
// IPv6 literal; host names are not resolved.
std::optional<SocketAddress> parse_socket_address(std::string_view ip, uint16_t port);

// Connects within `timeout`; the socket is left in blocking mode. The error
// text is the system's reason.
base::Result<Fd> tcp_connect(const SocketAddress& addr, std::chrono::milliseconds timeout);
// Resolves `host` and tries each address in turn, each within `timeout`.
base::Result<Fd> tcp_connect_host(const std::string& host, uint16_t port,
                                  std::chrono::milliseconds timeout);

bool set_socket_timeouts(int fd, std::optional<std::chrono::milliseconds> read,
                         std::optional<std::chrono::milliseconds> write);

// Waits until the socket is readable (and/or writable) or the timeout passes.
// Returns true when ready.
bool wait_socket(int fd, bool read, bool write, std::chrono::milliseconds timeout);

}  // namespace device
