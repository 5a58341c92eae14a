// The command route of the bridge: /invoke/<command> to the shell's
// dispatcher, /test/dialog, and the token and origin rules in front of them.
#include <openssl/crypto.h>

#include <cstring>
#include <optional>

#include "base/log.h"
#include "base/text.h"
#include "shell/bridge/routes.h"
#include "shell/shell_core.h"

namespace shell::bridge {

namespace {

bool same_secret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::string query_param(std::string_view target, std::string_view name) {
  auto q = target.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view rest = target.substr(q + 1);
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    auto eq = pair.find('=');
    if (pair.substr(0, eq) == name && eq != std::string_view::npos)
      return base::percent_decode(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp + 1);
  }
  return {};
}

HttpReply text_reply(unsigned status, std::string body) {
  HttpReply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

HttpReply json_text_reply(std::string text) {
  HttpReply r;
  r.content_type = "application/json";
  r.body = std::move(text);
  return r;
}

HttpReply json_reply(const base::Json& value) { return json_text_reply(base::dump(value)); }

base::Result<base::Json> parse_body(std::string_view body) {
  // The JSON parser takes a NUL byte for the end of its input and would
  // accept whatever follows it.
  if (auto nul = body.find('\0'); nul != std::string_view::npos)
    return base::err("NUL byte at offset " + std::to_string(nul));
  return base::parse_json(body);
}

void ScriptedDialogs::push(base::Json answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  answers_.push_back(std::move(answer));
}

std::vector<std::string> ScriptedDialogs::open(const Request&) {
  base::Json a = next();
  std::vector<std::string> out;
  if (a.is_string()) out.push_back(a.get<std::string>());
  if (a.is_array())
    for (const auto& p : a)
      if (p.is_string()) out.push_back(p.get<std::string>());
  return out;
}

std::optional<std::string> ScriptedDialogs::save(const Request&) {
  base::Json a = next();
  if (a.is_string()) return a.get<std::string>();
  return std::nullopt;
}

void ScriptedDialogs::message(const std::string& title, const std::string& text, const std::string&) {
  base::log_line("[Bridge]", "dialog message: " + title + ": " + text);
}

std::string ScriptedDialogs::kind() {
  std::lock_guard<std::mutex> lock(mutex_);
  return answers_.empty() ? "browser" : "scripted";
}

base::Json ScriptedDialogs::next() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (answers_.empty()) return nullptr;
  base::Json a = std::move(answers_.front());
  answers_.pop_front();
  return a;
}

bool Router::origin_ok(const std::optional<std::string>& origin) const {
  return !origin || *origin == setup_.origin;
}

bool Router::bearer_ok(const std::optional<std::string>& authorization) const {
  if (!authorization) return false;
  std::string_view v = *authorization;
  constexpr std::string_view prefix = "Bearer ";
  if (v.substr(0, prefix.size()) != prefix) return false;
  return same_secret(v.substr(prefix.size()), setup_.token);
}

std::optional<HttpReply> Router::refuse_events(const std::string& target,
                                               const std::optional<std::string>& origin) const {
  if (!origin_ok(origin)) return text_reply(403, "refused");
  if (target.rfind("/events", 0) != 0 || !same_secret(query_param(target, "token"), setup_.token))
    return text_reply(401, "refused");
  return std::nullopt;
}

void Router::invoke(std::string name, std::string body, std::function<void(HttpReply)> done) const {
  std::shared_ptr<const base::Json> args;
  if (body.empty()) {
    args = std::make_shared<const base::Json>(base::Json::object());
  } else {
    auto parsed = parse_body(body);
    std::string().swap(body);  // the text is not held beside its tree
    if (!parsed.ok()) {
      done(json_reply(base::Json{{"ok", false}, {"error", "invalid JSON body: " + parsed.error()}}));
      return;
    }
    args = std::make_shared<const base::Json>(std::move(parsed).value());
  }
  ShellCore* core = setup_.core;
  setup_.post_to_main([core, name = std::move(name), args = std::move(args), done = std::move(done)]() mutable {
    core->handle(name, std::move(args), [done = std::move(done)](command::Answer a) {
      done(json_text_reply(command::answer_envelope(std::move(a))));
    });
  });
}

std::optional<HttpReply> Router::refuse_head(const HttpRequest& head) const {
  if (!origin_ok(head.origin)) return text_reply(403, "forbidden origin");
  if (head.method != "POST") return std::nullopt;
  const std::string& target = head.target;
  const bool test_route = target == "/test/dialog" || target == "/test/emit";
  if (test_route && !setup_.test_mode) return text_reply(404, "not found");
  if ((target.rfind("/invoke/", 0) == 0 || test_route) && !bearer_ok(head.authorization))
    return text_reply(401, "unauthorized");
  return std::nullopt;
}

void Router::handle(HttpRequest req, std::function<void(HttpReply)> done) const {
  if (!origin_ok(req.origin)) return done(text_reply(403, "forbidden origin"));
  const std::string& target = req.target;

  if (req.method == "POST" && target.rfind("/invoke/", 0) == 0) {
    if (!bearer_ok(req.authorization)) return done(text_reply(401, "unauthorized"));
    return invoke(base::percent_decode(std::string_view(target).substr(8)), std::move(req.body), std::move(done));
  }

  if (req.method == "POST" && target == "/test/dialog") {
    if (!setup_.test_mode) return done(text_reply(404, "not found"));
    if (!bearer_ok(req.authorization)) return done(text_reply(401, "unauthorized"));
    auto parsed = parse_body(req.body);
    if (!parsed.ok()) return done(text_reply(400, parsed.error()));
    const base::Json& j = parsed.value();
    if (j.is_object() && j.contains("responses") && j["responses"].is_array()) {
      for (const auto& r : j["responses"]) setup_.dialogs->push(r);
    } else {
      setup_.dialogs->push(j);
    }
    HttpReply ok = text_reply(200, "{\"ok\":true}");
    ok.content_type = "application/json";
    return done(std::move(ok));
  }

  if (req.method == "POST" && target == "/test/emit") {
    // A burst of numbered events from the main thread: {"event", "count"},
    // with "size" each payload carries that many bytes of padding, with
    // "device_id" (text) each payload names that device, with "output"
    // (text) it carries that output instead of a number.
    if (!setup_.test_mode) return done(text_reply(404, "not found"));
    if (!bearer_ok(req.authorization)) return done(text_reply(401, "unauthorized"));
    auto parsed = parse_body(req.body);
    constexpr int64_t kMaxPad = 1 << 20;
    const bool shaped = parsed.ok() && parsed->is_object() && (*parsed)["event"].is_string() &&
                        (*parsed)["count"].is_number_integer() &&
                        (!parsed->contains("size") || ((*parsed)["size"].is_number_integer() &&
                                                       (*parsed)["size"].get<int64_t>() >= 0 &&
                                                       (*parsed)["size"].get<int64_t>() <= kMaxPad));
    if (!shaped)
      return done(text_reply(400, "expected {\"event\": text, \"count\": number, \"size\": 0 to 1048576}"));
    std::string event = (*parsed)["event"].get<std::string>();
    int64_t count = (*parsed)["count"].get<int64_t>();
    std::string pad(static_cast<size_t>(parsed->value("size", int64_t{0})), 'p');
    std::string device;
    if (auto id = parsed->find("device_id"); id != parsed->end() && id->is_string()) device = id->get<std::string>();
    std::optional<std::string> output;
    if (auto o = parsed->find("output"); o != parsed->end() && o->is_string()) output = o->get<std::string>();
    ShellCore* core = setup_.core;
    setup_.post_to_main([core, event, count, pad = std::move(pad), device = std::move(device), output = std::move(output),
                         done = std::move(done)] {
      for (int64_t i = 0; i < count; ++i) {
        base::Json payload = output ? base::Json{{"output", *output}} : base::Json{{"n", i}};
        if (!pad.empty()) payload["pad"] = pad;
        if (!device.empty()) payload["device_id"] = device;
        core->emit(event, payload);
      }
      done(json_reply(base::Json{{"ok", true}}));
    });
    return;
  }

  if (req.method == "GET" || req.method == "HEAD") {
    auto asset = serve_static(target);
    if (!asset) return done(text_reply(404, "not found"));
    return done(std::move(*asset));
  }
  done(text_reply(405, "method not allowed"));
}

}  // namespace shell::bridge
