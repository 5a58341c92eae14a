// The usage statistics of prefixes, derived from the store on every read
// (declared in ipam/queries.h with the other readers).
#include "ipam/queries.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/rows.h"
#include "ipam/cidr.h"

namespace ipam {

namespace {

using u128 = unsigned __int128;

base::Result<std::vector<std::string>> load_host_ips(base::Db& db) {
  return base::query_all(db, "SELECT host_ip FROM ip_addresses ORDER BY host_ip ASC",
                         [](base::Row& r) { return r.text(0); });
}

// Everything the statistics need from the store, prepared once: the spans of
// all prefixes per family sorted by start, and the stored host addresses.
class StatsIndex {
 public:
  StatsIndex(const std::vector<PrefixView>& prefixes, const std::vector<std::string>& host_ips)
      : prefixes_(prefixes) {
    for (size_t i = 0; i < prefixes.size(); ++i) {
      auto span = cidr_span(prefixes[i].prefix_cidr);
      if (!span.ok()) continue;
      family(span->v6).spans.push_back(Span{span->first, span->last, i});
    }
    for (const auto& ip : host_ips) {
      auto a = parse_ip(ip);
      if (!a) continue;
      family(a->v6).all.push_back(a->v6 ? a->v6_value() : u128{a->v4()});
    }
    for (Family* f : {&v4_, &v6_}) {
      std::sort(f->spans.begin(), f->spans.end(), [](const Span& x, const Span& y) {
        if (x.first != y.first) return x.first < y.first;
        if (x.last != y.last) return x.last > y.last;
        return x.index < y.index;
      });
      std::sort(f->all.begin(), f->all.end());
      f->unique = f->all;
      f->unique.erase(std::unique(f->unique.begin(), f->unique.end()), f->unique.end());
    }
  }

  base::Result<PrefixView> stats(PrefixView view) const {
    TESS_ASSIGN(CidrSpan span, cidr_span(view.prefix_cidr));
    const Family& f = span.v6 ? v6_ : v4_;
    const u128 F = span.first, L = span.last;

    uint64_t children = 0;
    u128 covered = 0;
    size_t covered_unique = 0;
    bool open = false;
    u128 cs = 0, ce = 0;
    auto close = [&] {
      if (!open) return;
      covered = sat_add(covered, sat_add(ce - cs, 1));
      covered_unique += count_in(f.unique, cs, ce);
    };
    auto it = std::lower_bound(f.spans.begin(), f.spans.end(), F,
                               [](const Span& s, u128 v) { return s.first < v; });
    for (; it != f.spans.end() && it->first <= L; ++it) {
      if (it->last > L) continue;
      if (prefixes_[it->index].prefix_cidr == view.prefix_cidr) continue;
      ++children;
      if (open && it->first <= ce) {
        ce = std::max(ce, it->last);
      } else {
        close();
        open = true;
        cs = it->first;
        ce = it->last;
      }
    }
    close();
    size_t unique_inside = count_in(f.unique, F, L);
    u128 used = sat_add(covered, u128{unique_inside - covered_unique});

    view.child_prefix_count = children;
    view.ip_count = count_in(f.all, F, L);
    view.range_count = 0;
    if (!span.v6) {
      uint64_t total = uint64_t{1} << (32 - span.length);
      view.total_addresses = total;
      view.used_addresses = static_cast<uint64_t>(used);
      view.utilization_percent =
          total == 0 ? 0.0
                     : std::round(static_cast<double>(view.used_addresses) /
                                  static_cast<double>(total) * 10000.0) /
                           100.0;
    } else {
      // 128-bit spans: counts that do not fit the 64-bit fields saturate,
      // the percentage comes from the exact sizes.
      unsigned host_bits = 128 - span.length;
      constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
      view.total_addresses = host_bits >= 64 ? kMax : (uint64_t{1} << host_bits);
      view.used_addresses = used > u128{kMax} ? kMax : static_cast<uint64_t>(used);
      double total_d = std::ldexp(1.0, static_cast<int>(host_bits));
      view.utilization_percent =
          std::round(static_cast<double>(used) / total_d * 10000.0) / 100.0;
    }
    return view;
  }

 private:
  struct Span {
    u128 first;
    u128 last;
    size_t index;
  };
  struct Family {
    std::vector<Span> spans;
    std::vector<u128> all;
    std::vector<u128> unique;
  };
  Family& family(bool v6) { return v6 ? v6_ : v4_; }

  static u128 sat_add(u128 a, u128 b) {
    u128 s = a + b;
    return s < a ? ~u128{0} : s;
  }
  static size_t count_in(const std::vector<u128>& v, u128 lo, u128 hi) {
    auto a = std::lower_bound(v.begin(), v.end(), lo);
    auto b = std::upper_bound(a, v.end(), hi);
    return static_cast<size_t>(b - a);
  }

  const std::vector<PrefixView>& prefixes_;
  Family v4_;
  Family v6_;
};

}  // namespace

base::Result<PrefixView> compute_prefix_stats(base::Db& db, PrefixView view) {
  TESS_ASSIGN(auto prefixes, load_all_prefixes(db));
  TESS_ASSIGN(auto host_ips, load_host_ips(db));
  StatsIndex index(prefixes, host_ips);
  return index.stats(std::move(view));
}

base::Result<std::vector<PrefixView>> list_prefix_views(base::Db& db) {
  TESS_ASSIGN(auto prefixes, load_all_prefixes(db));
  TESS_ASSIGN(auto host_ips, load_host_ips(db));
  StatsIndex index(prefixes, host_ips);
  std::vector<PrefixView> out;
  out.reserve(prefixes.size());
  for (const auto& p : prefixes) {
    TESS_ASSIGN(PrefixView v, index.stats(p));
    out.push_back(std::move(v));
  }
  return out;
}

}  // namespace ipam
