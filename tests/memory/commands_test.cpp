// The memory_ and agent_ commands through the dispatcher, on a real
// memory.db in a fresh data folder.
#include <gtest/gtest.h>

#include <cmath>

#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <set>

#include "accounts/session.h"
#include "accounts/testing.h"
#include "app/test_dispatch.h"
#include "base/data_dir.h"
#include "base/json.h"
#include "base/sqlite.h"
#include "support/calls.h"
#include "support/pattern.h"

namespace {

using base::Json;
namespace fs = std::filesystem;

class Commands : public ::testing::Test {
 protected:
  // Every memory and agent command needs a signed-in user, whatever its role.
  void SetUp() override { accounts::testing::login_with_permissions(app, {}); }
  void TearDown() override { accounts::testing::logout_everyone(); }
  app::TestApp app;  // empties the data folder

  fs::path db_file() { return *base::app_data_dir_path() / "memory.db"; }

  Json ok(std::string_view name, const Json& args = Json::object()) { return test_support::call_ok(app, name, args); }
  std::string fails(std::string_view name, const Json& args) { return test_support::call_fails(app, name, args); }
  Json detail(const std::string& run) { return ok("agent_get_run_detail", {{"runId", run}}); }
  void create_run(const std::string& run, const std::string& session = "s1") {
    ok("agent_create_run", {{"runId", run}, {"sessionId", session}, {"query", "q"},
                            {"intent", "chat"}, {"framework", "mastra-agent-runtime"},
                            {"status", "running"}});
  }
  Json gateway(const std::string& mode) {
    return ok("agent_execute_tool",
              {{"payload", {{"runId", "r1"}, {"taskId", "t1"}, {"title", "x"}, {"description", "d"},
                            {"mode", mode}, {"riskLevel", "high"}, {"actionType", "approval_write"}}}});
  }
};

std::vector<std::string> sqlite_names(base::Db& db, const char* type) {
  auto st = db.prepare(
      "SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite_%' ORDER BY name");
  EXPECT_TRUE(st.ok());
  st->bind(1, type);
  std::vector<std::string> out;
  while (*st->step()) out.push_back(st->text(0));
  return out;
}

TEST_F(Commands, FreshFolderGetsEveryTableAndIndex) {
  EXPECT_FALSE(fs::exists(db_file()));
  EXPECT_EQ(ok("memory_get_all_facts"), Json::array());
  auto db = base::Db::open(db_file());
  ASSERT_TRUE(db.ok());
  EXPECT_EQ(sqlite_names(*db, "table").size(), 8u);
  EXPECT_EQ(sqlite_names(*db, "index"),
            (std::vector<std::string>{"idx_agent_approvals_run_id", "idx_agent_artifacts_run_id",
                                      "idx_agent_runs_session_id",
                                      "idx_agent_session_grants_session_device",
                                      "idx_agent_steps_run_id", "idx_session_id",
                                      "idx_summary_session", "idx_timestamp"}));
}

TEST_F(Commands, OldFileGainsTheLaterColumnsAtTheTableEnds) {
  fs::create_directories(db_file().parent_path());
  {
    auto db = base::Db::open(db_file());
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(db->exec("CREATE TABLE agent_runs (run_id TEXT PRIMARY KEY, session_id TEXT NOT "
                         "NULL, query TEXT NOT NULL, intent TEXT NOT NULL, framework TEXT NOT "
                         "NULL, status TEXT NOT NULL, summary TEXT, diagnosis_json TEXT, "
                         "created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL, completed_at "
                         "INTEGER)")
                    .ok());
    ASSERT_TRUE(db->exec("CREATE TABLE agent_steps (id INTEGER PRIMARY KEY AUTOINCREMENT, run_id "
                         "TEXT NOT NULL, step_key TEXT NOT NULL, title TEXT NOT NULL, status TEXT "
                         "NOT NULL, tool_name TEXT NOT NULL, risk_level TEXT NOT NULL, input_json "
                         "TEXT, output_json TEXT, error_text TEXT, evidence_refs TEXT, "
                         "artifact_ids TEXT, duration_ms INTEGER, started_at INTEGER NOT NULL, "
                         "completed_at INTEGER, UNIQUE(run_id, step_key))")
                    .ok());
    ASSERT_TRUE(db->exec("INSERT INTO agent_runs VALUES ('old', 's1', 'q', 'i', 'f', 'completed', "
                         "'sum', NULL, 10, 20, 30)")
                    .ok());
    ASSERT_TRUE(db->exec("INSERT INTO agent_steps (run_id, step_key, title, status, tool_name, "
                         "risk_level, input_json, started_at) VALUES ('old', 'k', 't', 'success', "
                         "'tool', 'low', '{}', 5)")
                    .ok());
  }
  // Rows from before records had owners belong to no account.
  EXPECT_EQ(fails("agent_get_run_detail", {{"runId", "old"}}), "该记录属于其他账号，无法访问。");
  {
    auto db = base::Db::open(db_file());
    ASSERT_TRUE(db.ok());
    auto st = db->prepare("UPDATE agent_runs SET owner_id = ?1");
    ASSERT_TRUE(st.ok());
    st->bind(1, accounts::current_session()->user_id);
    ASSERT_TRUE(st->run().ok());
    st = db->prepare("UPDATE agent_steps SET owner_id = ?1");
    ASSERT_TRUE(st.ok());
    st->bind(1, accounts::current_session()->user_id);
    ASSERT_TRUE(st->run().ok());
  }
  Json d = detail("old");
  ASSERT_TRUE(d.is_object()) << base::dump(d);
  EXPECT_EQ(d["run"]["summary"], "sum");
  EXPECT_EQ(d["run"]["result_json"], nullptr);
  EXPECT_EQ(d["run"]["completed_at"], 30);
  ASSERT_EQ(d["steps"].size(), 1u);
  EXPECT_EQ(d["steps"][0]["input_json"], "{}");
  EXPECT_EQ(d["steps"][0]["agent_name"], nullptr);
  EXPECT_EQ(d["steps"][0]["timeout_ms"], nullptr);

  auto db = base::Db::open(db_file());
  auto runs = db->table_columns("agent_runs");
  EXPECT_EQ(runs->back(), "owner_id");
  EXPECT_EQ(runs->at(runs->size() - 2), "result_json");
  EXPECT_EQ(runs->at(runs->size() - 3), "completed_at");
  auto steps = db->table_columns("agent_steps");
  ASSERT_EQ(steps->size(), 21u);
  EXPECT_EQ(std::vector<std::string>(steps->end() - 6, steps->end()),
            (std::vector<std::string>{"agent_name", "step_kind", "approval_id", "depends_on",
                                      "timeout_ms", "owner_id"}));
  // Writing through the named columns still lands in the right places.
  ok("agent_upsert_step", {{"payload", {{"runId", "old"}, {"stepKey", "k"}, {"title", "t"},
                                        {"status", "success"}, {"toolName", "tool"},
                                        {"riskLevel", "low"}, {"agentName", "OpsAgent"},
                                        {"timeoutMs", 300}, {"startedAt", 9}}}});
  d = detail("old");
  EXPECT_EQ(d["steps"][0]["agent_name"], "OpsAgent");
  EXPECT_EQ(d["steps"][0]["timeout_ms"], 300);
  EXPECT_EQ(d["steps"][0]["started_at"], 5);
}

TEST_F(Commands, GatewayMakesAPendingApproval) {
  Json r = gateway("approval_write");
  ASSERT_TRUE(r.is_object());
  std::vector<std::string> keys;
  for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "mode", "approval"}));
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["mode"], "approval_write");
  const Json& a = r["approval"];
  EXPECT_TRUE(test_support::full_match(a["approval_id"].get<std::string>(), R"(^approval_\d{13}_t1$)"))
      << a["approval_id"];
  EXPECT_EQ(a["status"], "pending");
  EXPECT_EQ(a["payload_json"], "{}");
  EXPECT_EQ(a["decision_note"], nullptr);
  EXPECT_EQ(a["resolved_at"], nullptr);
  EXPECT_EQ(a["created_at"], a["updated_at"]);
  EXPECT_EQ(a.size(), 13u);

  EXPECT_EQ(base::dump(gateway("Approval_read")),
            R"({"ok":true,"mode":"Approval_read","approval":null})");
}

