// memory.db below the commands: schema and migrations, and the row rules of
// each table with a fixed clock.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <set>
#include <thread>

#include "base/json.h"
#include "memory/agent.h"
#include "memory/chat.h"
#include "memory/records.h"
#include "memory/store.h"

namespace {

using namespace memory;
namespace fs = std::filesystem;

fs::path test_dir() {
  const char* home = std::getenv("XDG_DATA_HOME");
  fs::path dir = fs::path(home ? home : "/tmp") / "memory-store-test";
  return dir;
}

class Store : public ::testing::Test {
 protected:
  fs::path file;
  base::Db db;

  void SetUp() override {
    fs::create_directories(test_dir());
    file = test_dir() / (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                         ".db");
    fs::remove(file);
    auto opened = open_memory_db_at(file);
    ASSERT_TRUE(opened.ok()) << opened.error();
    db = std::move(opened).value();
  }

  std::vector<std::string> names(const std::string& type) {
    auto st = db.prepare("SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite_%' "
                         "ORDER BY name");
    EXPECT_TRUE(st.ok());
    st->bind(1, type);
    std::vector<std::string> out;
    while (*st->step()) out.push_back(st->text(0));
    return out;
  }
  std::string schema_text() {
    auto st = db.prepare("SELECT group_concat(sql, ';') FROM sqlite_master");
    EXPECT_TRUE(st.ok());
    EXPECT_TRUE(*st->step());
    return st->text(0);
  }
  void exec(const std::string& sql) {
    auto s = db.exec(sql);
    ASSERT_TRUE(s.ok()) << s.error();
  }
  AgentRunRecord run(const std::string& id) {
    auto d = run_detail(db, id);
    EXPECT_TRUE(d.ok()) << d.error();
    EXPECT_TRUE(d->has_value());
    return d->value().run;
  }
  AgentRunDetail detail(const std::string& id) {
    auto d = run_detail(db, id);
    EXPECT_TRUE(d.ok()) << d.error();
    EXPECT_TRUE(d->has_value());
    return d->value_or(AgentRunDetail{});
  }
};

NewRun new_run(std::string id, std::string session = "s1") {
  return NewRun{std::move(id), std::move(session), "q", "chat", "mastra-agent-runtime", "running"};
}

AgentStepUpsertPayload step(std::string run, std::string key, int64_t started) {
  AgentStepUpsertPayload p;
  p.run_id = std::move(run);
  p.step_key = std::move(key);
  p.title = "t";
  p.status = "running";
  p.tool_name = "tool";
  p.risk_level = "low";
  p.started_at = started;
  return p;
}

AgentToolGatewayRequest gateway(std::string mode, std::string task = "t1") {
  return AgentToolGatewayRequest{"r1", std::move(task), "title", "desc", std::move(mode),
                                 "high", "approval_write", std::nullopt};
}

// ---- schema ----

TEST_F(Store, FreshFileHasEveryTableAndIndex) {
  EXPECT_EQ(names("table"),
            (std::vector<std::string>{"agent_approvals", "agent_artifacts", "agent_runs",
                                      "agent_session_grants", "agent_steps", "conversations",
                                      "facts", "session_summaries"}));
  EXPECT_EQ(names("index"),
            (std::vector<std::string>{"idx_agent_approvals_run_id", "idx_agent_artifacts_run_id",
                                      "idx_agent_runs_session_id",
                                      "idx_agent_session_grants_session_device",
                                      "idx_agent_steps_run_id", "idx_session_id",
                                      "idx_summary_session", "idx_timestamp"}));
  auto cols = db.table_columns("agent_steps");
  ASSERT_TRUE(cols.ok());
  EXPECT_EQ(cols->size(), 21u);
  EXPECT_EQ(cols->at(7), "agent_name");
  EXPECT_EQ(cols->at(19), "completed_at");
  // Every table of a run's records and of the messages says whose each row is.
  EXPECT_EQ(cols->back(), "owner_id");
  for (const char* table : {"agent_runs", "agent_artifacts", "agent_approvals", "agent_session_grants",
                            "conversations", "session_summaries"}) {
    auto listed = db.table_columns(table);
    ASSERT_TRUE(listed.ok());
    EXPECT_EQ(listed->back(), "owner_id") << table;
  }
}

TEST_F(Store, OpeningAgainChangesNothing) {
  std::string before = schema_text();
  db = base::Db();
  auto again = open_memory_db_at(file);
  ASSERT_TRUE(again.ok()) << again.error();
  db = std::move(again).value();
  EXPECT_EQ(schema_text(), before);
}

TEST_F(Store, AddMissingColumnPassesOverExistingColumnsOnly) {
  EXPECT_TRUE(add_missing_column(db, "agent_runs", "result_json", "TEXT").ok());
  auto other = add_missing_column(db, "no_such_table", "x", "TEXT");
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error(), "no such table: no_such_table");
  ASSERT_TRUE(add_missing_column(db, "facts", "extra", "TEXT").ok());
  EXPECT_EQ(db.table_columns("facts")->back(), "extra");
}

