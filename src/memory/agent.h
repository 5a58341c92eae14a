// The durable record of agent runs in memory.db: runs, steps, artifacts,
// approvals (with the tool gateway) and per-session device grants, and the
// whole-run read-out. Times are unix milliseconds passed by the caller.
//
// These rows record what the workbench decided; nothing here is a
// permission check. Each row belongs to the account that wrote it (`owner`,
// the signed-in user's id; "" for callers without one, such as tests): a
// write to another account's run, step, approval or grant is refused with
// kOtherAccount, and reads answer only the owner's rows. Rows written before
// records had owners belong to no account.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "base/sqlite.h"
#include "memory/records.h"

namespace memory {

inline constexpr const char* kOtherAccount = "该记录属于其他账号，无法访问。";

struct NewRun {
  std::string run_id;
  std::string session_id;
  std::string query;
  std::string intent;
  std::string framework;
  std::string status;
};

struct RunUpdate {
  std::string run_id;
  std::string status;
  std::optional<std::string> summary;
  std::optional<std::string> diagnosis_json;
  std::optional<std::string> result_json;
};

// Creates the run or replaces it whole: a re-created run keeps only its
// `created_at`; summary, diagnosis, result and completion time are cleared.
base::Status create_run(base::Db& db, const NewRun& run, int64_t now_ms, const std::string& owner = "");
// Sets the status and the given texts; a final status ("failed",
// "completed", "cancelled") stamps `completed_at`. An unknown id changes nothing.
base::Status update_run(base::Db& db, const RunUpdate& u, int64_t now_ms, const std::string& owner = "");
base::Status cancel_run(base::Db& db, const std::string& run_id, int64_t now_ms,
                        const std::string& owner = "");

// Inserts the step or updates the one with the same run and key: the four
// required texts are replaced, optional values only where given, and
// `id` and `started_at` stay.
base::Status upsert_step(base::Db& db, const AgentStepUpsertPayload& p, const std::string& owner = "");

// Returns the new artifact's row id.
base::Result<int64_t> insert_artifact(base::Db& db, const AgentArtifactCreatePayload& p,
                                      int64_t now_ms, const std::string& owner = "");

// Stores the approval whole; an existing id keeps its note, creation and
// resolution times.
base::Status upsert_approval(base::Db& db, const AgentApprovalCreatePayload& p, int64_t now_ms,
                             const std::string& owner = "");
// The owner's approval with that id; another account's is kOtherAccount.
base::Result<std::optional<AgentApprovalRecord>> get_approval(base::Db& db,
                                                              const std::string& approval_id,
                                                              const std::string& owner = "");

struct ApprovalDecision {
  std::string run_id;
  std::string approval_id;
  std::string decision;
  std::optional<std::string> note;
};
// Records the decision on the approval of that run ("approved", "rejected"
// and "cancelled" stamp `resolved_at`) and answers the approval by id alone.
base::Result<std::optional<AgentApprovalRecord>> resume_approval(base::Db& db,
                                                                 const ApprovalDecision& d,
                                                                 int64_t now_ms,
                                                                 const std::string& owner = "");

// The tool gateway: "approval_read" and "approval_write" (exactly) become a
// pending approval "approval_{ms}_{taskId}"; an id already taken moves on to
// the next millisecond, so no approval replaces another. Other modes pass.
base::Result<AgentToolGatewayResult> execute_tool(base::Db& db, const AgentToolGatewayRequest& r,
                                                  int64_t now_ms, const std::string& owner = "");

base::Status upsert_session_grant(base::Db& db, const AgentSessionGrantUpsertPayload& p,
                                  int64_t now_ms, const std::string& owner = "");
// The owner's grant; another account's answers as none.
base::Result<std::optional<AgentSessionGrantRecord>> get_session_grant(
    base::Db& db, const std::string& session_id, const std::string& device_id,
    const std::string& grant_type, const std::string& owner = "");

// The run with its steps, artifacts, approvals and its session's grants, read
// in one read transaction; none when the run does not exist, kOtherAccount
// when it is another account's.
base::Result<std::optional<AgentRunDetail>> run_detail(base::Db& db, const std::string& run_id,
                                                       const std::string& owner = "");

// Nothing when the run is the owner's or does not exist, else kOtherAccount.
base::Status check_run_owner(base::Db& db, const std::string& run_id, const std::string& owner);

}  // namespace memory