TEST_F(Commands, GatewayCallsInQuickSuccessionNeverShareAnId) {
  create_run("r1");
  std::set<std::string> ids;
  for (int i = 0; i < 25; ++i) ids.insert(gateway("approval_read")["approval"]["approval_id"]);
  EXPECT_EQ(ids.size(), 25u);
  EXPECT_EQ(detail("r1")["approvals"].size(), 25u);
}

TEST_F(Commands, RunLifecycle) {
  create_run("r1");
  Json first = detail("r1")["run"];
  ok("agent_update_run", {{"runId", "r1"}, {"status", "completed"}, {"summary", "done"}});
  create_run("r1");
  Json again = detail("r1")["run"];
  EXPECT_EQ(again["created_at"], first["created_at"]);
  EXPECT_EQ(again["summary"], nullptr);
  EXPECT_EQ(again["completed_at"], nullptr);

  ok("agent_update_run", {{"runId", "r1"}, {"status", "completed"}, {"resultJson", "{}"}});
  Json completed = detail("r1")["run"];
  ASSERT_TRUE(completed["completed_at"].is_number_integer());
  ok("agent_update_run", {{"runId", "r1"}, {"status", "running"}, {"summary", nullptr}});
  Json running = detail("r1")["run"];
  EXPECT_EQ(running["status"], "running");
  EXPECT_EQ(running["completed_at"], completed["completed_at"]);
  EXPECT_EQ(running["result_json"], "{}");

  EXPECT_EQ(ok("agent_cancel_run", {{"runId", "r1"}}), nullptr);
  Json cancelled = detail("r1")["run"];
  EXPECT_EQ(cancelled["status"], "cancelled");
  EXPECT_EQ(cancelled["summary"], "运行已取消");
  EXPECT_EQ(cancelled["result_json"], "{}");

  EXPECT_EQ(detail("nope"), nullptr);
  EXPECT_EQ(ok("agent_cancel_run", {{"runId", "nope"}}), nullptr);
  EXPECT_EQ(detail("nope"), nullptr);

  create_run("bare", "lonely");
  Json bare = detail("bare");
  for (const char* list : {"steps", "artifacts", "approvals", "session_grants"})
    EXPECT_EQ(bare[list], Json::array()) << list;

  Json full = detail("r1");
  std::vector<std::string> keys;
  for (auto it = full.begin(); it != full.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"run", "steps", "artifacts", "approvals", "session_grants"}));
  EXPECT_EQ(full["run"].size(), 12u);
}

