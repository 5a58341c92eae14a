// The straightforward per-prefix statistics: for every prefix, read all
// prefixes and all addresses again and merge the intervals. Tests and the
// benchmark compare the store's list against it.
#pragma once

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "base/sqlite.h"
#include "ipam/cidr.h"
#include "ipam/queries.h"

namespace ipam_ref {

inline base::Result<ipam::PrefixView> reference_stats(base::Db& db, ipam::PrefixView view) {
  TESS_ASSIGN(ipam::Ipv4Bounds b, ipam::ipv4_cidr_bounds(view.prefix_cidr));
  const uint64_t F = b.first, L = b.last;
  TESS_ASSIGN(auto all, ipam::load_all_prefixes(db));
  std::vector<std::pair<uint64_t, uint64_t>> intervals;
  uint64_t children = 0;
  for (const auto& p : all) {
    if (p.prefix_cidr == view.prefix_cidr) continue;
    auto cb = ipam::ipv4_cidr_bounds(p.prefix_cidr);
    if (!cb.ok()) continue;
    if (F <= cb->first && cb->last <= L) {
      intervals.emplace_back(cb->first, cb->last);
      ++children;
    }
  }
  uint64_t ip_count = 0;
  TESS_ASSIGN(auto stmt, db.prepare("SELECT host_ip FROM ip_addresses ORDER BY host_ip ASC"));
  while (true) {
    TESS_ASSIGN(bool row, stmt.step());
    if (!row) break;
    auto a = ipam::parse_ip(stmt.text(0));
    if (!a || a->v6) continue;
    uint64_t v = a->v4();
    if (F <= v && v <= L) {
      intervals.emplace_back(v, v);
      ++ip_count;
    }
  }
  std::sort(intervals.begin(), intervals.end());
  uint64_t used = 0;
  if (!intervals.empty()) {
    auto cur = intervals.front();
    for (size_t i = 1; i < intervals.size(); ++i) {
      auto [s, e] = intervals[i];
      uint64_t limit = cur.second >= 0xffffffffull ? 0xffffffffull : cur.second + 1;
      if (s > limit) {
        used += cur.second - cur.first + 1;
        cur = intervals[i];
      } else {
        cur.first = std::min(cur.first, s);
        cur.second = std::max(cur.second, e);
      }
    }
    used += cur.second - cur.first + 1;
  }
  view.total_addresses = b.count;
  view.used_addresses = used;
  view.utilization_percent =
      b.count == 0 ? 0.0
                   : std::round(static_cast<double>(used) / static_cast<double>(b.count) * 10000.0) /
                         100.0;
  view.ip_count = ip_count;
  view.child_prefix_count = children;
  view.range_count = 0;
  return view;
}

inline base::Result<std::vector<ipam::PrefixView>> reference_list(base::Db& db) {
  TESS_ASSIGN(auto all, ipam::load_all_prefixes(db));
  std::vector<ipam::PrefixView> out;
  for (auto& p : all) {
    TESS_ASSIGN(auto v, reference_stats(db, p));
    out.push_back(std::move(v));
  }
  return out;
}

}  // namespace ipam_ref
