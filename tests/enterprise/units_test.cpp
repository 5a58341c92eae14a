// The configuration file, the records, the request framing and the time
// texts, without a server.
#include <gtest/gtest.h>


#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "app/test_dispatch.h"
#include "base/base64.h"
#include "base/json.h"
#include "base/record.h"
#include "command/command_registry.h"
#include "enterprise/config.h"
#include "enterprise/http.h"
#include "enterprise/sealing.h"
#include "enterprise/sync_apply.h"
#include "enterprise/time.h"

namespace {

using base::Json;
using namespace enterprise;

std::filesystem::path config_path(app::TestApp& app) { return app.data_dir().value() / kConfigFileName; }

void write_text(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

const char* kMinimal =
    R"({"customerMode":"enterprise","nodeRole":"master","syncPolicy":{"devices":true,"connectionTemplates":false,)"
    R"("commandTemplates":false,"ipam":false,"ipamSources":false,"appSettings":false},"pairingCodes":[],)"
    R"("childNodes":[],"approvalPolicy":{"batchDeploymentRequiresMasterApproval":false})";

std::string stored(const std::string& record_tail) {
  return std::string(R"({"enterpriseModeConfig":)") + kMinimal + record_tail + "}}";
}

// ---- loading ----

struct LoadCase {
  const char* name;
  std::string file;  // "" with `absent`: no file at all
  bool absent;
  // Expected outcome: the error's ending, or the decoded members checked below.
  const char* error_suffix;
  bool is_default;
  std::optional<std::string> policy_version;
  std::optional<uint16_t> master_port;
};

TEST(EnterpriseConfig, LoadsTheStoredFormsAsTheFileRulesSay) {
  const std::vector<LoadCase> cases = {
      {"no file", "", true, nullptr, true, std::nullopt, kDefaultMasterPort},
      {"empty object", "{}", false, nullptr, true, std::nullopt, kDefaultMasterPort},
      {"record null", R"({"enterpriseModeConfig":null})", false, nullptr, true, "local", kDefaultMasterPort},
      {"record a string", R"({"enterpriseModeConfig":"x"})", false, nullptr, true, "local", kDefaultMasterPort},
      {"port 65536", stored(R"(,"masterPort":65536)"), false, nullptr, true, "local", kDefaultMasterPort},
      {"port -1", stored(R"(,"masterPort":-1)"), false, nullptr, true, "local", kDefaultMasterPort},
      {"port 8080.5", stored(R"(,"masterPort":8080.5)"), false, nullptr, true, "local", kDefaultMasterPort},
      {"port missing", stored(""), false, nullptr, false, "local", std::nullopt},
      {"port null", stored(R"(,"masterPort":null)"), false, nullptr, false, "local", std::nullopt},
      {"port in other case", stored(R"(,"MasterPort":8080)"), false, nullptr, false, "local", std::nullopt},
      {"duplicate key: the later counts", stored(R"(,"masterPort":1,"masterPort":8080)"), false, nullptr, false,
       "local", 8080},
      {"pending version kept", stored(R"(,"policyVersion":"local-pending")"), false, nullptr, false,
       "local-pending", std::nullopt},
      {"version null", stored(R"(,"policyVersion":null)"), false, nullptr, false, "local", std::nullopt},
      {"one bad approval", stored(R"(,"batchDeploymentApprovals":[{"id":"a"}])"), false, nullptr, true, "local",
       kDefaultMasterPort},
      {"empty file", "", false, " at line 1 column 0", false, std::nullopt, std::nullopt},
      {"trailing text", "{} x", false, " at line 1 column 4", false, std::nullopt, std::nullopt},
      {"not UTF-8", "{\"a\":\"\xff\"}", false, "stream did not contain valid UTF-8", false, std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cases) {
    app::TestApp app;
    if (!c.absent) write_text(config_path(app), c.file);
    auto loaded = load_enterprise_config(app);
    if (c.error_suffix) {
      ASSERT_FALSE(loaded.ok()) << c.name;
      const std::string& e = loaded.error();
      EXPECT_TRUE(e.size() >= strlen(c.error_suffix) && e.ends_with(c.error_suffix)) << c.name << ": " << e;
      continue;
    }
    ASSERT_TRUE(loaded.ok()) << c.name << ": " << loaded.error();
    EXPECT_EQ(is_master(loaded.value()), !c.is_default) << c.name;
    EXPECT_EQ(loaded->policyVersion, c.policy_version) << c.name;
    EXPECT_EQ(loaded->masterPort, c.master_port) << c.name;
    if (c.absent) EXPECT_FALSE(std::filesystem::exists(config_path(app))) << c.name;
  }
}

TEST(EnterpriseConfig, ListElementsReadByTheirOwnRules) {
  struct Case {
    const char* name;
    const char* approvals;
    const char* nodes;
    bool readable;
  };
  const std::vector<Case> cases = {
      {"count 3", R"([{"id":"a","requestKey":"k","nodeName":"n","operation":"script","targetCount":3,"summary":"s","status":"pending","createdAt":"t","updatedAt":"t"}])", "[]", true},
      {"count -1", R"([{"id":"a","requestKey":"k","nodeName":"n","operation":"script","targetCount":-1,"summary":"s","status":"pending","createdAt":"t","updatedAt":"t"}])", "[]", false},
      {"count 3.0", R"([{"id":"a","requestKey":"k","nodeName":"n","operation":"script","targetCount":3.0,"summary":"s","status":"pending","createdAt":"t","updatedAt":"t"}])", "[]", false},
      {"count as text", R"([{"id":"a","requestKey":"k","nodeName":"n","operation":"script","targetCount":"3","summary":"s","status":"pending","createdAt":"t","updatedAt":"t"}])", "[]", false},
      {"no summary", R"([{"id":"a","requestKey":"k","nodeName":"n","operation":"script","targetCount":3,"status":"pending","createdAt":"t","updatedAt":"t"}])", "[]", false},
      {"node as 7 values", "[]", R"([["node-1","n",null,"pending","t","t",null]])", true},
      {"node as 6 values", "[]", R"([["node-1","n",null,"pending","t","t"]])", false},
      {"node as 8 values", "[]", R"([["node-1","n",null,"pending","t","t",null,null]])", false},
      {"node without updatedAt", "[]", R"([{"id":"node-1","nodeName":"n","status":"pending","createdAt":"t"}])", false},
      {"node null", "[]", "[null]", false},
  };
  for (const auto& c : cases) {
    app::TestApp app;
    std::string record = std::string(kMinimal);
    record.replace(record.find(R"("childNodes":[])"), 15, std::string(R"("childNodes":)") + c.nodes);
    write_text(config_path(app), std::string(R"({"enterpriseModeConfig":)") + record +
                                     R"(,"batchDeploymentApprovals":)" + c.approvals + "}}");
    auto loaded = load_enterprise_config(app);
    ASSERT_TRUE(loaded.ok()) << c.name;
    EXPECT_EQ(is_master(loaded.value()), c.readable) << c.name;
  }
}

TEST(EnterpriseConfig, SavesSortedTwoSpaceTextWithoutAFinalNewline) {
  app::TestApp app;
  EnterpriseModeConfig c = default_config();
  c.customerMode = "enterprise";
  c.pairingCodes.push_back({"AB12CD", "2026-01-01T00:00:00.000Z", "2026-01-01T00:30:00.000Z", std::nullopt});
  ASSERT_TRUE(save_enterprise_config(app, c).ok());
  const std::string text = read_text(config_path(app));
  EXPECT_EQ(text,
            "{\n"
            "  \"enterpriseModeConfig\": {\n"
            "    \"approvalPolicy\": {\n"
            "      \"batchDeploymentRequiresMasterApproval\": false\n"
            "    },\n"
            "    \"batchDeploymentApprovals\": [],\n"
            "    \"childNodes\": [],\n"
            "    \"customerMode\": \"enterprise\",\n"
            "    \"lastSyncAt\": null,\n"
            "    \"masterAddress\": null,\n"
            "    \"masterPort\": 18765,\n"
            "    \"nodeName\": null,\n"
            "    \"nodeRole\": null,\n"
            "    \"pairingCode\": null,\n"
            "    \"pairingCodes\": [\n"
            "      {\n"
            "        \"code\": \"AB12CD\",\n"
            "        \"createdAt\": \"2026-01-01T00:00:00.000Z\",\n"
            "        \"expiresAt\": \"2026-01-01T00:30:00.000Z\",\n"
            "        \"usedByNodeId\": null\n"
            "      }\n"
            "    ],\n"
            "    \"policyVersion\": null,\n"
            "    \"syncPolicy\": {\n"
            "      \"appSettings\": false,\n"
            "      \"commandTemplates\": false,\n"
            "      \"connectionTemplates\": false,\n"
            "      \"devices\": false,\n"
            "      \"ipam\": false,\n"
            "      \"ipamSources\": false\n"
            "    }\n"
            "  }\n"
            "}");
  EXPECT_EQ(app.replaced_store_files(), std::vector<std::string>{kConfigFileName});
}

TEST(EnterpriseConfig, ASaveKeepsWhatThePageStoresBesideTheRecord) {
  app::TestApp app;
  write_text(config_path(app), std::string(R"({"other":1,"enterpriseModeConfig":)") + kMinimal +
                                   R"(,"cachedSession":{"username":"u"},"offlineUsers":[{"username":"u"}]}})");
  ASSERT_TRUE(update_enterprise_config(app, [](EnterpriseModeConfig& c, NodeSecrets&) {
                c.masterAddress = "http://127.0.0.1:1";
                return true;
              }).ok());
  const Json saved = Json::parse(read_text(config_path(app)));
  EXPECT_EQ(saved["other"], 1);
  EXPECT_EQ(saved["enterpriseModeConfig"]["cachedSession"], (Json{{"username", "u"}}));
  EXPECT_EQ(saved["enterpriseModeConfig"]["offlineUsers"], Json::parse(R"([{"username":"u"}])"));
  EXPECT_EQ(saved["enterpriseModeConfig"]["masterAddress"], "http://127.0.0.1:1");
}

// The core keeps the decoded file while its bytes stay the same: whoever
// rewrites it (another program, the page, the core itself, even to the same
// size) is read again, and what the core saved reads as the file decodes.
TEST(EnterpriseConfig, TheKeptCopyFollowsEveryWriter) {
  app::TestApp app;
  const auto node = [](const char* name, const char* secret_id) {
    return std::string(R"(,"childNodes":[{"id":")") + secret_id + R"(","nodeName":")" + name +
           R"(","status":"approved","createdAt":"t","updatedAt":"t"}])";
  };
  std::string first = stored("");
  first.replace(first.find(R"(,"childNodes":[])"), 16, node("aaaa", "node-1"));
  write_text(config_path(app), first);
  write_text(app.data_dir().value() / kSecretsFileName, R"({"node-1":{"auth":"YQ==","seal":"YQ=="}})");
  EXPECT_EQ(load_enterprise_config_shared(app).value()->childNodes.at(0).nodeName, "aaaa");
  EXPECT_EQ(load_node_secrets(app).value().keys_by_node_id.at("node-1").auth, "a");

