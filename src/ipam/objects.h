// The work of the IPAM object, review and trace-job commands on an open
// connection; the command layer adds the permission guard and the audit entry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/sqlite.h"
#include "ipam/records.h"

namespace ipam {

// Upserts find the row by id alone and leave it as a local object; each
// answers the object reloaded after the write.
base::Result<VlanGroupDetail> upsert_vlan_group(base::Db& db, const VlanGroupInput& in);
base::Result<VlanDetail> upsert_vlan(base::Db& db, const VlanInput& in);
base::Result<PrefixDetail> upsert_prefix(base::Db& db, const PrefixInput& in);
base::Result<IpRangeDetail> upsert_ip_range(base::Db& db, const IpRangeInput& in);
base::Result<IpAddressDetail> upsert_ip_address(base::Db& db, const IpAddressInput& in);

base::Result<IpamOverview> get_overview(base::Db& db);

// The number of row updates; all of one request commit together.
base::Result<uint64_t> update_review_status(base::Db& db, const ReviewStatusUpdateRequest& req);

// Trace jobs. `query_ip` is stored trimmed; callers refuse a blank one first.
base::Result<TerminalTraceJob> create_trace_job(base::Db& db, std::string_view query_ip);
base::Result<TerminalTraceJob> update_trace_job(base::Db& db,
                                                const IpamTerminalTraceJobUpdateRequest& req);
base::Status delete_trace_job(base::Db& db, std::string_view id);
// 20 when absent, else held between 1 and 100.
int64_t trace_job_limit(std::optional<int64_t> limit);

}  // namespace ipam
