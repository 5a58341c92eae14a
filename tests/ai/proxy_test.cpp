// proxy_http_request through the dispatcher against the loopback AI peer:
// the answer record, methods, default headers, body decoding, time limits,
// TLS verification, redirects that carry nothing of the page's elsewhere,
// and the bound on an answer's size.
#include <gtest/gtest.h>

#include <algorithm>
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

// What the page meant for one origin stays there: on a hop to another origin
// only four harmless headers go on and the body never does; within the
// origin everything is kept. Each row: the redirect, then what the landing
// request carried (or that none was made and the redirect is the answer).
TEST_F(Proxy, RedirectsToAnotherOriginTakeNeitherTheCallersHeadersNorTheBody) {
  peers::AiPeer other;
  const Json given = {{"Authorization", "Bearer sk-secret"}, {"Ocp-Apim-Subscription-Key", "k1"},
                      {"X-Auth-Key", "k2"},  {"Key", "k3"}, {"X-Access-Key", "k4"}, {"X-Password", "pw"},
                      {"X-Session", "s"},    {"X-Signature", "sig"}, {"Cookie", "c=1"}, {"X-Trace", "t"},
                      {"Accept", "application/json"}, {"Accept-Language", "zh-CN"},
                      {"Content-Type", "application/json"}, {"User-Agent", "page/1"}};
  const std::vector<std::string> harmless = {"accept", "accept-language", "content-type", "user-agent"};
  const std::string away = other.url("/away");
  const std::string scheme_relative = "//127.0.0.1:" + std::to_string(other.http_port()) + "/away";
  struct Case {
    const char* what;
    int status;
    std::string method;
    std::string body;  // empty: none sent
    std::string location;
    bool same_origin;
    // the landing request: its method and body; "" method = no request, the redirect answers
    std::string lands_as;
    std::string landing_body;
  } cases[] = {
      {"302 within the origin", 302, "GET", "", "/landed", true, "GET", ""},
      {"307 POST within the origin", 307, "POST", R"({"apiKey":"k"})", "/landed", true, "POST", R"({"apiKey":"k"})"},
      {"302 to another port", 302, "GET", "", away, false, "GET", ""},
      {"302 to //host:port", 302, "GET", "", scheme_relative, false, "GET", ""},
      {"307 DELETE without body elsewhere", 307, "DELETE", "", away, false, "DELETE", ""},
      {"302 POST elsewhere becomes a GET", 302, "POST", R"({"password":"p"})", away, false, "GET", ""},
      {"307 POST with body elsewhere", 307, "POST", R"({"password":"p"})", away, false, "", ""},
      {"308 PUT with body elsewhere", 308, "PUT", R"({"apiKey":"k"})", scheme_relative, false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    peer().reset();
    other.reset();
    peer().script("/start", Json::array({{{"status", c.status}, {"headers", Json::array({Json::array({"Location", c.location})})}}}));
    peer().script("/landed", Json::array({{{"body", "here"}}}));
    other.script("/away", Json::array({{{"body", "elsewhere"}}}));
    Json request = {{"url", peer().url("/start")}, {"method", c.method}, {"headers", given}};
    if (!c.body.empty()) request["body"] = c.body;
    Json v = ok(request);
    Json landed = c.same_origin ? peer().requests() : other.requests();
    if (c.same_origin) {
      ASSERT_EQ(landed.size(), 2u);
      landed = Json::array({landed[1]});
    }
    if (c.lands_as.empty()) {
      // The redirect itself is the answer, and nothing reached the other origin.
      EXPECT_EQ(v["status"], c.status);
      EXPECT_EQ(v["success"], false);
      EXPECT_TRUE(landed.empty()) << base::dump(landed);
      continue;
    }
    EXPECT_EQ(v["body"], c.same_origin ? "here" : "elsewhere");
    ASSERT_EQ(landed.size(), 1u);
    const Json& got = landed[0];
    EXPECT_EQ(got["method"], c.lands_as);
    EXPECT_EQ(got["body"], c.landing_body);
    for (auto it = given.begin(); it != given.end(); ++it) {
      const std::string name = base::ascii_lower(it.key());
      const bool body_header = name == "content-type";
      const bool kept = c.same_origin || std::find(harmless.begin(), harmless.end(), name) != harmless.end();
      const bool expect = kept && !(body_header && c.lands_as == "GET" && c.method != "GET");
      EXPECT_EQ(header(got, name), expect ? std::vector<std::string>{it.value().get<std::string>()} : std::vector<std::string>{})
          << name;
    }
  }
}

// Answers are held once and bounded: the limit itself passes, one byte more
// fails with the proxy's text, declared or not.
TEST_F(Proxy, AnswersOverSixtyFourMebibytesAreRefused) {
  const size_t limit = ai::kMaxProxyAnswerBytes;
  ASSERT_EQ(limit, 64u * 1024 * 1024);
  peer().script("/fits", Json::array({{{"size", limit}}}));
  peer().script("/declared", Json::array({{{"size", limit + 1}}}));
  peer().script("/streamed", Json::array({{{"size", limit + 1}, {"no_length", true}}}));
  Json v = ok({{"url", peer().url("/fits")}, {"method", "GET"}});
  EXPECT_EQ(v["body"].get_ref<const std::string&>().size(), limit);
  EXPECT_EQ(v["headers"]["content-length"], std::to_string(limit));
  for (const char* path : {"/declared", "/streamed"}) {
    EXPECT_EQ(fail({{"url", peer().url(path)}, {"method", "GET"}}),
              "Failed to read response body: the answer is larger than 64 MiB, the most the proxy takes")
        << path;
  }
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

TEST(ProxyRules, OnlyFourHeadersFollowToAnotherOrigin) {
  for (const char* n : {"Accept", "accept-language", "Content-Type", "USER-AGENT"}) {
    EXPECT_TRUE(ai::follows_to_other_origin(n)) << n;
  }
  for (const char* n : {"Authorization", "Cookie", "x-api-key", "Key", "X-Password", "X-Session", "X-Signature",
                        "Ocp-Apim-Subscription-Key", "anthropic-version", "X-Title", "Accept-Encoding", "Content-Length"}) {
    EXPECT_FALSE(ai::follows_to_other_origin(n)) << n;
  }
}

}  // namespace
