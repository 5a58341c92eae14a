// NetBox devices and cables to the device page's flat records.
#include <gtest/gtest.h>

#include "netbox/decode.h"
#include "netbox/mapping.h"

namespace {

using base::Json;

std::optional<netbox::NetBoxImportedDevice> mapped(const std::string& json) {
  auto d = netbox::parse_netbox_device(json);
  EXPECT_TRUE(d.ok()) << json << ": " << (d.ok() ? "" : d.error());
  return d.ok() ? netbox::map_netbox_device(d.value()) : std::nullopt;
}

TEST(NetBoxMapping, DeviceNameAndAddress) {
  struct Case {
    const char* json;
    std::optional<std::string> name;  // nullopt: no record
    std::string ip;
  };
  const Case cases[] = {
      {R"({"name":"core-sw1","primary_ip":{"address":"10.1.1.1/24"}})", "core-sw1", "10.1.1.1"},
      {R"({"display":"","name":"sw","primary_ip":"10.1.1.1"})", std::nullopt, ""},
      {R"({"display":"D","name":"N","primary_ip4":"10.2.2.2"})", "D", "10.2.2.2"},
      {R"({"name":"sw","primary_ip":{"address":"/24"},"primary_ip4":"10.2.2.2"})", std::nullopt, ""},
      {R"({"name":"sw","primary_ip":"2001:db8::1/64"})", "sw", "2001:db8::1"},
      {R"({"name":"sw","primary_ip6":"2001:db8::1/64","oob_ip":"10.0.0.1"})", std::nullopt, ""},
      {R"({"primary_ip":"10.1.1.1"})", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto d = mapped(c.json);
    ASSERT_EQ(d.has_value(), c.name.has_value()) << c.json;
    if (!d) continue;
    EXPECT_EQ(d->name, *c.name) << c.json;
    EXPECT_EQ(d->ip, c.ip) << c.json;
  }
}

TEST(NetBoxMapping, DeviceFields) {
  auto full = mapped(R"({"name":"sw1","primary_ip4":{"address":"10.0.0.1/24"},
    "device_type":{"manufacturer":{"name":"Huawei Technologies"},"model":"S5700"},
    "site":{"name":"DC1"},"rack":{"name":"R01"},"position":12.5,
    "status":{"value":"active","label":"Active"},"comments":"first floor",
    "role":{"name":"Core","slug":"core"}})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->vendor, "华为");
  EXPECT_EQ(full->model, "S5700");
  EXPECT_EQ(full->site, "DC1");
  EXPECT_EQ(full->rack_position, "R01-12");
  EXPECT_EQ(full->status, "active");
  EXPECT_EQ(full->comments, "first floor");
  EXPECT_EQ(full->device_role, "Core");
  EXPECT_EQ(full->device_role_slug, "core");

  auto bare = mapped(R"({"name":"sw1","primary_ip":"10.0.0.1","position":3,"comments":"",
    "site":{"slug":"x"},"role":{"slug":"core"},"status":{"value":1.5}})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->vendor, "其他");
  EXPECT_EQ(bare->model, "未知型号");
  EXPECT_FALSE(bare->site || bare->rack_position || bare->status || bare->comments || bare->device_role ||
               bare->device_role_slug);

  const std::pair<const char*, const char*> racks[] = {
      {R"("rack":{"name":"R01"},"position":12.0)", "R01-12"},
      {R"("rack":{"name":"R01"},"position":-2.7)", "R01--2"},
      {R"("rack":{"name":"R01"})", "R01"},
      {R"("rack":{"name":"R01"},"position":1e300)", "R01-9223372036854775807"},
  };
  for (const auto& [fields, want] : racks) {
    auto d = mapped(std::string(R"({"name":"a","primary_ip":"1.1.1.1",)") + fields + "}");
    ASSERT_TRUE(d) << fields;
    EXPECT_EQ(d->rack_position, want) << fields;
  }
}

