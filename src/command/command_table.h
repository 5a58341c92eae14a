// The fixed table of the commands the page may call (commands.def).
#pragma once

#include <span>
#include <string_view>

namespace command {

enum class CommandKind { Sync, Async };

// Who may run a command: anybody, any signed-in user, a signed-in user
// holding `CommandEntry::permission`, or that user or anybody while the
// installation is fresh (no account yet and not bound to a master).
enum class Access { None, Session, Permission, SetupOrPermission };

struct ArgKey {
  std::string_view key;
  bool optional;
};

struct CommandEntry {
  std::string_view name;
  CommandKind kind;
  std::span<const ArgKey> keys;
  Access access;
  std::string_view permission;  // set exactly when access is Permission or SetupOrPermission
  std::string_view area;        // the src/ folder that owns the handler
};

// All commands, sorted by name.
std::span<const CommandEntry> command_table();

// Exact, case-sensitive whole-name match; nullptr for any other name.
const CommandEntry* find_command(std::string_view name);

}  // namespace command
