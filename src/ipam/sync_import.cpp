#include "ipam/sync_import.h"

#include <algorithm>
#include <charconv>
#include <deque>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "base/app_version.h"
#include "base/ids.h"
#include "base/text.h"
#include "ipam/cidr.h"
#include "ipam/db.h"
#include "ipam/remote.h"

namespace ipam {

namespace {

// Objects per outer transaction (in practice one per import run): each
// commit costs a journal flush, each object still has its own savepoint.
constexpr int kObjectsPerTransaction = 50000;
// Objects tried together under one savepoint (see Importer::each).
constexpr size_t kObjectsPerChunk = 256;

enum class Change { Added, Updated, Conflict };

// A fingerprint: compact JSON of a few fields, written straight as text.
// Callers add the members in ascending name order.
class Fingerprint {
 public:
  Fingerprint& text(const char* key, const std::string& v) {
    this->key(key);
    base::append_json_string(out_, v);
    return *this;
  }
  Fingerprint& text(const char* key, const std::optional<std::string>& v) {
    if (v) return text(key, *v);
    this->key(key);
    out_ += "null";
    return *this;
  }
  Fingerprint& number(const char* key, int64_t v) {
    this->key(key);
    out_ += std::to_string(v);
    return *this;
  }
  std::string done() {
    out_.push_back('}');
    return std::move(out_);
  }

 private:
  void key(const char* k) {
    if (out_.size() > 1) out_.push_back(',');
    out_.push_back('"');
    out_ += k;
    out_ += "\":";
  }
  std::string out_ = "{";
};

template <class... A>
void bind_all(base::Stmt* s, const A&... args) {
  [[maybe_unused]] int i = 0;
  (s->bind(++i, args), ...);
}

template <class... A>
base::Status exec(StatementCache& c, const char* sql, const A&... args) {
  TESS_ASSIGN(base::Stmt * s, c.get(sql));
  bind_all(s, args...);
  auto st = s->run();
  (void)s->reset();
  return st;
}

// Column 0 of the first row as text, or nothing.
template <class... A>
base::Result<std::optional<std::string>> query_optional_id(StatementCache& c, const char* sql,
                                                           const A&... args) {
  TESS_ASSIGN(base::Stmt * s, c.get(sql));
  bind_all(s, args...);
  auto row = s->step();
  if (!row.ok()) {
    (void)s->reset();
    return std::move(row).take_error();
  }
  std::optional<std::string> out;
  if (row.value()) out = s->text(0);
  (void)s->reset();
  return out;
}

// A signed 64-bit decimal: optional sign, digits only.
std::optional<int64_t> parse_i64(std::string_view t) {
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  int64_t v = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
  if (t.front() == '-' && t.size() == 1) return std::nullopt;
  return v;
}

std::optional<uint64_t> parse_mask(std::string_view t) {
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty() || t.front() == '-') return std::nullopt;
  uint64_t v = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  if (r.ec != std::errc() || r.ptr != t.data() + t.size() || v > 255) return std::nullopt;
  return v;
}

int64_t family_of(const std::string& cidr) {
  return cidr.find(':') != std::string::npos ? 6 : 4;
}

std::string host_of(const std::string& cidr) { return cidr.substr(0, cidr.find('/')); }

std::optional<std::string> device_for(const DeviceLinkMap& devices, const std::string& address) {
  if (devices.empty()) return std::nullopt;
  auto it = devices.find(base::trim_unicode(address));
  if (it == devices.end()) return std::nullopt;
  return it->second;
}

// ---- statements ----
constexpr const char* kGroupName = "SELECT name FROM vlan_groups WHERE id = ?1";
constexpr const char* kVlanRow = "SELECT vlan_id, name, vlan_group_id FROM vlans WHERE id = ?1";

// Referenced prefix and address rows: one by id, or the whole table read
// once per transaction when this source's references point to a good part
// of it (a scan costs a fraction of a look-up per row).
constexpr const char* kPrefixRow =
    "SELECT rowid, id, prefix_cidr, family, description, source_status FROM prefixes WHERE id = ?1";
constexpr const char* kPrefixRows = "SELECT rowid, id, prefix_cidr, family, description, source_status FROM prefixes";
constexpr const char* kPrefixLastRowid = "SELECT ifnull(max(rowid), 0) FROM prefixes";
constexpr const char* kAddressRow =
    "SELECT rowid, id, address_cidr, host_ip, description, status, device_id, source_status, review_status, "
    "discovered_by FROM ip_addresses WHERE id = ?1";
constexpr const char* kAddressRows =
    "SELECT rowid, id, address_cidr, host_ip, description, status, device_id, source_status, review_status, "
    "discovered_by FROM ip_addresses";
constexpr const char* kAddressLastRowid = "SELECT ifnull(max(rowid), 0) FROM ip_addresses";
// The scan pays off when references cover at least 1/kScanShare of the rowids.
constexpr int64_t kScanShare = 4;

struct RowQueries {
  const char* one;
  const char* all;
  const char* last_rowid;
};
constexpr RowQueries kPrefixQueries{kPrefixRow, kPrefixRows, kPrefixLastRowid};
constexpr RowQueries kAddressQueries{kAddressRow, kAddressRows, kAddressLastRowid};

// Copies of the texts a transaction reads, in blocks that never move: the
// views handed out stay valid until `clear`, however much is added.
class TextArena {
 public:
  std::string_view keep(std::string_view text) {
    if (text.size() > kBlock / 4) return big_.emplace_back(text);
    if (blocks_.empty() || kBlock - used_ < text.size()) {
      blocks_.push_back(std::make_unique<char[]>(kBlock));
      used_ = 0;
    }
    char* at = blocks_.back().get() + used_;
    std::copy(text.begin(), text.end(), at);
    used_ += text.size();
    return {at, text.size()};
  }
  std::string_view text(const base::Stmt& s, int column) { return keep(s.text_view(column)); }
  std::optional<std::string_view> opt_text(const base::Stmt& s, int column) {
    if (s.is_null(column)) return std::nullopt;
    return text(s, column);
  }
  void clear() {
    blocks_.clear();
    big_.clear();
    used_ = 0;
  }

