// The core's side of the workbench's live reads: a gated read runs only when
// an approval decided "approved" by a signed-in user lists exactly these
// commands for this device, or when an unexpired session grant born of such
// an approval covers the device and lists each command (key and text); and
// only read-only commands pass, whatever was approved.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/record.h"
#include "base/result.h"
#include "base/sqlite.h"
#include "memory/records.h"

namespace memory {

inline constexpr const char* kLiveReadGrant = "diagnostic_live_read";
// A grant spares the question for one working day, then the session asks again.
inline constexpr int64_t kGrantLifetimeMs = 8LL * 60 * 60 * 1000;

struct LiveReadCommand {
  std::string key;
  std::string command;
};
TESS_RECORD(LiveReadCommand, "LiveReadCommand", TESS_FIELD_AS(key, "key"),
            TESS_FIELD_AS(command, "command"))

struct LiveReadRequest {
  std::string session_id;
  std::string device_id;
  std::optional<std::string> approval_id;
  std::vector<LiveReadCommand> commands;
};
TESS_RECORD(LiveReadRequest, "LiveReadRequest", TESS_FIELD_AS(session_id, "sessionId"),
            TESS_FIELD_AS(device_id, "deviceId"), TESS_FIELD_AS(approval_id, "approvalId"),
            TESS_FIELD_AS(commands, "commands"))

// One line of printable characters that only shows state: a Linux server's
// read exactly as the device catalogue writes it, or a network CLI's read
// (show, display, dis, get) piped only into output filters; no redirection,
// second command, substitution or control character. Nothing when it only
// reads, else why not.
base::Status check_read_command(std::string_view command);
bool is_read_only_command(std::string_view command);

// Nothing when the read may run, else the refusal's text. Only the owner's
// approvals and grants count.
base::Status authorize_live_read(base::Db& db, const LiveReadRequest& r, int64_t now_ms,
                                 const std::string& owner = "");

// Whether a grant read back is still within its lifetime.
bool grant_is_live(int64_t updated_at_ms, int64_t now_ms);

// Whether an approval may be stored (created or, while pending, corrected):
// a decided one is never rewritten, and a live-read approval lists only
// read-only commands. Nothing when it may, else the refusal's text.
base::Status check_approval_write(base::Db& db, const AgentApprovalCreatePayload& p,
                                  const std::string& owner = "");

// Whether a live-read approval's content (from any road that stores one)
// lists only read-only commands; other action types pass.
base::Status check_live_read_payload(const std::string& action_type, const std::string& payload_json);

// Removes the owner's grants of a chat session that is deleted or ended.
base::Status delete_session_grants(base::Db& db, const std::string& session_id,
                                   const std::string& owner = "");

}  // namespace memory
