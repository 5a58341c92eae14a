#include "app/app_commands.h"

#include <variant>

#include "command/command_registry.h"

namespace app {

void register_app_commands(command::CommandRegistry& r) {
  r.add("show_main_window", [](command::Ctx& ctx) -> base::Status { return ctx.app().focus_main_window(); });
}

}  // namespace app