 private:
  static constexpr size_t kBlock = 64 * 1024;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::deque<std::string> big_;
  size_t used_ = 0;
};

// A row's texts point into the arena that read it.
struct PrefixRow {
  int64_t rowid = 0;
  std::string_view id;
  std::string_view prefix_cidr;
  int64_t family = 0;
  std::optional<std::string_view> description;
  std::string_view source_status;
  static PrefixRow read(const base::Stmt& s, TextArena& a) {
    return {s.int64(0), a.text(s, 1), a.text(s, 2), s.int64(3), a.opt_text(s, 4), a.text(s, 5)};
  }
};

struct AddressRow {
  int64_t rowid = 0;
  std::string_view id;
  std::string_view address_cidr;
  std::string_view host_ip;
  std::optional<std::string_view> description;
  std::optional<std::string_view> status;
  std::optional<std::string_view> device_id;
  std::string_view source_status;
  std::string_view review_status;
  std::optional<std::string_view> discovered_by;
  static AddressRow read(const base::Stmt& s, TextArena& a) {
    return {s.int64(0),        a.text(s, 1),      a.text(s, 2),      a.text(s, 3), a.opt_text(s, 4),
            a.opt_text(s, 5), a.opt_text(s, 6), a.text(s, 7), a.text(s, 8), a.opt_text(s, 9)};
  }
};

// COALESCE(new, stored) leaves the stored value as it is.
bool coalesce_keeps(const std::optional<std::string>& incoming, const std::optional<std::string_view>& stored) {
  return !incoming || (stored && *stored == *incoming);
}

constexpr const char* kGroupByName = "SELECT id FROM vlan_groups WHERE lower(name) = lower(?1)";
constexpr const char* kVlanByKey = "SELECT id FROM vlans WHERE vlan_id = ?1 AND lower(name) = lower(?2)";
constexpr const char* kPrefixByCidr = "SELECT id FROM prefixes WHERE prefix_cidr = ?1";
constexpr const char* kAddressByCidr = "SELECT id FROM ip_addresses WHERE address_cidr = ?1";

constexpr const char* kGroupInsert =
    "INSERT INTO vlan_groups (id, name, slug, description, source_status, review_status, last_seen_at, "
    "created_at, updated_at)\nVALUES (?1, ?2, ?3, ?4, 'synced', 'approved', ?5, ?5, ?5)";
constexpr const char* kVlanInsert =
    "INSERT INTO vlans (id, vlan_id, name, vlan_group_id, description, source_status, review_status, "
    "last_seen_at, created_at, updated_at)\nVALUES (?1, ?2, ?3, ?4, ?5, 'synced', 'approved', ?6, ?6, ?6)";
constexpr const char* kPrefixInsert =
    "INSERT INTO prefixes (id, prefix_cidr, family, description, source_status, review_status, "
    "last_seen_at, created_at, updated_at)\nVALUES (?1, ?2, ?3, ?4, 'synced', 'approved', ?5, ?5, ?5)";
constexpr const char* kAddressInsert =
    "INSERT INTO ip_addresses (id, address_cidr, host_ip, description, status, device_id, source_status, "
    "review_status, discovered_by, last_seen_at, created_at, updated_at)\nVALUES (?1, ?2, ?3, ?4, ?5, ?6, "
    "'synced', 'approved', ?7, ?8, ?8, ?8)";

constexpr const char* kGroupNaturalUpdate =
    "UPDATE vlan_groups SET slug = COALESCE(?2, slug), description = COALESCE(?3, description),\n"
    "source_status = 'synced', last_seen_at = ?4, updated_at = ?4 WHERE id = ?1";
constexpr const char* kVlanNaturalUpdate =
    "UPDATE vlans SET vlan_group_id = COALESCE(?2, vlan_group_id), description = COALESCE(?3, description),\n"
    "source_status = 'synced', last_seen_at = ?4, updated_at = ?4 WHERE id = ?1";
constexpr const char* kPrefixNaturalUpdate =
    "UPDATE prefixes SET description = COALESCE(?2, description), source_status = 'synced',\n"
    "last_seen_at = ?3, updated_at = ?3 WHERE id = ?1";
constexpr const char* kAddressNaturalUpdate =
    "UPDATE ip_addresses SET host_ip = ?2, description = COALESCE(?3, description), status = COALESCE(?4, status),\n"
    "device_id = COALESCE(?5, device_id), source_status = 'synced', discovered_by = ?6,\n"
    "last_seen_at = ?7, updated_at = ?7 WHERE id = ?1";

constexpr const char* kNetBoxGroupRefUpdate =
    "UPDATE vlan_groups SET name = ?2, slug = ?3, description = COALESCE(?4, description),\n"
    "source_status = ?5, review_status = review_status, last_seen_at = ?6, updated_at = ?6 WHERE id = ?1";
constexpr const char* kPhpIpamGroupRefUpdate =
    "UPDATE vlan_groups SET name = ?2, description = COALESCE(?3, description),\n"
    "source_status = ?4, last_seen_at = ?5, updated_at = ?5 WHERE id = ?1";
constexpr const char* kVlanRefUpdate =
    "UPDATE vlans SET vlan_id = ?2, name = ?3, vlan_group_id = ?4, description = COALESCE(?5, description),\n"
    "source_status = ?6, last_seen_at = ?7, updated_at = ?7 WHERE id = ?1";
constexpr const char* kPrefixRefUpdate =
    "UPDATE prefixes SET prefix_cidr = ?2, family = ?3, description = COALESCE(?4, description),\n"
    "source_status = 'synced', last_seen_at = ?5, updated_at = ?5 WHERE id = ?1";
constexpr const char* kNetBoxAddressRefUpdate =
    "UPDATE ip_addresses SET address_cidr = ?2, host_ip = ?3, description = COALESCE(?4, description),\n"
    "status = COALESCE(?5, status), device_id = COALESCE(?6, device_id), source_status = ?7,\n"
    "review_status = CASE WHEN review_status = 'pending' THEN review_status ELSE 'approved' END,\n"
    "discovered_by = ?8, last_seen_at = ?9, updated_at = ?9 WHERE id = ?1";
constexpr const char* kPhpIpamAddressRefUpdate =
    "UPDATE ip_addresses SET address_cidr = ?2, host_ip = ?3, description = COALESCE(?4, description),\n"
    "status = COALESCE(?5, status), device_id = COALESCE(?6, device_id), source_status = ?7,\n"
    "discovered_by = ?8, last_seen_at = ?9, updated_at = ?9 WHERE id = ?1";

// The reference updates when the object keeps its address: the indexed
// columns are left out (rewriting them would rewrite their index entries and
// copy those pages into the object's savepoint journal), the row is reached
// by the rowid just read, and the row ends exactly as the full update leaves it.
constexpr const char* kPrefixRefTouch =
    "UPDATE prefixes SET description = COALESCE(?2, description), source_status = 'synced',\n"
    "last_seen_at = ?3, updated_at = ?3 WHERE rowid = ?1";
constexpr const char* kNetBoxAddressRefTouch =
    "UPDATE ip_addresses SET description = COALESCE(?2, description), status = COALESCE(?3, status), source_status = ?4,\n"
    "review_status = CASE WHEN review_status = 'pending' THEN review_status ELSE 'approved' END,\n"
    "discovered_by = ?5, last_seen_at = ?6, updated_at = ?6 WHERE rowid = ?1";
constexpr const char* kPhpIpamAddressRefTouch =
    "UPDATE ip_addresses SET description = COALESCE(?2, description), status = COALESCE(?3, status), source_status = ?4,\n"
    "discovered_by = ?5, last_seen_at = ?6, updated_at = ?6 WHERE rowid = ?1";

// A reference update that would write back what the row holds changes only
// its times: inside a chunk those rows get them one run of consecutive rowids
// per statement (a repeated run's rows mostly are consecutive), outside a
// chunk one row at a time.
constexpr const char* kPrefixTimes =
    "UPDATE prefixes SET last_seen_at = ?1, updated_at = ?1 WHERE rowid BETWEEN ?2 AND ?3";
constexpr const char* kAddressTimes =
    "UPDATE ip_addresses SET last_seen_at = ?1, updated_at = ?1 WHERE rowid BETWEEN ?2 AND ?3";
constexpr const char* kPrefixTimesOne = "UPDATE prefixes SET last_seen_at = ?2, updated_at = ?2 WHERE rowid = ?1";
constexpr const char* kAddressTimesOne = "UPDATE ip_addresses SET last_seen_at = ?2, updated_at = ?2 WHERE rowid = ?1";

const char* status_word(bool conflict) { return conflict ? "conflict" : "synced"; }

// A reference as the transaction's first read found it; its texts are in
// the arena that read filled (one copy instead of a string each).
struct StoredRef {
  std::string_view id;
  std::string_view local_type;
  std::string_view local_id;
  int64_t rowid = 0;
  std::optional<std::string_view> fingerprint;
  std::optional<std::string_view> payload;
};

// The object's own reference, looked up once: its local id decides the
// path, and the write after it re-uses the hit. Found in the read at the
// transaction's start (`stored`) or in the table (`hit`).
struct OwnRef {
  const StoredRef* stored = nullptr;
  std::optional<ExternalRefHit> hit;
  std::optional<std::string> local() const {
    if (stored) return std::string(stored->local_id);
    return hit ? std::optional<std::string>(hit->local_id) : std::nullopt;
  }
  std::optional<ExternalRefHit> known() const {
    if (stored)
      return ExternalRefHit{std::string(stored->id), std::string(stored->local_type), std::string(stored->local_id),
                            stored->rowid};
    return hit;
  }
};

constexpr const char* kTouchRefs = "UPDATE external_refs SET updated_at = ?1 WHERE rowid BETWEEN ?2 AND ?3";

// Runs each object in its own savepoint inside batched transactions and
// keeps the summary.
class Importer {
 public:
  Importer(base::Db& db, std::string source) : db_(db), cache_(db), source_(std::move(source)) {
    // Savepoint journals in memory and a page cache that holds a run's
    // working set: this connection only, for the length of the operation.
    (void)db_.exec("PRAGMA temp_store = MEMORY");
    (void)db_.exec("PRAGMA cache_size = -65536");
  }
  ~Importer() { finish(); }

