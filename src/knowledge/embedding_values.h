// Reading embedding vectors out of an embedding service's JSON answer.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace knowledge {

// The elements of one JSON array as 32-bit floats; "无法解析 embedding 值"
// when one is not a number.
base::Result<std::vector<float>> parse_embedding_values(const std::vector<base::Json>& values);
// An array of arrays; "无法解析 Ollama embeddings" when an element is not an array.
base::Result<std::vector<std::vector<float>>> parse_embedding_lists(const std::vector<base::Json>& lists);
// Drops the positions of (position, vector) pairs already in order.
std::vector<std::vector<float>> take_embedding_vectors(std::vector<std::pair<uint64_t, std::vector<float>>> pairs);

base::Error embedding_send_error(std::string_view http_error);
base::Error embedding_answer_error(std::string_view http_error);

}  // namespace knowledge
