#include "knowledge/embedding.h"

#include <algorithm>
#include <chrono>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "base/json.h"
#include "base/log.h"
#include "knowledge/embedding_values.h"
#include "knowledge/service_http.h"

namespace knowledge {
namespace {

bool contains(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }
bool ends_with(const std::string& s, std::string_view end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}
bool starts_with(const std::string& s, std::string_view head) { return s.rfind(head, 0) == 0; }

std::string trim_blanks(const std::string& s) {
  const char* ws = " \t\r\n\v\f";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

struct Facts {
  bool local = false;
  bool openrouter = false;
  bool azure = false;
  bool zhipu = false;
  bool baidu = false;
  bool siliconflow = false;
  bool ollama = false;
  std::string url;  // the endpoint
};

Facts work_out(const EmbeddingConfig& c) {
  const std::string provider = c.provider.value_or("");
  Facts f;
  f.local = c.mode.value_or("") == "local" || provider == "vllm" || provider == "ollama" ||
            (provider == "custom" && (contains(c.base_url, "localhost") || contains(c.base_url, "127.0.0.1")));
  std::string url = trim_blanks(c.base_url);
  if (!starts_with(url, "http://") && !starts_with(url, "https://"))
    url = std::string(f.local ? "http" : "https") + "://" + url;
  while (!url.empty() && url.back() == '/') url.pop_back();
  f.openrouter = contains(url, "openrouter.ai");
  f.azure = contains(url, "azure.com") || contains(url, "openai.azure");
  f.zhipu = contains(url, "bigmodel.cn") || contains(url, "zhipuai.cn");
  f.baidu = contains(url, "baidubce.com");
  f.siliconflow = contains(url, "siliconflow");
  f.ollama = f.local && (provider == "ollama" || contains(url, ":11434"));
  if (f.openrouter) {
    if (ends_with(url, "/v1")) {
    } else if (ends_with(url, "/api")) {
      url += "/v1";
    } else if (!contains(url, "/api")) {
      url += "/api/v1";
    }
  }
  if (f.siliconflow && !contains(url, "/v1") && !contains(url, "/api")) url += "/v1";
  // An Ollama server named as custom or vLLM gets the Ollama path alone.
  if (f.local && (provider == "custom" || provider == "vllm") && !f.ollama && !contains(url, "/v1") &&
      !ends_with(url, "/embeddings"))
    url += "/v1";
  if (f.ollama) {
    url += ends_with(url, "/api") ? "/embed" : "/api/embed";
  } else if (!ends_with(url, "/embeddings")) {
    url += "/embeddings";
  }
  f.url = std::move(url);
  return f;
}

// Vectors by the answer's shape: `embeddings`, `embedding`, then `data`.
base::Result<Vectors> read_vectors(const base::Json& answer, size_t expected) {
  auto field = [&](const char* key) -> const base::Json* {
    if (!answer.is_object()) return nullptr;
    auto it = answer.find(key);
    return it != answer.end() && it->is_array() ? &*it : nullptr;
  };
  if (const auto* lists = field("embeddings")) {
    return parse_embedding_lists(std::vector<base::Json>(lists->begin(), lists->end()));
  }
  if (const auto* one = field("embedding")) {
    TESS_ASSIGN(auto v, parse_embedding_values(std::vector<base::Json>(one->begin(), one->end())));
    return Vectors{std::move(v)};
  }
  const auto* data = field("data");
  if (!data) return base::err("无法从响应中提取 data 数组");
  std::vector<std::pair<uint64_t, std::vector<float>>> items;
  for (const auto& item : *data) {
    const base::Json* index = nullptr;
    const base::Json* values = nullptr;
    if (item.is_object()) {
      auto i = item.find("index");
      if (i != item.end()) index = &*i;
      auto e = item.find("embedding");
      if (e != item.end()) values = &*e;
    }
    if (!index || !(index->is_number_unsigned() || (index->is_number_integer() && index->get<int64_t>() >= 0)))
      return base::err("无法提取 index");
    if (!values || !values->is_array()) return base::err("无法提取 embedding");
    TESS_ASSIGN(auto v, parse_embedding_values(std::vector<base::Json>(values->begin(), values->end())));
    items.emplace_back(index->get<uint64_t>(), std::move(v));
  }
  // Each vector goes to the text its index names; an answer that leaves a
  // text without its own vector would pair later texts with wrong vectors.
  if (items.size() == expected) {
    std::vector<bool> seen(expected, false);
    for (const auto& [i, v] : items) {
      if (i >= expected || seen[i])
        return base::err("Embedding 响应的 index 与输入文本不对应");
      seen[i] = true;
    }
  }
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return take_embedding_vectors(std::move(items));
}

}  // namespace

base::http::Request embedding_request(const EmbeddingConfig& config, const std::vector<std::string>& texts) {
  const Facts f = work_out(config);
  base::http::Request r;
  r.method = "POST";
  r.url = f.url;
  r.follow_redirects = true;
  // Long enough for a slow local model, short enough that a silent service
  // cannot hold a job for ever.
  r.timeout_ms = 120000;
  r.headers.push_back({"Content-Type", "application/json"});
  if (f.zhipu) {
    r.headers.push_back({"Authorization", config.api_key});
  } else if (!f.baidu && !trim_blanks(config.api_key).empty()) {
    r.headers.push_back({"Authorization", "Bearer " + config.api_key});
  }
  if (f.openrouter) {
    r.headers.push_back({"HTTP-Referer", "https://tessaline.app"});
    r.headers.push_back({"X-Title", "Tessaline"});
  }
  base::Json body = base::Json::object();
  body["input"] = texts;
  if (!f.azure) body["model"] = config.model_name;
  if (config.dimensions && !f.azure && !f.local && !f.baidu) body["dimensions"] = *config.dimensions;
  r.body = base::dump(body);
  return r;
}

namespace {

void log_request(const base::http::Request& request, const EmbeddingConfig& config, size_t texts) {
  base::log_debug("[Embedding]", "POST " + redact_url(request.url) + " texts=" + std::to_string(texts) +
                                     " key_len=" + std::to_string(config.api_key.size()));
}

// What one exchange's outcome means for the batch.
base::Result<Vectors> read_answer(const std::string& url, size_t texts, base::Result<base::http::Response> answer,
                                  const base::http::Exchange& exchange) {
  const auto failed_status = [](long status) { return status < 200 || status > 299; };
  // A failure answer whose body cannot be read is reported with no body.
  if (!answer.ok() && exchange.head_received && failed_status(exchange.status))
    return base::err("Embedding API 请求失败 (" + status_with_reason(exchange.status) + "): ");
  if (!answer.ok()) return embedding_send_error(scrub_url(answer.error(), url));
  if (failed_status(answer->status))
    return base::err("Embedding API 请求失败 (" + status_with_reason(answer->status) + "): " + answer->body);
  auto parsed = base::parse_json(answer->body);
  if (!parsed.ok()) return embedding_answer_error(parsed.error());
  TESS_ASSIGN(auto vectors, read_vectors(*parsed, texts));
  if (vectors.size() != texts)
    return base::err("Embedding 返回的向量数量(" + std::to_string(vectors.size()) + ")与文本数量(" +
                     std::to_string(texts) + ")不一致");
  return vectors;
}

}  // namespace

base::Result<Vectors> embed_batch(const EmbeddingConfig& config, const std::vector<std::string>& texts,
                                  const std::atomic<bool>* abort) {
  base::http::Request request = embedding_request(config, texts);
  request.abort = abort;
  log_request(request, config, texts.size());
  base::http::Exchange exchange;
  auto answer = base::http::send(request, exchange);
  return read_answer(request.url, texts.size(), std::move(answer), exchange);
}

std::shared_ptr<base::http::Pending> embed_batch_async(boost::asio::io_context& io, const EmbeddingConfig& config,
                                                       const std::vector<std::string>& texts,
                                                       std::function<void(base::Result<Vectors>)> done) {
  base::http::Request request = embedding_request(config, texts);
  log_request(request, config, texts.size());
  std::string url = request.url;
  return base::http::send_async(
      io, std::move(request),
      [url = std::move(url), count = texts.size(), done = std::move(done)](base::Result<base::http::Response> answer,
                                                                          base::http::Exchange exchange) {
        done(read_answer(url, count, std::move(answer), exchange));
      });
}

namespace {

namespace asio = boost::asio;

// The batches as a chain of callbacks on one strand: each answer or elapsed
// wait starts the next step, and nothing blocks in between.
class Batches : public BatchRun, public std::enable_shared_from_this<Batches> {
 public:
  Batches(asio::io_context& io, EmbeddingConfig config, std::vector<std::string> texts, BatchHooks hooks,
          std::function<void(BatchOutcome)> done)
      : io_(io),
        strand_(asio::make_strand(io)),
        timer_(strand_),
        config_(std::move(config)),
        texts_(std::move(texts)),
        hooks_(std::move(hooks)),
        done_(std::move(done)) {
    out_.vectors.reserve(texts_.size());
  }

