// The memory_ and agent_ commands: typed arguments in, rows of memory.db out.
// They take no permission and write no audit entry.
#pragma once

namespace command {
class CommandRegistry;
}

namespace memory {
void register_commands(command::CommandRegistry& r);
}
