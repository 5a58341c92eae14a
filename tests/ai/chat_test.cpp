// call_ai_api_command through the dispatcher against the loopback AI peer:
// the exact request, the audit entry, the provider rules, the error texts,
// the refusal that sends nothing, and the bounded wait.
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "ai/chat.h"
#include "ai_app.h"
#include "command/own_thread.h"
#include "command/runtime.h"

namespace {

using ai_test::Json;

class Chat : public ai_test::AiApp {
 protected:
  Json args(const std::string& provider, std::optional<std::string> base_url, const std::string& key = "k") {
    Json a = {{"provider", provider}, {"model", "m"}, {"apiKey", key}, {"prompt", "hi"}};
    if (base_url) a["baseUrl"] = *base_url;
    return a;
  }
};

TEST(ChatUrl, BaseUrlsBecomeChatCompletionUrls) {
  const std::pair<const char*, const char*> cases[] = {
      {"127.0.0.1:8000", "http://127.0.0.1:8000/v1/chat/completions"},
      {"  localhost:8000/v1/ ", "http://localhost:8000/v1/chat/completions"},
      {"10.0.0.5:1234/V1", "http://10.0.0.5:1234/V1/chat/completions"},
      {"192.168.1.2/v1/chat/completions/", "http://192.168.1.2/v1/chat/completions"},
      {"[::1]:9000", "http://[::1]:9000/v1/chat/completions"},
      {"172.32.0.1", "https://172.32.0.1/v1/chat/completions"},
      {"api.example.com/v1", "https://api.example.com/v1/chat/completions"},
      {"user@10.1.1.1:80", "http://user@10.1.1.1:80/v1/chat/completions"},
      {"http://api.example.com", "http://api.example.com/v1/chat/completions"},
      {"HTTPS://Host/V1/CHAT/COMPLETIONS//", "HTTPS://Host/V1/CHAT/COMPLETIONS"},
      {"https://h/api/generate", "https://h/api/generate"},
      {"https://h/api/chat", "https://h/api/chat"},
      {"https://h/v1/completions", "https://h/v1/completions"},
      {"https://h/v2", "https://h/v2/v1/chat/completions"},
      {"", "/v1/chat/completions"},
  };
  for (const auto& [base, url] : cases) EXPECT_EQ(ai::build_chat_completions_url(base), url) << base;
}

TEST_F(Chat, SendsTheExactRequestAndAuditsProviderAndModelOnly) {
  EXPECT_EQ(ok("call_ai_api_command", args("custom", bare("/v1/"), "  k  ")), "pong");
  Json reqs = sent();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["method"], "POST");
  EXPECT_EQ(reqs[0]["path"], "/v1/chat/completions");
  EXPECT_EQ(reqs[0]["body"], R"({"model":"m","messages":[{"role":"user","content":"hi"}],"temperature":0.7})");
  EXPECT_EQ(header(reqs[0], "authorization"), std::vector<std::string>{"Bearer k"});
  EXPECT_EQ(header(reqs[0], "content-type"), std::vector<std::string>{"application/json"});
  for (const char* h : {"user-agent", "referer", "http-referer", "x-title"}) EXPECT_TRUE(header(reqs[0], h).empty()) << h;
  std::vector<accounts_test::AuditRow> rows;
  for (auto& r : audit())
    if (r.action == "ai.inspect") rows.push_back(r);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].actor, "tester");
  EXPECT_EQ(rows[0].action, "ai.inspect");
  EXPECT_EQ(rows[0].target, "ai");
  EXPECT_EQ(Json::parse(rows[0].detail), (Json{{"model", "m"}, {"provider", "custom"}}));
}

