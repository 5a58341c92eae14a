#include "support/silent_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace test_support {

SilentPeer::SilentPeer(int backlog) {
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
      ::listen(listener_, backlog) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw std::runtime_error("silent peer: no listener");
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] {
    for (;;) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      std::lock_guard<std::mutex> lock(mutex_);
      if (hung_up_) ::shutdown(fd, SHUT_WR);
      held_.push_back(fd);
    }
  });
}

SilentPeer::~SilentPeer() {
  ::shutdown(listener_, SHUT_RDWR);
  ::close(listener_);
  thread_.join();
  for (int fd : held_) ::close(fd);
}

std::string SilentPeer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

size_t SilentPeer::accepted() {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_.size();
}

void SilentPeer::hang_up() {
  std::lock_guard<std::mutex> lock(mutex_);
  hung_up_ = true;
  for (int fd : held_) ::shutdown(fd, SHUT_WR);
}

}  // namespace test_support
