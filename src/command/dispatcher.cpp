#include "command/dispatcher.h"

#include "command/runtime.h"

namespace command {

std::string command_not_found(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

namespace {

Answer run_handler(const CommandRegistry& registry, command::AppHandle& app, const CommandEntry& entry,
                   const base::Json* args) {
  const ErasedHandler* handler = registry.find(entry.name);
  if (!handler)
    return Answer::failure("Command " + std::string(entry.name) + " is not available in this build");
  Ctx ctx(app, entry, registry.access_guard(), registry.deployment_gate());
  try {
    return (*handler)(ctx, Payload{args});
  } catch (const std::exception& e) {
    return Answer::failure(std::string(entry.name) + " failed: " + e.what());
  }
}

Answer run_pause(const CommandEntry& entry, const Pause& pause) {
  try {
    return pause.then();
  } catch (const std::exception& e) {
    return Answer::failure(std::string(entry.name) + " failed: " + e.what());
  }
}

// Replies now, once the answer's pause has passed, or when its callback answers.
void settle(command::AppHandle& app, const CommandEntry& entry, Answer answer, const Reply& reply) {
  if (answer.later) {
    std::shared_ptr<Later> later = std::move(answer.later);
    try {
      later->start([&app, &entry, reply](Answer a) { settle(app, entry, std::move(a), reply); });
    } catch (const std::exception& e) {
      reply(Answer::failure(std::string(entry.name) + " failed: " + e.what()));
    }
    return;
  }
  if (!answer.pause) {
    reply(std::move(answer));
    return;
  }
  std::shared_ptr<Pause> pause = std::move(answer.pause);
  const auto wait = pause->wait;
  app.runtime().post_blocking_after(wait, [&app, &entry, pause = std::move(pause), reply]() {
    settle(app, entry, run_pause(entry, *pause), reply);
  });
}

}  // namespace

bool Dispatcher::invoke(command::AppHandle& app, std::string_view name,
                        std::shared_ptr<const base::Json> args, Reply reply) const {
  const CommandEntry* entry = find_command(name);
  if (!entry) return false;
  if (entry->kind == CommandKind::Sync) {
    settle(app, *entry, run_handler(registry_, app, *entry, args.get()), reply);
    return true;
  }
  // The task owns the call: its arguments and its reply channel.
  app.runtime().post_blocking(
      [this, &app, entry, args = std::move(args), reply = std::move(reply)]() mutable {
        settle(app, *entry, run_handler(registry_, app, *entry, args.get()), reply);
      });
  return true;
}

bool Dispatcher::invoke_here(command::AppHandle& app, std::string_view name, const base::Json& args,
                             Reply reply) const {
  const CommandEntry* entry = find_command(name);
  if (!entry) return false;
  reply(run_handler(registry_, app, *entry, &args));
  return true;
}

}  // namespace command
