// The outbound commands of the AI area.
#pragma once

namespace command {
class CommandRegistry;
}

namespace ai {

void register_commands(command::CommandRegistry& registry);

}  // namespace ai
