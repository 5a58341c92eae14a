#include "memory/agent.h"

#include <string_view>
#include <vector>

#include "memory/query.h"

namespace memory {

namespace {

constexpr const char* kRunCols =
    "SELECT run_id, session_id, query, intent, framework, status, summary, diagnosis_json, "
    "result_json, created_at, updated_at, completed_at FROM agent_runs ";
constexpr const char* kStepCols =
    "SELECT id, run_id, step_key, title, status, tool_name, risk_level, agent_name, step_kind, "
    "approval_id, depends_on, timeout_ms, input_json, output_json, error_text, evidence_refs, "
    "artifact_ids, duration_ms, started_at, completed_at FROM agent_steps ";
constexpr const char* kArtifactCols =
    "SELECT id, run_id, step_key, artifact_type, title, content_json, created_at "
    "FROM agent_artifacts ";
constexpr const char* kApprovalCols =
    "SELECT approval_id, run_id, task_id, title, description, status, risk_level, action_type, "
    "payload_json, decision_note, created_at, updated_at, resolved_at FROM agent_approvals ";
// The same columns and, last, whose the approval is.
constexpr const char* kOwnedApprovalCols =
    "SELECT approval_id, run_id, task_id, title, description, status, risk_level, action_type, "
    "payload_json, decision_note, created_at, updated_at, resolved_at, owner_id FROM agent_approvals ";
constexpr int kApprovalOwnerCol = 13;
constexpr const char* kGrantCols =
    "SELECT id, session_id, device_id, device_name, grant_type, approval_id, payload_json, "
    "created_at, updated_at FROM agent_session_grants ";

bool is_final_run_status(std::string_view s) {
  return s == "failed" || s == "completed" || s == "cancelled";
}
bool is_final_decision(std::string_view s) {
  return s == "approved" || s == "rejected" || s == "cancelled";
}

base::Result<AgentRunRecord> read_run(base::Row& q) {
  AgentRunRecord r;
  r.run_id = q.text(0);
  r.session_id = q.text(1);
  r.query = q.text(2);
  r.intent = q.text(3);
  r.framework = q.text(4);
  r.status = q.text(5);
  r.summary = q.opt_text(6);
  r.diagnosis_json = q.opt_text(7);
  r.result_json = q.opt_text(8);
  r.created_at = q.integer(9);
  r.updated_at = q.integer(10);
  r.completed_at = q.opt_integer(11);
  return r;
}

base::Result<AgentStepRecord> read_step(base::Row& q) {
  AgentStepRecord r;
  r.id = q.integer(0);
  r.run_id = q.text(1);
  r.step_key = q.text(2);
  r.title = q.text(3);
  r.status = q.text(4);
  r.tool_name = q.text(5);
  r.risk_level = q.text(6);
  r.agent_name = q.opt_text(7);
  r.step_kind = q.opt_text(8);
  r.approval_id = q.opt_text(9);
  r.depends_on = q.opt_text(10);
  r.timeout_ms = q.opt_integer(11);
  r.input_json = q.opt_text(12);
  r.output_json = q.opt_text(13);
  r.error_text = q.opt_text(14);
  r.evidence_refs = q.opt_text(15);
  r.artifact_ids = q.opt_text(16);
  r.duration_ms = q.opt_integer(17);
  r.started_at = q.integer(18);
  r.completed_at = q.opt_integer(19);
  return r;
}

base::Result<AgentArtifactRecord> read_artifact(base::Row& q) {
  AgentArtifactRecord r;
  r.id = q.integer(0);
  r.run_id = q.text(1);
  r.step_key = q.text(2);
  r.artifact_type = q.text(3);
  r.title = q.text(4);
  r.content_json = q.text(5);
  r.created_at = q.integer(6);
  return r;
}

base::Result<AgentApprovalRecord> read_approval(base::Row& q) {
  AgentApprovalRecord r;
  r.approval_id = q.text(0);
  r.run_id = q.text(1);
  r.task_id = q.text(2);
  r.title = q.text(3);
  r.description = q.text(4);
  r.status = q.text(5);
  r.risk_level = q.text(6);
  r.action_type = q.text(7);
  r.payload_json = q.text(8);
  r.decision_note = q.opt_text(9);
  r.created_at = q.integer(10);
  r.updated_at = q.integer(11);
  r.resolved_at = q.opt_integer(12);
  return r;
}

base::Result<AgentSessionGrantRecord> read_grant(base::Row& q) {
  AgentSessionGrantRecord r;
  r.id = q.integer(0);
  r.session_id = q.text(1);
  r.device_id = q.text(2);
  r.device_name = q.opt_text(3);
  r.grant_type = q.text(4);
  r.approval_id = q.opt_text(5);
  r.payload_json = q.opt_text(6);
  r.created_at = q.integer(7);
  r.updated_at = q.integer(8);
  return r;
}

// Runs a list query of one key (?1) and an owner (?2) to its end; the first
// failure drops everything read.
template <class T, class ReadRow>
base::Result<std::vector<T>> read_list(base::Db& db, const std::string& sql,
                                       const std::string& param, const std::string& owner,
                                       ReadRow read_row) {
  TESS_ASSIGN(base::Stmt q, db.prepare(sql));
  q.bind(1, param).bind(2, owner);
  return read_rows(q, read_row);
}

base::Result<bool> approval_exists(base::Db& db, const std::string& id) {
  TESS_ASSIGN(base::Stmt q, db.prepare("SELECT 1 FROM agent_approvals WHERE approval_id = ?1"));
  q.bind(1, id);
  return q.step();
}

// Nothing when the row the statement finds (its one column the row's owner)
// is the owner's or there is none; kOtherAccount otherwise.
base::Status owner_matches(base::Stmt& q, const std::string& owner) {
  TESS_ASSIGN(bool found, q.step());
  if (!found) return {};
  if (q.is_null(0) || q.text(0) != owner) return base::err(kOtherAccount);
  return {};
}

base::Status check_step_owner(base::Db& db, const std::string& run_id, const std::string& key,
                              const std::string& owner) {
  TESS_ASSIGN(base::Stmt q,
              db.prepare("SELECT owner_id FROM agent_steps WHERE run_id = ?1 AND step_key = ?2"));
  q.bind(1, run_id).bind(2, key);
  return owner_matches(q, owner);
}

base::Status check_approval_owner(base::Db& db, const std::string& approval_id,
                                  const std::string& owner) {
  TESS_ASSIGN(base::Stmt q,
              db.prepare("SELECT owner_id FROM agent_approvals WHERE approval_id = ?1"));
  q.bind(1, approval_id);
  return owner_matches(q, owner);
}

}  // namespace

base::Status check_run_owner(base::Db& db, const std::string& run_id, const std::string& owner) {
  TESS_ASSIGN(base::Stmt q, db.prepare("SELECT owner_id FROM agent_runs WHERE run_id = ?1"));
  q.bind(1, run_id);
  return owner_matches(q, owner);
}

base::Status create_run(base::Db& db, const NewRun& run, int64_t now_ms, const std::string& owner) {
  // The check and the replace under one write lock: a run is never taken over.
  TESS_ASSIGN(auto tx, base::Transaction::begin(db));
  TESS_TRY(check_run_owner(db, run.run_id, owner));
  // The old creation time is read inside the same statement as the replace.
  TESS_ASSIGN(base::Stmt q, db.prepare("INSERT OR REPLACE INTO agent_runs (run_id, session_id, "
                                       "query, intent, framework, status, created_at, updated_at, "
                                       "owner_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
                                       "COALESCE((SELECT created_at FROM agent_runs "
                                       "WHERE run_id = ?1), ?7), ?7, ?8)"));
  q.bind(1, run.run_id).bind(2, run.session_id).bind(3, run.query).bind(4, run.intent);
  q.bind(5, run.framework).bind(6, run.status).bind(7, now_ms).bind(8, owner);
  TESS_TRY(q.run());
  return tx.commit();
}

base::Status update_run(base::Db& db, const RunUpdate& u, int64_t now_ms, const std::string& owner) {
  TESS_TRY(check_run_owner(db, u.run_id, owner));
  std::optional<int64_t> completed;
  if (is_final_run_status(u.status)) completed = now_ms;
  TESS_ASSIGN(base::Stmt q, db.prepare("UPDATE agent_runs SET status = ?2, "
                                       "summary = COALESCE(?3, summary), "
                                       "diagnosis_json = COALESCE(?4, diagnosis_json), "
                                       "result_json = COALESCE(?5, result_json), "
                                       "updated_at = ?6, "
                                       "completed_at = COALESCE(?7, completed_at) "
                                       "WHERE run_id = ?1 AND owner_id IS ?8"));
  q.bind(1, u.run_id).bind(2, u.status).bind(3, u.summary).bind(4, u.diagnosis_json);
  q.bind(5, u.result_json).bind(6, now_ms).bind(7, completed).bind(8, owner);
  return q.run();
}

base::Status cancel_run(base::Db& db, const std::string& run_id, int64_t now_ms,
                        const std::string& owner) {
  return update_run(db, RunUpdate{run_id, "cancelled", std::string("运行已取消"), {}, {}}, now_ms,
                    owner);
}

base::Status upsert_step(base::Db& db, const AgentStepUpsertPayload& p, const std::string& owner) {
  TESS_TRY(check_run_owner(db, p.run_id, owner));
  TESS_TRY(check_step_owner(db, p.run_id, p.step_key, owner));
  TESS_ASSIGN(base::Stmt q,
              db.prepare("INSERT INTO agent_steps (run_id, step_key, title, status, tool_name, "
                             "risk_level, agent_name, step_kind, approval_id, depends_on, "
                             "timeout_ms, input_json, output_json, error_text, evidence_refs, "
                             "artifact_ids, duration_ms, started_at, completed_at, owner_id) "
                             "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, "
                             "?14, ?15, ?16, ?17, ?18, ?19, ?20) "
                             "ON CONFLICT(run_id, step_key) DO UPDATE SET "
                             "title = excluded.title, status = excluded.status, "
                             "tool_name = excluded.tool_name, risk_level = excluded.risk_level, "
                             "agent_name = COALESCE(excluded.agent_name, agent_name), "
                             "step_kind = COALESCE(excluded.step_kind, step_kind), "
                             "approval_id = COALESCE(excluded.approval_id, approval_id), "
                             "depends_on = COALESCE(excluded.depends_on, depends_on), "
                             "timeout_ms = COALESCE(excluded.timeout_ms, timeout_ms), "
                             "input_json = COALESCE(excluded.input_json, input_json), "
                             "output_json = COALESCE(excluded.output_json, output_json), "
                             "error_text = COALESCE(excluded.error_text, error_text), "
                             "evidence_refs = COALESCE(excluded.evidence_refs, evidence_refs), "
                             "artifact_ids = COALESCE(excluded.artifact_ids, artifact_ids), "
                             "duration_ms = COALESCE(excluded.duration_ms, duration_ms), "
                             "completed_at = COALESCE(excluded.completed_at, completed_at)"));
  q.bind(1, p.run_id).bind(2, p.step_key).bind(3, p.title).bind(4, p.status);
  q.bind(5, p.tool_name).bind(6, p.risk_level).bind(7, p.agent_name).bind(8, p.step_kind);
  q.bind(9, p.approval_id).bind(10, p.depends_on).bind(11, p.timeout_ms).bind(12, p.input_json);
  q.bind(13, p.output_json).bind(14, p.error_text).bind(15, p.evidence_refs);
  q.bind(16, p.artifact_ids).bind(17, p.duration_ms).bind(18, p.started_at);
  q.bind(19, p.completed_at).bind(20, owner);
  return q.run();
}

base::Result<int64_t> insert_artifact(base::Db& db, const AgentArtifactCreatePayload& p,
                                      int64_t now_ms, const std::string& owner) {
  TESS_TRY(check_run_owner(db, p.run_id, owner));
  TESS_ASSIGN(base::Stmt q, db.prepare("INSERT INTO agent_artifacts (run_id, step_key, "
                                       "artifact_type, title, content_json, created_at, owner_id) "
                                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"));
  q.bind(1, p.run_id).bind(2, p.step_key).bind(3, p.artifact_type).bind(4, p.title);
  q.bind(5, p.content_json).bind(6, now_ms).bind(7, owner);
  TESS_TRY(q.run());
  return db.last_insert_rowid();
}

base::Status upsert_approval(base::Db& db, const AgentApprovalCreatePayload& p, int64_t now_ms,
                             const std::string& owner) {
  TESS_TRY(check_run_owner(db, p.run_id, owner));
  TESS_TRY(check_approval_owner(db, p.approval_id, owner));
  // The carried-over values are read by the same statement before the
  // replace removes the old row.
  TESS_ASSIGN(base::Stmt q,
              db.prepare("INSERT OR REPLACE INTO agent_approvals (approval_id, run_id, task_id, "
                         "title, description, status, risk_level, action_type, payload_json, "
                         "decision_note, created_at, updated_at, resolved_at, owner_id) VALUES "
                         "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
                         "(SELECT decision_note FROM agent_approvals WHERE approval_id = ?1), "
                         "COALESCE((SELECT created_at FROM agent_approvals "
                         "WHERE approval_id = ?1), ?10), ?10, "
                         "(SELECT resolved_at FROM agent_approvals WHERE approval_id = ?1), ?11)"));
  q.bind(1, p.approval_id).bind(2, p.run_id).bind(3, p.task_id).bind(4, p.title);
  q.bind(5, p.description).bind(6, p.status).bind(7, p.risk_level).bind(8, p.action_type);
  q.bind(9, p.payload_json).bind(10, now_ms).bind(11, owner);
  return q.run();
}

base::Result<std::optional<AgentApprovalRecord>> get_approval(base::Db& db,
                                                              const std::string& approval_id,
                                                              const std::string& owner) {
  // The row and its owner in one read; another account's row is refused before it is read.
  TESS_ASSIGN(base::Stmt q,
              db.prepare(select_sql(kOwnedApprovalCols, "WHERE approval_id = ?1 LIMIT 1")));
  q.bind(1, approval_id);
  return read_first(q, [&owner](base::Row& r) -> base::Result<AgentApprovalRecord> {
    if (r.opt_text(kApprovalOwnerCol) != owner) return base::err(kOtherAccount);
    return read_approval(r);
  });
}

base::Result<std::optional<AgentApprovalRecord>> resume_approval(base::Db& db,
                                                                 const ApprovalDecision& d,
                                                                 int64_t now_ms,
                                                                 const std::string& owner) {
  // The update touches only the owner's row; the read-back refuses another account's.
  std::optional<int64_t> resolved;
  if (is_final_decision(d.decision)) resolved = now_ms;
  TESS_ASSIGN(base::Stmt q, db.prepare("UPDATE agent_approvals SET status = ?3, "
                                       "decision_note = COALESCE(?4, decision_note), "
                                       "updated_at = ?5, "
                                       "resolved_at = COALESCE(?6, resolved_at) "
                                       "WHERE run_id = ?1 AND approval_id = ?2 AND owner_id IS ?7"));
  q.bind(1, d.run_id).bind(2, d.approval_id).bind(3, d.decision).bind(4, d.note);
  q.bind(5, now_ms).bind(6, resolved).bind(7, owner);
  TESS_TRY(q.run());
  // Read back by id alone: a call naming another run answers the approval unchanged.
  return get_approval(db, d.approval_id, owner);
}

base::Result<AgentToolGatewayResult> execute_tool(base::Db& db, const AgentToolGatewayRequest& r,
                                                  int64_t now_ms, const std::string& owner) {
  if (r.mode != "approval_read" && r.mode != "approval_write")
    return AgentToolGatewayResult{true, r.mode, std::nullopt};
  TESS_TRY(check_run_owner(db, r.run_id, owner));
  // The id is chosen and stored under one write lock, so two calls in the
  // same millisecond (in this or another connection) take different ids.
  TESS_ASSIGN(auto tx, base::Transaction::begin(db));
  int64_t ms = now_ms;
  std::string id;
  while (true) {
    id = "approval_" + std::to_string(ms) + "_" + r.task_id;
    TESS_ASSIGN(bool taken, approval_exists(db, id));
    if (!taken) break;
    ++ms;
  }
  AgentApprovalCreatePayload p{id,           r.run_id,      r.task_id,
                               r.title,      r.description, "pending",
                               r.risk_level, r.action_type, r.payload_json.value_or("{}")};
  TESS_TRY(upsert_approval(db, p, now_ms, owner));
  TESS_ASSIGN(auto stored, get_approval(db, id, owner));
  TESS_TRY(tx.commit());
  return AgentToolGatewayResult{true, r.mode, std::move(stored)};
}

base::Status upsert_session_grant(base::Db& db, const AgentSessionGrantUpsertPayload& p,
                                  int64_t now_ms, const std::string& owner) {
  {
    TESS_ASSIGN(base::Stmt held, db.prepare("SELECT owner_id FROM agent_session_grants "
                                            "WHERE session_id = ?1 AND device_id = ?2 "
                                            "AND grant_type = ?3"));
    held.bind(1, p.session_id).bind(2, p.device_id).bind(3, p.grant_type);
    TESS_TRY(owner_matches(held, owner));
  }
  // A grant stands on an approval of the same account.
  if (p.approval_id) TESS_TRY(check_approval_owner(db, *p.approval_id, owner));
  TESS_ASSIGN(base::Stmt q,
              db.prepare("INSERT INTO agent_session_grants (session_id, device_id, "
                             "device_name, grant_type, approval_id, payload_json, created_at, "
                             "updated_at, owner_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7, ?8) "
                             "ON CONFLICT(session_id, device_id, grant_type) DO UPDATE SET "
                             "device_name = COALESCE(excluded.device_name, device_name), "
                             "approval_id = COALESCE(excluded.approval_id, approval_id), "
                             "payload_json = COALESCE(excluded.payload_json, payload_json), "
                             "updated_at = excluded.updated_at"));
  q.bind(1, p.session_id).bind(2, p.device_id).bind(3, p.device_name).bind(4, p.grant_type);
  q.bind(5, p.approval_id).bind(6, p.payload_json).bind(7, now_ms).bind(8, owner);
  return q.run();
}

base::Result<std::optional<AgentSessionGrantRecord>> get_session_grant(
    base::Db& db, const std::string& session_id, const std::string& device_id,
    const std::string& grant_type, const std::string& owner) {
  TESS_ASSIGN(base::Stmt q, db.prepare(select_sql(kGrantCols,
                                                  "WHERE session_id = ?1 AND device_id = ?2 "
                                                  "AND grant_type = ?3 AND owner_id IS ?4 LIMIT 1")));
  q.bind(1, session_id).bind(2, device_id).bind(3, grant_type).bind(4, owner);
  return read_first(q, read_grant);
}

base::Result<std::optional<AgentRunDetail>> run_detail(base::Db& db, const std::string& run_id,
                                                       const std::string& owner) {
  // One read transaction: the five reads see the same snapshot while the
  // workbench keeps writing.
  TESS_ASSIGN(auto tx, base::Transaction::begin_read(db));
  AgentRunDetail d;
  {
    TESS_TRY(check_run_owner(db, run_id, owner));
    TESS_ASSIGN(base::Stmt q, db.prepare(select_sql(kRunCols, "WHERE run_id = ?1 LIMIT 1")));
    TESS_TRY(bind_single(q, run_id));
    TESS_ASSIGN(auto run, read_first(q, read_run));
    if (!run) return std::optional<AgentRunDetail>{};
    d.run = std::move(*run);
  }
  // Rows another account wrote under this run's id are not this run's.
  TESS_ASSIGN(d.steps, read_list<AgentStepRecord>(
                          db,
                          select_sql(kStepCols, "WHERE run_id = ?1 AND owner_id IS ?2 "
                                                "ORDER BY started_at ASC, id ASC"),
                          run_id, owner, read_step));
  TESS_ASSIGN(d.artifacts,
              read_list<AgentArtifactRecord>(
                  db, select_sql(kArtifactCols, "WHERE run_id = ?1 AND owner_id IS ?2 ORDER BY id ASC"),
                  run_id, owner, read_artifact));
  TESS_ASSIGN(d.approvals, read_list<AgentApprovalRecord>(
                               db,
                               select_sql(kApprovalCols, "WHERE run_id = ?1 AND owner_id IS ?2 "
                                                         "ORDER BY created_at ASC, rowid ASC"),
                               run_id, owner, read_approval));
  TESS_ASSIGN(d.session_grants, read_list<AgentSessionGrantRecord>(
                                    db,
                                    select_sql(kGrantCols, "WHERE session_id = ?1 AND owner_id IS ?2 "
                                                           "ORDER BY updated_at DESC, id DESC"),
                                    d.run.session_id, owner, read_grant));
  TESS_TRY(tx.commit());
  return std::optional<AgentRunDetail>(std::move(d));
}

}  // namespace memory
