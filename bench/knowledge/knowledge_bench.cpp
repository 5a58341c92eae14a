// Token counting throughput against the npm reference encoders (same run,
// same texts, counts compared), and chunking plus storing a Markdown corpus.
//
//   knowledge_bench [--seconds S] [--corpus-mb N] [--markdown-mb M]
// Needs node and tools/cl100k/node_modules (scripts/install-deps).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "base/json.h"
#include "corpus.h"
#include "knowledge/chunk_record.h"
#include "knowledge/chunker.h"
#include "knowledge/store.h"
#include "knowledge/tokenizer.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

std::filesystem::path source_dir() {
  if (const char* s = std::getenv("TESS_SOURCE_DIR")) return s;
#ifdef TESS_SOURCE_DIR_DEFAULT
  return TESS_SOURCE_DIR_DEFAULT;
#else
  return ".";
#endif
}

std::string run_node_bench(const std::filesystem::path& file, double seconds) {
  auto script = source_dir() / "tools" / "cl100k" / "reference.mjs";
  std::string cmd = "node '" + script.string() + "' bench '" + file.string() + "' " + std::to_string(seconds);
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (::pclose(p) != 0) out.clear();
  }
  return out;
}

struct Mine {
  size_t tokens = 0;
  double mb_per_sec = 0;
};