TEST_F(Commands, StepUpsertTwice) {
  create_run("r1");
  Json p = {{"runId", "r1"},   {"stepKey", "intent"},  {"title", "识别意图"}, {"status", "running"},
            {"toolName", "x"}, {"riskLevel", "low"},   {"inputJson", "{\"q\":1}"},
            {"startedAt", 1000}};
  EXPECT_EQ(ok("agent_upsert_step", {{"payload", p}}), nullptr);
  Json s1 = detail("r1")["steps"][0];
  p.erase("inputJson");
  p["status"] = "success";
  p["startedAt"] = 2000;
  p["outputJson"] = "{}";
  p["durationMs"] = 5;
  p["completedAt"] = 1005;
  ok("agent_upsert_step", {{"payload", p}});
  Json steps = detail("r1")["steps"];
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0]["id"], s1["id"]);
  EXPECT_EQ(steps[0]["started_at"], 1000);
  EXPECT_EQ(steps[0]["input_json"], "{\"q\":1}");
  EXPECT_EQ(steps[0]["status"], "success");
  EXPECT_EQ(steps[0]["output_json"], "{}");
  EXPECT_EQ(steps[0].size(), 20u);
}

TEST_F(Commands, HistoryLimits) {
  for (int i = 0; i < 5; ++i)
    ok("memory_insert_conversation",
       {{"sessionId", "s"}, {"role", "user"}, {"content", "m" + std::to_string(i)},
        {"modelProvider", "p"}, {"knowledgeFolders", ""}, {"intent", "chat"}});
  ok("memory_insert_conversation",
     {{"sessionId", "other"}, {"role", "user"}, {"content", "x"}, {"modelProvider", "p"},
      {"knowledgeFolders", "[]"}, {"intent", "chat"}});
  auto contents = [&](const Json& args) {
    std::vector<std::string> out;
    for (const auto& r : ok("memory_get_conversation_history", args)) out.push_back(r["content"]);
    return out;
  };
  const std::vector<std::string> all{"m0", "m1", "m2", "m3", "m4"};
  EXPECT_EQ(contents({{"sessionId", "s"}, {"limit", 2}}), (std::vector<std::string>{"m3", "m4"}));
  EXPECT_EQ(contents({{"sessionId", "s"}, {"limit", 0}}), std::vector<std::string>{});
  EXPECT_EQ(contents({{"sessionId", "s"}, {"limit", -1}}), all);
  EXPECT_EQ(contents({{"sessionId", "s"}, {"limit", nullptr}}), all);
  EXPECT_EQ(contents({{"sessionId", "s"}}), all);
  EXPECT_EQ(contents({{"sessionId", "unknown"}}), std::vector<std::string>{});
  Json row = ok("memory_get_conversation_history", {{"sessionId", "s"}, {"limit", 1}})[0];
  std::vector<std::string> keys;
  for (auto it = row.begin(); it != row.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "session_id", "role", "content", "model_provider",
                                            "knowledge_folders", "intent", "timestamp"}));
  EXPECT_EQ(ok("memory_get_conversation_count", {{"sessionId", "s"}}), 5);
  EXPECT_EQ(ok("memory_get_conversation_count", {{"sessionId", "other"}}), 1);
  EXPECT_EQ(ok("memory_get_conversation_count", {{"sessionId", "none"}}), 0);
}

