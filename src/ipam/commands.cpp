// The synchronous IPAM commands: a fresh ipam.db connection, the work, and
// an audit entry for every change (the dispatcher has applied the table's
// permission before any of them runs).
#include <string>
#include <string_view>

#include "ipam/commands.h"

#include "accounts/guard.h"
#include "command/command_registry.h"
#include "base/text.h"
#include "ipam/db.h"
#include "ipam/objects.h"
#include "ipam/queries.h"

namespace ipam {

namespace {

// The body gets the open connection.
template <class F>
auto with_store(command::Ctx& ctx, F body) -> decltype(body(std::declval<base::Db&>())) {
  TESS_ASSIGN(base::Db db, open_ipam_db(ctx.app()));
  return body(db);
}

// A failed audit write never changes a command's answer.
void audit(command::Ctx& ctx, std::string_view action, const base::Json& detail) {
  (void)accounts::write_audit_log(ctx, "system", action, "ipam", base::sorted_keys(detail));
}

template <class Detail, class Load>
auto detail_command(Load load) {
  return [load](command::Ctx& ctx, std::string id) -> base::Result<std::optional<Detail>> {
    return with_store(ctx, [&](base::Db& db) { return load(db, id); });
  };
}

template <class Upsert, class AuditDetail>
auto upsert_command(const char* action, Upsert upsert, AuditDetail detail_of) {
  return [action, upsert, detail_of](command::Ctx& ctx, auto input) {
    return with_store(ctx, [&](base::Db& db) -> decltype(upsert(db, input)) {
      TESS_ASSIGN(auto saved, upsert(db, input));
      audit(ctx, action, detail_of(saved));
      return saved;
    });
  };
}

auto delete_command(Table table, const char* action) {
  return [table, action](command::Ctx& ctx, std::string id) -> base::Status {
    return with_store(ctx, [&](base::Db& db) -> base::Status {
      TESS_TRY(delete_object_with_refs(db, table, id));
      audit(ctx, action, base::Json{{"id", id}});
      return {};
    });
  };
}

}  // namespace

void register_commands(command::CommandRegistry& r) {
  // Lists and the overview.
  r.add("ipam_list_vlan_groups", [](command::Ctx& ctx) {
    return with_store(ctx, [](base::Db& db) { return list_vlan_groups(db); });
  });
  r.add("ipam_list_vlans", [](command::Ctx& ctx) {
    return with_store(ctx, [](base::Db& db) { return list_vlans(db); });
  });
  r.add("ipam_list_prefixes", [](command::Ctx& ctx) {
    return with_store(ctx, [](base::Db& db) { return list_prefix_views(db); });
  });
  r.add("ipam_list_ip_addresses", [](command::Ctx& ctx) {
    // Written straight from the rows behind the answer's head: 100,000
    // addresses are some 50 MB of answer, which records and a JSON tree
    // would each hold again, and the envelope would copy.
    return with_store(ctx, [](base::Db& db) -> base::Result<command::JsonText> {
      auto answer = command::JsonText::behind_head();
      TESS_TRY(append_ip_addresses_json(db, answer.text));
      return answer;
    });
  });
  r.add("ipam_list_ip_ranges", [](command::Ctx& ctx) {
    return with_store(ctx, [](base::Db& db) { return list_ip_range_views(db); });
  });
  r.add("ipam_get_overview", [](command::Ctx& ctx) {
    return with_store(ctx, [](base::Db& db) { return get_overview(db); });
  });

  // Details: null when no object has the id.
  r.add("ipam_get_vlan_group_detail", detail_command<VlanGroupDetail>(load_vlan_group));
  r.add("ipam_get_vlan_detail", detail_command<VlanDetail>(load_vlan));
  r.add("ipam_get_prefix_detail", detail_command<PrefixDetail>(load_prefix));
  r.add("ipam_get_ip_address_detail", detail_command<IpAddressDetail>(load_ip_address));
  r.add("ipam_get_ip_range_detail", detail_command<IpRangeDetail>(load_ip_range));

  // Upserts, audited with values of the reloaded record.
  r.add("ipam_upsert_vlan_group",
        [](command::Ctx& ctx, VlanGroupInput input) -> base::Result<VlanGroupDetail> {
          return upsert_command("ipam.vlan_group_upserted", upsert_vlan_group,
                                [](const VlanGroupDetail& d) {
                                  return base::Json{{"id", d.group.id}, {"name", d.group.name}};
                                })(ctx, std::move(input));
        });
  r.add("ipam_upsert_vlan", [](command::Ctx& ctx, VlanInput input) -> base::Result<VlanDetail> {
    return upsert_command("ipam.vlan_upserted", upsert_vlan,
                          [](const VlanDetail& d) {
                            return base::Json{{"id", d.vlan.id}, {"vlan_id", d.vlan.vlan_id}};
                          })(ctx, std::move(input));
  });
  r.add("ipam_upsert_prefix", [](command::Ctx& ctx, PrefixInput input) -> base::Result<PrefixDetail> {
    return upsert_command("ipam.prefix_upserted", upsert_prefix,
                          [](const PrefixDetail& d) {
                            return base::Json{{"id", d.prefix.id}, {"prefix", d.prefix.prefix_cidr}};
                          })(ctx, std::move(input));
  });
  r.add("ipam_upsert_ip_range",
        [](command::Ctx& ctx, IpRangeInput input) -> base::Result<IpRangeDetail> {
          return upsert_command("ipam.ip_range_upserted", upsert_ip_range,
                                [](const IpRangeDetail& d) {
                                  return base::Json{{"id", d.range.id},
                                                    {"start_ip", d.range.start_ip},
                                                    {"end_ip", d.range.end_ip}};
                                })(ctx, std::move(input));
        });
  r.add("ipam_upsert_ip_address",
        [](command::Ctx& ctx, IpAddressInput input) -> base::Result<IpAddressDetail> {
          return upsert_command("ipam.ip_address_upserted", upsert_ip_address,
                                [](const IpAddressDetail& d) {
                                  return base::Json{{"id", d.ip.id}, {"address", d.ip.address_cidr}};
                                })(ctx, std::move(input));
        });

  // Deletes remove the object and its external references together.
  r.add("ipam_delete_vlan_group", delete_command(Table::VlanGroups, "ipam.vlan_group_deleted"));
  r.add("ipam_delete_vlan", delete_command(Table::Vlans, "ipam.vlan_deleted"));
  r.add("ipam_delete_prefix", delete_command(Table::Prefixes, "ipam.prefix_deleted"));
  r.add("ipam_delete_ip_address", delete_command(Table::IpAddresses, "ipam.ip_address_deleted"));
  r.add("ipam_delete_ip_range", delete_command(Table::IpRanges, "ipam.ip_range_deleted"));

  r.add("ipam_update_review_status",
        [](command::Ctx& ctx,
           ReviewStatusUpdateRequest request) -> base::Result<ReviewStatusUpdateResult> {
          return with_store(ctx, [&](base::Db& db) -> base::Result<ReviewStatusUpdateResult> {
                              TESS_ASSIGN(uint64_t count, update_review_status(db, request));
                              audit(ctx, "ipam.review_status_updated",
                                    base::Json{{"count", count},
                                               {"object_type", request.object_type},
                                               {"review_status", request.review_status}});
                              return ReviewStatusUpdateResult{count};
                            });
        });

  // Terminal-trace jobs.
  r.add("ipam_list_terminal_trace_jobs",
        [](command::Ctx& ctx, std::optional<int64_t> limit) -> base::Result<std::vector<TerminalTraceJob>> {
          return with_store(ctx, [&](base::Db& db) {
            return list_terminal_trace_jobs(db, trace_job_limit(limit));
          });
        });
  r.add("ipam_create_terminal_trace_job",
        [](command::Ctx& ctx,
           IpamTerminalTraceJobCreateRequest request) -> base::Result<TerminalTraceJob> {
          // A blank address is refused before the store is opened.
          if (base::trim_unicode(request.query_ip).empty()) return base::err("query_ip is required");
          TESS_ASSIGN(base::Db db, open_ipam_db(ctx.app()));
          TESS_ASSIGN(auto job, create_trace_job(db, request.query_ip));
          audit(ctx, "ipam.terminal_trace_created",
                base::Json{{"id", job.id}, {"query_ip", job.query_ip}});
          return job;
        });
  r.add("ipam_update_terminal_trace_job",
        [](command::Ctx& ctx,
           IpamTerminalTraceJobUpdateRequest request) -> base::Result<TerminalTraceJob> {
          return with_store(ctx, [&](base::Db& db) { return update_trace_job(db, request); });
        });
  r.add("ipam_delete_terminal_trace_job", [](command::Ctx& ctx, std::string id) -> base::Status {
    return with_store(ctx, [&](base::Db& db) -> base::Status {
      if (base::trim_unicode(id).empty()) return base::err("id is required");
      TESS_TRY(delete_trace_job(db, id));
      audit(ctx, "ipam.terminal_trace_deleted", base::Json{{"id", id}});
      return {};
    });
  });
}

}  // namespace ipam
