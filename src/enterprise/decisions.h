// The master's trust decisions, made by its console's commands: pairing
// codes, the children's and the deployment requests' approvals, the
// policies. Each is one locked read-change-write of enterprise-mode.json.
#pragma once

#include <string>

#include "base/json.h"
#include "base/result.h"
#include "enterprise/records.h"

namespace command {
class AppHandle;
}

namespace enterprise {

inline constexpr size_t kMaxPairingCodes = 10;
inline constexpr int kPairingCodeMinutes = 30;

// A new code at the front of the list, before the stored active codes (at
// most kMaxPairingCodes in all); used and expired codes are dropped.
base::Result<EnterprisePairingCode> create_pairing_code(command::AppHandle& app);
// Removes every code of that text.
base::Status delete_pairing_code(command::AppHandle& app, const std::string& code);

// `decision` is "approved" or "rejected"; the entry with its new status.
base::Result<EnterpriseChildNode> decide_node(command::AppHandle& app, const std::string& node_id,
                                              const std::string& decision);
base::Result<BatchDeploymentApproval> decide_batch_approval(command::AppHandle& app, const std::string& approval_id,
                                                            const std::string& decision);

struct SavedPolicies {
  EnterpriseSyncPolicy syncPolicy;
  EnterpriseApprovalPolicy approvalPolicy;
};
TESS_RECORD(SavedPolicies, "SavedPolicies", TESS_FIELD(syncPolicy), TESS_FIELD(approvalPolicy))

base::Result<SavedPolicies> save_policies(command::AppHandle& app, const EnterpriseSyncPolicy& sync,
                                          const EnterpriseApprovalPolicy& approval);

// Six characters of 0-9 and A-Z from the system's random source.
base::Result<std::string> random_pairing_code();

}  // namespace enterprise
