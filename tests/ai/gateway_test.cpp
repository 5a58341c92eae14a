// mcp_call through the dispatcher: routing by module id, the request
// reader's errors, the asset answers from the request's device summaries,
// the model modules with their permissions, and the knowledge module over a
// small knowledge.db against the loopback AI peer.
#include <filesystem>

#include "ai/mcp.h"
#include "ai_app.h"
#include "knowledge/chunk_record.h"
#include "knowledge/store.h"
#include "knowledge/vault.h"

namespace {

using ai_test::Json;

Json request(const std::string& intent, const std::string& query, Json params = nullptr) {
  Json r = {{"intent", intent}, {"query", query}, {"context", {{"sessionId", "s1"}, {"conversationHistory", Json::array()}}}};
  if (!params.is_null()) r["params"] = std::move(params);
  return r;
}

Json device(const std::string& id, const std::string& name, Json extra = Json::object()) {
  Json d = {{"id", id}, {"name", name}};
  for (auto& [k, v] : extra.items()) d[k] = v;
  return d;
}

class Gateway : public ai_test::AiApp {
 protected:
  Json config(const std::string& provider = "custom") {
    return {{"provider", provider}, {"modelName", "m"}, {"apiKey", "k"}, {"baseUrl", bare("/v1")}};
  }
  command::Answer mcp(const std::string& module, const Json& req) {
    return app.call("mcp_call", Json{{"moduleId", module}, {"request", req}});
  }
  Json answer(const std::string& module, const Json& req) {
    auto a = mcp(module, req);
    EXPECT_TRUE(a.ok) << a.error;
    return a.value;
  }
  std::string error(const std::string& module, const Json& req) {
    auto a = mcp(module, req);
    EXPECT_FALSE(a.ok) << base::dump(a.value);
    return a.error;
  }
  std::string prompt_sent(size_t i = 0) {
    Json reqs = sent();
    if (reqs.size() <= i) return "<nothing sent>";
    return Json::parse(reqs[i]["body"].get<std::string>())["messages"][0]["content"];
  }
  // A configured vault and one document "doc.md" of three chunks.
  void knowledge_fixture() {
    auto db = knowledge::open_knowledge_db(app);
    ASSERT_TRUE(db.ok()) << db.error();
    auto root = *app.data_dir() / "vault";
    std::filesystem::create_directories(root);
    ASSERT_TRUE(knowledge::set_obsidian_vault_config_impl(*db, {root.string(), std::nullopt}).ok());
    knowledge::UploadDocumentRequest r;
    r.document_id = "obsidian:doc.md";
    r.document_name = "doc.md";
    r.document_type = "md";
    r.upload_time = "t";
    r.folder_id = "";
    r.source_type = "obsidian";
    r.relative_path = "doc.md";
    ASSERT_TRUE(knowledge::upsert_knowledge_document(*db, r).ok());
    auto chunks = knowledge::build_chunk_record(r.document_id, "doc.md", "md", "t", "",
                                                {"BGP alpha", "BGP beta", "BGP gamma"},
                                                {{1, 0, 0, 0}, {0.9f, 0.1f, 0, 0}, {0.8f, 0.2f, 0, 0}});
    ASSERT_TRUE(knowledge::store_document_chunks(*db, r.document_id, chunks).ok());
  }
  Json knowledge_params(Json embedding = Json::array({1, 0, 0, 0})) {
    Json p = {{"aiConfig", config()}};
    if (!embedding.is_null()) p["queryEmbedding"] = std::move(embedding);
    return p;
  }
};

TEST_F(Gateway, DeclinedModulesAnswerWithFallback) {
  const std::pair<const char*, const char*> cases[] = {
      {"Chat", "[UNSUPPORTED] 后端模块未实现: Chat"},
      {"knowledge ", "[UNSUPPORTED] 后端模块未实现: knowledge "},
      {"", "[UNSUPPORTED] 后端模块未实现: "},
      {"ops", "[FALLBACK] 运维模块目前在后端仅提供占位，已降级到前端模块处理。"},
  };
  login({});  // no module here asks for a right
  for (const auto& [module, message] : cases) {
    Json v = answer(module, request("anything", "q", {{"aiConfig", config()}}));
    EXPECT_EQ(base::dump(v), base::dump(Json{{"success", false}, {"message", message}, {"data", {{"fallback", true}}}}))
        << module;
  }
  EXPECT_EQ(sent().size(), 0u);
  accounts::testing::logout_everyone();
  EXPECT_EQ(error("ops", request("i", "q")), "请先登录后再操作。");
}

TEST_F(Gateway, TheRequestReaderNamesWhatIsWrong) {
  const std::pair<Json, const char*> cases[] = {
      {Json::array({"i", "q", Json::array({"s", Json::array()})}), "invalid length 3, expected struct McpRequest with 4 elements"},
      {Json::array({"i", "q", Json::array({"s", Json::array()}), nullptr, 5}), "invalid length 5, expected fewer elements in array"},
      {{{"intent", "i"}, {"query", "q"}}, "missing field `context`"},
      {Json::object(), "missing field `intent`"},
      {{{"intent", "i"}, {"query", "q"}, {"context", nullptr}}, "expected struct McpContext"},
      {{{"intent", "i"}, {"query", "q"}, {"context", {{"sessionId", "s"}, {"conversationHistory", nullptr}}}},
       "expected a sequence"},
      {"text", "expected struct McpRequest"},
  };
  for (const auto& [req, detail] : cases) {
    std::string e = error("asset", req);
    EXPECT_EQ(e.rfind("invalid args `request` for command `mcp_call`: ", 0), 0u) << e;
    EXPECT_NE(e.find(detail), std::string::npos) << e;
  }
  // The array form and unknown keys read like the object form.
  Json as_array = Json::array({"asset_query", "q", Json::array({"s", Json::array()}), nullptr});
  Json extra = request("asset_query", "q");
  extra["moduleId"] = "chat";
  for (const Json& req : {as_array, extra})
    EXPECT_EQ(answer("asset", req)["message"], "当前没有设备资产数据。请先在设备管理中录入设备。");
}

TEST_F(Gateway, AssetAnswersFromTheRequestsDevices) {
  Json nine = Json::array();
  for (int i = 1; i <= 9; ++i)
    nine.push_back(device("d" + std::to_string(i), "sw" + std::to_string(i),
                          {{"ip", "10.0.0." + std::to_string(i)}, {"vendor", "Huawei"}, {"model", "S5735"},
                           {"status", "online"}}));
  Json eight = nine;
  eight.erase(8);
  std::string lines;
  for (int i = 1; i <= 8; ++i)
    lines += (i > 1 ? "\n" : "") + std::string("- sw") + std::to_string(i) + " (10.0.0." + std::to_string(i) +
             ") | Huawei S5735 | 状态: online";
  Json mixed = Json::array({device("a", "core-SW", {{"ip", "10.9.9.9"}}), device("b", "edge", {{"ip", "CORE"}}),
                            device("c", "x", {{"vendor", "Cisco"}}), device("d", "y", {{"model", "Catalyst"}})});
  Json bare_device = Json::array({device("only", "bare")});
  struct Case {
    const char* name;
    std::string intent;
    std::string query;
    Json params;
    Json expected;  // the whole response
  } cases[] = {
      {"nine, no match", "asset_query", "nomatch", {{"devices", nine}},
       {{"success", true}, {"message", "当前设备清单：\n" + lines + "\n...共 9 台设备"}, {"data", nullptr}}},
      {"eight, no match", "asset_query", "nomatch", {{"devices", eight}},
       {{"success", true}, {"message", "当前设备清单：\n" + lines}, {"data", nullptr}}},
      {"ip before name", "asset_query", "CORE", {{"devices", mixed}},
       {{"success", true}, {"message", "已找到设备：\n- edge (CORE) | 未知厂商  | 状态: 未知"}, {"data", {{"deviceId", "b"}}}}},
      {"name in any case", "asset_query", "Core-sw", {{"devices", mixed}},
       {{"success", true}, {"message", "已找到设备：\n- core-SW (10.9.9.9) | 未知厂商  | 状态: 未知"},
        {"data", {{"deviceId", "a"}}}}},
      {"vendor then model", "asset_query", "catalyst", {{"devices", mixed}},
       {{"success", true}, {"message", "已找到设备：\n- y (未知IP) | 未知厂商 Catalyst | 状态: 未知"},
        {"data", {{"deviceId", "d"}}}}},
      {"selected device outside the list", "asset_status", "sw1",
       {{"devices", nine}, {"selectedDevice", device("z", "far", {{"status", "offline"}})}},
       {{"success", true}, {"message", "设备 far 当前状态为：offline。"}, {"data", {{"deviceId", "z"}}}}},
      {"status of a bare device", "asset_status", "bare", {{"devices", bare_device}},
       {{"success", true}, {"message", "设备 bare 当前状态为：未知。"}, {"data", {{"deviceId", "only"}}}}},
      {"status of nobody", "asset_status", "nomatch", {{"devices", nine}},
       {{"success", true}, {"message", "请指定要查看状态的设备名称或IP。"}, {"data", nullptr}}},
      {"config view", "config_view", "sw1", {{"devices", nine}},
       {{"success", false}, {"message", "[FALLBACK] 配置查看暂由前端模块处理。"}, {"data", {{"fallback", true}}}}},
      {"unknown intent", "Asset_Query", "sw1", {{"devices", nine}},
       {{"success", false}, {"message", "[FALLBACK] 资产模块暂不支持该意图。"}, {"data", {{"fallback", true}}}}},
      {"no devices", "config_view", "sw1", {{"devices", Json::array()}, {"selectedDevice", device("z", "far")}},
       {{"success", true}, {"message", "当前没有设备资产数据。请先在设备管理中录入设备。"}, {"data", nullptr}}},
      // One unreadable field loses every field.
      {"a device without name", "asset_query", "sw1", {{"devices", Json::array({nine[0], {{"id", "x"}}})}},
       {{"success", true}, {"message", "当前没有设备资产数据。请先在设备管理中录入设备。"}, {"data", nullptr}}},
      {"params a text", "asset_query", "sw1", "devices",
       {{"success", true}, {"message", "当前没有设备资产数据。请先在设备管理中录入设备。"}, {"data", nullptr}}},
  };
  login({});
  for (const auto& c : cases)
    EXPECT_EQ(base::dump(answer("asset", request(c.intent, c.query, c.params))), base::dump(c.expected)) << c.name;
  // The empty query finds the first device with an empty address, else the first one.
  std::vector<ai::DeviceLite> list(2);
  list[0].id = "a", list[0].name = "one", list[0].ip = "1.1.1.1";
  list[1].id = "b", list[1].name = "two", list[1].ip = "";
  EXPECT_EQ(ai::find_device_by_query("", list)->id, "b");
  list[1].ip = std::nullopt;
  EXPECT_EQ(ai::find_device_by_query("", list)->id, "a");
}

TEST_F(Gateway, ChatAndDeployAskTheModelOnce) {
  peer().script("/v1/chat/completions", Json::array({{{"chat", {{"content", "**conf t**\n# done"}}}}}));
  Json v = answer("deploy", request("deploy", "加 VLAN 10", {{"aiConfig", config()}}));
  EXPECT_EQ(base::dump(v), base::dump(Json{{"success", true},
                                           {"message", "已生成脚本，等待确认执行。\n**conf t**\n# done"},
                                           {"data", {{"script", "**conf t**\n# done"}}}}));
  EXPECT_EQ(prompt_sent(), "你是一名网络运维工程师，请生成可执行的设备配置脚本。要求：输出纯脚本内容，不要解释，尽量安全最小变更。"
                           "\n\n用户请求：加 VLAN 10");
  peer().reset();
  // The history never reaches the model; the answer is not stripped.
  Json req = request("chat", "什么是 OSPF", {{"aiConfig", config()}});
  req["context"]["conversationHistory"] = Json::array({{{"role", "user"}, {"content", "earlier"}}});
  v = answer("chat", req);
  EXPECT_EQ(base::dump(v), base::dump(Json{{"success", true}, {"message", "pong"}, {"data", nullptr}}));
  EXPECT_EQ(prompt_sent(), "你是一位专业的网络运维助手，请用简洁、清晰的中文回答用户问题，不要使用 Markdown。\n\n用户问题：什么是 OSPF");
  Json body = Json::parse(sent()[0]["body"].get<std::string>());
  EXPECT_EQ(body["messages"].size(), 1u);
  EXPECT_EQ(sent().size(), 1u);
}

TEST_F(Gateway, ModelSettingsAndProviderErrors) {
  Json no_model = config();
  no_model["modelName"] = nullptr;
  Json no_base = config();
  no_base.erase("baseUrl");
  const std::pair<Json, const char*> cases[] = {
      {nullptr, "缺少 AI 配置"},
      {Json{{"other", 1}}, "缺少 aiConfig"},
      {Json::array({config()}), "缺少 aiConfig"},
      {Json{{"aiConfig", nullptr}}, "解析 aiConfig 失败: invalid type: null, expected struct AiConfigPayload"},
      {Json{{"aiConfig", no_model}}, "解析 aiConfig 失败: invalid type: null, expected a string"},
      {Json{{"aiConfig", Json::array({"custom", "m", "k"})}},
       "解析 aiConfig 失败: invalid length 3, expected struct AiConfigPayload with 4 elements"},
      {Json{{"aiConfig", config("OpenAI")}}, "LLM 调用失败: 不支持的 AI 提供商: OpenAI"},
      {Json{{"aiConfig", no_base}}, "LLM 调用失败: 自定义 API 需要提供 base_url"},
  };
  for (const char* module : {"chat", "deploy"})
    for (const auto& [params, text] : cases) EXPECT_EQ(error(module, request("i", "q", params)), text) << module;
  EXPECT_EQ(sent().size(), 0u);
  peer().script("/v1/chat/completions", Json::array({{{"status", 503}, {"body", "busy"}}}));
  EXPECT_EQ(error("chat", request("i", "q", {{"aiConfig", config()}})),
            "LLM 调用失败: API 请求失败 (503 Service Unavailable): busy");
}

TEST_F(Gateway, ModelModulesNeedTheirRightsBeforeAnything) {
  struct Case {
    std::vector<std::string> rights;
    const char* module;
    Json params;
    const char* refusal;
  } cases[] = {
      {{"knowledge.read"}, "chat", {{"aiConfig", config()}}, "当前用户缺少权限: ai.inspect"},
      {{"knowledge.read"}, "deploy", {{"aiConfig", config()}}, "当前用户缺少权限: ai.inspect"},
      {{"ai.inspect"}, "knowledge", nullptr, "当前用户缺少权限: knowledge.read"},
      {{"knowledge.read"}, "knowledge", knowledge_params(), "当前用户缺少权限: ai.inspect"},
  };
  knowledge_fixture();
  for (const auto& c : cases) {
    login(c.rights);
    const size_t denied = audit_count("auth.permission_denied");
    EXPECT_EQ(error(c.module, request("i", "BGP", c.params)), c.refusal) << c.module;
    EXPECT_EQ(audit_count("auth.permission_denied"), denied + 1) << c.module;
  }
  EXPECT_EQ(sent().size(), 0u);
  EXPECT_EQ(audit_count("ai.inspect"), 0u);  // the gateway writes no entry of its own
}

TEST_F(Gateway, KnowledgeAnswersFromTheHitsWithReferences) {
  // Checked before the vault is looked at.
  EXPECT_EQ(error("knowledge", request("i", "BGP", knowledge_params(nullptr))), "缺少 queryEmbedding");
  Json v = answer("knowledge", request("i", "BGP", knowledge_params()));
  EXPECT_EQ(base::dump(v), base::dump(Json{{"success", true},
                                           {"message", "请先在知识库中选择知识库文件夹并完成同步，再进行知识库查询。"},
                                           {"data", nullptr}}));
  knowledge_fixture();
  EXPECT_EQ(error("knowledge", request("i", "BGP", knowledge_params(Json::array({1, 0})))).rfind("查询向量维度(2)", 0), 0u);
  Json elsewhere = knowledge_params();
  elsewhere["scopePaths"] = Json::array({"elsewhere"});
  v = answer("knowledge", request("i", "BGP", elsewhere));
  EXPECT_EQ(v["message"], "知识库中未找到相关内容，请尝试更具体的关键词。");
  EXPECT_EQ(sent().size(), 0u);

  peer().script("/v1/chat/completions",
                Json::array({{{"chat", {{"content", "## 结论\n**BGP** 邻居 `up`\n- 保持 #tag\n#### 细节"}}}}}));
  v = answer("knowledge", request("i", "BGP", knowledge_params()));
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(v["success"], true);
  EXPECT_EQ(v["message"], "结论\nBGP 邻居 up\n- 保持 #tag\n#细节");
  const Json& data = v["data"];
  EXPECT_EQ(base::dump(data).rfind(R"({"knowledgeRefs":[{"content":)", 0), 0u) << base::dump(data);
  EXPECT_EQ(data["references"], Json::array({"doc.md", "doc.md", "doc.md"}));
  const Json& refs = data["knowledgeRefs"];
  ASSERT_EQ(refs.size(), 3u);
  std::string context;
  for (size_t i = 0; i < refs.size(); ++i) {
    const Json& ref = refs[i];
    std::vector<std::string> keys;
    for (auto it = ref.begin(); it != ref.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"content", "documentName", "index", "rerankScore", "similarity"}));
    EXPECT_EQ(ref["index"], i + 1);
    EXPECT_EQ(ref["documentName"], "doc.md");
    EXPECT_TRUE(ref["rerankScore"].is_null());
    const double similarity = ref["similarity"].get<double>();
    EXPECT_GE(similarity, 0.4);
    // The 64-bit number of a 32-bit float.
    EXPECT_EQ(similarity, static_cast<double>(static_cast<float>(similarity)));
    context += (i ? "\n\n---\n\n" : "") + std::string("资料") + std::to_string(i + 1) + "（来源：doc.md，相似度：" +
               std::to_string(static_cast<int>(similarity * 100)) + "%）：\n" + ref["content"].get<std::string>();
  }
  // The best hit is the first chunk, widened by its neighbour.
  EXPECT_EQ(refs[0]["content"], "BGP alpha\n\n--- 相邻片段 ---\n\nBGP beta");
  EXPECT_EQ(prompt_sent(), ai::knowledge_prompt("BGP", context));
  const std::string prompt = prompt_sent();
  EXPECT_EQ(prompt.rfind("请基于以下资料回答用户问题。\n\n格式要求（必须严格遵守）：\n", 0), 0u);
  EXPECT_NE(prompt.find("\n4. 列举要点时使用\"1. 2. 3.\"数字编号，不要用\"- \"或\"* \"。\n"), std::string::npos);
  EXPECT_NE(prompt.find("\n\n用户问题：BGP\n\n资料：\n资料1（来源：doc.md，相似度："), std::string::npos);
}

TEST(GatewayText, StripMarkdownMarksRemovesOnlyItsSixMarks) {
  const std::pair<const char*, const char*> cases[] = {
      {"## 标题", "标题"},       {"***重点***", "*重点*"}, {"#### 四级", "#四级"},
      {"a````b", "ab"},          {"- 列表项", "- 列表项"}, {"#标签", "#标签"},
      {"```bash\nls\n```", "bash\nls\n"}, {"# a ## b ### c", "a b c"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ai::strip_markdown_marks(in), out) << in;
  knowledge::KnowledgeHit long_hit{"d", std::string(299, 'x') + "中文", 0.8f, std::nullopt};
  Json refs = ai::knowledge_hits_to_refs({long_hit});
  EXPECT_EQ(refs[0]["content"], std::string(299, 'x') + "中");
  EXPECT_EQ(base::dump(refs[0]["similarity"]), "0.800000011920929");
  long_hit.similarity = NAN;
  long_hit.rerank_score = 0.5f;
  refs = ai::knowledge_hits_to_refs({long_hit});
  EXPECT_TRUE(refs[0]["similarity"].is_null());
  EXPECT_EQ(refs[0]["rerankScore"], 0.5);
}

}  // namespace
