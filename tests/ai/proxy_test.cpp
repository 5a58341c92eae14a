// proxy_http_request through the dispatcher against the loopback AI peer:
// the answer record, methods, default headers, body decoding, time limits,
// TLS verification and redirects that never carry credentials elsewhere.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "ai/http_proxy.h"
#include "ai_app.h"
#include "base/base64.h"
#include "base/text.h"

namespace {

using base::Json;

class Proxy : public ai_test::AiApp {
 protected:
  // Any signed-in user may use the proxy.
  std::vector<std::string> initial_rights() const override { return {}; }

  command::Answer call(const Json& request) { return app.call("proxy_http_request", Json{{"request", request}}); }
  Json ok(const Json& request) {
    auto a = call(request);
    EXPECT_TRUE(a.ok) << a.error;
    return a.value;
  }
  std::string fail(const Json& request) {
    auto a = call(request);
    EXPECT_FALSE(a.ok) << base::dump(a.value);
    return a.error;
  }
};

bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

TEST_F(Proxy, AnswersTheWholeRecordInItsKeyOrder) {
  peer().script("/missing", Json::array({{{"status", 404}, {"body", "nope"}}}));
  Json v = ok({{"url", peer().url("/missing")}, {"method", "get"}});
  Json expected = {{"status", 404}, {"status_text", "Not Found"}, {"headers", v["headers"]}, {"body", "nope"},
                   {"success", false}};
  EXPECT_EQ(base::dump(v), base::dump(expected));
  EXPECT_EQ(v["headers"]["content-type"], "text/plain; charset=utf-8");
  EXPECT_EQ(v["headers"]["content-length"], "4");
  for (auto it = v["headers"].begin(); it != v["headers"].end(); ++it) {
    EXPECT_EQ(it.key(), base::ascii_lower(it.key()));
  }
}

TEST_F(Proxy, SuccessIsExactlyTheTwoHundreds) {
  struct Case {
    int status;
    bool success;
    const char* text;
  } cases[] = {{200, true, "OK"},         {204, true, "No Content"},
               {299, true, "<unknown status code>"},  {300, false, "Multiple Choices"},
               {404, false, "Not Found"},             {500, false, "Internal Server Error"},
               {599, false, "<unknown status code>"}};
  for (const auto& c : cases) {
    peer().script("/s", Json::array({{{"status", c.status}, {"reason", "Whatever"}}}));
    Json v = ok({{"url", peer().url("/s")}, {"method", "GET"}});
    EXPECT_EQ(v["status"], c.status);
    EXPECT_EQ(v["success"], c.success) << c.status;
    EXPECT_EQ(v["status_text"], c.text) << c.status;  // the standard phrase, not the peer's
    EXPECT_EQ(v["body"], "");
  }
}

TEST_F(Proxy, MethodsAreMatchedWithoutCaseAndOthersAreRefusedUnsent) {
  for (const char* m : {"get", "Post", "put", "PATCH", "delete"}) {
    ok({{"url", peer().url("/m")}, {"method", m}, {"body", "x"}});
  }
  Json sent = peer().requests();
  std::vector<std::string> methods;
  for (const auto& r : sent) methods.push_back(r["method"]);
  EXPECT_EQ(methods, (std::vector<std::string>{"GET", "POST", "PUT", "PATCH", "DELETE"}));
  EXPECT_EQ(sent[1]["body"], "x");
  EXPECT_TRUE(header(sent[1], "content-type").empty());  // none added

  peer().reset();
  for (const char* m : {"HEAD", "options", "", "TRACE"}) {
    EXPECT_EQ(fail({{"url", peer().url("/m")}, {"method", m}}), std::string("Unsupported HTTP method: ") + m);
  }
  EXPECT_TRUE(peer().requests().empty());
}

TEST_F(Proxy, AddsUserAgentAndAcceptUnlessGiven) {
  ok({{"url", peer().url("/h")}, {"method", "GET"}});
  ok({{"url", peer().url("/h")}, {"method", "GET"}, {"headers", nullptr}});
  ok({{"url", peer().url("/h")}, {"method", "GET"}, {"headers", {{"user-AGENT", "mine/2"}, {"ACCEPT", "application/json"}}}});
  ok({{"url", peer().url("/h")}, {"method", "GET"}, {"headers", {{"X-Dup", "a"}, {"x-dup", "b"}}}});
  Json sent = peer().requests();
  ASSERT_EQ(sent.size(), 4u);
  for (int i : {0, 1}) {
    EXPECT_EQ(header(sent[i], "user-agent"), std::vector<std::string>{"Tessaline/1.0"});
    EXPECT_EQ(header(sent[i], "accept"), std::vector<std::string>{"*/*"});
  }
  EXPECT_EQ(header(sent[2], "user-agent"), std::vector<std::string>{"mine/2"});
  EXPECT_EQ(header(sent[2], "accept"), std::vector<std::string>{"application/json"});
  EXPECT_EQ(header(sent[3], "x-dup"), (std::vector<std::string>{"a", "b"}));
}

TEST_F(Proxy, BadHeadersAndUrlsFailBeforeAnythingIsSent) {
  const std::string prefix = "Failed to send HTTP request: ";
  std::string e = fail({{"url", peer().url("/h")}, {"method", "GET"}, {"headers", {{"X-A", "one\r\nX-B: two"}}}});
  EXPECT_TRUE(starts_with(e, prefix)) << e;
  EXPECT_GT(e.size(), prefix.size());
  EXPECT_EQ(e.find("one"), std::string::npos);  // values are not echoed
  for (std::string url : {std::string("ftp://127.0.0.1:") + std::to_string(peer().http_port()) + "/f",
                          std::string("127.0.0.1:") + std::to_string(peer().http_port()) + "/f", std::string("")}) {
    e = fail({{"url", url}, {"method", "GET"}});
    EXPECT_TRUE(starts_with(e, prefix) && e.size() > prefix.size()) << url << ": " << e;
  }
  EXPECT_TRUE(peer().requests().empty());
}

TEST_F(Proxy, DecodesBodiesByBomThenCharsetThenUtf8) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* content_type;
    std::string text;
  } cases[] = {
      {"gbk", "\xD6\xD0\xCE\xC4", "text/plain; charset=gbk", "中文"},
      {"quoted label", "\xD6\xD0\xCE\xC4", "text/html; charset=\"GBK\"", "中文"},
      {"utf16le bom", std::string("\xFF\xFE\x41\x00", 4), "text/plain", "A"},
      {"latin1", "caf\xE9", "text/plain; charset=iso-8859-1", "café"},
      {"bad utf-8", "a\xFF", "application/json", "a\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    peer().script("/b", Json::array({{{"body_b64", base::base64_encode(c.bytes)},
                                      {"headers", Json::array({Json::array({"Content-Type", c.content_type})})}}}));
    Json v = ok({{"url", peer().url("/b")}, {"method", "GET"}});
    EXPECT_EQ(v["body"], c.text) << c.name;
  }
}