TEST_F(Chat, ProvidersBasesAndAnswersGiveThePartsTexts) {
  struct Case {
    const char* name;
    Json args;
    Json answer;          // scripted at /v1/chat/completions; null: the built-in one
    const char* error;    // null: success
    const char* value;
    size_t requests;
    bool prefix = false;  // the client's own text follows
  } cases[] = {
      {"capital provider", args("OpenAI", bare("")), nullptr, "不支持的 AI 提供商: OpenAI", nullptr, 0},
      {"ollama without base", args("ollama", std::nullopt), nullptr, "自定义 API 需要提供 base_url", nullptr, 0},
      {"blank custom base", args("vllm", "  \t "), nullptr, "自定义 API 的 base_url 不能为空", nullptr, 0},
      {"401", args("deepseek", bare("/v1")),
       Json{{"status", 401}, {"body", R"({"error":{"message":"bad key"}})"}},
       R"(API 请求失败 (401 Unauthorized): {"error":{"message":"bad key"}})", nullptr, 1},
      {"empty choices", args("openai", bare("")), Json{{"json", {{"choices", Json::array()}}}}, "无法从响应中提取内容",
       nullptr, 1},
      {"null content", args("ollama", bare("")),
       Json{{"json", {{"choices", {{{"message", {{"content", nullptr}}}}}}}}}, "无法从响应中提取内容", nullptr, 1},
      {"empty content", args("custom", bare("")), Json{{"chat", {{"content", ""}}}}, nullptr, "", 1},
      {"not JSON", args("custom", bare("")), Json{{"body", "<html>"}}, "解析响应失败: ", nullptr, 1, true},
      {"unknown status", args("custom", bare("")), Json{{"status", 599}, {"body", "x"}},
       "API 请求失败 (599 <unknown status code>): x", nullptr, 1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    peer().reset();
    if (!c.answer.is_null()) peer().script("/v1/chat/completions", Json::array({c.answer}));
    const size_t audits = audit_count("ai.inspect");
    auto a = app.call("call_ai_api_command", c.args);
    if (c.error) {
      EXPECT_FALSE(a.ok);
      EXPECT_EQ(c.prefix ? a.error.substr(0, std::string(c.error).size()) : a.error, c.error);
    } else {
      EXPECT_TRUE(a.ok) << a.error;
      EXPECT_EQ(a.value, c.value);
    }
    EXPECT_EQ(sent().size(), c.requests);
    EXPECT_EQ(audit_count("ai.inspect"), audits + 1);  // written before any provider is asked
  }
}

TEST_F(Chat, BlankKeySendsNoAuthorizationAndEmptyOpenAiBaseCannotBeSent) {
  EXPECT_EQ(ok("call_ai_api_command", args("openai", bare("/v1"), " \t ")), "pong");
  EXPECT_TRUE(header(sent()[0], "authorization").empty());
  std::string e = fails("call_ai_api_command", args("openai", ""));
  EXPECT_EQ(e.rfind("发送请求失败: ", 0), 0u) << e;
  EXPECT_EQ(sent().size(), 1u);
}

TEST_F(Chat, TheKeyNeverReachesAuditOrErrorTexts) {
  const std::string key = "sk-secret-123";
  peer().script("/v1/chat/completions", Json::array({{{"status", 500}, {"body", "upstream"}}}));
  std::string e = fails("call_ai_api_command", args("custom", bare(""), key));
  EXPECT_EQ(e, "API 请求失败 (500 Internal Server Error): upstream");
  e = fails("call_ai_api_command", args("custom", "127.0.0.1:1", key));
  EXPECT_EQ(e.find(key), std::string::npos) << e;
  for (const auto& r : audit()) EXPECT_EQ(r.detail.find(key), std::string::npos);
}

TEST_F(Chat, WithoutTheRightNothingIsSentAndOnlyTheRefusalIsAudited) {
  login({"knowledge.read"});
  EXPECT_EQ(fails("call_ai_api_command", args("custom", bare(""))), "当前用户缺少权限: ai.inspect");
  EXPECT_EQ(sent().size(), 0u);
  EXPECT_EQ(audit_count("ai.inspect"), 0u);
  EXPECT_EQ(audit_count("auth.permission_denied"), 1u);
  accounts::testing::logout_everyone();
  EXPECT_EQ(fails("call_ai_api_command", args("custom", bare(""))), "请先登录后再操作。");
  EXPECT_EQ(sent().size(), 0u);
}

TEST_F(Chat, AHangingPeerEndsWithinTheLimitAndFreesTheWorker) {
  app.state<ai::ChatSettings>().timeout_ms = 400;
  peer().script("/hang/v1/chat/completions", Json::array({{{"head_delay_ms", 600000}, {"chat", {{"content", "late"}}}}}));
  const auto start = std::chrono::steady_clock::now();
  std::string e = fails("call_ai_api_command", args("custom", bare("/hang")));
  EXPECT_EQ(e.rfind("发送请求失败: ", 0), 0u) << e;
  // Far below the default limit: the setting is what ended it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  EXPECT_EQ(ok("call_ai_api_command", args("custom", bare(""))), "pong");
}

// The call waits for the model on a thread of its own; stopping the runtime
// ends that thread's hanging request long before its limit (120 s).
TEST_F(Chat, StoppingTheRuntimeCutsAHangingRequestShort) {
  peer().script("/hang/v1/chat/completions", Json::array({{{"head_delay_ms", 600000}}}));
  ASSERT_TRUE(app.dispatcher().invoke(app, "call_ai_api_command",
                                      std::make_shared<const Json>(args("custom", bare("/hang"))),
                                      [](command::Answer) {}));
  // Wait until the request is on the wire, then stop.
  while (sent().empty()) std::this_thread::yield();
  EXPECT_EQ(command::own_thread_calls_in_flight(app), 1u);
  app.runtime().stop();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (command::own_thread_calls_in_flight(app) > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(command::own_thread_calls_in_flight(app), 0u);
}

// The stop's flag ends a request in flight with the abort's text.
TEST_F(Chat, AStopFlagEndsAHangingRequestWithTheAbortText) {
  peer().script("/hang/v1/chat/completions", Json::array({{{"head_delay_ms", 600000}}}));
  std::atomic<bool> stopping{false};
  auto answer = std::async(std::launch::async, [&] {
    return ai::call_llm_chat({"custom", "m", "k", bare("/hang"), "hi"}, ai::ChatLimits{ai::kChatTimeoutMs, &stopping});
  });
  while (sent().empty()) std::this_thread::yield();
  stopping = true;
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  auto a = answer.get();
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error(), "发送请求失败: 请求已中止");
}

}  // namespace
