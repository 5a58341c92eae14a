#include "ipam/queries.h"

#include <sqlite3.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "base/rows.h"
#include "base/text.h"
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
// The same columns in table order, without the rowid.
constexpr const char* kAddressRowsInRowidOrder =
    "SELECT id, address_cidr, host_ip, is_static_binding, mac_address, learned_interface, "
    "collector_device_id, description, user_note, status, device_id, source_status, "
    "review_status, discovered_by, last_seen_at, created_at, updated_at "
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
void hint_huge_pages_at(const void* data, size_t bytes) {
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  uintptr_t begin = reinterpret_cast<uintptr_t>(data);
  uintptr_t end = begin + bytes;
  begin = (begin + kHuge - 1) & ~(kHuge - 1);
  end &= ~(kHuge - 1);
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}
template <class Container>
void hint_huge_pages(const Container& v) {
  hint_huge_pages_at(v.data(), v.capacity() * sizeof(*v.data()));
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

// A statement of the list's own: its rows are read through SQLite's value
// handles, one call per column where a text and its length would be two
// (the connection is this operation's own, on this thread alone).
class RawStmt {
 public:
  RawStmt() = default;
  RawStmt(const RawStmt&) = delete;
  RawStmt& operator=(const RawStmt&) = delete;
  ~RawStmt() { reset(); }
  base::Status prepare(base::Db& db, const char* sql) {
    db_ = db.raw();
    if (sqlite3_prepare_v2(db_, sql, -1, &s_, nullptr) != SQLITE_OK) return base::err(sqlite3_errmsg(db_));
    return {};
  }
  // A row, the end, or SQLite's error.
  base::Result<bool> step() {
    const int rc = sqlite3_step(s_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return base::err(sqlite3_errmsg(db_));
  }
  sqlite3_stmt* get() const { return s_; }
  void reset() {
    if (s_) sqlite3_finalize(s_);
    s_ = nullptr;
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* s_ = nullptr;
};

// For each rowid of `by_host` taken in ascending order, its position in
// `by_host`.
std::vector<size_t> places_in_rowid_order(const std::vector<int64_t>& by_host) {
  const size_t n = by_host.size();
  std::vector<size_t> out;
  out.reserve(n);
  if (n == 0) return out;
  auto [lo, hi] = std::minmax_element(by_host.begin(), by_host.end());
  const uint64_t span = static_cast<uint64_t>(*hi) - static_cast<uint64_t>(*lo);
  if (span < 2 * static_cast<uint64_t>(n) + 1024) {
    // Mostly dense rowids: a table indexed by rowid, read in order.
    std::vector<size_t> at(static_cast<size_t>(span) + 1, kUnplaced);
    for (size_t i = 0; i < n; ++i)
      at[static_cast<size_t>(static_cast<uint64_t>(by_host[i]) - static_cast<uint64_t>(*lo))] = i;
    for (size_t place : at)
      if (place != kUnplaced) out.push_back(place);
    return out;
  }
  std::vector<std::pair<int64_t, size_t>> sorted;
  sorted.reserve(n);
  for (size_t i = 0; i < n; ++i) sorted.emplace_back(by_host[i], i);
  std::sort(sorted.begin(), sorted.end());
  for (const auto& [rowid, place] : sorted) out.push_back(place);
  return out;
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
  RawStmt order;
  TESS_TRY(order.prepare(db, "SELECT rowid FROM ip_addresses ORDER BY host_ip ASC"));
  for (;;) {
    TESS_ASSIGN(bool has_row, order.step());
    if (!has_row) break;
    by_host.push_back(sqlite3_column_int64(order.get(), 0));
  }
  return by_host;
}

// The address list's answer is written in two passes over one read
// snapshot. The table pass reads the rows in table order (a walk of the
// host index would fetch every row by a random page read) and keeps each
// row's texts in a compact stage, about a third of the row's JSON; the
// second pass writes the JSON objects in host order from the stage. The
// answer's bytes are thus written once, into the caller's buffer.

constexpr int kAddressColumns = 17;
constexpr int kFlagColumn = 3;  // is_static_binding
// The optional texts: mac_address to device_id, discovered_by, last_seen_at.
constexpr uint32_t kOptionalColumns = 0x7f0u | (1u << 13) | (1u << 14);
// A staged row's first word: bit i set when text column i is present (bit
// 3: the flag is true); kVerbatim when the stage holds the row's JSON text.
constexpr uint32_t kVerbatim = 1u << 31;
// Stores may run this far past their bytes (and loads from the stage):
// short pieces are copied as one fixed-size move.
constexpr size_t kSlack = 64;

// A key with the opening of its value, padded for fixed-size copies.
struct Piece {
  char text[32];
  uint8_t size;
};
constexpr Piece piece(std::string_view s) {
  Piece p{};
  for (size_t i = 0; i < s.size(); ++i) p.text[i] = s[i];
  p.size = static_cast<uint8_t>(s.size());
  return p;
}
constexpr std::string_view kKeys[kAddressColumns] = {
    "{\"id\":", ",\"address_cidr\":", ",\"host_ip\":", ",\"is_static_binding\":",
    ",\"mac_address\":", ",\"learned_interface\":", ",\"collector_device_id\":",
    ",\"description\":", ",\"user_note\":", ",\"status\":", ",\"device_id\":",
    ",\"source_status\":", ",\"review_status\":", ",\"discovered_by\":", ",\"last_seen_at\":",
    ",\"created_at\":", ",\"updated_at\":"};
constexpr std::string_view kPrefixKey = ",\"prefix_cidr\":";
struct KeyPieces {
  Piece quoted[kAddressColumns + 1];  // key and the value's opening quote
  Piece null[kAddressColumns + 1];    // key and null
};
constexpr KeyPieces make_key_pieces() {
  KeyPieces k{};
  auto both = [&k](size_t i, std::string_view key) {
    char q[32]{}, n[32]{};
    for (size_t j = 0; j < key.size(); ++j) q[j] = n[j] = key[j];
    q[key.size()] = '"';
    for (size_t j = 0; j < 4; ++j) n[key.size() + j] = "null"[j];
    k.quoted[i] = piece(std::string_view(q, key.size() + 1));
    k.null[i] = piece(std::string_view(n, key.size() + 4));
  };
  for (size_t i = 0; i < kAddressColumns; ++i) both(i, kKeys[i]);
  both(kAddressColumns, kPrefixKey);
  return k;
}
constexpr KeyPieces kKeyPieces = make_key_pieces();
constexpr Piece kPrefixKeyPiece = piece(kPrefixKey);
constexpr Piece kFlagTrue = piece(",\"is_static_binding\":true");
constexpr Piece kFlagFalse = piece(",\"is_static_binding\":false");
constexpr size_t keys_size() {
  size_t n = kPrefixKey.size() + 1;  // the closing brace
  for (auto k : kKeys) n += k.size();
  return n;
}
// The most a staged row's JSON adds to its texts, its prefix aside: the
// keys, a null or two quotes for each text, the flag and a comma.
constexpr size_t kRowOverhead = keys_size() + 4 * (kAddressColumns - 1) + 5 + 1;

inline char* put_piece(char* d, const Piece& p) {
  std::memcpy(d, p.text, 32);
  return d + p.size;
}
// Copies n bytes, moving up to 32 past them (both sides have the slack).
inline char* put_bytes(char* d, const char* s, size_t n) {
  if (n <= 32) std::memcpy(d, s, 32);
  else std::memcpy(d, s, n);
  return d + n;
}

// A high bit in every byte of w that may need the serializer: 0x80 or
// more, below 0x20, a quote or a backslash (borrows may flag a later byte
// too, which only costs a closer look).
inline uint64_t flagged_bytes(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighs = 0x8080808080808080ull;
  const uint64_t quote = w ^ (kOnes * '"');
  const uint64_t slash = w ^ (kOnes * '\\');
  return (w | (w - kOnes * 0x20) | ((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash)) & kHighs;
}

// Copies a text of n bytes and tells whether the serializer copies it
// between its quotes unchanged: valid UTF-8 without control characters,
// quotes or backslashes. Reads no byte past the source (SQLite's texts
// have no slack) and looks at the source, not at the copy: reading words
// back from stores that overlap them stalls until the stores are done.
inline bool copy_plain(char* d, const char* s, size_t n) {
  uint64_t flags = 0;
  if (n >= 8) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      uint64_t w;
      std::memcpy(&w, s + i, 8);
      flags |= flagged_bytes(w);
      std::memcpy(d + i, &w, 8);
    }
    if (i < n) {
      uint64_t w;
      std::memcpy(&w, s + n - 8, 8);
      flags |= flagged_bytes(w);
      std::memcpy(d + n - 8, &w, 8);
    }
  } else if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, s, 4);
    std::memcpy(&b, s + n - 4, 4);
    flags = flagged_bytes(uint64_t{a} | (uint64_t{b} << 32));
    std::memcpy(d, &a, 4);
    std::memcpy(d + n - 4, &b, 4);
  } else {
    // 'a' in the bytes a short text lacks flags nothing.
    uint64_t w = 0x6161616161616161ull;
    for (size_t i = 0; i < n; ++i) {
      d[i] = s[i];
      w = (w << 8) | static_cast<unsigned char>(s[i]);
    }
    flags = flagged_bytes(w);
  }
  if (!flags) return true;
  bool high = false;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == '"' || c == '\\') return false;
    high = high || c >= 0x80;
  }
  return !high || base::utf8_valid(std::string_view(s, n));
}

