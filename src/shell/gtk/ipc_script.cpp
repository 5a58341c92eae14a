#include "shell/gtk/ipc_script.h"

#include "base/record.h"

namespace shell::gtk {

namespace {

struct IpcMessage {
  int64_t id = 0;
  std::string cmd;
  base::Json args;
};
TESS_RECORD(IpcMessage, "IpcMessage", TESS_FIELD(id), TESS_FIELD(cmd), TESS_FIELD_DEFAULT(args))

constexpr const char* kBootstrap = R"JS((function () {
  "use strict";
  if (window.__TESSALINE_IPC__) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.tessaline;
  if (!channel) return;
  var pending = new Map();
  var listeners = new Set();
  var batchListeners = new Set();
  var nextId = 1;
  var ipc = {
    invoke: function (command, args) {
      return new Promise(function (resolve, reject) {
        var id = nextId++;
        pending.set(id, { resolve: resolve, reject: reject });
        try {
          channel.postMessage(JSON.stringify({ id: id, cmd: String(command), args: args === undefined || args === null ? {} : args }));
        } catch (error) {
          pending.delete(id);
          reject(String(error && error.message ? error.message : error));
        }
      });
    },
    listen: function (callback) {
      var entry = { callback: callback };
      listeners.add(entry);
      return function () { listeners.delete(entry); };
    },
    __reply: function (id, answer) {
      var call = pending.get(id);
      if (!call) return;
      pending.delete(id);
      if (answer && answer.ok === true) call.resolve(answer.value);
      else call.reject(answer && typeof answer.error === "string" ? answer.error : "invalid answer from the core");
    },
    listenBatch: function (callback) {
      var entry = { callback: callback };
      batchListeners.add(entry);
      return function () { batchListeners.delete(entry); };
    },
    __event: function (name, payload) {
      Array.from(listeners).forEach(function (entry) {
        try { entry.callback(name, payload); } catch (error) { console.error("[ipc] listener of " + name + " failed", error); }
      });
    },
    __events: function (events) {
      Array.from(batchListeners).forEach(function (entry) {
        try { entry.callback(events); } catch (error) { console.error("[ipc] listener of a batch failed", error); }
      });
      if (listeners.size === 0) return;
      events.forEach(function (e) { ipc.__event(e.event, e.payload); });
    }
  };
  Object.defineProperty(window, "__TESSALINE_IPC__", { value: Object.freeze(ipc), writable: false, configurable: false, enumerable: false });
})();
)JS";

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

}  // namespace

const std::string& ipc_bootstrap_script() {
  static const std::string script(kBootstrap);
  return script;
}

namespace {

// JSON text as a script literal.
std::string js_literal_text(std::string text) {
  // Both can only occur inside JSON strings, where the escape means the same.
  replace_all(text, "\xE2\x80\xA8", "\\u2028");
  replace_all(text, "\xE2\x80\xA9", "\\u2029");
  return text;
}

}  // namespace

std::string js_literal(const base::Json& value) { return js_literal_text(base::dump(value)); }

std::string reply_script(int64_t id, const command::Answer& answer) {
  return "window.__TESSALINE_IPC__&&window.__TESSALINE_IPC__.__reply(" + std::to_string(id) + "," +
         js_literal_text(command::answer_envelope(answer)) + ");";
}

std::string event_script(std::string_view event, const base::Json& payload) {
  return "window.__TESSALINE_IPC__&&window.__TESSALINE_IPC__.__event(" +
         js_literal(base::Json(std::string(event))) + "," + js_literal(payload) + ");";
}

void DeliveryQueue::add_event(std::string_view event, const base::Json& payload) {
  base::Json e = base::Json::object();
  e["event"] = std::string(event);
  e["payload"] = payload;
  items_.push_back({true, js_literal(e)});
}

void DeliveryQueue::add_script(std::string script) { items_.push_back({false, std::move(script)}); }

std::vector<std::string> DeliveryQueue::take() {
  constexpr std::string_view open = "window.__TESSALINE_IPC__&&window.__TESSALINE_IPC__.__events([";
  constexpr std::string_view close = "]);";
  std::vector<std::string> scripts;
  std::string script;
  size_t batch = 0;  // bytes of events in the open batch; 0: none open
  auto end_batch = [&] {
    if (batch) script += close;
    batch = 0;
  };
  for (auto& item : items_) {
    if (!item.event) {
      end_batch();
      script += item.text;
      continue;
    }
    if (batch && batch + item.text.size() > kBatchBytes) {
      // A full batch is evaluated by itself: the page draws between two.
      end_batch();
      scripts.push_back(std::move(script));
      script.clear();
    }
    script += batch ? std::string_view(",") : open;
    script += item.text;
    batch += item.text.size() + 1;
  }
  end_batch();
  if (!script.empty()) scripts.push_back(std::move(script));
  items_.clear();
  return scripts;
}

base::Result<IpcCall> parse_ipc_call(std::string_view text) {
  auto json = base::parse_json(text);
  if (!json.ok()) return base::err("无效的页面调用: " + json.error());
  auto msg = base::read<IpcMessage>(json.value());
  if (!msg.ok()) return base::err("无效的页面调用: " + msg.error());
  IpcCall call;
  call.id = msg->id;
  call.cmd = std::move(msg->cmd);
  base::Json args = msg->args.is_null() ? base::Json::object() : std::move(msg->args);
  call.args = std::make_shared<const base::Json>(std::move(args));
  return call;
}

}  // namespace shell::gtk