  void begin() {
    asio::post(strand_, [self = shared_from_this()] { self->next_batch(); });
  }

  void stop() override {
    asio::post(strand_, [self = shared_from_this()] {
      if (self->ended_) return;
      self->stopped_ = true;
      self->timer_.cancel();
      if (self->request_) self->request_->cancel();
    });
  }

 private:
  void next_batch() {
    if (stopped_ || (hooks_.should_stop && hooks_.should_stop())) return end_stopped();
    if (start_ >= texts_.size()) {
      out_.kind = BatchOutcome::Done;
      return end();
    }
    attempt_ = 1;
    send();
  }

  void send() {
    const size_t end = std::min(texts_.size(), start_ + kEmbeddingBatchSize);
    const std::vector<std::string> batch(texts_.begin() + start_, texts_.begin() + end);
    request_ = embed_batch_async(io_, config_, batch, [self = shared_from_this()](base::Result<Vectors> v) {
      asio::post(self->strand_, [self, v = std::move(v)]() mutable { self->answered(std::move(v)); });
    });
  }

  void answered(base::Result<Vectors> vectors) {
    request_.reset();
    if (ended_) return;
    if (vectors.ok()) {
      for (auto& v : *vectors) out_.vectors.push_back(std::move(v));
      start_ = std::min(texts_.size(), start_ + kEmbeddingBatchSize);
      if (hooks_.on_progress) hooks_.on_progress(start_, texts_.size());
      return next_batch();
    }
    if (stopped_) return end_stopped();
    last_error_ = vectors.error();
    if (attempt_ >= kEmbeddingAttempts) {
      out_.kind = BatchOutcome::Failed;
      out_.completed = start_;
      out_.error = "生成向量失败（重试" + std::to_string(kEmbeddingAttempts) + "次后）: " + last_error_;
      out_.vectors.clear();
      return end();
    }
    const auto wait = hooks_.retry_delay ? hooks_.retry_delay(attempt_) : std::chrono::milliseconds(1000 << attempt_);
    timer_.expires_after(wait);
    timer_.async_wait([self = shared_from_this()](boost::system::error_code) {
      if (self->ended_) return;
      if (self->stopped_) return self->end_stopped();
      ++self->attempt_;
      self->send();
    });
  }

  void end_stopped() {
    out_.kind = BatchOutcome::Stopped;
    out_.completed = start_;
    out_.vectors.clear();
    end();
  }

  void end() {
    ended_ = true;
    auto done = std::move(done_);
    done(std::move(out_));
  }

  asio::io_context& io_;
  asio::strand<asio::io_context::executor_type> strand_;
  asio::steady_timer timer_;
  const EmbeddingConfig config_;
  const std::vector<std::string> texts_;
  const BatchHooks hooks_;
  std::function<void(BatchOutcome)> done_;
  BatchOutcome out_;
  size_t start_ = 0;
  int attempt_ = 1;
  std::string last_error_;
  std::shared_ptr<base::http::Pending> request_;
  bool stopped_ = false;
  bool ended_ = false;
};

}  // namespace

std::shared_ptr<BatchRun> embed_in_batches(asio::io_context& io, const EmbeddingConfig& config,
                                           std::vector<std::string> texts, BatchHooks hooks,
                                           std::function<void(BatchOutcome)> done) {
  auto run = std::make_shared<Batches>(io, config, std::move(texts), std::move(hooks), std::move(done));
  run->begin();
  return run;
}

}  // namespace knowledge