TEST_F(Commands, RefusedLimitsOpenNothing) {
  struct Case {
    Json limit;
    const char* cause;
  };
  const Case cases[] = {
      {2.5, "invalid type: floating point `2.5`, expected i32"},
      {"10", "invalid type: string \"10\", expected i32"},
      {3000000000LL, "invalid value: integer `3000000000`, expected i32"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fails("memory_get_conversation_history", {{"sessionId", "s"}, {"limit", c.limit}}),
              std::string("invalid args `limit` for command `memory_get_conversation_history`: ") +
                  c.cause);
  }
  EXPECT_FALSE(fs::exists(db_file()));
}

TEST_F(Commands, FactConfidenceAndUpsert) {
  auto upsert = [&](const std::string& value, Json confidence) {
    return ok("memory_upsert_fact", {{"factKey", "k"}, {"factValue", value}, {"source", "user"},
                                     {"confidence", confidence}});
  };
  EXPECT_EQ(upsert("v1", 0.123456789), nullptr);
  Json f1 = ok("memory_get_fact", {{"factKey", "k"}});
  EXPECT_NE(base::dump(f1).find("\"confidence\":0.12345679,"), std::string::npos) << base::dump(f1);
  upsert("v2", 1);
  Json f2 = ok("memory_get_fact", {{"factKey", "k"}});
  EXPECT_EQ(f2["id"], f1["id"]);
  EXPECT_EQ(f2["created_at"], f1["created_at"]);
  EXPECT_EQ(f2["fact_value"], "v2");
  EXPECT_NE(base::dump(f2).find("\"confidence\":1.0,"), std::string::npos) << base::dump(f2);
  // Beyond the float range is refused (as every f32 argument is), not
  // stored as an infinity that reads back as null.
  for (double huge : {1e39, 1e308, -1e39}) {
    EXPECT_EQ(fails("memory_upsert_fact",
                    {{"factKey", "k"}, {"factValue", "v3"}, {"source", "s"}, {"confidence", huge}}),
              "invalid args `confidence` for command `memory_upsert_fact`: invalid value: floating point `" +
                  std::string(huge > 0 ? "" : "-") + (std::abs(huge) == 1e308 ? "1e+308" : "1e+39") +
                  "`, expected f32");
  }
  EXPECT_EQ(ok("memory_get_fact", {{"factKey", "k"}})["fact_value"], "v2");

  EXPECT_EQ(fails("memory_upsert_fact", {{"factKey", "k"}, {"factValue", "v"}, {"source", "s"},
                                         {"confidence", "0.5"}}),
            "invalid args `confidence` for command `memory_upsert_fact`: invalid type: string "
            "\"0.5\", expected f32");
  EXPECT_EQ(ok("memory_get_fact", {{"factKey", "none"}}), nullptr);
  EXPECT_EQ(ok("memory_delete_fact", {{"factKey", "none"}}), nullptr);
  EXPECT_EQ(ok("memory_get_all_facts").size(), 1u);
  EXPECT_EQ(ok("memory_delete_fact", {{"factKey", "k"}}), nullptr);
  EXPECT_EQ(ok("memory_get_all_facts"), Json::array());
}