TEST(StoreOpen, FirstFailingStatementEndsTheOpenAndKeepsWhatWasCreated) {
  fs::create_directories(test_dir());
  fs::path file = test_dir() / "broken-schema.db";
  fs::remove(file);
  {
    auto db = base::Db::open(file);
    ASSERT_TRUE(db.ok());
    // A view under the table's name: creation passes over the name, its index fails.
    ASSERT_TRUE(db->exec("CREATE VIEW agent_runs AS SELECT 1 AS run_id").ok());
  }
  auto opened = open_memory_db_at(file);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), "views may not be indexed");
  auto db = base::Db::open(file);
  EXPECT_TRUE(db->table_exists("session_summaries"));
  EXPECT_FALSE(db->table_exists("agent_steps"));
}

// ---- runs ----

TEST_F(Store, RecreatingARunKeepsOnlyItsCreationTime) {
  ASSERT_TRUE(create_run(db, new_run("r1"), 1000).ok());
  ASSERT_TRUE(update_run(db, {"r1", "completed", "done", "{}", "{\"a\":1}"}, 1500).ok());
  NewRun again = new_run("r1", "s2");
  again.query = "q2";
  ASSERT_TRUE(create_run(db, again, 2000).ok());
  auto r = run("r1");
  EXPECT_EQ(r.created_at, 1000);
  EXPECT_EQ(r.updated_at, 2000);
  EXPECT_EQ(r.session_id, "s2");
  EXPECT_EQ(r.query, "q2");
  EXPECT_FALSE(r.summary || r.diagnosis_json || r.result_json || r.completed_at);
}

TEST_F(Store, CompletionTimeFollowsFinalStatusesOnly) {
  ASSERT_TRUE(create_run(db, new_run("r1"), 1000).ok());
  struct Case {
    const char* status;
    int64_t at;
    std::optional<int64_t> completed;
  };
  const Case cases[] = {
      {"Completed", 1100, std::nullopt},  // letter case matters
      {"running", 1200, std::nullopt},  {"failed", 1300, 1300},
      {"completed", 1400, 1400},        {"running", 1500, 1400},
      {"approval_pending", 1600, 1400}, {"cancelled", 1700, 1700},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(update_run(db, {"r1", c.status, {}, {}, {}}, c.at).ok());
    auto r = run("r1");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.updated_at, c.at);
    EXPECT_EQ(r.completed_at, c.completed) << c.status;
  }
}

TEST_F(Store, UpdateKeepsTextsNotGivenAndCancelWritesItsSummary) {
  ASSERT_TRUE(create_run(db, new_run("r1"), 1000).ok());
  ASSERT_TRUE(update_run(db, {"r1", "running", "s", "{\"d\":1}", "{\"r\":1}"}, 1100).ok());
  ASSERT_TRUE(update_run(db, {"r1", "running", std::string(), {}, {}}, 1200).ok());
  auto r = run("r1");
  EXPECT_EQ(r.summary, "");
  EXPECT_EQ(r.diagnosis_json, "{\"d\":1}");
  ASSERT_TRUE(cancel_run(db, "r1", 1300).ok());
  r = run("r1");
  EXPECT_EQ(r.status, "cancelled");
  EXPECT_EQ(r.summary, "运行已取消");
  EXPECT_EQ(r.completed_at, 1300);
  EXPECT_EQ(r.diagnosis_json, "{\"d\":1}");
  EXPECT_EQ(r.result_json, "{\"r\":1}");

  ASSERT_TRUE(update_run(db, {"ghost", "completed", {}, {}, {}}, 1400).ok());
  ASSERT_TRUE(cancel_run(db, "ghost", 1400).ok());
  auto ghost = run_detail(db, "ghost");
  ASSERT_TRUE(ghost.ok());
  EXPECT_FALSE(ghost->has_value());
}

