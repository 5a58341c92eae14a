// Client of reranking services (generic, Cohere- and Jina-style requests;
// one way of reading the answer for all three).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/http_async.h"
#include "base/http_client.h"
#include "base/record.h"
#include "base/result.h"

namespace boost::asio {
class io_context;
}

namespace knowledge {

struct RerankerConfig {
  std::string mode;
  std::string schema;
  std::string api_key;
  std::string base_url;
  std::optional<std::string> endpoint_path;
  std::string model_name;
  std::optional<bool> enabled;
  std::optional<uint64_t> top_n;
  std::optional<uint64_t> timeout_ms;
};
TESS_RECORD(RerankerConfig, "RerankerConfig", TESS_FIELD_AS(mode, "mode"), TESS_FIELD_AS(schema, "schema"),
            TESS_FIELD_AS(api_key, "apiKey"), TESS_FIELD_AS(base_url, "baseUrl"),
            TESS_FIELD_AS(endpoint_path, "endpointPath"), TESS_FIELD_AS(model_name, "modelName"),
            TESS_FIELD_AS(enabled, "enabled"), TESS_FIELD_AS(top_n, "topN"),
            TESS_FIELD_AS(timeout_ms, "timeoutMs"))

inline constexpr uint64_t kRerankTimeoutMs = 12000;
inline constexpr size_t kRerankDocumentChars = 1200;

// The request the settings make (exposed for tests of the rules).
base::http::Request rerank_request(const RerankerConfig& config, const std::string& query,
                                   const std::vector<std::string>& documents, uint64_t top_n);

// (index into `documents`, score) in the service's order, or an error text.
using RerankPairs = base::Result<std::vector<std::pair<uint64_t, float>>>;
RerankPairs rerank_documents(const RerankerConfig& config, const std::string& query,
                             const std::vector<std::string>& documents, uint64_t top_n);
// The same for a request made with rerank_request.
RerankPairs rerank_documents(const base::http::Request& request);
// The same on the io workers: a silent service holds no thread. `done` is
// called once, on an io worker.
std::shared_ptr<base::http::Pending> rerank_documents_async(boost::asio::io_context& io, base::http::Request request,
                                                            std::function<void(RerankPairs)> done);

// The first `n` characters (Unicode scalar values) of `text`.
std::string first_chars(const std::string& text, size_t n);

}  // namespace knowledge