TEST_F(Commands, SessionSummaries) {
  EXPECT_EQ(ok("memory_get_session_summary", {{"sessionId", "s"}}), nullptr);
  Json id = ok("memory_insert_session_summary",
               {{"sessionId", "s"}, {"summary", "sum"}, {"messageCount", -1}});
  ASSERT_TRUE(id.is_number_integer());
  Json s = ok("memory_get_session_summary", {{"sessionId", "s"}});
  EXPECT_EQ(s["id"], id);
  EXPECT_EQ(s["message_count"], -1);
  EXPECT_EQ(s.size(), 5u);
  for (Json bad : {Json(1.5), Json(2.0), Json(2147483648LL)}) {
    std::string e = fails("memory_insert_session_summary",
                          {{"sessionId", "s"}, {"summary", "x"}, {"messageCount", bad}});
    EXPECT_EQ(e.rfind("invalid args `messageCount` for command `memory_insert_session_summary`: ", 0),
              0u)
        << e;
  }
}

TEST_F(Commands, PayloadErrors) {
  EXPECT_EQ(fails("agent_insert_artifact", {{"payload", {{"run_id", "r"}}}}),
            "invalid args `payload` for command `agent_insert_artifact`: missing field `runId`");
  EXPECT_NE(fails("agent_insert_artifact", {{"payload", {"a", "b", "c", "d"}}})
                .find("invalid length 4, expected struct AgentArtifactCreatePayload with 5 elements"),
            std::string::npos);
  EXPECT_NE(fails("agent_insert_artifact", {{"payload", {"a", "b", "c", "d", "e", "f"}}})
                .find("invalid length 6, expected fewer elements in array"),
            std::string::npos);

  const std::pair<Json, const char*> cases[] = {
      {Json::object({{"runId", "r"}, {"taskId", "t"}, {"description", "d"}, {"mode", "m"},
                     {"riskLevel", "l"}, {"actionType", "a"}}),
       "invalid args `payload` for command `agent_execute_tool`: missing field `title`"},
      {Json("text"), "invalid args `payload` for command `agent_execute_tool`: invalid type: "
                     "string \"text\", expected struct AgentToolGatewayRequest"},
  };
  EXPECT_EQ(fails("agent_insert_artifact",
                  {{"payload", {{"runId", "r"}, {"stepKey", "k"}, {"artifactType", "device"},
                                {"title", 5}, {"contentJson", "{}"}}}}),
            "invalid args `payload` for command `agent_insert_artifact`: invalid type: integer "
            "`5`, expected a string");
  for (const auto& [payload, text] : cases)
    EXPECT_EQ(fails("agent_execute_tool", {{"payload", payload}}), text);

  EXPECT_EQ(fails("agent_upsert_step",
                  {{"payload", {{"runId", "r"}, {"stepKey", "k"}, {"title", "t"}, {"status", "s"},
                                {"toolName", "x"}, {"riskLevel", "low"}, {"startedAt", 1.0}}}}),
            "invalid args `payload` for command `agent_upsert_step`: invalid type: floating point "
            "`1.0`, expected i64");
  EXPECT_EQ(fails("agent_cancel_run", Json::object()),
            "invalid args `runId` for command `agent_cancel_run`: command agent_cancel_run missing "
            "required key runId");
  EXPECT_EQ(fails("agent_create_approval",
                  {{"payload", {{"approvalId", "a"}, {"runId", "r"}, {"taskId", "t"}, {"title", "t"},
                                {"description", "d"}, {"status", "pending"}, {"riskLevel", "low"},
                                {"actionType", "x"}}}}),
            "invalid args `payload` for command `agent_create_approval`: missing field "
            "`payloadJson`");
  // None of the refusals reached the store.
  EXPECT_FALSE(fs::exists(db_file()));
  Json id1 = ok("agent_insert_artifact", {{"payload", {"r", "k", "device", "目标设备", "{}"}}});
  Json id2 = ok("agent_insert_artifact", {{"payload", {"r", "k", "device", "目标设备", "{}"}}});
  EXPECT_LT(id1.get<int64_t>(), id2.get<int64_t>());
}

