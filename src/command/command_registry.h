// How an area provides the handlers of its commands. The table (names,
// kinds, argument keys) is fixed in command_table.cpp; an area registers a
// typed handler per name and the registry reads each argument under the
// table's key into the handler's parameter type:
//
//   r.add("ipam_get_prefix_detail",
//         [](command::Ctx& ctx, std::string id) -> base::Result<PrefixDetail> { ... });
//
// Optional keys take std::optional<T> parameters. The result is written with
// base::write (records in declared key order); Status / std::monostate answer null.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "command/command_table.h"
#include "base/json.h"
#include "base/record.h"
#include "base/result.h"
#include "command/app_handle.h"

namespace command {

// A handler's value already written as compact JSON text, exactly as
// base::dump would write it: large answers are written straight from their
// rows instead of being built as a tree first.
struct JsonText {
  std::string text;
  // Set by behind_head(): `text` starts with the success envelope's head
  // and the value follows it, so a 50 MB answer reaches the shell's reply
  // without being copied again.
  bool has_head = false;

  static constexpr std::string_view kHead = "{\"ok\":true,\"value\":";
  // Empty but for the head: the handler appends its value to `text` (room
  // for one byte after the value spares the envelope's closing brace a copy).
  static JsonText behind_head() { return JsonText{std::string(kHead), true}; }
  std::string_view value() const {
    std::string_view t = text;
    return has_head ? t.substr(kHead.size()) : t;
  }
  // Readers that only want the value take it as text.
  operator std::string_view() const { return value(); }
};

// Applies a command's access rule from the table: an empty Status admits
// the call, an error is the whole answer. The accounts area installs the
// one guard of the application (see accounts/guard.h).
using AccessGuard = std::function<base::Status(command::AppHandle&, const CommandEntry&)>;

// A batch deployment as it asks to start: the kind ("script",
// "file_upload") and the text that says all it will do (each target as it
// will be reached, the content, an upload's file by SHA-256 and size). The
// text is what the master is shown and approves; its SHA-256 is the key.
struct DeploymentRun {
  std::string operation;
  std::string text;
};
// Whether a deployment may start here, told to `done` once: nothing when it
// may (an approval it needed is used up by this start), else the refusal,
// which names the approval to ask for. It may ask a peer first, and then
// tells `done` later from another thread. The enterprise area installs it on
// the registry; the device area asks it before any batch road reaches a device.
using DeploymentGate =
    std::function<void(command::AppHandle&, const DeploymentRun&, std::function<void(base::Status)> done)>;
struct Answer;

// What a handler gets besides its arguments.
class Ctx {
 public:
  Ctx(command::AppHandle& app, const CommandEntry& entry, const AccessGuard* guard = nullptr,
      const DeploymentGate* deployment_gate = nullptr)
      : app_(app), entry_(entry), guard_(guard), deployment_gate_(deployment_gate) {}
  command::AppHandle& app() { return app_; }
  std::string_view command() const { return entry_.name; }
  const CommandEntry& entry() const { return entry_; }

  // The table's access rule for this call; the registry applies it after the
  // arguments are read and before the handler runs. Without a guard only
  // commands open to anybody are admitted.
  base::Status admit();

  // Asks the installed deployment gate (with none installed every run may
  // start): the call's answer is then()'s once the gate admits the run, else
  // the refusal. While the gate waits on a peer the call waits on the
  // runtime's timers, holding no thread, and `then` runs later on the
  // blocking pool (take what it needs by value; a copy of this Ctx will do).
  Answer after_deployment_admitted(const DeploymentRun& run, std::function<Answer()> then);

 private:
  command::AppHandle& app_;
  const CommandEntry& entry_;
  const AccessGuard* guard_;
  const DeploymentGate* deployment_gate_;
};

// The arguments as the shell hands them over: a JSON value, or a raw byte
// payload (which has no keys to read).
struct Payload {
  const base::Json* json = nullptr;  // nullptr: byte payload
};

struct Pause;
struct Later;

// One answer: a JSON value or one error text. A handler that writes its
// value as text itself (JsonText) leaves `value` null and the text in
// `value_text`; the shells send that text where they would send dump(value).
struct Answer {
  bool ok = true;
  base::Json value;
  std::string error;
  // Shared, as answers are copied; the envelope takes the text over when
  // it holds the last reference.
  std::shared_ptr<JsonText> value_text;
  // Set: the call is not over yet. The dispatcher waits pause->wait on a
  // timer of the runtime, holding no thread, then runs pause->then on the
  // blocking pool, whatever the command's kind; that answer is the call's.
  std::shared_ptr<Pause> pause;
  // Set: the answer comes from a callback (a peer's answer on the io
  // workers, ...). The dispatcher hands later->start the reply and holds no
  // thread meanwhile; start calls it exactly once, from any thread.
  std::shared_ptr<Later> later;

