#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <future>
#include <random>

#include "../peers/ai_peer.h"
#include "knowledge/embedding.h"
#include "knowledge/rerank.h"
#include "knowledge/retrieval.h"
#include "knowledge_app.h"

namespace {

using base::Json;
using namespace knowledge;

std::string header(const base::http::Request& r, const std::string& name) {
  for (const auto& h : r.headers)
    if (h.name == name) return h.value;
  return "<none>";
}

TEST(EmbeddingRules, UrlsHeadersAndBodies) {
  struct Case {
    const char* provider;
    const char* mode;
    const char* base_url;
    const char* key;
    const char* url;
    const char* auth;
    bool sends_dimensions;
  } cases[] = {
      {"ollama", "api", "127.0.0.1:11434", "", "http://127.0.0.1:11434/api/embed", "<none>", false},
      {"ollama", "api", "http://127.0.0.1:11434/api/", "", "http://127.0.0.1:11434/api/embed", "<none>", false},
      {"vllm", "api", "http://gpu:8000", "k", "http://gpu:8000/v1/embeddings", "Bearer k", false},
      {"custom", "api", "http://127.0.0.1:9000/v1", "", "http://127.0.0.1:9000/v1/embeddings", "<none>", false},
      {"custom", "api", "localhost:9000", "", "http://localhost:9000/v1/embeddings", "<none>", false},
      {"custom", "api", "http://127.0.0.1:11434", "", "http://127.0.0.1:11434/api/embed", "<none>", false},
      {"openai", "api", "https://api.openai.com/v1/", " k ", "https://api.openai.com/v1/embeddings", "Bearer  k ", true},
      {"openai", "api", "api.openai.com/v1/embeddings", "   ", "https://api.openai.com/v1/embeddings", "<none>", true},
      {"openai", "local", "box:1234/v1", "", "http://box:1234/v1/embeddings", "<none>", false},
      {"openai", "api", "https://h/v1///", "", "https://h/v1/embeddings", "<none>", true},
      {"openrouter", "api", "https://openrouter.ai/api", "k", "https://openrouter.ai/api/v1/embeddings", "Bearer k", true},
      {"openrouter", "api", "https://openrouter.ai", "k", "https://openrouter.ai/api/v1/embeddings", "Bearer k", true},
      {"zhipu", "api", "https://open.bigmodel.cn/api/paas/v4", "", "https://open.bigmodel.cn/api/paas/v4/embeddings", "",
       true},
      {"baidu", "api", "https://qianfan.baidubce.com/v2", "k", "https://qianfan.baidubce.com/v2/embeddings", "<none>",
       false},
      {"siliconflow", "api", "https://cloud.siliconflow.cn", "k", "https://cloud.siliconflow.cn/v1/embeddings",
       "Bearer k", true},
      // "/api" anywhere in the address (here in "//api.") keeps it as typed.
      {"siliconflow", "api", "https://api.siliconflow.cn", "k", "https://api.siliconflow.cn/embeddings", "Bearer k",
       true},
  };
  for (const auto& c : cases) {
    EmbeddingConfig config;
    config.provider = c.provider;
    config.mode = c.mode;
    config.base_url = c.base_url;
    config.api_key = c.key;
    config.model_name = "m";
    config.dimensions = 256;
    auto r = embedding_request(config, {"one"});
    EXPECT_EQ(r.url, c.url) << c.base_url;
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(header(r, "Authorization"), c.auth) << c.base_url;
    EXPECT_EQ(header(r, "Content-Type"), "application/json");
    Json body = *base::parse_json(r.body);
    EXPECT_EQ(body["input"], Json::array({"one"}));
    EXPECT_EQ(body.contains("dimensions"), c.sends_dimensions) << c.base_url;
  }
  EmbeddingConfig azure;
  azure.base_url = "https://res.openai.azure.com/openai/deployments/e";
  azure.model_name = "m";
  azure.dimensions = 8;
  EXPECT_EQ(*base::parse_json(embedding_request(azure, {"x"}).body), Json({{"input", {"x"}}}));
  EmbeddingConfig router;
  router.base_url = "https://openrouter.ai/api/v1";
  auto r = embedding_request(router, {"x"});
  EXPECT_EQ(header(r, "X-Title"), "Tessaline");
  EXPECT_NE(header(r, "HTTP-Referer"), "<none>");
}

TEST(RerankRules, UrlsHeadersAndBodies) {
  struct Case {
    const char* base_url;
    std::optional<std::string> path;
    const char* url;
  } cases[] = {
      {"  rr.example//", std::nullopt, "https://rr.example/rerank"},
      {"http://h:1", std::string("rerank"), "http://h:1/rerank"},
      {"http://h:1/", std::string("/v1/rerank"), "http://h:1/v1/rerank"},
      {"http://h:1", std::string(""), "http://h:1/rerank"},
  };
  for (const auto& c : cases) {
    RerankerConfig config;
    config.base_url = c.base_url;
    config.endpoint_path = c.path;
    EXPECT_EQ(rerank_request(config, "q", {"d"}, 1).url, c.url) << c.base_url;
  }
  RerankerConfig config;
  config.base_url = "http://h";
  config.schema = "Cohere";
  config.api_key = "  ";
  config.model_name = "rr";
  auto generic = rerank_request(config, "q", {std::string(5000, 'a'), "短"}, 2);
  EXPECT_EQ(header(generic, "Authorization"), "<none>");
  EXPECT_EQ(generic.timeout_ms, 12000);
  Json body = *base::parse_json(generic.body);
  EXPECT_FALSE(body.contains("return_documents"));
  EXPECT_EQ(body["documents"][0].get<std::string>().size(), 1200u);
  EXPECT_EQ(body["documents"][1], "短");
  EXPECT_EQ(body["top_n"], 2);
  EXPECT_EQ(body["model"], "rr");
  config.schema = "cohere";
  config.api_key = " k ";
  config.timeout_ms = 500;
  auto cohere = rerank_request(config, "q", {"d"}, 1);
  EXPECT_EQ(header(cohere, "Authorization"), "Bearer  k ");
  EXPECT_EQ(cohere.timeout_ms, 500);
  EXPECT_EQ(base::parse_json(cohere.body)->at("return_documents"), false);
}

TEST(RetrievalPieces, TermsScopesScoresAndBlocks) {
  EXPECT_EQ(fts_match_expression("BGP 邻居,OSPF"), R"("BGP" OR "邻居" OR "OSPF")");
  EXPECT_EQ(fts_match_expression(" , 、，\t"), "");
  EXPECT_EQ(fts_match_expression(R"(say "hi")"), R"("say" OR """hi""")");
  EXPECT_EQ(normalize_scope_paths({"根目录", " / ", "\\网络\\交换机\\ ", "a"}),
            (std::vector<std::string>{"网络/交换机", "a"}));
  EXPECT_FLOAT_EQ(cosine_similarity({1, 0}, {1, 1}), 1 / std::sqrt(2.0f));
  EXPECT_EQ(cosine_similarity({0, 0}, {1, 1}), 0);
  EXPECT_EQ(cosine_similarity({1, 0, 0}, {1, 0}), 0);
  EXPECT_EQ(cosine_similarity({}, {}), 0);
  KnowledgeSearchResult r;
  r.chunk.document_name = "doc.md";
  r.chunk.content = "text";
  for (auto [sim, shown] : {std::pair{0.8765f, "87"}, {-0.05f, "-5"}, {NAN, "0"}, {1e30f, "2147483647"}}) {
    r.similarity = sim;
    EXPECT_EQ(format_knowledge_context_block(2, r), std::string("资料2（来源：doc.md，相似度：") + shown + "%）：\ntext");
  }
}

class Retrieval : public knowledge_test::KnowledgeApp {
 protected:
  peers::AiPeer peer;

  void add(const std::string& rel, const std::vector<std::string>& texts, const std::vector<std::vector<float>>& vecs) {
    auto d = db();
    UploadDocumentRequest r;
    r.document_id = "obsidian:" + rel;
    r.document_name = rel;
    r.document_type = "md";
    r.upload_time = "t";
    r.folder_id = "";
    r.source_type = "obsidian";
    r.relative_path = rel;
    ASSERT_TRUE(upsert_knowledge_document(d, r).ok());
    ASSERT_TRUE(store_document_chunks(d, r.document_id, build_chunk_record(r.document_id, rel, "md", "t", "", texts, vecs))
                    .ok());
  }
  void fixture() {
    add("net/a.md", {"BGP neighbour down"}, {{1, 0, 0, 0}});
    add("net/b.md", {"OSPF area config"}, {{0.8f, 0.6f, 0, 0}});
    add("other/c.md", {"BGP route policy"}, {{0, 1, 0, 0}});
    add("ne_x/d.md", {"unrelated"}, {{0, 0, 1, 0}});
  }
  Json query(Json extra = Json::object()) {
    Json args = {{"queryText", "BGP"}, {"queryEmbedding", {1, 0, 0, 0}}, {"minSimilarity", 0}};
    for (auto& [k, v] : extra.items()) args[k] = v;
    return ok("query_knowledge_base", args);
  }
  static std::vector<std::string> ids(const Json& results) {
    std::vector<std::string> out;
    for (const auto& r : results) out.push_back(r["chunk"]["documentId"]);
    return out;
  }
  Json reranker(const std::string& schema, const std::string& base) {
    return {{"mode", "api"}, {"schema", schema}, {"apiKey", ""}, {"baseUrl", base}, {"endpointPath", ""},
            {"modelName", "rr"}, {"enabled", true}};
  }
};

TEST_F(Retrieval, FusesKeywordAndVectorScores) {
  EXPECT_EQ(query(), Json::array());  // an empty knowledge base
  fixture();
  auto d = db();
  auto hits = keyword_search_chunks(d, "BGP", std::nullopt, 20);
  ASSERT_TRUE(hits.ok());
  ASSERT_EQ(hits->size(), 2u);
  std::map<std::string, double> bm25;
  for (const auto& [id, s] : *hits) bm25[id] = s;
  const double lo = std::min(bm25.begin()->second, bm25.rbegin()->second);
  const double hi = std::max(bm25.begin()->second, bm25.rbegin()->second);
  auto kw = [&](const std::string& id) {
    return std::fabs(hi - lo) < 1e-9 ? 1.0f : static_cast<float>((hi - bm25.at(id)) / (hi - lo));
  };
  Json results = query();
  EXPECT_EQ(ids(results),
            (std::vector<std::string>{"obsidian:net/a.md", "obsidian:net/b.md", "obsidian:other/c.md", "obsidian:ne_x/d.md"}));
  EXPECT_FLOAT_EQ(results[0]["similarity"].get<float>(), 0.3f * kw("obsidian:net/a.md_chunk_0") + 0.7f);
  EXPECT_FLOAT_EQ(results[1]["similarity"].get<float>(), 0.7f * 0.8f);
  EXPECT_FLOAT_EQ(results[2]["similarity"].get<float>(), 0.3f * kw("obsidian:other/c.md_chunk_0"));
  EXPECT_TRUE(results[0]["rerankScore"].is_null());
  EXPECT_EQ(results[0]["chunk"]["content"], "BGP neighbour down");

  EXPECT_EQ(ids(query({{"topK", 1}})), (std::vector<std::string>{"obsidian:net/a.md"}));
  EXPECT_EQ(query({{"topK", 0}}), Json::array());
  // Nothing reaches the threshold: the plain cosine ranking instead.
  Json fallback = query({{"minSimilarity", 2.0}, {"topK", 2}});
  EXPECT_EQ(ids(fallback), (std::vector<std::string>{"obsidian:net/a.md", "obsidian:net/b.md"}));
  EXPECT_FLOAT_EQ(fallback[1]["similarity"].get<float>(), 0.8f);
}

TEST_F(Retrieval, ScopesMatchTheirFoldersExactly) {
  fixture();
  add("n%t/e.md", {"BGP percent"}, {{1, 0, 0, 0}});
  struct Case {
    Json scope;
    std::vector<std::string> want;
  } cases[] = {
      {{"net"}, {"obsidian:net/a.md", "obsidian:net/b.md"}},
      {{"\\net\\ "}, {"obsidian:net/a.md", "obsidian:net/b.md"}},
      {{"根目录", "other"}, {"obsidian:other/c.md"}},
      {{"ne_"}, {}},
      {{"n%t"}, {"obsidian:n%t/e.md"}},
      {{"n_t/e.md"}, {}},
      {{"NET"}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(query({{"scopePaths", c.scope}})), c.want) << c.scope;
  EXPECT_EQ(query({{"scopePaths", {"根目录"}}}).size(), 5u);
}

TEST_F(Retrieval, KeptVectorsFollowEveryChangeOfTheStore) {
  fixture();
  const auto before = ids(query());
  EXPECT_EQ(before.front(), "obsidian:net/a.md");
  add("net/z.md", {"BGP best"}, {{1, 0, 0, 0.001f}});  // a new chunk
  auto top2 = ids(query({{"topK", 2}}));
  std::sort(top2.begin(), top2.end());
  EXPECT_EQ(top2, (std::vector<std::string>{"obsidian:net/a.md", "obsidian:net/z.md"}));
  auto d = db();
  ASSERT_TRUE(delete_document_rows(d, "obsidian:net/a.md").ok());
  EXPECT_EQ(ids(query({{"topK", 1}})), (std::vector<std::string>{"obsidian:net/z.md"}));
  ASSERT_TRUE(d.exec("UPDATE knowledge_documents SET relative_path = 'moved/z.md' WHERE document_id = 'obsidian:net/z.md'")
                  .ok());
  EXPECT_EQ(ids(query({{"scopePaths", {"net"}}, {"topK", 1}})), (std::vector<std::string>{"obsidian:net/b.md"}));
  // The same ranking with and without the kept vectors.
  KnowledgeQuery q{"BGP", {0.5f, 0.5f, 0.1f, 0}, 10, 0.0f, std::nullopt, std::nullopt};
  VectorCache cache;
  auto cached = query_knowledge_base_impl(d, q, &cache, "k");
  auto plain = query_knowledge_base_impl(d, q);
  ASSERT_TRUE(cached.ok() && plain.ok());
  EXPECT_EQ(base::dump(base::write(*cached)), base::dump(base::write(*plain)));
}

TEST_F(Retrieval, KeptVectorsScoreExactlyAsTheRowsDo) {
  // Lengths that leave remainders, rows of another length among them, a
  // zero vector, and more rows than the pool.
  std::mt19937 rng(3);
  std::normal_distribution<float> normal(0, 1);
  for (int d = 0; d < 13; ++d) {
    std::vector<std::string> texts;
    std::vector<std::vector<float>> vecs;
    for (int c = 0; c < 3; ++c) {
      texts.push_back("BGP chunk " + std::to_string(d) + "-" + std::to_string(c));
      std::vector<float> v(d == 5 && c == 1 ? 36 : 37);
      for (auto& x : v) x = d == 7 && c == 2 ? 0.0f : normal(rng);
      vecs.push_back(std::move(v));
    }
    add("r/" + std::to_string(100 + d) + ".md", texts, vecs);
  }
  auto d = db();
  for (int run = 0; run < 3; ++run) {
    KnowledgeQuery q{run == 0 ? "BGP" : "none", std::vector<float>(37), 12, run == 2 ? 5.0f : 0.0f, std::nullopt,
                     std::nullopt};
    for (auto& x : q.embedding) x = normal(rng);
    VectorCache cache;
    auto cached = query_knowledge_base_impl(d, q, &cache, "k");
    auto plain = query_knowledge_base_impl(d, q);
    ASSERT_TRUE(cached.ok() && plain.ok());
    ASSERT_EQ(cached->size(), 12u);
    EXPECT_EQ(base::dump(base::write(*cached)), base::dump(base::write(*plain))) << run;
  }
}

TEST_F(Retrieval, KeptVectorsAreReadAgainOnlyForTheDocumentsWritten) {
  std::mt19937 rng(5);
  std::normal_distribution<float> normal(0, 1);
  auto d = db();
  auto note = [&](const std::string& id, const std::string& name, size_t chunks, float same = 0) {
    StoredNote n;
    n.row.document_id = id;
    n.row.document_name = name;
    n.row.document_type = "md";
    n.row.upload_time = "t";
    n.row.folder_id = "";
    n.row.relative_path = "p/" + id + ".md";
    std::vector<std::string> texts;
    std::vector<std::vector<float>> vecs;
    for (size_t c = 0; c < chunks; ++c) {
      texts.push_back(id + " chunk " + std::to_string(c));
      std::vector<float> v(8);
      for (auto& x : v) x = same != 0 ? same : normal(rng);
      vecs.push_back(std::move(v));
    }
    n.chunks = build_chunk_record(id, name, "md", "t", "", texts, vecs);
    return std::vector<StoredNote>{n};
  };
  for (int i = 0; i < 12; ++i)
    ASSERT_FALSE(store_notes(d, note("d" + std::to_string(i), "n" + std::to_string(i % 9), 3), nullptr).front());
  VectorCache cache;
  KnowledgeQuery q{"none", std::vector<float>(8), 40, 0.0f, std::nullopt, std::nullopt};
  for (auto& x : q.embedding) x = normal(rng);
  auto same_as_rows = [&](const std::string& step) {
    auto cached = query_knowledge_base_impl(d, q, &cache, "k");
    auto plain = query_knowledge_base_impl(d, q);
    ASSERT_TRUE(cached.ok() && plain.ok()) << step;
    EXPECT_EQ(base::dump(base::write(*cached)), base::dump(base::write(*plain))) << step;
  };
  same_as_rows("first");
  ASSERT_EQ(cache.reads().whole, 1u);

  struct Step {
    const char* name;
    std::function<void()> write;
    size_t documents;  // read again
  };
  const std::vector<Step> steps = {
      {"chunks replaced", [&] { ASSERT_FALSE(store_notes(d, note("d3", "n3", 2), nullptr).front()); }, 1},
      {"deleted", [&] { ASSERT_TRUE(delete_document_rows(d, "d5").ok()); }, 1},
      {"renamed by another writer",
       [&] { ASSERT_TRUE(d.exec("UPDATE knowledge_documents SET document_name = 'n0' WHERE document_id = 'd7'").ok()); },
       1},
      {"moved", [&] {
         ASSERT_TRUE(d.exec("UPDATE knowledge_documents SET relative_path = 'q/d8.md' WHERE document_id = 'd8'").ok());
         q.scope_paths = std::vector<std::string>{"p"};
       }, 1},
      // Equal vectors under one name: ties in the same order both ways.
      {"ties", [&] {
         q.scope_paths.reset();
         for (const char* id : {"t2", "t1"}) ASSERT_FALSE(store_notes(d, note(id, "n1", 2, 0.5f), nullptr).front());
         std::fill(q.embedding.begin(), q.embedding.end(), 0.5f);
       }, 2},
      {"unchanged", [] {}, 0},
  };
  size_t documents = 0;
  for (const auto& step : steps) {
    step.write();
    same_as_rows(step.name);
    documents += step.documents;
    EXPECT_EQ(cache.reads().whole, 1u) << step.name;
    EXPECT_EQ(cache.reads().documents, documents) << step.name;
  }
  // A chunk another writer inserted without a log entry: everything again.
  ASSERT_TRUE(d.exec("INSERT INTO knowledge_chunks (id, document_id, chunk_index, content, embedding) "
                     "VALUES ('stray', 'd1', 9, 'stray', '[1,1,1,1,1,1,1,1]')")
                  .ok());
  same_as_rows("unlogged insert");
  EXPECT_EQ(cache.reads().whole, 2u);
}

// Forty candidates, every other one stored with values beyond a float's
// range (read back as infinities, so its cosine is no number): such a chunk
// ranks below every real one on each path, with and without the kept
// vectors, in the fused ranking and in the plain-cosine fallback, and every
// score answered is a number.
TEST_F(Retrieval, ChunksWithInfiniteValuesRankLast) {
  std::vector<std::string> good;
  for (int k = 0; k < 40; ++k) {
    char name[16];
    std::snprintf(name, sizeof name, "r/%02d.md", k);
    add(name, {"BGP note"}, {{1, 0.02f * static_cast<float>(k), 0, 0}});
    if (k % 2 == 0) good.push_back(std::string("obsidian:") + name);
  }
  {
    auto d = db();
    ASSERT_TRUE(d.exec("UPDATE knowledge_chunks SET embedding = '[1e39,1e39,-1e39,1e39]', embedding_blob = NULL "
                       "WHERE CAST(substr(document_id, 12, 2) AS INTEGER) % 2 = 1")
                    .ok());
  }
  const std::vector<std::string> best10(good.begin(), good.begin() + 10);
  for (const bool cached : {false, true}) {
    for (const float min_similarity : {0.0f, 2.0f}) {
      SCOPED_TRACE(std::string(cached ? "kept vectors" : "rows") + (min_similarity > 1 ? ", fallback" : ""));
      auto d = db();
      KnowledgeQuery q{"BGP", {1, 0, 0, 0}, 10, min_similarity, std::nullopt, std::nullopt};
      VectorCache cache;
      auto results = query_knowledge_base_impl(d, q, cached ? &cache : nullptr, "k");
      ASSERT_TRUE(results.ok()) << results.error();
      std::vector<std::string> got;
      for (const auto& r : *results) {
        got.push_back(r.chunk.document_id);
        EXPECT_TRUE(std::isfinite(r.similarity)) << r.chunk.document_id;
      }
      EXPECT_EQ(got, best10);
      for (size_t i = 1; i < results->size(); ++i) EXPECT_GE((*results)[i - 1].similarity, (*results)[i].similarity);
    }
  }
  // All forty through the command, the bad ones last in the fallback.
  Json all = query({{"topK", 40}, {"minSimilarity", 2.0}});
  ASSERT_EQ(all.size(), 40u);
  const std::vector<std::string> order = ids(all);
  EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 20), good);
  for (const auto& r : all) EXPECT_TRUE(r["similarity"].is_number()) << r["chunk"]["documentId"];
}

TEST_F(Retrieval, RefusesAQueryVectorOfAnotherLength) {
  fixture();
  EXPECT_EQ(fails("query_knowledge_base", {{"queryText", "BGP"}, {"queryEmbedding", {1, 0, 0}}}),
            "查询向量维度(3)与知识库向量维度(4)不一致，请使用相同的 Embedding 模型重新向量化或切换检索模型。");
}

TEST_F(Retrieval, RerankersReorderAndAFailingOneIsIgnored) {
  fixture();
  const std::vector<std::string> plain = ids(query());
  const std::vector<std::string> reversed(plain.rbegin(), plain.rend());
  peer.configure({{"rerank_reverse", true}});
  for (const char* style : {"cohere", "jina", "generic"}) {
    peer.configure({{"rerank_style", style}});
    Json results = query({{"rerankerConfig", reranker(style, peer.url(""))}});
    EXPECT_EQ(ids(results), reversed) << style;
    EXPECT_FLOAT_EQ(results[0]["rerankScore"].get<float>(), 1.0f) << style;
    EXPECT_FLOAT_EQ(results[0]["similarity"].get<float>(), 0.0f) << style;  // d's fused score
  }
  for (const auto& r : peer.requests()) EXPECT_EQ(r["path"], "/rerank");
  Json cohere_body = *base::parse_json(peer.requests()[0]["body"].get<std::string>());
  EXPECT_EQ(cohere_body["return_documents"], false);
  EXPECT_EQ(cohere_body["top_n"], 4);

  Json down = reranker("cohere", "http://127.0.0.1:1");
  Json results = query({{"rerankerConfig", down}});
  EXPECT_EQ(ids(results), plain);
  for (const auto& r : results) EXPECT_TRUE(r["rerankScore"].is_null());
  peer.script("/rerank", Json::array({{{"json", {{"results", {{{"index", 9}, {"relevance_score", 1}}}}}}}}));
  EXPECT_EQ(query({{"rerankerConfig", reranker("cohere", peer.url(""))}}), Json::array());
  Json off = reranker("cohere", peer.url(""));
  off["enabled"] = false;
  EXPECT_EQ(ids(query({{"rerankerConfig", off}})), plain);
}

// Queries whose reranker never answers wait without a pool thread: more of
// them than the pool has threads all reach the service, the pool stays free
// and another query answers. A reranker's own time limit still ends its
// query, with the plain ranking.
TEST_F(Retrieval, QueriesWaitingOnTheRerankerHoldNoPoolThread) {
  fixture();
  const std::vector<std::string> plain = ids(query());
  knowledge_test::SilentService silent;
  Json slow = reranker("cohere", silent.url());
  slow["timeoutMs"] = 600000;
  Json args = {{"queryText", "BGP"}, {"queryEmbedding", {1, 0, 0, 0}}, {"minSimilarity", 0}, {"rerankerConfig", slow}};
  const size_t waiting = app::TestApp::kBlockingThreads + 4;
  std::vector<std::future<command::Answer>> answers;
  for (size_t i = 0; i < waiting; ++i) {
    auto answer = std::make_shared<std::promise<command::Answer>>();
    answers.push_back(answer->get_future());
    ASSERT_TRUE(app.dispatcher().invoke(app, "query_knowledge_base", std::make_shared<const Json>(args),
                                        [answer](command::Answer a) { answer->set_value(std::move(a)); }));
  }
  ASSERT_TRUE(eventually([&] { return silent.accepted() == waiting; })) << silent.accepted();
  EXPECT_TRUE(knowledge_test::blocking_pool_free(app));
  EXPECT_EQ(ids(query()), plain);
  Json quick = slow;
  quick["timeoutMs"] = 200;
  Json timed_out = query({{"rerankerConfig", quick}});
  EXPECT_EQ(ids(timed_out), plain);
  for (const auto& r : timed_out) EXPECT_TRUE(r["rerankScore"].is_null());
  for (auto& a : answers) EXPECT_EQ(a.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
}

TEST_F(Retrieval, WidensHitsWithTheirNeighbours) {
  add("doc.md", {" first ", "second", "  ", "fourth"}, {{1, 0}, {0, 1}, {0, 1}, {0, 1}});
  add("long.md", {std::string(3000, 'x'), "tail"}, {{0.9f, 0.1f}, {0, 1}});
  auto d = db();
  auto chunks = load_document_chunks(d, "obsidian:doc.md");
  ASSERT_TRUE(chunks.ok());
  const std::string sep = "\n\n--- 相邻片段 ---\n\n";
  EXPECT_EQ(expand_with_neighbour_chunks(d, (*chunks)[0]).content, "first" + sep + "second");
  EXPECT_EQ(expand_with_neighbour_chunks(d, (*chunks)[1]).content, "first" + sep + "second");
  EXPECT_EQ(expand_with_neighbour_chunks(d, (*chunks)[3]).content, "fourth");
  auto longer = load_document_chunks(d, "obsidian:long.md");
  EXPECT_EQ(expand_with_neighbour_chunks(d, (*longer)[0]).content, std::string(2400, 'x'));
  KnowledgeChunk stranger = (*chunks)[0];
  stranger.id = "gone";
  EXPECT_EQ(expand_with_neighbour_chunks(d, stranger).content, " first ");
}

}  // namespace