Mine time_count(const knowledge::Tokenizer& tok, const std::string& text, double budget) {
  Mine m;
  m.tokens = tok.count(text);  // warm up
  int runs = 0;
  auto t0 = Clock::now();
  double elapsed = 0;
  while (runs < 1000 && (runs < 3 || elapsed < budget)) {
    m.tokens = tok.count(text);
    ++runs;
    elapsed = seconds_since(t0);
  }
  m.mb_per_sec = static_cast<double>(text.size()) * runs / (1024.0 * 1024.0) / elapsed;
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 2.0;
  size_t corpus_mb = 2, markdown_mb = 10;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--seconds") seconds = std::atof(argv[i + 1]);
    else if (a == "--corpus-mb") corpus_mb = static_cast<size_t>(std::atoi(argv[i + 1]));
    else if (a == "--markdown-mb") markdown_mb = static_cast<size_t>(std::atoi(argv[i + 1]));
  }
  auto tok = knowledge::shared_tokenizer();
  if (!tok.ok()) {
    std::cerr << "tokenizer: " << tok.error() << "\n";
    return 1;
  }
  auto work = std::filesystem::temp_directory_path() / ("tess-knowledge-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(work);

  bool all_equal = true, all_fast = true;
  std::printf("Token counting, cl100k_base (MB/s; counts must match)\n");
  std::printf("%-8s %10s %10s %12s %14s %14s %8s\n", "corpus", "tokens", "core", "tiktoken", "js-tiktoken",
              "gpt-tokenizer", "ratio");
  struct Corpus {
    const char* name;
    std::string text;
  };
  std::vector<Corpus> corpora = {{"english", knowledge_bench::english_corpus(corpus_mb << 20)},
                                 {"chinese", knowledge_bench::chinese_corpus(corpus_mb << 20)},
                                 {"code", knowledge_bench::code_corpus(corpus_mb << 20)}};
  for (auto& c : corpora) {
    auto file = work / (std::string(c.name) + ".txt");
    std::ofstream(file, std::ios::binary) << c.text;
    Mine mine = time_count(**tok, c.text, seconds);
    std::string ref_text = run_node_bench(file, seconds);
    auto ref = base::parse_json(ref_text);
    if (!ref.ok() || !ref->is_object()) {
      std::fprintf(stderr, "reference encoders did not run (node and tools/cl100k/node_modules needed)\n");
      std::filesystem::remove_all(work);
      return 1;
    }
    double fastest = 0;
    double speeds[3] = {0, 0, 0};
    int k = 0;
    for (const char* name : {"tiktoken", "js-tiktoken", "gpt-tokenizer"}) {
      const auto& r = (*ref)[name];
      speeds[k++] = r["mbPerSec"].get<double>();
      fastest = std::max(fastest, r["mbPerSec"].get<double>());
      if (r["tokens"].get<size_t>() != mine.tokens) {
        all_equal = false;
        std::printf("  count differs from %s: %zu vs %zu\n", name, r["tokens"].get<size_t>(), mine.tokens);
      }
    }
    double ratio = mine.mb_per_sec / fastest;
    if (ratio < 3.0) all_fast = false;
    std::printf("%-8s %10zu %10.1f %12.1f %14.1f %14.1f %7.1fx\n", c.name, mine.tokens, mine.mb_per_sec, speeds[0],
                speeds[1], speeds[2], ratio);
  }
  std::printf("counts identical: %s; at least 3x the fastest reference: %s\n\n", all_equal ? "yes" : "NO",
              all_fast ? "yes" : "NO");

  // Chunking plus storing (dummy 384-dimension vectors: no embedding service).
  auto docs = knowledge_bench::markdown_documents(markdown_mb << 20, 20 << 10);
  size_t bytes = 0;
  for (auto& d : docs) bytes += d.size();
  auto db = knowledge::open_knowledge_db_in(work / "data");
  if (!db.ok()) {
    std::fprintf(stderr, "open: %s\n", db.error().c_str());
    return 1;
  }
  size_t chunks_total = 0;
  double chunk_s = 0, store_s = 0;
  for (size_t i = 0; i < docs.size(); ++i) {
    auto t0 = Clock::now();
    auto texts = knowledge::chunk_document_text(docs[i], 400, 60);
    chunk_s += seconds_since(t0);
    std::vector<std::vector<float>> vecs(texts.size(), std::vector<float>(384, 0.125f));
    chunks_total += texts.size();
    auto t1 = Clock::now();
    knowledge::UploadDocumentRequest req;
    req.document_id = "bench-" + std::to_string(i);
    req.document_name = req.document_id + ".md";
    req.document_type = "md";
    req.upload_time = "2026-12-15T00:00:00+00:00";
    req.folder_id = "bench";
    auto records = knowledge::build_chunk_record(req.document_id, req.document_name, "md", req.upload_time,
                                                 req.folder_id, std::move(texts), std::move(vecs));
    auto up = knowledge::upsert_knowledge_document(*db, req);
    auto st = up.ok() ? knowledge::store_document_chunks(*db, req.document_id, records) : up;
    if (!st.ok()) {
      std::fprintf(stderr, "store: %s\n", st.error().c_str());
      return 1;
    }
    store_s += seconds_since(t1);
  }
  double total_s = chunk_s + store_s;
  std::printf("Chunking + storing %.1f MB of Markdown: %zu documents, %zu chunks\n", bytes / 1048576.0, docs.size(),
              chunks_total);
  std::printf("  chunking %.2f s, storing %.2f s: %.1f documents/s, %.1f chunks/s (%.1f MB/s)\n", chunk_s, store_s,
              docs.size() / total_s, chunks_total / total_s, bytes / 1048576.0 / total_s);

  // Chunking time of unspaced Chinese grows linearly with its size.
  std::printf("\nChunking unspaced Chinese (one paragraph, sentences of 20 characters):\n");
  for (size_t kb : {256, 512, 1024}) {
    std::string zh;
    while (zh.size() < kb * 1024) zh += "网络设备配置变更需要审批后执行并记录结果。";
    auto t0 = Clock::now();
    auto chunks = knowledge::chunk_document_text(zh, 400, 60);
    double s = seconds_since(t0);
    std::printf("  %5zu KiB: %.3f s (%.1f MB/s), %zu chunk(s)\n", kb, s, kb / 1024.0 / s, chunks.size());
  }
  std::filesystem::remove_all(work);
  return all_equal ? 0 : 1;
}
