// A loopback peer that accepts connections and never answers: the silent
// device, master or service a wait must not hold a thread for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

class SilentPeer {
 public:
  explicit SilentPeer(int backlog = 128);
  ~SilentPeer();
  SilentPeer(const SilentPeer&) = delete;
  SilentPeer& operator=(const SilentPeer&) = delete;

  uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(const std::string& path = "") const;
  // Connections taken so far.
  size_t accepted();
  // Ends what it holds, and every connection after, with its side's end of
  // the stream. The sockets are closed only when the peer goes, so an unread
  // request never turns the end into a reset.
  void hang_up();

 private:
  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<int> held_;
  bool hung_up_ = false;
};

}  // namespace test_support