  static Answer success(base::Json v) { return Answer{true, std::move(v), {}, nullptr, nullptr}; }
  static Answer success_text(JsonText text) {
    return Answer{true, nullptr, {}, std::make_shared<JsonText>(std::move(text)), nullptr};
  }
  static Answer failure(std::string e) { return Answer{false, nullptr, std::move(e), nullptr, nullptr}; }
  static Answer after(std::chrono::milliseconds wait, std::function<Answer()> then);
  static Answer when(std::function<void(std::function<void(Answer)>)> start);
};

struct Pause {
  std::chrono::milliseconds wait{0};
  std::function<Answer()> then;
};

struct Later {
  std::function<void(std::function<void(Answer)>)> start;
};

inline Answer Answer::when(std::function<void(std::function<void(Answer)>)> start) {
  Answer a;
  a.later = std::make_shared<Later>(Later{std::move(start)});
  return a;
}

inline Answer Answer::after(std::chrono::milliseconds wait, std::function<Answer()> then) {
  Answer a;
  a.pause = std::make_shared<Pause>(Pause{wait, std::move(then)});
  return a;
}

// The answer as one compact JSON object, {"ok":true,"value":…} or
// {"ok":false,"error":…}: the bridge's body and the desktop's reply.
std::string answer_envelope(Answer a);

using ErasedHandler = std::function<Answer(Ctx&, const Payload&)>;

// One change the page asks of a store file through the store plug-in.
struct StoreWrite {
  enum class Kind { Set, Delete, Clear };
  Kind kind = Kind::Set;
  std::string key;
  base::Json value;  // Set only
};

// A store file whose content the core owns in whole or in part; an area
// registers it so the store plug-in (and the file plug-in) never write it
// behind the core's back.
struct StoreFileGuard {
  // Set: the page neither reads nor writes the file; every call answers this.
  std::string refusal;
  // Otherwise: applies one change under the area's own lock, writes the file
  // and answers its whole content after the change, or the refusal.
  std::function<base::Result<base::Json>(AppHandle&, const StoreWrite&)> write;
  // Optional: what the calling session is shown of the file (the credentials
  // in it masked for a session without the right); both plug-ins read through it.
  std::function<base::Json(AppHandle&, base::Json)> read = nullptr;
};

namespace detail {

template <class F>
struct fn_traits : fn_traits<decltype(&std::decay_t<F>::operator())> {};
template <class C, class R, class... A>
struct fn_traits<R (C::*)(A...) const> {
  using ret = R;
  using args = std::tuple<A...>;
};
template <class C, class R, class... A>
struct fn_traits<R (C::*)(A...)> {
  using ret = R;
  using args = std::tuple<A...>;
};
template <class R, class... A>
struct fn_traits<R (*)(A...)> {
  using ret = R;
  using args = std::tuple<A...>;
};
template <class R, class... A>
struct fn_traits<R(A...)> {
  using ret = R;
  using args = std::tuple<A...>;
};

template <class T>
struct is_std_optional : std::false_type {};
template <class T>
struct is_std_optional<std::optional<T>> : std::true_type {};

// The reading rules of one argument; errors are the whole answer text.
base::Result<const base::Json*> lookup_arg(const CommandEntry& entry, size_t index, const Payload& p);
std::string invalid_args(const CommandEntry& entry, size_t index, const std::string& reason);

template <class T>
base::Result<T> read_arg(const CommandEntry& entry, size_t index, const Payload& p) {
  auto found = lookup_arg(entry, index, p);
  if (!found.ok()) return std::move(found).take_error();
  const base::Json* v = found.value();
  if constexpr (is_std_optional<T>::value) {
    if (entry.keys[index].optional && (!v || v->is_null())) return T{};
  }
  if (!v) return base::err(invalid_args(entry, index, "command " + std::string(entry.name) +
                                                         " missing required key " +
                                                         std::string(entry.keys[index].key)));
  auto r = base::read<T>(*v);
  if (!r.ok()) return base::err(invalid_args(entry, index, r.error()));
  return std::move(r).value();
}

template <class R>
Answer to_answer(base::Result<R>&& r) {
  if (!r.ok()) return Answer::failure(r.error());
  if constexpr (std::is_same_v<R, std::monostate>) {
    return Answer::success(nullptr);
  } else if constexpr (std::is_same_v<R, base::Json>) {
    return Answer::success(std::move(r).value());
  } else if constexpr (std::is_same_v<R, JsonText>) {
    return Answer::success_text(std::move(r).value());
  } else {
    return Answer::success(base::write(r.value()));
  }
}
inline Answer to_answer(base::Status&& r) {
  if (!r.ok()) return Answer::failure(r.error());
  return Answer::success(nullptr);
}
// A handler that decides its answer itself (one that may come later).
inline Answer to_answer(Answer&& a) { return std::move(a); }

template <class F, class Tuple, size_t... I>
Answer invoke_typed(F& f, Ctx& ctx, const CommandEntry& entry, const Payload& p,
                    std::index_sequence<I...>) {
  std::tuple<std::optional<std::decay_t<std::tuple_element_t<I + 1, Tuple>>>...> args;
  std::optional<std::string> failure;
  // Arguments are read in declared order; the first failure ends the call.
  (
      [&] {
        if (failure) return;
        using T = std::decay_t<std::tuple_element_t<I + 1, Tuple>>;
        auto r = read_arg<T>(entry, I, p);
        if (!r.ok()) failure = r.error();
        else std::get<I>(args).emplace(std::move(r).value());
      }(),
      ...);
  if (failure) return Answer::failure(*failure);
  if (auto admitted = ctx.admit(); !admitted.ok()) return Answer::failure(admitted.error());
  return to_answer(f(ctx, std::move(*std::get<I>(args))...));
}

}  // namespace detail

class CommandRegistry {
 public:
  // Registers the handler of a table command. A name outside the table, a
  // second handler for a name, or a parameter list that does not match the
  // table's keys is a programming error and throws at start-up.
  template <class F>
  void add(std::string_view name, F handler) {
    using traits = detail::fn_traits<F>;
    using Args = typename traits::args;
    constexpr size_t n = std::tuple_size_v<Args>;
    static_assert(n >= 1, "a handler takes command::Ctx& first");
    static_assert(std::is_same_v<std::tuple_element_t<0, Args>, Ctx&>,
                  "a handler takes command::Ctx& first");
    const CommandEntry* entry = checked_entry(name, n - 1);
    check_optionals<Args>(*entry, std::make_index_sequence<n - 1>{});
    install(entry, [f = std::move(handler), entry](Ctx& ctx, const Payload& p) mutable {
      return detail::invoke_typed<F, Args>(f, ctx, *entry, p, std::make_index_sequence<n - 1>{});
    });
  }

