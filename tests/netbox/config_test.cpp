// get_netbox_config through the dispatcher against the NetBox-like simulator.
#include <gtest/gtest.h>

#include <memory>

#include "accounts/testing.h"
#include "app/test_dispatch.h"
#include "peers/http_sim.h"

namespace {

using base::Json;

class NetBoxConfig : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { sim_ = std::make_unique<peers::HttpSim>("netbox_sim.py"); }
  static void TearDownTestSuite() { sim_.reset(); }
  // The import reaches the network with the caller's token: signed in only.
  void SetUp() override { accounts::testing::login_with_permissions(app_, {}); }
  void TearDown() override { accounts::testing::logout_everyone(); }

  peers::HttpSim& sim() { return *sim_; }

  void seed(Json devices, Json extra = Json::object()) {
    extra["dcim"] = {{"devices", std::move(devices)}};
    sim().configure(extra);
  }
  command::Answer fetch(Json request) {
    if (!request.contains("url")) request["url"] = sim().base() + "/";
    if (!request.contains("token")) request["token"] = "abc";
    return app_.call("get_netbox_config", {{"request", request}});
  }
  // The answer of a call that gives a result (not an error).
  Json result(Json request) {
    auto a = fetch(std::move(request));
    EXPECT_TRUE(a.ok) << a.error;
    return a.value;
  }
  std::vector<std::string> asked() { return sim().request_lines(); }

  static std::unique_ptr<peers::HttpSim> sim_;
  app::TestApp app_;
};

std::unique_ptr<peers::HttpSim> NetBoxConfig::sim_;

Json failed(const std::string& message) {
  return {{"success", false}, {"config", nullptr}, {"source", "none"}, {"message", message}};
}

TEST_F(NetBoxConfig, RenderedConfigOfADeviceFoundByName) {
  const std::string text = "\r\n\r\nhostname core\r\n interface GE0/0/1\r\n";
  // Of several matches the first one counts.
  seed({{{"id", 3}, {"name", "other"}}, {{"id", 7}, {"name", "core sw&1#+"}}, {{"id", 9}, {"name", "core sw&1#+"}}},
       {{"rendered", {{"7", text}, {"9", "wrong"}}}});
  Json r = result({{"device_name", "core sw&1#+"}});
  EXPECT_EQ(base::dump(r), base::dump(Json{{"success", true}, {"config", text}, {"source", "rendered"},
                                           {"message", "成功获取渲染配置"}}));
  EXPECT_EQ(asked(), (std::vector<std::string>{"GET /api/dcim/devices/?name=core%20sw%261%23%2B",
                                               "POST /api/dcim/devices/7/render-config/"}));
  auto requests = sim().requests();
  EXPECT_EQ(requests[1]["body"], "{}");
  EXPECT_EQ(peers::HttpSim::header(requests[1], "content-type"), "application/json");
  for (const auto& req : requests) {
    EXPECT_EQ(peers::HttpSim::header(req, "authorization"), "Token abc");
    EXPECT_EQ(peers::HttpSim::header(req, "accept"), "application/json");
  }
}

TEST_F(NetBoxConfig, ContextDataWhenNothingIsRendered) {
  struct Case {
    Json device;
    Json rendered;
    std::string source;
    std::string config;
  };
  const Json both = {{"id", 7},
                     {"local_context_data", {{"running_config", "local\n"}}},
                     {"config_context", {{"running_config", "merged\n"}}}};
  const Json number = {{"id", 7},
                       {"local_context_data", {{"running_config", 5}}},
                       {"config_context", {{"running_config", "merged\n"}}}};
  const Json blank_local = {{"id", 7},
                            {"local_context_data", {{"running_config", " \n "}}},
                            {"config_context", {{"running_config", "merged\n"}}}};
  const Case cases[] = {
      {both, Json::object(), "local_context", "local\n"},
      {both, {{"7", "   "}}, "local_context", "local\n"},
      {number, Json::object(), "config_context", "merged\n"},
      {blank_local, Json::object(), "config_context", "merged\n"},
  };
  for (const auto& c : cases) {
    seed(Json::array({c.device}), {{"rendered", c.rendered}});
    Json r = result({{"device_id", 7}, {"device_name", "ignored"}});
    EXPECT_EQ(r["success"], true) << c.device.dump();
    EXPECT_EQ(r["source"], c.source) << c.device.dump();
    EXPECT_EQ(r["config"], c.config) << c.device.dump();
    EXPECT_EQ(r["message"], c.source == "local_context" ? "成功从 local_context_data 获取配置"
                                                        : "成功从 config_context 获取配置");
    EXPECT_EQ(asked(), (std::vector<std::string>{"POST /api/dcim/devices/7/render-config/",
                                                 "GET /api/dcim/devices/7/"}));
  }
  // A failing render step only leads on to the device record.
  seed(Json::array({both}), {{"fail", {{"render", {{"status", 500}, {"body", "x"}}}}}});
  EXPECT_EQ(result({{"device_id", 7}})["source"], "local_context");
}

