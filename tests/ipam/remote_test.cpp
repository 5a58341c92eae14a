// The pure readers and texts shared by the NetBox and phpIPAM clients.
#include <gtest/gtest.h>

#include "base/http_client.h"
#include "ipam/netbox_client.h"
#include "ipam/remote.h"
#include "netbox/auth.h"

namespace {

using base::Json;

TEST(IpamRemote, JsonStrField) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {R"(" a ")", " a "},       {R"("")", ""},          {"-5", "-5"},
      {"18446744073709551615", "18446744073709551615"}, {"3.0", "3"}, {"2.5", "2.5"},
      {"1e21", "1000000000000000000000"}, {"true", "true"}, {"null", std::nullopt},
      {"[]", std::nullopt},     {"{}", std::nullopt},
  };
  for (const auto& [json, want] : cases) EXPECT_EQ(ipam::json_str_field(Json::parse(json)), want) << json;
}

TEST(IpamRemote, ResponsePreview) {
  EXPECT_EQ(ipam::response_preview(""), "空响应");
  EXPECT_EQ(ipam::response_preview(" \r\n\n \t\r\n"), "空响应");
  EXPECT_EQ(ipam::response_preview("<html>\r\n  <body>x</body>\n\n</html>\n"), "<html> <body>x</body> </html>");
  std::string cjk;
  for (int i = 0; i < 250; ++i) cjk += "网";
  std::string first200;
  for (int i = 0; i < 200; ++i) first200 += "网";
  EXPECT_EQ(ipam::response_preview(cjk), first200 + "...");
  EXPECT_EQ(ipam::response_preview(first200), first200);
}

TEST(IpamRemote, UrlsAndHeaders) {
  const std::tuple<const char*, const char*, const char*> api[] = {
      {"http://h", "app1", "http://h/api/app1/"},
      {" http://h/// ", "/app1/", "http://h/api/app1/"},
      {"http://h/api", "app1", "http://h/api/app1/"},
      {"http://h/api/app1", "app1", "http://h/api/app1/"},
      {"http://h/api/other", "app1", "http://h/api/other/api/app1/"},
  };
  for (const auto& [url, app, want] : api) EXPECT_EQ(ipam::build_api_url(url, app), want) << url;

  const std::pair<const char*, const char*> auth[] = {
      {" abc ", "Token abc"}, {"nbt_x.y", "Bearer nbt_x.y"}, {"BEARER xyz ", "BEARER xyz"},
      {"token t1", "token t1"}, {"", "Token "},
  };
  for (const auto& [token, want] : auth) EXPECT_EQ(netbox::netbox_auth_header(token), want) << token;

  EXPECT_EQ(ipam::to_https_url(" HTTP://h:8/x "), "https://h:8/x");
  EXPECT_EQ(ipam::to_https_url("https://h"), "https://h");
  EXPECT_EQ(ipam::to_https_url(""), "");
  EXPECT_TRUE(ipam::phpipam_requires_ssl("  Http://h", "x SSL Connection is required for API y"));
  EXPECT_FALSE(ipam::phpipam_requires_ssl("https://h", "SSL connection is required for API"));

  const std::pair<const char*, std::optional<std::string>> origins[] = {
      {"http://127.0.0.1:8000/api/?x=1", "http://127.0.0.1:8000"},
      {"HTTP://Host/a", "http://host:80"},
      {"https://h", "https://h:443"},
      {"http://127.0.0.1:8000@evil:9/", "http://evil:9"},
      {"http://[::1]:5/x", "http://[::1]:5"},
      {"/relative", std::nullopt},
  };
  for (const auto& [url, want] : origins) EXPECT_EQ(ipam::url_origin(url), want) << url;
}

