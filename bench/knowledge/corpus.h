// Deterministic benchmark corpora: English prose, Chinese, source code and
// device configuration, and Markdown documents.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace knowledge_bench {

std::string english_corpus(size_t bytes);
std::string chinese_corpus(size_t bytes);
std::string code_corpus(size_t bytes);
// Markdown documents of about `doc_bytes` each, `total_bytes` in all.
std::vector<std::string> markdown_documents(size_t total_bytes, size_t doc_bytes);

}  // namespace knowledge_bench
