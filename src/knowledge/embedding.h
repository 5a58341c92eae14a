// Client of embedding services: OpenAI-compatible ".../embeddings" and
// Ollama-style "/api/embed". Style, URL, headers and body are worked out
// from the settings for every request; nothing is kept between calls.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/http_async.h"
#include "base/http_client.h"
#include "base/record.h"
#include "base/result.h"

namespace boost::asio {
class io_context;
}

namespace knowledge {

struct EmbeddingConfig {
  std::optional<std::string> provider;
  std::optional<std::string> mode;
  std::string api_key;
  std::string base_url;
  std::string model_name;
  std::optional<uint64_t> dimensions;
};
TESS_RECORD(EmbeddingConfig, "EmbeddingConfig", TESS_FIELD_AS(provider, "provider"), TESS_FIELD_AS(mode, "mode"),
            TESS_FIELD_AS(api_key, "apiKey"), TESS_FIELD_AS(base_url, "baseUrl"),
            TESS_FIELD_AS(model_name, "modelName"), TESS_FIELD_AS(dimensions, "dimensions"))

using Vectors = std::vector<std::vector<float>>;

// The request one batch of texts becomes (exposed for tests of the rules).
base::http::Request embedding_request(const EmbeddingConfig& config, const std::vector<std::string>& texts);

// One request; exactly one vector per text, placed by the answer's `index`
// where it gives one, or an error text.
// `abort`, when given and set, ends the request early (the application stops).
base::Result<Vectors> embed_batch(const EmbeddingConfig& config, const std::vector<std::string>& texts,
                                  const std::atomic<bool>* abort = nullptr);

// The same request on the io workers: a silent service holds no thread.
// `done` is called once, on an io worker, with what embed_batch would give.
std::shared_ptr<base::http::Pending> embed_batch_async(boost::asio::io_context& io, const EmbeddingConfig& config,
                                                       const std::vector<std::string>& texts,
                                                       std::function<void(base::Result<Vectors>)> done);

struct BatchOutcome {
  enum Kind { Done, Stopped, Failed } kind = Done;
  Vectors vectors;        // Done: all of them, in input order
  size_t completed = 0;   // Stopped / Failed: texts embedded before
  std::string error;      // Failed
};

struct BatchHooks {
  // Asked before each batch.
  std::function<bool()> should_stop;
  std::function<void(size_t done, size_t total)> on_progress;
  // The wait after failed attempt `attempt` (2 s, then 4 s unless a test
  // shortens it): a timer of the io_context, no thread.
  std::function<std::chrono::milliseconds(int attempt)> retry_delay;
};

// A run of batches under way.
class BatchRun {
 public:
  virtual ~BatchRun() = default;
  // Ends the run Stopped: the request in flight or the wait before a retry
  // ends now. Nothing once the run has ended.
  virtual void stop() = 0;
};

inline constexpr size_t kEmbeddingBatchSize = 100;
inline constexpr int kEmbeddingAttempts = 3;

// Batches of 100 texts, each with up to three attempts, one after another
// on the io workers; `done` is called once, on an io worker.
std::shared_ptr<BatchRun> embed_in_batches(boost::asio::io_context& io, const EmbeddingConfig& config,
                                           std::vector<std::string> texts, BatchHooks hooks,
                                           std::function<void(BatchOutcome)> done);

}  // namespace knowledge
