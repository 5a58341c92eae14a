// The knowledge base's command handlers (document parsing and management).
#pragma once

namespace command {
class CommandRegistry;
}

namespace knowledge {

void register_commands(command::CommandRegistry& registry);

}  // namespace knowledge
