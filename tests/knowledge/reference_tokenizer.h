// Runs the npm reference cl100k_base encoders (tools/cl100k) through node.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace knowledge_test {

// Token ids of every text from each reference encoder, by encoder name
// ("tiktoken", "js-tiktoken", "gpt-tokenizer"). Fails the calling test when
// node or the packages are missing.
std::map<std::string, std::vector<std::vector<uint32_t>>> reference_encode(const std::vector<std::string>& texts);

}  // namespace knowledge_test
