#include "ipam/sync_run.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "accounts/guard.h"
#include "base/log.h"
#include "base/text.h"
#include "ipam/db.h"
#include "ipam/netbox_client.h"
#include "ipam/phpipam_client.h"

namespace ipam {

namespace {

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

void audit_totals(command::AppHandle& app, const IpamSyncResult& r) {
  base::Json detail = {{"added", r.added}, {"conflicts", r.conflicts}, {"failed", r.failed}, {"updated", r.updated}};
  (void)accounts::write_audit_log(app, "system", "ipam.sources_synced", "ipam", detail);
}

// One source's turn: fetch and import (an error is the fetch's), run row,
// totals.
template <class Sync>
base::Status run_source(base::Db& db, IpamSyncResult& totals, const char* source, const char* label, Sync sync) {
  auto synced = sync();
  if (!synced.ok()) {
    std::string message = std::string(label) + " 同步失败: " + synced.error();
    totals.failed += 1;
    totals.messages.push_back(message);
    base::log_line("IPAM", std::string(label) + " fetch failed");
    return insert_sync_run(db, source, "failed", 0, 0, 0, 1, message);
  }
  IpamImportSummary s = std::move(synced).value();
  base::log_line("IPAM", std::string(label) + " imported: added " + std::to_string(s.added) + ", updated " +
                             std::to_string(s.updated) + ", failed " + std::to_string(s.failed));
  // The totals count what was written even when its run row then fails.
  totals.added += s.added;
  totals.updated += s.updated;
  totals.conflicts += s.conflicts;
  totals.failed += s.failed;
  for (const auto& m : s.messages) totals.messages.push_back(m);
  return insert_sync_run(db, source, "completed", static_cast<int64_t>(s.added), static_cast<int64_t>(s.updated),
                         static_cast<int64_t>(s.conflicts), static_cast<int64_t>(s.failed),
                         join(s.messages, " | "));
}

using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// Pages handed from the fetch thread to the import, prepared by the fetch
// thread while they are fresh in its cache (a thread of their own was
// slower). All are kept to the end: an import that has to start again after
// the fetch needs every one (a deque, so a page being imported stays put
// while others are added).
struct PageQueue {
  struct Page {
    NetBoxList list;
    std::vector<base::Json> items;
    NetBoxPreparedPage prepared;
  };
  std::mutex m;
  std::condition_variable cv;
  std::deque<Page> pages;
  bool fetched = false;  // the fetch has ended, `result` says how
  base::Status result;
  Clock::time_point ended;
};

}  // namespace

base::Result<IpamImportSummary> sync_netbox_source(base::Db& db, const NetBoxIpamConfig& config,
                                                   const DeviceLinkMap& devices, NetBoxSyncTimes* times,
                                                   std::chrono::milliseconds hold) {
  NetBoxSyncTimes spent;
  const auto start = Clock::now();
  PageQueue q;
  std::thread fetcher([&] {
    base::Status st;
    // Nothing may leave a thread's function: it would end the application.
    try {
      st = fetch_netbox_ipam_pages(config, [&](NetBoxList list, std::vector<base::Json>&& items) {
        NetBoxPreparedPage prepared(list, items, devices);
        std::lock_guard lock(q.m);
        q.pages.push_back({list, std::move(items), std::move(prepared)});
        q.cv.notify_one();
      });
    } catch (const std::exception& e) {
      st = base::err(e.what());
    }
    std::lock_guard lock(q.m);
    q.result = std::move(st);
    q.ended = Clock::now();
    q.fetched = true;
    q.cv.notify_one();
  });
  struct Join {
    std::thread& t;
    ~Join() { t.join(); }
  } join{fetcher};
  // Time spent in the store, added up over the scopes that hold one.
  struct InStore {
    double& ms;
    Clock::time_point from = Clock::now();
    ~InStore() { ms += ms_between(from, Clock::now()); }
  };

  // Each page as it comes, in one transaction held at most `hold` (from the
  // first page) while the fetch still runs.
  std::optional<NetBoxPagedImport> paged;
  paged.emplace(db);
  spent.overlapped = true;
  size_t next = 0;
  std::optional<Clock::time_point> deadline;
  while (true) {
    std::unique_lock lock(q.m);
    auto ready = [&] { return q.fetched || next < q.pages.size(); };
    if (!deadline) q.cv.wait(lock, ready);
    else if (!q.cv.wait_until(lock, *deadline, ready)) spent.overlapped = false;
    if (!spent.overlapped || q.fetched) break;
    const PageQueue::Page& page = q.pages[next++];
    lock.unlock();
    if (!deadline) deadline = Clock::now() + hold;
    InStore timed{spent.store_ms};
    if (!paged->add(page.list, page.items, page.prepared)) {
      spent.overlapped = false;
      break;
    }
  }
  if (!spent.overlapped) {
    InStore timed{spent.store_ms};
    paged.reset();  // rolled back, so the store is free while the fetch goes on
  }
  {
    std::unique_lock lock(q.m);
    q.cv.wait(lock, [&] { return q.fetched; });
  }
  // The fetch thread is done with the queue.
  spent.fetch_ms = ms_between(start, q.ended);
  IpamImportSummary summary;
  {
    InStore timed{spent.store_ms};
    if (q.result.ok()) {
      if (!spent.overlapped) {  // every page again, from the first
        paged.emplace(db);
        next = 0;
      }
      paged->settle();
      for (; next < q.pages.size(); ++next) paged->add(q.pages[next].list, q.pages[next].items, q.pages[next].prepared);
      summary = paged->finish();
    } else {
      paged.reset();  // rolled back
    }
  }
  if (times) *times = spent;
  if (!q.result.ok()) return std::move(q.result).take_error();
  return summary;
}

DeviceLinkMap device_link_map(const std::vector<DeviceLink>& links) {
  DeviceLinkMap out;
  for (const auto& l : links) {
    std::string ip = base::trim_unicode(l.ip);
    if (ip.empty()) continue;
    out[ip] = l.id;
  }
  return out;
}

base::Result<IpamSyncResult> run_ipam_sync(command::AppHandle& app, const IpamSyncRequest& request) {
  TESS_ASSIGN(base::Db db, open_ipam_db(app));
  // The import rewrote much of the file: the log is folded back after the
  // answer, whichever way the run ends.
  struct CloseLater {
    command::AppHandle& app;
    base::Db& db;
    ~CloseLater() { close_after_answer(app, std::move(db)); }
  } close_later{app, db};
  std::set<std::string> selected;
  if (!request.sources) {
    selected = {"netbox", "phpipam"};
  } else {
    for (const auto& s : *request.sources) {
      if (s == "netbox" || s == "phpipam") selected.insert(s);
    }
  }
  const DeviceLinkMap devices = device_link_map(request.device_links);
  IpamSyncResult totals;
  auto fail_with_trace = [&](base::Status st) -> base::Result<IpamSyncResult> {
    audit_totals(app, totals);
    return std::move(st).take_error();
  };

  if (selected.count("netbox")) {
    if (!netbox_config_complete(request.config.netbox)) {
      totals.messages.push_back("NetBox 已跳过：未启用或配置不完整");
    } else {
      auto st = run_source(db, totals, "netbox", "NetBox",
                           [&] { return sync_netbox_source(db, *request.config.netbox, devices); });
      if (!st.ok()) return fail_with_trace(std::move(st));
    }
  }
  if (selected.count("phpipam")) {
    if (!phpipam_config_complete(request.config.phpipam)) {
      totals.messages.push_back("phpIPAM 已跳过：未启用或配置不完整");
    } else {
      auto st = run_source(db, totals, "phpipam", "phpIPAM", [&]() -> base::Result<IpamImportSummary> {
        TESS_ASSIGN(PhpIpamObjects objects, fetch_phpipam_ipam(*request.config.phpipam));
        return import_phpipam_ipam(db, objects, devices);
      });
      if (!st.ok()) return fail_with_trace(std::move(st));
    }
  }
  totals.success = totals.failed == 0;
  audit_totals(app, totals);
  return totals;
}

}  // namespace ipam
