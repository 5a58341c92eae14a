// sync_netbox through the dispatcher against the NetBox-like simulator:
// what is asked for, in which order, and what comes back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "accounts/testing.h"
#include "app/test_dispatch.h"
#include "netbox/sync.h"
#include "peers/http_sim.h"

namespace {

using base::Json;

class NetBoxSync : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { sim_ = std::make_unique<peers::HttpSim>("netbox_sim.py"); }
  static void TearDownTestSuite() { sim_.reset(); }
  // The import reaches the network with the caller's token: signed in only.
  void SetUp() override { accounts::testing::login_with_permissions(app_, {}); }
  void TearDown() override { accounts::testing::logout_everyone(); }

  peers::HttpSim& sim() { return *sim_; }
  std::string base() { return sim().base(); }
  std::string devices_page(int offset, bool exclude = true) {
    return base() + "/api/dcim/devices/?limit=100&offset=" + std::to_string(offset) +
           (exclude ? "&exclude=config_context" : "");
  }

  command::Answer sync(const Json& request) { return app_.call("sync_netbox", {{"request", request}}); }
  command::Answer sync(const std::string& url, const std::string& token = "abc") {
    return sync(Json{{"url", url}, {"token", token}});
  }
  Json ok(const std::string& url, const std::string& token = "abc") {
    auto a = sync(url, token);
    EXPECT_TRUE(a.ok) << a.error;
    return a.value;
  }

  std::vector<std::string> asked() { return sim().request_lines(); }
  static std::string get_devices(int offset, bool exclude = true) {
    return "GET /api/dcim/devices/?limit=100&offset=" + std::to_string(offset) +
           (exclude ? "&exclude=config_context" : "");
  }
  static std::string get_cables(int offset) {
    return "GET /api/dcim/cables/?limit=200&offset=" + std::to_string(offset);
  }

  static std::unique_ptr<peers::HttpSim> sim_;
  app::TestApp app_;
};

std::unique_ptr<peers::HttpSim> NetBoxSync::sim_;

TEST_F(NetBoxSync, PullsEveryPageThenTheCables) {
  sim().configure({{"generate", {{"devices", 250}, {"cables", 3}}}});
  Json r = ok(base() + "//");
  EXPECT_EQ(asked(), (std::vector<std::string>{get_devices(0), get_devices(100), get_devices(200), get_cables(0)}));
  for (const auto& req : sim().requests()) {
    EXPECT_EQ(peers::HttpSim::header(req, "authorization"), "Token abc");
    EXPECT_EQ(peers::HttpSim::header(req, "accept"), "application/json");
    EXPECT_EQ(peers::HttpSim::header(req, "content-type"), "");
    EXPECT_EQ(req["body"], "");
  }
  EXPECT_EQ(r["success"], true);
  EXPECT_EQ(r["total"], 250);
  EXPECT_EQ(r["message"], "成功同步 250 台设备");
  ASSERT_EQ(r["devices"].size(), 250u);
  EXPECT_EQ(r["devices"][249]["name"], "dev-250");
  EXPECT_EQ(base::dump(r["devices"][0]),
            R"({"name":"dev-1","ip":"10.20.0.2","vendor":"华为","model":"S5700","site":"DC1",)"
            R"("rack_position":"R01-10","status":"active","comments":null,"device_role":"Access",)"
            R"("device_role_slug":"access"})");
  ASSERT_EQ(r["cables"].size(), 3u);
  EXPECT_EQ(base::dump(r["cables"][2]),
            R"({"id":3,"device_a":"dev-3","interface_a":"GE0/0/1","device_b":"dev-4",)"
            R"("interface_b":"GE0/0/2","status":"connected"})");
  std::vector<std::string> keys;
  for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"success", "devices", "cables", "total", "message"}));
}

TEST_F(NetBoxSync, LogsProgressWithoutTheToken) {
  const std::string token = "0123456789abcdef-secret";
  sim().configure({{"token", token}, {"generate", {{"devices", 101}}}, {"fail", {{"cables", {{"status", 403}}}}}});
  ::testing::internal::CaptureStdout();
  auto r = netbox::sync_netbox_devices({base(), token});
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(out.find(token), std::string::npos) << out;
  for (const std::string& line : std::vector<std::string>{
           "[NetBox Sync] start url=" + base() + "/api/dcim/devices/, optimized_query=true, limit=100\n",
           "[NetBox Sync] fetching page 2: " + devices_page(100) + "\n",
           "[NetBox Sync] cable sync skipped: NetBox cable API error: 403 Forbidden - \n",
           "[NetBox Sync] finished total_devices=101, total_cables=0, pages=2, elapsed_ms="}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\nin:\n" << out;
  }
  EXPECT_NE(out.find("[NetBox Sync] page 1 parsed: results=100, count=Some(101), next_present=true, elapsed_ms="),
            std::string::npos)
      << out;
}

