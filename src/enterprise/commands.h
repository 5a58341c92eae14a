// The enterprise master's commands.
#pragma once

namespace command {
class CommandRegistry;
}

namespace enterprise {
void register_commands(command::CommandRegistry& r);
}
