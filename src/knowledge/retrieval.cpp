#include "knowledge/retrieval.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstring>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <unordered_set>

#include "base/rows.h"
#include "base/text.h"
#include "knowledge/store.h"
#include "knowledge/vault.h"

namespace knowledge {
namespace {

constexpr float kVectorWeight = 0.7f;
constexpr float kKeywordWeight = 0.3f;
constexpr float kKeywordOnlyAdmission = 0.3f;
constexpr size_t kWidenedChars = 2400;
constexpr const char* kNeighbourSeparator = "\n\n--- 相邻片段 ---\n\n";

struct Scored {
  KnowledgeChunk chunk;
  float score = 0;
};

// A folder matches itself and what lies below it, compared exactly: no
// pattern characters, no case folding.
constexpr int kScopeParams = 3;

std::string scope_condition(const std::vector<std::string>& folders) {
  std::string sql;
  for (size_t i = 0; i < folders.size(); ++i) {
    if (i) sql += " OR ";
    sql += "(d.relative_path = ? OR substr(d.relative_path, 1, length(?)) = ?)";
  }
  return sql;
}

void bind_scope(base::Stmt& st, int first, const std::vector<std::string>& folders) {
  int at = first;
  for (const auto& f : folders) {
    st.bind(at++, f);
    st.bind(at++, f + "/");
    st.bind(at++, f + "/");
  }
}

bool in_scope(const std::optional<std::string>& path, const std::vector<std::string>& folders) {
  if (folders.empty()) return true;
  if (!path) return false;
  for (const auto& f : folders)
    if (*path == f || (path->size() > f.size() && path->compare(0, f.size(), f) == 0 && (*path)[f.size()] == '/'))
      return true;
  return false;
}

// Eight running sums (value i goes to sum i mod 8) in two four-lane
// vectors, so the loop is vector code whatever the optimiser's cost model
// says; every caller scores with this one function, so the cached and the
// uncached query agree.
typedef float Lanes __attribute__((vector_size(16)));

inline Lanes load_lanes(const float* p) {
  Lanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline float combine(Lanes lo, Lanes hi) {
  return ((lo[0] + lo[1]) + (lo[2] + lo[3])) + ((hi[0] + hi[1]) + (hi[2] + hi[3]));
}

float dot(const float* a, const float* b, size_t n) {
  Lanes lo = {0, 0, 0, 0}, hi = {0, 0, 0, 0};
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    lo += load_lanes(a + i) * load_lanes(b + i);
    hi += load_lanes(a + i + 4) * load_lanes(b + i + 4);
  }
  float sum = combine(lo, hi);
  for (; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

// dot4()'s eight sums in one eight-lane vector per row, on processors that
// have them: half the instructions per value, so the scan keeps up with
// memory. The lanes and the final additions are those of dot().
typedef float Lanes8 __attribute__((vector_size(32)));

__attribute__((target("avx2"))) void dot4_wide(const float* q, const float* v0, const float* v1, const float* v2,
                                               const float* v3, size_t n, float out[4]) {
  Lanes8 a0 = {0, 0, 0, 0, 0, 0, 0, 0}, a1 = a0, a2 = a0, a3 = a0, qv, x;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::memcpy(&qv, q + i, sizeof qv);
    std::memcpy(&x, v0 + i, sizeof x);
    a0 += qv * x;
    std::memcpy(&x, v1 + i, sizeof x);
    a1 += qv * x;
    std::memcpy(&x, v2 + i, sizeof x);
    a2 += qv * x;
    std::memcpy(&x, v3 + i, sizeof x);
    a3 += qv * x;
  }
  float s[4];
  const Lanes8* acc[4] = {&a0, &a1, &a2, &a3};
  for (int k = 0; k < 4; ++k) {
    const Lanes8& a = *acc[k];
    s[k] = ((a[0] + a[1]) + (a[2] + a[3])) + ((a[4] + a[5]) + (a[6] + a[7]));
  }
  for (; i < n; ++i) {
    s[0] += q[i] * v0[i];
    s[1] += q[i] * v1[i];
    s[2] += q[i] * v2[i];
    s[3] += q[i] * v3[i];
  }
  for (int k = 0; k < 4; ++k) out[k] = s[k];
}

// Set while the library is loaded, perhaps before the runtime's own check.
const bool kWideLanes = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();

// dot() of q with four rows at once, bit for bit the same sums: the rows'
// additions do not wait on each other, so the loop runs at memory speed
// instead of waiting on one chain of additions.
void dot4(const float* q, const float* v0, const float* v1, const float* v2, const float* v3, size_t n,
          float out[4]) {
  if (kWideLanes) return dot4_wide(q, v0, v1, v2, v3, n, out);
  Lanes lo0 = {0, 0, 0, 0}, hi0 = lo0, lo1 = lo0, hi1 = lo0, lo2 = lo0, hi2 = lo0, lo3 = lo0, hi3 = lo0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const Lanes ql = load_lanes(q + i), qh = load_lanes(q + i + 4);
    lo0 += ql * load_lanes(v0 + i);
    hi0 += qh * load_lanes(v0 + i + 4);
    lo1 += ql * load_lanes(v1 + i);
    hi1 += qh * load_lanes(v1 + i + 4);
    lo2 += ql * load_lanes(v2 + i);
    hi2 += qh * load_lanes(v2 + i + 4);
    lo3 += ql * load_lanes(v3 + i);
    hi3 += qh * load_lanes(v3 + i + 4);
  }
  float s0 = combine(lo0, hi0), s1 = combine(lo1, hi1), s2 = combine(lo2, hi2), s3 = combine(lo3, hi3);
  for (; i < n; ++i) {
    s0 += q[i] * v0[i];
    s1 += q[i] * v1[i];
    s2 += q[i] * v2[i];
    s3 += q[i] * v3[i];
  }
  out[0] = s0;
  out[1] = s1;
  out[2] = s2;
  out[3] = s3;
}

float cosine_with_norms(const float* q, float nq, const float* v, float nv, size_t n) {
  if (nq == 0 || nv == 0) return 0;
  return dot(q, v, n) / (std::sqrt(nq) * std::sqrt(nv));
}

base::Result<std::vector<KnowledgeChunk>> read_all(base::Stmt& st) {
  std::vector<KnowledgeChunk> out;
  for (;;) {
    TESS_ASSIGN(bool more, st.step());
    if (!more) break;
    TESS_ASSIGN(auto c, read_chunk_row(st));
    out.push_back(std::move(c));
  }
  return out;
}

constexpr const char* kFromChunks =
    " FROM knowledge_chunks c JOIN knowledge_documents d ON c.document_id = d.document_id";
// The candidates' order: by name and index as the callers rely on, then by
// document and id, so that the kept vectors and the rows agree on ties.
constexpr const char* kLoadOrder =
    " ORDER BY d.document_name ASC, c.chunk_index ASC, c.document_id ASC, c.id ASC";
// 1 when read_chunk_row accepts the row's types, as one selected column.
constexpr const char* kRowReadable =
    "typeof(c.id) = 'text' AND typeof(c.document_id) = 'text' AND typeof(d.document_name) = 'text' AND "
    "typeof(c.content) = 'text' AND typeof(c.chunk_index) = 'integer' AND d.document_type IS NOT NULL AND "
    "d.upload_time IS NOT NULL AND d.folder_id IS NOT NULL";

// A score that is no number or is infinite (stored out-of-range values give
// both) ranks below every real one: each score is mapped before it is
// sorted, heaped or fused, so every comparison is between numbers.
constexpr float kLowestScore = std::numeric_limits<float>::lowest();
float ranked(float score) { return std::isfinite(score) ? score : kLowestScore; }

void sort_by_score(std::vector<Scored>& items) {
  std::stable_sort(items.begin(), items.end(), [](const Scored& a, const Scored& b) { return a.score > b.score; });
}

std::string cut_chars(const std::string& text, size_t n) { return first_chars(text, n); }

}  // namespace

std::vector<std::string> normalize_scope_paths(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) {
    std::string n = normalize_vault_path(p);
    if (n.empty() || n == kRootFolderName) continue;
    out.push_back(std::move(n));
  }
  return out;
}

