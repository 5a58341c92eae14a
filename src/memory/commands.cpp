#include "memory/commands.h"

#include <variant>

#include "accounts/guard.h"
#include "command/command_registry.h"
#include "base/ids.h"
#include "memory/agent.h"
#include "memory/chat.h"
#include "memory/gate.h"
#include "memory/store.h"

namespace memory {

namespace {
using base::Result;
using base::Status;
using std::optional;
using std::string;

// The account a call's records belong to: the signed-in user.
Result<string> caller() {
  TESS_ASSIGN(auto who, accounts::signed_in_session());
  return who.user_id;
}
}  // namespace

void register_commands(command::CommandRegistry& r) {
  // ---- conversations, facts, summaries (unix seconds) ----
  r.add("memory_insert_conversation",
        [](command::Ctx& ctx, string session_id, string role, string content, string model_provider,
           string knowledge_folders, string intent) -> Result<int64_t> {
          TESS_ASSIGN(string owner, caller());
          TESS_ASSIGN(auto db, open_memory_db(ctx.app()));
          return insert_conversation(db,
                                     NewMessage{std::move(session_id), std::move(role),
                                                std::move(content), std::move(model_provider),
                                                std::move(knowledge_folders), std::move(intent)},
                                     base::unix_seconds(), owner);
        });
  r.add("memory_get_conversation_history",
        [](command::Ctx& ctx, string session_id,
           optional<int32_t> limit) -> Result<std::vector<ConversationRecord>> {
          TESS_ASSIGN(string owner, caller());
          TESS_ASSIGN(auto db, open_memory_db(ctx.app()));
          return conversation_history(db, session_id, limit, owner);
        });
  r.add("memory_get_conversation_count", [](command::Ctx& ctx, string session_id) -> Result<int32_t> {
    TESS_ASSIGN(string owner, caller());
    TESS_ASSIGN(auto db, open_memory_db(ctx.app()));
    return conversation_count(db, session_id, owner);
  });
  r.add("memory_upsert_fact", [](command::Ctx& ctx, string key, string value, string source,
                                 Confidence confidence) -> Status {
    TESS_ASSIGN(auto db, open_memory_db(ctx.app()));
    return upsert_fact(db, key, value, source, confidence.value, base::unix_seconds());
  });
  r.add("memory_get_fact", [](command::Ctx& ctx, string key) -> Result<optional<FactRecord>> {
    TESS_ASSIGN(auto db, open_memory_db(ctx.app()));
    return get_fact(db, key);
  });
  r.add("memory_get_all_facts", [](command::Ctx& ctx) -> Result<std::vector<FactRecord>> {
    TESS_ASSIGN(auto db, open_memory_db(ctx.app()));
    return all_facts(db);
  });
  r.add("memory_delete_fact", [](command::Ctx& ctx, string key) -> Status {
    TESS_ASSIGN(auto db, open_memory_db(ctx.app()));
    return delete_fact(db, key);
  });
  r.add("memory_insert_session_summary",
        [](command::Ctx& ctx, string session_id, string summary,
           int32_t message_count) -> Result<int64_t> {
          TESS_ASSIGN(string owner, caller());
          TESS_ASSIGN(auto db, open_memory_db(ctx.app()));
          return insert_session_summary(db, session_id, summary, message_count,
                                        base::unix_seconds(), owner);
        });
  r.add("memory_get_session_summary",
        [](command::Ctx& ctx, string session_id) -> Result<optional<SessionSummaryRecord>> {
          TESS_ASSIGN(string owner, caller());
          TESS_ASSIGN(auto db, open_memory_db(ctx.app()));
          return latest_session_summary(db, session_id, owner);
        });

  // ---- agent runs (unix milliseconds) ----
  r.add("agent_create_run", [](command::Ctx& ctx, string run_id, string session_id, string query,
                               string intent, string framework, string status) -> Status {
    TESS_ASSIGN(string owner, caller());
    TESS_ASSIGN(auto db, open_memory_db(ctx.app()));
    return create_run(db,
                      NewRun{std::move(run_id), std::move(session_id), std::move(query),
                             std::move(intent), std::move(framework), std::move(status)},
                      base::unix_millis(), owner);
  });
  r.add("agent_update_run",
        [](command::Ctx& ctx, string run_id, string status, optional<string> summary,
           optional<string> diagnosis_json, optional<string> result_json) -> Status {
          TESS_ASSIGN(string owner, caller());
          TESS_ASSIGN(auto db, open_memory_db(ctx.app()));
          return update_run(db,
                            RunUpdate{std::move(run_id), std::move(status), std::move(summary),
                                      std::move(diagnosis_json), std::move(result_json)},
                            base::unix_millis(), owner);
        });
  r.add("agent_cancel_run", [](command::Ctx& ctx, string run_id) -> Status {
    TESS_ASSIGN(string owner, caller());
    TESS_ASSIGN(auto db, open_memory_db(ctx.app()));
    return cancel_run(db, run_id, base::unix_millis(), owner);
  });
  r.add("agent_upsert_step", [](command::Ctx& ctx, AgentStepUpsertPayload payload) -> Status {
    TESS_ASSIGN(string owner, caller());
    TESS_ASSIGN(auto db, open_memory_db(ctx.app()));
    return upsert_step(db, payload, owner);
  });
  r.add("agent_insert_artifact",
        [](command::Ctx& ctx, AgentArtifactCreatePayload payload) -> Result<int64_t> {
          TESS_ASSIGN(string owner, caller());
          TESS_ASSIGN(auto db, open_memory_db(ctx.app()));
          return insert_artifact(db, payload, base::unix_millis(), owner);
        });
  r.add("agent_create_approval", [](command::Ctx& ctx, AgentApprovalCreatePayload payload) -> Status {
    TESS_ASSIGN(string owner, caller());
    TESS_ASSIGN(auto db, open_memory_db(ctx.app()));
    // Checked and stored in one transaction: a decision cannot land between them.
    TESS_ASSIGN(auto tx, base::Transaction::begin(db));
    TESS_TRY(check_approval_write(db, payload, owner));
    TESS_TRY(upsert_approval(db, payload, base::unix_millis(), owner));
    return tx.commit();
  });
  r.add("agent_resume_approval",
        [](command::Ctx& ctx, string run_id, string approval_id, string decision,
           optional<string> note) -> Result<optional<AgentApprovalRecord>> {
          TESS_ASSIGN(string owner, caller());
          TESS_ASSIGN(auto db, open_memory_db(ctx.app()));
          // An approval is decided once: a second answer would change what already ran.
          TESS_ASSIGN(auto tx, base::Transaction::begin(db));
          TESS_ASSIGN(auto current, get_approval(db, approval_id, owner));
          if (current && current->run_id == run_id && current->status != decision &&
              (current->status == "approved" || current->status == "rejected" ||
               current->status == "cancelled"))
            return base::err("该审批已处理（" + current->status + "），不能再次决定。");
          TESS_ASSIGN(auto decided, resume_approval(db,
                                                    ApprovalDecision{std::move(run_id), std::move(approval_id),
                                                                     std::move(decision), std::move(note)},
                                                    base::unix_millis(), owner));
          TESS_TRY(tx.commit());
          return decided;
        });
  r.add("agent_execute_tool",
        [](command::Ctx& ctx, AgentToolGatewayRequest payload) -> Result<AgentToolGatewayResult> {
          TESS_ASSIGN(string owner, caller());
          // Opened for every mode: a store that cannot be opened fails any call.
          TESS_ASSIGN(auto db, open_memory_db(ctx.app()));
          if (payload.payload_json) TESS_TRY(check_live_read_payload(payload.action_type, *payload.payload_json));
          return execute_tool(db, payload, base::unix_millis(), owner);
        });
  r.add("agent_upsert_session_grant",
        [](command::Ctx& ctx, AgentSessionGrantUpsertPayload payload) -> Status {
          TESS_ASSIGN(string owner, caller());
          TESS_ASSIGN(auto db, open_memory_db(ctx.app()));
          return upsert_session_grant(db, payload, base::unix_millis(), owner);
        });
  r.add("agent_get_session_grant",
        [](command::Ctx& ctx, string session_id, string device_id,
           string grant_type) -> Result<optional<AgentSessionGrantRecord>> {
          TESS_ASSIGN(string owner, caller());
          TESS_ASSIGN(auto db, open_memory_db(ctx.app()));
          TESS_ASSIGN(auto grant, get_session_grant(db, session_id, device_id, grant_type, owner));
          // An expired grant answers as none: the session asks again.
          if (grant && !grant_is_live(grant->updated_at, base::unix_millis()))
            return optional<AgentSessionGrantRecord>{};
          return grant;
        });
  r.add("agent_delete_session_grants", [](command::Ctx& ctx, string session_id) -> Status {
    TESS_ASSIGN(string owner, caller());
    TESS_ASSIGN(auto db, open_memory_db(ctx.app()));
    return delete_session_grants(db, session_id, owner);
  });
  r.add("agent_authorize_live_read", [](command::Ctx& ctx, LiveReadRequest payload) -> Result<bool> {
    TESS_ASSIGN(string owner, caller());
    TESS_ASSIGN(auto db, open_memory_db(ctx.app()));
    TESS_TRY(authorize_live_read(db, payload, base::unix_millis(), owner));
    return true;
  });
  r.add("agent_get_run_detail",
        [](command::Ctx& ctx, string run_id) -> Result<optional<AgentRunDetail>> {
          TESS_ASSIGN(string owner, caller());
          TESS_ASSIGN(auto db, open_memory_db(ctx.app()));
          return run_detail(db, run_id, owner);
        });
}

}  // namespace memory