// Bytes in one block of their own, mapped as huge pages and never
// zero-filled; it grows by remapping, not copying. Taken from the heap, a
// block this size is faulted in 4 KiB pages once malloc keeps it there
// (after the first call frees one), which costs more than filling it.
class Stage {
 public:
  Stage() = default;
  Stage(const Stage&) = delete;
  Stage& operator=(const Stage&) = delete;
  ~Stage() {
    if (data_) ::munmap(data_, capacity_);
  }
  // Room for n bytes (and the slack) at the end.
  void reserve(size_t n) {
    if (size_ + n + kSlack <= capacity_) return;
    constexpr size_t kHuge = size_t{2} << 20;
    size_t want = std::max(size_ + n + kSlack, capacity_ + capacity_ / 2);
    want = (want + kHuge - 1) & ~(kHuge - 1);
    void* grown = data_ ? ::mremap(data_, capacity_, want, MREMAP_MAYMOVE)
                        : ::mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (grown == MAP_FAILED) throw std::bad_alloc();
    hint_huge_pages_at(grown, want);
    data_ = static_cast<char*>(grown);
    capacity_ = want;
  }
  char* end() { return data_ + size_; }
  void grow_to(char* end) { size_ = static_cast<size_t>(end - data_); }
  const char* at(size_t offset) const { return data_ + offset; }
  const char* begin() const { return data_; }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// Writes into a small buffer with plain stores and appends it to `out` in
// large pieces: per-piece appends would check the capacity 36 times a row.
class ChunkWriter {
 public:
  static constexpr size_t kSize = 32768;
  explicit ChunkWriter(std::string& out) : out_(out) {}
  // A pointer with room for n bytes and the slack; n at most kSize.
  char* room(size_t n) {
    if (n > kSize - used_) flush();
    return buf_ + used_;
  }
  void done(char* end) { used_ = static_cast<size_t>(end - buf_); }
  void append(std::string_view s) {
    if (s.size() > kSize - used_) flush();
    if (s.size() > kSize) {
      out_.append(s);
      return;
    }
    std::memcpy(buf_ + used_, s.data(), s.size());
    used_ += s.size();
  }
  void flush() {
    out_.append(buf_, used_);
    used_ = 0;
  }

