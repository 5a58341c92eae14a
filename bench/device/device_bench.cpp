// Interactive and one-shot SSH against the loopback sshd peer, compared with
// OpenSSH's own client in the same run: keystroke echo latency (p50/p99 over
// 200 keys), throughput of `cat` of a 50 MB file, and exec wall time.
// Usage: device_bench PEER_DIR SSH_PORT   (peers from tests/peers/device-peers)
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>
#include <csignal>
#include <sys/stat.h>
#include <thread>

#include "command/runtime.h"
#include "device/ssh_exec.h"
#include "device/ssh_session.h"
#include "command/app_handle.h"

using Clock = std::chrono::steady_clock;

// Keeps only the tail of the session's output, as the OpenSSH side below
// does, and wakes the waiting thread only once what it waits for arrived:
// the sink then costs about what OpenSSH's reader costs, so the figure is
// the session's own.
class BenchApp : public command::AppHandle {
 public:
  explicit BenchApp(std::filesystem::path dir) : dir_(std::move(dir)), runtime_(1, 2) {}
  base::Result<std::filesystem::path> data_dir() override { return dir_; }
  void emit(std::string_view event, const base::Json& payload) override {
    if (event != "ssh-output") return;
    const auto& text = payload["output"].get_ref<const std::string&>();
    std::lock_guard<std::mutex> lock(m_);
    size_t old_size = tail_.size();
    tail_ += text;
    total_ += text.size();
    if (!wanted_.empty() && found_ == std::string::npos) {
      // Only the new bytes, and the few before them a match could start in.
      size_t from = std::max(want_from_ - std::min(want_from_, tail_start()), old_size - std::min(old_size, wanted_.size() - 1));
      size_t at = tail_.find(wanted_, from);
      if (at != std::string::npos) {
        found_ = tail_start() + at + wanted_.size();
        cv_.notify_all();
      }
    }
    if (tail_.size() > kTrimAt) tail_.erase(0, tail_.size() - kKeep);
  }
  base::Status focus_main_window() override { return {}; }
  // The benchmark's commands read no file of a user's.
  base::Status check_user_path(std::string_view path, command::PathUse) override {
    return base::err("no user files in this benchmark: " + std::string(path));
  }
  command::Runtime& runtime() override { return runtime_; }
  void exit(int) override {}

  // Waits until `needle` appears at or after offset `from` of the output;
  // answers the offset just past it (npos after 120 s).
  size_t wait_for(const std::string& needle, size_t from) {
    std::unique_lock<std::mutex> lock(m_);
    size_t start = tail_start();
    size_t at = tail_.find(needle, from > start ? from - start : 0);
    if (at != std::string::npos) return start + at + needle.size();
    wanted_ = needle;
    want_from_ = from;
    found_ = std::string::npos;
    cv_.wait_for(lock, std::chrono::seconds(120), [&] { return found_ != std::string::npos; });
    wanted_.clear();
    return found_;
  }
  size_t size() {
    std::lock_guard<std::mutex> lock(m_);
    return total_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(m_);
    tail_.clear();
    total_ = 0;
  }

 private:
  static constexpr size_t kTrimAt = 64 << 10, kKeep = 4 << 10;
  size_t tail_start() const { return total_ - tail_.size(); }
  std::filesystem::path dir_;
  command::Runtime runtime_;
  std::mutex m_;
  std::condition_variable cv_;
  std::string tail_;  // the last bytes of the output
  size_t total_ = 0;  // bytes of output so far
  std::string wanted_;
  size_t want_from_ = 0;
  size_t found_ = std::string::npos;
};

struct Child {
  pid_t pid = -1;
  int in = -1, out = -1;
};

Child spawn(const std::vector<std::string>& argv) {
  int a[2], b[2];
  if (pipe(a) != 0 || pipe(b) != 0) return {};
  Child c;
  c.pid = fork();
  if (c.pid == 0) {
    dup2(a[0], 0);
    dup2(b[1], 1);
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 2);
    std::vector<char*> args;
    for (const auto& s : argv) args.push_back(const_cast<char*>(s.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(a[0]);
  close(b[1]);
  c.in = a[1];
  c.out = b[0];
  return c;
}

// Reads from fd until `needle` has been seen.
bool read_until(int fd, std::string& acc, const std::string& needle, size_t from) {
  char buf[65536];
  while (acc.find(needle, from) == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 120000) <= 0) return false;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    acc.append(buf, static_cast<size_t>(n));
  }
  return true;
}

