// The assistant gateway: one request addressed to a module ("chat", "asset",
// "deploy", "knowledge", "ops"), one response record. The modules that ask
// a model check "ai.inspect" (the knowledge module "knowledge.read" first);
// the deploy module only drafts a script, which the core never runs.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/record.h"
#include "base/result.h"
#include "knowledge/query.h"

namespace command {
class Ctx;
}

namespace ai {

struct McpChatMessage {
  std::string role;
  std::string content;
};
TESS_RECORD(McpChatMessage, "McpChatMessage", TESS_FIELD_AS(role, "role"), TESS_FIELD_AS(content, "content"))

struct McpContext {
  std::string session_id;
  std::vector<McpChatMessage> conversation_history;
};
TESS_RECORD(McpContext, "McpContext", TESS_FIELD_AS(session_id, "sessionId"),
            TESS_FIELD_AS(conversation_history, "conversationHistory"))

struct McpRequest {
  std::string intent;
  std::string query;
  McpContext context;
  std::optional<base::Json> params;  // kept unread
};
TESS_RECORD(McpRequest, "McpRequest", TESS_FIELD_AS(intent, "intent"), TESS_FIELD_AS(query, "query"),
            TESS_FIELD_AS(context, "context"), TESS_FIELD_AS(params, "params"))

struct DeviceLite {
  std::string id;
  std::string name;
  std::optional<std::string> ip;
  std::optional<std::string> vendor;
  std::optional<std::string> model;
  std::optional<std::string> status;
};
TESS_RECORD(DeviceLite, "DeviceLite", TESS_FIELD_AS(id, "id"), TESS_FIELD_AS(name, "name"), TESS_FIELD_AS(ip, "ip"),
            TESS_FIELD_AS(vendor, "vendor"), TESS_FIELD_AS(model, "model"), TESS_FIELD_AS(status, "status"))

struct McpParams {
  std::optional<std::vector<DeviceLite>> devices;
  std::optional<DeviceLite> selected_device;
  std::optional<std::vector<float>> query_embedding;
  std::optional<std::vector<std::string>> scope_paths;
  std::optional<knowledge::RerankerConfig> reranker_config;
};
TESS_RECORD(McpParams, "McpParams", TESS_FIELD_AS(devices, "devices"), TESS_FIELD_AS(selected_device, "selectedDevice"),
            TESS_FIELD_AS(query_embedding, "queryEmbedding"), TESS_FIELD_AS(scope_paths, "scopePaths"),
            TESS_FIELD_AS(reranker_config, "rerankerConfig"))

struct McpResponse {
  bool success = false;
  std::string message;
  base::Json data;  // null when the module gives none
};
TESS_RECORD(McpResponse, "McpResponse", TESS_FIELD_AS(success, "success"), TESS_FIELD_AS(message, "message"),
            TESS_FIELD_AS(data, "data"))

inline constexpr size_t kAssetListLimit = 8;
inline constexpr uint64_t kKnowledgeTopK = 8;
inline constexpr float kKnowledgeMinSimilarity = 0.4f;
inline constexpr size_t kReferenceChars = 300;

base::Result<McpResponse> mcp_dispatch_module(command::Ctx& ctx, const std::string& module_id,
                                              const McpRequest& request);

// Every field absent when `params` cannot be read as a whole.
McpParams parse_mcp_params(const std::optional<base::Json>& params);
const DeviceLite* find_device_by_query(const std::string& query, const std::vector<DeviceLite>& devices);
std::string format_device_line(const DeviceLite& device);
base::Json knowledge_hits_to_refs(const std::vector<knowledge::KnowledgeHit>& hits);
std::string strip_markdown_marks(std::string text);
// The knowledge module's prompt around the question and the joined blocks.
std::string knowledge_prompt(const std::string& query, const std::string& context);

}  // namespace ai
