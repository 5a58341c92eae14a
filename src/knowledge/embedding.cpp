#include "knowledge/embedding.h"

#include <algorithm>
#include <chrono>
#include <thread>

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

base::Result<Vectors> embed_batch(const EmbeddingConfig& config, const std::vector<std::string>& texts,
                                  const std::atomic<bool>* abort) {
  base::http::Request request = embedding_request(config, texts);
  request.abort = abort;
  base::log_debug("[Embedding]", "POST " + redact_url(request.url) + " texts=" + std::to_string(texts.size()) +
                                     " key_len=" + std::to_string(config.api_key.size()));
  base::http::Exchange exchange;
  auto answer = base::http::send(request, exchange);
  const auto failed_status = [](long status) { return status < 200 || status > 299; };
  // A failure answer whose body cannot be read is reported with no body.
  if (!answer.ok() && exchange.head_received && failed_status(exchange.status))
    return base::err("Embedding API 请求失败 (" + status_with_reason(exchange.status) + "): ");
  if (!answer.ok()) return embedding_send_error(scrub_url(answer.error(), request.url));
  if (failed_status(answer->status))
    return base::err("Embedding API 请求失败 (" + status_with_reason(answer->status) + "): " + answer->body);
  auto parsed = base::parse_json(answer->body);
  if (!parsed.ok()) return embedding_answer_error(parsed.error());
  TESS_ASSIGN(auto vectors, read_vectors(*parsed, texts.size()));
  if (vectors.size() != texts.size())
    return base::err("Embedding 返回的向量数量(" + std::to_string(vectors.size()) + ")与文本数量(" +
                     std::to_string(texts.size()) + ")不一致");
  return vectors;
}

BatchOutcome embed_in_batches(const EmbeddingConfig& config, const std::vector<std::string>& texts,
                              const BatchHooks& hooks) {
  BatchOutcome out;
  out.vectors.reserve(texts.size());
  for (size_t start = 0; start < texts.size(); start += kEmbeddingBatchSize) {
    if (hooks.should_stop && hooks.should_stop()) {
      out.kind = BatchOutcome::Stopped;
      out.completed = start;
      out.vectors.clear();
      return out;
    }
    const size_t end = std::min(texts.size(), start + kEmbeddingBatchSize);
    const std::vector<std::string> batch(texts.begin() + start, texts.begin() + end);
    std::string last_error;
    bool done = false;
    for (int attempt = 1; attempt <= kEmbeddingAttempts; ++attempt) {
      auto vectors = embed_batch(config, batch, hooks.abort);
      if (vectors.ok()) {
        for (auto& v : *vectors) out.vectors.push_back(std::move(v));
        done = true;
        break;
      }
      if (hooks.abort && hooks.abort->load()) {
        out.kind = BatchOutcome::Stopped;
        out.completed = start;
        out.vectors.clear();
        return out;
      }
      last_error = vectors.error();
      if (attempt < kEmbeddingAttempts) {
        if (hooks.wait_before_retry) hooks.wait_before_retry(attempt);
        else std::this_thread::sleep_for(std::chrono::seconds(1 << attempt));
      }
    }
    if (!done) {
      out.kind = BatchOutcome::Failed;
      out.completed = start;
      out.error = "生成向量失败（重试" + std::to_string(kEmbeddingAttempts) + "次后）: " + last_error;
      out.vectors.clear();
      return out;
    }
    if (hooks.on_progress) hooks.on_progress(end, texts.size());
  }
  out.kind = BatchOutcome::Done;
  return out;
}

}  // namespace knowledge
