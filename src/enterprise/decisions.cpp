#include "enterprise/decisions.h"
#include "enterprise/endpoints.h"

#include <algorithm>

#include "base/ids.h"
#include "enterprise/config.h"
#include "enterprise/time.h"

namespace enterprise {

namespace {

constexpr const char* kNotMaster = "当前节点不是企业主控。";

base::Status check_decision(const std::string& decision) {
  if (decision == "approved" || decision == "rejected") return {};
  return base::err("审批决定只能是 approved 或 rejected，收到: " + decision.substr(0, 32));
}

bool is_active(const EnterprisePairingCode& code, int64_t now_ns) {
  if (code.usedByNodeId && !code.usedByNodeId->empty()) return false;
  auto expires = parse_rfc3339(code.expiresAt);
  return expires && *expires > now_ns;
}

// Runs `change` on the stored master record under the lock and saves it
// when it answers no error.
base::Status change_master(command::AppHandle& app, const std::function<base::Status(EnterpriseModeConfig&)>& change) {
  base::Status outcome;
  auto saved = update_enterprise_config(app, [&](EnterpriseModeConfig& c, NodeSecrets&) {
    if (!is_master(c)) {
      outcome = base::err(kNotMaster);
      return false;
    }
    outcome = change(c);
    return outcome.ok();
  });
  if (!saved.ok()) return saved;
  return outcome;
}

}  // namespace

base::Result<std::string> random_pairing_code() {
  static constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string code;
  while (code.size() < 6) {
    TESS_ASSIGN(auto bytes, base::os_random_bytes(16));
    // 252 = 7 * 36: larger bytes would favour the first letters.
    for (unsigned char b : bytes)
      if (b < 252 && code.size() < 6) code += kAlphabet[b % 36];
  }
  return code;
}

base::Result<EnterprisePairingCode> create_pairing_code(command::AppHandle& app) {
  EnterprisePairingCode fresh;
  TESS_TRY(change_master(app, [&](EnterpriseModeConfig& c) -> base::Status {
    const int64_t now = now_unix_nanos();
    std::vector<EnterprisePairingCode> kept;
    for (auto& p : c.pairingCodes)
      if (is_active(p, now)) kept.push_back(std::move(p));
    // A code that an active one already has would pair either child.
    for (int tries = 0;; ++tries) {
      TESS_ASSIGN(fresh.code, random_pairing_code());
      if (std::none_of(kept.begin(), kept.end(), [&](const auto& p) { return p.code == fresh.code; })) break;
      if (tries > 16) return base::err("无法生成配对码。");
    }
    fresh.createdAt = rfc3339_text(now);
    fresh.expiresAt = rfc3339_text(now + int64_t(kPairingCodeMinutes) * 60 * 1000000000);
    kept.insert(kept.begin(), fresh);
    if (kept.size() > kMaxPairingCodes) kept.resize(kMaxPairingCodes);
    c.pairingCodes = std::move(kept);
    return {};
  }));
  return fresh;
}

base::Status delete_pairing_code(command::AppHandle& app, const std::string& code) {
  return change_master(app, [&](EnterpriseModeConfig& c) -> base::Status {
    std::erase_if(c.pairingCodes, [&](const EnterprisePairingCode& p) { return p.code == code; });
    return {};
  });
}

base::Result<EnterpriseChildNode> decide_node(command::AppHandle& app, const std::string& node_id,
                                              const std::string& decision) {
  TESS_TRY(check_decision(decision));
  EnterpriseChildNode decided;
  TESS_TRY(change_master(app, [&](EnterpriseModeConfig& c) -> base::Status {
    for (auto& n : c.childNodes) {
      if (n.id != node_id) continue;
      n.status = decision;
      n.updatedAt = rfc3339_now_text();
      decided = n;
      return {};
    }
    return base::err("未找到该子客户端: " + node_id.substr(0, 64));
  }));
  return decided;
}

base::Result<BatchDeploymentApproval> decide_batch_approval(command::AppHandle& app, const std::string& approval_id,
                                                            const std::string& decision) {
  TESS_TRY(check_decision(decision));
  BatchDeploymentApproval decided;
  TESS_TRY(change_master(app, [&](EnterpriseModeConfig& c) -> base::Status {
    for (auto& a : c.batchDeploymentApprovals) {
      if (a.id != approval_id) continue;
      // A used approval has run; the same deployment again is a new request.
      if (a.status == kConsumed) return base::err("该批量部署审批已用于一次执行，不能再次决定。");
      // Approved is only what the console could show whole: the content that
      // makes the key, and who asked (entries stored before this was asked
      // can still be rejected).
      if (decision == "approved" &&
          (!a.content || a.content->empty() || sha256_hex(*a.content) != a.requestKey || !a.username ||
           a.username->empty()))
        return base::err("该批量部署申请未附带可核对的审批内容或申请人，只能拒绝，不能批准。");
      a.status = decision;
      a.updatedAt = rfc3339_now_text();
      decided = a;
      return {};
    }
    return base::err("未找到该批量部署审批申请: " + approval_id.substr(0, 64));
  }));
  return decided;
}

base::Result<SavedPolicies> save_policies(command::AppHandle& app, const EnterpriseSyncPolicy& sync,
                                          const EnterpriseApprovalPolicy& approval) {
  TESS_TRY(change_master(app, [&](EnterpriseModeConfig& c) -> base::Status {
    c.syncPolicy = sync;
    c.approvalPolicy = approval;
    return {};
  }));
  return SavedPolicies{sync, approval};
}

}  // namespace enterprise
