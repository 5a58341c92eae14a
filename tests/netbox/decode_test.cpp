// Reading NetBox's device and cable answers: lenient presence, strict kinds,
// repeated keys, array forms and the two-shape fields.
#include <gtest/gtest.h>

#include "netbox/decode.h"

namespace {

using netbox::NetBoxDeviceRaw;

bool starts_with(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }

NetBoxDeviceRaw device(const std::string& json) {
  auto r = netbox::parse_netbox_device(json);
  EXPECT_TRUE(r.ok()) << json << ": " << (r.ok() ? "" : r.error());
  return r.ok() ? std::move(r).value() : NetBoxDeviceRaw{};
}

// The device record and its nested objects refuse these, with the error
// beginning as given.
TEST(NetBoxDecode, RecordErrors) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"display":"a","display_name":"b"})", "duplicate field `display`"},
      {R"({"device_role":{},"role":{}})", "duplicate field `role`"},
      {R"({"id":null,"id":3})", "duplicate field `id`"},
      {R"({"site":{"name":"a","name":"a"}})", "duplicate field `name`"},
      {R"({"id":5.0})", "invalid type: floating point `5.0`, expected i64"},
      {R"({"id":"5"})", "invalid type: string \"5\", expected i64"},
      {R"({"id":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"name":7})", "invalid type: integer `7`, expected a string"},
      {R"({"position":"12"})", "invalid type: string \"12\", expected f64"},
      {R"({"site":{"name":null}})", "invalid type: null, expected a string"},
      {R"({"site":{"id":1e3}})", "invalid type: floating point"},
      {R"({"rack":"R01"})", "invalid type: string \"R01\", expected struct Rack"},
      {R"({"device_type":{"manufacturer":"Huawei"}})", "invalid type: string \"Huawei\", expected struct Manufacturer"},
      {R"({"tags":{}})", "invalid type: map, expected a sequence"},
      {R"({"tags":[null]})", "invalid type: null, expected struct Tag"},
      {R"({"tags":[{"color":1}]})", "invalid type: integer `1`, expected a string"},
      {R"({"face":["front","Front","x"]})", "invalid length 3, expected 2 elements in sequence"},
      {R"({"primary_ip4":{"address":"1.1.1.1","x":1,"address":"2.2.2.2"}})",
       "data did not match any variant of untagged enum PrimaryIpField"},
      {R"({"primary_ip4":{"address":null}})", "data did not match any variant of untagged enum PrimaryIpField"},
      {R"({"primary_ip":["a","b"]})", "data did not match any variant of untagged enum PrimaryIpField"},
      {R"({"status":1})", "data did not match any variant of untagged enum StatusField"},
      {R"({"status":true})", "data did not match any variant of untagged enum StatusField"},
      {R"({"status":{"label":2}})", "data did not match any variant of untagged enum StatusField"},
      {R"({"status":["a","b","c"]})", "data did not match any variant of untagged enum StatusField"},
  };
  for (const auto& [json, want] : cases) {
    auto r = netbox::parse_netbox_device(json);
    ASSERT_FALSE(r.ok()) << json;
    EXPECT_TRUE(starts_with(r.error(), want)) << json << " gave: " << r.error();
  }
  std::string long_array = "[";
  for (int i = 0; i < 38; ++i) long_array += i ? ",null" : "null";
  auto r = netbox::parse_netbox_device(long_array + "]");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(starts_with(r.error(), "invalid length 38, expected 37 elements in sequence")) << r.error();
}

