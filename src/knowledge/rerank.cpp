#include "knowledge/rerank.h"

#include "base/json.h"
#include "base/text.h"
#include "knowledge/service_http.h"

namespace knowledge {
namespace {

std::string trim_blanks(const std::string& s) {
  const char* ws = " \t\r\n\v\f";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

std::optional<uint64_t> non_negative_integer(const base::Json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer() && v.get<int64_t>() >= 0) return static_cast<uint64_t>(v.get<int64_t>());
  return std::nullopt;
}

}  // namespace

std::string first_chars(const std::string& text, size_t n) {
  if (text.size() <= n) return text;
  size_t i = 0;
  for (size_t count = 0; i < text.size() && count < n; ++count) i += base::utf8_sequence_length(text, i);
  return text.substr(0, i);
}

base::http::Request rerank_request(const RerankerConfig& c, const std::string& query,
                                   const std::vector<std::string>& documents, uint64_t top_n) {
  std::string base = trim_blanks(c.base_url);
  if (base.rfind("http://", 0) != 0 && base.rfind("https://", 0) != 0) base = "https://" + base;
  while (!base.empty() && base.back() == '/') base.pop_back();
  // An empty path posts where the settings page's connection test does.
  std::string path = c.endpoint_path.value_or("/rerank");
  if (path.empty()) path = "/rerank";
  else if (path.front() != '/') path = "/" + path;

  base::http::Request r;
  r.method = "POST";
  r.url = base + path;
  r.timeout_ms = static_cast<long>(c.timeout_ms.value_or(kRerankTimeoutMs));
  if (r.timeout_ms <= 0) r.timeout_ms = 1;  // 0 would mean no limit to the client
  r.connect_timeout_ms = std::min<long>(r.timeout_ms, 10000);
  r.headers.push_back({"Content-Type", "application/json"});
  if (!trim_blanks(c.api_key).empty()) r.headers.push_back({"Authorization", "Bearer " + c.api_key});
  base::Json docs = base::Json::array();
  for (const auto& d : documents) docs.push_back(first_chars(d, kRerankDocumentChars));
  base::Json body = {{"model", c.model_name}, {"query", query}, {"documents", docs}, {"top_n", top_n}};
  if (c.schema == "cohere") body["return_documents"] = false;
  r.body = base::dump(body);
  return r;
}

namespace {

RerankPairs read_rerank_answer(const std::string& url, base::Result<base::http::Response> answer) {
  if (!answer.ok()) return base::err(scrub_url(answer.error(), url));
  if (answer->status < 200 || answer->status > 299)
    return base::err("Reranker API 请求失败 (" + status_with_reason(answer->status) + "): " + answer->body);
  TESS_ASSIGN(auto parsed, base::parse_json(answer->body));
  const base::Json* list = nullptr;
  if (parsed.is_object()) {
    auto it = parsed.find("results");
    if (it == parsed.end()) it = parsed.find("data");
    if (it != parsed.end()) list = &*it;
  }
  if (!list || !list->is_array()) return base::err("Reranker 响应格式不兼容");
  std::vector<std::pair<uint64_t, float>> out;
  for (const auto& entry : *list) {
    std::optional<uint64_t> index;
    if (entry.is_object()) {
      if (auto it = entry.find("index"); it != entry.end()) index = non_negative_integer(*it);
      if (!index)
        if (auto d = entry.find("document"); d != entry.end() && d->is_object())
          if (auto it = d->find("index"); it != d->end()) index = non_negative_integer(*it);
    }
    if (!index) return base::err("Reranker 结果缺少 index");
    std::optional<double> score;
    if (auto it = entry.find("relevance_score"); it != entry.end() && it->is_number()) score = it->get<double>();
    else if (auto s = entry.find("score"); s != entry.end() && s->is_number()) score = s->get<double>();
    if (!score) return base::err("Reranker 结果缺少 score");
    out.emplace_back(*index, static_cast<float>(*score));
  }
  return out;
}

}  // namespace

RerankPairs rerank_documents(const RerankerConfig& config, const std::string& query,
                             const std::vector<std::string>& documents, uint64_t top_n) {
  return rerank_documents(rerank_request(config, query, documents, top_n));
}

RerankPairs rerank_documents(const base::http::Request& request) {
  return read_rerank_answer(request.url, base::http::send(request));
}

std::shared_ptr<base::http::Pending> rerank_documents_async(boost::asio::io_context& io, base::http::Request request,
                                                            std::function<void(RerankPairs)> done) {
  std::string url = request.url;
  return base::http::send_async(io, std::move(request),
                                [url = std::move(url), done = std::move(done)](
                                    base::Result<base::http::Response> answer, base::http::Exchange) {
                                  done(read_rerank_answer(url, std::move(answer)));
                                });
}

}  // namespace knowledge