  StatementCache& cache() { return cache_; }
  const std::string& source() const { return source_; }

  // This source's reference to (type, remote id). While the outer
  // transaction holds the write lock the references read at its start
  // answer; a key written since then is read from the table again.
  // An answer from that read also carries the fingerprint and payload the
  // row then held.
  base::Result<OwnRef> find_ref(std::string_view type, const std::string& remote_id) {
    OwnRef out;
    if (refs_loaded_) {
      set_key(type, remote_id);
      if (written_.empty() || written_.count(key_) == 0) {
        auto it = refs_.find(std::string_view(key_));
        if (it != refs_.end()) out.stored = &it->second;
        return out;
      }
    }
    TESS_ASSIGN(out.hit, find_external_ref(cache_, source_, type, remote_id));
    return out;
  }
  // Before a reference is written (even in a savepoint that is then rolled
  // back): later look-ups of it read the table.
  void ref_written(std::string_view type, const std::string& remote_id) {
    if (!refs_loaded_) return;
    set_key(type, remote_id);
    written_.insert(key_);
  }

  // The referenced prefix or address row with this id, or nullptr when there
  // is none. Like the references, the table may be read once when the
  // transaction begins; a row written since then, or one not read then, is
  // read by its id. The answer stays valid until the next call of the same
  // kind.
  base::Result<const PrefixRow*> prefix_row(const std::string& id) { return row(prefixes_, kPrefixQueries, id); }
  base::Result<const AddressRow*> address_row(const std::string& id) { return row(addresses_, kAddressQueries, id); }
  // Before a prefix or address row is written by anything but its times.
  void prefix_written(const std::string& id) { prefixes_.dirty.insert(id); }
  void address_written(const std::string& id) { addresses_.dirty.insert(id); }

  // Rows and references whose only change is their time: inside a chunk they
  // are written together when the chunk ends; false outside a chunk.
  bool defer_ref_touch(int64_t rowid) { return defer(touched_refs_, rowid); }
  bool defer_prefix_times(int64_t rowid) { return defer(touched_prefixes_, rowid); }
  bool defer_address_times(int64_t rowid) { return defer(touched_addresses_, rowid); }

  // While provisional, everything stays in one transaction that may still
  // be abandoned: nothing commits, and `each` stops (false) where it would
  // have to commit or to write without a transaction.
  void set_provisional(bool on) { provisional_ = on; }

