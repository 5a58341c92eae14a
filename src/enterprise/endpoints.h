// The master's routes: health, sync policy and data, remote login, pairing
// registration and batch-approval requests; and the published snapshot.
#pragma once

#include <string>

#include "base/json.h"
#include "base/result.h"
#include "enterprise/http.h"

namespace command {
class AppHandle;
}

namespace enterprise {

// The complete answer text of one request.
std::string route_master_request(command::AppHandle& app, const MasterRequest& request);

// Replaces the snapshot the sync-data endpoint serves (kept in memory only).
base::Status publish_sync_snapshot(command::AppHandle& app, const base::Json& snapshot);

// Limits of the endpoints that check secrets: failures per key and window.
inline constexpr int kMaxFailures = 5;
inline constexpr int kFailureWindowSeconds = 300;
inline constexpr int kMaxConcurrentLogins = 4;

// Lower-case hex SHA-256 of a text.
std::string sha256_hex(std::string_view text);

}  // namespace enterprise
