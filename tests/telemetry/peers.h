// Loopback peers of the telemetry tests: the snmpd agent (tests/peers/snmp-peer),
// TCP listeners, closed ports, listeners whose connects never complete, and a
// UDP socket that never answers. Everything binds 127.0.0.x on ports chosen now.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace telemetry_test {

inline std::string run_capture(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = pclose(p);
  if (status) *status = st;
  return out;
}

inline std::string source_dir() {
  const char* s = std::getenv("TESS_SOURCE_DIR");
  return s ? s : ".";
}

// The snmpd peer, started on first use and stopped at exit.
class SnmpPeer {
 public:
  static SnmpPeer& get() {
    static SnmpPeer peer;
    return peer;
  }
  bool ready() const { return env.count("SNMP_PORT") > 0; }
  uint16_t port() const { return static_cast<uint16_t>(std::stoi(env.at("SNMP_PORT"))); }
  std::string dir;
  std::map<std::string, std::string> env;
  std::string start_error;

  ~SnmpPeer() {
    if (dir.empty()) return;
    run_capture(source_dir() + "/tests/peers/snmp-peer stop " + dir + " 2>&1");
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

 private:
  SnmpPeer() {
    char tmpl[] = "/tmp/tess-snmp.XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir = tmpl;
    std::string out = run_capture(source_dir() + "/tests/peers/snmp-peer start " + dir + " 2>&1");
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
      auto eq = line.find('=');
      if (eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
    }
    if (!ready()) start_error = out;
  }
};

inline sockaddr_in loopback(const std::string& ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  return a;
}

inline uint16_t port_of(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

// A socket bound (and for TCP listening) on ip:port; -1 when it cannot bind.
inline int bound_socket(int type, const std::string& ip, uint16_t port, int backlog = 128) {
  int fd = socket(AF_INET, type, 0);
  if (fd < 0) return -1;
  auto a = loopback(ip, port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      (type == SOCK_STREAM && listen(fd, backlog) != 0)) {
    close(fd);
    return -1;
  }
  return fd;
}

// Accepts connects in the kernel (never calls accept).
struct Listener {
  explicit Listener(const std::string& ip = "127.0.0.1", uint16_t want = 0)
      : fd(bound_socket(SOCK_STREAM, ip, want)), port(fd >= 0 ? port_of(fd) : 0) {}
  ~Listener() {
    if (fd >= 0) close(fd);
  }
  int fd;
  uint16_t port;
};

// A port on which nothing listens: bound but never listening while this
// lives, so connects are refused and no other process (a test run beside
// this one) can take the port meanwhile.
struct ClosedPort {
  explicit ClosedPort(const std::string& ip = "127.0.0.1") : fd(socket(AF_INET, SOCK_STREAM, 0)) {
    auto a = loopback(ip, 0);
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd);
      fd = -1;
    }
    port = fd >= 0 ? port_of(fd) : 0;
  }
  ~ClosedPort() {
    if (fd >= 0) close(fd);
  }
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  int fd;
  uint16_t port;
};

// A listener whose accept queue is full, so further connects stay unanswered
// until the caller's own deadline.
struct HangingListener {
  HangingListener(const std::string& ip, uint16_t want) : fd(bound_socket(SOCK_STREAM, ip, want, 0)) {
    if (fd < 0) return;
    port = port_of(fd);
    for (int i = 0; i < 3; ++i) {
      int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      auto a = loopback(ip, port);
      connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
      fillers.push_back(c);
    }
    // The queue is full once a connect waits in it: the listener reads as
    // readable then, and every later connect stays unanswered.
    pollfd queued{fd, POLLIN, 0};
    if (poll(&queued, 1, 10000) != 1) {
      close(fd);
      fd = -1;
    }
  }
  ~HangingListener() {
    for (int c : fillers) close(c);
    if (fd >= 0) close(fd);
  }
  int fd = -1;
  uint16_t port = 0;
  std::vector<int> fillers;
};

// Counts datagrams sent to it and never answers.
struct SilentUdp {
  SilentUdp() : fd(bound_socket(SOCK_DGRAM, "127.0.0.1", 0)), port(port_of(fd)) {}
  ~SilentUdp() { close(fd); }
  int drain() {
    int n = 0;
    char buf[2048];
    while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) >= 0) ++n;
    return n;
  }
  int fd;
  uint16_t port;
};