std::string fts_match_expression(const std::string& text) {
  std::vector<std::string> terms;
  std::string current;
  auto end_term = [&] {
    std::string t = base::trim_unicode(current);
    if (!t.empty()) terms.push_back(std::move(t));
    current.clear();
  };
  int32_t i = 0;
  const int32_t n = static_cast<int32_t>(text.size());
  while (i < n) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(text.data(), i, n, c);
    if (c == ',' || c == 0x3001 || c == 0xFF0C || (c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE))) end_term();
    else current.append(text, static_cast<size_t>(start), static_cast<size_t>(i - start));
  }
  end_term();
  std::string expr;
  for (const auto& t : terms) {
    if (!expr.empty()) expr += " OR ";
    expr += '"';
    for (char c : t) {
      if (c == '"') expr += '"';
      expr += c;
    }
    expr += '"';
  }
  return expr;
}

base::Result<std::vector<std::pair<std::string, double>>> keyword_search_chunks(
    base::Db& db, const std::string& text, const std::optional<std::vector<std::string>>& scope, int64_t limit) {
  std::vector<std::pair<std::string, double>> hits;
  const std::string expr = fts_match_expression(text);
  if (expr.empty()) return hits;
  const auto folders = scope ? normalize_scope_paths(*scope) : std::vector<std::string>{};
  std::string sql;
  if (folders.empty()) {
    sql = "SELECT fts.id, bm25(knowledge_chunks_fts) as score FROM knowledge_chunks_fts fts WHERE "
          "knowledge_chunks_fts MATCH ?1 ORDER BY score ASC LIMIT ?2";
  } else {
    sql = "SELECT fts.id, bm25(knowledge_chunks_fts) as score FROM knowledge_chunks_fts fts JOIN knowledge_chunks c "
          "ON fts.id = c.id JOIN knowledge_documents d ON c.document_id = d.document_id WHERE knowledge_chunks_fts "
          "MATCH ?1 AND (" +
          scope_condition(folders) + ") ORDER BY score ASC LIMIT ?" +
          std::to_string(kScopeParams * folders.size() + 2);
  }
  TESS_ASSIGN(auto st, db.prepare(sql));
  st.bind(1, expr);
  bind_scope(st, 2, folders);
  st.bind(static_cast<int>(kScopeParams * folders.size() + 2), limit);
  for (;;) {
    TESS_ASSIGN(bool more, st.step());
    if (!more) break;
    hits.emplace_back(st.text(0), st.real(1));
  }
  return hits;
}

