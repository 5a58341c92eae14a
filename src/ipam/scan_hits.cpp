// What the scans write: live hosts and scanned prefixes in ipam.db, the
// note lines they own inside a description, and the progress record.
#include <string>
#include <string_view>
#include <vector>

#include "base/ids.h"
#include "base/rows.h"
#include "base/text.h"
#include "ipam/cidr.h"
#include "ipam/db.h"
#include "ipam/scan.h"

namespace ipam {

namespace {

constexpr std::string_view kProbeTag = "扫描探测:";
constexpr std::string_view kPortScanTag = "端口扫描:";

std::string join_ports(const std::vector<uint16_t>& ports) {
  std::string out;
  for (size_t i = 0; i < ports.size(); ++i) {
    if (i) out += ",";
    out += std::to_string(ports[i]);
  }
  return out;
}

// The description's lines without blank ones and without the lines tagged
// `tag`, then `note`; the whole text trimmed.
std::string merge_note(const std::optional<std::string>& description, std::string_view tag,
                       const std::string& note) {
  std::vector<std::string> kept;
  if (description) {
    std::string_view rest = *description;
    while (true) {
      size_t nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      std::string trimmed = base::trim_unicode(line);
      if (!trimmed.empty() && !trimmed.starts_with(tag)) kept.emplace_back(line);
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
  }
  kept.push_back(note);
  std::string joined;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i) joined += "\n";
    joined += kept[i];
  }
  return base::trim_unicode(joined);
}

}  // namespace

uint64_t effective_concurrency(std::optional<uint64_t> requested) {
  uint64_t c = requested.value_or(kDefaultScanConcurrency);
  if (c == 0) return 1;
  return c > kMaxScanConcurrency ? kMaxScanConcurrency : c;
}

IpamScanProgress build_scan_progress(std::string_view job_id, std::string_view prefix_cidr,
                                     uint64_t scanned, uint64_t total, uint64_t alive,
                                     uint64_t failed, uint64_t concurrency,
                                     const std::vector<std::string>& active,
                                     const std::optional<std::string>& current) {
  IpamScanProgress p;
  p.job_id = std::string(job_id);
  p.prefix_cidr = std::string(prefix_cidr);
  p.scanned = scanned;
  p.total = total;
  p.alive = alive;
  p.failed = failed;
  p.concurrency = concurrency;
  p.in_flight = active.size();
  size_t shown = std::min(active.size(), kProgressActiveIps);
  p.active_ips.assign(active.begin(), active.begin() + static_cast<std::ptrdiff_t>(shown));
  p.current_ip = current;
  return p;
}

std::string format_probe_note(const std::optional<std::string>& description,
                              const IpamScanHit& hit) {
  std::vector<std::string> parts;
  if (hit.icmp_reply) parts.emplace_back("ICMP EchoReply");
  if (!hit.open_ports.empty()) parts.push_back("开放 TCP " + join_ports(hit.open_ports));
  std::string note = std::string(kProbeTag) + " ";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) note += "，";
    note += parts[i];
  }
  return merge_note(description, kProbeTag, note);
}

std::string format_port_scan_note(const std::optional<std::string>& description,
                                  const std::vector<uint16_t>& open_ports) {
  std::string note = std::string(kPortScanTag) + " ";
  if (open_ports.empty()) {
    note += "未发现开放 TCP 端口";
  } else {
    note += "开放 TCP " + join_ports(open_ports) + "（共 " + std::to_string(open_ports.size()) +
            " 个）";
  }
  return merge_note(description, kPortScanTag, note);
}

base::Result<HitCounts> record_scan_hit(base::Db& db, const std::vector<IpamScanHit>& hits,
                                        const DeviceMap& devices) {
  // All hits of a scan land together or not at all.
  TESS_ASSIGN(auto tx, base::Transaction::begin(db));
  TESS_ASSIGN(HitCounts counts, write_scan_hits(db, hits, devices));
  TESS_TRY(tx.commit());
  return counts;
}

