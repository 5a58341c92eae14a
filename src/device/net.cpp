#include "device/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace device {

std::optional<SocketAddress> parse_socket_address(std::string_view ip, uint16_t port) {
  SocketAddress a;
  std::string text(ip);
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
    auto* sa6 = reinterpret_cast<sockaddr_in6*>(&a.storage);
    std::string inner = text.substr(1, text.size() - 2);
    if (inet_pton(AF_INET6, inner.c_str(), &sa6->sin6_addr) != 1) return std::nullopt;
    sa6->sin6_family = AF_INET6;
    sa6->sin6_port = htons(port);
    a.length = sizeof(sockaddr_in6);
    return a;
  }
  auto* sa4 = reinterpret_cast<sockaddr_in*>(&a.storage);
  // inet_pton accepts only the dotted-quad form, as a socket-address reader does.
  if (inet_pton(AF_INET, text.c_str(), &sa4->sin_addr) != 1) return std::nullopt;
  sa4->sin_family = AF_INET;
  sa4->sin_port = htons(port);
  a.length = sizeof(sockaddr_in);
  return a;
}

bool wait_socket(int fd, bool read, bool write, std::chrono::milliseconds timeout) {
  pollfd p{fd, static_cast<short>((read ? POLLIN : 0) | (write ? POLLOUT : 0)), 0};
  int rc;
  do {
    rc = ::poll(&p, 1, static_cast<int>(timeout.count()));
  } while (rc < 0 && errno == EINTR);
  return rc > 0;
}

base::Result<Fd> tcp_connect(const SocketAddress& addr, std::chrono::milliseconds timeout) {
  Fd fd(::socket(addr.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return base::err(std::strerror(errno));
  int flags = fcntl(fd.get(), F_GETFL, 0);
  fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK);
  int rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr.storage), addr.length);
  if (rc != 0) {
    if (errno != EINPROGRESS) return base::err(std::strerror(errno));
    if (!wait_socket(fd.get(), false, true, timeout)) return base::err("connection timed out");
    int so_error = 0;
    socklen_t len = sizeof so_error;
    getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &so_error, &len);
    if (so_error != 0) return base::err(std::strerror(so_error));
  }
  fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  int one = 1;
  setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

base::Result<Fd> tcp_connect_host(const std::string& host, uint16_t port,
                                  std::chrono::milliseconds timeout) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_family = AF_UNSPEC;
  addrinfo* res = nullptr;
  std::string service = std::to_string(port);
  std::string name = host;
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  int rc = getaddrinfo(name.c_str(), service.c_str(), &hints, &res);
  if (rc != 0) return base::err(gai_strerror(rc));
  std::string last = "no address";
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    SocketAddress a;
    std::memcpy(&a.storage, ai->ai_addr, ai->ai_addrlen);
    a.length = ai->ai_addrlen;
    auto fd = tcp_connect(a, timeout);
    if (fd.ok()) {
      freeaddrinfo(res);
      return std::move(fd).value();
    }
    last = fd.error();
  }
  freeaddrinfo(res);
  return base::err(last);
}

bool set_socket_timeouts(int fd, std::optional<std::chrono::milliseconds> read,
                         std::optional<std::chrono::milliseconds> write) {
  auto set = [&](int opt, std::chrono::milliseconds ms) {
    timeval tv{};
    tv.tv_sec = ms.count() / 1000;
    tv.tv_usec = (ms.count() % 1000) * 1000;
    return setsockopt(fd, SOL_SOCKET, opt, &tv, sizeof tv) == 0;
  };
  if (read && !set(SO_RCVTIMEO, *read)) return false;
  if (write && !set(SO_SNDTIMEO, *write)) return false;
  return true;
}

}  // namespace device
