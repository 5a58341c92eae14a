// The records of enterprise-mode.json: the configuration with its two
// policies and its three lists (pairing codes, child nodes, approvals).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/record.h"

namespace enterprise {

inline constexpr uint16_t kDefaultMasterPort = 18765;

struct EnterprisePairingCode {
  std::string code;
  std::string createdAt;
  std::string expiresAt;
  std::optional<std::string> usedByNodeId;
  bool operator==(const EnterprisePairingCode&) const = default;
};
TESS_RECORD(EnterprisePairingCode, "EnterprisePairingCode", TESS_FIELD(code), TESS_FIELD(createdAt),
            TESS_FIELD(expiresAt), TESS_FIELD(usedByNodeId))

struct EnterpriseChildNode {
  std::string id;
  std::string nodeName;
  std::optional<std::string> machineFingerprint;
  std::string status;
  std::string createdAt;
  std::string updatedAt;
  std::optional<std::string> lastSeenAt;
  bool operator==(const EnterpriseChildNode&) const = default;
};
TESS_RECORD(EnterpriseChildNode, "EnterpriseChildNode", TESS_FIELD(id), TESS_FIELD(nodeName),
            TESS_FIELD(machineFingerprint), TESS_FIELD(status), TESS_FIELD(createdAt),
            TESS_FIELD(updatedAt), TESS_FIELD(lastSeenAt))

// `content` is the text whose SHA-256 is `requestKey`, kept so the console
// shows what it approves; older approvals have none.
struct BatchDeploymentApproval {
  std::string id;
  std::string requestKey;
  std::string nodeName;
  std::optional<std::string> username;
  std::string operation;
  uint64_t targetCount = 0;
  std::string summary;
  std::string status;
  std::string createdAt;
  std::string updatedAt;
  std::optional<std::string> content;
  bool operator==(const BatchDeploymentApproval&) const = default;
};
TESS_RECORD(BatchDeploymentApproval, "BatchDeploymentApproval", TESS_FIELD(id), TESS_FIELD(requestKey),
            TESS_FIELD(nodeName), TESS_FIELD(username), TESS_FIELD(operation), TESS_FIELD(targetCount),
            TESS_FIELD(summary), TESS_FIELD(status), TESS_FIELD(createdAt), TESS_FIELD(updatedAt),
            TESS_FIELD_DEFAULT(content))

struct EnterpriseSyncPolicy {
  bool devices = false;
  bool connectionTemplates = false;
  bool commandTemplates = false;
  bool ipam = false;
  bool ipamSources = false;
  bool appSettings = false;
};
TESS_RECORD(EnterpriseSyncPolicy, "EnterpriseSyncPolicy", TESS_FIELD(devices), TESS_FIELD(connectionTemplates),
            TESS_FIELD(commandTemplates), TESS_FIELD(ipam), TESS_FIELD(ipamSources), TESS_FIELD(appSettings))

struct EnterpriseApprovalPolicy {
  bool batchDeploymentRequiresMasterApproval = false;
};
TESS_RECORD(EnterpriseApprovalPolicy, "EnterpriseApprovalPolicy",
            TESS_FIELD(batchDeploymentRequiresMasterApproval))

struct EnterpriseModeConfig {
  std::optional<std::string> customerMode;
  std::optional<std::string> nodeRole;
  std::optional<uint16_t> masterPort;
  std::optional<std::string> masterAddress;
  std::optional<std::string> nodeName;
  std::optional<std::string> pairingCode;
  EnterpriseSyncPolicy syncPolicy;
  std::vector<EnterprisePairingCode> pairingCodes;
  std::vector<EnterpriseChildNode> childNodes;
  EnterpriseApprovalPolicy approvalPolicy;
  std::vector<BatchDeploymentApproval> batchDeploymentApprovals;
  std::optional<std::string> policyVersion;
  std::optional<std::string> lastSyncAt;
};
TESS_RECORD(EnterpriseModeConfig, "EnterpriseModeConfig", TESS_FIELD(customerMode), TESS_FIELD(nodeRole),
            TESS_FIELD(masterPort), TESS_FIELD(masterAddress), TESS_FIELD(nodeName), TESS_FIELD(pairingCode),
            TESS_FIELD(syncPolicy), TESS_FIELD(pairingCodes), TESS_FIELD(childNodes),
            TESS_FIELD(approvalPolicy), TESS_FIELD_DEFAULT(batchDeploymentApprovals),
            TESS_FIELD(policyVersion), TESS_FIELD(lastSyncAt))

// What the loader gives when nothing usable is stored.
EnterpriseModeConfig default_config();

// customerMode "enterprise" and nodeRole "master", exactly.
bool is_master(const EnterpriseModeConfig& config);
// Some entry of that exact name has the status "approved".
bool is_approved_child(const EnterpriseModeConfig& config, const std::string& node_name);

}  // namespace enterprise