TEST(IpamRemote, PhpIpamReadersAndHints) {
  EXPECT_EQ(ipam::phpipam_domain_id(Json::parse(R"({"id":null,"domainId":7})")), "7");
  EXPECT_EQ(ipam::phpipam_domain_id(Json::parse(R"({"id":""})")), "");
  const std::pair<const char*, std::optional<std::string>> vlans[] = {
      {R"({"vlanId":55,"number":10})", "55"},
      {R"({"number":10,"domainId":2,"name":"x"})", "synthetic:2:10"},
      {R"({"number":"10","name":" Users "})", "synthetic:10:Users"},
      {R"({"number":10,"name":"   "})", "synthetic:10"},
      {R"({"name":"x"})", std::nullopt},
  };
  for (const auto& [json, want] : vlans) EXPECT_EQ(ipam::phpipam_vlan_id(Json::parse(json)), want) << json;

  const std::pair<const char*, bool> folders[] = {
      {R"({"isFolder":1})", true},  {R"({"isFolder":true})", true}, {R"({"isFolder":" Yes "})", true},
      {R"({"isFolder":0})", false}, {R"({"isFolder":"no"})", false}, {R"({"isFolder":null})", false},
      {R"({})", false},
  };
  for (const auto& [json, want] : folders) EXPECT_EQ(ipam::phpipam_is_folder(Json::parse(json)), want) << json;

  std::vector<Json> subnets = {Json::parse(R"({"subnet":"10.1.2.3","mask":24})"),
                               Json::parse(R"({"subnet":"10.1.2.0","mask":"24"})"),
                               Json::parse(R"({"subnet":"10.1.2.0","mask":24,"isFolder":"1"})"),
                               Json::parse(R"({"subnet":"10.1.2.0"})")};
  EXPECT_EQ(ipam::phpipam_subnet_count(subnets, "10.1.2.0/24"), 2u);

  ipam::PhpIpamConfig app_code;
  ipam::PhpIpamConfig user = app_code;
  user.auth_mode = ipam::PhpIpamAuthMode::SslUserToken;
  EXPECT_EQ(ipam::phpipam_unauthorized_hint(app_code, "x 401 unauthorized"), "x 401 unauthorized");
  EXPECT_NE(ipam::phpipam_unauthorized_hint(app_code, "401 Unauthorized").find("SSL with App code token，并填写"),
            std::string::npos);
  EXPECT_NE(ipam::phpipam_unauthorized_hint(user, "401 Unauthorized").find("并在本软件中填写 phpIPAM 用户名和密码"),
            std::string::npos);
  EXPECT_NE(ipam::phpipam_https_retry_message("B", "Connection Refused and timed out").find("但连接被拒绝"),
            std::string::npos);
  EXPECT_NE(ipam::phpipam_https_retry_message("B", "Operation timed out").find("HTTPS 握手/连接超时"),
            std::string::npos);
  EXPECT_EQ(ipam::phpipam_https_retry_message("B", "Other"), "phpIPAM 要求 HTTPS，已自动切换到 B 重试，但仍然失败: Other");
  EXPECT_TRUE(ipam::phpipam_controller_missing("phpIPAM 返回错误状态: " + ipam::status_with_reason(404) + "，URL"));
  EXPECT_FALSE(ipam::phpipam_controller_missing("500 Internal Server Error"));
}

TEST(IpamRemote, StatusWithReason) {
  const std::pair<long, const char*> cases[] = {
      {404, "404 Not Found"},          {401, "401 Unauthorized"}, {402, "402 Payment Required"},
      {418, "418 I'm a teapot"},       {503, "503 Service Unavailable"},
      {599, "599"},                    {299, "299"},
  };
  for (const auto& [status, want] : cases) EXPECT_EQ(ipam::status_with_reason(status), want) << status;

  // The 401 hint recognises the status exactly as the clients write it.
  ipam::PhpIpamConfig config;
  std::string status_error = "phpIPAM 返回错误状态: " + ipam::status_with_reason(401) + "，URL: u";
  EXPECT_EQ(ipam::phpipam_unauthorized_hint(config, status_error).rfind(status_error + "。请确认", 0), 0u);
}

