// The source configuration and synchronisation commands (the dispatcher has
// applied the table's permission).
#include <algorithm>

#include "accounts/guard.h"
#include "command/command_registry.h"
#include "command/own_thread.h"
#include "ipam/commands.h"
#include "ipam/db.h"
#include "ipam/sources.h"
#include "ipam/sync_run.h"
#include "ipam/writeback.h"

namespace ipam {

namespace {

bool session_may_sync() {
  auto s = accounts::current_session();
  return s && std::find(s->permissions.begin(), s->permissions.end(), "ipam.sync") != s->permissions.end();
}

}  // namespace

void register_sync_commands(command::CommandRegistry& r) {
  r.add("ipam_get_source_config", [](command::Ctx& ctx) -> base::Result<IpamSourceConfig> {
    TESS_ASSIGN(IpamSourceConfig config, load_ipam_sources(ctx.app()));
    // Credentials only for sessions that may use them.
    if (!session_may_sync()) return masked_credentials(std::move(config));
    return config;
  });
  r.add("ipam_save_source_config", [](command::Ctx& ctx, IpamSourceConfig config) -> base::Status {
    return save_ipam_sources(ctx.app(), config);
  });
  // The synchronisation, the connection test and both write-back steps wait
  // on NetBox or phpIPAM on threads of their own, leaving the blocking pool
  // to other commands.
  r.add("ipam_sync_sources", [](command::Ctx& ctx, IpamSyncRequest request) -> command::Answer {
    return command::run_off_pool(ctx.app(), [&app = ctx.app(), request = std::move(request)] {
      return run_ipam_sync(app, request);
    });
  });
  // Neither write-back command writes an audit entry.
  r.add("ipam_list_external_links", [](command::Ctx& ctx, IpamWritebackObjectType objectType)
                                         -> base::Result<std::vector<IpamExternalLink>> {
    TESS_ASSIGN(base::Db db, open_ipam_db(ctx.app()));
    return list_external_links(db, objectType);
  });
  r.add("ipam_test_source_connection",
        [](command::Ctx& ctx, IpamWritebackTarget source, IpamSourceConfig config) -> command::Answer {
          return command::run_off_pool(ctx.app(), [source, config = std::move(config)]() -> base::Result<IpamSourceTestResult> {
            return test_ipam_source(source, config);
          });
        });
  r.add("ipam_writeback_preview", [](command::Ctx& ctx, IpamWritebackPreviewRequest request) -> command::Answer {
    return command::run_off_pool(ctx.app(), [&app = ctx.app(), request = std::move(request)] {
      return plan_ipam_writeback(app, request);
    });
  });
  r.add("ipam_writeback_execute", [](command::Ctx& ctx, IpamWritebackExecuteRequest request) -> command::Answer {
    return command::run_off_pool(ctx.app(), [&app = ctx.app(), request = std::move(request)] {
      return execute_ipam_writeback(app, request);
    });
  });
}

}  // namespace ipam