double pct(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * v.size()))];
}

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s PEER_DIR SSH_PORT\n", argv[0]);
    return 2;
  }
  std::string dir = argv[1];
  uint16_t port = static_cast<uint16_t>(std::stoi(argv[2]));
  std::ifstream kf(dir + "/client_ed25519");
  std::stringstream ks;
  ks << kf.rdbuf();
  std::string key = ks.str();
  std::string data = dir + "/bench-data";
  std::filesystem::create_directories(data);
  std::vector<std::string> ssh = {"ssh", "-q", "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
                                  "-o", "BatchMode=yes", "-i", dir + "/client_ed25519", "-p", std::to_string(port),
                                  "tess-keyonly@127.0.0.1"};
  const int keys = 200;
  std::string big = dir + "/big.bin";
  { std::string cmd = "head -c 50000000 /dev/urandom | base64 -w 100 | head -c 50000000 > " + big; std::system(cmd.c_str()); }
  chmod(big.c_str(), 0644);

  // --- echo latency, ours
  std::vector<double> ours, theirs;
  {
    BenchApp app(data);
    device::SshConnectionConfig cfg{"127.0.0.1", port, "tess-keyonly", std::nullopt, key};
    auto r = device::open_ssh_session(app, "bench", cfg);
    if (!r.ok()) {
      std::fprintf(stderr, "connect failed: %s\n", r.error().c_str());
      return 1;
    }
    (void)device::write_ssh_session_input(app, "bench", "stty raw -echo; cat\r");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (int i = 0; i < keys; ++i) {
      char c = static_cast<char>('a' + i % 26);
      size_t from = app.size();
      auto t0 = Clock::now();
      (void)device::write_ssh_session_input(app, "bench", std::string(1, c));
      if (app.wait_for(std::string(1, c), from) == std::string::npos) break;
      ours.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    (void)device::close_ssh_session(app, "bench");
  }
  // --- echo latency, OpenSSH
  {
    auto args = ssh;
    args.insert(args.begin() + 1, "-tt");
    args.push_back("stty raw -echo; cat");
    Child c = spawn(args);
    std::string acc;
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    for (int i = 0; i < keys; ++i) {
      char ch = static_cast<char>('a' + i % 26);
      size_t from = acc.size();
      auto t0 = Clock::now();
      if (write(c.in, &ch, 1) != 1) break;
      if (!read_until(c.out, acc, std::string(1, ch), from)) break;
      theirs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    kill(c.pid, SIGTERM);
    waitpid(c.pid, nullptr, 0);
    close(c.in);
    close(c.out);
  }
  if (ours.empty() || theirs.empty()) {
    std::fprintf(stderr, "echo measurement failed\n");
    return 1;
  }
  std::printf("echo p50: tessaline %.3f ms, openssh %.3f ms, difference %.3f ms\n", pct(ours, 0.5), pct(theirs, 0.5),
              pct(ours, 0.5) - pct(theirs, 0.5));
  std::printf("echo p99: tessaline %.3f ms, openssh %.3f ms\n", pct(ours, 0.99), pct(theirs, 0.99));

  // --- throughput: cat of 50 MB through an interactive session
  double ours_s = 0, theirs_s = 0;
  {
    BenchApp app(data);
    device::SshConnectionConfig cfg{"127.0.0.1", port, "tess-keyonly", std::nullopt, key};
    if (!device::open_ssh_session(app, "tp", cfg).ok()) return 1;
    (void)device::write_ssh_session_input(app, "tp", "stty -echo\r");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    app.clear();
    auto t0 = Clock::now();
    (void)device::write_ssh_session_input(app, "tp", "cat " + big + "; echo END-OF-""CAT\r");
    app.wait_for("END-OF-CAT", 0);
    ours_s = std::chrono::duration<double>(Clock::now() - t0).count();
    (void)device::close_ssh_session(app, "tp");
  }
  {
    auto args = ssh;
    args.insert(args.begin() + 1, "-tt");
    args.push_back("cat " + big + "; echo END-OF-""CAT");
    auto t0 = Clock::now();
    Child c = spawn(args);
    std::string acc;
    char buf[65536];
    while (true) {
      ssize_t n = read(c.out, buf, sizeof buf);
      if (n <= 0) break;
      acc.append(buf, static_cast<size_t>(n));
      if (acc.size() > 64 && acc.find("END-OF-CAT", acc.size() - 64) != std::string::npos) break;
      if (acc.size() > 4096) acc.erase(0, acc.size() - 64);
    }
    theirs_s = std::chrono::duration<double>(Clock::now() - t0).count();
    waitpid(c.pid, nullptr, 0);
    close(c.in);
    close(c.out);
  }
  std::printf("cat 50 MB: tessaline %.1f MB/s, openssh %.1f MB/s, ratio %.2f\n", 50 / ours_s, 50 / theirs_s,
              theirs_s / ours_s);

  // --- one-shot exec wall time
  const int runs = 20;
  double ours_exec = 0, theirs_exec = 0;
  device::SshConfig ec;
  ec.ip = "127.0.0.1";
  ec.port = port;
  ec.username = "tess-keyonly";
  ec.private_key = key;
  ec.command = "true";
  ec.execution_mode = device::SshExecutionMode::Exec;
  {
    std::fflush(stdout);
    int saved = dup(1);  // the runs' progress lines go to /dev/null meanwhile
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    auto t0 = Clock::now();
    for (int i = 0; i < runs; ++i) (void)device::execute_ssh_command(ec, data);
    ours_exec = std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / runs;
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(devnull);
  }
  {
    auto t0 = Clock::now();
    for (int i = 0; i < runs; ++i) {
      auto args = ssh;
      args.push_back("true");
      Child c = spawn(args);
      close(c.in);
      waitpid(c.pid, nullptr, 0);
      close(c.out);
    }
    theirs_exec = std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / runs;
  }
  std::printf("exec wall: tessaline %.1f ms, openssh %.1f ms, ratio %.2f\n", ours_exec, theirs_exec,
               ours_exec / theirs_exec);
  return 0;
}
