// A child's side of its master: pairing (the key agreement and the keys kept
// in a file only the core writes) and the signed requests whose answers it
// checks and whose sealed texts it opens. The page never holds the keys.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "accounts/offline.h"
#include "base/json.h"
#include "base/result.h"
#include "enterprise/records.h"

namespace command {
class AppHandle;
}

namespace enterprise {

// The answer while the child already has as many requests to the master on
// their way as it lets wait (a master that does not answer holds their
// sockets until they time out).
inline constexpr const char* kMasterBusy = "向企业主控的请求过多，请稍后再试。";

// The master refuses a node it has not approved with kNotApprovedText; a
// child that had been approved (a verified answer of this master under this
// binding) was revoked, and says so.
inline constexpr const char* kNotApprovedText = "该子客户端尚未被主控批准。";
inline constexpr const char* kRevokedText =
    "主控已撤销对本子客户端的批准，主控账号无法再在本机登录或同步。请联系主控管理员在“子客户端审批”中重新批准本节点。";

// Only the core writes it; its presence makes this installation a child.
inline constexpr const char* kChildKeysFileName = accounts::kChildBindingFileName;

struct ChildBinding {
  std::string masterAddress;
  std::string nodeName;
  std::string auth;  // raw key bytes
  std::string seal;
};
// Nothing when this installation has not paired.
base::Result<std::optional<ChildBinding>> load_child_binding(command::AppHandle& app);

// The master's answer, through `done` once: {status, body}. Keys are kept
// only when it pairs. A master that cannot be reached fails with
// "无法连接企业主控: …". No thread waits for the master.
void child_pair(command::AppHandle& app, const std::string& master_address, const std::string& node_name,
                const std::string& pairing_code, std::function<void(base::Result<base::Json>)> done);

// The core's road (for the deployment gate): one signed request of the
// bound child (a login the master accepts, as verified here, becomes this
// process's session, with an offline verifier kept by the core): POST
// "/api/auth/login" and "/api/batch-approvals/request" with a JSON object,
// GET "/api/sync/data" and "/api/sync/policy". The core fills in the node
// name, seals the password, checks the master's signature and opens the
// snapshot's sealed texts. The answer, {status, body}, comes through `done`
// once, on the blocking pool (or at once when the request is refused before
// it is sent); no thread waits for the master.
void child_request(command::AppHandle& app, const std::string& path, const base::Json& body,
                   std::function<void(base::Result<base::Json>)> done);

// The page's road to the master (enterprise_child_request): signed out only
// the sign-in; the sync and the approval requests only for a session the
// core installed from the master's sign-in (see accounts/offline.h), with
// the snapshot's secrets as that session may read them. A sync's sections
// whose stores the core keeps are written by the core before the page is
// answered (see enterprise/sync_apply.h); the answer's body says which in
// `applied`.
inline constexpr const char* kChildSignInFirst = "请先使用主控账号登录本机，再同步数据或申请审批。";
// The answer comes through `done`, once; no thread waits for the master.
void page_child_request(command::AppHandle& app, const std::string& path, const base::Json& body,
                        std::function<void(base::Result<base::Json>)> done);

// Each section's secrets open to the right that reads them on this
// installation (device.read for the devices and connection templates,
// ipam.sync for the data sources, settings.manage for the notification
// channels); without it they read "***", as the core's own commands show
// them. Secrets outside the known sections always read "***".
base::Json snapshot_for_permissions(base::Json snapshot, const std::vector<std::string>& permissions);

// The master's approval policy as its last signed answer gave it (kept in a
// file only the core writes); nothing before the first such answer.
inline constexpr const char* kChildPolicyFileName = "enterprise-child-policy.json";
base::Result<std::optional<EnterpriseApprovalPolicy>> kept_master_policy(command::AppHandle& app);

// Uses up the master's approval of a deployment as its run starts (signed;
// the page has no road to it). The answer, {status, body}, through `done`
// as child_request gives it.
void child_consume_approval(command::AppHandle& app, const std::string& request_key,
                            std::function<void(base::Result<base::Json>)> done);

// enterprise_set_mode: the usage mode and node role (nullopt clears), kept
// in enterprise-mode.json under the configuration's lock; the store plug-in
// refuses the page's own writes to them. Leaving the child role unbinds:
// the keys and the kept sign-ins go, and whoever the master signed in is
// signed out. Answers {customerMode, nodeRole}.
base::Result<base::Json> set_enterprise_mode(command::AppHandle& app, const std::optional<std::string>& customer_mode,
                                             const std::optional<std::string>& node_role);

}  // namespace enterprise