TEST_F(NetBoxConfig, FailedResults) {
  const Json plain = {{"id", 7}, {"name", "sw"}, {"config_context", Json::object()}};
  struct Case {
    Json seed_extra;
    Json request;
    std::string message;
  };
  const Case cases[] = {
      {Json::object(), Json::object(), "必须提供设备 ID 或名称"},
      {Json::object(), {{"device_name", "nobody"}}, "未找到设备"},
      {Json::object(), {{"device_id", 7}}, "该设备在 NetBox 中没有配置数据"},
      {Json::object(), {{"device_id", -2}}, "获取设备详情失败: 404 Not Found"},
      {{{"fail", {{"devices", {{"status", 500}, {"body", "x"}}}}}}, {{"device_name", "sw"}},
       "设备查找失败: 500 Internal Server Error"},
      {{{"fail", {{"devices", {{"status", 200}, {"body", R"({"count":1})"}}}}}}, {{"device_name", "sw"}},
       "查询响应格式错误"},
      {{{"fail", {{"devices", {{"status", 200}, {"body", R"({"results":[{"id":1.5}]})"}}}}}},
       {{"device_name", "sw"}}, "未找到设备"},
  };
  for (const auto& c : cases) {
    seed(Json::array({plain}), c.seed_extra);
    EXPECT_EQ(base::dump(result(c.request)), base::dump(failed(c.message))) << c.request.dump();
  }
  // Nothing was asked for without an id or a name.
  seed(Json::array({plain}));
  result(Json::object());
  EXPECT_TRUE(sim().requests().empty());
}

TEST_F(NetBoxConfig, ErrorTexts) {
  const Json plain = {{"id", 7}, {"name", "sw"}};
  struct Case {
    Json seed_extra;
    Json request;
    std::string error;
  };
  const Case cases[] = {
      {Json::object(), {{"url", "http://127.0.0.1:1"}, {"device_name", "sw"}}, "Failed to search device by name"},
      {Json::object(), {{"url", "http://127.0.0.1:1"}, {"device_id", 7}}, "Failed to get device details"},
      {Json::object(), {{"url", ""}, {"device_id", 7}}, "Failed to get device details"},
      {Json::object(), {{"token", "a\nb"}, {"device_name", "sw"}}, "Failed to search device by name"},
      {Json::object(), {{"token", "a\nb"}, {"device_id", 7}}, "Failed to get device details"},
      {{{"fail", {{"devices", {{"status", 200}, {"body", "<html>"}}}}}}, {{"device_name", "sw"}},
       "Failed to parse search response"},
      {{{"fail", {{"device", {{"status", 200}, {"body", "<html>"}}}}}}, {{"device_id", 7}},
       "Failed to parse device details"},
  };
  for (const auto& c : cases) {
    seed(Json::array({plain}), c.seed_extra);
    auto a = fetch(c.request);
    EXPECT_FALSE(a.ok) << c.request.dump();
    EXPECT_EQ(a.error, c.error) << c.request.dump();
  }
  // The broken token reached nobody.
  seed(Json::array({plain}));
  fetch({{"token", "a\nb"}, {"device_id", 7}});
  EXPECT_TRUE(sim().requests().empty());
}

TEST_F(NetBoxConfig, BadRequestArgument) {
  seed(Json::array({{{"id", 7}}}));
  const std::pair<Json, std::string> cases[] = {
      {{{"token", "abc"}}, "missing field `url`"},
      {{{"url", "http://x"}, {"token", "abc"}, {"device_id", "7"}}, "invalid type: string \"7\", expected i64"},
      {{{"url", "http://x"}, {"token", "abc"}, {"device_id", 1.5}}, "invalid type: floating point `1.5`, expected i64"},
      {Json::array({"http://x", "abc", 7}), "invalid length 3, expected struct NetBoxConfigRequest with 4 elements"},
  };
  for (const auto& [request, reason] : cases) {
    auto a = app_.call("get_netbox_config", {{"request", request}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error, "invalid args `request` for command `get_netbox_config`: " + reason);
  }
  EXPECT_TRUE(sim().requests().empty());
  auto positional =
      app_.call("get_netbox_config", {{"request", Json::array({sim().base(), "abc", 7, nullptr})}});
  ASSERT_TRUE(positional.ok) << positional.error;
  EXPECT_EQ(positional.value["message"], "该设备在 NetBox 中没有配置数据");
}

}  // namespace
