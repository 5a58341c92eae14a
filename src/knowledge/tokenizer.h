// cl100k_base byte-pair encoder over ranks embedded at build time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace knowledge {

class Tokenizer {
 public:
  // Builds the encoder from the embedded rank table.
  static base::Result<std::unique_ptr<Tokenizer>> build();
  ~Tokenizer();
  Tokenizer(const Tokenizer&) = delete;
  Tokenizer& operator=(const Tokenizer&) = delete;

  // Token ids with every special-token text allowed (each one id).
  std::vector<uint32_t> encode(std::string_view text) const;
  // Same as encode(text).size(), without building the id list.
  size_t count(std::string_view text) const;

 private:
  struct Impl;
  explicit Tokenizer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The process-wide encoder, built on first use; safe to use from any thread.
// Fails only when the embedded table is unreadable.
base::Result<const Tokenizer*> shared_tokenizer();

}  // namespace knowledge