  // Objects run in chunks under one savepoint each: a chunk in which every
  // object succeeds is kept as it is. When one fails, the chunk is rolled
  // back and run again with a savepoint per object, so each object still
  // lands whole or not at all and is counted once. (A savepoint per object
  // alone copies every page the object touches into its journal.)
  template <class F>
  bool each(const std::vector<base::Json>& list, const char* failure_prefix, F body) {
    for (size_t start = 0; start < list.size(); start += kObjectsPerChunk) {
      const size_t end = std::min(list.size(), start + kObjectsPerChunk);
      begin_batch();
      if (!in_tx_ && provisional_) return false;
      if (!in_tx_ || !run_chunk(list, start, end, body)) {
        for (size_t i = start; i < end; ++i) run_one(list[i], i, failure_prefix, body);
      }
      if (in_tx_ && batch_objects_ >= kObjectsPerTransaction) {
        if (provisional_) return false;
        commit_batch();
      }
    }
    return true;
  }

  // Rolls back the open transaction and forgets what it counted.
  void abandon() {
    forget_transaction_reads();
    if (in_tx_) (void)db_.exec("ROLLBACK");
    in_tx_ = false;
    summary_ = {};
    batch_ = {};
    batch_objects_ = 0;
  }

  // The chunk's objects under one savepoint; false (and nothing kept) when
  // any of them fails.
  template <class F>
  bool run_chunk(const std::vector<base::Json>& list, size_t start, size_t end, F& body) {
    if (!exec(cache_, "SAVEPOINT ipam_chunk").ok()) return false;
    in_chunk_ = true;
    touched_refs_.clear();
    touched_prefixes_.clear();
    touched_addresses_.clear();
    IpamImportSummary counts;
    uint64_t objects = 0;
    bool ok = true;
    for (size_t i = start; i < end && ok; ++i) {
      auto r = body(list[i], i);
      if (!r.ok()) ok = false;
      else if (r.value()) {
        ++objects;
        tally(counts, *r.value());
      }
    }
    in_chunk_ = false;
    ok = ok && write_deferred_times().ok();
    if (ok && exec(cache_, "RELEASE ipam_chunk").ok()) {
      batch_.added += counts.added;
      batch_.updated += counts.updated;
      batch_.conflicts += counts.conflicts;
      batch_objects_ += objects;
      return true;
    }
    (void)exec(cache_, "ROLLBACK TO ipam_chunk");
    (void)exec(cache_, "RELEASE ipam_chunk");
    return false;
  }

  // One object in its own savepoint; a failure is counted and described.
  template <class F>
  void run_one(const base::Json& object, size_t index, const char* failure_prefix, F& body) {
    auto sp = exec(cache_, "SAVEPOINT ipam_object");
    base::Result<std::optional<Change>> r = sp.ok() ? body(object, index) : base::Result<std::optional<Change>>(std::move(sp).take_error());
    if (r.ok()) {
      auto rel = exec(cache_, "RELEASE ipam_object");
      if (rel.ok()) {
        if (r.value()) {
          ++batch_objects_;
          tally(batch_, *r.value());
        }
      } else {
        r = std::move(rel).take_error();
      }
    }
    if (!r.ok()) {
      if (sp.ok()) {
        (void)exec(cache_, "ROLLBACK TO ipam_object");
        (void)exec(cache_, "RELEASE ipam_object");
      }
      summary_.failed += 1;
      summary_.messages.push_back(std::string(failure_prefix) + r.error());
    }
  }

  IpamImportSummary take() {
    finish();
    return std::move(summary_);
  }

 private:
  // Rows of one kind as the transaction found them, by id.
  template <class Row>
  struct RowCache {
    bool loaded = false;
    int64_t refs = 0;  // this source's references to the kind
    std::unordered_map<std::string_view, Row> rows;  // keys and texts in `text`
    TextArena text;
    std::unordered_set<std::string> dirty;
    Row scratch;  // a row read from the table, its texts in `scratch_text`
    TextArena scratch_text;
    void clear() {
      loaded = false;
      refs = 0;
      rows.clear();
      text.clear();
      dirty.clear();
    }
  };

  template <class Row>
  base::Result<const Row*> row(RowCache<Row>& c, const RowQueries& q, const std::string& id) {
    if (refs_loaded_ && !c.loaded) {
      // Marked first: a failed read leaves the look-ups one by one.
      c.loaded = true;
      if (c.refs > 0 && worth_scanning(q.last_rowid, c.refs)) read_all(c, q.all);
    }
    if (c.loaded && c.dirty.count(id) == 0) {
      auto it = c.rows.find(id);
      if (it != c.rows.end()) return &it->second;
    }
    TESS_ASSIGN(base::Stmt * s, cache_.get(q.one));
    s->bind(1, id);
    auto found = s->step();
    if (!found.ok()) {
      (void)s->reset();
      return std::move(found).take_error();
    }
    const Row* out = nullptr;
    if (found.value()) {
      c.scratch_text.clear();
      c.scratch = Row::read(*s, c.scratch_text);
      out = &c.scratch;
    }
    (void)s->reset();
    return out;
  }

  bool worth_scanning(const char* last_rowid_sql, int64_t refs) {
    auto q = cache_.get(last_rowid_sql);
    if (!q.ok()) return false;
    auto row = q.value()->step();
    const bool worth = row.ok() && row.value() && refs * kScanShare >= q.value()->int64(0);
    (void)q.value()->reset();
    return worth;
  }

  template <class Row>
  void read_all(RowCache<Row>& c, const char* sql) {
    auto q = cache_.get(sql);
    if (!q.ok()) return;
    c.rows.reserve(static_cast<size_t>(c.refs));
    while (true) {
      auto more = q.value()->step();
      if (!more.ok()) {
        c.rows.clear();
        break;
      }
      if (!more.value()) break;
      Row r = Row::read(*q.value(), c.text);
      c.rows.emplace(r.id, r);
    }
    (void)q.value()->reset();
  }

  bool defer(std::vector<int64_t>& list, int64_t rowid) {
    if (!in_chunk_) return false;
    list.push_back(rowid);
    return true;
  }

  static void tally(IpamImportSummary& into, Change c) {
    if (c == Change::Added) into.added += 1;
    else into.updated += 1;
    if (c == Change::Conflict) into.conflicts += 1;
  }

