// The loopback bridge executable: the application served to a browser.
#include "app/app_commands.h"
#include "shell/bridge/bridge.h"

int main() {
  auto options = shell::bridge::options_from_env();
  options.register_commands = app::register_all_commands;
  return shell::bridge::run_bridge(options);
}