 private:
  std::string& out_;
  size_t used_ = 0;
  char buf_[kSize + kSlack];
};

// One column's text in the current row (set for every column a row reads:
// zeroing 17 of them a row costs a visible share of the pass).
struct Cell {
  const char* data;  // nullptr: NULL
  size_t size;
};

// The JSON object base::write gives a row's IpAddressView (the row's cells
// and its containing prefix), for rows the stage cannot hold as texts.
void write_row_object(const Cell (&cells)[kAddressColumns], bool flag, const std::string* prefix,
                      std::string& out) {
  for (int i = 0; i < kAddressColumns; ++i) {
    if (i == kFlagColumn) {
      out.append(kKeys[i]).append(flag ? "true" : "false");
      continue;
    }
    out.append(kKeys[i]);
    if (cells[i].data) base::append_json_string(out, std::string_view(cells[i].data, cells[i].size));
    else out.append("null");
  }
  out.append(kPrefixKey);
  if (prefix) base::append_json_string(out, *prefix);
  else out.append("null");
  out.push_back('}');
}

// The stored prefixes' texts as JSON values in one padded block, for
// fixed-size copies.
class PrefixValues {
 public:
  explicit PrefixValues(const std::vector<std::string>& texts) {
    at_.reserve(texts.size() + 1);
    for (const auto& t : texts) {
      at_.push_back(pool_.size());
      base::append_json_string(pool_, t);
    }
    at_.push_back(pool_.size());
    longest_ = 4;
    for (size_t i = 0; i + 1 < at_.size(); ++i) longest_ = std::max<size_t>(longest_, at_[i + 1] - at_[i]);
    pool_.append(kSlack, '\0');
  }
  // The value of the prefix at `position` (PrefixIndex's), or null.
  char* put(char* d, size_t position) const {
    if (position == PrefixIndex::npos) return put_piece(d, kKeyPieces.null[kAddressColumns]);
    d = put_piece(d, kPrefixKeyPiece);
    const size_t begin = at_[position], size = at_[position + 1] - begin;
    return put_bytes(d, pool_.data() + begin, size);
  }
  // The most one value takes.
  size_t longest() const { return longest_; }