base::Result<HitCounts> write_scan_hits(base::Db& db, const std::vector<IpamScanHit>& hits,
                                        const DeviceMap& devices) {
  HitCounts counts;
  TESS_ASSIGN(auto find, db.prepare("SELECT id, description FROM ip_addresses "
                                    "WHERE host_ip = ?1 OR address_cidr = ?2"));
  TESS_ASSIGN(auto update,
              db.prepare("UPDATE ip_addresses SET last_seen_at = ?2, updated_at = ?2, "
                         "description = ?3, review_status = 'pending', source_status = 'scanned', "
                         "discovered_by = 'scanner', device_id = COALESCE(?4, device_id) "
                         "WHERE id = ?1"));
  TESS_ASSIGN(auto insert,
              db.prepare("INSERT INTO ip_addresses (id, address_cidr, host_ip, description, "
                         "status, device_id, source_status, review_status, discovered_by, "
                         "last_seen_at, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, 'alive', "
                         "?5, 'scanned', 'pending', 'scanner', ?6, ?6, ?6)"));
  struct Found {
    std::string id;
    std::optional<std::string> description;
  };
  for (const auto& hit : hits) {
    std::string now = store_time_now();
    std::string cidr = hit.ip + "/32";
    TESS_TRY(find.reset());
    find.bind(1, hit.ip).bind(2, cidr);
    TESS_ASSIGN(auto found, base::first_row(find, [](base::Row& r) {
                  return Found{r.text(0), r.opt_text(1)};
                }));
    std::optional<std::string> device;
    if (auto it = devices.find(hit.ip); it != devices.end()) device = it->second;
    if (found) {
      TESS_TRY(update.reset());
      update.bind(1, found->id)
          .bind(2, now)
          .bind(3, format_probe_note(found->description, hit))
          .bind(4, device);
      TESS_TRY(update.run());
      ++counts.updated;
    } else {
      TESS_TRY(insert.reset());
      insert.bind(1, base::uuid_v4())
          .bind(2, cidr)
          .bind(3, hit.ip)
          .bind(4, format_probe_note(std::nullopt, hit))
          .bind(5, device)
          .bind(6, now);
      TESS_TRY(insert.run());
      ++counts.discovered;
    }
  }
  return counts;
}

base::Status record_scanned_prefix(base::Db& db, std::string_view prefix_cidr) {
  std::string now = store_time_now();
  size_t slash = prefix_cidr.find('/');
  if (slash == std::string_view::npos) return base::err("CIDR 格式无效");
  auto addr = parse_ip(prefix_cidr.substr(0, slash));
  if (!addr) return base::err("invalid IP address syntax");
  TESS_ASSIGN(auto existing,
              base::query_one(db, "SELECT id FROM prefixes WHERE prefix_cidr = ?1",
                              [](base::Row& r) { return r.text(0); }, prefix_cidr));
  if (existing) {
    TESS_ASSIGN(auto stmt, db.prepare("UPDATE prefixes SET last_seen_at = ?2, updated_at = ?2, "
                                      "source_status = CASE WHEN source_status = 'local' THEN "
                                      "'local' ELSE 'scanned' END WHERE id = ?1"));
    stmt.bind(1, *existing).bind(2, now);
    return stmt.run();
  }
  TESS_ASSIGN(auto stmt,
              db.prepare("INSERT INTO prefixes (id, prefix_cidr, family, description, "
                         "source_status, review_status, last_seen_at, created_at, updated_at) "
                         "VALUES (?1, ?2, ?3, '扫描导入地址段', 'scanned', 'approved', ?4, ?4, ?4)"));
  stmt.bind(1, base::uuid_v4())
      .bind(2, prefix_cidr)
      .bind(3, int64_t{addr->v6 ? 6 : 4})
      .bind(4, now);
  return stmt.run();
}

std::string scan_summary_message(uint64_t discovered, uint64_t updated, uint64_t failed) {
  return "扫描完成：新增 " + std::to_string(discovered) + " 条，更新 " + std::to_string(updated) +
         " 条，失败 " + std::to_string(failed) + " 条";
}

std::string port_scan_message(size_t open_count, std::string_view host) {
  if (open_count == 0)
    return "端口扫描完成：未发现开放 TCP 端口，结果已追加到 " + std::string(host) + " 的描述信息中";
  return "端口扫描完成：发现 " + std::to_string(open_count) + " 个开放 TCP 端口，结果已追加到 " +
         std::string(host) + " 的描述信息中";
}

base::Status write_port_scan_note(base::Db& db, std::string_view id,
                                  const std::vector<uint16_t>& open_ports) {
  TESS_ASSIGN(auto tx, base::Transaction::begin(db));
  TESS_ASSIGN(auto current,
              base::query_one(db, "SELECT description FROM ip_addresses WHERE id = ?1",
                              [](base::Row& r) { return r.opt_text(0); }, id));
  if (!current) return tx.commit();
  TESS_ASSIGN(auto stmt,
              db.prepare("UPDATE ip_addresses SET description = ?2, updated_at = ?3 WHERE id = ?1"));
  stmt.bind(1, id).bind(2, format_port_scan_note(*current, open_ports)).bind(3, store_time_now());
  TESS_TRY(stmt.run());
  return tx.commit();
}

}  // namespace ipam
