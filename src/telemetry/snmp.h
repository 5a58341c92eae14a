// SNMP v2c/v3 collection over net-snmp: sessions, column walks with get-next,
// the interface walk and the two collections. Blocking; call from a worker.
// net-snmp is not thread-safe: every call into it holds one process-wide lock,
// but the wait for an agent's answer does not (an SNMPv3 session's discovery
// exchange included), so collections run side by side.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "telemetry/records.h"

namespace telemetry {

struct SnmpValue {
  enum class Kind { Integer, Unsigned, Text, ObjectId, Absent } kind = Kind::Absent;
  int64_t integer = 0;
  uint64_t unsigned_value = 0;
  std::string text;  // Text and ObjectId
};

std::optional<uint64_t> snmp_value_u64(const SnmpValue& v);
std::optional<std::string> snmp_value_text(const SnmpValue& v);

// Row key (OID suffix after the column) → value.
using RowMap = std::map<std::string, SnmpValue>;

class SnmpSession {
 public:
  struct Impl;
  explicit SnmpSession(std::unique_ptr<Impl> impl);
  ~SnmpSession();
  SnmpSession(const SnmpSession&) = delete;
  SnmpSession& operator=(const SnmpSession&) = delete;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

using Oid = std::vector<uint64_t>;

base::Result<std::unique_ptr<SnmpSession>> open_snmp_session(const SnmpConfig& config);
// "OID 无效: {}" for a list that forms no OID.
base::Status check_oid(const Oid& oid);
// One get-next per row, at most `max_rows` rows.
base::Result<RowMap> snmp_walk(SnmpSession& session, const Oid& base, uint64_t max_rows);
// One get request for every OID; the bindings as (dotted name, value).
base::Result<std::vector<std::pair<std::string, SnmpValue>>> snmp_get(SnmpSession& session,
                                                                      const std::vector<Oid>& oids);

std::optional<std::string> if_status_name(const SnmpValue& v);
RowMap overlay_snmp_rows(RowMap base, const RowMap& over);
// Prefix length of a contiguous dotted netmask; none for anything else.
std::optional<uint8_t> netmask_prefix(const std::string& netmask);

base::Result<std::vector<SnmpInterface>> snmp_walk_interfaces(SnmpSession& session, bool with_addresses);

// How long one collection may take in all, however its agent answers: ten
// minutes, or six request time-outs when that is longer (an agent that never
// answers still costs each part one time-out).
inline constexpr std::chrono::minutes kSnmpCollectionBound{10};
std::chrono::milliseconds snmp_collection_bound(const SnmpConfig& config);
// The message a collection stopped at its bound ends with, after the data
// read until then: "SNMP 采集超过 10 分钟，已停止（已读取的数据保留）".
std::string snmp_collection_stopped_text(std::chrono::milliseconds max_time);

base::Result<SnmpInterfacesResult> collect_snmp_interfaces(const SnmpConfig& config);
base::Result<SnmpInterfacesResult> collect_snmp_interfaces(const SnmpConfig& config,
                                                           std::chrono::milliseconds max_time);
base::Result<SnmpDeviceResult> collect_snmp_device_info(const SnmpConfig& config);
base::Result<SnmpDeviceResult> collect_snmp_device_info(const SnmpConfig& config,
                                                        std::chrono::milliseconds max_time);

}  // namespace telemetry