 private:
  std::string pool_;
  std::vector<size_t> at_;
  size_t longest_ = 4;
};

template <class T>
void prefetch_lines(const T* p, size_t lines) {
  const char* c = reinterpret_cast<const char*>(p);
  for (size_t i = 0; i < lines; ++i) __builtin_prefetch(c + 64 * i);
}

// A staged row as its JSON object onto `d`, which has room for
// kRowOverhead, the row's texts, the longest prefix value and the slack.
char* put_staged_row(char* d, const char* row, uint32_t bits, const PrefixIndex& index,
                     const PrefixValues& prefixes) {
  const char* sizes = row + 8;
  const char* bytes = sizes + 2 * static_cast<size_t>(__builtin_popcount(bits & ~(1u << kFlagColumn)));
  std::string_view host;
  for (int i = 0; i < kAddressColumns; ++i) {
    if (i == kFlagColumn) {
      d = put_piece(d, (bits >> kFlagColumn) & 1 ? kFlagTrue : kFlagFalse);
      continue;
    }
    if (!((bits >> i) & 1)) {
      d = put_piece(d, kKeyPieces.null[i]);
      continue;
    }
    uint16_t size;
    std::memcpy(&size, sizes, 2);
    sizes += 2;
    if (i == 2) host = std::string_view(bytes, size);
    d = put_piece(d, kKeyPieces.quoted[i]);
    d = put_bytes(d, bytes, size);
    bytes += size;
    *d++ = '"';
  }
  d = prefixes.put(d, index.containing_position(host));
  *d++ = '}';
  return d;
}

// load_prefix_texts without a checked read per row; false when a text is
// NULL, which the record path reports.
base::Result<bool> read_prefix_texts(base::Db& db, std::vector<std::string>& out) {
  RawStmt stmt;
  TESS_TRY(stmt.prepare(db, "SELECT prefix_cidr FROM prefixes ORDER BY prefix_cidr ASC"));
  for (;;) {
    TESS_ASSIGN(bool has_row, stmt.step());
    if (!has_row) return true;
    sqlite3_value* v = sqlite3_column_value(stmt.get(), 0);
    const unsigned char* t = sqlite3_value_text(v);
    if (!t) return false;
    out.emplace_back(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_value_bytes(v)));
  }
}

