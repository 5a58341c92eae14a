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

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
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

// Just enough BER for the SNMPv3 agent below.
namespace ber {

struct Tlv {
  uint8_t tag = 0;
  std::string_view value;
};

inline bool read(std::string_view in, size_t& at, Tlv& out) {
  if (at + 2 > in.size()) return false;
  out.tag = static_cast<uint8_t>(in[at++]);
  size_t len = static_cast<uint8_t>(in[at++]);
  if (len & 0x80) {
    const size_t n = len & 0x7f;
    if (n == 0 || n > 3) return false;
    len = 0;
    for (size_t i = 0; i < n; ++i) {
      if (at >= in.size()) return false;
      len = (len << 8) | static_cast<uint8_t>(in[at++]);
    }
  }
  if (at + len > in.size()) return false;
  out.value = in.substr(at, len);
  at += len;
  return true;
}

inline std::vector<Tlv> children(std::string_view in) {
  std::vector<Tlv> out;
  size_t at = 0;
  Tlv t;
  while (at < in.size() && read(in, at, t)) out.push_back(t);
  return out;
}

inline int64_t number(std::string_view v) {
  int64_t n = v.empty() || !(static_cast<uint8_t>(v[0]) & 0x80) ? 0 : -1;
  for (char c : v) n = (n << 8) | static_cast<uint8_t>(c);
  return n;
}

inline std::string tlv(uint8_t tag, std::string_view v) {
  std::string out(1, static_cast<char>(tag));
  const size_t n = v.size();
  if (n < 128) {
    out += static_cast<char>(n);
  } else {
    out += static_cast<char>(0x82);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n & 0xff);
  }
  out.append(v);
  return out;
}

inline std::string integer(int64_t v) {
  std::string b;
  for (;;) {
    b.insert(b.begin(), static_cast<char>(v & 0xff));
    const bool sign = static_cast<uint8_t>(b[0]) & 0x80;
    v >>= 8;
    if ((v == 0 && !sign) || (v == -1 && sign)) break;
  }
  return tlv(0x02, b);
}

inline std::string text(std::string_view v) { return tlv(0x04, v); }
inline std::string seq(std::string_view v) { return tlv(0x30, v); }

}  // namespace ber

// An SNMPv3 agent that answers the engine discovery and then every request
// with a usmStatsNotInTimeWindows report (as an agent whose clock the client
// can never catch does). `hold()` keeps the requests (and with `discoveries`
// the discovery probes too) unanswered until `release()`, which answers every
// held one. Counts what it was sent.
class ReportingAgent {
 public:
  ReportingAgent() : fd_(bound_socket(SOCK_DGRAM, "127.0.0.1", 0)), port(fd_ >= 0 ? port_of(fd_) : 0) {
    if (pipe(stop_) != 0) stop_[0] = stop_[1] = -1;
    worker_ = std::thread([this] { run(); });
  }
  ~ReportingAgent() {
    if (stop_[1] >= 0) (void)!write(stop_[1], "x", 1);
    worker_.join();
    for (int fd : {fd_, stop_[0], stop_[1]})
      if (fd >= 0) close(fd);
  }
  void hold(bool discoveries = false) {
    std::lock_guard<std::mutex> lock(mutex_);
    holding_ = true;
    holding_discoveries_ = discoveries;
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    holding_ = false;
    for (const auto& [to, answer] : held_)
      sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    held_.clear();
  }
  // Discovery probes, requests (each counted as it arrives) and requests held now.
  int discoveries() {
    std::lock_guard<std::mutex> lock(mutex_);
    return discoveries_;
  }
  int requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  size_t held() {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_.size();
  }
  const int fd_;
  const uint16_t port;

 private:
  // usmStatsUnknownEngineIDs.0 and usmStatsNotInTimeWindows.0
  static constexpr char kUnknownEngine[] = "\x2b\x06\x01\x06\x03\x0f\x01\x01\x04\x00";
  static constexpr char kNotInTime[] = "\x2b\x06\x01\x06\x03\x0f\x01\x01\x02\x00";
  static constexpr char kEngine[] = "\x80\x00\x1f\x88\x80\x54\x65\x73\x73\x41\x67\x65\x6e\x74";

  // The report for one message, or nothing when it is no SNMPv3 message.
  std::optional<std::string> answer(std::string_view datagram, bool& discovery) {
    size_t at = 0;
    ber::Tlv top;
    if (!ber::read(datagram, at, top) || top.tag != 0x30) return std::nullopt;
    auto parts = ber::children(top.value);
    if (parts.size() < 4 || ber::number(parts[0].value) != 3) return std::nullopt;
    auto global = ber::children(parts[1].value);
    if (global.size() < 4) return std::nullopt;
    const int64_t msg_id = ber::number(global[0].value);
    size_t sp_at = 0;
    ber::Tlv sp;
    if (!ber::read(parts[2].value, sp_at, sp)) return std::nullopt;
    auto security = ber::children(sp.value);
    if (security.size() < 6) return std::nullopt;
    discovery = security[0].value.empty();
    int64_t request_id = 0;
    if (parts[3].tag == 0x30) {
      auto scoped = ber::children(parts[3].value);
      if (scoped.size() >= 3) {
        auto pdu = ber::children(scoped[2].value);
        if (!pdu.empty()) request_id = ber::number(pdu[0].value);
      }
    }
    const std::string engine(kEngine, sizeof kEngine - 1);
    const std::string oid = discovery ? std::string(kUnknownEngine, sizeof kUnknownEngine - 1)
                                      : std::string(kNotInTime, sizeof kNotInTime - 1);
    const std::string binding = ber::seq(ber::seq(ber::tlv(0x06, oid) + ber::tlv(0x41, "\x01")));
    const std::string report =
        ber::tlv(0xa8, ber::integer(request_id) + ber::integer(0) + ber::integer(0) + binding);
    const std::string scoped = ber::seq(ber::text(engine) + ber::text("") + report);
    const std::string params = ber::seq(ber::text(engine) + ber::integer(7) + ber::integer(4242) +
                                        ber::text(security[3].value) + ber::text("") + ber::text(""));
    const std::string head =
        ber::seq(ber::integer(msg_id) + ber::integer(65507) + ber::text(std::string(1, '\0')) + ber::integer(3));
    return ber::seq(ber::integer(3) + head + ber::text(params) + scoped);
  }

