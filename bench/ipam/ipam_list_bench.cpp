// Times the prefix and address lists on a generated store of 10,000
// prefixes and 100,000 addresses, against the straightforward per-prefix
// loop, and checks that the answers are identical.
//
//   ipam_list_bench [folder [--lists-only]]   (default: a fresh folder under /tmp)
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <set>

#include "base/ids.h"
#include "ipam/cidr.h"
#include "ipam/db.h"
#include "ipam/queries.h"
#include "ipam/reference_stats.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

base::Status generate(base::Db& db, size_t prefixes, size_t addresses) {
  std::mt19937 rng(42);
  std::set<std::string> seen;
  TESS_ASSIGN(auto tx, base::Transaction::begin(db));
  TESS_ASSIGN(auto ins_p, db.prepare("INSERT INTO prefixes (id, prefix_cidr, family, source_status, "
                                     "review_status, created_at, updated_at) VALUES (?1, ?2, 4, "
                                     "'local', 'approved', ?3, ?3)"));
  std::string now = ipam::store_time_now();
  while (seen.size() < prefixes) {
    // Mostly /24s, with /16, /20 and /22 parents and some /28 children.
    static const unsigned lengths[] = {24, 24, 24, 24, 24, 24, 22, 20, 16, 28};
    unsigned len = lengths[rng() % 10];
    uint32_t addr = (10u << 24) | (rng() & 0x00ffffffu);
    auto cidr = ipam::normalize_cidr(ipam::format_ipv4(addr) + "/" + std::to_string(len));
    if (!cidr.ok() || !seen.insert(cidr.value()).second) continue;
    TESS_TRY(ins_p.reset());
    ins_p.bind(1, base::uuid_v4()).bind(2, cidr.value()).bind(3, now);
    TESS_TRY(ins_p.run());
  }
  TESS_ASSIGN(auto ins_a,
              db.prepare("INSERT INTO ip_addresses (id, address_cidr, host_ip, source_status, "
                         "review_status, discovered_by, created_at, updated_at) VALUES (?1, ?2, "
                         "?3, 'local', 'approved', 'manual', ?4, ?4)"));
  std::set<uint32_t> used;
  while (used.size() < addresses) {
    uint32_t addr = (10u << 24) | (rng() & 0x00ffffffu);
    if (!used.insert(addr).second) continue;
    std::string host = ipam::format_ipv4(addr);
    TESS_TRY(ins_a.reset());
    ins_a.bind(1, base::uuid_v4()).bind(2, host + "/32").bind(3, host).bind(4, now);
    TESS_TRY(ins_a.run());
  }
  return tx.commit();
}

