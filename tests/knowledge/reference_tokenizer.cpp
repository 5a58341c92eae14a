#include "reference_tokenizer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/json.h"

namespace knowledge_test {

std::map<std::string, std::vector<std::vector<uint32_t>>> reference_encode(const std::vector<std::string>& texts) {
  std::map<std::string, std::vector<std::vector<uint32_t>>> out;
  const char* src = std::getenv("TESS_SOURCE_DIR");
  std::filesystem::path root = src ? src : ".";
  std::filesystem::path script = root / "tools" / "cl100k" / "reference.mjs";
  if (!std::filesystem::exists(script)) {
    ADD_FAILURE() << "reference script missing: " << script;
    return out;
  }
  auto input = std::filesystem::temp_directory_path() / ("tess-cl100k-" + std::to_string(::getpid()) + ".json");
  {
    base::Json arr = base::Json::array();
    for (const auto& t : texts) arr.push_back(t);
    std::ofstream f(input, std::ios::binary);
    f << arr.dump();
  }
  std::string cmd = "node '" + script.string() + "' encode '" + input.string() + "'";
  std::string text;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    int rc = ::pclose(p);
    if (rc != 0) ADD_FAILURE() << "reference encoder exited with " << rc << " (is node installed, npm ci run in tools/cl100k?)";
  } else {
    ADD_FAILURE() << "cannot start node";
  }
  std::filesystem::remove(input);
  if (text.empty()) return out;
  auto j = base::Json::parse(text, nullptr, false);
  if (!j.is_object()) {
    ADD_FAILURE() << "reference encoder answered no JSON object";
    return out;
  }
  for (auto& [name, lists] : j.items()) {
    auto& dst = out[name];
    for (auto& ids : lists) dst.push_back(ids.get<std::vector<uint32_t>>());
  }
  return out;
}

}  // namespace knowledge_test