TEST(NetBoxDecode, LenientPresence) {
  NetBoxDeviceRaw empty = device("{}");
  EXPECT_FALSE(empty.id || empty.name || empty.site || empty.status || empty.tags || empty.local_context_data);

  NetBoxDeviceRaw d = device(R"({
    "display_name": "sw1", "device_role": {"name": null, "slug": "core"},
    "ID": "ignored", "Name": 5, "config_context": {"deep": [1, {"x": true}]}, "extra": false,
    "id": -3, "position": 12, "name": "",
    "site": {"id": 5, "name": "DC1", "other": [1, 2]},
    "location": {"id": 1, "slug": "skipped"},
    "device_type": {"manufacturer": null},
    "local_context_data": {}, "custom_fields": "text",
    "tags": [{"name": "a"}, [1, "u", "d", "b"]],
    "face": ["front", "Front"],
    "primary_ip4": {"id": 9, "url": "u", "display": "d", "address": "10.0.0.1/24"},
    "primary_ip6": {}, "primary_ip": "10.9.9.9"
  })");
  EXPECT_EQ(d.display, "sw1");
  ASSERT_TRUE(d.role);
  EXPECT_FALSE(d.role->name);
  EXPECT_EQ(d.role->slug, "core");
  EXPECT_EQ(d.id, -3);
  EXPECT_EQ(d.position, 12.0);
  EXPECT_EQ(d.name, "");  // empty text, not absent
  ASSERT_TRUE(d.site);
  EXPECT_EQ(d.site->id, 5);
  EXPECT_EQ(d.site->name, "DC1");
  EXPECT_FALSE(d.site->url || d.site->display || d.site->slug);
  ASSERT_TRUE(d.device_type);
  EXPECT_FALSE(d.device_type->manufacturer);
  EXPECT_EQ(d.device_type->model, "");
  EXPECT_EQ(d.local_context_data, base::Json::object());
  EXPECT_EQ(d.custom_fields, base::Json("text"));
  ASSERT_TRUE(d.tags);
  ASSERT_EQ(d.tags->size(), 2u);
  EXPECT_EQ((*d.tags)[0].name, "a");
  EXPECT_EQ((*d.tags)[1].id, 1);
  EXPECT_EQ((*d.tags)[1].name, "b");
  ASSERT_TRUE(d.face);
  EXPECT_EQ(d.face->value, "front");
  EXPECT_EQ(d.face->label, "Front");
  EXPECT_EQ(std::get<netbox::PrimaryIp>(d.primary_ip4->form).address, "10.0.0.1/24");
  EXPECT_EQ(std::get<netbox::PrimaryIp>(d.primary_ip6->form).address, "");
  EXPECT_EQ(std::get<std::string>(d.primary_ip->form), "10.9.9.9");

  NetBoxDeviceRaw nulls = device(R"({"local_context_data": null, "tags": null, "rack": null, "status": null})");
  EXPECT_FALSE(nulls.local_context_data || nulls.tags || nulls.rack || nulls.status);

  std::string all_null = "[";
  for (int i = 0; i < 37; ++i) all_null += i ? ",null" : "null";
  EXPECT_FALSE(device(all_null + "]").id);
  NetBoxDeviceRaw positional = device(R"([7, "u", "disp", null, "n", null, null, null, null, "SN1"])");
  EXPECT_EQ(positional.id, 7);
  EXPECT_EQ(positional.display, "disp");
  EXPECT_EQ(positional.serial, "SN1");
  EXPECT_FALSE(positional.created);

  NetBoxDeviceRaw site_array = device(R"({"site": [1, "u", "d", "n", "s"], "rack": [2, "u", "d"]})");
  EXPECT_EQ(site_array.site->slug, "s");
  EXPECT_EQ(site_array.site->name, "n");
  EXPECT_EQ(site_array.rack->name, "");  // short array: the rest as missing keys
}

TEST(NetBoxDecode, StatusShapes) {
  struct Case {
    const char* json;
    bool object;
    std::optional<base::Json> value;
    std::optional<std::string> label_or_text;
  };
  const Case cases[] = {
      {R"("offline")", false, std::nullopt, "offline"},
      {R"({"value":"active","label":"Active"})", true, base::Json("active"), "Active"},
      {R"({"value":1})", true, base::Json(1), std::nullopt},
      {R"({})", true, std::nullopt, std::nullopt},
      {R"([])", true, std::nullopt, std::nullopt},
      {R"(["planned","Planned"])", true, base::Json("planned"), "Planned"},
  };
  for (const auto& c : cases) {
    NetBoxDeviceRaw d = device(std::string(R"({"status":)") + c.json + "}");
    ASSERT_TRUE(d.status) << c.json;
    if (c.object) {
      const auto* s = std::get_if<netbox::Status>(&d.status->form);
      ASSERT_NE(s, nullptr) << c.json;
      EXPECT_EQ(s->value, c.value) << c.json;
      EXPECT_EQ(s->label, c.label_or_text) << c.json;
    } else {
      EXPECT_EQ(std::get<std::string>(d.status->form), *c.label_or_text);
    }
  }
}

size_t device_count(const netbox::NetBoxApiListResponse& page) {
  if (const auto* p = std::get_if<netbox::NetBoxApiResponse>(&page.form)) return p->results.size();
  return std::get<std::vector<NetBoxDeviceRaw>>(page.form).size();
}

