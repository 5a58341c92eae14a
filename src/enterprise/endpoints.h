// The master's routes: health, sync policy and data, remote login, pairing
// registration and batch-approval requests; and the published snapshot.
#pragma once

#include <chrono>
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

// How long the transport waits before routing the request: a sign-in for an
// account that recently failed is slowed (nothing for other requests).
std::chrono::milliseconds delay_before(command::AppHandle& app, const MasterRequest& request);

inline constexpr int kMaxConcurrentLogins = 4;
// What one child may leave waiting for the administrator.
inline constexpr size_t kMaxPendingApprovalsPerNode = 12;
inline constexpr size_t kMaxApprovalContentBytes = 256 * 1024;
inline constexpr size_t kMaxApprovalSummaryBytes = 2048;
// Decided approvals are dropped once unchanged this long.
inline constexpr int kDecidedApprovalDays = 30;
// Longest pairing code and node name that are looked at.
inline constexpr size_t kMaxPairingCodeBytes = 16;
inline constexpr size_t kMaxNodeNameBytes = 128;

// The state of an approval whose run has started (it covers one run).
inline constexpr const char* kConsumed = "consumed";

// Lower-case hex SHA-256 of a text.
std::string sha256_hex(std::string_view text);

}  // namespace enterprise
