// Scans of the IPAM store: the records of the prefix and port scans, the
// description notes they keep, the progress record, and writing a prefix
// scan's live hosts and the scanned prefix into ipam.db.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/record.h"
#include "base/result.h"
#include "base/sqlite.h"
#include "ipam/records.h"

namespace ipam {

// Largest prefix a scan takes, in addresses.
inline constexpr uint64_t kMaxScanAddresses = 4096;
inline constexpr uint64_t kDefaultScanConcurrency = 20;
inline constexpr uint64_t kMaxScanConcurrency = 50;
// Addresses of the in-flight list a progress event carries.
inline constexpr size_t kProgressActiveIps = 6;

struct IpamScanRequest {
  std::string prefix_cidr;
  std::optional<uint64_t> concurrency;
  std::vector<DeviceLink> device_links;
};
TESS_RECORD(IpamScanRequest, "IpamScanRequest", TESS_FIELD(prefix_cidr), TESS_FIELD_DEFAULT(concurrency),
            TESS_FIELD_DEFAULT(device_links))

struct IpamPortScanRequest {
  std::string id;
};
TESS_RECORD(IpamPortScanRequest, "IpamPortScanRequest", TESS_FIELD(id))

struct IpamScanProgress {
  std::string job_id;
  std::string prefix_cidr;
  uint64_t scanned = 0;
  uint64_t total = 0;
  uint64_t alive = 0;
  uint64_t failed = 0;
  uint64_t concurrency = 0;
  uint64_t in_flight = 0;
  std::vector<std::string> active_ips;
  std::optional<std::string> current_ip;
};
TESS_RECORD(IpamScanProgress, "IpamScanProgress", TESS_FIELD(job_id), TESS_FIELD(prefix_cidr),
            TESS_FIELD(scanned), TESS_FIELD(total), TESS_FIELD(alive), TESS_FIELD(failed),
            TESS_FIELD(concurrency), TESS_FIELD(in_flight), TESS_FIELD(active_ips),
            TESS_FIELD(current_ip))

struct IpamScanResult {
  bool success = false;
  std::string job_id;
  uint64_t discovered = 0;
  uint64_t updated = 0;
  uint64_t failed = 0;
  std::string message;
};
TESS_RECORD(IpamScanResult, "IpamScanResult", TESS_FIELD(success), TESS_FIELD(job_id),
            TESS_FIELD(discovered), TESS_FIELD(updated), TESS_FIELD(failed), TESS_FIELD(message))

struct IpamPortScanResult {
  bool success = true;
  std::string id;
  std::string host_ip;
  std::vector<uint16_t> open_ports;
  uint64_t scanned_ports = 0;
  std::string message;
};
TESS_RECORD(IpamPortScanResult, "IpamPortScanResult", TESS_FIELD(success), TESS_FIELD(id),
            TESS_FIELD(host_ip), TESS_FIELD(open_ports), TESS_FIELD(scanned_ports),
            TESS_FIELD(message))

// One live host of a prefix scan.
struct IpamScanHit {
  std::string ip;
  std::vector<uint16_t> open_ports;  // in the order found
  bool icmp_reply = false;
};

// Trimmed address to inventory device id (device_link_map of sync_run.h).
using DeviceMap = std::unordered_map<std::string, std::string>;

// The effective concurrency: 20 when absent, then clamped to 1..50.
uint64_t effective_concurrency(std::optional<uint64_t> requested);

IpamScanProgress build_scan_progress(std::string_view job_id, std::string_view prefix_cidr,
                                     uint64_t scanned, uint64_t total, uint64_t alive,
                                     uint64_t failed, uint64_t concurrency,
                                     const std::vector<std::string>& active,
                                     const std::optional<std::string>& current);

// Description notes: each replaces its own earlier line, drops blank lines
// and keeps the other lines in order.
std::string format_probe_note(const std::optional<std::string>& description,
                              const IpamScanHit& hit);
std::string format_port_scan_note(const std::optional<std::string>& description,
                                  const std::vector<uint16_t>& open_ports);

struct HitCounts {
  uint64_t discovered = 0;
  uint64_t updated = 0;
};
// Writes every hit into ip_addresses: a row with the same host_ip or
// "<ip>/32" becomes scanned and pending review, otherwise a new alive row.
// All in one transaction of its own.
base::Result<HitCounts> record_scan_hit(base::Db& db, const std::vector<IpamScanHit>& hits,
                                        const DeviceMap& devices);
// The same inside the caller's transaction, which commits it with more.
base::Result<HitCounts> write_scan_hits(base::Db& db, const std::vector<IpamScanHit>& hits,
                                        const DeviceMap& devices);
// Inserts the prefix as scanned and approved, or refreshes the stored row.
base::Status record_scanned_prefix(base::Db& db, std::string_view prefix_cidr);

// "扫描完成：新增 …" and the port scan's summary sentence.
std::string scan_summary_message(uint64_t discovered, uint64_t updated, uint64_t failed);
std::string port_scan_message(size_t open_count, std::string_view host);

// Writes a port scan's note into the address's description: the row is read
// again and written in one short transaction, so an edit made while the scan
// ran is kept. A row deleted meanwhile is left deleted.
base::Status write_port_scan_note(base::Db& db, std::string_view id,
                                  const std::vector<uint16_t>& open_ports);

}  // namespace ipam