TEST(IpamRemote, ChoiceLabelsAndFieldRules) {
  EXPECT_EQ(ipam::netbox_choice_value(Json::parse(R"({"value":"active","label":"Active"})")), "active");
  EXPECT_EQ(ipam::netbox_choice_value(Json::parse(R"({"label":"Active"})")), "Active");
  EXPECT_EQ(ipam::netbox_choice_value(Json::parse(R"("active")")), "active");
  EXPECT_EQ(ipam::netbox_choice_value(Json::parse("null")), std::nullopt);
  EXPECT_EQ(ipam::netbox_choice_value(Json::parse("1")), "1");
  EXPECT_EQ(ipam::netbox_choice_value(Json::parse("{}")), std::nullopt);
  EXPECT_EQ(ipam::remote_display_label(Json::parse(R"({"display":"","name":"n"})")), "");
  EXPECT_EQ(ipam::remote_display_label(Json::parse(R"({"name":12})")), "12");

  Json options = Json::parse(R"({"actions":{"POST":{
      "status":{"required":true},"prefix":{"required":true},"id":{"required":true,"read_only":true},
      "tenant":{"required":false},"scope":{"required":"yes"},"site":{"required":true,"read_only":"no"}}}})");
  EXPECT_EQ(ipam::netbox_post_field_rules(options, {"prefix", "description"}),
            (std::vector<std::string>{"site", "status"}));
  EXPECT_TRUE(ipam::netbox_post_field_rules(Json::parse(R"({"actions":{"POST":[]}})"), {}).empty());
}

TEST(IpamRemote, BodyTextAndContentType) {
  base::http::Response r;
  r.headers = {{"content-type", "text/plain; charset=ISO-8859-1"}};
  r.body = "caf\xE9";
  EXPECT_EQ(ipam::response_text(r), "café");
  r.body = "\xEF\xBB\xBFok";
  EXPECT_EQ(ipam::response_text(r), "ok");  // the byte order mark decides
  r.body = std::string("\xFF\xFEo\0k\0", 6);
  EXPECT_EQ(ipam::response_text(r), "ok");
  const std::tuple<const char*, std::string, const char*> decoded[] = {
      {"text/html; charset=GBK", "\xC4\xE3\xBA\xC3", "你好"},
      {"text/html; Charset=\"GB2312\"", "\xC4\xE3\xBA\xC3", "你好"},
      {"application/json; charset=x-unknown", "\xE7\xBD\x91", "网"},  // unknown names read as UTF-8
      {"application/json; charset=gbk", std::string("\xFE\xFF\0o\0k", 6), "ok"},
  };
  for (const auto& [type, body, want] : decoded) {
    r.headers = {{"content-type", type}};
    r.body = body;
    EXPECT_EQ(ipam::response_text(r), want) << type;
  }
  r.headers = {{"content-type", "application/json"}};
  r.body = "a\xFFz";
  EXPECT_EQ(ipam::response_text(r), "a\xEF\xBF\xBDz");
  EXPECT_EQ(ipam::response_content_type(r), "application/json");
  r.headers = {{"content-type", "text/\xE4"}};
  EXPECT_EQ(ipam::response_content_type(r), "unknown");
  r.headers = {};
  EXPECT_EQ(ipam::response_content_type(r), "unknown");
  auto parsed = ipam::parse_remote_json("\xEF\xBB\xBF\xEF\xBB\xBF \n {\"a\":1}\n");
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ((*parsed)["a"], 1);
  EXPECT_FALSE(ipam::parse_remote_json("{} x").ok());

  // phpIPAM's reading: the same tolerance, and its own text naming the request.
  auto php = ipam::parse_phpipam_json("\xEF\xBB\xBF\n\n  {\"success\": true}  \n", "http://h/api/a/vlan/", "application/json");
  ASSERT_TRUE(php.ok()) << php.error();
  EXPECT_EQ((*php)["success"], true);
  auto html = ipam::parse_phpipam_json("<html>\n <b>login</b>\n</html>", "http://h/api/a/vlan/", "text/html");
  ASSERT_FALSE(html.ok());
  EXPECT_EQ(html.error(),
            "phpIPAM 返回了非 JSON 响应，请确认 URL 指向 API 入口且 App ID / Token 正确。URL: http://h/api/a/vlan/，"
            "Content-Type: text/html，响应预览: <html> <b>login</b> </html>");
  EXPECT_EQ(ipam::parse_phpipam_json("", "u", "unknown").error(),
            "phpIPAM 返回了非 JSON 响应，请确认 URL 指向 API 入口且 App ID / Token 正确。URL: u，Content-Type: unknown，响应预览: 空响应");
}

}  // namespace
