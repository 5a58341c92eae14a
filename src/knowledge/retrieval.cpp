#include "knowledge/retrieval.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <limits>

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

// Folder text as a LIKE pattern: its own "%", "_" and "\" match themselves.
std::string like_prefix(const std::string& folder) {
  std::string out;
  for (char c : folder) {
    if (c == '%' || c == '_' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "/%";
}

std::string scope_condition(const std::vector<std::string>& folders) {
  std::string sql;
  for (size_t i = 0; i < folders.size(); ++i) {
    if (i) sql += " OR ";
    sql += "(d.relative_path = ? OR d.relative_path LIKE ? ESCAPE '\\')";
  }
  return sql;
}

void bind_scope(base::Stmt& st, int first, const std::vector<std::string>& folders) {
  int at = first;
  for (const auto& f : folders) {
    st.bind(at++, f);
    st.bind(at++, like_prefix(f));
  }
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

void sort_by_score(std::vector<Scored>& items) {
  // NaN compares as equal to everything, so it keeps its place.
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
          scope_condition(folders) + ") ORDER BY score ASC LIMIT ?" + std::to_string(2 * folders.size() + 2);
  }
  TESS_ASSIGN(auto st, db.prepare(sql));
  st.bind(1, expr);
  bind_scope(st, 2, folders);
  st.bind(static_cast<int>(2 * folders.size() + 2), limit);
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
  std::string sql = std::string("SELECT ") + kChunkSelectColumns + kFromChunks;
  if (!folders.empty()) sql += " WHERE " + scope_condition(folders);
  sql += " ORDER BY d.document_name ASC, c.chunk_index ASC";
  TESS_ASSIGN(auto st, db.prepare(sql));
  bind_scope(st, 1, folders);
  return read_all(st);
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
  float dot = 0, nq = 0, nv = 0;
  for (size_t i = 0; i < q.size(); ++i) {
    dot += q[i] * v[i];
    nq += q[i] * q[i];
    nv += v[i] * v[i];
  }
  if (nq == 0 || nv == 0) return 0;
  return dot / (std::sqrt(nq) * std::sqrt(nv));
}

KnowledgeChunk expand_with_neighbour_chunks(base::Db& db, const KnowledgeChunk& chunk) {
  auto rows = load_document_chunks(db, chunk.document_id);
  if (!rows.ok()) return chunk;
  const auto& all = *rows;
  auto it = std::find_if(all.begin(), all.end(), [&](const KnowledgeChunk& c) { return c.id == chunk.id; });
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

base::Result<std::vector<KnowledgeSearchResult>> query_knowledge_base_impl(base::Db& db, const KnowledgeQuery& q) {
  const uint64_t top_k = q.top_k.value_or(5);
  const float min_similarity = q.min_similarity.value_or(0.45f);
  const uint64_t pool = std::clamp<uint64_t>(top_k > (1ULL << 60) ? 100 : top_k * 4, 10, 100);
  std::vector<KnowledgeSearchResult> results;

  TESS_ASSIGN(auto candidates, load_candidate_chunks(db, q.scope_paths));
  if (candidates.empty()) return results;
  const size_t stored_dims = candidates.front().embedding.values.size();
  if (q.embedding.size() != stored_dims)
    return base::err("查询向量维度(" + std::to_string(q.embedding.size()) + ")与知识库向量维度(" +
                     std::to_string(stored_dims) +
                     ")不一致，请使用相同的 Embedding 模型重新向量化或切换检索模型。");

  auto score_all = [&](std::vector<KnowledgeChunk> chunks) {
    std::vector<Scored> scored;
    scored.reserve(chunks.size());
    for (auto& c : chunks) {
      float s = cosine_similarity(q.embedding, c.embedding.values);
      scored.push_back({std::move(c), s});
    }
    sort_by_score(scored);
    return scored;
  };
  std::vector<Scored> vector_hits = score_all(std::move(candidates));
  if (vector_hits.size() > pool) vector_hits.resize(pool);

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
      keyword[id] = std::fabs(span) < 1e-9 ? 1.0f : static_cast<float>((hi - s) / span);
    }
  }

  std::unordered_map<std::string, Scored> fused;
  for (auto& h : vector_hits) {
    auto k = keyword.find(h.chunk.id);
    const float weight = k == keyword.end() ? 0.0f : k->second;
    h.score = kKeywordWeight * weight + kVectorWeight * h.score;
    std::string id = h.chunk.id;
    fused[id] = std::move(h);
  }
  for (const auto& [id, weight] : keyword) {
    if (fused.count(id) || !(weight > kKeywordOnlyAdmission)) continue;
    auto loaded = load_chunks_by_ids(db, {id});
    if (!loaded.ok()) continue;
    for (auto& c : *loaded) {
      const bool same = !q.embedding.empty() && q.embedding.size() == c.embedding.values.size();
      const float vec = same ? kVectorWeight * cosine_similarity(q.embedding, c.embedding.values) : 0.0f;
      const float s = vec + kKeywordWeight * weight;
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
                               [&](const Scored& s) { return std::isnan(s.score) || s.score < min_similarity; }),
                ranking.end());
  if (ranking.empty()) {
    TESS_ASSIGN(auto again, load_candidate_chunks(db, q.scope_paths));
    ranking = score_all(std::move(again));
    if (ranking.size() > top_k) ranking.resize(top_k);
  }
  if (ranking.size() > pool) ranking.resize(pool);
  if (ranking.empty()) return results;

  if (q.reranker && q.reranker->enabled.value_or(false)) {
    std::vector<std::string> texts;
    texts.reserve(ranking.size());
    for (const auto& s : ranking) texts.push_back(first_chars(s.chunk.content, kRerankDocumentChars));
    const uint64_t top_n = std::min<uint64_t>(ranking.size(), q.reranker->top_n.value_or(top_k));
    auto pairs = rerank_documents(*q.reranker, q.text, texts, top_n);
    if (pairs.ok() && !pairs->empty()) {
      auto order = std::move(pairs).value();
      std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
      for (const auto& [index, score] : order) {
        if (results.size() >= top_k) break;
        if (index >= ranking.size()) continue;
        const Scored& s = ranking[index];
        results.push_back({expand_with_neighbour_chunks(db, s.chunk), s.score, score});
      }
      return results;
    }
  }
  for (size_t i = 0; i < ranking.size() && i < top_k; ++i)
    results.push_back({expand_with_neighbour_chunks(db, ranking[i].chunk), ranking[i].score, std::nullopt});
  return results;
}

}  // namespace knowledge
