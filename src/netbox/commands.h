// The area's command handlers.
#pragma once

namespace command {
class CommandRegistry;
}

namespace netbox {

// sync_netbox and get_netbox_config.
void register_commands(command::CommandRegistry& r);

}  // namespace netbox