  void run() {
    std::vector<char> buf(65536);
    while (true) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN)) return;
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n = recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n <= 0) continue;
      bool discovery = false;
      auto reply = answer(std::string_view(buf.data(), static_cast<size_t>(n)), discovery);
      std::lock_guard<std::mutex> lock(mutex_);
      if (discovery) ++discoveries_;
      else ++requests_;
      if (!reply) continue;
      if (holding_ && (!discovery || holding_discoveries_)) {
        held_.emplace_back(from, *reply);
        continue;
      }
      sendto(fd_, reply->data(), reply->size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }
  int stop_[2] = {-1, -1};
  std::mutex mutex_;
  bool holding_ = false;
  bool holding_discoveries_ = false;
  int discoveries_ = 0;
  int requests_ = 0;
  std::vector<std::pair<sockaddr_in, std::string>> held_;
  std::thread worker_;
};

// Stands between a collection and the agent and passes everything on, but an
// honest, slow agent: past the first `fast` requests, each answer is given
// back `delay` after the agent gave it. Counts the requests.
class SlowUdpRelay {
 public:
  SlowUdpRelay(uint16_t agent_port, int fast, std::chrono::milliseconds delay)
      : front_(bound_socket(SOCK_DGRAM, "127.0.0.1", 0)), back_(socket(AF_INET, SOCK_DGRAM, 0)),
        fast_(fast), delay_(delay) {
    port = port_of(front_);
    auto agent = loopback("127.0.0.1", agent_port);
    if (back_ >= 0) connect(back_, reinterpret_cast<sockaddr*>(&agent), sizeof agent);
    if (pipe(stop_) != 0) stop_[0] = stop_[1] = -1;
    worker_ = std::thread([this] { run(); });
  }
  ~SlowUdpRelay() {
    if (stop_[1] >= 0) (void)!write(stop_[1], "x", 1);
    worker_.join();
    for (int fd : {front_, back_, stop_[0], stop_[1]})
      if (fd >= 0) close(fd);
  }
  int requests() const { return requests_.load(); }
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
      const int seen = ++requests_;
      if (send(back_, buf.data(), size_t(n), 0) != n) continue;
      pollfd answer{back_, POLLIN, 0};
      if (poll(&answer, 1, 10000) != 1) continue;
      ssize_t m = recv(back_, buf.data(), buf.size(), 0);
      if (m <= 0) continue;
      if (seen > fast_) {
        // The agent's pace: the answer comes late, yet within the time-out.
        pollfd stop{stop_[0], POLLIN, 0};
        if (poll(&stop, 1, static_cast<int>(delay_.count())) != 0) return;
      }
      sendto(front_, buf.data(), size_t(m), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }
  int front_;
  int back_;
  const int fast_;
  const std::chrono::milliseconds delay_;
  int stop_[2] = {-1, -1};
  std::atomic<int> requests_{0};
  std::thread worker_;
};

// Once sent a request, sends the sender a datagram that answers nothing (no
// SNMP message) every 20 ms for as long as it lives: a request that waits
// for its answer while such bytes keep coming.
class ChatteringUdp {
 public:
  ChatteringUdp() : fd_(bound_socket(SOCK_DGRAM, "127.0.0.1", 0)), port(fd_ >= 0 ? port_of(fd_) : 0) {
    if (pipe(stop_) != 0) stop_[0] = stop_[1] = -1;
    worker_ = std::thread([this] { run(); });
  }
  ~ChatteringUdp() {
    if (stop_[1] >= 0) (void)!write(stop_[1], "x", 1);
    worker_.join();
    for (int fd : {fd_, stop_[0], stop_[1]})
      if (fd >= 0) close(fd);
  }
  int received() const { return received_.load(); }
  const int fd_;
  const uint16_t port;

 private:
  void run() {
    std::vector<char> buf(65536);
    std::optional<sockaddr_in> to;
    while (true) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      int ready = poll(fds, 2, to ? 20 : -1);
      if (ready < 0 || (fds[1].revents & POLLIN)) return;
      if (fds[0].revents & POLLIN) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        if (recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len) > 0) {
          ++received_;
          to = from;
        }
      }
      if (to) sendto(fd_, "noise", 5, 0, reinterpret_cast<const sockaddr*>(&*to), sizeof *to);
    }
  }
  int stop_[2] = {-1, -1};
  std::atomic<int> received_{0};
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
