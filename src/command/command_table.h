// The fixed table of the commands the page may call.
#pragma once

#include <span>
#include <string_view>

namespace command {

enum class CommandKind { Sync, Async };

struct ArgKey {
  std::string_view key;
  bool optional;
};

struct CommandSpec {
  std::string_view name;
  CommandKind kind;
  std::span<const ArgKey> keys;
  std::string_view permission;  // empty: none
};

// All commands, sorted by name.
std::span<const CommandSpec> command_table();

// Exact, case-sensitive whole-name match; nullptr for any other name.
const CommandSpec* find_command(std::string_view name);

}  // namespace command
