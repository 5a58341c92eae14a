#include "enterprise/commands.h"

#include <functional>
#include <memory>
#include <optional>

#include "accounts/guard.h"
#include "command/command_registry.h"
#include "command/pending_answer.h"
#include "enterprise/child.h"
#include "enterprise/config.h"
#include "enterprise/decisions.h"
#include "enterprise/deployment_gate.h"
#include "enterprise/endpoints.h"
#include "enterprise/server.h"

namespace enterprise {

namespace {

// The master's answer, when it comes, as the call's answer.
std::function<void(base::Result<base::Json>)> settles(std::shared_ptr<command::PendingAnswer> pending) {
  return [pending = std::move(pending)](base::Result<base::Json> r) {
    pending->settle(r.ok() ? command::Answer::success(std::move(r).value()) : command::Answer::failure(r.error()));
  };
}

}  // namespace

void register_commands(command::CommandRegistry& r) {
  // The page reaches the configuration file through the store plug-in only
  // under the core's lock and rules; the keys' files not at all.
  // Its pairing codes (and a child's own code and node secret) only for the console's
  // administrator: signed out, or without settings.manage, they read masked.
  r.guard_store_file(kConfigFileName,
                     {{},
                      [](command::AppHandle& app, const command::StoreWrite& change) {
                        return write_from_page(app, change);
                      },
                      [](command::AppHandle& app, base::Json file) {
                        if (accounts::require_setup_or_permission(app, "settings.manage", false).ok()) return file;
                        return masked_config_secrets(std::move(file));
                      }});
  // (The child's sessions file is the accounts area's; it holds verifiers.)
  // Every batch deployment asks the master first when its policy says so.
  r.set_deployment_gate(check_deployment_run);
  for (const char* keys : {kSecretsFileName, kChildKeysFileName, kChildPolicyFileName, "enterprise-child-sessions.json"})
    r.guard_store_file(keys, {"此文件只能由程序核心读写: " + std::string(keys), {}});

  // The master's trust decisions: its console's administrator only.
  r.add("enterprise_control_create_pairing_code", [](command::Ctx& ctx) -> base::Result<EnterprisePairingCode> {
    TESS_ASSIGN(auto code, create_pairing_code(ctx.app()));
    (void)accounts::write_audit_log(ctx, "system", "enterprise.pairing_code_created", "enterprise",
                                    base::Json{{"expiresAt", code.expiresAt}});
    return code;
  });
  r.add("enterprise_control_delete_pairing_code", [](command::Ctx& ctx, std::string code) -> base::Status {
    TESS_TRY(delete_pairing_code(ctx.app(), code));
    (void)accounts::write_audit_log(ctx, "system", "enterprise.pairing_code_deleted", "enterprise", base::Json::object());
    return {};
  });
  r.add("enterprise_control_decide_node",
        [](command::Ctx& ctx, std::string nodeId, std::string decision) -> base::Result<EnterpriseChildNode> {
          TESS_ASSIGN(auto node, decide_node(ctx.app(), nodeId, decision));
          (void)accounts::write_audit_log(ctx, "system", "enterprise.node_decided", "enterprise",
                                          base::Json{{"nodeId", node.id}, {"nodeName", node.nodeName}, {"decision", decision}});
          return node;
        });
  r.add("enterprise_control_decide_batch_approval",
        [](command::Ctx& ctx, std::string approvalId, std::string decision) -> base::Result<BatchDeploymentApproval> {
          TESS_ASSIGN(auto approval, decide_batch_approval(ctx.app(), approvalId, decision));
          (void)accounts::write_audit_log(
              ctx, "system", "enterprise.batch_approval_decided", "enterprise",
              base::Json{{"approvalId", approval.id}, {"nodeName", approval.nodeName}, {"decision", decision}});
          return approval;
        });
  r.add("enterprise_control_save_policies",
        [](command::Ctx& ctx, EnterpriseSyncPolicy syncPolicy,
           EnterpriseApprovalPolicy approvalPolicy) -> base::Result<SavedPolicies> {
          TESS_ASSIGN(auto saved, save_policies(ctx.app(), syncPolicy, approvalPolicy));
          (void)accounts::write_audit_log(ctx, "system", "enterprise.policies_saved", "enterprise", base::write(saved));
          return saved;
        });
  r.add("enterprise_control_start",
        [](command::Ctx& ctx, std::optional<uint16_t> port) -> base::Result<EnterpriseControlStatus> {
          return start_master_server(ctx.app(), port.value_or(kDefaultMasterPort));
        });
  r.add("enterprise_control_stop",
        [](command::Ctx& ctx) -> base::Result<EnterpriseControlStatus> { return stop_master_server(ctx.app()); });
  r.add("enterprise_control_status",
        [](command::Ctx& ctx) -> base::Result<EnterpriseControlStatus> { return read_master_status(ctx.app()); });
  r.add("get_default_master_address", [](command::Ctx&, std::optional<uint16_t> port) -> base::Result<std::string> {
    return default_master_address(port.value_or(kDefaultMasterPort));
  });
  // Any JSON value; it carries device credentials, so it is never logged.
  r.add("enterprise_control_publish_sync_snapshot", [](command::Ctx& ctx, base::Json snapshot) -> base::Status {
    return publish_sync_snapshot(ctx.app(), snapshot);
  });
  // A fresh installation pairs freely; re-pairing a bound one is an administrator's decision (the table's access).
  r.add("enterprise_child_pair",
        [](command::Ctx& ctx, std::string masterAddress, std::string nodeName,
           std::string pairingCode) -> command::Answer {
          auto pending = std::make_shared<command::PendingAnswer>();
          child_pair(ctx.app(), masterAddress, nodeName, pairingCode, settles(pending));
          return command::answer_when_settled(std::move(pending));
        });
  r.add("enterprise_set_mode",
        [](command::Ctx& ctx, std::optional<std::string> customerMode,
           std::optional<std::string> nodeRole) -> base::Result<base::Json> {
          return set_enterprise_mode(ctx.app(), customerMode, nodeRole);
        });
  // Answered once the master has: meanwhile the call waits in short paused
  // answers on the runtime's timers, and no thread waits for the master.
  r.add("enterprise_child_request",
        [](command::Ctx& ctx, std::string path, std::optional<base::Json> body) -> command::Answer {
          auto pending = std::make_shared<command::PendingAnswer>();
          page_child_request(ctx.app(), path, body.value_or(base::Json::object()), settles(pending));
          return command::answer_when_settled(std::move(pending));
        });
}

}  // namespace enterprise
