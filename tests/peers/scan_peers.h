// Peers for the scan tests: a private network namespace (its own loopback,
// nothing else listening), TCP listeners that greet with a chosen banner,
// and an `openssl s_server` HTTPS peer with a certificate made at start.
#pragma once

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace peers {

// Moves the calling process (call before any thread starts) into a new
// network namespace with its loopback up. False when not permitted.
inline bool enter_private_network() {
  if (::unshare(CLONE_NEWNET) != 0) return false;
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
  ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  ::close(fd);
  return ok;
}

inline sockaddr_in v4_endpoint(const std::string& ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (::inet_pton(AF_INET, ip.c_str(), &a.sin_addr) != 1) throw std::runtime_error("bad ip " + ip);
  return a;
}

inline bool can_connect(const std::string& ip, uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  auto a = v4_endpoint(ip, port);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Listens on ip:port; every connection gets `banner` (nothing when empty)
// after `delay`, then stays open until the peer closes or `hold` passes.
class TcpGreeter {
 public:
  TcpGreeter(const std::string& ip, uint16_t port, std::string banner,
             std::chrono::milliseconds delay = {}, std::chrono::milliseconds hold = std::chrono::milliseconds(3000))
      : banner_(std::move(banner)), delay_(delay), hold_(hold) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    auto a = v4_endpoint(ip, port);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 128) != 0)
      throw std::runtime_error("cannot listen on " + ip + ":" + std::to_string(port) + ": " +
                               std::strerror(errno));
    thread_ = std::thread([this] { serve(); });
  }
  ~TcpGreeter() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    for (auto& t : conns_) t.join();
    ::close(fd_);
  }
  TcpGreeter(const TcpGreeter&) = delete;
  TcpGreeter& operator=(const TcpGreeter&) = delete;

  int accepted() const { return accepted_; }

 private:
  void serve() {
    while (!stop_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      ++accepted_;
      conns_.emplace_back([this, c] {
        std::this_thread::sleep_for(delay_);
        if (!banner_.empty()) (void)!::write(c, banner_.data(), banner_.size());
        pollfd p{c, POLLIN, 0};
        auto until = std::chrono::steady_clock::now() + hold_;
        char buf[256];
        while (!stop_ && std::chrono::steady_clock::now() < until) {
          if (::poll(&p, 1, 50) > 0 && ::read(c, buf, sizeof buf) <= 0) break;
        }
        ::close(c);
      });
    }
  }
  int fd_ = -1;
  std::string banner_;
  std::chrono::milliseconds delay_;
  std::chrono::milliseconds hold_;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
  std::vector<std::thread> conns_;
};

// `openssl s_server -www` on ip:port with a fresh self-signed certificate.
class TlsServer {
 public:
  TlsServer(const std::string& ip, uint16_t port) {
    dir_ = std::filesystem::temp_directory_path() /
           ("tess-tls-" + std::to_string(::getpid()) + "-" + std::to_string(port));
    std::filesystem::create_directories(dir_);
    std::string cert = (dir_ / "cert.pem").string(), key = (dir_ / "key.pem").string();
    run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=scan-peer",
         "-days", "1", "-keyout", key, "-out", cert},
        true);
    std::string accept = ip + ":" + std::to_string(port);
    pid_ = run({"openssl", "s_server", "-quiet", "-www", "-accept", accept, "-cert", cert, "-key",
                key},
               false);
    for (int i = 0; i < 200 && !can_connect(ip, port); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!can_connect(ip, port)) throw std::runtime_error("openssl s_server did not start");
  }
  ~TlsServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

 private:
  static pid_t run(std::vector<std::string> args, bool wait) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) throw std::runtime_error("cannot start openssl");
    if (wait) {
      int status = 0;
      ::waitpid(pid, &status, 0);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("openssl req failed");
      return 0;
    }
    return pid;
  }
  std::filesystem::path dir_;
  pid_t pid_ = -1;
};

}  // namespace peers
