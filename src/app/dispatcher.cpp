#include "app/dispatcher.h"

#include "app/runtime.h"

namespace app {

std::string command_not_found(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

namespace {

Answer run_handler(const CommandRegistry& registry, shell::AppHandle& app, const CommandSpec& spec,
                   const base::Json* args) {
  const ErasedHandler* handler = registry.find(spec.name);
  if (!handler)
    return Answer::failure("Command " + std::string(spec.name) + " is not available in this build");
  Ctx ctx(app, spec);
  try {
    return (*handler)(ctx, Payload{args});
  } catch (const std::exception& e) {
    return Answer::failure(std::string(spec.name) + " failed: " + e.what());
  }
}

}  // namespace

bool Dispatcher::invoke(shell::AppHandle& app, std::string_view name,
                        std::shared_ptr<const base::Json> args, Reply reply) const {
  const CommandSpec* spec = find_command(name);
  if (!spec) return false;
  if (spec->kind == CommandKind::Sync) {
    reply(run_handler(registry_, app, *spec, args.get()));
    return true;
  }
  // The task owns the call: its arguments and its reply channel.
  app.runtime().post_blocking(
      [this, &app, spec, args = std::move(args), reply = std::move(reply)]() mutable {
        reply(run_handler(registry_, app, *spec, args.get()));
      });
  return true;
}

}  // namespace app