  // One time for the chunk's deferred rows, taken as they are written.
  base::Status write_deferred_times() {
    if (touched_refs_.empty() && touched_prefixes_.empty() && touched_addresses_.empty()) return {};
    const std::string now = store_time_now();
    TESS_TRY(write_times(kTouchRefs, now, touched_refs_));
    TESS_TRY(write_times(kPrefixTimes, now, touched_prefixes_));
    return write_times(kAddressTimes, now, touched_addresses_);
  }
  // Only the rowids listed are written: a run ends at the first rowid
  // missing from the list, whether that row exists or not.
  base::Status write_times(const char* sql, const std::string& now, std::vector<int64_t>& rowids) {
    std::sort(rowids.begin(), rowids.end());
    for (size_t i = 0; i < rowids.size();) {
      size_t j = i + 1;
      while (j < rowids.size() && rowids[j] <= rowids[j - 1] + 1) ++j;
      TESS_TRY(exec(cache_, sql, now, rowids[i], rowids[j - 1]));
      i = j;
    }
    rowids.clear();
    return {};
  }
  // The look-up key of (type, remote id), as the read writes it.
  void set_key(std::string_view type, std::string_view remote_id) {
    key_.assign(type);
    key_.push_back('\x1f');
    key_.append(remote_id);
  }
  void begin_batch() {
    if (in_tx_) return;
    // Without an outer transaction (the store busy), each savepoint commits alone.
    in_tx_ = db_.exec("BEGIN IMMEDIATE").ok();
    if (in_tx_) load_refs();
  }
  // One read of the source's references instead of a look-up per object.
  // A pass over the table: through the source's index every row would cost
  // a second look-up, and one source's references are most of the table.
  void load_refs() {
    forget_transaction_reads();
    auto q = db_.prepare(
        "SELECT external_type, external_id, id, local_type, local_id, rowid, fingerprint, raw_payload "
        "FROM external_refs NOT INDEXED WHERE source_name = ?1");
    if (!q.ok()) return;
    q->bind(1, source_);
    while (true) {
      auto row = q->step();
      if (!row.ok()) {
        forget_transaction_reads();
        return;
      }
      if (!row.value()) break;
      set_key(q->text_view(0), q->text_view(1));
      const std::string_view local_type = ref_text_.text(*q, 3);
      if (local_type == "prefix") ++prefixes_.refs;
      else if (local_type == "ip_address") ++addresses_.refs;
      refs_.emplace(ref_text_.keep(key_), StoredRef{ref_text_.text(*q, 2), local_type, ref_text_.text(*q, 4),
                                                    q->int64(5), ref_text_.opt_text(*q, 6), ref_text_.opt_text(*q, 7)});
    }
    refs_loaded_ = true;
  }
  void forget_transaction_reads() {
    refs_loaded_ = false;
    refs_.clear();
    ref_text_.clear();
    written_.clear();
    prefixes_.clear();
    addresses_.clear();
  }
  void commit_batch() {
    forget_transaction_reads();
    if (in_tx_) {
      auto st = db_.exec("COMMIT");
      in_tx_ = false;
      if (!st.ok()) {
        (void)db_.exec("ROLLBACK");
        summary_.failed += batch_objects_;
        summary_.messages.push_back("写入 ipam.db 失败: " + st.error());
        batch_ = {};
        batch_objects_ = 0;
        return;
      }
    }
    summary_.added += batch_.added;
    summary_.updated += batch_.updated;
    summary_.conflicts += batch_.conflicts;
    batch_ = {};
    batch_objects_ = 0;
  }
  void finish() {
    if (in_tx_ || batch_objects_ > 0) commit_batch();
  }

