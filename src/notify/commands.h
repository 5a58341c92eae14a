// The notification commands.
#pragma once

namespace command {
class CommandRegistry;
}

namespace notify {

void register_commands(command::CommandRegistry& registry);

}  // namespace notify