base::Result<std::vector<KnowledgeChunk>> load_candidate_chunks(base::Db& db,
                                                                const std::optional<std::vector<std::string>>& scope) {
  const auto folders = scope ? normalize_scope_paths(*scope) : std::vector<std::string>{};
  // The order first, from short rows; then each whole row by its rowid.
  // Sorting the whole rows (vectors in two forms) spilled to temporary files.
  std::string sql = std::string("SELECT c.rowid") + kFromChunks;
  if (!folders.empty()) sql += " WHERE " + scope_condition(folders);
  sql += kLoadOrder;
  TESS_ASSIGN(auto order, db.prepare(sql));
  bind_scope(order, 1, folders);
  std::vector<int64_t> rowids;
  for (;;) {
    TESS_ASSIGN(bool more, order.step());
    if (!more) break;
    rowids.push_back(order.int64(0));
  }
  TESS_ASSIGN(auto row, db.prepare(std::string("SELECT ") + kChunkSelectColumns + kFromChunks + " WHERE c.rowid = ?1"));
  std::vector<KnowledgeChunk> out;
  out.reserve(rowids.size());
  for (int64_t id : rowids) {
    TESS_TRY(row.reset());
    row.bind(1, id);
    TESS_ASSIGN(bool found, row.step());
    if (!found) continue;
    TESS_ASSIGN(auto c, read_chunk_row(row));
    out.push_back(std::move(c));
  }
  return out;
}

base::Result<std::vector<KnowledgeChunk>> load_chunks_by_ids(base::Db& db, const std::vector<std::string>& ids) {
  if (ids.empty()) return std::vector<KnowledgeChunk>{};
  std::string marks;
  for (size_t i = 0; i < ids.size(); ++i) marks += i ? ", ?" : "?";
  TESS_ASSIGN(auto st,
              db.prepare(std::string("SELECT ") + kChunkSelectColumns + kFromChunks + " WHERE c.id IN (" + marks + ")"));
  for (size_t i = 0; i < ids.size(); ++i) st.bind(static_cast<int>(i + 1), ids[i]);
  return read_all(st);
}

float cosine_similarity(const std::vector<float>& q, const std::vector<float>& v) {
  if (q.empty() || q.size() != v.size()) return 0;
  return cosine_with_norms(q.data(), dot(q.data(), q.data(), q.size()), v.data(), dot(v.data(), v.data(), v.size()),
                           q.size());
}

namespace {

base::Result<base::Stmt> prepare_widening(base::Db& db) {
  return db.prepare(std::string("SELECT c.id, c.content, ") + kRowReadable + kFromChunks +
                    " WHERE c.document_id = ?1 ORDER BY c.chunk_index ASC");
}

// The document's rows as load_document_chunks reads them, but only their ids
// and texts: vectors and metadata are not decoded for the window. A row that
// the full read would refuse fails the widening as it would.
KnowledgeChunk widen(base::Stmt& st, const KnowledgeChunk& chunk) {
  struct Row {
    std::string id, content;
  };
  std::vector<Row> all;
  (void)st.reset();
  st.bind(1, chunk.document_id);
  for (;;) {
    auto more = st.step();
    if (!more.ok()) return chunk;
    if (!*more) break;
    if (st.int64(2) == 0) return chunk;
    all.push_back({st.text(0), st.text(1)});
  }
  auto it = std::find_if(all.begin(), all.end(), [&](const Row& c) { return c.id == chunk.id; });
  if (it == all.end()) return chunk;
  const size_t p = static_cast<size_t>(it - all.begin());
  std::string joined;
  for (size_t i = p == 0 ? 0 : p - 1; i <= std::min(p + 1, all.size() - 1); ++i) {
    std::string t = base::trim_unicode(all[i].content);
    if (t.empty()) continue;
    if (!joined.empty()) joined += kNeighbourSeparator;
    joined += t;
  }
  KnowledgeChunk out = chunk;
  out.content = cut_chars(joined, kWidenedChars);
  return out;
}

}  // namespace

KnowledgeChunk expand_with_neighbour_chunks(base::Db& db, const KnowledgeChunk& chunk) {
  auto st = prepare_widening(db);
  return st.ok() ? widen(*st, chunk) : chunk;
}

std::string format_knowledge_context_block(size_t number, const KnowledgeSearchResult& r) {
  const float pct = r.similarity * 100.0f;
  int32_t shown = 0;
  if (std::isnan(pct)) shown = 0;
  else if (pct >= 2147483647.0f) shown = std::numeric_limits<int32_t>::max();
  else if (pct <= -2147483648.0f) shown = std::numeric_limits<int32_t>::min();
  else shown = static_cast<int32_t>(pct);
  return "资料" + std::to_string(number) + "（来源：" + r.chunk.document_name + "，相似度：" + std::to_string(shown) +
         "%）：\n" + r.chunk.content;
}