TEST_F(NetBoxSync, OffsetsFromCountWhenNextIsMissing) {
  // No next links at all: the count alone drives the offsets.
  sim().configure({{"generate", {{"devices", 250}}},
                   {"next_override", {{"devices", {{"0", nullptr}, {"100", nullptr}, {"200", nullptr}}}}}});
  EXPECT_EQ(ok(base())["total"], 250);
  EXPECT_EQ(asked(), (std::vector<std::string>{get_devices(0), get_devices(100), get_devices(200), get_cables(0)}));

  // A bare array is the only page; an empty NetBox still pulls its cables.
  sim().configure({{"generate", {{"devices", 3}}}, {"bare_array", true}});
  EXPECT_EQ(ok(base())["total"], 3);
  EXPECT_EQ(asked(), (std::vector<std::string>{get_devices(0), get_cables(0)}));
  sim().configure(Json::object());
  Json empty = ok(base());
  EXPECT_EQ(empty["total"], 0);
  EXPECT_EQ(empty["message"], "成功同步 0 台设备");
  EXPECT_EQ(asked(), (std::vector<std::string>{get_devices(0), get_cables(0)}));
}

TEST_F(NetBoxSync, TokenForms) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"abc", " abc\t", "Token abc"},
      {"abc", "Bearer abc", "Bearer abc"},
      {"abc", "TOKEN abc", "TOKEN abc"},
      {"nbt_k1.s3cr3t", "nbt_k1.s3cr3t", "Bearer nbt_k1.s3cr3t"},
  };
  for (const auto& [server_token, typed, header] : cases) {
    sim().configure({{"token", server_token}, {"generate", {{"devices", 1}}}});
    auto a = sync(base(), typed);
    ASSERT_TRUE(a.ok) << typed << ": " << a.error;
    EXPECT_EQ(a.value["total"], 1) << typed;
    for (const auto& req : sim().requests()) EXPECT_EQ(peers::HttpSim::header(req, "authorization"), header);
  }
  // A header value with a line break is refused before anything is sent.
  sim().configure({{"generate", {{"devices", 1}}}});
  auto a = sync(base(), "abc\r\nX-Injected: 1");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.error, "Failed to send request to NetBox");
  EXPECT_TRUE(sim().requests().empty());
}

TEST_F(NetBoxSync, BasicQueryAfterTheServerRefusesTheExclusion) {
  sim().configure({{"generate", {{"devices", 120}}}, {"reject_exclude", 422}});
  EXPECT_EQ(ok(base())["total"], 120);
  EXPECT_EQ(asked(), (std::vector<std::string>{get_devices(0), get_devices(0, false), get_devices(100, false),
                                               get_cables(0)}));

  // A later page refused: the pull starts again without counting a device twice.
  sim().configure({{"generate", {{"devices", 150}}}, {"reject_exclude", {{"100", 404}}}});
  Json again = ok(base());
  EXPECT_EQ(again["total"], 150);
  EXPECT_EQ(again["devices"][100]["name"], "dev-101");
  EXPECT_EQ(asked(), (std::vector<std::string>{get_devices(0), get_devices(100), get_devices(0, false),
                                               get_devices(100, false), get_cables(0)}));

  // Only once: a refusal of the basic form fails the call.
  sim().configure({{"reject_exclude", 422}, {"fail", {{"devices", {{"status", 400}, {"body", "bad query"}}}}}});
  auto a = sync(base());
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.error, "NetBox API error: 400 Bad Request - bad query");
  EXPECT_EQ(asked(), (std::vector<std::string>{get_devices(0), get_devices(0, false)}));

  // A refusal whose body breaks off is still a refusal (with an empty body).
  sim().configure({{"fail", {{"devices", {{"status", 422}, {"body", "{\"exclude\""}, {"truncate", true}}}}}});
  a = sync(base());
  EXPECT_EQ(a.error, "NetBox API error: 422 Unprocessable Entity - ");
  EXPECT_EQ(asked(), (std::vector<std::string>{get_devices(0), get_devices(0, false)}));
}

