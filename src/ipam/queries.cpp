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
// The same columns and then the rowid, in table order.
constexpr const char* kAddressRowsByRowid =
    "SELECT id, address_cidr, host_ip, is_static_binding, mac_address, learned_interface, "
    "collector_device_id, description, user_note, status, device_id, source_status, "
    "review_status, discovered_by, last_seen_at, created_at, updated_at, rowid "
    "FROM ip_addresses ORDER BY rowid ASC";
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
// each move of one costs as much as reading its row. Texts are copied
// straight from SQLite into the record (one allocation for a long text,
// none for a short one); anything but a plain value goes through the row's
// checked reads, which keep the store's error.
void fill_ip_address_row(base::Row& r, IpAddressView& v) {
  // SQLite answers no text only for NULL (an empty text still has its
  // pointer), so the text read alone tells NULL apart: asking for the type
  // as well would cost a third call per column.
  base::Stmt& s = r.stmt();
  auto text = [&](int i, std::string& out) {
    std::string_view t = s.text_view(i);
    if (t.data() == nullptr) {
      out = r.text(i);
      return;
    }
    out.assign(t.data(), t.size());
  };
  auto opt_text = [&](int i, std::optional<std::string>& out) {
    std::string_view t = s.text_view(i);
    if (t.data() != nullptr) out.emplace(t.data(), t.size());
  };
  text(0, v.id);
  text(1, v.address_cidr);
  text(2, v.host_ip);
  v.is_static_binding = r.integer(3) != 0;
  opt_text(4, v.mac_address);
  opt_text(5, v.learned_interface);
  opt_text(6, v.collector_device_id);
  opt_text(7, v.description);
  opt_text(8, v.user_note);
  opt_text(9, v.status);
  opt_text(10, v.device_id);
  text(11, v.source_status);
  text(12, v.review_status);
  opt_text(13, v.discovered_by);
  opt_text(14, v.last_seen_at);
  text(15, v.created_at);
  text(16, v.updated_at);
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

// A list of 100,000 addresses holds some 60 MB of records; faulted in as
// 4 KiB pages, that costs several times the reading of the rows. Asks for
// huge pages over the whole pages of that block (a hint: the list works
// the same without).
template <class Container>
void hint_huge_pages(const Container& v) {
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  uintptr_t begin = reinterpret_cast<uintptr_t>(v.data());
  uintptr_t end = begin + v.capacity() * sizeof(*v.data());
  begin = (begin + kHuge - 1) & ~(kHuge - 1);
  end &= ~(kHuge - 1);
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

constexpr size_t kUnplaced = SIZE_MAX;
// Both passes read one snapshot, so they cannot disagree; this guards the
// list against a store that answers otherwise.
constexpr const char* kListChanged = "读取 IP 地址列表失败: 两次读取的行不一致";

// Rowid to place in the answer. Rowids are mostly dense (1..n with a few
// holes), so a table indexed by rowid serves; sparse ones fall back to a
// sorted list.
class RowidPlaces {
 public:
  explicit RowidPlaces(const std::vector<int64_t>& by_host) {
    if (by_host.empty()) return;
    auto [lo, hi] = std::minmax_element(by_host.begin(), by_host.end());
    base_ = *lo;
    uint64_t span = static_cast<uint64_t>(*hi) - static_cast<uint64_t>(*lo);
    if (span < 2 * static_cast<uint64_t>(by_host.size()) + 1024) {
      dense_.assign(static_cast<size_t>(span) + 1, kUnplaced);
      for (size_t i = 0; i < by_host.size(); ++i)
        dense_[static_cast<size_t>(static_cast<uint64_t>(by_host[i]) - static_cast<uint64_t>(base_))] = i;
      return;
    }
    sparse_.reserve(by_host.size());
    for (size_t i = 0; i < by_host.size(); ++i) sparse_.emplace_back(by_host[i], i);
    std::sort(sparse_.begin(), sparse_.end());
  }
  size_t find(int64_t rowid) const {
    if (!dense_.empty()) {
      if (rowid < base_) return kUnplaced;
      uint64_t k = static_cast<uint64_t>(rowid) - static_cast<uint64_t>(base_);
      return k < dense_.size() ? dense_[static_cast<size_t>(k)] : kUnplaced;
    }
    auto it = std::lower_bound(sparse_.begin(), sparse_.end(), std::pair<int64_t, size_t>(rowid, 0));
    return it != sparse_.end() && it->first == rowid ? it->second : kUnplaced;
  }

 private:
  int64_t base_ = 0;
  std::vector<size_t> dense_;
  std::vector<std::pair<int64_t, size_t>> sparse_;
};

template <class T>
void prefetch_record(const T& record) {
  const char* p = reinterpret_cast<const char*>(&record);
  for (size_t off = 0; off < sizeof(T); off += 64) __builtin_prefetch(p + off);
}

// Puts views[source[i]] at i, moving each record once (cycle by cycle);
// `source` is used up as the mark of placed entries.
void permute(std::vector<IpAddressView>& views, std::vector<size_t>& source) {
  for (size_t start = 0; start < views.size(); ++start) {
    if (source[start] == kUnplaced) continue;
    if (source[start] == start) {
      source[start] = kUnplaced;
      continue;
    }
    IpAddressView held = std::move(views[start]);
    size_t dst = start;
    while (true) {
      size_t src = source[dst];
      source[dst] = kUnplaced;
      // The records sit at random places; fetching the next one while this
      // one moves hides most of the wait for memory.
      if (size_t ahead = source[src]; ahead != kUnplaced) prefetch_record(views[ahead]);
      if (src == start) {
        views[dst] = std::move(held);
        break;
      }
      views[dst] = std::move(views[src]);
      dst = src;
    }
  }
}

// The stored prefixes' texts in load_all_prefixes' order: all that the
// lists need of them to name each row's containing prefix.
base::Result<std::vector<std::string>> load_prefix_texts(base::Db& db) {
  return base::query_all(db, "SELECT prefix_cidr FROM prefixes ORDER BY prefix_cidr ASC",
                         [](base::Row& r) { return r.text(0); });
}

// The rowids of ip_addresses in host_ip order (ties in rowid order).
base::Result<std::vector<int64_t>> rowids_by_host(base::Db& db) {
  std::vector<int64_t> by_host;
  {
    // The largest rowid bounds the count of a table that was never emptied
    // in between; the reserve spares the list its growth steps.
    TESS_ASSIGN(auto top, db.prepare("SELECT MAX(rowid) FROM ip_addresses"));
    TESS_ASSIGN(bool has_row, top.step());
    if (has_row) {
      int64_t max = top.int64(0);
      if (max > 0 && max < (int64_t{1} << 26)) by_host.reserve(static_cast<size_t>(max));
    }
  }
  TESS_ASSIGN(auto order, db.prepare("SELECT rowid FROM ip_addresses ORDER BY host_ip ASC"));
  for (;;) {
    TESS_ASSIGN(bool has_row, order.step());
    if (!has_row) break;
    by_host.push_back(order.int64(0));
  }
  return by_host;
}

// One row of kAddressRowsByRowid as the JSON object base::write gives its
// IpAddressView: the keys in declared order, null for absent texts, and the
// containing prefix last. Reads by the rules of fill_ip_address_row (a NULL
// where text is required leaves its error in the row's status).
void write_ip_address_row(base::Row& r, const PrefixIndex& index, std::string& out) {
  static constexpr std::string_view kNull = "null";
  base::Stmt& s = r.stmt();
  auto text = [&](std::string_view key, int i) {
    out.append(key);
    std::string_view t = s.text_view(i);
    if (t.data() == nullptr) {
      (void)r.text(i);  // records the read error
      out.append(kNull);
      return;
    }
    base::append_json_string(out, t);
  };
  auto opt_text = [&](std::string_view key, int i) {
    out.append(key);
    std::string_view t = s.text_view(i);
    if (t.data() == nullptr) out.append(kNull);
    else base::append_json_string(out, t);
  };
  text("{\"id\":", 0);
  text(",\"address_cidr\":", 1);
  std::string_view host = s.text_view(2);
  text(",\"host_ip\":", 2);
  out.append(",\"is_static_binding\":");
  out.append(r.integer(3) != 0 ? std::string_view("true") : std::string_view("false"));
  opt_text(",\"mac_address\":", 4);
  opt_text(",\"learned_interface\":", 5);
  opt_text(",\"collector_device_id\":", 6);
  opt_text(",\"description\":", 7);
  opt_text(",\"user_note\":", 8);
  opt_text(",\"status\":", 9);
  opt_text(",\"device_id\":", 10);
  text(",\"source_status\":", 11);
  text(",\"review_status\":", 12);
  opt_text(",\"discovered_by\":", 13);
  opt_text(",\"last_seen_at\":", 14);
  text(",\"created_at\":", 15);
  text(",\"updated_at\":", 16);
  out.append(",\"prefix_cidr\":");
  const std::string* prefix = host.data() ? index.containing_text(host) : nullptr;
  if (prefix) base::append_json_string(out, *prefix);
  else out.append(kNull);
  out.push_back('}');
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
  // Two passes over one snapshot. The host index gives the order without a
  // sort: the rowids in host_ip order (ties in rowid order). The rows are
  // then read in table order, each built at the end of the list, since
  // building them where they belong would write the records at random, and
  // walking the index would fetch every row by a random page read. One pass
  // over the records puts each in its place.
  TESS_ASSIGN(auto tx, base::Transaction::begin_read(db));
  TESS_ASSIGN(auto prefixes, load_prefix_texts(db));
  TESS_ASSIGN(std::vector<int64_t> by_host, rowids_by_host(db));
  const size_t n = by_host.size();
  RowidPlaces places(by_host);
  std::vector<IpAddressView> views;
  views.reserve(n);
  hint_huge_pages(views);
  // source[i]: the table position of the record that belongs at i.
  std::vector<size_t> source(n, kUnplaced);
  TESS_ASSIGN(auto stmt, db.prepare(kAddressRowsByRowid));
  for (;;) {
    TESS_ASSIGN(bool has_row, stmt.step());
    if (!has_row) break;
    size_t at = places.find(stmt.int64(17));
    if (views.size() >= n || at == kUnplaced || source[at] != kUnplaced)
      return base::err(kListChanged);
    source[at] = views.size();
    base::Row row(stmt, base::Columns::NotNull);
    fill_ip_address_row(row, views.emplace_back());
    TESS_TRY(row.status());
  }
  if (views.size() != n) return base::err(kListChanged);
  TESS_TRY(tx.commit());
  permute(views, source);
  PrefixIndex index(prefixes);
  for (auto& v : views) v.prefix_cidr = index.containing(v.host_ip);
  return views;
}

base::Result<std::string> list_ip_addresses_json(base::Db& db) {
  // The passes of list_ip_address_views, with each row written as its JSON
  // object in table order and the objects then copied out in host order:
  // no record, tree or per-field allocation on the way.
  TESS_ASSIGN(auto tx, base::Transaction::begin_read(db));
  TESS_ASSIGN(auto prefixes, load_prefix_texts(db));
  TESS_ASSIGN(std::vector<int64_t> by_host, rowids_by_host(db));
  const size_t n = by_host.size();
  PrefixIndex index(prefixes);
  // Where each row's object lies in `body`. With dense rowids (the usual
  // table) the slot is the rowid's offset from the smallest, so the table
  // pass fills the slots in order and only the copy-out reads at random;
  // sparse rowids take the row's place in the answer instead.
  struct Piece {
    size_t start = kUnplaced;
    size_t end = 0;
  };
  int64_t base_rowid = 0;
  bool dense = false;
  if (n > 0) {
    auto [lo, hi] = std::minmax_element(by_host.begin(), by_host.end());
    base_rowid = *lo;
    dense = static_cast<uint64_t>(*hi) - static_cast<uint64_t>(*lo) < 2 * static_cast<uint64_t>(n) + 1024;
  }
  std::optional<RowidPlaces> places;
  if (!dense) places.emplace(by_host);
  std::vector<Piece> pieces(dense && n > 0 ? static_cast<size_t>(*std::max_element(by_host.begin(), by_host.end()) - base_rowid) + 1 : n);
  std::string body;
  // About 500 bytes a row: one reserve, and no copying as it grows.
  body.reserve(n * 512 + 64);
  hint_huge_pages(body);
  size_t rows = 0;
  TESS_ASSIGN(auto stmt, db.prepare(kAddressRowsByRowid));
  for (;;) {
    TESS_ASSIGN(bool has_row, stmt.step());
    if (!has_row) break;
    const int64_t rowid = stmt.int64(17);
    size_t slot = kUnplaced;
    if (dense) {
      if (rowid >= base_rowid && static_cast<uint64_t>(rowid - base_rowid) < pieces.size())
        slot = static_cast<size_t>(rowid - base_rowid);
    } else {
      slot = places->find(rowid);
    }
    if (++rows > n || slot == kUnplaced || pieces[slot].start != kUnplaced) return base::err(kListChanged);
    pieces[slot].start = body.size();
    base::Row row(stmt, base::Columns::NotNull);
    write_ip_address_row(row, index, body);
    TESS_TRY(row.status());
    pieces[slot].end = body.size();
  }
  if (rows != n) return base::err(kListChanged);
  TESS_TRY(tx.commit());
  std::string out;
  out.reserve(body.size() + n + 2);
  hint_huge_pages(out);
  out.push_back('[');
  for (size_t i = 0; i < n; ++i) {
    const Piece& p = pieces[dense ? static_cast<size_t>(by_host[i] - base_rowid) : i];
    // Every listed rowid was read once (the counts agree and no slot was
    // filled twice), unless the host pass named a rowid the table lacks.
    if (p.start == kUnplaced) return base::err(kListChanged);
    if (i) out.push_back(',');
    out.append(body, p.start, p.end - p.start);
  }
  out.push_back(']');
  return out;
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
