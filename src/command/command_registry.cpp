#include "command/command_registry.h"

#include <algorithm>

#include "command/pending_answer.h"

namespace command {

const CommandEntry* find_command(std::string_view name) {
  auto table = command_table();
  // The table is sorted by name: a binary search is an exact byte comparison.
  auto it = std::lower_bound(table.begin(), table.end(), name,
                             [](const CommandEntry& s, std::string_view n) { return s.name < n; });
  if (it == table.end() || it->name != name) return nullptr;
  return &*it;
}

std::string answer_envelope(Answer a) {
  if (a.ok && a.value_text) {
    // What dump() writes for the object below, with the text as its value.
    JsonText& t = *a.value_text;
    if (t.has_head && a.value_text.use_count() == 1) {
      std::string out = std::move(t.text);
      out.push_back('}');
      return out;
    }
    const std::string_view value = t.value();
    std::string out;
    out.reserve(JsonText::kHead.size() + value.size() + 1);
    out.append(JsonText::kHead).append(value).push_back('}');
    return out;
  }
  base::Json out = base::Json::object();
  out["ok"] = a.ok;
  if (a.ok) out["value"] = std::move(a.value);
  else out["error"] = a.error;
  return base::dump(out);
}

base::Status Ctx::admit() {
  if (entry_.access == Access::None) return {};
  // No guard installed: fail closed rather than run a privileged handler.
  if (!guard_) return base::err("请先登录后再操作。");
  return (*guard_)(app_, entry_);
}

Answer Ctx::after_deployment_admitted(const DeploymentRun& run, std::function<Answer()> then) {
  if (!deployment_gate_) return then();
  auto pending = std::make_shared<PendingAnswer>();
  (*deployment_gate_)(app_, run, [pending](base::Status admitted) {
    pending->settle(admitted.ok() ? Answer::success(nullptr) : Answer::failure(admitted.error()));
  });
  auto carry_on = [then = std::move(then)](Answer gate) mutable { return gate.ok ? then() : std::move(gate); };
  // Most gates decide at once (not an enterprise child): no pause then.
  if (auto decided = pending->take()) return carry_on(std::move(*decided));
  return answer_when_settled(std::move(pending), std::move(carry_on));
}

namespace detail {

std::string invalid_args(const CommandEntry& entry, size_t index, const std::string& reason) {
  return "invalid args `" + std::string(entry.keys[index].key) + "` for command `" +
         std::string(entry.name) + "`: " + reason;
}

base::Result<const base::Json*> lookup_arg(const CommandEntry& entry, size_t index,
                                           const Payload& p) {
  const auto& key = entry.keys[index].key;
  if (!p.json)
    return base::err(invalid_args(entry, index,
                                  "command " + std::string(entry.name) + " expected a value for key " +
                                      std::string(key) + " but the IPC call used a bytes payload"));
  // A payload that is not an object has no keys: everything is missing.
  if (!p.json->is_object()) return static_cast<const base::Json*>(nullptr);
  auto it = p.json->find(key);
  if (it == p.json->end()) return static_cast<const base::Json*>(nullptr);
  return &*it;
}

}  // namespace detail

const CommandEntry* CommandRegistry::checked_entry(std::string_view name, size_t params) const {
  const CommandEntry* entry = find_command(name);
  if (!entry) throw std::logic_error("no command named " + std::string(name) + " in the table");
  if (entry->keys.size() != params)
    throw std::logic_error("handler of " + std::string(name) + " takes " + std::to_string(params) +
                           " arguments, the table lists " + std::to_string(entry->keys.size()));
  return entry;
}

void CommandRegistry::check_optional(const CommandEntry& entry, size_t index, bool is_optional) const {
  if (entry.keys[index].optional && !is_optional)
    throw std::logic_error("argument " + std::string(entry.keys[index].key) + " of " +
                           std::string(entry.name) + " is optional: take std::optional<T>");
}

void CommandRegistry::install(const CommandEntry* entry, ErasedHandler h) {
  if (handlers_.count(entry->name))
    throw std::logic_error("second handler for " + std::string(entry->name));
  handlers_.emplace(entry->name, std::move(h));
}

void CommandRegistry::add_erased(std::string_view name, ErasedHandler handler) {
  const CommandEntry* entry = find_command(name);
  if (!entry) throw std::logic_error("no command named " + std::string(name) + " in the table");
  install(entry, [h = std::move(handler)](Ctx& ctx, const Payload& p) {
    if (auto admitted = ctx.admit(); !admitted.ok()) return Answer::failure(admitted.error());
    return h(ctx, p);
  });
}

void CommandRegistry::guard_store_file(std::string name, StoreFileGuard guard) {
  if (!store_guards_.emplace(std::move(name), std::move(guard)).second)
    throw std::logic_error("second guard for a store file");
}

const StoreFileGuard* CommandRegistry::store_file_guard(std::string_view name) const {
  auto it = store_guards_.find(name);
  return it == store_guards_.end() ? nullptr : &it->second;
}

const ErasedHandler* CommandRegistry::find(std::string_view name) const {
  auto it = handlers_.find(name);
  return it == handlers_.end() ? nullptr : &it->second;
}

std::vector<std::string_view> CommandRegistry::unregistered() const {
  std::vector<std::string_view> out;
  for (const auto& entry : command_table())
    if (!handlers_.count(entry.name)) out.push_back(entry.name);
  return out;
}

}  // namespace command
