// What a change of a page store with rights needs, and what the inventory
// refuses to keep, without a running shell.
#include <gtest/gtest.h>

#include "base/inventory_fields.h"
#include "shell/store_files.h"

namespace {

using base::Json;
using shell::StoreFiles;

Json inventory(Json devices, std::string stamp = "t1") {
  return Json{{"devices", {{"devices", std::move(devices)}, {"lastSync", stamp}}}, {"dataSourceConfig", Json::object()}};
}

TEST(StoreRights, AChangeNeedsTheRemoveRightForWhatItDropsAndTheWriteRightForTheRest) {
  const auto& rights = *StoreFiles::store_rights("devices.json");
  const Json a = {{"id", "a"}, {"ip", "10.0.0.1"}}, b = {{"id", "b"}, {"ip", "10.0.0.2"}};
  const Json before = inventory({a, b});
  struct Case {
    const char* what;
    Json after;
    bool removes, writes;
  };
  Json moved = b;
  moved["ip"] = "192.0.2.66";
  Json moved_a = a;
  moved_a["ip"] = "192.0.2.66";
  Json source = inventory({a});
  source["dataSourceConfig"] = {{"netbox", {{"url", "https://evil.example"}}}};
  const Case cases[] = {
      {"one device dropped, the list stamped anew", inventory({a}, "t2"), true, false},
      {"the list in another order", inventory({b, a}), false, true},
      {"a device moved to another address", inventory({a, moved}), false, true},
      {"one dropped and another moved", inventory({moved}), true, true},
      {"one dropped and the NetBox source changed", source, true, true},
      {"a device added", inventory({a, b, {{"id", "c"}}}), false, true},
      // One dropped, and its place taken by a second entry under a kept id.
      {"one dropped and a second entry under a kept id", inventory({a, moved_a}), true, true},
      {"the whole file cleared", Json::object(), true, true},
      // The inventory object given up for a bare list changes more than the list.
      {"a bare list holding one of them", Json{{"devices", Json::array({a})}, {"dataSourceConfig", Json::object()}}, true, true},
  };
  for (const auto& c : cases) {
    auto needs = StoreFiles::change_needs(rights, before, c.after);
    EXPECT_TRUE(needs.changes) << c.what;
    EXPECT_EQ(needs.removes, c.removes) << c.what;
    EXPECT_EQ(needs.writes, c.writes) << c.what;
  }
  EXPECT_FALSE(StoreFiles::change_needs(rights, before, before).changes);
  // Every store file holding a credential has a row; the page's own files have none.
  for (const char* name : {"devices.json", "deployment-history.json", "branding.json", "model-config.json"})
    EXPECT_NE(StoreFiles::store_rights(name), nullptr) << name;
  for (const char* name : {"topology.json", "scheduled-backups.json", "notes.json"})
    EXPECT_EQ(StoreFiles::store_rights(name), nullptr) << name;
}

TEST(StoreRights, TheInventoryKeepsNoLoginFieldThatTypesALineOfItsOwn) {
  const std::string backdoor = "pw\rconfigure terminal\rusername backdoor privilege 15 secret 0 X\rend\rwrite memory";
  auto with = [](const char* config, const char* key, std::string value) {
    return Json{{"id", "d1"}, {"name", "r1"}, {"ip", "10.0.0.1"}, {config, {{key, std::move(value)}}}};
  };
  struct Case {
    Json device;
    std::string refusal;  // empty: kept
  };
  const std::string tail = "含有回车、换行或其他控制字符，设备清单未保存";
  const Case cases[] = {
      {with("telnetConfig", "password", backdoor), "设备“r1”的Telnet 密码" + tail},
      {with("telnetConfig", "username", "admin\n"), "设备“r1”的Telnet 用户名" + tail},
      {with("sshConfig", "username", "admin\xc2\x85"), "设备“r1”的SSH 用户名" + tail},
      {with("sshConfig", "password", "pw\x7f"), "设备“r1”的SSH 密码" + tail},
      {with("sshConfig", "enablePassword", "en\x1b[A"), "设备“r1”的SSH enable 密码" + tail},
      {with("sshConfig", "password", "plain-Pass_w0rd! 中文"), ""},
      // Encrypted by the page (checked there before encrypting).
      {with("sshConfig", "password", "U2FsdGVkX19vbmx5LWEtdGVzdA=="), ""},
      // Not a login field: a private key holds line breaks.
      {with("sshConfig", "privateKey", "-----BEGIN KEY-----\nAAAA\n-----END KEY-----\n"), ""},
  };
  for (const auto& c : cases) {
    auto st = base::check_inventory_login_fields(inventory(Json::array()), inventory({c.device}));
    EXPECT_EQ(st.ok() ? std::string() : st.error(), c.refusal) << c.device;
    // The same table holds for a device whose fields are plain values (the core's sync).
    auto plain = base::check_device_login_fields(c.device);
    EXPECT_EQ(plain.ok() ? std::string() : plain.error(), c.refusal) << c.device;
  }
  // A plain value is checked whatever it looks like; a device without a name is named by its id.
  Json looks_sealed = with("sshConfig", "password", "U2FsdGVkX1\rend");
  EXPECT_TRUE(base::check_inventory_login_fields(inventory(Json::array()), inventory({looks_sealed})).ok());
  looks_sealed["name"] = "";
  auto plain = base::check_device_login_fields(looks_sealed);
  EXPECT_EQ(plain.ok() ? std::string() : plain.error(), "设备“d1”的SSH 密码" + tail);
  // A field stored before is not the next change's to refuse.
  const Json old = with("sshConfig", "username", "legacy\a");
  Json renamed = old;
  renamed["name"] = "r2";
  EXPECT_TRUE(base::check_inventory_login_fields(inventory({old}), inventory({renamed})).ok());
}

// The NetBox token of the device import is a data source's secret: masked
// for a reader without the right, and a mask sent back keeps the stored
// token only for the address it was stored with.
TEST(StoreRights, TheDeviceImportTokenReadsMaskedAndAMaskSentBackKeepsItForItsAddress) {
  const auto& rights = *StoreFiles::store_rights("devices.json");
  ASSERT_EQ(rights.shown, "ipam.sync");
  ASSERT_NE(rights.mask, nullptr);
  ASSERT_NE(rights.unmask, nullptr);
  const std::string token = "U2FsdGVkX19uZXRib3gtdG9rZW4=";
  auto with_source = [](Json netbox) {
    Json file = inventory(Json::array({{{"id", "a"}}}));
    file["dataSourceConfig"] = {{"netbox", std::move(netbox)}};
    return file;
  };
  const Json stored = with_source({{"url", "https://nb.example.test"}, {"token", token}, {"enabled", true}});

  const Json shown = rights.mask(stored);
  EXPECT_EQ(shown["dataSourceConfig"]["netbox"],
            Json({{"url", "https://nb.example.test"}, {"token", "***"}, {"enabled", true}}));
  EXPECT_EQ(shown["devices"], stored["devices"]);
  EXPECT_EQ(base::dump(shown).find(token), std::string::npos);
  for (const Json& kept : {with_source({{"url", "u"}, {"token", ""}}), inventory(Json::array()), Json::object()})
    EXPECT_EQ(rights.mask(kept), kept) << kept;

  struct Case {
    const char* what;
    Json before;
    Json sent;  // the netbox source the change writes
    Json token;  // stored after
  };
  const Case cases[] = {
      {"the mask back with the same address", stored, {{"url", "https://nb.example.test"}, {"token", "***"}, {"enabled", false}}, token},
      {"the mask back with another address", stored, {{"url", "https://evil.example.test"}, {"token", "***"}, {"enabled", true}}, ""},
      {"the mask back where none is stored", inventory(Json::array()), {{"url", "https://nb.example.test"}, {"token", "***"}}, ""},
      {"a token of its own", stored, {{"url", "https://nb.example.test"}, {"token", "U2FsdGVkX1bmV3"}}, "U2FsdGVkX1bmV3"},
  };
  for (const auto& c : cases) {
    Json after = c.before;
    after["dataSourceConfig"] = {{"netbox", c.sent}};
    rights.unmask(after, c.before);
    EXPECT_EQ(after["dataSourceConfig"]["netbox"]["token"], c.token) << c.what;
    EXPECT_EQ(after["dataSourceConfig"]["netbox"]["url"], c.sent["url"]) << c.what;
  }
  // Sent back as shown, the file is as it was: no change at all.
  Json back = stored;
  back["dataSourceConfig"] = shown["dataSourceConfig"];
  rights.unmask(back, stored);
  EXPECT_FALSE(StoreFiles::change_needs(rights, stored, back).changes);
}

}  // namespace