// The kept vectors in load order, in groups of one document name each (the
// load order is by name first), so a write replaces only the groups of the
// documents it changed and shares the others with the snapshot before.
struct VectorCache::Snapshot {
  struct Group {
    std::string name;
    std::vector<std::string> ids, document_ids;
    std::vector<int64_t> chunk_indexes;
    std::vector<std::optional<std::string>> paths;
    std::vector<size_t> offsets;  // rows + 1 entries into data
    std::vector<float> data, norms;
    std::vector<uint8_t> readable;  // 0 for a row the strict row reading refuses
    size_t unreadable = 0;
    size_t size() const { return ids.size(); }
    const float* vector(size_t r) const { return data.data() + offsets[r]; }
    size_t dims(size_t r) const { return offsets[r + 1] - offsets[r]; }
  };
  int64_t generation = -1;
  int64_t max_rowid = -1;
  size_t rows = 0, unreadable = 0;
  std::vector<std::shared_ptr<const Group>> groups;  // by name
  std::vector<size_t> starts;                        // load position of each group's first row
  std::unordered_map<std::string, std::string> names;  // document id -> its group's name

  bool readable() const { return unreadable == 0; }
  void index() {
    starts.clear();
    rows = unreadable = 0;
    for (const auto& g : groups) {
      starts.push_back(rows);
      rows += g->size();
      unreadable += g->unreadable;
    }
  }
  // Group and row of a load position.
  std::pair<const Group*, size_t> at(size_t position) const {
    const size_t g = static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), position) - starts.begin()) - 1;
    return {groups[g].get(), position - starts[g]};
  }
};

VectorCache::VectorCache() = default;
VectorCache::~VectorCache() = default;