TEST(NetBoxDecode, DevicePages) {
  const std::string kNoVariant = "data did not match any variant of untagged enum NetBoxApiListResponse";
  struct Case {
    const char* body;
    bool ok;
    bool bare = false;
    size_t devices = 0;
    std::optional<uint64_t> count = std::nullopt;
    bool next = false;
  };
  const Case cases[] = {
      {R"({})", true},
      {R"({"detail":"Invalid token."})", true},
      {R"([])", true},
      {R"([7])", true, false, 0, 7},
      {R"([{"id":1},{"id":2}])", true, true, 2},
      {R"({"count":2,"next":"http://x/?offset=1","previous":null,"results":[{"id":1},["2"]]})", false},
      {R"({"count":2,"next":null,"results":[{"id":1},{"name":"b"}]}  )" "\n", true, false, 2, 2, false},
      {R"({"Count":3,"results":[]})", true, false, 0, std::nullopt},
      {R"({"count":null,"next":"n"})", true, false, 0, std::nullopt, true},
      {R"({"results":null})", false},
      {R"({"count":-1})", false},
      {R"({"count":2.5})", false},
      {R"({"count":"2"})", false},
      {R"({"next":null,"next":"x"})", false},
      {R"({"results":[{"id":1},{"id":"2"}]})", false},
      {R"([1,null,null,[],5])", false},
      {R"("page")", false},
  };
  for (const auto& c : cases) {
    auto r = netbox::parse_netbox_device_page(c.body);
    ASSERT_EQ(r.ok(), c.ok) << c.body << (r.ok() ? "" : ": " + r.error());
    if (!c.ok) {
      EXPECT_EQ(r.error(), kNoVariant) << c.body;
      continue;
    }
    EXPECT_EQ(std::holds_alternative<std::vector<NetBoxDeviceRaw>>(r->form), c.bare) << c.body;
    EXPECT_EQ(device_count(*r), c.devices) << c.body;
    if (const auto* p = std::get_if<netbox::NetBoxApiResponse>(&r->form)) {
      EXPECT_EQ(p->count, c.count) << c.body;
      EXPECT_EQ(p->next.has_value(), c.next) << c.body;
    }
  }
  // Syntax errors keep the reader's position.
  for (const char* body : {"{\"results\": [", "{} x", ""}) {
    auto r = netbox::parse_netbox_device_page(body);
    ASSERT_FALSE(r.ok()) << body;
    EXPECT_NE(r.error(), kNoVariant) << body;
    EXPECT_NE(r.error().find(" at line "), std::string::npos) << r.error();
  }
}

TEST(NetBoxDecode, CablePages) {
  auto page = netbox::parse_netbox_cable_page(
      R"({"count":3,"next":null,"previous":"http://p","results":[1,"two",{"id":3},null]})");
  ASSERT_TRUE(page.ok()) << page.error();
  EXPECT_EQ(page->count, 3u);
  EXPECT_FALSE(page->next);
  ASSERT_EQ(page->results.size(), 4u);
  EXPECT_EQ(page->results[1], base::Json("two"));
  EXPECT_TRUE(page->results[3].is_null());

  auto positional = netbox::parse_netbox_cable_page(R"([5, "http://n", [{}]])");
  ASSERT_TRUE(positional.ok()) << positional.error();
  EXPECT_EQ(positional->count, 5u);
  EXPECT_EQ(positional->next, "http://n");
  EXPECT_EQ(positional->results.size(), 1u);
  EXPECT_TRUE(netbox::parse_netbox_cable_page(R"({"detail":"x"})")->results.empty());

  const std::pair<const char*, const char*> errors[] = {
      {R"({"next":"a",
"next":"b"})", "duplicate field `next` at line 2"},
      {R"({"results":null})", "invalid type: null, expected a sequence at line 1"},
      {R"("x")", "invalid type: string \"x\", expected struct NetBoxGenericApiResponse at line 1"},
      {R"([1, null, [], 4])", "invalid length 4, expected 3 elements in sequence at line 1"},
      {R"({"count":-2})", "invalid value: integer `-2`, expected u64 at line 1"},
  };
  for (const auto& [body, want] : errors) {
    auto r = netbox::parse_netbox_cable_page(body);
    ASSERT_FALSE(r.ok()) << body;
    EXPECT_TRUE(starts_with(r.error(), want)) << body << " gave: " << r.error();
  }
}

}  // namespace
