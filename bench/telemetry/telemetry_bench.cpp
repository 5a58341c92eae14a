// Measures the telemetry area against what a user would compare it with:
//   telemetry_bench walk PORT COMMUNITY REPS   ifTable walk (ms per walk, one per line)
//   telemetry_bench batch COUNT CONCURRENCY     batch probe of 127.0.1.x, wall ms
//   telemetry_bench monitor COUNT INTERVAL ROUNDS
//                                              device monitor over COUNT loopback targets,
//                                              half of them listening; round lengths
// run.sh drives it and the reference tools in the same run.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/executor_work_guard.hpp>

#include "telemetry/monitors.h"
#include "telemetry/probe.h"
#include "telemetry/snmp.h"
#include "telemetry/status_hub.h"

using Clock = std::chrono::steady_clock;

static int g_out = 1;
#define FIGURE(...) dprintf(g_out, __VA_ARGS__)

static double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

static int walk(int argc, char** argv) {
  if (argc < 5) return 2;
  telemetry::SnmpConfig c;
  c.version = "v2c";
  c.host = "127.0.0.1";
  c.port = static_cast<uint16_t>(std::atoi(argv[2]));
  c.community = argv[3];
  c.timeout = 5;
  int reps = std::atoi(argv[4]);
  for (int i = 0; i < reps; ++i) {
    auto t = Clock::now();
    auto s = telemetry::open_snmp_session(c);
    if (!s.ok()) {
      std::fprintf(stderr, "%s\n", s.error().c_str());
      return 1;
    }
    auto r = telemetry::snmp_walk_interfaces(*s.value(), false);
    if (!r.ok()) {
      std::fprintf(stderr, "%s\n", r.error().c_str());
      return 1;
    }
    std::printf("walk_ms %.3f interfaces %zu\n", ms_since(t), r.value().size());
  }
  return 0;
}

struct Runtime {
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{io.get_executor()};
  std::vector<std::thread> threads;
  Runtime() {
    for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
  }
  ~Runtime() {
    guard.reset();
    io.stop();
    for (auto& t : threads) t.join();
  }
};

static int listen_on(const std::string& ip, uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 64) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

static std::string address(int i) { return "127.0." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250); }

static int batch(int argc, char** argv) {
  if (argc < 4) return 2;
  int count = std::atoi(argv[2]);
  size_t conc = std::strtoul(argv[3], nullptr, 10);
  Runtime rt;
  std::vector<std::string> devices;
  for (int i = 0; i < count; ++i) devices.push_back(address(i));
  auto t = Clock::now();
  auto r = telemetry::probe_devices_batch_wait(rt.io, devices, {{22, 161}, 3}, conc);
  double ms = ms_since(t);
  size_t online = std::count_if(r.begin(), r.end(), [](auto& x) { return x.status == "online"; });
  FIGURE("batch_ms %.3f results %zu online %zu method %s\n", ms, r.size(), online,
              r.empty() ? "-" : r[0].method.c_str());
  return 0;
}

// The listening targets' sockets, held by helper processes: 50,000 targets
// mean 25,000 listeners, more than one process may open under the usual
// descriptor limit, beside the monitor's own sockets. Each helper binds its
// share, reports one byte (1 bound, 0 failed) and holds them until its pipe
// from the parent closes (or the parent dies).
struct ListenerHelpers {
  std::vector<pid_t> pids;
  std::vector<int> hold_fds;  // closing one lets its helper end

  static constexpr int kPerHelper = 5000;

  // Binds the even targets below `count` on `port`; false when any failed.
  bool start(int count, uint16_t port) {
    std::vector<int> evens;
    for (int i = 0; i < count; i += 2) evens.push_back(i);
    std::vector<int> reports;
    for (size_t at = 0; at < evens.size(); at += kPerHelper) {
      int report[2], hold[2];
      if (pipe(report) != 0 || pipe(hold) != 0) return false;
      pid_t pid = fork();
      if (pid < 0) return false;
      if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        for (int fd : hold_fds) close(fd);  // the earlier helpers' pipes
        close(report[0]);
        close(hold[1]);
        char ok = 1;
        size_t end = std::min(evens.size(), at + kPerHelper);
        for (size_t k = at; k < end && ok; ++k) ok = listen_on(address(evens[k]), port) >= 0;
        (void)!write(report[1], &ok, 1);
        char c;
        while (read(hold[0], &c, 1) > 0) {
        }
        _exit(0);
      }
      close(report[1]);
      close(hold[0]);
      pids.push_back(pid);
      hold_fds.push_back(hold[1]);
      reports.push_back(report[0]);
    }
    bool all = true;
    for (int fd : reports) {
      char ok = 0;
      all = read(fd, &ok, 1) == 1 && ok == 1 && all;
      close(fd);
    }
    return all;
  }
  void stop() {
    for (int fd : hold_fds) close(fd);
    for (pid_t pid : pids) waitpid(pid, nullptr, 0);
    hold_fds.clear();
    pids.clear();
  }
  ~ListenerHelpers() { stop(); }
};

