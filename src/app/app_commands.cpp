#include "app/app_commands.h"

#include <variant>

#include "base/desktop_open.h"
#include "command/command_registry.h"

namespace app {

void register_app_commands(command::CommandRegistry& r) {
  r.add("show_main_window", [](command::Ctx& ctx) -> base::Status { return ctx.app().focus_main_window(); });
  r.add("get_dialog_kind", [](command::Ctx& ctx) -> base::Result<std::string> { return ctx.app().dialog_kind(); });
  r.add("get_data_folder", [](command::Ctx& ctx) -> base::Result<std::string> {
    auto dir = ctx.app().data_dir();
    if (!dir.ok()) return std::move(dir).take_error();
    return dir->string();
  });
  // Answers the folder it opened, so the page can name it.
  r.add("open_data_folder", [](command::Ctx& ctx) -> base::Result<std::string> {
    auto dir = ctx.app().data_dir();
    if (!dir.ok()) return std::move(dir).take_error();
    if (auto opened = base::open_with_desktop(dir->string()); !opened.ok())
      return base::err("无法打开配置目录 " + dir->string() + ": " + opened.error());
    return dir->string();
  });
}

}  // namespace app
