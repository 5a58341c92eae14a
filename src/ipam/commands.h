// Registration of the IPAM commands with the dispatcher.
#pragma once

namespace command {
class CommandRegistry;
}

namespace ipam {

void register_commands(command::CommandRegistry& registry);
// Source configuration and synchronisation (sync_commands.cpp).
void register_sync_commands(command::CommandRegistry& registry);
// Prefix and port scans (scan_commands.cpp).
void register_scan_commands(command::CommandRegistry& registry);

}  // namespace ipam
