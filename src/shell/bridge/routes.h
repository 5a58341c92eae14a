// Inside the bridge: what a request asks for and what it is answered, free
// of the HTTP library, and the routes that answer it.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "shell/window.h"

namespace shell {
class ShellCore;
}

namespace shell::bridge {

struct HttpRequest {
  std::string method;  // "GET", "POST", ...
  std::string target;
  std::optional<std::string> origin;
  std::optional<std::string> authorization;
  std::string body;
};

struct HttpReply {
  unsigned status = 200;
  std::string content_type = "text/plain; charset=utf-8";
  std::string body;
  bool no_store = true;  // Cache-Control: no-store
};

HttpReply text_reply(unsigned status, std::string body);

// The percent-decoded value of `name` in the target's query; empty when absent.
std::string query_param(std::string_view target, std::string_view name);
HttpReply json_reply(const base::Json& value);

// Asset table answers for GET and HEAD; nullopt when the path is unknown.
std::optional<HttpReply> serve_static(const std::string& target);

// A request body that must be exactly one JSON value: an error for a NUL
// byte (the parser would stop there) or anything after the value.
base::Result<base::Json> parse_body(std::string_view body);

// Dialog answers scripted by tests through POST /test/dialog; without a
// script every dialog is cancelled.
class ScriptedDialogs : public DialogProvider {
 public:
  void push(base::Json answer);
  std::vector<std::string> open(const Request&) override;
  std::optional<std::string> save(const Request&) override;
  void message(const std::string& title, const std::string& text, const std::string&) override;
  // "scripted" while a test's answer waits, else "browser": a bridge has no dialogs of its own.
  std::string kind() override;

 private:
  base::Json next();
  std::mutex mutex_;
  std::deque<base::Json> answers_;
};

// The bridge's routes: the token and origin rules, /invoke/ and /test/dialog
// and the asset table.
class Router {
 public:
  struct Setup {
    std::string token;
    std::string origin;  // the bridge's own, "http://127.0.0.1:PORT"
    bool test_mode = false;
    ShellCore* core = nullptr;
    ScriptedDialogs* dialogs = nullptr;
    // Runs a job on the shell's main thread (later, not waiting for it).
    std::function<void(std::function<void()>)> post_to_main;
  };
  explicit Router(Setup setup) : setup_(std::move(setup)) {}

  // Answers a request; `done` is called once, maybe later from another thread.
  void handle(HttpRequest req, std::function<void(HttpReply)> done) const;

  // The refusal of a request known from its head alone (a foreign origin, a
  // missing token), so that its body is never read; nullopt to go on.
  std::optional<HttpReply> refuse_head(const HttpRequest& head) const;

  // Whether an /events upgrade may go ahead: nullopt, or the refusal.
  std::optional<HttpReply> refuse_events(const std::string& target, const std::optional<std::string>& origin) const;

 private:
  bool origin_ok(const std::optional<std::string>& origin) const;
  bool bearer_ok(const std::optional<std::string>& authorization) const;
  void invoke(std::string name, std::string body, std::function<void(HttpReply)> done) const;

  Setup setup_;
};

}  // namespace shell::bridge
