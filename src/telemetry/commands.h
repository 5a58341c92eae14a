#pragma once

namespace command {
class CommandRegistry;
}

namespace telemetry {

// Probes, monitors, the status server and SNMP collection.
void register_commands(command::CommandRegistry& r);

}  // namespace telemetry