// ---- steps ----

TEST_F(Store, StepUpsertKeepsIdStartAndValuesNotGiven) {
  ASSERT_TRUE(create_run(db, new_run("r1"), 1).ok());
  auto first = step("r1", "intent", 100);
  first.input_json = "{\"in\":1}";
  first.agent_name = "IntentAgent";
  ASSERT_TRUE(upsert_step(db, first).ok());
  auto second = step("r1", "intent", 900);
  second.title = "t2";
  second.status = "success";
  second.output_json = "{\"out\":1}";
  second.duration_ms = 800;
  second.completed_at = 900;
  ASSERT_TRUE(upsert_step(db, second).ok());
  ASSERT_TRUE(upsert_step(db, step("other-run", "intent", 5)).ok());

  auto d = detail("r1");
  ASSERT_EQ(d.steps.size(), 1u);
  const auto& s = d.steps[0];
  EXPECT_EQ(s.started_at, 100);
  EXPECT_EQ(s.title, "t2");
  EXPECT_EQ(s.status, "success");
  EXPECT_EQ(s.input_json, "{\"in\":1}");
  EXPECT_EQ(s.agent_name, "IntentAgent");
  EXPECT_EQ(s.output_json, "{\"out\":1}");
  EXPECT_EQ(s.duration_ms, 800);
  EXPECT_EQ(s.completed_at, 900);
  EXPECT_FALSE(s.step_kind || s.timeout_ms || s.error_text);
}

TEST_F(Store, DetailOrdersStepsByFirstStartThenId) {
  ASSERT_TRUE(create_run(db, new_run("r1"), 1).ok());
  ASSERT_TRUE(upsert_step(db, step("r1", "a", 50)).ok());
  ASSERT_TRUE(upsert_step(db, step("r1", "b", 50)).ok());
  ASSERT_TRUE(upsert_step(db, step("r1", "c", 10)).ok());
  ASSERT_TRUE(upsert_step(db, step("r1", "a", 1)).ok());  // keeps its first start
  auto d = detail("r1");
  ASSERT_EQ(d.steps.size(), 3u);
  EXPECT_EQ(d.steps[0].step_key, "c");
  EXPECT_EQ(d.steps[1].step_key, "a");
  EXPECT_EQ(d.steps[2].step_key, "b");
  EXPECT_LT(d.steps[1].id, d.steps[2].id);
}

// ---- artifacts ----

TEST_F(Store, ArtifactsAreOnlyInsertedAndListedInOrder) {
  ASSERT_TRUE(create_run(db, new_run("r1"), 1).ok());
  AgentArtifactCreatePayload p{"r1", "rule_analysis", "diagnosis", "结构化诊断结果", "not json"};
  auto a = insert_artifact(db, p, 7000);
  auto b = insert_artifact(db, p, 7001);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_LT(*a, *b);
  auto d = detail("r1");
  ASSERT_EQ(d.artifacts.size(), 2u);
  EXPECT_EQ(d.artifacts[0].id, *a);
  EXPECT_EQ(d.artifacts[0].content_json, "not json");
  EXPECT_EQ(d.artifacts[1].created_at, 7001);
}

// ---- approvals and the gateway ----

TEST_F(Store, GatewayTakesTheNextMillisecondForATakenId) {
  auto a = execute_tool(db, gateway("approval_write"), 5000);
  auto b = execute_tool(db, gateway("approval_read"), 5000);
  auto c = execute_tool(db, gateway("approval_write"), 5001);
  ASSERT_TRUE(a.ok() && b.ok() && c.ok()) << (a.ok() ? (b.ok() ? c.error() : b.error()) : a.error());
  ASSERT_TRUE(a->approval && b->approval && c->approval);
  EXPECT_EQ(a->approval->approval_id, "approval_5000_t1");
  EXPECT_EQ(b->approval->approval_id, "approval_5001_t1");
  EXPECT_EQ(c->approval->approval_id, "approval_5002_t1");
  // Another task id has its own ids.
  auto other = execute_tool(db, gateway("approval_write", "t2"), 5000);
  EXPECT_EQ(other->approval->approval_id, "approval_5000_t2");

  ASSERT_TRUE(create_run(db, new_run("r1"), 1).ok());
  EXPECT_EQ(detail("r1").approvals.size(), 4u);
}

