#include "app/app_commands.h"

#include <variant>

#include "app/command_registry.h"

namespace app {

void register_app_commands(CommandRegistry& r) {
  r.add("show_main_window", [](Ctx& ctx) -> base::Status { return ctx.app().focus_main_window(); });
}

}  // namespace app
