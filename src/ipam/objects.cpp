#include "ipam/objects.h"

#include <algorithm>

#include "base/ids.h"
#include "base/rows.h"
#include "base/text.h"
#include "ipam/cidr.h"
#include "ipam/db.h"
#include "ipam/queries.h"

namespace ipam {

namespace {

std::string id_or_new(const std::optional<std::string>& id) {
  return id ? *id : base::uuid_v4();
}

std::string review_or_approved(const std::optional<std::string>& r) {
  return r ? *r : std::string("approved");
}

// Upserts find the row by id alone: the UPDATE when it is stored, else the
// INSERT, both numbering their parameters alike.
base::Result<base::Stmt> prepare_upsert(base::Db& db, Table table, const std::string& id,
                                        const char* update_sql, const char* insert_sql) {
  TESS_ASSIGN(bool exists, row_exists(db, table, id));
  return db.prepare(exists ? update_sql : insert_sql);
}

template <class T>
base::Result<T> reloaded(base::Result<std::optional<T>> r, const char* missing) {
  if (!r.ok()) return std::move(r).take_error();
  if (!r.value()) return base::err(missing);
  return std::move(*r.value());
}

}  // namespace

base::Result<VlanGroupDetail> upsert_vlan_group(base::Db& db, const VlanGroupInput& in) {
  std::string now = store_time_now();
  std::string id = id_or_new(in.id);
  TESS_ASSIGN(auto stmt,
              prepare_upsert(db, Table::VlanGroups, id,
                             "UPDATE vlan_groups SET name = ?2, slug = ?3, description = ?4, "
                             "source_status = 'local', review_status = ?5, updated_at = ?6 "
                             "WHERE id = ?1",
                             "INSERT INTO vlan_groups (id, name, slug, description, "
                             "source_status, review_status, last_seen_at, created_at, "
                             "updated_at) VALUES (?1, ?2, ?3, ?4, 'local', ?5, NULL, ?6, ?6)"));
  stmt.bind(1, id).bind(2, in.name).bind(3, in.slug).bind(4, in.description);
  stmt.bind(5, review_or_approved(in.review_status)).bind(6, now);
  TESS_TRY(stmt.run());
  return reloaded(load_vlan_group(db, id), "Failed to load saved VLAN group");
}

base::Result<VlanDetail> upsert_vlan(base::Db& db, const VlanInput& in) {
  std::string now = store_time_now();
  std::string id = id_or_new(in.id);
  TESS_ASSIGN(auto stmt,
              prepare_upsert(db, Table::Vlans, id,
                             "UPDATE vlans SET vlan_id = ?2, name = ?3, vlan_group_id = ?4, "
                             "description = ?5, user_note = ?6, source_status = 'local', "
                             "review_status = ?7, updated_at = ?8 WHERE id = ?1",
                             "INSERT INTO vlans (id, vlan_id, name, vlan_group_id, "
                             "description, user_note, source_status, review_status, "
                             "last_seen_at, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, "
                             "?5, ?6, 'local', ?7, NULL, ?8, ?8)"));
  stmt.bind(1, id).bind(2, in.vlan_id).bind(3, in.name).bind(4, in.vlan_group_id);
  stmt.bind(5, in.description).bind(6, in.user_note);
  stmt.bind(7, review_or_approved(in.review_status)).bind(8, now);
  TESS_TRY(stmt.run());
  return reloaded(load_vlan(db, id), "Failed to load saved VLAN");
}

base::Result<PrefixDetail> upsert_prefix(base::Db& db, const PrefixInput& in) {
  std::string now = store_time_now();
  TESS_ASSIGN(std::string cidr, normalize_cidr(in.prefix_cidr));
  auto addr = parse_ip(cidr_host(cidr));
  int64_t family = addr && addr->v6 ? 6 : 4;
  std::string id = id_or_new(in.id);
  TESS_ASSIGN(auto stmt,
              prepare_upsert(db, Table::Prefixes, id,
                             "UPDATE prefixes SET prefix_cidr = ?2, family = ?3, "
                             "description = ?4, user_note = ?5, source_status = 'local', "
                             "review_status = ?6, updated_at = ?7 WHERE id = ?1",
                             "INSERT INTO prefixes (id, prefix_cidr, family, description, "
                             "user_note, source_status, review_status, last_seen_at, "
                             "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, 'local', "
                             "?6, NULL, ?7, ?7)"));
  stmt.bind(1, id).bind(2, cidr).bind(3, family).bind(4, in.description).bind(5, in.user_note);
  stmt.bind(6, review_or_approved(in.review_status)).bind(7, now);
  TESS_TRY(stmt.run());
  return reloaded(load_prefix(db, id), "Failed to load saved prefix");
}

base::Result<IpRangeDetail> upsert_ip_range(base::Db& db, const IpRangeInput& in) {
  std::string now = store_time_now();
  uint32_t bounds[2] = {0, 0};
  const std::string* texts[2] = {&in.start_ip, &in.end_ip};
  for (int i = 0; i < 2; ++i) {
    auto a = parse_ip(*texts[i]);
    if (!a) return base::err("invalid IP address syntax");
    if (a->v6) return base::err("暂不支持 IPv6 范围计算");
    bounds[i] = a->v4();
  }
  if (bounds[0] > bounds[1]) return base::err("IP 范围起始地址不能大于结束地址");
  std::string id = id_or_new(in.id);
  TESS_ASSIGN(auto stmt,
              prepare_upsert(db, Table::IpRanges, id,
                             "UPDATE ip_ranges SET start_ip = ?2, end_ip = ?3, "
                             "description = ?4, source_status = 'local', review_status = ?5, "
                             "updated_at = ?6 WHERE id = ?1",
                             "INSERT INTO ip_ranges (id, start_ip, end_ip, description, "
                             "source_status, review_status, last_seen_at, created_at, "
                             "updated_at) VALUES (?1, ?2, ?3, ?4, 'local', ?5, NULL, ?6, ?6)"));
  stmt.bind(1, id).bind(2, in.start_ip).bind(3, in.end_ip).bind(4, in.description);
  stmt.bind(5, review_or_approved(in.review_status)).bind(6, now);
  TESS_TRY(stmt.run());
  return reloaded(load_ip_range(db, id), "Failed to load saved IP range");
}

base::Result<IpAddressDetail> upsert_ip_address(base::Db& db, const IpAddressInput& in) {
  std::string now = store_time_now();
  TESS_ASSIGN(std::string cidr, normalize_address_cidr(in.address_cidr));
  std::string host = cidr_host(cidr);
  std::string id = id_or_new(in.id);
  TESS_ASSIGN(
      auto stmt,
      prepare_upsert(db, Table::IpAddresses, id,
                     "UPDATE ip_addresses SET address_cidr = ?2, host_ip = ?3, "
                     "is_static_binding = COALESCE(?4, is_static_binding), mac_address = ?5, "
                     "learned_interface = ?6, collector_device_id = ?7, description = ?8, "
                     "user_note = ?9, status = ?10, device_id = ?11, source_status = 'local', "
                     "review_status = ?12, updated_at = ?13 WHERE id = ?1",
                     "INSERT INTO ip_addresses (id, address_cidr, host_ip, is_static_binding, "
                     "mac_address, learned_interface, collector_device_id, description, "
                     "user_note, status, device_id, source_status, review_status, "
                     "discovered_by, last_seen_at, created_at, updated_at) VALUES (?1, ?2, ?3, "
                     "COALESCE(?4, 0), ?5, ?6, ?7, ?8, ?9, ?10, ?11, 'local', ?12, 'manual', "
                     "NULL, ?13, ?13)"));
  stmt.bind(1, id).bind(2, cidr).bind(3, host);
  stmt.bind(4, in.is_static_binding);
  stmt.bind(5, in.mac_address).bind(6, in.learned_interface).bind(7, in.collector_device_id);
  stmt.bind(8, in.description).bind(9, in.user_note).bind(10, in.status).bind(11, in.device_id);
  stmt.bind(12, review_or_approved(in.review_status)).bind(13, now);
  TESS_TRY(stmt.run());
  return reloaded(load_ip_address(db, id), "Failed to load saved IP address");
}

base::Result<IpamOverview> get_overview(base::Db& db) {
  IpamOverview o;
  TESS_ASSIGN(o.vlan_groups, count_rows(db, Table::VlanGroups));
  TESS_ASSIGN(o.vlans, count_rows(db, Table::Vlans));
  TESS_ASSIGN(o.prefixes, count_rows(db, Table::Prefixes));
  TESS_ASSIGN(o.ip_addresses, count_rows(db, Table::IpAddresses));
  TESS_ASSIGN(o.ip_ranges, count_rows(db, Table::IpRanges));
  {
    TESS_ASSIGN(int64_t n,
                base::count_rows(
                    db, "SELECT (SELECT COUNT(*) FROM vlan_groups WHERE review_status = "
                        "'pending') + (SELECT COUNT(*) FROM vlans WHERE review_status = "
                        "'pending') + (SELECT COUNT(*) FROM prefixes WHERE review_status = "
                        "'pending') + (SELECT COUNT(*) FROM ip_addresses WHERE review_status = "
                        "'pending') + (SELECT COUNT(*) FROM ip_ranges WHERE review_status = "
                        "'pending')"));
    o.pending_reviews = static_cast<uint64_t>(n);
  }
  {
    TESS_ASSIGN(auto stmt, db.prepare("SELECT status, created_at FROM sync_runs ORDER BY "
                                      "created_at DESC LIMIT 1"));
    TESS_ASSIGN(bool row, stmt.step());
    if (row) {
      o.last_sync_status = stmt.text(0);
      o.last_sync_at = stmt.text(1);
    }
  }
  return o;
}

base::Result<uint64_t> update_review_status(base::Db& db, const ReviewStatusUpdateRequest& req) {
  if (req.ids.empty()) return uint64_t{0};
  if (req.review_status != "pending" && req.review_status != "approved")
    return base::err("review_status only supports pending or approved");
  // Only review tables qualify, and only their fixed names reach the SQL text.
  auto table = table_from_name(req.object_type);
  if (!table || *table == Table::IpRanges)
    return base::err("unsupported IPAM object_type: " + req.object_type);
  std::string now = store_time_now();
  TESS_ASSIGN(auto tx, base::Transaction::begin(db));
  TESS_ASSIGN(auto stmt, db.prepare(std::string("UPDATE ") + table_name(*table) +
                                    " SET review_status = ?2, updated_at = ?3 WHERE id = ?1"));
  uint64_t count = 0;
  for (const auto& id : req.ids) {
    TESS_TRY(stmt.reset());
    stmt.bind(1, id).bind(2, req.review_status).bind(3, now);
    TESS_TRY(stmt.run());
    count += static_cast<uint64_t>(db.changes());
  }
  TESS_TRY(tx.commit());
  return count;
}

int64_t trace_job_limit(std::optional<int64_t> limit) {
  if (!limit) return 20;
  return std::clamp<int64_t>(*limit, 1, 100);
}

base::Result<TerminalTraceJob> create_trace_job(base::Db& db, std::string_view query_ip) {
  std::string now = store_time_now();
  std::string id = base::uuid_v4();
  TESS_ASSIGN(auto stmt,
              db.prepare("INSERT INTO terminal_trace_jobs (id, query_ip, status, "
                         "progress_current, progress_total, progress_message, created_at, "
                         "updated_at) VALUES (?1, ?2, 'queued', 0, 0, ?3, ?4, ?4)"));
  stmt.bind(1, id).bind(2, base::trim_unicode(query_ip)).bind(3, "已创建终端溯源任务").bind(4, now);
  TESS_TRY(stmt.run());
  return reloaded(load_terminal_trace_job(db, id), "Failed to load terminal trace job");
}

base::Result<TerminalTraceJob> update_trace_job(base::Db& db,
                                                const IpamTerminalTraceJobUpdateRequest& req) {
  if (base::trim_unicode(req.id).empty()) return base::err("id is required");
  TESS_ASSIGN(auto stored, load_terminal_trace_job(db, req.id));
  if (!stored) return base::err("terminal trace job not found");
  std::string now = store_time_now();
  const TerminalTraceJob& old = *stored;
  std::optional<std::string> result_text;
  if (req.result_json) result_text = base::dump(*req.result_json);
  else if (old.result_json) result_text = base::dump(*old.result_json);
  std::optional<std::string> finished_at = old.finished_at;
  if (req.finished.value_or(false)) finished_at = now;
  TESS_ASSIGN(auto stmt,
              db.prepare("UPDATE terminal_trace_jobs SET status = ?2, progress_current = ?3, "
                         "progress_total = ?4, progress_message = ?5, result_json = ?6, "
                         "error_message = ?7, updated_at = ?8, finished_at = ?9 WHERE id = ?1"));
  stmt.bind(1, req.id)
      .bind(2, req.status.value_or(old.status))
      .bind(3, req.progress_current.value_or(old.progress_current))
      .bind(4, req.progress_total.value_or(old.progress_total))
      .bind(5, req.progress_message ? req.progress_message : old.progress_message)
      .bind(6, result_text)
      .bind(7, req.error_message ? req.error_message : old.error_message)
      .bind(8, now)
      .bind(9, finished_at);
  TESS_TRY(stmt.run());
  return reloaded(load_terminal_trace_job(db, req.id), "Failed to load updated terminal trace job");
}

base::Status delete_trace_job(base::Db& db, std::string_view id) {
  TESS_ASSIGN(auto stmt, db.prepare("DELETE FROM terminal_trace_jobs WHERE id = ?1"));
  stmt.bind(1, id);
  return stmt.run();
}

}  // namespace ipam