TEST_F(Store, GatewayPassesOtherModesWithoutWriting) {
  for (const char* mode : {"auto_read", "", "Approval_read", "approval_read ", "APPROVAL_WRITE"}) {
    auto r = execute_tool(db, gateway(mode), 5000);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->ok);
    EXPECT_EQ(r->mode, mode);
    EXPECT_FALSE(r->approval.has_value()) << mode;
  }
  auto st = db.prepare("SELECT COUNT(*) FROM agent_approvals");
  ASSERT_TRUE(*st->step());
  EXPECT_EQ(st->int64(0), 0);
}

TEST_F(Store, GatewayStoresThePayloadTextOrAnEmptyObject) {
  auto req = gateway("approval_write");
  auto none = execute_tool(db, req, 100);
  req.payload_json = "";
  auto empty = execute_tool(db, req, 200);
  EXPECT_EQ(none->approval->payload_json, "{}");
  EXPECT_EQ(empty->approval->payload_json, "");
  EXPECT_EQ(none->approval->status, "pending");
  EXPECT_EQ(none->approval->created_at, none->approval->updated_at);
  EXPECT_FALSE(none->approval->decision_note || none->approval->resolved_at);
}

TEST_F(Store, ReCreatedApprovalKeepsNoteAndTimes) {
  AgentApprovalCreatePayload p{"a1", "r1", "t1", "t", "d", "pending", "low", "x", "{}"};
  ASSERT_TRUE(upsert_approval(db, p, 1000).ok());
  auto decided = resume_approval(db, {"r1", "a1", "approved", "ok"}, 2000);
  ASSERT_TRUE(decided.ok() && decided->has_value());
  EXPECT_EQ((*decided)->status, "approved");
  EXPECT_EQ((*decided)->resolved_at, 2000);
  EXPECT_EQ((*decided)->updated_at, 2000);
  ASSERT_TRUE(upsert_approval(db, p, 3000).ok());
  auto again = get_approval(db, "a1");
  ASSERT_TRUE(again.ok() && again->has_value());
  EXPECT_EQ((*again)->status, "pending");
  EXPECT_EQ((*again)->decision_note, "ok");
  EXPECT_EQ((*again)->created_at, 1000);
  EXPECT_EQ((*again)->resolved_at, 2000);
  EXPECT_EQ((*again)->updated_at, 3000);
}

TEST_F(Store, ResumeRules) {
  AgentApprovalCreatePayload p{"a1", "r1", "t1", "t", "d", "pending", "low", "x", "{}"};
  ASSERT_TRUE(upsert_approval(db, p, 1000).ok());
  struct Case {
    const char* run;
    const char* decision;
    std::optional<std::string> note;
    int64_t at;
    const char* status;
    std::optional<std::string> want_note;
    std::optional<int64_t> resolved;
  };
  const Case cases[] = {
      {"r1", "Approved", std::nullopt, 1100, "Approved", std::nullopt, std::nullopt},
      {"r1", "approved", "ok", 1200, "approved", "ok", 1200},
      {"r1", "rejected", std::nullopt, 1300, "rejected", "ok", 1300},
      {"r1", "pending", std::string(), 1400, "pending", "", 1300},
      {"other-run", "approved", "no", 1500, "pending", "", 1300},  // unchanged
  };
  for (const auto& c : cases) {
    auto r = resume_approval(db, {c.run, "a1", c.decision, c.note}, c.at);
    ASSERT_TRUE(r.ok() && r->has_value()) << c.decision;
    EXPECT_EQ((*r)->status, c.status) << c.decision;
    EXPECT_EQ((*r)->decision_note, c.want_note) << c.decision;
    EXPECT_EQ((*r)->resolved_at, c.resolved) << c.decision;
  }
  auto unknown = resume_approval(db, {"r1", "nope", "approved", std::nullopt}, 1600);
  ASSERT_TRUE(unknown.ok());
  EXPECT_FALSE(unknown->has_value());
}

