// The loopback bridge executable: the application served to a browser.
#include "shell/bridge/bridge.h"

int main() { return shell::bridge::run_bridge(shell::bridge::options_from_env()); }