TEST_F(Commands, ApprovalCreateAndResume) {
  EXPECT_EQ(ok("agent_create_approval",
               {{"payload", {"a1", "r1", "t1", "t", "d", "pending", "low", "x", "{}"}}}),
            nullptr);
  Json a = ok("agent_resume_approval",
              {{"runId", "r1"}, {"approvalId", "a1"}, {"decision", "approved"},
               {"decisionNote", "ok"}});
  EXPECT_EQ(a["status"], "approved");
  EXPECT_EQ(a["decision_note"], "ok");
  EXPECT_EQ(a["resolved_at"], a["updated_at"]);
  Json other = ok("agent_resume_approval",
                  {{"runId", "r2"}, {"approvalId", "a1"}, {"decision", "rejected"}});
  EXPECT_EQ(other, a);
  EXPECT_EQ(ok("agent_resume_approval",
               {{"runId", "r1"}, {"approvalId", "nope"}, {"decision", "approved"}}),
            nullptr);
}

// An approval lets the agent act on devices: only a signed-in person may
// give it, and nothing at all is stored for a caller without a session.
TEST_F(Commands, SignedOutCallsChangeNothing) {
  create_run("r1");
  ok("agent_create_approval", {{"payload", {"a1", "r1", "t1", "t", "d", "pending", "low", "x", "{}"}}});
  accounts::testing::logout_everyone();
  const Json calls[] = {
      Json{{"name", "agent_resume_approval"}, {"args", {{"runId", "r1"}, {"approvalId", "a1"}, {"decision", "approved"}}}},
      Json{{"name", "memory_upsert_fact"},
           {"args", {{"factKey", "k"}, {"factValue", "v"}, {"source", "s"}, {"confidence", 1}}}},
      Json{{"name", "agent_upsert_session_grant"}, {"args", {{"payload", {{"sessionId", "s1"}, {"deviceId", "d"}, {"grantType", "g"}}}}}},
      Json{{"name", "memory_insert_conversation"},
           {"args", {{"sessionId", "s1"}, {"role", "user"}, {"content", "c"}, {"modelProvider", "m"},
                     {"knowledgeFolders", ""}, {"intent", "i"}}}},
      Json{{"name", "agent_update_run"}, {"args", {{"runId", "r1"}, {"status", "completed"}}}},
  };
  for (const auto& c : calls)
    EXPECT_EQ(fails(c["name"].get<std::string>(), c["args"]), "请先登录后再操作。") << c["name"];
  // The same account signs in again: its records are as they were.
  ASSERT_TRUE(accounts::login_with_password(app, "tester", accounts::testing::kPassword, true).ok());
  Json d = detail("r1");
  ASSERT_EQ(d["approvals"].size(), 1u);
  EXPECT_EQ(d["approvals"][0]["status"], "pending");
  EXPECT_EQ(d["run"]["status"], "running");
  EXPECT_TRUE(d["session_grants"].empty());
  EXPECT_EQ(ok("memory_get_fact", {{"factKey", "k"}}), nullptr);
  EXPECT_EQ(ok("memory_get_conversation_count", {{"sessionId", "s1"}}), 0);
}