// Statements the connection starts while `f` runs.
template <class F>
int statements_run(base::Db& db, F&& f) {
  int started = 0;
  sqlite3_trace_v2(
      db.raw(), SQLITE_TRACE_STMT,
      [](unsigned, void* count, void*, void*) {
        ++*static_cast<int*>(count);
        return 0;
      },
      &started);
  f();
  sqlite3_trace_v2(db.raw(), 0, nullptr, nullptr);
  return started;
}

// The owner is checked within the read itself: one statement to read an
// approval, two to decide one, and another account's is still refused.
TEST_F(Store, ApprovalOwnerIsCheckedInTheSameStatement) {
  AgentApprovalCreatePayload p{"a1", "r1", "t1", "t", "d", "pending", "low", "x", "{}"};
  ASSERT_TRUE(upsert_approval(db, p, 1000, "olga").ok());
  bool read = false, decided = false;
  EXPECT_EQ(statements_run(db, [&] { read = get_approval(db, "a1", "olga").ok(); }), 1);
  EXPECT_EQ(statements_run(db, [&] { decided = resume_approval(db, {"r1", "a1", "approved", "ok"}, 2000, "olga").ok(); }), 2);
  EXPECT_TRUE(read && decided);

  auto theirs = resume_approval(db, {"r1", "a1", "rejected", "no"}, 3000, "mallory");
  ASSERT_FALSE(theirs.ok());
  EXPECT_EQ(theirs.error(), kOtherAccount);
  auto mine = get_approval(db, "a1", "olga");
  ASSERT_TRUE(mine.ok() && mine->has_value());
  EXPECT_EQ((*mine)->status, "approved");
  EXPECT_EQ((*mine)->decision_note, "ok");
  EXPECT_EQ((*mine)->updated_at, 2000);
  // A row from before records had owners belongs to no account.
  exec("UPDATE agent_approvals SET owner_id = NULL");
  auto legacy = get_approval(db, "a1", "");
  ASSERT_FALSE(legacy.ok());
  EXPECT_EQ(legacy.error(), kOtherAccount);
  auto unknown = get_approval(db, "nope", "olga");
  ASSERT_TRUE(unknown.ok());
  EXPECT_FALSE(unknown->has_value());
}

// Two connections writing at once: the gateway's id choice and the fact
// upsert are each atomic, so nothing collides and nothing fails.
TEST_F(Store, ConcurrentConnectionsNeverCollide) {
  constexpr int kPerThread = 20;
  std::vector<std::string> errors[2];
  auto worker = [&](int t) {
    auto conn = open_memory_db_at(file);
    if (!conn.ok()) {
      errors[t].push_back(conn.error());
      return;
    }
    for (int i = 0; i < kPerThread; ++i) {
      auto g = execute_tool(*conn, gateway("approval_write"), 5000);  // the same millisecond
      if (!g.ok()) errors[t].push_back(g.error());
      auto f = upsert_fact(*conn, "key" + std::to_string(i), "v" + std::to_string(t), "s", 0.5f, 1);
      if (!f.ok()) errors[t].push_back(f.error());
    }
  };
  std::thread a(worker, 0), b(worker, 1);
  a.join();
  b.join();
  EXPECT_TRUE(errors[0].empty() && errors[1].empty())
      << (errors[0].empty() ? (errors[1].empty() ? "" : errors[1][0]) : errors[0][0]);
  auto st = db.prepare("SELECT COUNT(DISTINCT approval_id), MIN(approval_id) FROM agent_approvals");
  ASSERT_TRUE(*st->step());
  EXPECT_EQ(st->int64(0), 2 * kPerThread);
  EXPECT_EQ(st->text(1), "approval_5000_t1");
  EXPECT_EQ(all_facts(db)->size(), static_cast<size_t>(kPerThread));
}

// ---- grants ----