namespace {

using Snapshot = VectorCache::Snapshot;
using Group = Snapshot::Group;

// Where the store stands: the newest entry of its change log and the newest
// chunk row (written chunks are logged by their writer, other inserts show
// in the rowid).
struct StorePoint {
  int64_t generation = 0, max_rowid = 0;
  bool operator==(const StorePoint&) const = default;
};

base::Result<StorePoint> store_point(base::Db& db) {
  TESS_ASSIGN(auto st, db.prepare("SELECT (SELECT COALESCE(MAX(generation), 0) FROM knowledge_changes), "
                                  "(SELECT COALESCE(MAX(rowid), 0) FROM knowledge_chunks)"));
  TESS_ASSIGN(bool row, st.step());
  if (!row) return StorePoint{};
  return StorePoint{st.int64(0), st.int64(1)};
}

std::vector<float> json_vector(const std::string& text) {
  std::vector<float> v;
  auto parsed = base::parse_json(text);
  if (!parsed.ok() || !parsed->is_array()) return v;
  for (const auto& x : *parsed) {
    if (!x.is_number()) return {};
    v.push_back(static_cast<float>(x.get<double>()));
  }
  return v;
}

std::vector<float> blob_vector(const std::vector<unsigned char>& blob) {
  std::vector<float> out(blob.size() / 4);  // a remainder of fewer than four bytes is ignored
  for (size_t i = 0; i < out.size(); ++i) {
    uint32_t bits = 0;
    for (int b = 0; b < 4; ++b) bits |= static_cast<uint32_t>(blob[i * 4 + b]) << (8 * b);
    std::memcpy(&out[i], &bits, 4);
  }
  return out;
}

// One chunk row while a group is built.
struct KeptRow {
  std::string id, document_id;
  int64_t chunk_index = 0;
  std::optional<std::string> path;
  std::vector<float> vector;
  bool readable = true;
};

// Load order inside a group of one name (the statements' ORDER BY).
bool load_before(const KeptRow& a, const KeptRow& b) {
  if (a.chunk_index != b.chunk_index) return a.chunk_index < b.chunk_index;
  if (a.document_id != b.document_id) return a.document_id < b.document_id;
  return a.id < b.id;
}

void append_row(Group& g, KeptRow&& r) {
  if (g.offsets.empty()) g.offsets.push_back(0);
  g.ids.push_back(std::move(r.id));
  g.document_ids.push_back(std::move(r.document_id));
  g.chunk_indexes.push_back(r.chunk_index);
  g.paths.push_back(std::move(r.path));
  g.data.insert(g.data.end(), r.vector.begin(), r.vector.end());
  g.offsets.push_back(g.data.size());
  g.norms.push_back(dot(r.vector.data(), r.vector.data(), r.vector.size()));
  g.readable.push_back(r.readable ? 1 : 0);
  if (!r.readable) ++g.unreadable;
}

// Two reads: the rows in load order without their vectors (a sort of short
// rows), then the vectors in the table's own order, each copied to its row's
// place. Sorting the rows with their vectors (and the JSON texts beside
// them) spilled gigabytes to temporary files.
base::Result<std::shared_ptr<Snapshot>> read_snapshot(base::Db& db, StorePoint point) {
  auto snap = std::make_shared<Snapshot>();
  snap->generation = point.generation;
  snap->max_rowid = point.max_rowid;
  TESS_ASSIGN(auto rows, db.prepare(std::string("SELECT c.rowid, c.id, c.document_id, d.document_name, "
                                                "d.relative_path, c.chunk_index, "
                                                "CASE WHEN typeof(c.embedding_blob) = 'blob' "
                                                "THEN length(c.embedding_blob) ELSE 0 END, ") +
                                    kRowReadable + kFromChunks + kLoadOrder));
  TESS_ASSIGN(auto json, db.prepare("SELECT embedding FROM knowledge_chunks WHERE rowid = ?1 AND typeof(embedding) = 'text'"));
  std::vector<std::shared_ptr<Group>> groups;
  struct Place {
    Group* group;
    size_t row;
  };
  std::unordered_map<int64_t, Place> position;  // rowid -> row awaiting its blob
  for (;;) {
    TESS_ASSIGN(bool more, rows.step());
    if (!more) break;
    std::string name = rows.text(3);
    if (groups.empty() || groups.back()->name != name) {
      groups.push_back(std::make_shared<Group>());
      groups.back()->name = std::move(name);
    }
    Group& g = *groups.back();
    KeptRow r{rows.text(1), rows.text(2), rows.int64(5), rows.opt_text(4), {}, rows.int64(7) != 0};
    const int64_t bytes = rows.int64(6);
    if (bytes >= 4) {
      r.vector.assign(static_cast<size_t>(bytes) / 4, 0.0f);  // filled by the second read
      position.emplace(rows.int64(0), Place{&g, g.size()});
    } else if (bytes == 0) {
      TESS_TRY(json.reset());
      json.bind(1, rows.int64(0));
      TESS_ASSIGN(bool found, json.step());
      if (found) r.vector = json_vector(json.text(0));
    }
    snap->names.emplace(r.document_id, g.name);
    append_row(g, std::move(r));
  }
  if (!position.empty()) {
    TESS_ASSIGN(auto blobs, db.prepare("SELECT rowid, embedding_blob FROM knowledge_chunks "
                                       "WHERE typeof(embedding_blob) = 'blob' AND length(embedding_blob) >= 4"));
    for (;;) {
      TESS_ASSIGN(bool more, blobs.step());
      if (!more) break;
      auto it = position.find(blobs.int64(0));
      if (it == position.end()) continue;
      Group& g = *it->second.group;
      const size_t r = it->second.row;
      const std::vector<float> v = blob_vector(blobs.blob(1));
      if (v.size() != g.dims(r)) continue;  // cannot change inside one read
      std::copy(v.begin(), v.end(), g.data.begin() + static_cast<std::ptrdiff_t>(g.offsets[r]));
      g.norms[r] = dot(v.data(), v.data(), v.size());
    }
  }
  for (auto& g : groups) snap->groups.push_back(std::move(g));
  snap->index();
  return snap;
}

// The rows of one document as read_snapshot reads them, vectors included.
base::Result<std::vector<std::pair<std::string, KeptRow>>> read_document_rows(base::Stmt& st,
                                                                                const std::string& document_id) {
  std::vector<std::pair<std::string, KeptRow>> out;  // (name, row)
  TESS_TRY(st.reset());
  st.bind(1, document_id);
  for (;;) {
    TESS_ASSIGN(bool more, st.step());
    if (!more) break;
    KeptRow r{st.text(0), st.text(1), st.int64(4), st.opt_text(3), {}, st.int64(7) != 0};
    if (st.text(5) == "blob" && !st.is_null(6)) {
      const std::vector<unsigned char> blob = st.blob(6);
      if (!blob.empty()) r.vector = blob_vector(blob);
      else if (st.text(9) == "text") r.vector = json_vector(st.text(8));
    } else if (st.text(9) == "text") {
      r.vector = json_vector(st.text(8));
    }
    out.emplace_back(st.text(2), std::move(r));
  }
  return out;
}

// The snapshot after the writes since `old`: the groups of the documents the
// change log names are built again, the others are shared. Empty when the
// log does not account for the store's rows (then everything is read again).
base::Result<std::shared_ptr<Snapshot>> update_snapshot(base::Db& db, const Snapshot& old, StorePoint point,
                                                        size_t& documents) {
  TESS_ASSIGN(auto log, db.prepare("SELECT document_id FROM knowledge_changes WHERE generation > ?1"));
  log.bind(1, old.generation);
  std::unordered_set<std::string> changed;
  for (;;) {
    TESS_ASSIGN(bool more, log.step());
    if (!more) break;
    changed.insert(log.text(0));
  }
  // Past a point, one read of everything is quicker than a read per document.
  if (changed.size() > std::max<size_t>(64, old.groups.size() / 2)) return std::shared_ptr<Snapshot>();
  if (point.max_rowid > old.max_rowid) {
    TESS_ASSIGN(auto newest, db.prepare("SELECT document_id FROM knowledge_chunks WHERE rowid = ?1"));
    newest.bind(1, point.max_rowid);
    TESS_ASSIGN(bool found, newest.step());
    if (found && !changed.count(newest.text(0))) return std::shared_ptr<Snapshot>();  // an insert nobody logged
  }
  auto snap = std::make_shared<Snapshot>();
  snap->generation = point.generation;
  snap->max_rowid = point.max_rowid;
  snap->names = old.names;
  std::set<std::string> touched;  // group names to build again
  for (const auto& id : changed) {
    auto it = snap->names.find(id);
    if (it == snap->names.end()) continue;
    touched.insert(it->second);
    snap->names.erase(it);
  }
  TESS_ASSIGN(auto rows, db.prepare(std::string("SELECT c.id, c.document_id, d.document_name, d.relative_path, "
                                                "c.chunk_index, typeof(c.embedding_blob), c.embedding_blob, ") +
                                    kRowReadable + ", c.embedding, typeof(c.embedding)" + kFromChunks +
                                    " WHERE c.document_id = ?1"));
  std::map<std::string, std::vector<KeptRow>> fresh;  // by group name
  documents = changed.size();
  for (const auto& id : changed) {
    TESS_ASSIGN(auto found, read_document_rows(rows, id));
    for (auto& [name, row] : found) {
      snap->names[row.document_id] = name;
      touched.insert(name);
      fresh[name].push_back(std::move(row));
    }
  }
  auto by_name = [](const std::shared_ptr<const Group>& g, const std::string& n) { return g->name < n; };
  std::vector<std::shared_ptr<const Group>> groups = old.groups;
  for (const auto& name : touched) {
    auto at = std::lower_bound(groups.begin(), groups.end(), name, by_name);
    std::vector<KeptRow> kept = std::move(fresh[name]);
    if (at != groups.end() && (*at)->name == name) {
      const Group& g = **at;
      for (size_t r = 0; r < g.size(); ++r) {
        if (changed.count(g.document_ids[r])) continue;
        kept.push_back({g.ids[r], g.document_ids[r], g.chunk_indexes[r], g.paths[r],
                        std::vector<float>(g.vector(r), g.vector(r) + g.dims(r)), g.readable[r] != 0});
      }
    }
    std::sort(kept.begin(), kept.end(), load_before);
    auto built = std::make_shared<Group>();
    built->name = name;
    for (auto& r : kept) append_row(*built, std::move(r));
    if (at != groups.end() && (*at)->name == name) {
      if (built->size() == 0) groups.erase(at);
      else *at = std::move(built);
    } else if (built->size() > 0) {
      groups.insert(at, std::move(built));
    }
  }
  snap->groups = std::move(groups);
  snap->index();
  // Every chunk row is accounted for, or an unlogged write happened.
  TESS_ASSIGN(int64_t total, base::count_rows(db, "SELECT COUNT(1) FROM knowledge_chunks"));
  if (static_cast<size_t>(total) != snap->rows) return std::shared_ptr<Snapshot>();
  return snap;
}

}  // namespace