static int monitor(int argc, char** argv) {
  if (argc < 5) return 2;
  int count = std::atoi(argv[2]);
  uint64_t interval = std::strtoull(argv[3], nullptr, 10);
  int rounds = std::atoi(argv[4]);
  // Even targets listen on one port, odd ones have nothing there. The
  // helpers fork before any thread of this process starts.
  uint16_t port = 0;
  ListenerHelpers listeners;
  bool bound = false;
  for (int attempt = 0; attempt < 20 && !bound; ++attempt) {
    listeners.stop();
    port = static_cast<uint16_t>(20000 + (getpid() * 7 + attempt * 131) % 40000);
    bound = listeners.start(count, port);
  }
  if (!bound) {
    FIGURE("could not bind the listeners\n");
    return 1;
  }
  Runtime rt;
  std::mutex m;
  std::condition_variable cv;
  std::vector<double> lengths;
  telemetry::DeviceMonitorConfig config;
  config.ports = {port};
  config.check_interval_secs = interval;
  config.on_round = [&](std::chrono::nanoseconds d, size_t) {
    std::lock_guard<std::mutex> lock(m);
    lengths.push_back(std::chrono::duration<double, std::milli>(d).count());
    cv.notify_all();
  };
  std::vector<telemetry::DeviceMonitorDevice> devices;
  for (int i = 0; i < count; ++i) devices.push_back({address(i), std::nullopt, true});
  auto hub = std::make_shared<telemetry::StatusHub>();
  std::atomic<int> false_downs{0}, records{0};
  std::shared_ptr<telemetry::StatusHub::Receiver> rx;
  std::mutex rx_mutex;
  // Drained on every publication, so no record is lost to the channel's slots.
  rx = hub->subscribe([&] {
    std::lock_guard<std::mutex> lock(rx_mutex);
    for (auto t = rx->take(); t.record || t.lagged; t = rx->take()) {
      if (t.lagged) continue;
      ++records;
      // "127.0.X.Y": even targets (listening) must never be reported offline.
      const std::string& ip = t.record->ip;
      int idx = (std::stoi(ip.substr(6, ip.find('.', 6) - 6)) - 1) * 250 + std::stoi(ip.substr(ip.rfind('.') + 1)) - 1;
      if (idx % 2 == 0 && t.record->status != "online") ++false_downs;
    }
  });
  auto stopper = std::make_shared<telemetry::Stopper>();
  telemetry::start_device_monitor(rt.io, devices, config, hub, stopper);
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait_for(lock, std::chrono::seconds(interval * (rounds + 2) + 30),
                [&] { return lengths.size() >= size_t(rounds); });
  }
  stopper->stop();
  for (double l : lengths) FIGURE("round_ms %.3f\n", l);
  FIGURE("records %d false_downs %d interval_ms %llu\n", records.load(), false_downs.load(),
              static_cast<unsigned long long>(interval * 1000));
  listeners.stop();
  return false_downs.load() == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "walk") return walk(argc, argv);
  if (mode != "monitor" && mode != "batch") {
    std::fprintf(stderr, "usage: telemetry_bench walk|batch|monitor ...\n");
    return 2;
  }
  // The services' own log lines would drown the figures: they go to
  // /dev/null and the figures to the original standard output.
  g_out = dup(1);
  int devnull = open("/dev/null", O_WRONLY);
  dup2(devnull, 1);
  dup2(devnull, 2);
  return mode == "monitor" ? monitor(argc, argv) : batch(argc, argv);
}
