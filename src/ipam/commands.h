// Registration of the IPAM commands with the dispatcher.
#pragma once

namespace app {
class CommandRegistry;
}

namespace ipam {

void register_commands(app::CommandRegistry& registry);

}  // namespace ipam
