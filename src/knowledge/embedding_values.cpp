#include "knowledge/embedding_values.h"

#include <string>

namespace knowledge {

base::Result<std::vector<float>> parse_embedding_values(const std::vector<base::Json>& values) {
  std::vector<float> out;
  out.reserve(values.size());
  for (const auto& v : values) {
    double d;
    if (v.is_number_unsigned()) d = static_cast<double>(v.get<uint64_t>());
    else if (v.is_number_integer()) d = static_cast<double>(v.get<int64_t>());
    else if (v.is_number_float()) d = v.get<double>();
    else return base::err("无法解析 embedding 值");
    out.push_back(static_cast<float>(d));  // beyond the float range: infinite
  }
  return out;
}

base::Result<std::vector<std::vector<float>>> parse_embedding_lists(const std::vector<base::Json>& lists) {
  std::vector<std::vector<float>> out;
  out.reserve(lists.size());
  for (const auto& l : lists) {
    if (!l.is_array()) return base::err("无法解析 Ollama embeddings");
    std::vector<base::Json> elems(l.begin(), l.end());
    TESS_ASSIGN(auto v, parse_embedding_values(elems));
    out.push_back(std::move(v));
  }
  return out;
}

std::vector<std::vector<float>> take_embedding_vectors(std::vector<std::pair<uint64_t, std::vector<float>>> pairs) {
  std::vector<std::vector<float>> out;
  out.reserve(pairs.size());
  for (auto& p : pairs) out.push_back(std::move(p.second));
  return out;
}

base::Error embedding_send_error(std::string_view http_error) {
  return base::err("发送 Embedding 请求失败: " + std::string(http_error));
}

base::Error embedding_answer_error(std::string_view http_error) {
  return base::err("解析 Embedding 响应失败: " + std::string(http_error));
}

}  // namespace knowledge
