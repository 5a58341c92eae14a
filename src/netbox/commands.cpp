// The NetBox device import commands (open to everybody, no audit).
#include "netbox/commands.h"

#include <atomic>
#include <mutex>

#include "command/command_registry.h"
#include "command/own_thread.h"
#include "command/runtime.h"
#include "netbox/records.h"
#include "netbox/sync.h"

namespace netbox {

TESS_RECORD(NetBoxSyncRequest, "NetBoxSyncRequest", TESS_FIELD(url), TESS_FIELD(token))
TESS_RECORD(NetBoxConfigRequest, "NetBoxConfigRequest", TESS_FIELD(url), TESS_FIELD(token),
            TESS_FIELD(device_id), TESS_FIELD(device_name))
TESS_RECORD(NetBoxImportedDevice, "NetBoxImportedDevice", TESS_FIELD(name), TESS_FIELD(ip),
            TESS_FIELD(vendor), TESS_FIELD(model), TESS_FIELD(site), TESS_FIELD(rack_position),
            TESS_FIELD(status), TESS_FIELD(comments), TESS_FIELD(device_role), TESS_FIELD(device_role_slug))
TESS_RECORD(NetBoxImportedCable, "NetBoxImportedCable", TESS_FIELD(id), TESS_FIELD(device_a),
            TESS_FIELD(interface_a), TESS_FIELD(device_b), TESS_FIELD(interface_b), TESS_FIELD(status))
TESS_RECORD(NetBoxSyncResult, "NetBoxSyncResult", TESS_FIELD(success), TESS_FIELD(devices),
            TESS_FIELD(cables), TESS_FIELD(total), TESS_FIELD(message))
TESS_RECORD(NetBoxConfigResult, "NetBoxConfigResult", TESS_FIELD(success), TESS_FIELD(config),
            TESS_FIELD(source), TESS_FIELD(message))

namespace {

// Requests in flight end early when the application stops.
struct StopFlag {
  std::atomic<bool> stopping{false};
  std::once_flag attached;
};

const std::atomic<bool>* stop_flag(command::AppHandle& app) {
  StopFlag& flag = app.state<StopFlag>();
  std::call_once(flag.attached, [&] { app.runtime().on_stop([&flag] { flag.stopping = true; }); });
  return &flag.stopping;
}

}  // namespace

// Both wait on NetBox on a thread of their own, leaving the blocking pool
// to other commands however long NetBox takes.
void register_commands(command::CommandRegistry& r) {
  r.add("sync_netbox", [](command::Ctx& ctx, NetBoxSyncRequest request) -> command::Answer {
    SyncOptions options;
    options.abort = stop_flag(ctx.app());
    return command::run_off_pool(ctx.app(), [request = std::move(request), options] {
      return sync_netbox_devices(request, options);
    });
  });
  r.add("get_netbox_config", [](command::Ctx& ctx, NetBoxConfigRequest request) -> command::Answer {
    ConfigOptions options;
    options.abort = stop_flag(ctx.app());
    return command::run_off_pool(ctx.app(), [request = std::move(request), options] {
      return get_netbox_config(request, options);
    });
  });
}

}  // namespace netbox
