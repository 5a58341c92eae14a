// Knowledge query and ingestion figures, each against a baseline measured in
// the same run:
//  1. a query over N chunks of D-dimensional vectors (default 100,000 x 1,024)
//     against the time to read those vectors from memory once;
//  2. storing 10 MB of Markdown chunks the old way (one synced commit per
//     note, keyword rows found by reading the whole index, vectors written
//     as built JSON arrays; reproduced here) and the way the vault
//     synchronisation stores now;
//  3. synchronising a vault of 5,000 notes with the loopback embedding peer
//     (tests/peers/ai_peers.py), notes/s and the share spent storing.
//
//   knowledge_jobs_bench [--chunks N] [--dims D] [--runs R] [--notes M] [--store-runs S]
//                        [--only query|store|sync|store-new]
// (store-new: the store now without the old one, for quick comparisons)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "../../tests/peers/ai_peer.h"
#include "app/test_dispatch.h"
#include "corpus.h"
#include "knowledge/chunk_record.h"
#include "knowledge/chunker.h"
#include "knowledge/ingest.h"
#include "knowledge/retrieval.h"
#include "knowledge/store.h"
#include "knowledge/tokenizer.h"
#include "knowledge/vault.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

knowledge::UploadDocumentRequest doc_row(const std::string& id) {
  knowledge::UploadDocumentRequest r;
  r.document_id = id;
  r.document_name = id + ".md";
  r.document_type = "md";
  r.upload_time = "2026-12-16T00:00:00+00:00";
  r.folder_id = "bench";
  r.source_type = "obsidian";
  r.relative_path = "bench/" + id + ".md";
  return r;
}

void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

void query_figures(const fs::path& dir, size_t chunks, size_t dims, int runs) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> uni(-1, 1);
  auto db = knowledge::open_knowledge_db_in(dir);
  if (!db.ok()) fail(db.error());
  const size_t per_doc = 100;
  std::printf("Query over %zu chunks of %zu-dimensional vectors\n", chunks, dims);
  auto t_fill = Clock::now();
  for (size_t d = 0; d * per_doc < chunks; ++d) {
    const std::string id = "doc-" + std::to_string(d);
    std::vector<std::string> texts;
    std::vector<std::vector<float>> vecs;
    for (size_t i = 0; i < per_doc && d * per_doc + i < chunks; ++i) {
      texts.push_back("chunk " + std::to_string(i) + (rng() % 50 == 0 ? " bgp neighbour state" : " interface notes"));
      std::vector<float> v(dims);
      for (auto& x : v) x = uni(rng);
      vecs.push_back(std::move(v));
    }
    std::vector<knowledge::StoredNote> note(1);
    note[0].row = doc_row(id);
    note[0].chunks = knowledge::build_chunk_record(id, note[0].row.document_name, "md", note[0].row.upload_time,
                                                   "bench", texts, vecs);
    if (auto failure = knowledge::store_notes(*db, note, nullptr).front()) fail(failure->error);
  }
  std::printf("  filled in %.1f s\n", seconds_since(t_fill));

  knowledge::KnowledgeQuery q;
  q.text = "bgp neighbour";
  q.embedding.resize(dims);
  for (auto& x : q.embedding) x = uni(rng);
  q.min_similarity = 0.0f;
  knowledge::VectorCache cache;
  auto t_cold = Clock::now();
  auto cold = knowledge::query_knowledge_base_impl(*db, q, &cache, dir.string());
  if (!cold.ok()) fail(cold.error());
  const double cold_s = seconds_since(t_cold);

  // The floor: one pass over the same number of floats in memory. Floor and
  // query runs alternate, so a change of load on the machine falls on both.
  std::vector<float> flat(chunks * dims);
  for (auto& x : flat) x = uni(rng);
  std::vector<double> floor_s, warm_s;
  volatile float sink = 0;
  for (int r = 0; r < runs; ++r) {
    auto t0 = Clock::now();
    float acc[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    for (size_t i = 0; i + 8 <= flat.size(); i += 8)
      for (int j = 0; j < 8; ++j) acc[j] += flat[i + j];
    sink = sink + acc[0] + acc[7];
    floor_s.push_back(seconds_since(t0));
    t0 = Clock::now();
    auto res = knowledge::query_knowledge_base_impl(*db, q, &cache, dir.string());
    if (!res.ok() || res->size() != 5) fail("query failed");
    warm_s.push_back(seconds_since(t0));
  }
  flat.clear();
  flat.shrink_to_fit();
  // A note stored after the vectors were kept: the next query reads that
  // note's rows again, not all of them.
  std::vector<double> after_write_s;
  for (int r = 0; r < 3; ++r) {
    std::vector<knowledge::StoredNote> note(1);
    note[0].row = doc_row("written-" + std::to_string(r));
    std::vector<std::vector<float>> vecs(per_doc, std::vector<float>(dims));
    for (auto& v : vecs)
      for (auto& x : v) x = uni(rng);
    note[0].chunks = knowledge::build_chunk_record(note[0].row.document_id, note[0].row.document_name, "md", "t",
                                                   "bench", std::vector<std::string>(per_doc, "a written note"), vecs);
    if (auto failure = knowledge::store_notes(*db, note, nullptr).front()) fail(failure->error);
    auto t0 = Clock::now();
    auto res = knowledge::query_knowledge_base_impl(*db, q, &cache, dir.string());
    if (!res.ok()) fail(res.error());
    after_write_s.push_back(seconds_since(t0));
  }
  if (cache.reads().whole != 1) fail("a write made the query read every vector again");
  auto t_plain = Clock::now();
  auto plain = knowledge::query_knowledge_base_impl(*db, q);
  const double plain_s = seconds_since(t_plain);
  if (!plain.ok() || plain->size() != cold->size()) fail("uncached query failed");
  for (size_t i = 0; i < plain->size(); ++i)
    if ((*plain)[i].chunk.id != (*cold)[i].chunk.id) fail("cached and uncached rankings differ");
  const double floor_m = median(floor_s), warm_m = median(warm_s);
  std::printf("  memory floor (one read of %.0f MB): median %.1f ms over %d runs\n",
              chunks * dims * 4 / 1048576.0, floor_m * 1e3, runs);
  std::printf("  query: median %.1f ms over %d runs = %.2fx the floor (target within 2x)\n", warm_m * 1e3, runs,
              warm_m / floor_m);
  std::printf("  first query (vectors read into memory): %.0f ms; without the cache: %.0f ms (same ranking)\n",
              cold_s * 1e3, plain_s * 1e3);
  std::printf("  first query after a note of %zu chunks is stored: median %.1f ms over 3 writes\n\n", per_doc,
              median(after_write_s) * 1e3);
}