TEST_F(Store, GrantUpsertKeepsIdentityAndValuesNotGiven) {
  AgentSessionGrantUpsertPayload g{"s1", "d1", "core-1", "diagnostic_live_read", "a1", "{}"};
  ASSERT_TRUE(upsert_session_grant(db, g, 1000).ok());
  AgentSessionGrantUpsertPayload again{"s1", "d1", std::nullopt, "diagnostic_live_read", "a2",
                                       std::nullopt};
  ASSERT_TRUE(upsert_session_grant(db, again, 2000).ok());
  auto r = get_session_grant(db, "s1", "d1", "diagnostic_live_read");
  ASSERT_TRUE(r.ok() && r->has_value());
  EXPECT_EQ((*r)->device_name, "core-1");
  EXPECT_EQ((*r)->approval_id, "a2");
  EXPECT_EQ((*r)->payload_json, "{}");
  EXPECT_EQ((*r)->created_at, 1000);
  EXPECT_EQ((*r)->updated_at, 2000);
  for (auto [s, d, t] : {std::tuple{"S1", "d1", "diagnostic_live_read"},
                         std::tuple{"s1", "d1", "Diagnostic_live_read"},
                         std::tuple{"s1", "d2", "diagnostic_live_read"}}) {
    auto miss = get_session_grant(db, s, d, t);
    ASSERT_TRUE(miss.ok());
    EXPECT_FALSE(miss->has_value()) << s << d << t;
  }
}

TEST_F(Store, DetailListsTheSessionsGrantsNewestFirst) {
  ASSERT_TRUE(create_run(db, new_run("r1", "s1"), 1).ok());
  ASSERT_TRUE(upsert_session_grant(db, {"s1", "d1", {}, "g", {}, {}}, 100).ok());
  ASSERT_TRUE(upsert_session_grant(db, {"s1", "d2", {}, "g", {}, {}}, 100).ok());
  ASSERT_TRUE(upsert_session_grant(db, {"s1", "d0", {}, "g", {}, {}}, 50).ok());
  ASSERT_TRUE(upsert_session_grant(db, {"s2", "d1", {}, "g", {}, {}}, 900).ok());
  auto d = detail("r1");
  ASSERT_EQ(d.session_grants.size(), 3u);
  EXPECT_EQ(d.session_grants[0].device_id, "d2");  // equal times: higher id first
  EXPECT_EQ(d.session_grants[1].device_id, "d1");
  EXPECT_EQ(d.session_grants[2].device_id, "d0");
}

TEST_F(Store, DetailOfAnUnknownRunIsNoneEvenWithOrphanRows) {
  ASSERT_TRUE(upsert_step(db, step("ghost", "a", 1)).ok());
  ASSERT_TRUE(insert_artifact(db, {"ghost", "a", "device", "t", "{}"}, 1).ok());
  auto d = run_detail(db, "ghost");
  ASSERT_TRUE(d.ok());
  EXPECT_FALSE(d->has_value());
}

TEST_F(Store, DetailFailsWholeOnAColumnOfAnotherType) {
  ASSERT_TRUE(create_run(db, new_run("r1"), 1).ok());
  ASSERT_TRUE(insert_artifact(db, {"r1", "a", "device", "t", "{}"}, 1).ok());
  exec("UPDATE agent_artifacts SET created_at = 1.5");
  auto d = run_detail(db, "r1");
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error(), "Invalid column type Real at index: 6, name: created_at");

  exec("UPDATE agent_artifacts SET created_at = 1");
  exec("UPDATE agent_runs SET updated_at = 'soon'");  // numeric text is never an integer
  d = run_detail(db, "r1");
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error(), "Invalid column type Text at index: 10, name: updated_at");

  exec("UPDATE agent_runs SET updated_at = 2, summary = x'41'");
  d = run_detail(db, "r1");
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error(), "Invalid column type Blob at index: 6, name: summary");

  exec("UPDATE agent_runs SET summary = CAST(x'ff' AS TEXT)");
  d = run_detail(db, "r1");
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error(), "Conversion error from type Text at index: 6, invalid utf-8 sequence");
}

// ---- chat memory ----

