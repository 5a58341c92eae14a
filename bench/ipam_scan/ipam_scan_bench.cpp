// Runs ipam_scan_prefix through the dispatcher (events, hit recording and
// the job row included) and prints one line per run:
//   scan <ms> alive <n> events <n>
// Usage: ipam_scan_bench PREFIX CONCURRENCY RUNS (with XDG_DATA_HOME set).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "accounts/testing.h"
#include "app/test_dispatch.h"

int main(int argc, char** argv) {
  if (argc != 4 || !std::getenv("XDG_DATA_HOME")) {
    std::fprintf(stderr, "usage: XDG_DATA_HOME=DIR ipam_scan_bench PREFIX CONCURRENCY RUNS\n");
    return 2;
  }
  const std::string prefix = argv[1];
  const int concurrency = std::atoi(argv[2]);
  const int runs = std::atoi(argv[3]);
  for (int i = 0; i < runs; ++i) {
    app::TestApp app{true};
    accounts::testing::login_with_permissions(app, {"ipam.sync"});
    auto started = std::chrono::steady_clock::now();
    auto answer = app.call("ipam_scan_prefix",
                           {{"request", {{"prefix_cidr", prefix}, {"concurrency", concurrency}}}});
    auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started);
    if (!answer.ok) {
      std::fprintf(stderr, "scan failed: %s\n", answer.error.c_str());
      return 1;
    }
    size_t events = 0;
    for (const auto& e : app.events()) events += e.name == "ipam-scan-progress";
    std::printf("scan %.1f alive %llu events %zu\n", ms.count(),
                static_cast<unsigned long long>(answer.value["discovered"].get<uint64_t>() +
                                                answer.value["updated"].get<uint64_t>()),
                events);
    accounts::testing::logout_everyone();
  }
  return 0;
}