TEST_F(Commands, GrantsOfARunsSession) {
  Json g = {{"sessionId", "s1"}, {"deviceId", "d"}, {"grantType", "g"}, {"deviceName", "core-1"}};
  EXPECT_EQ(ok("agent_upsert_session_grant", {{"payload", g}}), nullptr);
  Json first = ok("agent_get_session_grant", {{"sessionId", "s1"}, {"deviceId", "d"}, {"grantType", "g"}});
  g.erase("deviceName");
  g["approvalId"] = "a2";
  ok("agent_upsert_session_grant", {{"payload", g}});
  ok("agent_upsert_session_grant",
     {{"payload", {{"sessionId", "s2"}, {"deviceId", "d"}, {"grantType", "g"}}}});
  create_run("r1", "s1");
  Json grants = detail("r1")["session_grants"];
  ASSERT_EQ(grants.size(), 1u);
  EXPECT_EQ(grants[0]["id"], first["id"]);
  EXPECT_EQ(grants[0]["created_at"], first["created_at"]);
  EXPECT_EQ(grants[0]["device_name"], "core-1");
  EXPECT_EQ(grants[0]["approval_id"], "a2");
  EXPECT_EQ(grants[0]["payload_json"], nullptr);
  EXPECT_EQ(grants[0].size(), 9u);
  EXPECT_EQ(ok("agent_get_session_grant", {{"sessionId", "s1"}, {"deviceId", "d"}, {"grantType", "G"}}),
            nullptr);
  EXPECT_NE(fails("agent_upsert_session_grant", {{"payload", {{"sessionId", "s"}, {"deviceId", "d"}}}})
                .find("missing field `grantType`"),
            std::string::npos);
}

