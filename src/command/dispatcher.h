// Routes every command call of the page by name: reads the arguments, runs
// the handler on the calling thread (sync) or as a task (async), and answers
// exactly once.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "command/command_registry.h"
#include "base/json.h"
#include "command/app_handle.h"

namespace command {

using Reply = std::function<void(Answer)>;

// "Command {} not found": the shell's answer for a name outside the table.
std::string command_not_found(std::string_view name);

class Dispatcher {
 public:
  explicit Dispatcher(CommandRegistry registry) : registry_(std::move(registry)) {}

  // Call on the shell's main thread. `args` null means a byte payload.
  // Returns false, without answering, for a name outside the table.
  bool invoke(command::AppHandle& app, std::string_view name,
              std::shared_ptr<const base::Json> args, Reply reply) const;

  // Runs the command on the calling thread, whatever its kind, and answers
  // before returning: for the few cheap commands a shell takes from any
  // thread (a terminal's keystrokes and acknowledgements). False, without
  // answering, for a name outside the table.
  bool invoke_here(command::AppHandle& app, std::string_view name, const base::Json& args, Reply reply) const;

  const CommandRegistry& registry() const { return registry_; }

 private:
  CommandRegistry registry_;
};

// Registers the handlers of every area built into this executable.
}  // namespace command