// The per-prefix loop with the rows already in memory (the best case of
// the straightforward form): every prefix walks all prefixes and addresses.
std::vector<ipam::PrefixView> naive_in_memory(const std::vector<ipam::PrefixView>& all,
                                              const std::vector<std::string>& host_ips) {
  std::vector<ipam::PrefixView> out;
  out.reserve(all.size());
  for (auto view : all) {
    auto b = ipam::ipv4_cidr_bounds(view.prefix_cidr).value();
    std::vector<std::pair<uint64_t, uint64_t>> iv;
    uint64_t children = 0, ips = 0;
    for (const auto& p : all) {
      if (p.prefix_cidr == view.prefix_cidr) continue;
      auto cb = ipam::ipv4_cidr_bounds(p.prefix_cidr);
      if (cb.ok() && b.first <= cb->first && cb->last <= b.last) {
        iv.emplace_back(cb->first, cb->last);
        ++children;
      }
    }
    for (const auto& h : host_ips) {
      auto a = ipam::parse_ip(h);
      if (!a || a->v6) continue;
      if (b.first <= a->v4() && a->v4() <= b.last) {
        iv.emplace_back(a->v4(), a->v4());
        ++ips;
      }
    }
    std::sort(iv.begin(), iv.end());
    uint64_t used = 0;
    if (!iv.empty()) {
      auto cur = iv[0];
      for (size_t i = 1; i < iv.size(); ++i) {
        if (iv[i].first > cur.second + 1) {
          used += cur.second - cur.first + 1;
          cur = iv[i];
        } else {
          cur.second = std::max(cur.second, iv[i].second);
        }
      }
      used += cur.second - cur.first + 1;
    }
    view.total_addresses = b.count;
    view.used_addresses = used;
    view.utilization_percent =
        std::round(static_cast<double>(used) / static_cast<double>(b.count) * 10000.0) / 100.0;
    view.ip_count = ips;
    view.child_prefix_count = children;
    out.push_back(std::move(view));
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "ipam-list-bench";
  fs::remove_all(dir);
  auto db = ipam::open_ipam_db_in(dir);
  if (!db.ok()) {
    std::fprintf(stderr, "open: %s\n", db.error().c_str());
    return 1;
  }
  auto t0 = Clock::now();
  if (auto st = generate(db.value(), 10000, 100000); !st.ok()) {
    std::fprintf(stderr, "generate: %s\n", st.error().c_str());
    return 1;
  }
  std::printf("generated 10000 prefixes, 100000 addresses in %.0f ms\n", ms_since(t0));

  // Each measurement opens its own connection, as a command does.
  double best_list = 1e18, best_addr = 1e18;
  std::vector<ipam::PrefixView> fast;
  for (int i = 0; i < 5; ++i) {
    auto t = Clock::now();
    auto c = ipam::open_ipam_db_in(dir).value();
    fast = ipam::list_prefix_views(c).value();
    best_list = std::min(best_list, ms_since(t));
    t = Clock::now();
    auto c2 = ipam::open_ipam_db_in(dir).value();
    auto addrs = ipam::list_ip_address_views(c2).value();
    best_addr = std::min(best_addr, ms_since(t));
    if (addrs.size() != 100000) return 1;
  }
  std::printf("ipam_list_prefixes (store):        %8.1f ms (best of 5)\n", best_list);
  std::printf("ipam_list_ip_addresses (store):    %8.1f ms (best of 5)\n", best_addr);

  // --lists-only: the store's lists without the slow comparisons.
  if (argc > 2 && std::string(argv[2]) == "--lists-only") return 0;
  if (argc > 2 && std::string(argv[2]) == "--keep") return 0;

  auto c = ipam::open_ipam_db_in(dir).value();
  auto all = ipam::load_all_prefixes(c).value();
  std::vector<std::string> hosts;
  auto listed = ipam::list_ip_address_views(c).value();
  for (const auto& a : listed) hosts.push_back(a.host_ip);
  auto t = Clock::now();
  auto naive = naive_in_memory(all, hosts);
  double naive_ms = ms_since(t);
  std::printf("per-prefix loop, rows in memory:   %8.1f ms (%.0fx slower)\n", naive_ms,
              naive_ms / best_list);
  bool same = naive.size() == fast.size();
  for (size_t i = 0; same && i < fast.size(); ++i)
    same = base::dump(base::write(naive[i])) == base::dump(base::write(fast[i]));
  std::printf("identical output over all prefixes: %s\n", same ? "yes" : "NO");

  // The per-prefix loop as the store would run it, reading the tables again
  // for every prefix: timed on a sample and extrapolated.
  const size_t sample = 50;
  t = Clock::now();
  bool sample_same = true;
  for (size_t i = 0; i < sample; ++i) {
    size_t k = i * (all.size() / sample);
    auto v = ipam_ref::reference_stats(c, all[k]).value();
    sample_same = sample_same && base::dump(base::write(v)) == base::dump(base::write(fast[k]));
  }
  double per = ms_since(t) / sample;
  std::printf("per-prefix loop reading the store: %8.1f ms estimated (%.2f ms x %zu; %.0fx slower)\n",
              per * all.size(), per, all.size(), per * all.size() / best_list);
  std::printf("identical output on the sample:     %s\n", sample_same ? "yes" : "NO");
  fs::remove_all(dir);
  return same && sample_same ? 0 : 1;
}