// Stands between a collection and the agent: holds the first request it is
// sent until release(), then passes every request on and every answer back.
class HeldUdpRelay {
 public:
  explicit HeldUdpRelay(uint16_t agent_port)
      : front_(bound_socket(SOCK_DGRAM, "127.0.0.1", 0)), back_(socket(AF_INET, SOCK_DGRAM, 0)) {
    port = port_of(front_);
    auto agent = loopback("127.0.0.1", agent_port);
    if (back_ >= 0) connect(back_, reinterpret_cast<sockaddr*>(&agent), sizeof agent);
    if (pipe(stop_) != 0) stop_[0] = stop_[1] = -1;
    worker_ = std::thread([this] { run(); });
  }
  ~HeldUdpRelay() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      released_ = true;
    }
    cv_.notify_all();
    if (stop_[1] >= 0) (void)!write(stop_[1], "x", 1);
    worker_.join();
    for (int fd : {front_, back_, stop_[0], stop_[1]})
      if (fd >= 0) close(fd);
  }
  // Whether a request arrived and is being held (false after `limit`).
  bool wait_held(std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, limit, [this] { return held_; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    cv_.notify_all();
  }
  uint16_t port = 0;

 private:
  void run() {
    std::vector<char> buf(65536);
    while (true) {
      pollfd fds[2] = {{front_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN)) return;
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n = recvfrom(front_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n <= 0) continue;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        held_ = true;
        cv_.notify_all();
        cv_.wait(lock, [this] { return released_; });
        if (stopping_) return;
      }
      if (send(back_, buf.data(), size_t(n), 0) != n) continue;
      pollfd answer{back_, POLLIN, 0};
      if (poll(&answer, 1, 10000) != 1) continue;
      ssize_t m = recv(back_, buf.data(), buf.size(), 0);
      if (m > 0) sendto(front_, buf.data(), size_t(m), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }
  int front_;
  int back_;
  int stop_[2] = {-1, -1};
  std::mutex mutex_;
  std::condition_variable cv_;
  bool held_ = false;
  bool released_ = false;
  bool stopping_ = false;
  std::thread worker_;
};

// Takes what the process writes to standard output and error while it lives
// (the monitors' only output) and lets a test wait for a line in it. Gtest's
// own messages go there too: call stop() before asserting.
class OutputTap {
 public:
  OutputTap() {
    std::fflush(stdout);
    std::fflush(stderr);
    // One pipe for both, so that lines keep the order they were written in.
    int fds[2];
    if (pipe(fds) != 0) return;
    for (int i = 0; i < 2; ++i) {
      saved_[i] = dup(i + 1);
      dup2(fds[1], i + 1);
    }
    close(fds[1]);
    reader_ = std::thread([this, fd = fds[0]] {
      char buf[4096];
      for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) {
        std::lock_guard<std::mutex> lock(mutex_);
        text_.append(buf, static_cast<size_t>(n));
        cv_.notify_all();
      }
      close(fd);
    });
  }
  ~OutputTap() { stop(); }

  // Waits until `needle` has been written `times` times, or `wait` passes.
  bool wait_for(const std::string& needle, std::chrono::milliseconds wait = std::chrono::seconds(60),
                size_t times = 1) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, wait, [&] { return count_locked(needle) >= times; });
  }
  size_t count(const std::string& needle) {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_locked(needle);
  }
  // Gives standard output and error back; answers everything taken.
  std::string stop() {
    std::fflush(stdout);
    std::fflush(stderr);
    for (int i = 0; i < 2; ++i) {
      if (saved_[i] < 0) continue;
      dup2(saved_[i], i + 1);  // once both are back the pipe has no writer: the reader ends
      close(saved_[i]);
      saved_[i] = -1;
    }
    if (reader_.joinable()) reader_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }

 private:
  size_t count_locked(const std::string& needle) const {
    size_t n = 0;
    for (auto at = text_.find(needle); at != std::string::npos; at = text_.find(needle, at + needle.size())) ++n;
    return n;
  }
  int saved_[2] = {-1, -1};
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::string text_;
};

// Outgoing connects to `port` still waiting for an answer (SYN-SENT).
inline int syn_sent_to(uint16_t port) {
  std::ifstream f("/proc/net/tcp");
  std::string line;
  std::getline(f, line);
  int n = 0;
  char want[8];
  std::snprintf(want, sizeof want, "%04X", port);
  while (std::getline(f, line)) {
    std::istringstream in(line);
    std::string slot, local, remote, state;
    in >> slot >> local >> remote >> state;
    if (state == "02" && remote.size() > 5 && remote.substr(remote.size() - 4) == want) ++n;
  }
  return n;
}

inline bool raw_icmp_allowed() {
  int fd = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
  if (fd < 0) return false;
  close(fd);
  return true;
}

}  // namespace telemetry_test