  std::string second = first;
  second.replace(second.find("aaaa"), 4, "bbbb");
  write_text(config_path(app), second);
  write_text(app.data_dir().value() / kSecretsFileName, R"({"node-1":{"auth":"Yg==","seal":"YQ=="}})");
  EXPECT_EQ(load_enterprise_config_shared(app).value()->childNodes.at(0).nodeName, "bbbb");
  EXPECT_EQ(load_node_secrets(app).value().keys_by_node_id.at("node-1").auth, "b");

  ASSERT_TRUE(update_enterprise_config(app, [](EnterpriseModeConfig& c, NodeSecrets& secrets) {
                c.childNodes.at(0).nodeName = "cccc";
                c.policyVersion.reset();
                secrets.keys_by_node_id["node-1"].auth = "c";
                secrets.changed = true;
                return true;
              }).ok());
  const auto fresh = base::read<EnterpriseModeConfig>(Json::parse(read_text(config_path(app)))["enterpriseModeConfig"]);
  ASSERT_TRUE(fresh.ok()) << fresh.error();
  EnterpriseModeConfig expected = fresh.value();
  if (!expected.policyVersion) expected.policyVersion = "local";
  EXPECT_EQ(base::dump(base::write(*load_enterprise_config_shared(app).value())), base::dump(base::write(expected)));
  EXPECT_EQ(load_node_secrets(app).value().keys_by_node_id.at("node-1").auth, "c");

  // A page write through the store plug-in, then the core's next save keeps it.
  command::StoreWrite page;
  page.key = "other";
  page.value = 7;
  ASSERT_TRUE(write_from_page(app, page).ok());
  ASSERT_TRUE(update_enterprise_config(app, [](EnterpriseModeConfig& c, NodeSecrets&) {
                c.childNodes.at(0).nodeName = "dddd";
                return true;
              }).ok());
  const Json saved = Json::parse(read_text(config_path(app)));
  EXPECT_EQ(saved["other"], 7);
  EXPECT_EQ(saved["enterpriseModeConfig"]["childNodes"][0]["nodeName"], "dddd");
}

