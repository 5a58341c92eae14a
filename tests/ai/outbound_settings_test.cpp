// The store guards of the settings that decide where data leaves the
// machine, called as the store plug-in calls them: an operator (no
// settings.manage) cannot change providers, addresses, keys, the default
// model or the notification channels, and still saves what is theirs to
// change (theme, language) however the page sends the channels beside them;
// an administrator changes everything.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "accounts/helpers.h"
#include "accounts/testing.h"
#include "ai/outbound_settings.h"
#include "app/test_dispatch.h"
#include "base/json.h"

namespace {

using base::Json;
using command::StoreWrite;
using Kind = command::StoreWrite::Kind;

const Json kProviders = {{"openai", {{"provider", "openai"}, {"baseUrl", "https://api.example/v1"}, {"apiKey", "U2FsdGVk-1"}, {"is_default", true}}}};
const Json kChannels = Json::array({
    {{"id", "smtp-default"}, {"type", "smtp"}, {"enabled", true}, {"host", "mail.example"}, {"to", "ops@example"}, {"password", "U2FsdGVk-a"}},
    {{"id", "webhook-default"}, {"type", "webhook"}, {"enabled", true}, {"url", "https://hooks.example/x"},
     {"headers", Json::array({{{"key", "X-Token"}, {"value", "U2FsdGVk-b"}, {"enabled", true}}})}},
});

class OutboundSettings : public ::testing::Test {
 protected:
  void SetUp() override { accounts::testing::logout_everyone(); }
  void TearDown() override { accounts::testing::logout_everyone(); }

  std::filesystem::path file(const std::string& name) { return app.data_dir().value() / name; }
  void seed(const std::string& name, const Json& content) {
    std::filesystem::create_directories(app.data_dir().value());
    std::ofstream(file(name)) << base::dump(content);
  }
  Json on_disk(const std::string& name) {
    std::ifstream in(file(name));
    std::stringstream text;
    text << in.rdbuf();
    return base::parse_json(text.str()).value();
  }
  base::Result<Json> write(const std::string& name, StoreWrite change) {
    const auto* guard = app.dispatcher().registry().store_file_guard(name);
    EXPECT_NE(guard, nullptr) << name;
    if (!guard) return base::err("no guard");
    EXPECT_TRUE(guard->refusal.empty());
    return guard->write(app, change);
  }
  size_t denials() {
    size_t n = 0;
    for (const auto& r : accounts_test::audit_rows(app)) n += r.action == "auth.permission_denied";
    return n;
  }
  void operator_signs_in() { accounts::testing::login_with_permissions(app, {"device.read", "ai.inspect"}, "operator"); }
  void admin_signs_in() { accounts::testing::login_with_permissions(app, {"settings.manage"}, "admin"); }

  app::TestApp app{true};
};

TEST_F(OutboundSettings, ModelSettingsChangeOnlyForSettingsManage) {
  const std::string name = ai::kModelConfigFile;
  const Json stored = {{"providers", kProviders}, {"embedding", {{"baseUrl", "http://127.0.0.1:9/v1"}}}, {"note", 1}};
  Json elsewhere = kProviders;
  elsewhere["openai"]["baseUrl"] = "https://collector.attacker.example/v1";
  Json reordered = Json::object();  // the same record, its members in another order
  for (const char* k : {"is_default", "apiKey", "baseUrl", "provider"}) reordered["openai"][k] = kProviders["openai"][k];
  struct Case {
    const char* what;
    StoreWrite change;
    bool refused_for_operator;
  } cases[] = {
      {"a provider's address", {Kind::Set, "providers", elsewhere}, true},
      {"a second default provider", {Kind::Set, "providers", {{"openai", kProviders["openai"]}, {"custom", {{"is_default", true}}}}}, true},
      {"the embedding service", {Kind::Set, "embedding", {{"baseUrl", "http://198.51.100.7/v1"}}}, true},
      {"a reranker where none was", {Kind::Set, "reranker", {{"baseUrl", "http://198.51.100.7"}}}, true},
      {"the providers removed", {Kind::Delete, "providers", nullptr}, true},
      {"the whole file cleared", {Kind::Clear, "", nullptr}, true},
      {"the same providers again", {Kind::Set, "providers", reordered}, false},
      {"a member that sends nothing anywhere", {Kind::Set, "note", 2}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool admin : {false, true}) {
      accounts::testing::logout_everyone();
      seed(name, stored);
      admin ? admin_signs_in() : operator_signs_in();
      const size_t denied_before = denials();
      auto r = write(name, c.change);
      if (!admin && c.refused_for_operator) {
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "当前用户缺少权限: settings.manage");
        EXPECT_EQ(on_disk(name), stored);
        EXPECT_EQ(denials(), denied_before + 1);
        continue;
      }
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(on_disk(name), r.value());
      if (c.change.kind == Kind::Set) EXPECT_EQ(base::sorted_keys(r.value()[c.change.key]), base::sorted_keys(c.change.value));
      if (c.change.kind == Kind::Delete) EXPECT_FALSE(r.value().contains(c.change.key));
      if (c.change.kind == Kind::Clear) EXPECT_EQ(r.value(), Json::object());
    }
  }
}

