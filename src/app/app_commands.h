#pragma once

namespace command {
class CommandRegistry;
}

namespace app {
// Commands of the application core itself (window).
void register_app_commands(command::CommandRegistry& r);
// Every area's handlers plus the core's own: what the executables dispatch.
void register_all_commands(command::CommandRegistry& registry);
}  // namespace app
