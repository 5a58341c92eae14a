// Registration of the IPAM commands with the dispatcher.
#pragma once

namespace command {
class CommandRegistry;
}

namespace ipam {

void register_commands(command::CommandRegistry& registry);

}  // namespace ipam
