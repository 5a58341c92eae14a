#include "ipam/queries.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

#include "base/rows.h"
#include "ipam/cidr.h"
#include "ipam/db.h"

namespace ipam {

namespace {

// Column reads by the store's rules (base::Columns::NotNull): NULL where
// text or a number is required is a read error; nullable texts become absent.
constexpr const char* kVlanGroupCols =
    "SELECT id, name, slug, description, source_status, review_status, last_seen_at, "
    "created_at, updated_at FROM vlan_groups ";
constexpr const char* kVlanCols =
    "SELECT v.id, v.vlan_id, v.name, v.vlan_group_id, g.name, v.description, v.user_note, "
    "v.source_status, v.review_status, v.last_seen_at, v.created_at, v.updated_at "
    "FROM vlans v LEFT JOIN vlan_groups g ON g.id = v.vlan_group_id ";
constexpr const char* kPrefixCols =
    "SELECT id, prefix_cidr, family, description, user_note, source_status, review_status, "
    "last_seen_at, created_at, updated_at FROM prefixes ";
constexpr const char* kAddressCols =
    "SELECT id, address_cidr, host_ip, is_static_binding, mac_address, learned_interface, "
    "collector_device_id, description, user_note, status, device_id, source_status, "
    "review_status, discovered_by, last_seen_at, created_at, updated_at FROM ip_addresses ";
constexpr const char* kRangeCols =
    "SELECT id, start_ip, end_ip, description, source_status, review_status, last_seen_at, "
    "created_at, updated_at FROM ip_ranges ";
constexpr const char* kTraceCols =
    "SELECT id, query_ip, status, progress_current, progress_total, progress_message, "
    "result_json, error_message, created_at, updated_at, finished_at FROM terminal_trace_jobs ";

base::Result<VlanGroupView> map_vlan_group_row(base::Row& r) {
  VlanGroupView v;
  v.id = r.text(0);
  v.name = r.text(1);
  v.slug = r.opt_text(2);
  v.description = r.opt_text(3);
  v.source_status = r.text(4);
  v.review_status = r.text(5);
  v.last_seen_at = r.opt_text(6);
  v.created_at = r.text(7);
  v.updated_at = r.text(8);
  return v;
}

base::Result<VlanView> map_vlan_row(base::Row& r) {
  VlanView v;
  v.id = r.text(0);
  v.vlan_id = r.integer(1);
  v.name = r.text(2);
  v.vlan_group_id = r.opt_text(3);
  v.vlan_group_name = r.opt_text(4);
  v.description = r.opt_text(5);
  v.user_note = r.opt_text(6);
  v.source_status = r.text(7);
  v.review_status = r.text(8);
  v.last_seen_at = r.opt_text(9);
  v.created_at = r.text(10);
  v.updated_at = r.text(11);
  return v;
}

base::Result<PrefixView> map_prefix_row(base::Row& r) {
  PrefixView v;
  v.id = r.text(0);
  v.prefix_cidr = r.text(1);
  v.family = r.integer(2);
  v.description = r.opt_text(3);
  v.user_note = r.opt_text(4);
  v.source_status = r.text(5);
  v.review_status = r.text(6);
  v.last_seen_at = r.opt_text(7);
  v.created_at = r.text(8);
  v.updated_at = r.text(9);
  return v;
}

// Fills a record in place: the address list builds 100,000 of them, and
// each move of one costs as much as reading its row.
void fill_ip_address_row(base::Row& r, IpAddressView& v) {
  v.id = r.text(0);
  v.address_cidr = r.text(1);
  v.host_ip = r.text(2);
  v.is_static_binding = r.integer(3) != 0;
  v.mac_address = r.opt_text(4);
  v.learned_interface = r.opt_text(5);
  v.collector_device_id = r.opt_text(6);
  v.description = r.opt_text(7);
  v.user_note = r.opt_text(8);
  v.status = r.opt_text(9);
  v.device_id = r.opt_text(10);
  v.source_status = r.text(11);
  v.review_status = r.text(12);
  v.discovered_by = r.opt_text(13);
  v.last_seen_at = r.opt_text(14);
  v.created_at = r.text(15);
  v.updated_at = r.text(16);
}

base::Result<IpAddressView> map_ip_address_row(base::Row& r) {
  IpAddressView v;
  fill_ip_address_row(r, v);
  return v;
}

base::Result<IpRangeView> map_ip_range_row(base::Row& r) {
  IpRangeView v;
  v.id = r.text(0);
  v.start_ip = r.text(1);
  v.end_ip = r.text(2);
  v.description = r.opt_text(3);
  v.source_status = r.text(4);
  v.review_status = r.text(5);
  v.last_seen_at = r.opt_text(6);
  v.created_at = r.text(7);
  v.updated_at = r.text(8);
  return v;
}

base::Result<TerminalTraceJob> map_trace_job_row(base::Row& r) {
  TerminalTraceJob j;
  j.id = r.text(0);
  j.query_ip = r.text(1);
  j.status = r.text(2);
  j.progress_current = r.integer(3);
  j.progress_total = r.integer(4);
  j.progress_message = r.opt_text(5);
  j.result_json = parse_json_column(r.opt_text(6));
  j.error_message = r.opt_text(7);
  j.created_at = r.text(8);
  j.updated_at = r.text(9);
  j.finished_at = r.opt_text(10);
  return j;
}

base::Result<ExternalRefView> map_external_ref_row(base::Row& r) {
  ExternalRefView v;
  v.id = r.text(0);
  v.source_name = r.text(1);
  v.external_type = r.text(2);
  v.external_id = r.text(3);
  v.fingerprint = r.opt_text(4);
  v.raw_payload = parse_json_column(r.opt_text(5));
  v.updated_at = r.text(6);
  return v;
}

// A failure to read references leaves the detail with an empty list.
std::vector<ExternalRefView> refs_or_empty(base::Db& db, std::string_view type,
                                           std::string_view id) {
  auto refs = load_external_refs(db, type, id);
  if (!refs.ok()) return {};
  return std::move(refs).value();
}

// Stable order by host_ip bytes (SQLite's BINARY order), moving each record
// once: the records are large, so the indexes are sorted instead.
void sort_by_host_ip(std::vector<IpAddressView>& views) {
  // The first 16 bytes, zero-padded, packed into two words: comparing them
  // orders as the bytes do, and only ties read the records again.
  struct Key {
    uint64_t hi, lo;
    size_t at;
  };
  auto pack = [](const std::string& s, size_t from) {
    uint64_t v = 0;
    for (size_t k = from; k < from + 8; ++k) v = (v << 8) | (k < s.size() ? static_cast<unsigned char>(s[k]) : 0u);
    return v;
  };
  std::vector<Key> keys(views.size());
  for (size_t i = 0; i < keys.size(); ++i) keys[i] = {pack(views[i].host_ip, 0), pack(views[i].host_ip, 8), i};
  std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
    if (a.hi != b.hi) return a.hi < b.hi;
    if (a.lo != b.lo) return a.lo < b.lo;
    int c = views[a.at].host_ip.compare(views[b.at].host_ip);
    return c != 0 ? c < 0 : a.at < b.at;
  });
  std::vector<size_t> order(views.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = keys[i].at;
  // Apply the permutation in place, cycle by cycle.
  std::vector<bool> placed(views.size(), false);
  for (size_t start = 0; start < views.size(); ++start) {
    if (placed[start] || order[start] == start) continue;
    IpAddressView held = std::move(views[start]);
    size_t dst = start;
    while (true) {
      size_t src = order[dst];
      placed[dst] = true;
      if (src == start) {
        views[dst] = std::move(held);
        break;
      }
      views[dst] = std::move(views[src]);
      dst = src;
    }
  }
}

// A list of 100,000 addresses holds some 60 MB of records; faulted in as
// 4 KiB pages, that costs several times the reading of the rows. Asks for
// huge pages over the whole pages of that block (a hint: the list works
// the same without).
template <class T>
void hint_huge_pages(const std::vector<T>& v) {
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  uintptr_t begin = reinterpret_cast<uintptr_t>(v.data());
  uintptr_t end = begin + v.capacity() * sizeof(T);
  begin = (begin + kHuge - 1) & ~(kHuge - 1);
  end &= ~(kHuge - 1);
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// The stored prefixes' texts in load_all_prefixes' order: all that the
// lists need of them to name each row's containing prefix.
base::Result<std::vector<std::string>> load_prefix_texts(base::Db& db) {
  return base::query_all(db, "SELECT prefix_cidr FROM prefixes ORDER BY prefix_cidr ASC",
                         [](base::Row& r) { return r.text(0); });
}

}  // namespace

std::optional<base::Json> parse_json_column(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto parsed = base::parse_json(*text);
  if (!parsed.ok()) return std::nullopt;
  return base::sorted_keys(parsed.value());
}

base::Result<std::vector<ExternalRefView>> load_external_refs(base::Db& db,
                                                              std::string_view local_type_word,
                                                              std::string_view local_id) {
  TESS_ASSIGN(auto stmt,
              db.prepare("SELECT id, source_name, external_type, external_id, fingerprint, "
                         "raw_payload, updated_at FROM external_refs WHERE local_type = ?1 AND "
                         "local_id = ?2 ORDER BY source_name ASC, external_type ASC"));
  stmt.bind(1, local_type_word).bind(2, local_id);
  return base::map_rows(stmt, map_external_ref_row);
}

base::Result<std::optional<VlanGroupDetail>> load_vlan_group(base::Db& db, std::string_view id) {
  TESS_ASSIGN(auto view, base::query_one(db, std::string(kVlanGroupCols) + "WHERE id = ?1",
                                         map_vlan_group_row, id));
  if (!view) return std::optional<VlanGroupDetail>{};
  return std::optional<VlanGroupDetail>(
      VlanGroupDetail{std::move(*view), refs_or_empty(db, "vlan_group", id)});
}

base::Result<std::optional<VlanDetail>> load_vlan(base::Db& db, std::string_view id) {
  TESS_ASSIGN(auto view, base::query_one(db, std::string(kVlanCols) + "WHERE v.id = ?1",
                                         map_vlan_row, id));
  if (!view) return std::optional<VlanDetail>{};
  return std::optional<VlanDetail>(VlanDetail{std::move(*view), refs_or_empty(db, "vlan", id)});
}

base::Result<std::optional<PrefixDetail>> load_prefix(base::Db& db, std::string_view id) {
  TESS_ASSIGN(auto view, base::query_one(db, std::string(kPrefixCols) + "WHERE id = ?1",
                                         map_prefix_row, id));
  if (!view) return std::optional<PrefixDetail>{};
  auto refs = refs_or_empty(db, "prefix", id);
  TESS_ASSIGN(PrefixView with_stats, compute_prefix_stats(db, std::move(*view)));
  return std::optional<PrefixDetail>(PrefixDetail{std::move(with_stats), std::move(refs)});
}

base::Result<std::optional<IpAddressDetail>> load_ip_address(base::Db& db, std::string_view id) {
  TESS_ASSIGN(auto view, base::query_one(db, std::string(kAddressCols) + "WHERE id = ?1",
                                         map_ip_address_row, id));
  if (!view) return std::optional<IpAddressDetail>{};
  TESS_ASSIGN(auto prefixes, load_all_prefixes(db));
  view->prefix_cidr = find_containing_prefix(view->host_ip, prefixes);
  return std::optional<IpAddressDetail>(
      IpAddressDetail{std::move(*view), refs_or_empty(db, "ip_address", id)});
}

base::Result<std::optional<IpRangeDetail>> load_ip_range(base::Db& db, std::string_view id) {
  TESS_ASSIGN(auto view, base::query_one(db, std::string(kRangeCols) + "WHERE id = ?1",
                                         map_ip_range_row, id));
  if (!view) return std::optional<IpRangeDetail>{};
  // Only the prefix texts matter here, not their statistics.
  TESS_ASSIGN(auto prefixes, load_all_prefixes(db));
  view->prefix_cidr = find_containing_prefix(view->start_ip, prefixes);
  auto size = ipv4_range_size(view->start_ip, view->end_ip);
  view->size = size.ok() ? size.value() : 0;
  return std::optional<IpRangeDetail>(
      IpRangeDetail{std::move(*view), refs_or_empty(db, "ip_range", id)});
}

base::Result<std::optional<IpamLocalObject>> load_local_object(base::Db& db,
                                                               IpamWritebackObjectType type,
                                                               std::string_view id) {
  auto wrap = [](auto r) -> base::Result<std::optional<IpamLocalObject>> {
    if (!r.ok()) return std::move(r).take_error();
    if (!r.value()) return std::optional<IpamLocalObject>{};
    return std::optional<IpamLocalObject>(IpamLocalObject(std::move(*r.value())));
  };
  switch (type) {
    case IpamWritebackObjectType::VlanGroups: return wrap(load_vlan_group(db, id));
    case IpamWritebackObjectType::Vlans: return wrap(load_vlan(db, id));
    case IpamWritebackObjectType::Prefixes: return wrap(load_prefix(db, id));
    case IpamWritebackObjectType::IpAddresses: return wrap(load_ip_address(db, id));
  }
  return std::optional<IpamLocalObject>{};
}

base::Result<std::vector<VlanGroupView>> list_vlan_groups(base::Db& db) {
  return base::query_all(db, std::string(kVlanGroupCols) + "ORDER BY name COLLATE NOCASE ASC",
                                  map_vlan_group_row);
}

base::Result<std::vector<VlanView>> list_vlans(base::Db& db) {
  return base::query_all(
      db, std::string(kVlanCols) + "ORDER BY v.vlan_id ASC, v.name COLLATE NOCASE ASC",
      map_vlan_row);
}

base::Result<std::vector<PrefixView>> load_all_prefixes(base::Db& db) {
  return base::query_all(db, std::string(kPrefixCols) + "ORDER BY prefix_cidr ASC",
                         map_prefix_row);
}

base::Result<std::vector<IpAddressView>> list_ip_address_views(base::Db& db) {
  TESS_ASSIGN(auto prefixes, load_prefix_texts(db));
  // Read in table order and sort here: walking the host index would fetch
  // every row by a random page read. Byte order is SQLite's BINARY order.
  TESS_ASSIGN(uint64_t rows, count_rows(db, Table::IpAddresses));
  TESS_ASSIGN(auto stmt, db.prepare(kAddressCols));
  std::vector<IpAddressView> views;
  views.reserve(static_cast<size_t>(rows));
  hint_huge_pages(views);
  for (;;) {
    TESS_ASSIGN(bool has_row, stmt.step());
    if (!has_row) break;
    base::Row row(stmt, base::Columns::NotNull);
    fill_ip_address_row(row, views.emplace_back());
    TESS_TRY(row.status());
  }
  sort_by_host_ip(views);
  PrefixIndex index(prefixes);
  for (auto& v : views) v.prefix_cidr = index.containing(v.host_ip);
  return views;
}

base::Result<std::vector<IpRangeView>> list_ip_range_views(base::Db& db) {
  TESS_ASSIGN(auto prefixes, load_prefix_texts(db));
  TESS_ASSIGN(auto views, base::query_all(
                              db, std::string(kRangeCols) + "ORDER BY start_ip ASC, end_ip ASC",
                              map_ip_range_row));
  PrefixIndex index(prefixes);
  for (auto& v : views) {
    v.prefix_cidr = index.containing(v.start_ip);
    auto size = ipv4_range_size(v.start_ip, v.end_ip);
    v.size = size.ok() ? size.value() : 0;
  }
  return views;
}

base::Result<std::optional<TerminalTraceJob>> load_terminal_trace_job(base::Db& db,
                                                                      std::string_view id) {
  return base::query_one(db, std::string(kTraceCols) + "WHERE id = ?1", map_trace_job_row, id);
}

base::Result<std::vector<TerminalTraceJob>> list_terminal_trace_jobs(base::Db& db, int64_t limit) {
  TESS_ASSIGN(auto stmt,
              db.prepare(std::string(kTraceCols) + "ORDER BY created_at DESC LIMIT ?1"));
  stmt.bind(1, limit);
  return base::map_rows(stmt, map_trace_job_row);
}

}  // namespace ipam