// A save writes only what changed anew, yet the file is always the sorted,
// two-space text of its whole tree, whatever the page keeps beside the
// record and whichever elements changed, moved or went.
TEST(EnterpriseConfig, SavesAreTheSortedTextOfTheWholeFile) {
  const auto node = [](const std::string& id, const std::string& name) {
    EnterpriseChildNode n;
    n.id = id;
    n.nodeName = name;
    n.status = "pending";
    n.createdAt = n.updatedAt = "2026-01-01T00:00:00+00:00";
    return n;
  };
  using Change = std::function<void(EnterpriseModeConfig&)>;
  struct Case {
    const char* name;
    std::string beside;  // members of the file beside the record, and of the record beside the core's
    std::vector<Change> changes;
  };
  const std::vector<Case> cases = {
      {"record alone", "", {[&](EnterpriseModeConfig& c) { c.childNodes.push_back(node("node-1", "a")); }}},
      {"members beside, escapes and other scripts",
       R"("zeta":{"b":[1,{"y":null,"x":"\"\n"}],"a":{}},"alpha":"节点","enterpriseModeConfig":{"offlineUsers":[],"cachedSession":{"u":"é\t"}})",
       {[&](EnterpriseModeConfig& c) { c.childNodes.push_back(node("node-1", "分部 \"一\"\n")); },
        [&](EnterpriseModeConfig& c) { c.childNodes.insert(c.childNodes.begin(), node("node-2", "b")); },
        [&](EnterpriseModeConfig& c) { c.childNodes.back().status = "approved"; },
        [&](EnterpriseModeConfig& c) {
          c.pairingCodes.push_back({"AB12CD", "t", "t", std::nullopt});
          c.childNodes.erase(c.childNodes.begin());
        },
        [&](EnterpriseModeConfig& c) {
          c.pairingCodes.clear();
          c.childNodes.push_back(c.childNodes.front());
          c.masterAddress = "http://10.0.0.1:18765";
        }}},
  };
  for (const auto& c : cases) {
    app::TestApp app;
    std::string file = stored("");
    if (!c.beside.empty()) {
      Json top = Json::parse(file);
      Json beside = Json::parse("{" + c.beside + "}");
      for (auto it = beside.begin(); it != beside.end(); ++it)
        if (it.key() == "enterpriseModeConfig")
          for (auto m = it->begin(); m != it->end(); ++m) top["enterpriseModeConfig"][m.key()] = m.value();
        else
          top[it.key()] = it.value();
      file = top.dump();
    }
    write_text(config_path(app), file);
    EnterpriseModeConfig expected = load_enterprise_config(app).value();
    for (size_t i = 0; i < c.changes.size(); ++i) {
      c.changes[i](expected);
      ASSERT_TRUE(update_enterprise_config(app, [&](EnterpriseModeConfig& kept, NodeSecrets&) {
                    c.changes[i](kept);
                    return true;
                  }).ok());
      const std::string text = read_text(config_path(app));
      const Json saved = Json::parse(text);
      EXPECT_EQ(text, base::dump_pretty_sorted(saved, 2)) << c.name << " #" << i;
      Json record = base::write(expected);
      const Json before = Json::parse(file);
      for (auto it = before["enterpriseModeConfig"].begin(); it != before["enterpriseModeConfig"].end(); ++it)
        if (!record.contains(it.key())) record[it.key()] = it.value();
      Json whole = before;
      whole["enterpriseModeConfig"] = record;
      EXPECT_EQ(base::dump_sorted(saved), base::dump_sorted(whole)) << c.name << " #" << i;
      EXPECT_EQ(base::dump(base::write(*load_enterprise_config_shared(app).value())), base::dump(base::write(expected)))
          << c.name << " #" << i;
    }
  }
}

// A change that edits the record and then declines to save, or whose save
// fails, leaves nothing of itself behind: not in the file, not in what the
// next request reads.
TEST(EnterpriseConfig, AnEditNotSavedLeavesNothing) {
  app::TestApp app;
  write_text(config_path(app), stored(""));
  const std::string before = read_text(config_path(app));
  ASSERT_TRUE(update_enterprise_config(app, [](EnterpriseModeConfig& c, NodeSecrets& secrets) {
                c.childNodes.push_back({"node-1", "a", std::nullopt, "approved", "t", "t", std::nullopt});
                secrets.keys_by_node_id["node-1"] = {"a", "s"};
                secrets.changed = true;
                return false;
              }).ok());
  EXPECT_EQ(read_text(config_path(app)), before);
  EXPECT_TRUE(load_enterprise_config(app).value().childNodes.empty());
  EXPECT_TRUE(load_node_secrets(app).value().keys_by_node_id.empty());
  bool empty_when_asked = false;
  ASSERT_TRUE(update_enterprise_config(app, [&](EnterpriseModeConfig& c, NodeSecrets& secrets) {
                empty_when_asked = c.childNodes.empty() && secrets.keys_by_node_id.empty();
                return false;
              }).ok());
  EXPECT_TRUE(empty_when_asked);

  // The secrets' file cannot be replaced: the change is refused whole.
  std::filesystem::create_directories(app.data_dir().value() / kSecretsFileName / "x");
  EXPECT_FALSE(update_enterprise_config(app, [](EnterpriseModeConfig& c, NodeSecrets& secrets) {
                 c.childNodes.push_back({"node-2", "b", std::nullopt, "approved", "t", "t", std::nullopt});
                 secrets.keys_by_node_id["node-2"] = {"a", "s"};
                 secrets.changed = true;
                 return true;
               }).ok());
  EXPECT_EQ(read_text(config_path(app)), before);
  EXPECT_TRUE(load_enterprise_config(app).value().childNodes.empty());
}

TEST(EnterpriseConfig, AFailedSaveIsAnError) {
  app::TestApp app;
  // A folder where the file should be: the rename cannot replace it.
  std::filesystem::create_directories(config_path(app) / "x");
  EXPECT_FALSE(save_enterprise_config(app, default_config()).ok());
}

// ---- writes of the page through the store plug-in ----

struct PageWriteCase {
  const char* name;
  const char* role;  // nodeRole of the stored record
  command::StoreWrite change;
  // The refusal's text, or nothing when the write goes through.
  std::optional<std::string> refusal;
  // Members of the record afterwards (as JSON text); "absent" for none.
  std::vector<std::pair<std::string, std::string>> after;
};