TEST_F(NetBoxSync, DeviceFailuresAreFixedTexts) {
  const std::string long_body(1000, 'x');
  struct Case {
    Json fail;
    std::string error;
  };
  const Case cases[] = {
      {{{"status", 500}, {"body", "boom"}}, "NetBox API error: 500 Internal Server Error - boom"},
      {{{"status", 401}, {"body", R"({"detail":"no"})"}}, R"(NetBox API error: 401 Unauthorized - {"detail":"no"})"},
      {{{"status", 599}, {"body", ""}}, "NetBox API error: 599 <unknown status code> - "},
      {{{"status", 503}, {"body", long_body}}, "NetBox API error: 503 Service Unavailable - " + long_body.substr(0, 200)},
      {{{"status", 200}, {"body", R"({"results": [)"}, {"truncate", true}}, "Failed to read NetBox API response"},
      {{{"status", 302}, {"body", ""}}, "NetBox API error: 302 Found - "},
  };
  for (const auto& c : cases) {
    sim().configure({{"fail", {{"devices", c.fail}}}});
    auto a = sync(base());
    EXPECT_FALSE(a.ok) << c.fail.dump();
    EXPECT_EQ(a.error, c.error) << c.fail.dump();
    EXPECT_EQ(asked(), (std::vector<std::string>{get_devices(0)})) << c.fail.dump();
  }

  sim().configure({{"raw_pages", {{"devices", {{"0", R"({"results":[{"id":1},{"id":"2"}]})"}}}}}});
  auto a = sync(base());
  EXPECT_EQ(a.error, R"(Failed to parse NetBox API response. Response: {"results":[{"id":1},{"id":"2"}]})");

  auto refused = sync(std::string("http://127.0.0.1:1"));
  EXPECT_EQ(refused.error, "Failed to send request to NetBox");
}

TEST_F(NetBoxSync, CertificateIsVerified) {
  const char* bin = std::getenv("TESS_BINARY_DIR");
  const auto dir = std::filesystem::path(bin ? bin : "/tmp") / "test-data" / "netbox_sync_tls";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  ::setenv("SIM_TLS_DIR", dir.c_str(), 1);
  peers::HttpSim tls("netbox_sim.py");
  ::unsetenv("SIM_TLS_DIR");
  tls.configure({{"generate", {{"devices", 2}, {"cables", 1}}}});
  const std::string url = "https://127.0.0.1:" + std::to_string(tls.port());

  EXPECT_EQ(sync(url).error, "Failed to send request to NetBox");
  EXPECT_TRUE(tls.requests().empty());

  ::setenv("TESSALINE_CA_FILE", (dir / "ca.pem").c_str(), 1);
  auto a = sync(url);
  ::unsetenv("TESSALINE_CA_FILE");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value["total"], 2);
  EXPECT_EQ(a.value["cables"].size(), 1u);
  for (const auto& req : tls.requests()) EXPECT_EQ(req["tls"], true);
}

TEST_F(NetBoxSync, TimeoutIsASendFailure) {
  sim().configure({{"slow_ms", 1500}});
  netbox::SyncOptions quick;
  quick.request_timeout_ms = 200;
  auto r = netbox::sync_netbox_devices({base(), "abc"}, quick);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to send request to NetBox");
}

TEST_F(NetBoxSync, PageCap) {
  netbox::SyncOptions capped;
  capped.max_pages = 2;
  sim().configure({{"generate", {{"devices", 250}}}});
  auto r = netbox::sync_netbox_devices({base(), "abc"}, capped);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "NetBox pagination exceeded 2 pages");
  EXPECT_EQ(asked(), (std::vector<std::string>{get_devices(0), get_devices(100)}));

  // The cable pull has a cap of its own; reaching it drops the cables only.
  sim().configure({{"generate", {{"devices", 1}, {"cables", 401}}}});
  auto cables = netbox::sync_netbox_devices({base(), "abc"}, capped);
  ASSERT_TRUE(cables.ok()) << cables.error();
  EXPECT_EQ(cables->devices.size(), 1u);
  EXPECT_TRUE(cables->cables.empty());
  EXPECT_EQ(asked(), (std::vector<std::string>{get_devices(0), get_cables(0), get_cables(200)}));
}