TEST(NetBoxMapping, Vendors) {
  const std::pair<const char*, const char*> cases[] = {
      {"Huawei Technologies", "华为"}, {"HUAWEI", "华为"},        {"华为技术", "华为"},
      {"Cisco Systems", "思科"},       {"New H3C Technologies", "H3C"}, {"华三", "H3C"},
      {"Ruijie", "锐捷"},              {"ARISTA", "Arista"},      {"Juniper", "其他"},
      {"h3c huawei", "华为"},          {"HUAWE\xC4\xB0", "华为"},  {"", "其他"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(netbox::normalize_netbox_vendor(name), want) << name;
}

TEST(NetBoxMapping, StatusText) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {R"("offline")", "offline"},
      {R"({"value":"active","label":"Active"})", "active"},
      {R"({"value":null,"label":"Active"})", "Active"},
      {R"({"value":true})", "true"},
      {R"({"value":-4})", "-4"},
      {R"({"value":18446744073709551615})", "18446744073709551615"},
      {R"({"value":1.5})", std::nullopt},
      {R"({"value":[1],"label":"L"})", "L"},
      {R"({})", std::nullopt},
  };
  for (const auto& [status, want] : cases) {
    auto d = netbox::parse_netbox_device(std::string(R"({"status":)") + status + "}");
    ASSERT_TRUE(d.ok() && d->status) << status;
    EXPECT_EQ(netbox::netbox_value_text(*d->status), want) << status;
  }
}

Json iface(const std::string& device, const std::string& name) {
  return {{"id", 1}, {"name", name}, {"device", {{"id", 2}, {"name", device}}}};
}

TEST(NetBoxMapping, CableEnds) {
  Json circuit = {{"object", {{"id", 9}, {"name", "CID-1"}, {"circuit", {{"cid", "c"}}}}}};
  Json cable = {{"id", 12},
                {"a_terminations", {circuit, {{"object", iface("sw1", "GE0/0/1")}}}},
                {"b_terminations", {{{"object_type", "dcim.interface"}, {"object", iface("sw2", "GE0/0/2")}}}},
                {"status", {{"value", "connected"}, {"label", "Connected"}}}};
  auto c = netbox::parse_cable_terminations(cable);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->id, 12);
  EXPECT_EQ(c->device_a, "sw1");
  EXPECT_EQ(c->interface_a, "GE0/0/1");
  EXPECT_EQ(c->device_b, "sw2");
  EXPECT_EQ(c->interface_b, "GE0/0/2");
  EXPECT_EQ(c->status, "connected");

  // Older NetBox: one termination object per end, no lists.
  Json old = {{"id", "12"},
              {"a_terminations", Json::array()},
              {"termination_a", iface("r1", "eth0")},
              {"termination_b", {{"display", "eth1"}, {"device", {{"display", "r2"}}}}},
              {"status", "planned"}};
  auto o = netbox::parse_cable_terminations(old);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->id, 0);
  EXPECT_EQ(o->device_a, "r1");
  EXPECT_EQ(o->interface_b, "eth1");
  EXPECT_EQ(o->device_b, "r2");
  EXPECT_EQ(o->status, "planned");

  Json no_status = {{"id", 1.5}, {"a_terminations", {{{"termination", iface("a", "x")}}}},
                    {"b_terminations", {{{"assigned_object", iface("b", "y")}}}}};
  auto n = netbox::parse_cable_terminations(no_status);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->id, 0);
  EXPECT_FALSE(n->status);

  const Json unusable[] = {
      {{"a_terminations", {circuit}}, {"b_terminations", {{{"object", iface("b", "y")}}}}},
      {{"a_terminations", {{{"object", nullptr}, {"termination", iface("a", "x")}}}},
       {"b_terminations", {{{"object", iface("b", "y")}}}}},
      {{"a_terminations", {{{"object", iface("a", "")}}}}, {"b_terminations", {{{"object", iface("b", "y")}}}}},
      {{"a_terminations", {{{"object", iface("a", "x")}}}}},
  };
  for (const auto& u : unusable) EXPECT_FALSE(netbox::parse_cable_terminations(u)) << u.dump();
}

}  // namespace
