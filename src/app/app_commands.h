#pragma once

namespace app {
class CommandRegistry;
// Commands of the application core itself (window).
void register_app_commands(CommandRegistry& r);
}  // namespace app