TEST_F(Proxy, KeepsTheLastOfRepeatedHeadersAndDropsUnprintableOnes) {
  peer().script("/c", Json::array({{{"headers", Json::array({Json::array({"Set-Cookie", "a=1"}),
                                                             Json::array({"Set-Cookie", "b=2"}),
                                                             Json::array({"X-Name", "café"}),
                                                             Json::array({"X-Tab", "a\tb"})})}}}));
  Json v = ok({{"url", peer().url("/c")}, {"method", "GET"}});
  EXPECT_EQ(v["headers"]["set-cookie"], "b=2");
  EXPECT_FALSE(v["headers"].contains("x-name"));
  EXPECT_EQ(v["headers"]["x-tab"], "a\tb");
}

TEST_F(Proxy, TimeLimitIsAtLeastOneSecondAndCoversTheHead) {
  peer().script("/slow-head", Json::array({{{"head_delay_ms", 3000}, {"body", "late"}}}));
  const auto start = std::chrono::steady_clock::now();
  std::string e = fail({{"url", peer().url("/slow-head")}, {"method", "GET"}, {"timeout_ms", 0}});
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  EXPECT_TRUE(starts_with(e, "Failed to send HTTP request: ")) << e;
  EXPECT_GE(took.count(), 900);
  EXPECT_LT(took.count(), 2500);
}

TEST_F(Proxy, ASlowBodyFailsWhileReadingIt) {
  peer().script("/slow-body", Json::array({{{"body_delay_ms", 3000}, {"body", "the body"}}}));
  std::string e = fail({{"url", peer().url("/slow-body")}, {"method", "GET"}, {"timeout_ms", 1000}});
  EXPECT_TRUE(starts_with(e, "Failed to read response body: ") && e.size() > 31) << e;
}

TEST_F(Proxy, RefusesASelfSignedCertificate) {
  std::string e = fail({{"url", peer().https_url("/v1/models")}, {"method", "GET"}});
  EXPECT_TRUE(starts_with(e, "Failed to send HTTP request: ") && e.size() > 30) << e;
  EXPECT_TRUE(peer().requests().empty());
}

