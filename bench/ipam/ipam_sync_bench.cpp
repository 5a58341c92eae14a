// Times a first and a repeated NetBox synchronisation (20,000 addresses,
// 2,000 prefixes from the NetBox-like simulator, pages served from memory)
// and tells the time the fetch took (HTTP and JSON, on its own thread) and
// the time the import worked in the store, which overlap; the same run also
// times fetching and parsing the pages alone, and a repeated sync as the
// command runs it: on a connection of its own (cold page cache), closed at
// the end after the answer (which folds the write-ahead log back into the
// file, timed on its own).
//
//   ipam_sync_bench [folder] [repetitions]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "ipam/db.h"
#include "ipam/netbox_client.h"
#include "ipam/sync_import.h"
#include "ipam/sync_run.h"
#include "peers/http_sim.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// IPAM_BENCH_HOLD_MS: how long the import may hold the store while the
// fetch runs (callgrind's slow fetch needs more than the default).
std::chrono::milliseconds hold() {
  const char* v = std::getenv("IPAM_BENCH_HOLD_MS");
  return v ? std::chrono::milliseconds(std::atoll(v)) : ipam::kOverlapHold;
}

struct Timed {
  double total_ms = 0;
  ipam::NetBoxSyncTimes parts;
};

bool run_once(base::Db& db, const ipam::NetBoxIpamConfig& cfg, Timed& t, ipam::IpamImportSummary& s) {
  auto t0 = Clock::now();
  auto synced = ipam::sync_netbox_source(db, cfg, {}, &t.parts, hold());
  t.total_ms = ms_since(t0);
  if (!synced.ok()) {
    std::fprintf(stderr, "fetch failed: %s\n", synced.error().c_str());
    return false;
  }
  if (!t.parts.overlapped) std::fprintf(stderr, "the import waited for the end of the fetch\n");
  s = std::move(synced).value();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("TESS_SOURCE_DIR")) ::setenv("TESS_SOURCE_DIR", TESS_SOURCE_DIR_DEFAULT, 1);
  fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "tess-ipam-sync-bench";
  int reps = argc > 2 ? std::atoi(argv[2]) : 5;
  fs::remove_all(dir);

  peers::HttpSim nb("netbox_sim.py");
  nb.configure({{"generate", {{"ip-addresses", 20000}, {"prefixes", 2000}}}, {"page_size", 1000}});
  ipam::NetBoxIpamConfig cfg{nb.base(), "abc", true};

  // Warm the simulator's page cache and the connection path.
  (void)ipam::fetch_netbox_ipam(cfg);

  std::vector<double> fetch_alone, first_total, first_store, first_fetch, again_total, again_store, again_fetch,
      own_total, own_fold;
  for (int i = 0; i < reps; ++i) {
    auto t0 = Clock::now();
    auto objects = ipam::fetch_netbox_ipam(cfg);
    fetch_alone.push_back(ms_since(t0));
    if (!objects.ok() || objects->ip_addresses.size() != 20000 || objects->prefixes.size() != 2000) {
      std::fprintf(stderr, "unexpected fetch result\n");
      return 1;
    }

    fs::path store = dir / ("run" + std::to_string(i));
    auto db = ipam::open_ipam_db_in(store);
    if (!db.ok()) {
      std::fprintf(stderr, "%s\n", db.error().c_str());
      return 1;
    }
    Timed first, again;
    ipam::IpamImportSummary s1, s2;
    if (!run_once(db.value(), cfg, first, s1) || !run_once(db.value(), cfg, again, s2)) return 1;
    if (s1.added != 22000 || s1.failed != 0 || s2.updated != 22000 || s2.added != 0 || s2.failed != 0) {
      std::fprintf(stderr, "unexpected counts: first added %llu failed %llu, again updated %llu failed %llu\n",
                   (unsigned long long)s1.added, (unsigned long long)s1.failed, (unsigned long long)s2.updated,
                   (unsigned long long)s2.failed);
      return 1;
    }
    ipam::checkpoint_and_close(std::move(db.value()));
    auto t_own = Clock::now();
    auto own_db = ipam::open_ipam_db_in(store);
    if (!own_db.ok()) return 1;
    auto own_synced = ipam::sync_netbox_source(own_db.value(), cfg, {}, nullptr, hold());
    if (!own_synced.ok()) return 1;
    ipam::IpamImportSummary s3 = std::move(own_synced).value();
    // The command answers here and folds the log back afterwards.
    own_total.push_back(ms_since(t_own));
    auto t_fold = Clock::now();
    std::thread([c = std::move(own_db.value())]() mutable { ipam::checkpoint_and_close(std::move(c)); }).join();
    own_fold.push_back(ms_since(t_fold));
    if (s3.updated != 22000 || s3.failed != 0) {
      std::fprintf(stderr, "unexpected counts on the own connection: updated %llu failed %llu\n",
                   (unsigned long long)s3.updated, (unsigned long long)s3.failed);
      return 1;
    }
    first_total.push_back(first.total_ms);
    first_store.push_back(first.parts.store_ms);
    first_fetch.push_back(first.parts.fetch_ms);
    again_total.push_back(again.total_ms);
    again_store.push_back(again.parts.store_ms);
    again_fetch.push_back(again.parts.fetch_ms);
  }
  fs::remove_all(dir);

  double fa = median(fetch_alone), ft = median(first_total), at = median(again_total);
  std::printf("NetBox sync, 20000 addresses + 2000 prefixes, %d repetitions (medians)\n", reps);
  std::printf("  fetch + parse alone : %8.1f ms\n", fa);
  // The fetch and the store overlap: their shares add up to more than 100 %.
  std::printf("  first sync          : %8.1f ms  (fetch %.1f ms, store %.1f ms, store share %.0f%%)\n", ft,
              median(first_fetch), median(first_store), 100.0 * median(first_store) / ft);
  std::printf("  repeated sync       : %8.1f ms  (fetch %.1f ms, store %.1f ms, store share %.0f%%)\n", at,
              median(again_fetch), median(again_store), 100.0 * median(again_store) / at);
  std::printf("  repeated, own connection: %8.1f ms  (open, fetch, import: the answer; then fold and close %.1f ms)\n",
              median(own_total), median(own_fold));
  std::printf("  ratio repeated / fetch alone: %.2f (target <= 2.00)\n", at / fa);
  std::printf("  ratio own connection / fetch alone: %.2f\n", median(own_total) / fa);
  std::printf("  ratio first / fetch alone   : %.2f\n", ft / fa);
  return at / fa <= 2.0 ? 0 : 2;
}
