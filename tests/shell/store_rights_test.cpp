// What a change of a page store with rights needs, and what the inventory
// refuses to keep, without a running shell.
#include <gtest/gtest.h>

#include "shell/inventory_fields.h"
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
    auto st = shell::check_inventory_login_fields(inventory(Json::array()), inventory({c.device}));
    EXPECT_EQ(st.ok() ? std::string() : st.error(), c.refusal) << c.device;
  }
  // A field stored before is not the next change's to refuse.
  const Json old = with("sshConfig", "username", "legacy\a");
  Json renamed = old;
  renamed["name"] = "r2";
  EXPECT_TRUE(shell::check_inventory_login_fields(inventory({old}), inventory({renamed})).ok());
}

}  // namespace