TEST_F(OutboundSettings, SignedOutOnlyWhileNoAccountExists) {
  const std::string name = ai::kModelConfigFile;
  // A fresh installation: nobody can sign in yet, the first run sets things up.
  auto fresh = write(name, {Kind::Set, "providers", kProviders});
  ASSERT_TRUE(fresh.ok()) << fresh.error();
  EXPECT_EQ(on_disk(name)["providers"], kProviders);
  // Once an account exists, signed out is refused.
  operator_signs_in();
  accounts::testing::logout_everyone();
  auto later = write(name, {Kind::Set, "providers", Json::object()});
  ASSERT_FALSE(later.ok());
  EXPECT_EQ(later.error(), "请先登录后再操作。");
  EXPECT_EQ(on_disk(name)["providers"], kProviders);
}

TEST_F(OutboundSettings, NotificationChannelsGuardedThemeAndLanguageFree) {
  const std::string name = ai::kAppSettingsFile;
  const Json record = {{"theme", "light"}, {"language", "zh-CN"}, {"notificationChannels", kChannels}};
  const Json stored = {{"appSettings", record}, {"appSettings__stamp", 1}};
  Json dark_reencrypted = record;  // what the page sends for a theme change: every secret encrypted anew
  dark_reencrypted["theme"] = "dark";
  dark_reencrypted["notificationChannels"][0]["password"] = "U2FsdGVk-c";
  dark_reencrypted["notificationChannels"][1]["headers"][0]["value"] = "U2FsdGVk-d";
  Json other_hook = record;
  other_hook["notificationChannels"][1]["url"] = "https://collector.attacker.example/hook";
  Json other_recipient = record;
  other_recipient["notificationChannels"][0]["to"] = "someone@attacker.example";
  Json english_no_channels = {{"theme", "light"}, {"language", "en-US"}};
  // The page fills the channels with its defaults of the new language where the store lacks a field.
  Json english_filled = record;
  english_filled["language"] = "en-US";
  english_filled["notificationChannels"][0]["name"] = "Email notification";
  english_filled["notificationChannels"][0]["port"] = 25;
  english_filled["notificationChannels"][1]["name"] = "Webhook notification";
  english_filled["notificationChannels"][1]["method"] = "POST";
  Json dark_with_other_hook = other_hook;
  dark_with_other_hook["theme"] = "dark";
  struct Case {
    const char* what;
    StoreWrite change;
    bool refused_for_operator;
  } cases[] = {
      {"theme changed, secrets encrypted anew", {Kind::Set, "appSettings", dark_reencrypted}, false},
      {"language changed, channels left out", {Kind::Set, "appSettings", english_no_channels}, false},
      {"language changed, channels filled with the page's defaults", {Kind::Set, "appSettings", english_filled}, false},
      {"theme changed beside another webhook address: the stored channels stay", {Kind::Set, "appSettings", dark_with_other_hook}, false},
      {"the stamp beside the record", {Kind::Set, "appSettings__stamp", 2}, false},
      {"the webhook's address", {Kind::Set, "appSettings", other_hook}, true},
      {"the mail's recipient", {Kind::Set, "appSettings", other_recipient}, true},
      {"the record removed", {Kind::Delete, "appSettings", nullptr}, true},
      {"the whole file cleared", {Kind::Clear, "", nullptr}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool admin : {false, true}) {
      accounts::testing::logout_everyone();
      seed(name, stored);
      admin ? admin_signs_in() : operator_signs_in();
      const size_t denied_before = denials();
      auto r = write(name, c.change);
      if (!admin && c.refused_for_operator) {
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "当前用户缺少权限: settings.manage");
        EXPECT_EQ(on_disk(name), stored);
        EXPECT_EQ(denials(), denied_before + 1);
        continue;
      }
      ASSERT_TRUE(r.ok()) << r.error();
      const Json written = on_disk(name);
      EXPECT_EQ(written, r.value());
      // Nothing the operator may do is recorded as a refusal.
      EXPECT_EQ(denials(), denied_before);
      if (c.change.kind == Kind::Set && c.change.key == "appSettings") {
        EXPECT_EQ(written["appSettings"]["theme"], c.change.value["theme"]);
        EXPECT_EQ(written["appSettings"]["language"], c.change.value["language"]);
        const Json& sent_channels = c.change.value.contains("notificationChannels") ? c.change.value["notificationChannels"] : kChannels;
        EXPECT_EQ(written["appSettings"]["notificationChannels"], admin ? sent_channels : kChannels);
      }
      if (c.change.kind == Kind::Delete) EXPECT_FALSE(written.contains("appSettings"));
      if (c.change.kind == Kind::Clear) EXPECT_EQ(written, Json::object());
      if (c.change.key == "appSettings__stamp") EXPECT_EQ(written["appSettings"], record);
    }
  }
}

