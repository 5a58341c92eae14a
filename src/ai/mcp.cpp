#include "ai/mcp.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cmath>

#include "accounts/guard.h"
#include "ai/chat.h"
#include "command/command_registry.h"
#include "knowledge/query.h"

namespace ai {
namespace {

McpResponse declined(std::string message) { return {false, std::move(message), base::Json{{"fallback", true}}}; }
McpResponse answered(std::string message, base::Json data = nullptr) {
  return {true, std::move(message), std::move(data)};
}

std::string unicode_lower(const std::string& s) {
  std::string out;
  icu::UnicodeString::fromUTF8(s).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

bool contains_folded(const std::string& haystack, const std::string& folded_query) {
  return unicode_lower(haystack).find(folded_query) != std::string::npos;
}

// A 32-bit float as the 64-bit number of the same value; null when not finite.
base::Json wide_number(float f) {
  if (!std::isfinite(f)) return nullptr;
  return static_cast<double>(f);
}

base::Result<std::string> call_llm_for_mcp(const AiConfigPayload& config, const std::string& prompt,
                                           const ChatLimits& limits) {
  auto answer = call_llm_chat({config.provider, config.model_name, config.api_key, config.base_url, prompt}, limits);
  if (!answer.ok()) return base::err("LLM 调用失败: " + answer.error());
  return answer;
}

// The chat and deploy modules: the right, the model settings, one answer.
base::Result<std::string> ask_model(command::Ctx& ctx, const McpRequest& request, const std::string& prompt) {
  TESS_TRY(accounts::require_permission(ctx, "ai.inspect"));
  TESS_ASSIGN(auto config, parse_ai_config(request.params));
  return call_llm_for_mcp(config, prompt, chat_limits(ctx.app()));
}

base::Result<McpResponse> chat_module(command::Ctx& ctx, const McpRequest& request) {
  TESS_ASSIGN(auto answer, ask_model(ctx, request,
                                     "你是一位专业的网络运维助手，请用简洁、清晰的中文回答用户问题，不要使用 "
                                     "Markdown。\n\n用户问题：" + request.query));
  return answered(std::move(answer));
}

// The script is handed back for the caller to confirm; nothing here runs it.
base::Result<McpResponse> deploy_module(command::Ctx& ctx, const McpRequest& request) {
  TESS_ASSIGN(auto script, ask_model(ctx, request,
                                     "你是一名网络运维工程师，请生成可执行的设备配置脚本。要求：输出纯脚本内容，不要"
                                     "解释，尽量安全最小变更。\n\n用户请求：" + request.query));
  return answered("已生成脚本，等待确认执行。\n" + script, base::Json{{"script", script}});
}

McpResponse asset_module(const McpRequest& request, const McpParams& params) {
  static const std::vector<DeviceLite> none;
  const std::vector<DeviceLite>& devices = params.devices ? *params.devices : none;
  if (devices.empty()) return answered("当前没有设备资产数据。请先在设备管理中录入设备。");
  const std::string& intent = request.intent;
  if (intent == "asset_query") {
    if (const DeviceLite* d = find_device_by_query(request.query, devices))
      return answered("已找到设备：\n" + format_device_line(*d), base::Json{{"deviceId", d->id}});
    std::string lines;
    for (size_t i = 0; i < devices.size() && i < kAssetListLimit; ++i) {
      if (i > 0) lines += "\n";
      lines += format_device_line(devices[i]);
    }
    std::string suffix =
        devices.size() > kAssetListLimit ? "\n...共 " + std::to_string(devices.size()) + " 台设备" : std::string();
    return answered("当前设备清单：\n" + lines + suffix);
  }
  if (intent == "asset_status") {
    const DeviceLite* d = params.selected_device ? &*params.selected_device : find_device_by_query(request.query, devices);
    if (!d) return answered("请指定要查看状态的设备名称或IP。");
    return answered("设备 " + d->name + " 当前状态为：" + d->status.value_or("未知") + "。",
                    base::Json{{"deviceId", d->id}});
  }
  if (intent == "config_view") return declined("[FALLBACK] 配置查看暂由前端模块处理。");
  return declined("[FALLBACK] 资产模块暂不支持该意图。");
}

base::Result<McpResponse> knowledge_module(command::Ctx& ctx, const McpRequest& request, const McpParams& params) {
  TESS_TRY(accounts::require_permission(ctx, "knowledge.read"));
  TESS_TRY(accounts::require_permission(ctx, "ai.inspect"));
  TESS_ASSIGN(auto config, parse_ai_config(request.params));
  if (!params.query_embedding) return base::err("缺少 queryEmbedding");
  TESS_ASSIGN(bool configured, knowledge::vault_configured(ctx.app()));
  if (!configured) return answered("请先在知识库中选择知识库文件夹并完成同步，再进行知识库查询。");
  knowledge::KnowledgeAsk ask;
  ask.text = request.query;
  ask.embedding = *params.query_embedding;
  ask.top_k = kKnowledgeTopK;
  ask.min_similarity = kKnowledgeMinSimilarity;
  ask.scope_paths = params.scope_paths.value_or(std::vector<std::string>{});
  ask.reranker = params.reranker_config;
  TESS_ASSIGN(auto hits, knowledge::ask_knowledge_base(ctx.app(), ask));
  if (hits.empty()) return answered("知识库中未找到相关内容，请尝试更具体的关键词。");
  std::string context;
  for (size_t i = 0; i < hits.size(); ++i) {
    if (i > 0) context += "\n\n---\n\n";
    context += knowledge::knowledge_context_block(i + 1, hits[i]);
  }
  TESS_ASSIGN(auto answer, call_llm_for_mcp(config, knowledge_prompt(request.query, context), chat_limits(ctx.app())));
  base::Json references = base::Json::array();
  for (const auto& h : hits) references.push_back(h.document_name);
  base::Json data = base::Json::object();
  data["knowledgeRefs"] = knowledge_hits_to_refs(hits);
  data["references"] = std::move(references);
  return answered(strip_markdown_marks(std::move(answer)), std::move(data));
}

}  // namespace

McpParams parse_mcp_params(const std::optional<base::Json>& params) {
  if (!params) return {};
  auto read = base::read<McpParams>(*params);
  return read.ok() ? std::move(read).value() : McpParams{};
}

const DeviceLite* find_device_by_query(const std::string& query, const std::vector<DeviceLite>& devices) {
  for (const auto& d : devices)
    if (d.ip && *d.ip == query) return &d;
  const std::string folded = unicode_lower(query);
  for (const auto& d : devices)
    if (contains_folded(d.name, folded)) return &d;
  for (const auto& d : devices)
    if (contains_folded(d.vendor.value_or(""), folded)) return &d;
  for (const auto& d : devices)
    if (contains_folded(d.model.value_or(""), folded)) return &d;
  return nullptr;
}

std::string format_device_line(const DeviceLite& d) {
  return "- " + d.name + " (" + d.ip.value_or("未知IP") + ") | " + d.vendor.value_or("未知厂商") + " " +
         d.model.value_or("") + " | 状态: " + d.status.value_or("未知");
}

base::Json knowledge_hits_to_refs(const std::vector<knowledge::KnowledgeHit>& hits) {
  base::Json refs = base::Json::array();
  for (size_t i = 0; i < hits.size(); ++i) {
    const auto& h = hits[i];
    // Members in ascending name order.
    base::Json ref = base::Json::object();
    ref["content"] = knowledge::first_chars(h.content, kReferenceChars);
    ref["documentName"] = h.document_name;
    ref["index"] = i + 1;
    ref["rerankScore"] = h.rerank_score ? wide_number(*h.rerank_score) : base::Json(nullptr);
    ref["similarity"] = wide_number(h.similarity);
    refs.push_back(std::move(ref));
  }
  return refs;
}

std::string strip_markdown_marks(std::string text) {
  for (std::string_view mark : {"**", "### ", "## ", "# ", "```", "`"}) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    for (size_t hit; (hit = text.find(mark, pos)) != std::string::npos; pos = hit + mark.size())
      out.append(text, pos, hit - pos);
    out.append(text, pos, std::string::npos);
    text = std::move(out);
  }
  return text;
}

std::string knowledge_prompt(const std::string& query, const std::string& context) {
  return "请基于以下资料回答用户问题。\n"
         "\n"
         "格式要求（必须严格遵守）：\n"
         "1. 禁止使用任何 Markdown 格式符号，包括 **、*、#、##、- 、` 等。\n"
         "2. 使用纯文本格式，通过换行和数字编号来组织内容。\n"
         "3. 需要强调的内容用「」包裹，例如「关键概念」。\n"
         "4. 列举要点时使用\"1. 2. 3.\"数字编号，不要用\"- \"或\"* \"。\n"
         "5. 引用资料时使用 [资料N] 格式，例如 [资料1]、[资料2]。\n"
         "\n"
         "内容要求：\n"
         "1. 仅使用资料内容，避免编造。\n"
         "2. 回答要点清晰、简洁，分段阐述。\n"
         "3. 每个要点或段落后标注引用来源，如\"...（[资料1]）\"。\n"
         "4. 如果资料不足以回答问题，请明确说明。\n"
         "\n"
         "用户问题：" + query + "\n"
         "\n"
         "资料：\n" + context;
}

base::Result<McpResponse> mcp_dispatch_module(command::Ctx& ctx, const std::string& module_id,
                                              const McpRequest& request) {
  const McpParams params = parse_mcp_params(request.params);
  if (module_id == "ops") return declined("[FALLBACK] 运维模块目前在后端仅提供占位，已降级到前端模块处理。");
  if (module_id == "chat") return chat_module(ctx, request);
  if (module_id == "deploy") return deploy_module(ctx, request);
  if (module_id == "asset") return asset_module(request, params);
  if (module_id == "knowledge") return knowledge_module(ctx, request, params);
  return declined("[UNSUPPORTED] 后端模块未实现: " + module_id);
}

}  // namespace ai
