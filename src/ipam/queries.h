// Reading ipam.db into the records the commands answer: single-object
// loaders with their external references, the full lists, and the usage
// statistics of prefixes (derived on every read, never stored).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "base/sqlite.h"
#include "ipam/records.h"

namespace ipam {

// One JSON value (white space around it allowed), else nothing; never an error.
std::optional<base::Json> parse_json_column(const std::optional<std::string>& text);

base::Result<std::vector<ExternalRefView>> load_external_refs(base::Db& db,
                                                              std::string_view local_type,
                                                              std::string_view local_id);

base::Result<std::optional<VlanGroupDetail>> load_vlan_group(base::Db& db, std::string_view id);
base::Result<std::optional<VlanDetail>> load_vlan(base::Db& db, std::string_view id);
base::Result<std::optional<PrefixDetail>> load_prefix(base::Db& db, std::string_view id);
base::Result<std::optional<IpAddressDetail>> load_ip_address(base::Db& db, std::string_view id);
base::Result<std::optional<IpRangeDetail>> load_ip_range(base::Db& db, std::string_view id);
base::Result<std::optional<IpamLocalObject>> load_local_object(base::Db& db,
                                                               IpamWritebackObjectType type,
                                                               std::string_view id);

base::Result<std::vector<VlanGroupView>> list_vlan_groups(base::Db& db);
base::Result<std::vector<VlanView>> list_vlans(base::Db& db);

// Every prefix in prefix_cidr text order, statistics 0.
base::Result<std::vector<PrefixView>> load_all_prefixes(base::Db& db);
// One prefix with its six statistics set (these two in prefix_stats.cpp).
base::Result<PrefixView> compute_prefix_stats(base::Db& db, PrefixView view);
// Every prefix with statistics; the store is read once for the whole list.
base::Result<std::vector<PrefixView>> list_prefix_views(base::Db& db);

base::Result<std::vector<IpAddressView>> list_ip_address_views(base::Db& db);
// The JSON text of list_ip_address_views (the command's answer), written
// straight from the rows: the same bytes as base::dump(base::write(list)).
base::Result<std::string> list_ip_addresses_json(base::Db& db);
// The same text appended to `out` (which then has room for one byte more).
base::Status append_ip_addresses_json(base::Db& db, std::string& out);
base::Result<std::vector<IpRangeView>> list_ip_range_views(base::Db& db);

base::Result<std::optional<TerminalTraceJob>> load_terminal_trace_job(base::Db& db,
                                                                      std::string_view id);
base::Result<std::vector<TerminalTraceJob>> list_terminal_trace_jobs(base::Db& db, int64_t limit);

}  // namespace ipam
