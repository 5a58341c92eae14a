// The rows of memory.db as the commands answer them (snake_case keys, every
// key present, absent values as null) and the payloads the workbench sends
// (camelCase keys; objects or arrays in field order).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/record.h"

namespace memory {

// A confidence travels as a 32-bit float: read from any JSON number rounded
// to the nearest float, written as the shortest decimal that reads back as
// the same float ("1.0" for one), null when not finite.
struct Confidence {
  float value = 0.0f;
};

// Nearest float to `d`; beyond the float range it becomes an infinity
// (a plain cast would be undefined there).
float narrow_to_float(double d);

struct ConversationRecord {
  int64_t id = 0;
  std::string session_id;
  std::string role;
  std::string content;
  std::string model_provider;
  std::string knowledge_folders;
  std::string intent;
  int64_t timestamp = 0;
};
TESS_RECORD(ConversationRecord, "ConversationRecord", TESS_FIELD(id), TESS_FIELD(session_id),
            TESS_FIELD(role), TESS_FIELD(content), TESS_FIELD(model_provider),
            TESS_FIELD(knowledge_folders), TESS_FIELD(intent), TESS_FIELD(timestamp))

struct FactRecord {
  int64_t id = 0;
  std::string fact_key;
  std::string fact_value;
  std::string source;
  Confidence confidence;
  int64_t created_at = 0;
  int64_t updated_at = 0;
};

struct SessionSummaryRecord {
  int64_t id = 0;
  std::string session_id;
  std::string summary;
  int32_t message_count = 0;
  int64_t created_at = 0;
};
TESS_RECORD(SessionSummaryRecord, "SessionSummaryRecord", TESS_FIELD(id), TESS_FIELD(session_id),
            TESS_FIELD(summary), TESS_FIELD(message_count), TESS_FIELD(created_at))

struct AgentRunRecord {
  std::string run_id;
  std::string session_id;
  std::string query;
  std::string intent;
  std::string framework;
  std::string status;
  std::optional<std::string> summary;
  std::optional<std::string> diagnosis_json;
  std::optional<std::string> result_json;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  std::optional<int64_t> completed_at;
};
TESS_RECORD(AgentRunRecord, "AgentRunRecord", TESS_FIELD(run_id), TESS_FIELD(session_id),
            TESS_FIELD(query), TESS_FIELD(intent), TESS_FIELD(framework), TESS_FIELD(status),
            TESS_FIELD(summary), TESS_FIELD(diagnosis_json), TESS_FIELD(result_json),
            TESS_FIELD(created_at), TESS_FIELD(updated_at), TESS_FIELD(completed_at))

struct AgentStepRecord {
  int64_t id = 0;
  std::string run_id;
  std::string step_key;
  std::string title;
  std::string status;
  std::string tool_name;
  std::string risk_level;
  std::optional<std::string> agent_name;
  std::optional<std::string> step_kind;
  std::optional<std::string> approval_id;
  std::optional<std::string> depends_on;
  std::optional<int64_t> timeout_ms;
  std::optional<std::string> input_json;
  std::optional<std::string> output_json;
  std::optional<std::string> error_text;
  std::optional<std::string> evidence_refs;
  std::optional<std::string> artifact_ids;
  std::optional<int64_t> duration_ms;
  int64_t started_at = 0;
  std::optional<int64_t> completed_at;
};
TESS_RECORD(AgentStepRecord, "AgentStepRecord", TESS_FIELD(id), TESS_FIELD(run_id),
            TESS_FIELD(step_key), TESS_FIELD(title), TESS_FIELD(status), TESS_FIELD(tool_name),
            TESS_FIELD(risk_level), TESS_FIELD(agent_name), TESS_FIELD(step_kind),
            TESS_FIELD(approval_id), TESS_FIELD(depends_on), TESS_FIELD(timeout_ms),
            TESS_FIELD(input_json), TESS_FIELD(output_json), TESS_FIELD(error_text),
            TESS_FIELD(evidence_refs), TESS_FIELD(artifact_ids), TESS_FIELD(duration_ms),
            TESS_FIELD(started_at), TESS_FIELD(completed_at))

struct AgentArtifactRecord {
  int64_t id = 0;
  std::string run_id;
  std::string step_key;
  std::string artifact_type;
  std::string title;
  std::string content_json;
  int64_t created_at = 0;
};
TESS_RECORD(AgentArtifactRecord, "AgentArtifactRecord", TESS_FIELD(id), TESS_FIELD(run_id),
            TESS_FIELD(step_key), TESS_FIELD(artifact_type), TESS_FIELD(title),
            TESS_FIELD(content_json), TESS_FIELD(created_at))

struct AgentApprovalRecord {
  std::string approval_id;
  std::string run_id;
  std::string task_id;
  std::string title;
  std::string description;
  std::string status;
  std::string risk_level;
  std::string action_type;
  std::string payload_json;
  std::optional<std::string> decision_note;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  std::optional<int64_t> resolved_at;
};
TESS_RECORD(AgentApprovalRecord, "AgentApprovalRecord", TESS_FIELD(approval_id),
            TESS_FIELD(run_id), TESS_FIELD(task_id), TESS_FIELD(title), TESS_FIELD(description),
            TESS_FIELD(status), TESS_FIELD(risk_level), TESS_FIELD(action_type),
            TESS_FIELD(payload_json), TESS_FIELD(decision_note), TESS_FIELD(created_at),
            TESS_FIELD(updated_at), TESS_FIELD(resolved_at))

struct AgentSessionGrantRecord {
  int64_t id = 0;
  std::string session_id;
  std::string device_id;
  std::optional<std::string> device_name;
  std::string grant_type;
  std::optional<std::string> approval_id;
  std::optional<std::string> payload_json;
  int64_t created_at = 0;
  int64_t updated_at = 0;
};
TESS_RECORD(AgentSessionGrantRecord, "AgentSessionGrantRecord", TESS_FIELD(id),
            TESS_FIELD(session_id), TESS_FIELD(device_id), TESS_FIELD(device_name),
            TESS_FIELD(grant_type), TESS_FIELD(approval_id), TESS_FIELD(payload_json),
            TESS_FIELD(created_at), TESS_FIELD(updated_at))

struct AgentRunDetail {
  AgentRunRecord run;
  std::vector<AgentStepRecord> steps;
  std::vector<AgentArtifactRecord> artifacts;
  std::vector<AgentApprovalRecord> approvals;
  std::vector<AgentSessionGrantRecord> session_grants;
};
TESS_RECORD(AgentRunDetail, "AgentRunDetail", TESS_FIELD(run), TESS_FIELD(steps),
            TESS_FIELD(artifacts), TESS_FIELD(approvals), TESS_FIELD(session_grants))

struct AgentToolGatewayResult {
  bool ok = true;
  std::string mode;
  std::optional<AgentApprovalRecord> approval;
};
TESS_RECORD(AgentToolGatewayResult, "AgentToolGatewayResult", TESS_FIELD(ok), TESS_FIELD(mode),
            TESS_FIELD(approval))

// ---- payloads ----

struct AgentStepUpsertPayload {
  std::string run_id;
  std::string step_key;
  std::string title;
  std::string status;
  std::string tool_name;
  std::string risk_level;
  std::optional<std::string> agent_name;
  std::optional<std::string> step_kind;
  std::optional<std::string> approval_id;
  std::optional<std::string> depends_on;
  std::optional<int64_t> timeout_ms;
  std::optional<std::string> input_json;
  std::optional<std::string> output_json;
  std::optional<std::string> error_text;
  std::optional<std::string> evidence_refs;
  std::optional<std::string> artifact_ids;
  std::optional<int64_t> duration_ms;
  int64_t started_at = 0;
  std::optional<int64_t> completed_at;
};
TESS_RECORD(AgentStepUpsertPayload, "AgentStepUpsertPayload", TESS_FIELD_AS(run_id, "runId"),
            TESS_FIELD_AS(step_key, "stepKey"), TESS_FIELD_AS(title, "title"),
            TESS_FIELD_AS(status, "status"), TESS_FIELD_AS(tool_name, "toolName"),
            TESS_FIELD_AS(risk_level, "riskLevel"), TESS_FIELD_AS(agent_name, "agentName"),
            TESS_FIELD_AS(step_kind, "stepKind"), TESS_FIELD_AS(approval_id, "approvalId"),
            TESS_FIELD_AS(depends_on, "dependsOn"), TESS_FIELD_AS(timeout_ms, "timeoutMs"),
            TESS_FIELD_AS(input_json, "inputJson"), TESS_FIELD_AS(output_json, "outputJson"),
            TESS_FIELD_AS(error_text, "errorText"), TESS_FIELD_AS(evidence_refs, "evidenceRefs"),
            TESS_FIELD_AS(artifact_ids, "artifactIds"), TESS_FIELD_AS(duration_ms, "durationMs"),
            TESS_FIELD_AS(started_at, "startedAt"), TESS_FIELD_AS(completed_at, "completedAt"))

struct AgentArtifactCreatePayload {
  std::string run_id;
  std::string step_key;
  std::string artifact_type;
  std::string title;
  std::string content_json;
};
TESS_RECORD(AgentArtifactCreatePayload, "AgentArtifactCreatePayload",
            TESS_FIELD_AS(run_id, "runId"), TESS_FIELD_AS(step_key, "stepKey"),
            TESS_FIELD_AS(artifact_type, "artifactType"), TESS_FIELD_AS(title, "title"),
            TESS_FIELD_AS(content_json, "contentJson"))

struct AgentApprovalCreatePayload {
  std::string approval_id;
  std::string run_id;
  std::string task_id;
  std::string title;
  std::string description;
  std::string status;
  std::string risk_level;
  std::string action_type;
  std::string payload_json;
};
TESS_RECORD(AgentApprovalCreatePayload, "AgentApprovalCreatePayload",
            TESS_FIELD_AS(approval_id, "approvalId"), TESS_FIELD_AS(run_id, "runId"),
            TESS_FIELD_AS(task_id, "taskId"), TESS_FIELD_AS(title, "title"),
            TESS_FIELD_AS(description, "description"), TESS_FIELD_AS(status, "status"),
            TESS_FIELD_AS(risk_level, "riskLevel"), TESS_FIELD_AS(action_type, "actionType"),
            TESS_FIELD_AS(payload_json, "payloadJson"))

struct AgentToolGatewayRequest {
  std::string run_id;
  std::string task_id;
  std::string title;
  std::string description;
  std::string mode;
  std::string risk_level;
  std::string action_type;
  std::optional<std::string> payload_json;
};
TESS_RECORD(AgentToolGatewayRequest, "AgentToolGatewayRequest", TESS_FIELD_AS(run_id, "runId"),
            TESS_FIELD_AS(task_id, "taskId"), TESS_FIELD_AS(title, "title"),
            TESS_FIELD_AS(description, "description"), TESS_FIELD_AS(mode, "mode"),
            TESS_FIELD_AS(risk_level, "riskLevel"), TESS_FIELD_AS(action_type, "actionType"),
            TESS_FIELD_AS(payload_json, "payloadJson"))

struct AgentSessionGrantUpsertPayload {
  std::string session_id;
  std::string device_id;
  std::optional<std::string> device_name;
  std::string grant_type;
  std::optional<std::string> approval_id;
  std::optional<std::string> payload_json;
};
TESS_RECORD(AgentSessionGrantUpsertPayload, "AgentSessionGrantUpsertPayload",
            TESS_FIELD_AS(session_id, "sessionId"), TESS_FIELD_AS(device_id, "deviceId"),
            TESS_FIELD_AS(device_name, "deviceName"), TESS_FIELD_AS(grant_type, "grantType"),
            TESS_FIELD_AS(approval_id, "approvalId"), TESS_FIELD_AS(payload_json, "payloadJson"))

}  // namespace memory

namespace base {
template <>
struct JsonIo<memory::Confidence> {
  static Result<memory::Confidence> read(const Json& v, const ReadCtx& ctx);
  static Json write(const memory::Confidence& c);
};
}  // namespace base

namespace memory {
// Declared after the confidence's reader and writer, which the record uses.
TESS_RECORD(FactRecord, "FactRecord", TESS_FIELD(id), TESS_FIELD(fact_key), TESS_FIELD(fact_value),
            TESS_FIELD(source), TESS_FIELD(confidence), TESS_FIELD(created_at),
            TESS_FIELD(updated_at))
}  // namespace memory
