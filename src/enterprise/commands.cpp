#include "enterprise/commands.h"

#include "accounts/guard.h"
#include "command/command_registry.h"
#include "enterprise/child.h"
#include "enterprise/endpoints.h"
#include "enterprise/server.h"

namespace enterprise {

void register_commands(command::CommandRegistry& r) {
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
           std::string pairingCode) -> base::Result<base::Json> {
          return child_pair(ctx.app(), masterAddress, nodeName, pairingCode);
        });
  r.add("enterprise_set_mode",
        [](command::Ctx& ctx, std::optional<std::string> customerMode,
           std::optional<std::string> nodeRole) -> base::Result<base::Json> {
          return set_enterprise_mode(ctx.app(), customerMode, nodeRole);
        });
  r.add("enterprise_child_request",
        [](command::Ctx& ctx, std::string path, std::optional<base::Json> body) -> base::Result<base::Json> {
          return child_request(ctx.app(), path, body.value_or(base::Json::object()));
        });
}

}  // namespace enterprise