VectorCache::Reads VectorCache::reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

base::Result<std::shared_ptr<const VectorCache::Snapshot>> VectorCache::current(base::Db& db, const std::string& key) {
  // The store point and the rows come from one read, so they belong together.
  TESS_ASSIGN(auto tx, base::Transaction::begin_read(db));
  TESS_ASSIGN(StorePoint point, store_point(db));
  std::shared_ptr<const Snapshot> old;
  {
    std::lock_guard lock(mutex_);
    if (snapshot_ && key_ == key) old = snapshot_;
  }
  if (old && old->generation == point.generation && old->max_rowid == point.max_rowid) return old;
  std::shared_ptr<Snapshot> fresh;
  size_t documents = 0;
  if (old && old->generation <= point.generation) {
    TESS_ASSIGN(fresh, update_snapshot(db, *old, point, documents));
  }
  const bool whole = !fresh;
  if (whole) {
    TESS_ASSIGN(fresh, read_snapshot(db, point));
  }
  std::lock_guard lock(mutex_);
  if (whole) ++reads_.whole;
  else reads_.documents += documents;
  key_ = key;
  snapshot_ = fresh;
  return std::shared_ptr<const Snapshot>(std::move(fresh));
}

base::Result<RankedQuery> rank_knowledge_query(base::Db& db, const KnowledgeQuery& q, VectorCache* cache,
                                               const std::string& cache_key) {
  const uint64_t top_k = q.top_k.value_or(5);
  const float min_similarity = q.min_similarity.value_or(0.45f);
  const uint64_t pool = std::clamp<uint64_t>(top_k > (1ULL << 60) ? 100 : top_k * 4, 10, 100);
  RankedQuery out;
  out.top_k = top_k;
  const auto folders = q.scope_paths ? normalize_scope_paths(*q.scope_paths) : std::vector<std::string>{};
  const float nq = dot(q.embedding.data(), q.embedding.data(), q.embedding.size());

  // The candidates in scope ranked by cosine, the first `limit` of them
  // (ties in load order); `first_dims` is the first candidate's length.
  struct Ranked {
    bool any = false;
    size_t first_dims = 0;
    std::vector<Scored> top;
  };
  auto rank_loaded = [&](size_t limit) -> base::Result<Ranked> {
    TESS_ASSIGN(auto chunks, load_candidate_chunks(db, q.scope_paths));
    Ranked r;
    r.any = !chunks.empty();
    if (r.any) r.first_dims = chunks.front().embedding.values.size();
    r.top.reserve(chunks.size());
    for (auto& c : chunks) {
      const float score = ranked(cosine_similarity(q.embedding, c.embedding.values));
      r.top.push_back({std::move(c), score});
    }
    sort_by_score(r.top);
    if (r.top.size() > limit) r.top.resize(limit);
    return r;
  };
  auto rank_cached = [&](const VectorCache::Snapshot& snap, size_t limit) -> base::Result<Ranked> {
    Ranked r;
    // The best `limit` rows in a bounded heap whose top is the weakest kept:
    // one pass over the vectors, nothing allocated per row. Higher score
    // first, ties in load order.
    using Hit = std::pair<float, size_t>;
    auto better = [](const Hit& a, const Hit& b) { return a.first != b.first ? a.first > b.first : a.second < b.second; };
    std::vector<Hit> scored;
    scored.reserve(std::min(limit, snap.rows));
    const float* qv = q.embedding.data();
    const size_t dims = q.embedding.size();
    const bool scoped = !folders.empty();
    auto offer = [&](float score, size_t i) {
      const Hit hit{ranked(score), i};
      if (scored.size() < limit) {
        scored.push_back(hit);
        std::push_heap(scored.begin(), scored.end(), better);
      } else if (limit != 0 && better(hit, scored.front())) {
        std::pop_heap(scored.begin(), scored.end(), better);
        scored.back() = hit;
        std::push_heap(scored.begin(), scored.end(), better);
      }
    };
    // Rows of the query's length are scored four at a time; the heap keeps
    // the same rows whatever order they are offered in.
    const float* group[4];
    float norms[4];
    size_t positions[4];
    size_t grouped = 0;
    auto score_group = [&] {
      float d[4];
      if (grouped == 4) {
        dot4(qv, group[0], group[1], group[2], group[3], dims, d);
      } else {
        for (size_t k = 0; k < grouped; ++k) d[k] = dot(qv, group[k], dims);
      }
      for (size_t k = 0; k < grouped; ++k) {
        const float nv = norms[k];
        offer(nq == 0 || nv == 0 ? 0.0f : d[k] / (std::sqrt(nq) * std::sqrt(nv)), positions[k]);
      }
      grouped = 0;
    };
    for (size_t gi = 0; gi < snap.groups.size(); ++gi) {
      const auto& g = *snap.groups[gi];
      for (size_t row = 0; row < g.size(); ++row) {
        if (scoped && !in_scope(g.paths[row], folders)) continue;
        const size_t i = snap.starts[gi] + row;
        const size_t n = g.dims(row);
        if (!r.any) {
          r.any = true;
          r.first_dims = n;
        }
        if (dims == 0 || n != dims) {
          offer(0.0f, i);
          continue;
        }
        group[grouped] = g.vector(row);
        norms[grouped] = g.norms[row];
        positions[grouped++] = i;
        if (grouped == 4) score_group();
      }
    }
    score_group();
    std::sort_heap(scored.begin(), scored.end(), better);
    std::vector<std::string> ids;
    for (const auto& [score, i] : scored) {
      const auto [g, row] = snap.at(i);
      ids.push_back(g->ids[row]);
    }
    TESS_ASSIGN(auto rows, load_chunks_by_ids(db, ids));
    std::unordered_map<std::string, KnowledgeChunk> by_id;
    for (auto& c : rows) {
      std::string id = c.id;
      by_id.emplace(std::move(id), std::move(c));
    }
    for (size_t k = 0; k < scored.size(); ++k) {
      auto it = by_id.find(ids[k]);
      if (it != by_id.end()) r.top.push_back({it->second, scored[k].first});
    }
    return r;
  };
  auto rank = [&](size_t limit) -> base::Result<Ranked> {
    if (cache) {
      TESS_ASSIGN(auto snap, cache->current(db, cache_key));
      if (snap->readable()) return rank_cached(*snap, limit);
    }
    return rank_loaded(limit);
  };

  TESS_ASSIGN(Ranked first, rank(pool));
  if (!first.any) return out;
  if (q.embedding.size() != first.first_dims)
    return base::err("查询向量维度(" + std::to_string(q.embedding.size()) + ")与知识库向量维度(" +
                     std::to_string(first.first_dims) +
                     ")不一致，请使用相同的 Embedding 模型重新向量化或切换检索模型。");
  std::vector<Scored> vector_hits = std::move(first.top);

  std::unordered_map<std::string, float> keyword;
  if (auto hits = keyword_search_chunks(db, q.text, q.scope_paths, static_cast<int64_t>(pool)); hits.ok()) {
    double lo = std::numeric_limits<double>::infinity(), hi = -std::numeric_limits<double>::infinity();
    for (const auto& [id, s] : *hits) {
      if (std::isnan(s)) continue;
      lo = std::min(lo, s);
      hi = std::max(hi, s);
    }
    for (const auto& [id, s] : *hits) {
      const double span = hi - lo;
      const float weight = std::fabs(span) < 1e-9 ? 1.0f : static_cast<float>((hi - s) / span);
      // A hit without a number adds nothing, the lowest keyword score.
      keyword[id] = std::isfinite(weight) ? weight : 0.0f;
    }
  }

  std::unordered_map<std::string, Scored> fused;
  for (auto& h : vector_hits) {
    auto k = keyword.find(h.chunk.id);
    const float weight = k == keyword.end() ? 0.0f : k->second;
    h.score = ranked(kKeywordWeight * weight + kVectorWeight * h.score);
    std::string id = h.chunk.id;
    fused[id] = std::move(h);
  }
  // One statement for the look-ups by id and one for the widenings, each
  // prepared once per query.
  auto by_id = db.prepare(std::string("SELECT ") + kChunkSelectColumns + kFromChunks + " WHERE c.id IN (?)");
  auto load_one = [&](const std::string& id) -> base::Result<std::vector<KnowledgeChunk>> {
    if (!by_id.ok()) return load_chunks_by_ids(db, {id});
    (void)by_id->reset();
    by_id->bind(1, id);
    return read_all(*by_id);
  };
  for (const auto& [id, weight] : keyword) {
    if (fused.count(id) || !(weight > kKeywordOnlyAdmission)) continue;
    auto loaded = load_one(id);
    if (!loaded.ok()) continue;
    for (auto& c : *loaded) {
      const bool same = !q.embedding.empty() && q.embedding.size() == c.embedding.values.size();
      const float vec = same ? kVectorWeight * ranked(cosine_similarity(q.embedding, c.embedding.values)) : 0.0f;
      const float s = ranked(vec + kKeywordWeight * weight);
      std::string cid = c.id;
      fused[cid] = Scored{std::move(c), s};
    }
  }
  std::vector<Scored> ranking;
  ranking.reserve(fused.size());
  for (auto& [id, s] : fused) ranking.push_back(std::move(s));
  // Ties broken by id, so equal scores come in the same order every time.
  std::sort(ranking.begin(), ranking.end(), [](const Scored& a, const Scored& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.chunk.id < b.chunk.id;
  });
  ranking.erase(std::remove_if(ranking.begin(), ranking.end(),
                               [&](const Scored& s) { return s.score < min_similarity; }),
                ranking.end());
  if (ranking.empty()) {
    TESS_ASSIGN(Ranked again, rank(std::min<uint64_t>(top_k, std::numeric_limits<size_t>::max())));
    ranking = std::move(again.top);
  }
  if (ranking.size() > pool) ranking.resize(pool);
  if (ranking.empty()) return out;
  if (q.reranker && q.reranker->enabled.value_or(false)) {
    std::vector<std::string> texts;
    texts.reserve(ranking.size());
    for (const auto& s : ranking) texts.push_back(first_chars(s.chunk.content, kRerankDocumentChars));
    const uint64_t top_n = std::min<uint64_t>(ranking.size(), q.reranker->top_n.value_or(top_k));
    out.rerank = rerank_request(*q.reranker, q.text, texts, top_n);
  }
  out.ranking.reserve(ranking.size());
  for (auto& s : ranking) out.ranking.push_back({std::move(s.chunk), s.score});
  return out;
}