TEST(EnterpriseConfig, PageWritesKeepTheCoresMembers) {
  using Kind = command::StoreWrite::Kind;
  const Json node = {{"id", "node-1"}, {"nodeName", "n1"}, {"status", "pending"}, {"createdAt", "t"},
                     {"updatedAt", "t"}, {"machineFingerprint", nullptr}, {"lastSeenAt", nullptr}};
  const Json approved_node = [&] {
    Json n = node;
    n["status"] = "approved";
    return n;
  }();
  const Json policy = {{"devices", true}, {"connectionTemplates", false}, {"commandTemplates", false},
                       {"ipam", false}, {"ipamSources", false}, {"appSettings", false}};
  const std::vector<PageWriteCase> cases = {
      {"a console field, without the lists", "master",
       {Kind::Set, "enterpriseModeConfig",
        {{"masterAddress", "http://10.0.0.1:18765"}, {"cachedSession", {{"u", 1}}}}},
       std::nullopt,
       {{"masterAddress", R"("http://10.0.0.1:18765")"}, {"childNodes", "[" + node.dump() + "]"},
        {"cachedSession", R"({"u":1})"}, {"syncPolicy", policy.dump()}, {"customerMode", R"("enterprise")"}}},
      {"an approval written by the page", "master",
       {Kind::Set, "enterpriseModeConfig", {{"childNodes", Json::array({approved_node})}}},
       core_member_refusal("childNodes"), {{"childNodes", "[" + node.dump() + "]"}}},
      {"a stale copy of a list", "master",
       {Kind::Set, "enterpriseModeConfig",
        {{"pairingCodes", Json::array({Json{{"code", "AB12CD"}, {"createdAt", "t"}, {"expiresAt", "t"}}})},
         {"masterAddress", "x"}}},
       core_member_refusal("pairingCodes"), {{"masterAddress", "absent"}}},
      {"the list as stored passes, in any member order", "master",
       {Kind::Set, "enterpriseModeConfig", {{"childNodes", Json::array({base::sorted_keys(node)})}, {"masterAddress", "x"}}},
       std::nullopt, {{"masterAddress", R"("x")"}}},
      {"the page choosing the role", "child", {Kind::Set, "enterpriseModeConfig", {{"nodeRole", "master"}}},
       core_member_refusal("nodeRole"), {}},
      {"a master's policy", "master",
       {Kind::Set, "enterpriseModeConfig", {{"approvalPolicy", {{"batchDeploymentRequiresMasterApproval", false}}}}},
       core_member_refusal("approvalPolicy"), {{"approvalPolicy", R"({"batchDeploymentRequiresMasterApproval":true})"}}},
      {"a child's policy from its sync", "child",
       {Kind::Set, "enterpriseModeConfig",
        {{"syncPolicy", policy}, {"approvalPolicy", {{"batchDeploymentRequiresMasterApproval", false}}}}},
       std::nullopt, {{"approvalPolicy", R"({"batchDeploymentRequiresMasterApproval":false})"}}},
      {"a record the core could not read", "master",
       {Kind::Set, "enterpriseModeConfig", {{"masterPort", "x"}}},
       std::string("企业配置无法保存: "), {{"masterPort", "absent"}}},
      {"not an object", "master", {Kind::Set, "enterpriseModeConfig", "text"},
       std::string("企业配置必须是 JSON 对象。"), {}},
      {"removing the record keeps the core's part", "master", {Kind::Delete, "enterpriseModeConfig", nullptr},
       std::nullopt, {{"childNodes", "[" + node.dump() + "]"}, {"syncPolicy", policy.dump()}, {"cachedSession", "absent"}}},
      {"clearing the file keeps the core's part", "master", {Kind::Clear, "", nullptr}, std::nullopt,
       {{"pairingCodes", "[]"}, {"masterAddress", "absent"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app::TestApp app{true};
    Json record = {{"customerMode", "enterprise"}, {"nodeRole", c.role}, {"syncPolicy", policy},
                   {"pairingCodes", Json::array()}, {"childNodes", Json::array({node})},
                   {"approvalPolicy", {{"batchDeploymentRequiresMasterApproval", true}}},
                   {"cachedSession", {{"u", 0}}}};
    const Json file = {{"enterpriseModeConfig", record}, {"other", 1}};
    write_text(config_path(app), file.dump());
    auto written = write_from_page(app, c.change);
    const Json after = Json::parse(read_text(config_path(app)));
    if (c.refusal) {
      ASSERT_FALSE(written.ok());
      EXPECT_TRUE(written.error().starts_with(*c.refusal)) << written.error();
      EXPECT_EQ(after, file) << "a refused write changes nothing";
      continue;
    }
    ASSERT_TRUE(written.ok()) << written.error();
    EXPECT_EQ(written.value(), after);
    if (c.change.kind != Kind::Clear) {
      EXPECT_EQ(after["other"], 1) << "other members stay";
    }
    for (const auto& [member, text] : c.after) {
      const Json& r = after["enterpriseModeConfig"];
      if (text == "absent") {
        EXPECT_FALSE(r.contains(member)) << member;
      } else {
        EXPECT_EQ(r.contains(member) ? r[member].dump() : "absent", base::sorted_keys(Json::parse(text)).dump()) << member;
      }
    }
  }
}

// A page shown the file masked sends the masks back with its own change:
// the stored codes and node secret stay; a masked list that no longer
// matches the stored one is still a core member's change.
TEST(EnterpriseConfig, MasksWrittenBackKeepTheStoredSecrets) {
  using Kind = command::StoreWrite::Kind;
  const Json codes = Json::array({{{"code", "AB12CD"}, {"createdAt", "t1"}, {"expiresAt", "t2"}, {"usedByNodeId", nullptr}},
                                  {{"code", "ZX98YW"}, {"createdAt", "t0"}, {"expiresAt", "t2"}, {"usedByNodeId", "node-1"}}});
  const Json policy = {{"devices", false}, {"connectionTemplates", false}, {"commandTemplates", false},
                       {"ipam", false}, {"ipamSources", false}, {"appSettings", false}};
  const Json file = {{"enterpriseModeConfig", {{"customerMode", "enterprise"}, {"nodeRole", "master"},
                                               {"syncPolicy", policy}, {"approvalPolicy", {{"batchDeploymentRequiresMasterApproval", false}}},
                                               {"pairingCodes", codes}, {"childNodes", Json::array()},
                                               {"nodeSecret", "node-s3cret"}, {"pairingCode", "QW12ER"},
                                               {"masterAddress", "http://127.0.0.1:18765"},
                                               {"offlineUsers", Json::array({{{"username", "ops"}, {"passwordHash", "HASH-ops"}}})}}}};
  const Json shown = masked_config_secrets(file);
  EXPECT_EQ(shown["enterpriseModeConfig"]["pairingCodes"][0]["code"], kMaskedSecret);
  EXPECT_EQ(shown["enterpriseModeConfig"]["pairingCodes"][1]["code"], kMaskedSecret);
  EXPECT_EQ(shown["enterpriseModeConfig"]["pairingCodes"][1]["usedByNodeId"], "node-1");
  EXPECT_EQ(shown["enterpriseModeConfig"]["nodeSecret"], kMaskedSecret);
  EXPECT_EQ(shown["enterpriseModeConfig"]["pairingCode"], kMaskedSecret);
  EXPECT_EQ(shown["enterpriseModeConfig"]["masterAddress"], "http://127.0.0.1:18765");
  EXPECT_EQ(shown["enterpriseModeConfig"]["offlineUsers"][0]["passwordHash"], kMaskedSecret);
  for (const char* secret : {"AB12CD", "ZX98YW", "node-s3cret", "QW12ER", "HASH-ops"})
    EXPECT_EQ(base::dump(shown).find(secret), std::string::npos) << secret;

  Json stale = shown["enterpriseModeConfig"];
  stale["pairingCodes"][0]["expiresAt"] = "t9";
  Json no_secret_stored = file;
  no_secret_stored["enterpriseModeConfig"].erase("nodeSecret");
  no_secret_stored["enterpriseModeConfig"].erase("pairingCode");
  struct Case {
    const char* what;
    Json stored;
    Json sent;
    bool ok;
    Json node_secret;  // as stored after (null: absent)
  };
  Json moved = shown["enterpriseModeConfig"];
  moved["masterAddress"] = "http://127.0.0.1:18766";
  // A user the file does not hold, with a mask for a hash: no hash is kept.
  moved["offlineUsers"].push_back({{"username", "new"}, {"passwordHash", kMaskedSecret}});
  const Case cases[] = {
      {"the masked record with a new address", file, moved, true, "node-s3cret"},
      {"a masked list that is not the stored one", file, stale, false, "node-s3cret"},
      {"a mask where nothing is stored", no_secret_stored, moved, true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    app::TestApp app{true};
    write_text(config_path(app), c.stored.dump());
    auto written = write_from_page(app, {Kind::Set, "enterpriseModeConfig", c.sent});
    const Json after = Json::parse(read_text(config_path(app)))["enterpriseModeConfig"];
    EXPECT_EQ(written.ok(), c.ok) << (written.ok() ? "" : written.error());
    EXPECT_EQ(after["pairingCodes"], codes);
    EXPECT_EQ(after.contains("nodeSecret") ? after["nodeSecret"] : Json(nullptr), c.node_secret);
    // The child's own code goes as its secret does.
    EXPECT_EQ(after.contains("pairingCode") ? after["pairingCode"] : Json(nullptr),
              c.node_secret.is_null() ? Json(nullptr) : Json("QW12ER"));
    EXPECT_EQ(after["masterAddress"], c.ok ? "http://127.0.0.1:18766" : "http://127.0.0.1:18765");
    EXPECT_EQ(after["offlineUsers"][0]["passwordHash"], "HASH-ops");
    if (c.ok) {
      EXPECT_EQ(after["offlineUsers"][1], Json({{"passwordHash", nullptr}, {"username", "new"}}));
    } else {
      EXPECT_TRUE(written.error().starts_with(core_member_refusal("pairingCodes"))) << written.error();
    }
    // The core still pairs with the stored codes.
    auto loaded = load_enterprise_config(app);
    ASSERT_TRUE(loaded.ok());
    ASSERT_EQ(loaded->pairingCodes.size(), 2u);
    EXPECT_EQ(loaded->pairingCodes[0].code, "AB12CD");
  }
}

// The page writes no lists; a fresh installation's first record still reads.
TEST(EnterpriseConfig, APageRecordWithoutTheListsReads) {
  app::TestApp app{true};
  const Json policy = {{"devices", false}, {"connectionTemplates", false}, {"commandTemplates", false},
                       {"ipam", false}, {"ipamSources", false}, {"appSettings", false}};
  // The core set the role (enterprise_set_mode); the page then writes its own members.
  write_text(config_path(app), R"({"enterpriseModeConfig":{"customerMode":"enterprise","nodeRole":"master"}})");
  auto written = write_from_page(app, {command::StoreWrite::Kind::Set, "enterpriseModeConfig",
                                       {{"masterPort", 18765}, {"syncPolicy", policy},
                                        {"approvalPolicy", {{"batchDeploymentRequiresMasterApproval", false}}}}});
  ASSERT_TRUE(written.ok()) << written.error();
  auto loaded = load_enterprise_config(app);
  ASSERT_TRUE(loaded.ok());
  EXPECT_TRUE(is_master(loaded.value()));
  EXPECT_TRUE(loaded->childNodes.empty());
}

TEST(EnterpriseConfig, StampsMasterMilliseconds) {
  EnterpriseModeConfig c;
  stamp_policy_version(c);
  ASSERT_TRUE(c.policyVersion);
  EXPECT_TRUE(c.policyVersion->starts_with("master-")) << *c.policyVersion;
  EXPECT_GT(std::stoll(c.policyVersion->substr(7)), 1700000000000LL);
}

// ---- framing ----

TEST(MasterHttp, RequestCompletesByContentLength) {
  struct Case {
    const char* name;
    std::string received;
    RequestProgress::State state;
  };
  const std::string big_head = "GET / HTTP/1.1\r\nX: " + std::string(20 * 1024, 'a') + "\r\n\r\n";
  const std::vector<Case> cases = {
      {"no blank line yet", "GET / HTTP/1.1\r\n", RequestProgress::Incomplete},
      {"no length", "GET / HTTP/1.1\r\n\r\n", RequestProgress::Complete},
      {"length waits", "POST / HTTP/1.1\r\ncontent-LENGTH: 4\r\n\r\nab", RequestProgress::Incomplete},
      {"length met", "POST / HTTP/1.1\r\nContent-Length: 4\r\n\r\nabcd", RequestProgress::Complete},
      {"more than length", "POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\nabcd", RequestProgress::Complete},
      {"blank before colon", "POST / HTTP/1.1\r\nContent-Length : 4\r\n\r\nab", RequestProgress::Complete},
      {"spaces around the digits", "POST / HTTP/1.1\r\nContent-Length:  4 \r\n\r\nab", RequestProgress::Incomplete},
      // Framing a proxy could read otherwise.
      {"plus sign", "POST / HTTP/1.1\r\nContent-Length: +4\r\n\r\nab", RequestProgress::BadFraming},
      {"negative", "POST / HTTP/1.1\r\nContent-Length: -4\r\n\r\nab", RequestProgress::BadFraming},
      {"not digits", "POST / HTTP/1.1\r\nContent-Length: 4x\r\n\r\nab", RequestProgress::BadFraming},
      {"empty", "POST / HTTP/1.1\r\nContent-Length:\r\n\r\nab", RequestProgress::BadFraming},
      {"a list", "POST / HTTP/1.1\r\nContent-Length: 2, 2\r\n\r\nab", RequestProgress::BadFraming},
      {"too large for 64 bits", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n",
       RequestProgress::BadFraming},
      {"conflicting", "POST / HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nab",
       RequestProgress::BadFraming},
      {"repeated", "POST / HTTP/1.1\r\nContent-Length: 2\r\ncontent-length: 2\r\n\r\nab", RequestProgress::BadFraming},
      {"with a transfer coding", "POST / HTTP/1.1\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\nab",
       RequestProgress::BadFraming},
      {"a transfer coding alone", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n",
       RequestProgress::BadFraming},
      {"head too large", big_head, RequestProgress::HeadTooLarge},
      {"head too large, unfinished", "GET / HTTP/1.1\r\nX: " + std::string(20 * 1024, 'a'),
       RequestProgress::HeadTooLarge},
      {"body too large", "POST / HTTP/1.1\r\nContent-Length: 9437184\r\n\r\n", RequestProgress::BodyTooLarge},
  };
  for (const auto& c : cases) {
    const auto progress = request_progress(c.received);
    EXPECT_EQ(progress.state, c.state) << c.name;
    EXPECT_EQ(progress.refusal.empty(), c.state != RequestProgress::BadFraming) << c.name;
  }
}

TEST(MasterHttp, Utf8AndRequestLineErrors) {
  std::string bad(130, 'a');
  bad[120] = '\xff';
  EXPECT_EQ(check_request_utf8(bad).error(), "invalid utf-8 sequence of 1 bytes from index 120");
  EXPECT_EQ(check_request_utf8("ab\xe4\xb8").error(), "incomplete utf-8 byte sequence from index 2");
  EXPECT_EQ(check_request_utf8("ab\xe4\xb8x").error(), "invalid utf-8 sequence of 2 bytes from index 2");
  EXPECT_TRUE(check_request_utf8("主控").ok());
  struct Case {
    const char* text;
    const char* error;
  };
  for (const Case& c : std::vector<Case>{{"", "空请求"},
                                         {"\r\n\r\n", "空请求"},
                                         {"\r\nGET / HTTP/1.1\r\n\r\n", "请求方法缺失"},
                                         {"  \t \r\n\r\n", "请求方法缺失"},
                                         {"GET\r\n\r\n", "请求路径缺失"}})
    EXPECT_EQ(parse_master_request(c.text).error(), c.error) << c.text;
  auto r = parse_master_request("GET\t/api/health?x=1 HTTP/1.1\r\nauthorization:  Tessaline-Node t=1 \r\n\r\nbody");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->method, "GET");
  EXPECT_EQ(r->path, "/api/health?x=1");
  EXPECT_EQ(r->body, "body");
  EXPECT_EQ(r->authorization, "Tessaline-Node t=1");
}

TEST(MasterHttp, NodeNameFromTheQuery) {
  struct Case {
    const char* path;
    const char* name;
  };
  for (const Case& c : std::vector<Case>{{"/api/sync/data", ""},
                                         {"/a?nodeName=two%20words", "two words"},
                                         {"/a?nodeName=two+words", "two words"},
                                         {"/a?nodeName=%E5%88%86%E6%94%AF", "分支"},
                                         {"/a?nodeName=a%2Bb", "a+b"},
                                         {"/a?x=1&nodeName=first&nodeName=second", "first"},
                                         {"/a?nodeName", ""},
                                         {"/a?nodename=x", ""},
                                         {"/a?nodeName=%zz", "%zz"}})
    EXPECT_EQ(parse_node_name_query(c.path), c.name) << c.path;
}

TEST(MasterHttp, AnswersKeepTheirHeadAndSortedBody) {
  EXPECT_EQ(master_error_response(404, "接口不存在。"),
            "HTTP/1.1 404 Not Found\r\n"
            "Content-Type: application/json; charset=utf-8\r\n"
            "Content-Length: 43\r\n"
            "Access-Control-Allow-Origin: *\r\n"
            "Access-Control-Allow-Headers: Content-Type, Authorization\r\n"
            "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
            "Connection: close\r\n"
            "\r\n"
            "{\"message\":\"接口不存在。\",\"ok\":false}");
  EXPECT_TRUE(master_error_response(500, "x").starts_with("HTTP/1.1 500 Internal Server Error\r\n"));
  EXPECT_TRUE(master_error_response(418, "x").starts_with("HTTP/1.1 418 Internal Server Error\r\n"));
  EXPECT_TRUE(write_master_response(200, "OK", Json{{"z", 1}, {"a", Json{{"y", 1}, {"b", 2}}}})
                  .ends_with("\r\n\r\n{\"a\":{\"b\":2,\"y\":1},\"z\":1}"));
}

// ---- time texts ----

TEST(EnterpriseTime, WritesNumericOffsetAndFewestFractionDigits) {
  const int64_t base = 1765872000LL * 1000000000;  // 2025-12-16T08:00:00Z
  EXPECT_EQ(rfc3339_text(base), "2025-12-16T08:00:00+00:00");
  EXPECT_EQ(rfc3339_text(base + 500000000), "2025-12-16T08:00:00.500+00:00");
  EXPECT_EQ(rfc3339_text(base + 1500), "2025-12-16T08:00:00.000001500+00:00");
  EXPECT_EQ(rfc3339_text(base + 123000), "2025-12-16T08:00:00.000123+00:00");
  struct Case {
    const char* text;
    std::optional<int64_t> at;
  };
  for (const Case& c : std::vector<Case>{{"2025-12-16T08:00:00Z", base},
                                         {"2025-12-16t08:00:00.5z", base + 500000000},
                                         {"2025-12-16 10:00:00+02:00", base},
                                         {"2025-12-16T08:00:00.000+00:00", base},
                                         {"2025-12-16T08:00:00", std::nullopt},
                                         {"2025-12-16T08:00:00Zx", std::nullopt},
                                         {"2025-02-30T08:00:00Z", std::nullopt},
                                         {"soon", std::nullopt}})
    EXPECT_EQ(parse_rfc3339(c.text), c.at) << c.text;
}

// ---- sealing ----

TEST(Sealing, BothSidesAgreeOnTheNodeKeys) {
  auto child = make_pairing_key().value();
  auto master = make_pairing_key().value();
  auto on_child = derive_node_keys(child, master.public_key, child.public_key, master.public_key).value();
  auto on_master = derive_node_keys(master, child.public_key, child.public_key, master.public_key).value();
  EXPECT_EQ(on_child.auth, on_master.auth);
  EXPECT_EQ(on_child.seal, on_master.seal);
  EXPECT_EQ(on_child.auth.size(), 32u);
  EXPECT_NE(on_child.auth, on_child.seal);
  // Another pairing agrees on other keys; a low-order or short key agrees on none.
  auto third = make_pairing_key().value();
  EXPECT_NE(derive_node_keys(third, master.public_key, third.public_key, master.public_key)->seal, on_child.seal);
  EXPECT_FALSE(derive_node_keys(child, std::string(32, '\0'), child.public_key, "").ok());
  EXPECT_FALSE(derive_node_keys(child, "short", child.public_key, "").ok());
}

TEST(Sealing, TextsOpenOnlyWithTheirKeyAndUntouched) {
  const std::string key(32, 'k');
  for (const std::string plain : {std::string(), std::string("Dev-Pw-77!x"), std::string("密码 ✓"), std::string(65536, 'x')}) {
    auto sealed = seal_text(key, plain).value();
    EXPECT_TRUE(sealed.starts_with("v1."));
    EXPECT_EQ(open_text(key, sealed).value(), plain);
    EXPECT_NE(seal_text(key, plain).value(), sealed) << "a fresh nonce every time";
  }
  const std::string sealed = seal_text(key, "secret").value();
  std::string flipped = sealed;
  flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
  const std::vector<std::pair<const char*, std::pair<std::string, std::string>>> refused = {
      {"another key", {std::string(32, 'j'), sealed}},
      {"a changed byte", {key, flipped}},
      {"cut short", {key, sealed.substr(0, 20)}},
      {"no prefix", {key, sealed.substr(3)}},
      {"a short key", {"k", sealed}},
  };
  for (const auto& [name, c] : refused) EXPECT_FALSE(open_text(c.first, c.second).ok()) << name;
}

TEST(Sealing, TheSnapshotsSecretsAndNothingElse) {
  const std::string key(32, 's');
  const Json snapshot = Json::parse(R"({
    "devices": [{"id": "d1", "name": "core", "sshConfig": {"username": "u", "password": "p1", "enablePassword": "p2",
                 "privateKey": "p3"}, "telnetConfig": {"password": ""}, "snmpConfig": {"community": "c1",
                 "authPassword": "a1", "privPassword": "v1", "version": "v3"}}],
    "dataSources": {"deviceSources": {"netbox": {"url": "http://nb", "token": "t1"}},
                    "ipamSources": {"phpipam": {"username": "api", "password": "pw", "token": "t2", "appId": "app"}}},
    "appSettings": {"notificationChannels": [{"type": "smtp", "username": "m", "password": "s1"},
                    {"type": "webhook", "url": "https://hook.example/send/path-key-7?key=query-key-8",
                     "headers": [{"key": "X-Token", "value": "h1"}]},
                    {"type": "webhook", "url": "", "headers": {"Authorization": "h2"}}],
                    "value": "not a header", "url": "http://not-a-channel"}})");
  // The tree, and the sorted text written from the snapshot's pieces.
  std::string written;
  ASSERT_TRUE(append_sealed(written, plan_sealing(snapshot), key).ok());
  const Json parsed = Json::parse(written);
  EXPECT_EQ(base::dump_sorted(parsed), written);
  for (const Json& sealed : {seal_snapshot(snapshot, key).value(), parsed}) {
    const std::string text = sealed.dump();
    // A channel's whole address is a secret (its key in the query or the path), and so is every header value.
    for (const char* secret : {"\"p1\"", "\"p2\"", "\"p3\"", "\"c1\"", "\"a1\"", "\"v1\"", "\"t1\"", "\"pw\"",
                               "\"t2\"", "\"s1\"", "\"h1\"", "\"h2\"", "hook.example", "path-key-7", "query-key-8"})
      EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    for (const char* kept : {"\"core\"", "\"http://nb\"", "\"api\"", "\"X-Token\"", "\"Authorization\"",
                             "\"not a header\"", "\"http://not-a-channel\"", "\"v3\""})
      EXPECT_NE(text.find(kept), std::string::npos) << kept;
    EXPECT_EQ(sealed["devices"][0]["telnetConfig"]["password"], "") << "nothing to hide in an empty text";
    EXPECT_TRUE(sealed["devices"][0]["sshConfig"]["password"].contains(kSealedMember));
    EXPECT_EQ(base::dump_sorted(open_snapshot(sealed, key).value()), base::dump_sorted(snapshot));
    EXPECT_FALSE(open_snapshot(sealed, std::string(32, 't')).ok());
  }
  // No two texts of one answer share a nonce.
  std::set<std::string> nonces;
  size_t count = 0;
  for (size_t at = written.find("\"v1."); at != std::string::npos; at = written.find("\"v1.", at + 1), ++count)
    nonces.insert(base::base64_decode(written.substr(at + 4, written.find('"', at + 1) - at - 4)).value().substr(0, 12));
  EXPECT_EQ(count, 13u);
  EXPECT_EQ(nonces.size(), count);
}

// A publication cut into pieces once seals, answer after answer, to the
// sorted text of the sealed tree: the same pieces around fresh sealed texts.
TEST(Sealing, APlannedSnapshotSealsAsTheTreeDoes) {
  const std::string key(32, 's');
  const std::vector<Json> snapshots = {
      Json::object(),
      Json::parse(R"([1, "password", {"password": 7}, {"password": ""}, null])"),
      Json::parse(R"({"z": {"token": "t\"1\n", "b": [{"secret": "节点"}]}, "a": {"headers": [{"value": "h"}]},
                      "n": 2.5, "value": "not a header", "password": {"nested": "kept"}})"),
  };
  // The sealed texts blanked out: what is left must be the same text.
  const auto frame = [](std::string text) {
    for (size_t at = text.find("\"v1."); at != std::string::npos; at = text.find("\"v1.", at + 1))
      text.erase(at + 4, text.find('"', at + 1) - at - 4);
    return text;
  };
  for (const Json& snapshot : snapshots) {
    const std::string walked = base::dump_sorted(seal_snapshot(snapshot, key).value());
    const SealPlan plan = plan_sealing(snapshot);
    std::set<std::string> answers;
    for (int i = 0; i < 2; ++i) {
      std::string planned = "head:";
      ASSERT_TRUE(append_sealed(planned, plan, key).ok());
      ASSERT_TRUE(planned.starts_with("head:"));
      planned.erase(0, 5);
      EXPECT_EQ(planned.size(), plan.sealed_bytes) << walked;
      EXPECT_EQ(frame(planned), frame(walked));
      EXPECT_EQ(base::dump_sorted(open_snapshot(Json::parse(planned), key).value()), base::dump_sorted(snapshot));
      answers.insert(planned);
    }
    EXPECT_EQ(answers.size(), plan.secrets.empty() ? 1u : 2u) << "sealed afresh: " << walked;
  }
  EXPECT_EQ(plan_sealing(snapshots[2]).secrets, (std::vector<std::string>{"h", "节点", "t\"1\n"}));
}

TEST(Sealing, RequestSignatures) {
  const std::string auth(32, 'a');
  const std::string value = sign_request(auth, "GET", "/api/sync/data?nodeName=n1", 1765800000, "00112233445566778899aabbccddeeff", "");
  auto read = read_signature(value).value();
  EXPECT_EQ(read.unix_seconds, 1765800000);
  EXPECT_EQ(read.nonce, "00112233445566778899aabbccddeeff");
  EXPECT_EQ(read.signature, request_mac(auth, "GET", "/api/sync/data?nodeName=n1", 1765800000, read.nonce, ""));
  EXPECT_NE(read.signature, request_mac(auth, "GET", "/api/sync/data?nodeName=n2", 1765800000, read.nonce, ""));
  EXPECT_NE(read.signature, request_mac(auth, "POST", "/api/sync/data?nodeName=n1", 1765800000, read.nonce, ""));
  EXPECT_NE(read.signature, request_mac(auth, "GET", "/api/sync/data?nodeName=n1", 1765800001, read.nonce, ""));
  EXPECT_NE(read.signature, request_mac(auth, "GET", "/api/sync/data?nodeName=n1", 1765800000, read.nonce, "x"));
  for (const std::string bad : {std::string("Bearer abc"), std::string("Tessaline-Node t=1,n=short,s=") + std::string(64, 'a'),
                                std::string("Tessaline-Node t=x,n=00112233445566778899,s=") + std::string(64, 'a'),
                                std::string("Tessaline-Node t=1,n=00112233445566778899,s=abc"),
                                std::string("Tessaline-Node ") + std::string(300, 'a')})
    EXPECT_FALSE(read_signature(bad).ok()) << bad.substr(0, 60);
}

// ---- a child's sync, written by the core ----

std::filesystem::path data_file(app::TestApp& app, const char* name) { return app.data_dir().value() / name; }

// A devices section that is no list refuses the section and leaves the
// inventory as it was.
TEST(SyncApply, ADeviceSectionThatIsNoListWritesNothing) {
  const std::string inventory =
      R"({"devices":{"devices":[{"id":"d1","name":"a"},{"id":"d2","name":"b"}],"lastSync":"t0"}})";
  for (const Json& sent : {Json::object(), Json("d1"), Json(nullptr), Json(3), Json{{"devices", Json::array()}}}) {
    SCOPED_TRACE(sent.dump());
    app::TestApp app{true};
    write_text(data_file(app, "devices.json"), inventory);
    const Json answer = {{"syncPolicy", {{"devices", true}}}, {"snapshot", {{"devices", sent}}}};
    const SyncApplied applied = apply_synced_sections(app, answer);
    EXPECT_TRUE(applied.sections.empty());
    EXPECT_EQ(applied.removedDevices, 0);
    ASSERT_TRUE(applied.failedSection.has_value());
    EXPECT_EQ(*applied.failedSection, "devices");
    EXPECT_EQ(applied.failure, "主控同步的设备清单不是列表，设备清单未写入。");
    EXPECT_EQ(read_text(data_file(app, "devices.json")), inventory);
  }
}

// The data sources are written whole or not at all: when the IPAM sources
// cannot be written, the device import's source is not either.
TEST(SyncApply, DataSourcesThatCannotAllBeWrittenLeaveTheInventoryAsItWas) {
  app::TestApp app{true};
  const std::string inventory = R"({"dataSourceConfig":{},"devices":{"devices":[]}})";
  write_text(data_file(app, "devices.json"), inventory);
  // A folder where the sources file goes: no file can be renamed over it.
  std::filesystem::create_directories(data_file(app, "ipam_sources.json") / "in-the-way");
  const Json sources = {{"deviceSources", {{"netbox", {{"url", "http://nb"}, {"token", "nb-tok"}, {"enabled", true}}}}},
                        {"ipamSources", {{"netbox", {{"url", "http://nb"}, {"token", "nb-tok"}, {"enabled", true}}}}}};
  const Json answer = {{"syncPolicy", {{"ipamSources", true}}}, {"snapshot", {{"dataSources", sources}}}};
  SyncApplied applied = apply_synced_sections(app, answer);
  ASSERT_TRUE(applied.failedSection.has_value());
  EXPECT_EQ(*applied.failedSection, "ipamSources");
  EXPECT_TRUE(applied.sections.empty());
  EXPECT_EQ(read_text(data_file(app, "devices.json")), inventory);

  // With the way clear both are written.
  std::filesystem::remove_all(data_file(app, "ipam_sources.json"));
  applied = apply_synced_sections(app, answer);
  EXPECT_FALSE(applied.failedSection.has_value()) << applied.failure;
  EXPECT_EQ(applied.sections, std::vector<std::string>{"ipamSources"});
  const Json written = Json::parse(read_text(data_file(app, "devices.json")));
  EXPECT_EQ(written["dataSourceConfig"]["netbox"]["url"], "http://nb");
  EXPECT_TRUE(written["dataSourceConfig"]["netbox"]["token"].get<std::string>().starts_with("U2FsdGVkX1"));
  EXPECT_TRUE(std::filesystem::is_regular_file(data_file(app, "ipam_sources.json")));
}

}  // namespace
