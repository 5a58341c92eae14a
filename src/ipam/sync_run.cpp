#include "ipam/sync_run.h"

#include <set>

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

// One source's turn: fetch, import, run row, totals.
template <class Fetch, class Import>
base::Status run_source(base::Db& db, IpamSyncResult& totals, const char* source, const char* label,
                        Fetch fetch, Import import) {
  auto fetched = fetch();
  if (!fetched.ok()) {
    std::string message = std::string(label) + " 同步失败: " + fetched.error();
    totals.failed += 1;
    totals.messages.push_back(message);
    base::log_line("IPAM", std::string(label) + " fetch failed");
    return insert_sync_run(db, source, "failed", 0, 0, 0, 1, message);
  }
  IpamImportSummary s = import(fetched.value());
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

}  // namespace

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
      auto st = run_source(
          db, totals, "netbox", "NetBox", [&] { return fetch_netbox_ipam(*request.config.netbox); },
          [&](const NetBoxIpamObjects& o) { return import_netbox_ipam(db, o, devices); });
      if (!st.ok()) return fail_with_trace(std::move(st));
    }
  }
  if (selected.count("phpipam")) {
    if (!phpipam_config_complete(request.config.phpipam)) {
      totals.messages.push_back("phpIPAM 已跳过：未启用或配置不完整");
    } else {
      auto st = run_source(
          db, totals, "phpipam", "phpIPAM", [&] { return fetch_phpipam_ipam(*request.config.phpipam); },
          [&](const PhpIpamObjects& o) { return import_phpipam_ipam(db, o, devices); });
      if (!st.ok()) return fail_with_trace(std::move(st));
    }
  }
  totals.success = totals.failed == 0;
  audit_totals(app, totals);
  return totals;
}

}  // namespace ipam
