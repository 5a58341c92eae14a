// The knowledge base's command handlers (document parsing and management).
#pragma once

namespace app {
class CommandRegistry;
}

namespace knowledge {

void register_commands(app::CommandRegistry& registry);

}  // namespace knowledge
