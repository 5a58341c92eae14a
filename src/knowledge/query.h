// The knowledge query as other areas ask it: whether a vault is set up, the
// hybrid search over knowledge.db, and the block a prompt quotes a hit with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "knowledge/rerank.h"

namespace command {
class AppHandle;
}

namespace knowledge {

struct KnowledgeAsk {
  std::string text;
  std::vector<float> embedding;
  uint64_t top_k = 8;
  float min_similarity = 0;
  std::vector<std::string> scope_paths;  // empty: the whole base
  std::optional<RerankerConfig> reranker;
};

// One hit, its content widened by its neighbours as the query returns it.
struct KnowledgeHit {
  std::string document_name;
  std::string content;
  float similarity = 0;
  std::optional<float> rerank_score;  // absent when not reranked
};

// Whether the vault settings row exists; the database's error text otherwise.
base::Result<bool> vault_configured(command::AppHandle& app);

// The hits best first, or the query's error text (a dimension mismatch, ...).
base::Result<std::vector<KnowledgeHit>> ask_knowledge_base(command::AppHandle& app, const KnowledgeAsk& ask);

// "资料{n}（来源：{document}，相似度：{percent}%）：\n{content}".
std::string knowledge_context_block(size_t number, const KnowledgeHit& hit);

}  // namespace knowledge