TEST_F(Store, HistoryBreaksTimestampTiesByInsertion) {
  for (int i = 0; i < 4; ++i)
    ASSERT_TRUE(insert_conversation(db, {"s", "user", "m" + std::to_string(i), "p", "[]", "chat"},
                                    i < 2 ? 10 : 20)
                    .ok());
  auto all = conversation_history(db, "s", std::nullopt);
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all->size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(all->at(i).content, "m" + std::to_string(i));
  auto last3 = conversation_history(db, "s", 3);
  ASSERT_EQ(last3->size(), 3u);
  EXPECT_EQ(last3->front().content, "m1");
}

TEST_F(Store, FactUpsertKeepsIdAndCreationAndDeleteStartsAfresh) {
  ASSERT_TRUE(upsert_fact(db, "k", "v1", "user", 0.5f, 100).ok());
  ASSERT_TRUE(upsert_fact(db, "other", "x", "user", 0.1f, 150).ok());
  ASSERT_TRUE(upsert_fact(db, "k", "v2", "model", 0.9f, 200).ok());
  auto f = get_fact(db, "k");
  ASSERT_TRUE(f.ok() && f->has_value());
  EXPECT_EQ((*f)->fact_value, "v2");
  EXPECT_EQ((*f)->source, "model");
  EXPECT_EQ((*f)->confidence.value, 0.9f);
  EXPECT_EQ((*f)->created_at, 100);
  EXPECT_EQ((*f)->updated_at, 200);
  int64_t first_id = (*f)->id;
  auto all = all_facts(db);
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ(all->front().fact_key, "k");

  ASSERT_TRUE(delete_fact(db, "k").ok());
  ASSERT_TRUE(delete_fact(db, "k").ok());
  EXPECT_FALSE(get_fact(db, "k")->has_value());
  ASSERT_TRUE(delete_fact(db, "other").ok());
  ASSERT_TRUE(upsert_fact(db, "k", "v3", "user", 1.0f, 300).ok());
  auto fresh = get_fact(db, "k");
  EXPECT_GT((*fresh)->id, first_id + 1);  // ids are never reused
  EXPECT_EQ((*fresh)->created_at, 300);
}

TEST_F(Store, ConfidenceIsAFloatReadFromRealOrInteger) {
  ASSERT_TRUE(upsert_fact(db, "k", "v", "s", 0.9f, 1).ok());
  auto st = db.prepare("SELECT confidence FROM facts");
  ASSERT_TRUE(*st->step());
  EXPECT_EQ(st->real(0), static_cast<double>(0.9f));  // the float's exact value
  exec("UPDATE facts SET confidence = 2");
  EXPECT_EQ((*get_fact(db, "k"))->confidence.value, 2.0f);
  exec("UPDATE facts SET confidence = 'high'");
  auto bad = get_fact(db, "k");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "Invalid column type Text at index: 4, name: confidence");
}

TEST(ConfidenceText, ShortestFloatDigits) {
  struct Case {
    double in;
    const char* out;
  };
  const Case cases[] = {{0.9, "0.9"},        {1, "1.0"},        {0.123456789, "0.12345679"},
                        {-2.5, "-2.5"},      {1e39, "null"},    {3.4028235e38, "3.4028235e+38"},
                        {1e-45, "1e-45"}};
  for (const auto& c : cases) {
    Confidence conf{narrow_to_float(c.in)};
    EXPECT_EQ(base::dump(base::write(conf)), c.out) << c.in;
  }
  EXPECT_TRUE(std::isinf(narrow_to_float(std::numeric_limits<double>::max())));
  EXPECT_EQ(narrow_to_float(3.4028235e38), std::numeric_limits<float>::max());
}

TEST_F(Store, SummariesLatestAndCount) {
  ASSERT_TRUE(insert_session_summary(db, "s", "old", 3, 100).ok());
  ASSERT_TRUE(insert_session_summary(db, "s", "new", -1, 200).ok());
  auto latest = latest_session_summary(db, "s");
  ASSERT_TRUE(latest.ok() && latest->has_value());
  EXPECT_EQ((*latest)->summary, "new");
  EXPECT_EQ((*latest)->message_count, -1);
  EXPECT_FALSE(latest_session_summary(db, "none")->has_value());
  exec("UPDATE session_summaries SET message_count = 4294967296");
  auto wide = latest_session_summary(db, "s");
  ASSERT_FALSE(wide.ok());
  EXPECT_EQ(wide.error(), "Integer 4294967296 out of range at index 3");
}

}  // namespace
