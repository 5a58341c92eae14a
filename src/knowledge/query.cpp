#include "knowledge/query.h"

#include "command/app_handle.h"
#include "knowledge/retrieval.h"
#include "knowledge/store.h"

namespace knowledge {

base::Result<bool> vault_configured(command::AppHandle& app) {
  TESS_ASSIGN(auto db, open_knowledge_db(app));
  TESS_ASSIGN(auto settings, load_source_settings(db, "obsidian"));
  return settings.has_value();
}

base::Result<std::vector<KnowledgeHit>> ask_knowledge_base(command::AppHandle& app, const KnowledgeAsk& ask) {
  TESS_ASSIGN(auto dir, app.data_dir());
  TESS_ASSIGN(auto db, open_knowledge_db(app));
  KnowledgeQuery q{ask.text, ask.embedding, ask.top_k, ask.min_similarity, ask.scope_paths, ask.reranker};
  TESS_ASSIGN(auto results, query_knowledge_base_impl(db, q, &app.state<VectorCache>(), dir.string()));
  std::vector<KnowledgeHit> hits;
  hits.reserve(results.size());
  for (auto& r : results)
    hits.push_back({std::move(r.chunk.document_name), std::move(r.chunk.content), r.similarity, r.rerank_score});
  return hits;
}

std::string knowledge_context_block(size_t number, const KnowledgeHit& hit) {
  KnowledgeSearchResult r;
  r.chunk.document_name = hit.document_name;
  r.chunk.content = hit.content;
  r.similarity = hit.similarity;
  return format_knowledge_context_block(number, r);
}

}  // namespace knowledge
