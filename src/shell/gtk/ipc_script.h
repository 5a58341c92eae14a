// The page side of the desktop transport: the script injected at document
// start that defines window.__TESSALINE_IPC__, the scripts that deliver
// answers and events, and the reader of the page's posted calls. Payloads go
// into the page as JSON literals only: data, never code.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "command/command_registry.h"
#include "base/json.h"
#include "base/result.h"

namespace shell::gtk {

// The name of the script-message handler the page posts to.
inline constexpr std::string_view kMessageHandler = "tessaline";

// Defines window.__TESSALINE_IPC__ {invoke, listen, __reply, __event}.
const std::string& ipc_bootstrap_script();

// A JSON value as a JavaScript expression: the compact JSON text with
// U+2028/U+2029 escaped so that older parsers read it as one literal too.
std::string js_literal(const base::Json& value);

// window.__TESSALINE_IPC__.__reply(id, {"ok":…,"value"|"error":…})
std::string reply_script(int64_t id, const command::Answer& answer);
// window.__TESSALINE_IPC__.__event(name, payload)
std::string event_script(std::string_view event, const base::Json& payload);

// What waits for the page between two turns of the main loop: answers and
// events in the order they came, handed over as one script per turn in which
// each run of events is one window.__TESSALINE_IPC__.__events([{event,
// payload}, …]) call. A terminal flood then costs the page one evaluation per
// batch instead of one per event.
class DeliveryQueue {
 public:
  // A batch of events holds at most this many bytes unless one event alone is larger.
  static constexpr size_t kBatchBytes = 256 * 1024;

  void add_event(std::string_view event, const base::Json& payload);
  void add_script(std::string script);
  bool empty() const { return items_.empty(); }
  // The scripts to evaluate, in order; the queue is left empty.
  std::vector<std::string> take();

 private:
  struct Item {
    bool event = false;
    std::string text;  // an event's {"event","payload"} literal, or a whole script
  };
  std::vector<Item> items_;
};

// One call of the page: JSON.stringify({id, cmd, args}).
struct IpcCall {
  int64_t id = 0;
  std::string cmd;
  std::shared_ptr<const base::Json> args;  // an object when the page sent none
};
base::Result<IpcCall> parse_ipc_call(std::string_view text);

}  // namespace shell::gtk