std::vector<KnowledgeSearchResult> finish_ranked_query(base::Db& db, RankedQuery query, const RerankPairs* pairs) {
  std::vector<KnowledgeSearchResult> results;
  auto& ranking = query.ranking;
  const uint64_t top_k = query.top_k;
  auto widening = prepare_widening(db);
  auto widen_hit = [&](const KnowledgeChunk& chunk) {
    return widening.ok() ? widen(*widening, chunk) : expand_with_neighbour_chunks(db, chunk);
  };
  // A failed reranking, or one that names nothing, leaves the ranking as it is.
  if (query.rerank && pairs && pairs->ok() && !(*pairs)->empty()) {
    auto order = pairs->value();
    for (auto& pair : order) pair.second = ranked(pair.second);
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    for (const auto& [index, score] : order) {
      if (results.size() >= top_k) break;
      if (index >= ranking.size()) continue;
      const auto& s = ranking[index];
      results.push_back({widen_hit(s.chunk), s.score, score});
    }
    return results;
  }
  for (size_t i = 0; i < ranking.size() && i < top_k; ++i)
    results.push_back({widen_hit(ranking[i].chunk), ranking[i].score, std::nullopt});
  return results;
}

base::Result<std::vector<KnowledgeSearchResult>> query_knowledge_base_impl(base::Db& db, const KnowledgeQuery& q,
                                                                           VectorCache* cache,
                                                                           const std::string& cache_key) {
  TESS_ASSIGN(auto ranked, rank_knowledge_query(db, q, cache, cache_key));
  std::optional<RerankPairs> pairs;
  if (ranked.rerank) pairs = rerank_documents(*ranked.rerank);
  return finish_ranked_query(db, std::move(ranked), pairs ? &*pairs : nullptr);
}

}  // namespace knowledge