  base::Db& db_;
  StatementCache cache_;
  std::string source_;
  std::unordered_map<std::string_view, StoredRef> refs_;  // views into ref_text_
  TextArena ref_text_;
  std::string key_;
  std::unordered_set<std::string> written_;
  bool refs_loaded_ = false;
  RowCache<PrefixRow> prefixes_;
  RowCache<AddressRow> addresses_;
  std::vector<int64_t> touched_refs_;
  std::vector<int64_t> touched_prefixes_;
  std::vector<int64_t> touched_addresses_;
  bool in_chunk_ = false;
  bool provisional_ = false;
  IpamImportSummary summary_;
  IpamImportSummary batch_;
  uint64_t batch_objects_ = 0;
  bool in_tx_ = false;
};

using Step = base::Result<std::optional<Change>>;

// A remote object and, when it was worked out ahead, its payload as stored
// (base::dump_sorted of it).
struct Remote {
  const base::Json& json;
  const std::string* payload = nullptr;
  bool payload_is(std::string_view stored) const {
    return payload ? *payload == stored : base::dump_sorted_equals(json, stored);
  }
};

// The reference carries the time taken for its object.
base::Status link(Importer& im, const OwnRef& ref, const char* type, const std::string& remote_id,
                  const std::string& local_id, const std::string& fp, const Remote& r, const std::string& now) {
  const StoredRef* stored = ref.stored;
  if (stored && stored->local_type == type && stored->local_id == local_id && stored->fingerprint == fp &&
      stored->payload && r.payload_is(*stored->payload) && im.defer_ref_touch(stored->rowid))
    return {};
  im.ref_written(type, remote_id);
  const std::string dumped = r.payload ? std::string() : base::dump_sorted(r.json);
  return write_external_ref(im.cache(), ref.known(), im.source(), type, remote_id, type, local_id, fp,
                            r.payload ? *r.payload : dumped, now);
}

// ---- NetBox ----

// VLAN groups of both sources share their steps; phpIPAM has no slug, and
// then the group's update leaves the stored one as it is.
Step write_group(Importer& im, const Remote& r, const std::string& remote_id, const std::string& name,
                 const std::optional<std::string>& slug, bool has_slug, const std::optional<std::string>& description,
                 const std::string& fp) {
  auto& c = im.cache();
  TESS_ASSIGN(OwnRef ref, im.find_ref("vlan_group", remote_id));
  auto local = ref.local();
  std::string now = store_time_now();
  Change change;
  std::string local_id;
  if (local) {
    TESS_ASSIGN(auto stored, query_optional_id(c, kGroupName, *local));
    if (!stored) return base::err("外部引用对应的 VLAN 组不存在");
    bool conflict = !stored->empty() && *stored != name;
    if (has_slug) TESS_TRY(exec(c, kNetBoxGroupRefUpdate, *local, name, slug, description, status_word(conflict), now));
    else TESS_TRY(exec(c, kPhpIpamGroupRefUpdate, *local, name, description, status_word(conflict), now));
    change = conflict ? Change::Conflict : Change::Updated;
    local_id = *local;
  } else {
    TESS_ASSIGN(auto hit, query_optional_id(c, kGroupByName, name));
    if (hit) {
      // Without a slug COALESCE keeps the stored one.
      TESS_TRY(exec(c, kGroupNaturalUpdate, *hit, slug, description, now));
      change = Change::Updated;
      local_id = *hit;
    } else {
      local_id = base::uuid_v4();
      TESS_TRY(exec(c, kGroupInsert, local_id, name, slug, description, now));
      change = Change::Added;
    }
  }
  TESS_TRY(link(im, ref, "vlan_group", remote_id, local_id, fp, r, now));
  return std::optional<Change>(change);
}

// VLANs of both sources share their steps; phpIPAM also counts a moved
// group as a conflict.
Step write_vlan(Importer& im, const Remote& r, const std::string& remote_id, int64_t vid, const std::string& name,
                const std::optional<std::string>& group, bool group_conflicts,
                const std::optional<std::string>& description, const std::string& fp) {
  auto& c = im.cache();
  TESS_ASSIGN(OwnRef ref, im.find_ref("vlan", remote_id));
  auto local = ref.local();
  std::string now = store_time_now();
  Change change;
  std::string local_id;
  if (local) {
    TESS_ASSIGN(base::Stmt * s, c.get(kVlanRow));
    s->bind(1, *local);
    TESS_ASSIGN(bool row, s->step());
    if (!row) {
      (void)s->reset();
      return base::err("外部引用对应的 VLAN 不存在");
    }
    int64_t stored_vid = s->int64(0);
    std::string stored_name = s->text(1);
    std::optional<std::string> stored_group = s->opt_text(2);
    (void)s->reset();
    bool conflict = stored_vid != vid || (!stored_name.empty() && stored_name != name) ||
                    (group_conflicts && stored_group != group);
    TESS_TRY(exec(c, kVlanRefUpdate, *local, vid, name, group, description, status_word(conflict), now));
    change = conflict ? Change::Conflict : Change::Updated;
    local_id = *local;
  } else {
    TESS_ASSIGN(auto hit, query_optional_id(c, kVlanByKey, vid, name));
    if (hit) {
      TESS_TRY(exec(c, kVlanNaturalUpdate, *hit, group, description, now));
      change = Change::Updated;
      local_id = *hit;
    } else {
      local_id = base::uuid_v4();
      TESS_TRY(exec(c, kVlanInsert, local_id, vid, name, group, description, now));
      change = Change::Added;
    }
  }
  TESS_TRY(link(im, ref, "vlan", remote_id, local_id, fp, r, now));
  return std::optional<Change>(change);
}

Step netbox_group(Importer& im, const Remote& r) {
  const base::Json& o = r.json;
  auto id = member_text(o, "id");
  if (!id) return base::err("缺少 id");
  std::string name = member_text(o, "name").value_or("未命名 VLAN 组");
  auto slug = member_text(o, "slug");
  auto description = member_text(o, "description");
  std::string fp = Fingerprint().text("description", description).text("name", name).text("slug", slug).done();
  return write_group(im, r, *id, name, slug, true, description, fp);
}

Step netbox_vlan(Importer& im, const Remote& r) {
  const base::Json& o = r.json;
  auto& c = im.cache();
  auto id = member_text(o, "id");
  if (!id) return base::err("缺少 id");
  std::optional<int64_t> vid;
  if (o.is_object()) {
    auto v = o.find("vid");
    if (v != o.end() && v->is_number_integer()) {
      if (!v->is_number_unsigned()) vid = v->get<int64_t>();
      else if (v->get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        vid = static_cast<int64_t>(v->get<uint64_t>());
    }
  }
  if (!vid) return base::err("缺少 VLAN ID");
  std::string name = member_text(o, "name").value_or("VLAN " + std::to_string(*vid));
  auto description = member_text(o, "description");
  std::optional<std::string> group_ref;
  if (o.is_object()) {
    auto g = o.find("group");
    if (g != o.end() && !g->is_null()) {
      group_ref = member_text(*g, "id");
      if (!group_ref) group_ref = json_str_field(*g);
    }
  }
  std::optional<std::string> group;
  if (group_ref) {
    auto found = find_local_id_by_external_ref(c, "netbox", "vlan_group", *group_ref);
    if (found.ok()) group = found.value();
  }
  std::string fp = Fingerprint().text("group", group_ref).text("name", name).number("vlan_id", *vid).done();
  return write_vlan(im, r, *id, *vid, name, group, false, description, fp);
}

// Prefixes of both sources share their statements; only the values differ.
Step write_prefix(Importer& im, const Remote& r, const std::string& remote_id, const std::string& cidr,
                  const std::optional<std::string>& description, const std::string& fp) {
  auto& c = im.cache();
  TESS_ASSIGN(OwnRef ref, im.find_ref("prefix", remote_id));
  auto local = ref.local();
  std::string now = store_time_now();
  Change change;
  std::string local_id;
  if (local) {
    TESS_ASSIGN(const PrefixRow* row, im.prefix_row(*local));
    if (!row) return base::err("外部引用对应的前缀不存在");
    const int64_t rowid = row->rowid;
    const bool same_key = row->prefix_cidr == cidr && row->family == family_of(cidr);
    if (same_key && coalesce_keeps(description, row->description) && row->source_status == "synced") {
      if (!im.defer_prefix_times(rowid)) TESS_TRY(exec(c, kPrefixTimesOne, rowid, now));
    } else {
      im.prefix_written(*local);
      if (same_key) TESS_TRY(exec(c, kPrefixRefTouch, rowid, description, now));
      else TESS_TRY(exec(c, kPrefixRefUpdate, *local, cidr, family_of(cidr), description, now));
    }
    change = Change::Updated;
    local_id = *local;
  } else {
    TESS_ASSIGN(auto hit, query_optional_id(c, kPrefixByCidr, cidr));
    if (hit) {
      im.prefix_written(*hit);
      TESS_TRY(exec(c, kPrefixNaturalUpdate, *hit, description, now));
      change = Change::Updated;
      local_id = *hit;
    } else {
      local_id = base::uuid_v4();
      TESS_TRY(exec(c, kPrefixInsert, local_id, cidr, family_of(cidr), description, now));
      change = Change::Added;
    }
  }
  TESS_TRY(link(im, ref, "prefix", remote_id, local_id, fp, r, now));
  return std::optional<Change>(change);
}

Step netbox_prefix(Importer& im, const Remote& r) {
  const base::Json& o = r.json;
  auto id = member_text(o, "id");
  if (!id) return base::err("缺少 id");
  auto prefix = member_text(o, "prefix");
  if (!prefix) return base::err("缺少 prefix");
  TESS_ASSIGN(std::string cidr, normalize_cidr(*prefix));
  auto description = member_text(o, "description");
  std::optional<std::string> status;
  if (o.is_object() && o.contains("status")) status = netbox_choice_value(o["status"]);
  std::string fp = Fingerprint().text("prefix", cidr).text("status", status).done();
  return write_prefix(im, r, *id, cidr, description, fp);
}

struct AddressValues {
  std::string remote_id;
  std::string cidr;
  std::string host;
  std::optional<std::string> description;
  std::optional<std::string> status;
  std::optional<std::string> device;
  std::string fp;
};

Step write_address(Importer& im, const Remote& r, const AddressValues& v, const char* ref_update,
                   const char* ref_touch, bool rewrites_review) {
  auto& c = im.cache();
  TESS_ASSIGN(OwnRef ref, im.find_ref("ip_address", v.remote_id));
  auto local = ref.local();
  std::string now = store_time_now();
  Change change;
  std::string local_id;
  if (local) {
    TESS_ASSIGN(const AddressRow* row, im.address_row(*local));
    if (!row) return base::err("外部引用对应的 IP 地址不存在");
    const int64_t rowid = row->rowid;
    const bool conflict = row->address_cidr != v.cidr && row->source_status != "local";
    // COALESCE keeps the stored device when the links name none.
    const bool same_keys = row->address_cidr == v.cidr && row->host_ip == v.host && coalesce_keeps(v.device, row->device_id);
    // What the reference update would leave as it is (the review status only
    // for the source whose update rewrites it).
    const bool review_kept = !rewrites_review || row->review_status == "pending" || row->review_status == "approved";
    if (same_keys && !conflict && row->source_status == "synced" && review_kept &&
        coalesce_keeps(v.description, row->description) && coalesce_keeps(v.status, row->status) &&
        row->discovered_by == im.source()) {
      if (!im.defer_address_times(rowid)) TESS_TRY(exec(c, kAddressTimesOne, rowid, now));
    } else {
      im.address_written(*local);
      if (same_keys) {
        TESS_TRY(exec(c, ref_touch, rowid, v.description, v.status, status_word(conflict), im.source(), now));
      } else {
        TESS_TRY(exec(c, ref_update, *local, v.cidr, v.host, v.description, v.status, v.device,
                      status_word(conflict), im.source(), now));
      }
    }
    change = conflict ? Change::Conflict : Change::Updated;
    local_id = *local;
  } else {
    TESS_ASSIGN(auto hit, query_optional_id(c, kAddressByCidr, v.cidr));
    if (hit) {
      im.address_written(*hit);
      TESS_TRY(exec(c, kAddressNaturalUpdate, *hit, v.host, v.description, v.status, v.device, im.source(), now));
      change = Change::Updated;
      local_id = *hit;
    } else {
      local_id = base::uuid_v4();
      TESS_TRY(exec(c, kAddressInsert, local_id, v.cidr, v.host, v.description, v.status, v.device,
                    im.source(), now));
      change = Change::Added;
    }
  }
  TESS_TRY(link(im, ref, "ip_address", v.remote_id, local_id, v.fp, r, now));
  return std::optional<Change>(change);
}

// What an address's import reads from its remote object: no store needed.
base::Result<AddressValues> netbox_address_values(const base::Json& o, const DeviceLinkMap& devices) {
  AddressValues v;
  auto id = member_text(o, "id");
  if (!id) return base::err("缺少 id");
  v.remote_id = *id;
  auto address = member_text(o, "address");
  if (!address) return base::err("缺少 address");
  TESS_ASSIGN(v.cidr, normalize_address_cidr(*address));
  v.host = host_of(v.cidr);
  v.description = member_text(o, "description");
  if (o.is_object() && o.contains("status")) v.status = netbox_choice_value(o["status"]);
  v.device = device_for(devices, v.host);
  v.fp = Fingerprint().text("address", v.cidr).text("status", v.status).done();
  return v;
}

Step netbox_address(Importer& im, const Remote& r, const base::Result<AddressValues>& v) {
  if (!v.ok()) return base::err(v.error());
  return write_address(im, r, v.value(), kNetBoxAddressRefUpdate, kNetBoxAddressRefTouch, true);
}

// ---- phpIPAM ----

Step phpipam_group(Importer& im, const Remote& r) {
  const base::Json& o = r.json;
  auto id = phpipam_domain_id(o);
  if (!id) return base::err("缺少 id");
  std::string name = member_text(o, "name").value_or("VLAN 组 " + *id);
  auto description = member_text(o, "description");
  std::string fp = Fingerprint().text("description", description).text("name", name).text("source", std::string("phpipam")).done();
  return write_group(im, r, *id, name, std::nullopt, false, description, fp);
}

Step phpipam_vlan(Importer& im, const Remote& r) {
  const base::Json& o = r.json;
  auto& c = im.cache();
  auto id = phpipam_vlan_id(o);
  if (!id) return base::err("缺少 id");
  auto number_text = member_text(o, "number");
  std::optional<int64_t> number = number_text ? parse_i64(*number_text) : std::nullopt;
  if (!number) return base::err("缺少 VLAN 编号");
  std::string name = member_text(o, "name").value_or("VLAN " + std::to_string(*number));
  auto description = member_text(o, "description");
  auto domain = member_text(o, "domainId");
  if (!domain) domain = member_text(o, "domain_id");
  std::optional<std::string> group;
  if (domain) {
    TESS_ASSIGN(group, find_local_id_by_external_ref(c, "phpipam", "vlan_group", *domain));
  }
  std::string fp = Fingerprint().text("domain_id", domain).text("name", name).number("vlan_id", *number).done();
  return write_vlan(im, r, *id, *number, name, group, true, description, fp);
}

Step phpipam_subnet(Importer& im, const Remote& r) {
  const base::Json& o = r.json;
  if (phpipam_is_folder(o)) return std::optional<Change>{};  // folders leave no trace
  auto id = phpipam_subnet_id(o);
  if (!id) return base::err("缺少 id");
  auto address = member_text(o, "subnet");
  if (!address) return base::err("缺少 subnet");
  auto mask_text = member_text(o, "mask");
  auto mask = mask_text ? parse_mask(*mask_text) : std::nullopt;
  if (!mask) return base::err("缺少 mask");
  TESS_ASSIGN(std::string cidr, normalize_cidr(*address + "/" + std::to_string(*mask)));
  auto description = member_text(o, "description");
  if (!description) description = member_text(o, "name");
  std::string fp = Fingerprint().text("prefix", cidr).done();
  return write_prefix(im, r, *id, cidr, description, fp);
}

Step phpipam_address(Importer& im, const Remote& r, const DeviceLinkMap& devices) {
  const base::Json& o = r.json;
  AddressValues v;
  auto id = member_text(o, "id");
  if (!id) return base::err("缺少 id");
  v.remote_id = *id;
  auto ip = member_text(o, "ip");
  if (!ip) return base::err("缺少 ip");
  TESS_ASSIGN(v.cidr, normalize_address_cidr(*ip));
  v.host = *ip;
  v.description = member_text(o, "description");
  if (!v.description) v.description = member_text(o, "hostname");
  v.status = member_text(o, "state");
  v.device = device_for(devices, *ip);
  v.fp = Fingerprint().text("address", v.cidr).text("status", v.status).done();
  return write_address(im, r, v, kPhpIpamAddressRefUpdate, kPhpIpamAddressRefTouch, false);
}

}  // namespace

// Per object of the page: its payload as stored and, for addresses, the
// values read from it (or why it fails).
struct NetBoxPreparedPage::Impl {
  std::vector<std::string> payloads;
  std::vector<base::Result<AddressValues>> addresses;
};

NetBoxPreparedPage::NetBoxPreparedPage(NetBoxList list, const std::vector<base::Json>& items,
                                       const DeviceLinkMap& devices)
    : impl_(std::make_unique<Impl>()) {
  impl_->payloads.reserve(items.size());
  for (const auto& o : items) impl_->payloads.push_back(base::dump_sorted(o));
  if (list != NetBoxList::IpAddresses) return;
  impl_->addresses.reserve(items.size());
  for (const auto& o : items) impl_->addresses.push_back(netbox_address_values(o, devices));
}
NetBoxPreparedPage::~NetBoxPreparedPage() = default;
NetBoxPreparedPage::NetBoxPreparedPage(NetBoxPreparedPage&&) noexcept = default;
NetBoxPreparedPage& NetBoxPreparedPage::operator=(NetBoxPreparedPage&&) noexcept = default;

namespace {

// `prepared` was made from these items.
bool import_netbox_list(Importer& im, NetBoxList list, const std::vector<base::Json>& items,
                        const NetBoxPreparedPage::Impl& prepared) {
  auto remote = [&](const base::Json& o, size_t i) { return Remote{o, &prepared.payloads[i]}; };
  switch (list) {
    case NetBoxList::VlanGroups:
      return im.each(items, "NetBox VLAN 组处理失败: ",
                     [&](const base::Json& o, size_t i) { return netbox_group(im, remote(o, i)); });
    case NetBoxList::Vlans:
      return im.each(items, "NetBox VLAN 处理失败: ",
                     [&](const base::Json& o, size_t i) { return netbox_vlan(im, remote(o, i)); });
    case NetBoxList::Prefixes:
      return im.each(items, "NetBox 前缀处理失败: ",
                     [&](const base::Json& o, size_t i) { return netbox_prefix(im, remote(o, i)); });
    case NetBoxList::IpAddresses:
      return im.each(items, "NetBox IP 处理失败: ", [&](const base::Json& o, size_t i) {
        return netbox_address(im, remote(o, i), prepared.addresses[i]);
      });
  }
  return true;
}

}  // namespace

IpamImportSummary import_netbox_ipam(base::Db& db, const NetBoxIpamObjects& objects,
                                     const DeviceLinkMap& devices) {
  NetBoxPagedImport im(db);
  im.settle();
  for (NetBoxList list : {NetBoxList::VlanGroups, NetBoxList::Vlans, NetBoxList::Prefixes, NetBoxList::IpAddresses}) {
    const auto& items = netbox_list(objects, list);
    im.add(list, items, NetBoxPreparedPage(list, items, devices));
  }
  return im.finish();
}

struct NetBoxPagedImport::Impl {
  explicit Impl(base::Db& db) : im(db, "netbox") { im.set_provisional(true); }
  Importer im;
  uint64_t ip_addresses = 0;
};

NetBoxPagedImport::NetBoxPagedImport(base::Db& db) : impl_(std::make_unique<Impl>(db)) {}

NetBoxPagedImport::~NetBoxPagedImport() {
  if (impl_) impl_->im.abandon();
}

bool NetBoxPagedImport::add(NetBoxList list, const std::vector<base::Json>& page, const NetBoxPreparedPage& prepared) {
  if (list == NetBoxList::IpAddresses) impl_->ip_addresses += page.size();
  return import_netbox_list(impl_->im, list, page, *prepared.impl_);
}

void NetBoxPagedImport::settle() { impl_->im.set_provisional(false); }

IpamImportSummary NetBoxPagedImport::finish() {
  IpamImportSummary s = impl_->im.take();
  s.messages.push_back("NetBox IP 拉取 " + std::to_string(impl_->ip_addresses) + " 条");
  s.messages.push_back("NetBox 同步完成");
  impl_.reset();
  return s;
}

IpamImportSummary import_phpipam_ipam(base::Db& db, const PhpIpamObjects& objects,
                                      const DeviceLinkMap& devices) {
  Importer im(db, "phpipam");
  im.each(objects.l2domains, "phpIPAM VLAN 组处理失败: ", [&](const base::Json& o, size_t) { return phpipam_group(im, Remote{o}); });
  im.each(objects.vlans, "phpIPAM VLAN 处理失败: ", [&](const base::Json& o, size_t) { return phpipam_vlan(im, Remote{o}); });
  im.each(objects.subnets, "phpIPAM 前缀处理失败: ", [&](const base::Json& o, size_t) { return phpipam_subnet(im, Remote{o}); });
  im.each(objects.addresses, "phpIPAM IP 处理失败: ",
          [&](const base::Json& o, size_t) { return phpipam_address(im, Remote{o}, devices); });
  IpamImportSummary s = im.take();
  s.messages.push_back("phpIPAM 同步完成（范围同步依赖外部系统能力，v" + std::string(base::app_version()) + " 暂不自动导入范围）");
  return s;
}

}  // namespace ipam