// Runs, steps, approvals, grants and messages are each account's own: another
// account signed in on the same installation neither reads nor changes them,
// nor takes over their ids; their owner finds them as they were.
TEST_F(Commands, EachAccountsRecordsAreItsOwn) {
  const std::string other = "该记录属于其他账号，无法访问。";
  create_run("r1", "s1");
  Json read = {{"deviceId", "d1"}, {"commands", Json::array({{{"key", "get_cpu"}, {"command", "display cpu-usage"}}})}};
  Json asked = ok("agent_execute_tool",
                  {{"payload", {{"runId", "r1"}, {"taskId", "read_approval"}, {"title", "t"}, {"description", "d"},
                                {"mode", "approval_read"}, {"riskLevel", "low"}, {"actionType", "diagnostic_live_read"},
                                {"payloadJson", base::dump(read)}}}});
  const std::string approval = asked["approval"]["approval_id"].get<std::string>();
  Json pending = ok("agent_execute_tool",
                    {{"payload", {{"runId", "r1"}, {"taskId", "second"}, {"title", "t"}, {"description", "d"},
                                  {"mode", "approval_read"}, {"riskLevel", "low"}, {"actionType", "diagnostic_live_read"},
                                  {"payloadJson", base::dump(read)}}}});
  const std::string waiting = pending["approval"]["approval_id"].get<std::string>();
  ok("agent_resume_approval", {{"runId", "r1"}, {"approvalId", approval}, {"decision", "approved"}});
  const Json key = {{"sessionId", "s1"}, {"deviceId", "d1"}, {"grantType", "diagnostic_live_read"}};
  Json grant = key;
  grant["approvalId"] = approval;
  ok("agent_upsert_session_grant", {{"payload", grant}});
  ok("memory_insert_conversation", {{"sessionId", "s1"}, {"role", "user"}, {"content", "c"}, {"modelProvider", "m"},
                                    {"knowledgeFolders", ""}, {"intent", "i"}});
  const Json before = detail("r1");
  Json onGrant = {{"sessionId", "s1"}, {"deviceId", "d1"}, {"commands", read["commands"]}};
  EXPECT_EQ(ok("agent_authorize_live_read", {{"payload", onGrant}}), true);

  accounts::testing::login_with_permissions(app, {}, "viewer");
  EXPECT_EQ(fails("agent_get_run_detail", {{"runId", "r1"}}), other);
  EXPECT_EQ(fails("agent_create_run", {{"runId", "r1"}, {"sessionId", "s9"}, {"query", "q"}, {"intent", "chat"},
                                       {"framework", "f"}, {"status", "running"}}),
            other);
  EXPECT_EQ(fails("agent_update_run", {{"runId", "r1"}, {"status", "completed"}, {"summary", "x"}}), other);
  EXPECT_EQ(fails("agent_cancel_run", {{"runId", "r1"}}), other);
  EXPECT_EQ(fails("agent_upsert_step", {{"payload", {{"runId", "r1"}, {"stepKey", "k"}, {"title", "t"}, {"status", "success"},
                                                     {"toolName", "x"}, {"riskLevel", "low"}, {"startedAt", 1}}}}),
            other);
  EXPECT_EQ(fails("agent_insert_artifact", {{"payload", {{"runId", "r1"}, {"stepKey", "k"}, {"artifactType", "a"},
                                                         {"title", "t"}, {"contentJson", "{}"}}}}),
            other);
  EXPECT_EQ(fails("agent_resume_approval", {{"runId", "r1"}, {"approvalId", waiting}, {"decision", "approved"}}), other);
  EXPECT_EQ(fails("agent_create_approval", {{"payload", {waiting, "r9", "t", "t", "d", "pending", "low", "x", "{}"}}}), other);
  EXPECT_EQ(fails("agent_execute_tool", {{"payload", {{"runId", "r1"}, {"taskId", "t"}, {"title", "t"}, {"description", "d"},
                                                      {"mode", "approval_read"}, {"riskLevel", "low"},
                                                      {"actionType", "diagnostic_live_read"}, {"payloadJson", base::dump(read)}}}}),
            other);
  EXPECT_EQ(ok("agent_get_session_grant", key), nullptr);
  EXPECT_EQ(fails("agent_upsert_session_grant", {{"payload", grant}}), other);
  Json mine = key;
  mine["sessionId"] = "s9";
  mine["approvalId"] = approval;
  EXPECT_EQ(fails("agent_upsert_session_grant", {{"payload", mine}}), other);
  EXPECT_EQ(fails("agent_authorize_live_read", {{"payload", onGrant}}), "当前会话没有该设备有效的实时只读授权，请重新确认");
  Json onApproval = onGrant;
  onApproval["approvalId"] = approval;
  EXPECT_EQ(fails("agent_authorize_live_read", {{"payload", onApproval}}), other);
  ok("agent_delete_session_grants", {{"sessionId", "s1"}});
  EXPECT_EQ(ok("memory_get_conversation_count", {{"sessionId", "s1"}}), 0);
  EXPECT_EQ(ok("memory_get_conversation_history", {{"sessionId", "s1"}}), Json::array());
  // The viewer's own records under other ids work as usual.
  create_run("v1", "s9");
  EXPECT_EQ(detail("v1")["run"]["session_id"], "s9");

  ASSERT_TRUE(accounts::login_with_password(app, "tester", accounts::testing::kPassword, true).ok());
  EXPECT_EQ(detail("r1"), before);
  EXPECT_NE(ok("agent_get_session_grant", key), nullptr);
  EXPECT_EQ(ok("agent_authorize_live_read", {{"payload", onGrant}}), true);
  EXPECT_EQ(ok("memory_get_conversation_count", {{"sessionId", "s1"}}), 1);
  EXPECT_EQ(fails("agent_get_run_detail", {{"runId", "v1"}}), other);
}

// The store is opened for every mode, so a folder that cannot be had fails
// even a call that would store nothing.
TEST_F(Commands, UnusableDataFolderFailsEveryMode) {
  fs::path blocker = fs::path(std::getenv("XDG_DATA_HOME")) / "not-a-folder";
  fs::create_directories(blocker.parent_path());
  std::ofstream(blocker) << "x";
  std::string saved = std::getenv("XDG_DATA_HOME");
  setenv("XDG_DATA_HOME", blocker.c_str(), 1);
  auto a = app.call("agent_execute_tool",
                    {{"payload", {{"runId", "r1"}, {"taskId", "t1"}, {"title", "x"},
                                  {"description", "d"}, {"mode", "auto_read"},
                                  {"riskLevel", "low"}, {"actionType", "x"}}}});
  auto b = app.call("memory_get_fact", {{"factKey", "k"}});
  setenv("XDG_DATA_HOME", saved.c_str(), 1);
  fs::remove(blocker);
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.error.rfind("Failed to get app data dir: ", 0), 0u) << a.error;
  ASSERT_FALSE(b.ok);
  EXPECT_EQ(b.error, a.error);
}

}  // namespace