// Notes of the Markdown corpus chunked as the vault synchronisation chunks
// them, with vectors like a model's (random values with all their digits,
// so their text form costs what it does).
std::vector<knowledge::StoredNote> corpus_notes(size_t& bytes, double& chunk_s) {
  auto docs = knowledge_bench::markdown_documents(10u << 20, 2u << 10);
  auto tok = knowledge::shared_tokenizer();
  std::mt19937 rng(11);
  std::normal_distribution<float> normal(0, 0.05f);
  std::vector<knowledge::StoredNote> out;
  bytes = 0;
  chunk_s = 0;
  for (size_t i = 0; i < docs.size(); ++i) {
    bytes += docs[i].size();
    auto t0 = Clock::now();
    std::vector<std::string> texts;
    knowledge::StoredNote note;
    for (auto& c : knowledge::chunk_document_counted(docs[i], 400, 60, tok.ok() ? *tok : nullptr)) {
      texts.push_back(std::move(c.text));
      if (c.tokens) note.token_counts.push_back(*c.tokens);
    }
    chunk_s += seconds_since(t0);
    std::vector<std::vector<float>> vecs(texts.size(), std::vector<float>(384));
    for (auto& v : vecs)
      for (auto& x : v) x = normal(rng);
    const std::string id = "note-" + std::to_string(i);
    note.row = doc_row(id);
    note.chunks = knowledge::build_chunk_record(id, id + ".md", "md", "t", "bench", std::move(texts), std::move(vecs));
    out.push_back(std::move(note));
  }
  return out;
}