TEST_F(Proxy, FollowsRedirectsButNeverTakesCredentialsToAnotherOrigin) {
  peers::AiPeer other;
  const Json secrets = {{"Authorization", "Bearer sk-secret"}, {"x-api-key", "k1"}, {"X-Goog-Api-Key", "k2"},
                        {"Cookie", "s=1"}, {"X-Trace", "t"}};
  // Same origin: everything is kept.
  peer().script("/same", Json::array({{{"status", 302}, {"headers", Json::array({Json::array({"Location", "/landed"})})}}}));
  peer().script("/landed", Json::array({{{"body", "here"}}}));
  Json v = ok({{"url", peer().url("/same")}, {"method", "GET"}, {"headers", secrets}});
  EXPECT_EQ(v["body"], "here");
  Json sent = peer().requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(header(sent[1], "authorization"), std::vector<std::string>{"Bearer sk-secret"});
  EXPECT_EQ(header(sent[1], "x-api-key"), std::vector<std::string>{"k1"});

  // Another origin (another port): credentials are dropped, the rest goes on.
  other.script("/away", Json::array({{{"body", "elsewhere"}}}));
  peer().script("/cross", Json::array({{{"status", 307}, {"headers", Json::array({Json::array({"Location", other.url("/away")})})}}}));
  v = ok({{"url", peer().url("/cross")}, {"method", "POST"}, {"headers", secrets}, {"body", "payload"}});
  EXPECT_EQ(v["body"], "elsewhere");
  Json away = other.requests();
  ASSERT_EQ(away.size(), 1u);
  for (const char* name : {"authorization", "x-api-key", "x-goog-api-key", "cookie"}) {
    EXPECT_TRUE(header(away[0], name).empty()) << name;
  }
  EXPECT_EQ(header(away[0], "x-trace"), std::vector<std::string>{"t"});
  EXPECT_EQ(away[0]["method"], "POST");  // 307 keeps method and body
  EXPECT_EQ(away[0]["body"], "payload");
}

TEST_F(Proxy, SeeOtherTurnsAPostIntoAGetWithoutBody) {
  peer().script("/form", Json::array({{{"status", 303}, {"headers", Json::array({Json::array({"Location", "/result"})})}}}));
  peer().script("/result", Json::array({{{"body", "done"}}}));
  ok({{"url", peer().url("/form")}, {"method", "POST"}, {"headers", {{"Content-Type", "application/json"}}}, {"body", "{}"}});
  Json sent = peer().requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1]["method"], "GET");
  EXPECT_EQ(sent[1]["body"], "");
  EXPECT_TRUE(header(sent[1], "content-type").empty());
}

TEST_F(Proxy, GivesUpAfterTenRedirects) {
  peer().script("/loop", Json::array({{{"status", 302}, {"headers", Json::array({Json::array({"Location", "/loop"})})}}}));
  std::string e = fail({{"url", peer().url("/loop")}, {"method", "GET"}});
  EXPECT_TRUE(starts_with(e, "Failed to send HTTP request: ")) << e;
  EXPECT_EQ(peer().requests().size(), 11u);
  // A 3xx without Location is an answer like any other.
  peer().script("/no-location", Json::array({{{"status", 301}}}));
  Json v = ok({{"url", peer().url("/no-location")}, {"method", "GET"}});
  EXPECT_EQ(v["status"], 301);
  EXPECT_EQ(v["success"], false);
}

TEST_F(Proxy, NeedsASignedInUser) {
  accounts::testing::logout_everyone();
  EXPECT_EQ(fail({{"url", peer().url("/x")}, {"method", "GET"}}), "请先登录后再操作。");
  EXPECT_TRUE(peer().requests().empty());
}

TEST_F(Proxy, ReportsUnreadableArgumentsTheDispatchersWay) {
  const std::string head = "invalid args `request` for command `proxy_http_request`: ";
  struct Case {
    Json request;
    std::string contains;
  } cases[] = {
      {{{"method", "GET"}}, "missing field `url`"},
      {{{"url", "http://127.0.0.1/"}}, "missing field `method`"},
      {{{"url", "http://127.0.0.1/"}, {"method", "GET"}, {"timeout_ms", -1}}, "invalid"},
      {{{"url", "http://127.0.0.1/"}, {"method", "GET"}, {"timeout_ms", 1.5}}, "invalid"},
      {{{"url", "http://127.0.0.1/"}, {"method", "GET"}, {"headers", {{"X-N", 5}}}}, "invalid type"},
  };
  for (const auto& c : cases) {
    std::string e = fail(c.request);
    EXPECT_TRUE(starts_with(e, head)) << e;
    EXPECT_NE(e.find(c.contains), std::string::npos) << e;
  }
  EXPECT_TRUE(starts_with(app.call("proxy_http_request", Json::object()).error, head));
}

TEST(ProxyRules, TimeLimits) {
  struct Case {
    std::optional<uint64_t> given;
    long used;
  } cases[] = {{std::nullopt, 30000}, {0, 1000}, {1, 1000}, {999, 1000}, {1000, 1000}, {120000, 120000}};
  for (const auto& c : cases) EXPECT_EQ(ai::effective_timeout_ms(c.given), c.used);
}

TEST(ProxyRules, CredentialHeaders) {
  for (const char* n : {"Authorization", "proxy-authorization", "Cookie", "x-api-key", "api-key", "X-Goog-Api-Key",
                        "X-Auth-Token", "apikey"}) {
    EXPECT_TRUE(ai::is_credential_header(n)) << n;
  }
  for (const char* n : {"Accept", "Content-Type", "User-Agent", "anthropic-version", "X-Title", "HTTP-Referer"}) {
    EXPECT_FALSE(ai::is_credential_header(n)) << n;
  }
}

}  // namespace