  // Registers an already type-erased handler (tests, probes); the access
  // rule is applied before it runs.
  void add_erased(std::string_view name, ErasedHandler handler);

  // The guard every call passes (see Ctx::admit).
  void set_access_guard(AccessGuard guard) { guard_ = std::move(guard); }
  const AccessGuard* access_guard() const { return guard_ ? &guard_ : nullptr; }

  // The check every batch deployment passes before it starts (see DeploymentGate).
  void set_deployment_gate(DeploymentGate gate) { deployment_gate_ = std::move(gate); }
  const DeploymentGate* deployment_gate() const { return deployment_gate_ ? &deployment_gate_ : nullptr; }

  const ErasedHandler* find(std::string_view name) const;

  // Hands the page's calls on the store file `name` to `guard`.
  void guard_store_file(std::string name, StoreFileGuard guard);
  const StoreFileGuard* store_file_guard(std::string_view name) const;
  // Table names that have no handler in this build.
  std::vector<std::string_view> unregistered() const;

 private:
  const CommandEntry* checked_entry(std::string_view name, size_t params) const;
  void install(const CommandEntry* entry, ErasedHandler h);
  void check_optional(const CommandEntry& entry, size_t index, bool is_optional) const;

  template <class Args, size_t... I>
  void check_optionals(const CommandEntry& entry, std::index_sequence<I...>) const {
    (check_optional(entry, I,
                    detail::is_std_optional<std::decay_t<std::tuple_element_t<I + 1, Args>>>::value),
     ...);
  }

  std::map<std::string_view, ErasedHandler> handlers_;
  std::map<std::string, StoreFileGuard, std::less<>> store_guards_;
  AccessGuard guard_;
  DeploymentGate deployment_gate_;
};

}  // namespace command