TEST_F(NetBoxSync, LoopingNextLinks) {
  // A -> B -> A: A again is answered by the offset address instead.
  sim().configure({{"generate", {{"devices", 150}}},
                   {"next_override", {{"devices", {{"0", devices_page(100)}, {"100", devices_page(0)}}}}}});
  EXPECT_EQ(ok(base())["total"], 150);
  EXPECT_EQ(asked(), (std::vector<std::string>{get_devices(0), get_devices(100), get_devices(150), get_cables(0)}));

  // ... and when that address was asked for already, the device pull stops.
  sim().configure({{"generate", {{"devices", 100}, {"cables", 1}}},
                   {"next_override", {{"devices", {{"0", devices_page(100)}, {"100", devices_page(0)}}}}}});
  Json stopped = ok(base());
  EXPECT_EQ(stopped["total"], 100);
  EXPECT_EQ(stopped["cables"].size(), 1u);
  EXPECT_EQ(asked(), (std::vector<std::string>{get_devices(0), get_devices(100), get_cables(0)}));

  // A next link naming the page itself continues by offset while results come.
  sim().configure({{"generate", {{"devices", 250}}}, {"next_override", {{"devices", "repeat"}}}});
  EXPECT_EQ(ok(base())["total"], 250);
  EXPECT_EQ(asked(), (std::vector<std::string>{get_devices(0), get_devices(100), get_devices(200), get_cables(0)}));
}

TEST_F(NetBoxSync, NextLinkToAnotherServerIsNotFollowed) {
  const std::string elsewhere =
      "http://127.0.0.2:" + std::to_string(sim().port()) + "/api/dcim/devices/?limit=100&offset=100";
  sim().configure({{"generate", {{"devices", 150}}}, {"next_override", {{"devices", {{"0", elsewhere}}}}}});
  auto a = sync(base());
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.error, "NetBox next link points to another server (http://127.0.0.2:" +
                         std::to_string(sim().port()) + "); not followed so that the token is not sent there");
  EXPECT_EQ(asked(), (std::vector<std::string>{get_devices(0)}));

  sim().configure({{"generate", {{"devices", 150}}},
                   {"next_override", {{"devices", {{"0", "/api/dcim/devices/?limit=100&offset=100"}}}}}});
  EXPECT_EQ(sync(base()).error, "NetBox next link is not an absolute URL: /api/dcim/devices/?limit=100&offset=100");

  // For cables the pull is skipped and the devices stay.
  sim().configure({{"generate", {{"devices", 2}, {"cables", 1}}},
                   {"next_override", {{"cables", "https://127.0.0.1:" + std::to_string(sim().port()) + "/x"}}}});
  Json r = ok(base());
  EXPECT_EQ(r["total"], 2);
  EXPECT_EQ(r["cables"], Json::array());
}

TEST_F(NetBoxSync, CableFailureKeepsTheDevices) {
  const Json fails[] = {
      {{"status", 403}, {"body", "denied"}},
      {{"status", 200}, {"body", "not json"}},
      {{"status", 200}, {"body", "[]"}, {"truncate", true}},
  };
  for (const auto& fail : fails) {
    sim().configure({{"generate", {{"devices", 2}, {"cables", 1}}}, {"fail", {{"cables", fail}}}});
    Json r = ok(base());
    EXPECT_EQ(r["total"], 2) << fail.dump();
    EXPECT_EQ(r["cables"], Json::array()) << fail.dump();
  }
  // Cables already gathered from earlier pages are dropped too.
  sim().configure({{"generate", {{"devices", 1}, {"cables", 250}}},
                   {"raw_pages", {{"cables", {{"200", "{"}}}}}});
  EXPECT_EQ(ok(base())["cables"], Json::array());
  EXPECT_EQ(asked(), (std::vector<std::string>{get_devices(0), get_cables(0), get_cables(200)}));
}

TEST_F(NetBoxSync, BadRequestArgumentSendsNothing) {
  sim().configure({{"generate", {{"devices", 1}}}});
  const std::pair<Json, std::string> cases[] = {
      {{{"url", base()}}, "missing field `token`"},
      {{{"url", base()}, {"token", 5}}, "invalid type: integer `5`, expected a string"},
      {Json::array({base()}), "invalid length 1, expected struct NetBoxSyncRequest with 2 elements"},
      {Json::array({base(), "abc", "x"}), "invalid length 3, expected fewer elements in array"},
      {"text", "invalid type: string \"text\", expected struct NetBoxSyncRequest"},
  };
  for (const auto& [request, reason] : cases) {
    auto a = sync(request);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error, "invalid args `request` for command `sync_netbox`: " + reason);
  }
  EXPECT_TRUE(sim().requests().empty());
  auto positional = sync(Json::array({base(), "abc"}));
  ASSERT_TRUE(positional.ok) << positional.error;
  EXPECT_EQ(positional.value["total"], 1);
}

}  // namespace