// The store as it was: a rollback journal synced in full, one commit per
// note, the note's keyword index rows found by reading the whole index, and
// each vector written as a JSON array built value by value.
void store_the_old_way(base::Db& db, const std::vector<knowledge::KnowledgeChunk>& chunks,
                       const knowledge::Tokenizer* t) {
  const std::string& id = chunks.front().document_id;
  auto tx = base::Transaction::begin(db);
  if (!tx.ok()) fail(tx.error());
  if (!knowledge::upsert_knowledge_document(db, doc_row(id)).ok()) fail("upsert");
  for (const char* sql : {"DELETE FROM knowledge_chunks WHERE document_id = ?1",
                          "DELETE FROM knowledge_chunks_fts WHERE document_id = ?1"}) {
    auto st = db.prepare(sql);
    if (!st.ok()) fail(st.error());
    st->bind(1, id);
    if (!st->run().ok()) fail("delete");
  }
  auto insert = db.prepare("INSERT INTO knowledge_chunks (id, document_id, chunk_index, content, embedding, "
                           "token_count, embedding_blob, metadata_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  auto index = db.prepare("INSERT INTO knowledge_chunks_fts (id, document_id, content) VALUES (?1, ?2, ?3)");
  if (!insert.ok() || !index.ok()) fail("prepare");
  for (const auto& c : chunks) {
    const std::string embedding = base::dump(base::write(c.embedding));
    const std::string metadata = base::dump(base::write(c.metadata));
    const std::string blob = knowledge::pack_embedding(c.embedding.values);
    (void)insert->reset();
    insert->bind(1, c.id).bind(2, c.document_id).bind(3, static_cast<int64_t>(c.chunk_index)).bind(4, c.content)
        .bind(5, embedding).bind(6, static_cast<int64_t>(t ? t->count(c.content) : c.content.size() / 3))
        .bind_blob(7, blob.data(), blob.size()).bind(8, metadata);
    if (!insert->run().ok()) fail("insert");
    (void)index->reset();
    index->bind(1, c.id).bind(2, c.document_id).bind(3, c.content);
    if (!index->run().ok()) fail("index");
  }
  if (!tx->commit().ok()) fail("commit");
}

void storing_figures(const fs::path& dir, int runs, bool with_old) {
  size_t bytes = 0;
  double chunk_s = 0;
  auto notes = corpus_notes(bytes, chunk_s);
  size_t chunks = 0;
  for (auto& n : notes) chunks += n.chunks.size();
  auto tok = knowledge::shared_tokenizer();
  const knowledge::Tokenizer* t = tok.ok() ? *tok : nullptr;
  std::printf("Storing %.1f MB of Markdown: %zu notes, %zu chunks of 384-dimensional vectors (chunking took %.2f s)\n",
              bytes / 1048576.0, notes.size(), chunks, chunk_s);
  // The vault synchronisation's batches: notes until one of its limits.
  std::vector<std::vector<knowledge::StoredNote>> batches(1);
  size_t batch_chunks = 0;
  for (const auto& n : notes) {
    if (batches.back().size() >= knowledge::kNotesPerStore || batch_chunks >= knowledge::kChunksPerStore) {
      batches.emplace_back();
      batch_chunks = 0;
    }
    batches.back().push_back(n);
    batch_chunks += n.chunks.size();
  }

  std::vector<double> old_runs, new_runs;
  for (int r = 0; r < runs; ++r) {
    const fs::path old_dir = dir / ("old-" + std::to_string(r)), new_dir = dir / ("new-" + std::to_string(r));
    if (with_old) {
      // SQLite's defaults: 4 KB pages, a rollback journal synced in full.
      fs::create_directories(old_dir);
      {
        auto raw = base::Db::open(old_dir / "knowledge.db");
        if (!raw.ok() || !raw->exec("PRAGMA page_size=4096; CREATE TABLE page_size_set (x); DROP TABLE page_size_set")
                             .ok())
          fail("old layout");
      }
      auto old_db = knowledge::open_knowledge_db_in(old_dir);
      if (!old_db.ok()) fail("open failed");
      if (!old_db->exec("PRAGMA journal_mode=DELETE").ok() || !old_db->exec("PRAGMA synchronous=FULL").ok() ||
          !old_db->exec("PRAGMA cache_size=-2000").ok() || !old_db->exec("PRAGMA wal_autocheckpoint=1000").ok())
        fail("pragmas");
      auto t_old = Clock::now();
      for (auto& note : notes) store_the_old_way(*old_db, note.chunks, t);
      old_runs.push_back(seconds_since(t_old));
    }
    // As the vault synchronisation stores.
    auto new_db = knowledge::open_knowledge_db_in(new_dir);
    if (!new_db.ok()) fail("open failed");
    auto t_new = Clock::now();
    for (const auto& batch : batches)
      for (const auto& outcome : knowledge::store_notes(*new_db, batch, t))
        if (outcome) fail(outcome->error);
    new_runs.push_back(seconds_since(t_new));
    fs::remove_all(old_dir);
    fs::remove_all(new_dir);
  }
  const double new_m = median(new_runs);
  if (!with_old) {
    std::printf("  the store now: median %.2f s over %d runs (%zu transactions)\n\n", new_m, runs, batches.size());
    return;
  }
  const double old_m = median(old_runs);
  std::printf("  the old store (synced commit per note): median %.2f s; the store now: median %.2f s over %d runs "
              "= %.1fx faster (target at least 10x)\n\n",
              old_m, new_m, runs, old_m / new_m);
}

void sync_figures(const fs::path& vault, size_t notes) {
  peers::AiPeer peer;
  app::TestApp app;
  std::mt19937 rng(3);
  // Notes of about 2 KB; the generator runs a little long, so ask for more.
  auto docs = knowledge_bench::markdown_documents(notes * 4096, 2048);
  for (size_t i = 0; i < docs.size() && i < notes; ++i) {
    fs::path p = vault / ("folder-" + std::to_string(i % 50)) / ("note-" + std::to_string(i) + ".md");
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << docs[i];
  }
  auto db = knowledge::open_knowledge_db(app);
  if (!db.ok()) fail(db.error());
  knowledge::SetObsidianVaultConfigRequest cfg;
  cfg.vault_root = vault.string();
  if (!knowledge::set_obsidian_vault_config_impl(*db, cfg).ok()) fail("config");
  knowledge::EmbeddingConfig ec;
  ec.provider = "ollama";
  ec.base_url = "127.0.0.1:" + std::to_string(peer.http_port());
  ec.model_name = "bench";
  knowledge::SyncTimings timings;
  auto t0 = Clock::now();
  auto report = knowledge::sync_obsidian_vault_impl(app, ec, std::nullopt, &timings);
  const double total = seconds_since(t0);
  if (!report.ok()) fail(report.error());
  std::printf("Vault synchronisation of %llu notes with the loopback embedding peer\n",
              static_cast<unsigned long long>(report->total_notes));
  std::printf("  %.1f s: %.0f notes/s; reading and chunking %.0f%%, embedding requests %.0f%%, storing %.0f%%\n",
              total, report->indexed_notes / total, 100 * timings.reading_s / total,
              100 * timings.embedding_s / total, 100 * timings.storing_s / total);
  t0 = Clock::now();
  auto again = knowledge::sync_obsidian_vault_impl(app, ec, std::nullopt, &timings);
  if (!again.ok() || again->skipped_notes != report->total_notes) fail("second run");
  std::printf("  a second run over the unchanged vault: %.1f s\n", seconds_since(t0));
}

}  // namespace

int main(int argc, char** argv) {
  size_t chunks = 100000, dims = 1024, notes = 5000;
  int runs = 15, store_runs = 3;
  std::string only;  // query, store, store-new or sync: that part alone
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--chunks") chunks = std::strtoul(argv[i + 1], nullptr, 10);
    else if (a == "--dims") dims = std::strtoul(argv[i + 1], nullptr, 10);
    else if (a == "--runs") runs = std::atoi(argv[i + 1]);
    else if (a == "--notes") notes = std::strtoul(argv[i + 1], nullptr, 10);
    else if (a == "--store-runs") store_runs = std::atoi(argv[i + 1]);
    else if (a == "--only") only = argv[i + 1];
  }
  const fs::path work = fs::temp_directory_path() / ("tess-knowledge-jobs-bench-" + std::to_string(::getpid()));
  fs::create_directories(work);
  if (only.empty() || only == "query") query_figures(work / "query", chunks, dims, runs);
  if (only.empty() || only == "store") storing_figures(work / "store", store_runs, true);
  if (only == "store-new") storing_figures(work / "store", store_runs, false);
  if (only.empty() || only == "sync") sync_figures(work / "vault", notes);
  fs::remove_all(work);
  return 0;
}
