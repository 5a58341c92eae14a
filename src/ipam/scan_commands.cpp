// The two scan commands: a prefix scan with live progress events, and a
// port scan of one stored address. Both run on the blocking pool and drive
// their probes from one io_context of their own, so their counters need no
// lock. The dispatcher has applied "ipam.sync" before either runs.
#include <string>
#include <vector>

#include "base/ids.h"
#include "command/app_handle.h"
#include "command/command_registry.h"
#include "ipam/cidr.h"
#include "ipam/commands.h"
#include "ipam/db.h"
#include "ipam/queries.h"
#include "ipam/scan.h"
#include "ipam/scan_probe.h"
#include "ipam/sync_run.h"

namespace ipam {

namespace {

constexpr const char* kProgressEvent = "ipam-scan-progress";

void emit_scan_progress(command::AppHandle& app, const IpamScanProgress& progress) {
  // The scan goes on whether or not the page hears it.
  try {
    app.emit(kProgressEvent, base::write(progress));
  } catch (const std::exception&) {
  }
}

base::Result<IpamScanResult> scan_prefix(command::AppHandle& app, const IpamScanRequest& request) {
  TESS_ASSIGN(base::Db db, open_ipam_db(app));
  TESS_ASSIGN(std::string prefix, normalize_cidr(request.prefix_cidr));
  TESS_ASSIGN(Ipv4Bounds bounds, ipv4_cidr_bounds(prefix));
  if (bounds.count > kMaxScanAddresses)
    return base::err("扫描范围过大（" + std::to_string(bounds.count) + " 个地址），当前限制最多 " +
                     std::to_string(kMaxScanAddresses) + " 个地址");
  TESS_TRY(record_scanned_prefix(db, prefix));
  TESS_ASSIGN(std::vector<std::string> hosts, ipv4_prefix_hosts(prefix));
  const uint64_t total = hosts.size();
  const std::string job_id = base::uuid_v4();
  const uint64_t concurrency = effective_concurrency(request.concurrency);
  const DeviceMap devices = device_link_map(request.device_links);

  uint64_t scanned = 0;
  uint64_t failed = 0;
  std::vector<IpamScanHit> hits;  // in the order their probes finished
  auto progress = [&](const std::vector<std::string>& active,
                      const std::optional<std::string>& current) {
    emit_scan_progress(app, build_scan_progress(job_id, prefix, scanned, total, hits.size(), failed,
                                                concurrency, active, current));
  };
  HostScanCallbacks callbacks;
  callbacks.on_start = [&](const std::vector<std::string>& active) {
    progress(active, std::nullopt);
  };
  callbacks.on_done = [&](const std::string& ip, const std::optional<IpamScanHit>& hit,
                          const std::vector<std::string>& active) {
    ++scanned;
    if (!hit) ++failed;
    else if (hit->icmp_reply || !hit->open_ports.empty()) hits.push_back(*hit);
    progress(active, ip);
  };
  run_host_scan(hosts, concurrency,
                [](std::string ip, const telemetry::icmp::EchoClient* echo) {
                  return probe_scan_host(std::move(ip), echo);
                },
                callbacks);

  // The hits and the job row land together: an answer that is an error
  // never leaves addresses written behind it.
  TESS_ASSIGN(auto tx, base::Transaction::begin(db));
  TESS_ASSIGN(HitCounts counts, write_scan_hits(db, hits, devices));

  IpamScanResult result;
  result.success = failed == 0;
  result.job_id = job_id;
  result.discovered = counts.discovered;
  result.updated = counts.updated;
  result.failed = failed;
  result.message = scan_summary_message(counts.discovered, counts.updated, failed);
  ScanJobRow row;
  row.job_id = job_id;
  row.prefix_cidr = prefix;
  row.success = result.success;
  row.discovered = static_cast<int64_t>(counts.discovered);
  row.updated = static_cast<int64_t>(counts.updated);
  row.failed = static_cast<int64_t>(failed);
  row.message = result.message;
  TESS_TRY(insert_scan_job(db, row));
  TESS_TRY(tx.commit());
  scanned = total;
  progress({}, std::nullopt);
  return result;
}

base::Result<IpamPortScanResult> scan_ip_ports(command::AppHandle& app,
                                               const IpamPortScanRequest& request) {
  TESS_ASSIGN(base::Db db, open_ipam_db(app));
  TESS_ASSIGN(auto address, load_ip_address(db, request.id));
  if (!address) return base::err("未找到对应的 IP 记录");
  const std::string host = address->ip.host_ip;
  std::vector<uint16_t> open = scan_tcp_ports(host);
  TESS_TRY(write_port_scan_note(db, address->ip.id, open));
  IpamPortScanResult result;
  result.success = true;
  result.id = request.id;
  result.host_ip = host;
  result.scanned_ports = 65535;
  result.message = port_scan_message(open.size(), host);
  result.open_ports = std::move(open);
  return result;
}

}  // namespace

void register_scan_commands(command::CommandRegistry& r) {
  r.add("ipam_scan_prefix",
        [](command::Ctx& ctx, IpamScanRequest request) -> base::Result<IpamScanResult> {
          return scan_prefix(ctx.app(), request);
        });
  r.add("ipam_scan_ip_ports",
        [](command::Ctx& ctx, IpamPortScanRequest request) -> base::Result<IpamPortScanResult> {
          return scan_ip_ports(ctx.app(), request);
        });
}

}  // namespace ipam
