// The knowledge query: fused vector and keyword scores within chosen
// folders, an optional reranking, neighbour widening of the hits.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/record.h"
#include "base/result.h"
#include "base/sqlite.h"
#include "knowledge/chunk_record.h"
#include "knowledge/rerank.h"

namespace knowledge {

struct KnowledgeSearchResult {
  KnowledgeChunk chunk;
  float similarity = 0;
  std::optional<float> rerank_score;
};
TESS_RECORD(KnowledgeSearchResult, "KnowledgeSearchResult", TESS_FIELD_AS(chunk, "chunk"),
            TESS_FIELD_AS(similarity, "similarity"), TESS_FIELD_AS(rerank_score, "rerankScore"))

struct KnowledgeQuery {
  std::string text;
  std::vector<float> embedding;
  std::optional<uint64_t> top_k;
  std::optional<float> min_similarity;
  std::optional<std::vector<std::string>> scope_paths;
  std::optional<RerankerConfig> reranker;
};

// The vectors of knowledge.db kept in memory between queries, so a query
// scores them without reading every row again. After a write only the
// documents the store's change log names are read again. One per
// application handle.
class VectorCache {
 public:
  struct Snapshot;
  struct Reads {
    size_t whole = 0;      // every row read
    size_t documents = 0;  // documents read again after writes
  };
  VectorCache();
  ~VectorCache();
  // The vectors as the store shows them now (`key` names the database).
  base::Result<std::shared_ptr<const Snapshot>> current(base::Db& db, const std::string& key);
  Reads reads() const;

 private:
  mutable std::mutex mutex_;
  std::string key_;
  std::shared_ptr<const Snapshot> snapshot_;
  Reads reads_;
};

// The query in two steps around its one wait, the reranking request, so the
// request can wait on the io workers: the first ranks, the second widens the
// hits in the reranker's order (or the ranking's, when the reranking failed,
// answered nothing or was not asked for). Both take the same connection.
struct RankedQuery {
  struct Entry {
    KnowledgeChunk chunk;
    float score = 0;
  };
  std::vector<Entry> ranking;
  uint64_t top_k = 0;
  std::optional<base::http::Request> rerank;  // set: send it, then finish
};
// `cache` null reads and scores every candidate row afresh.
base::Result<RankedQuery> rank_knowledge_query(base::Db& db, const KnowledgeQuery& q, VectorCache* cache = nullptr,
                                               const std::string& cache_key = {});
// `pairs` null: no reranking answer.
std::vector<KnowledgeSearchResult> finish_ranked_query(base::Db& db, RankedQuery query, const RerankPairs* pairs);

// Both steps, the reranking request made on this thread.
base::Result<std::vector<KnowledgeSearchResult>> query_knowledge_base_impl(base::Db& db, const KnowledgeQuery& q,
                                                                           VectorCache* cache = nullptr,
                                                                           const std::string& cache_key = {});

// Pieces of the query, for tests.
std::vector<std::string> normalize_scope_paths(const std::vector<std::string>& paths);
// `"BGP" OR "邻居"`; empty when the text holds no term.
std::string fts_match_expression(const std::string& text);
base::Result<std::vector<std::pair<std::string, double>>> keyword_search_chunks(
    base::Db& db, const std::string& text, const std::optional<std::vector<std::string>>& scope, int64_t limit);
base::Result<std::vector<KnowledgeChunk>> load_candidate_chunks(base::Db& db,
                                                                const std::optional<std::vector<std::string>>& scope);
base::Result<std::vector<KnowledgeChunk>> load_chunks_by_ids(base::Db& db, const std::vector<std::string>& ids);
float cosine_similarity(const std::vector<float>& q, const std::vector<float>& v);
KnowledgeChunk expand_with_neighbour_chunks(base::Db& db, const KnowledgeChunk& chunk);
std::string format_knowledge_context_block(size_t number, const KnowledgeSearchResult& result);

}  // namespace knowledge