// The two passes. False, with nothing written, when a row needs the record
// path's reading rules (a NULL where a value is required), whose error the
// answer then is.
base::Result<bool> write_address_rows(base::Db& db, std::string& out) {
  TESS_ASSIGN(auto tx, base::Transaction::begin_read(db));
  std::vector<std::string> prefix_texts;
  TESS_ASSIGN(bool texts_read, read_prefix_texts(db, prefix_texts));
  if (!texts_read) return false;
  TESS_ASSIGN(std::vector<int64_t> by_host, rowids_by_host(db));
  const size_t n = by_host.size();
  const PrefixIndex index(prefix_texts);
  const PrefixValues prefixes(prefix_texts);
  // Each row's place in the answer, in the table pass's order: the table
  // pass notes where it staged the row there, so the second pass walks the
  // answer's order without a look-up.
  const std::vector<size_t> places = places_in_rowid_order(by_host);
  if (places.size() != n) return base::err(kListChanged);  // a rowid listed twice
  std::vector<size_t> staged(n, kUnplaced);

  Stage stage;
  stage.reserve(n * 200);  // about the texts of a row, with their sizes
  RawStmt stmt;
  TESS_TRY(stmt.prepare(db, kAddressRowsInRowidOrder));
  sqlite3_stmt* const raw = stmt.get();
  size_t rows = 0, answer_bound = 2;
  std::string object;
  for (;;) {
    TESS_ASSIGN(bool has_row, stmt.step());
    if (!has_row) break;
    // Both passes read one snapshot: the k-th row in rowid order has the
    // k-th smallest of the host pass's rowids.
    if (rows == n) return base::err(kListChanged);
    const size_t place = places[rows++];

    Cell cells[kAddressColumns];
    bool flag = false;
    size_t total = 0, present = 0;
    for (int i = 0; i < kAddressColumns; ++i) {
      sqlite3_value* v = sqlite3_column_value(raw, i);
      if (i == kFlagColumn) {
        if (sqlite3_value_type(v) == SQLITE_NULL) return false;
        flag = sqlite3_value_int64(v) != 0;
        cells[i] = Cell{nullptr, 0};
        continue;
      }
      // No text only for NULL (an empty text still has its pointer), so
      // the text read alone tells NULL apart, as the record path does.
      const unsigned char* t = sqlite3_value_text(v);
      if (!t) {
        if (!((kOptionalColumns >> i) & 1)) return false;
        cells[i] = Cell{nullptr, 0};
        continue;
      }
      cells[i] = Cell{reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_value_bytes(v))};
      total += cells[i].size;
      ++present;
    }
    stage.reserve(8 + 2 * present + total);
    char* row = stage.end();
    char* sizes = row + 8;
    char* d = sizes + 2 * present;
    uint32_t bits = flag ? 1u << kFlagColumn : 0;
    bool plain = true;
    for (int i = 0; i < kAddressColumns && plain; ++i) {
      if (!cells[i].data) continue;
      if (cells[i].size > UINT16_MAX) {
        plain = false;
        break;
      }
      const auto size = static_cast<uint16_t>(cells[i].size);
      std::memcpy(sizes, &size, 2);
      sizes += 2;
      plain = copy_plain(d, cells[i].data, size);
      d += size;
      bits |= 1u << i;
    }
    if (plain) {
      const auto total32 = static_cast<uint32_t>(total);
      std::memcpy(row, &bits, 4);
      std::memcpy(row + 4, &total32, 4);
      answer_bound += 1 + kRowOverhead + total + prefixes.longest();
    } else {
      // Escapes, invalid UTF-8 or a long text: the row's JSON as the
      // serializer writes it.
      object.clear();
      const size_t at = index.containing_position(std::string_view(cells[2].data, cells[2].size));
      write_row_object(cells, flag, at == PrefixIndex::npos ? nullptr : &prefix_texts[at], object);
      stage.reserve(12 + object.size());
      row = stage.end();
      const uint32_t verbatim = kVerbatim;
      const uint64_t size = object.size();
      std::memcpy(row, &verbatim, 4);
      std::memcpy(row + 4, &size, 8);
      std::memcpy(row + 12, object.data(), object.size());
      d = row + 12 + object.size();
      answer_bound += 1 + object.size();
    }
    staged[place] = static_cast<size_t>(row - stage.begin());
    stage.grow_to(d);
  }
  if (rows != n) return base::err(kListChanged);
  stmt.reset();
  TESS_TRY(tx.commit());

  // One reserve for the answer (and a byte the caller may close it with).
  out.reserve(out.size() + answer_bound + 1);
  hint_huge_pages(out);
  ChunkWriter w(out);
  w.append("[");
  for (size_t i = 0; i < n; ++i) {
    // The rows lie at random in the stage: fetch some rows ahead.
    if (i + 8 < n && staged[i + 8] != kUnplaced) prefetch_lines(stage.at(staged[i + 8]), 3);
    const size_t offset = staged[i];
    // Every listed rowid was read once (the counts agree and no place was
    // filled twice), unless the host pass named a rowid the table lacks.
    if (offset == kUnplaced) return base::err(kListChanged);
    const char* row = stage.at(offset);
    uint32_t bits;
    std::memcpy(&bits, row, 4);
    if (bits & kVerbatim) {
      uint64_t size;
      std::memcpy(&size, row + 4, 8);
      if (i) w.append(",");
      w.append(std::string_view(row + 12, static_cast<size_t>(size)));
      continue;
    }
    uint32_t total;
    std::memcpy(&total, row + 4, 4);
    const size_t need = kRowOverhead + total + prefixes.longest();
    if (need <= ChunkWriter::kSize) {
      char* d = w.room(need);
      if (i) *d++ = ',';
      w.done(put_staged_row(d, row, bits, index, prefixes));
    } else {
      std::string big(need + kSlack, '\0');
      char* d = big.data();
      if (i) *d++ = ',';
      big.resize(static_cast<size_t>(put_staged_row(d, row, bits, index, prefixes) - big.data()));
      w.append(big);
    }
  }
  w.append("]");
  w.flush();
  return true;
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

base::Status append_ip_addresses_json(base::Db& db, std::string& out) {
  const size_t mark = out.size();
  TESS_ASSIGN(bool written, write_address_rows(db, out));
  if (written) return {};
  out.resize(mark);
  TESS_ASSIGN(auto views, list_ip_address_views(db));
  out.append(base::dump(base::write(views)));
  return {};
}

base::Result<std::string> list_ip_addresses_json(base::Db& db) {
  std::string out;
  TESS_TRY(append_ip_addresses_json(db, out));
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