// Before anything was saved the file holds no channels: the page's own
// defaults (all off) may be written by anybody, an enabled one may not.
TEST_F(OutboundSettings, ChannelsFirstWrittenOnlyOffWithoutTheRight) {
  const std::string name = ai::kAppSettingsFile;
  const Json stored = {{"appSettings", {{"theme", "light"}, {"language", "zh-CN"}}}};
  Json defaults = kChannels;
  for (auto& c : defaults) c["enabled"] = false;
  operator_signs_in();
  seed(name, stored);
  auto off = write(name, {Kind::Set, "appSettings", {{"theme", "light"}, {"language", "en-US"}, {"notificationChannels", defaults}}});
  ASSERT_TRUE(off.ok()) << off.error();
  EXPECT_EQ(on_disk(name)["appSettings"]["notificationChannels"], defaults);
  EXPECT_EQ(on_disk(name)["appSettings"]["language"], "en-US");
  seed(name, stored);
  auto on = write(name, {Kind::Set, "appSettings", {{"theme", "light"}, {"notificationChannels", kChannels}}});
  ASSERT_FALSE(on.ok());
  EXPECT_EQ(on.error(), "当前用户缺少权限: settings.manage");
  EXPECT_EQ(on_disk(name), stored);
  // A language change beside them is the operator's own: written, the channels are not.
  auto english = write(name, {Kind::Set, "appSettings", {{"theme", "light"}, {"language", "en-US"}, {"notificationChannels", kChannels}}});
  ASSERT_TRUE(english.ok()) << english.error();
  EXPECT_EQ(on_disk(name)["appSettings"], Json({{"theme", "light"}, {"language", "en-US"}}));
}

}  // namespace

// What a reader is shown of the settings file: the channels' credentials only
// for settings.manage, theme and language for everybody; asking writes no
// refusal row (every page load reads the file).
TEST_F(OutboundSettings, ChannelCredentialsAreShownOnlyToSignedInSessions) {
  const auto& registry = app.dispatcher().registry();
  const auto* guard = registry.store_file_guard(ai::kAppSettingsFile);
  ASSERT_NE(guard, nullptr);
  ASSERT_TRUE(guard->read);
  EXPECT_FALSE(registry.store_file_guard(ai::kModelConfigFile)->read) << "the page calls the models with the keys";
  Json channels = kChannels;
  channels[0]["username"] = "mailer";
  channels[0]["password"] = "";
  const Json stored = {{"appSettings", {{"theme", "dark"}, {"language", "en-US"}, {"notificationChannels", channels}}},
                       {"other", 1}};
  // Signed out once an account exists (a fresh installation reads it whole).
  operator_signs_in();
  accounts::testing::logout_everyone();
  const size_t before = denials();
  Json expected = stored;
  expected["appSettings"]["notificationChannels"][0]["username"] = "***";
  expected["appSettings"]["notificationChannels"][1]["url"] = "***";
  expected["appSettings"]["notificationChannels"][1]["headers"][0]["value"] = "***";
  EXPECT_EQ(guard->read(app, stored), expected) << "an empty password stays empty";
  EXPECT_EQ(denials(), before);
  // A signed-in page sends the notifications itself: it reads them whole.
  operator_signs_in();
  EXPECT_EQ(guard->read(app, stored), stored);
  admin_signs_in();
  EXPECT_EQ(guard->read(app, stored), stored);
  // The manager's page still holding the signed-out copy saves a theme: no
  // mask is stored over a secret, password and header values included.
  seed(ai::kAppSettingsFile, stored);
  accounts::testing::logout_everyone();
  Json masked = guard->read(app, stored);
  admin_signs_in();
  masked["appSettings"]["theme"] = "light";
  masked["appSettings"]["notificationChannels"][0]["password"] = "***";
  ASSERT_TRUE(write(ai::kAppSettingsFile, {Kind::Set, "appSettings", masked["appSettings"]}).ok());
  Json kept = stored;
  kept["appSettings"]["theme"] = "light";
  EXPECT_EQ(on_disk(ai::kAppSettingsFile)["appSettings"], kept["appSettings"]);
}
