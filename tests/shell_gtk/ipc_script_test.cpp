// The injected page script and the delivery scripts, run in JavaScriptCore
// (no display, no web view): calls are posted as {id, cmd, args}, answers
// settle the right promise, events reach the listeners, payloads stay data.
#include <jsc/jsc.h>

#include <gtest/gtest.h>

#include "shell/gtk/ipc_script.h"

namespace {

using shell::gtk::event_script;
using shell::gtk::ipc_bootstrap_script;
using shell::gtk::parse_ipc_call;
using shell::gtk::reply_script;

// A page stand-in: window.webkit.messageHandlers.tessaline records what the
// script posts.
class Page {
 public:
  Page() : ctx_(jsc_context_new()) {
    run("var window = globalThis; var posted = [];"
        "window.webkit = {messageHandlers: {tessaline: {postMessage: function (m) { posted.push(m); }}}};");
    run(ipc_bootstrap_script());
  }
  ~Page() { g_object_unref(ctx_); }

  // Evaluates `code`; fails the test on an exception. Answers the value as text.
  std::string run(const std::string& code) {
    JSCValue* v = jsc_context_evaluate(ctx_, code.c_str(), static_cast<gssize>(code.size()));
    JSCException* e = jsc_context_get_exception(ctx_);
    if (e) {
      ADD_FAILURE() << "script threw: " << jsc_exception_get_message(e) << "\n" << code;
      jsc_context_clear_exception(ctx_);
    }
    std::string out;
    if (v && !jsc_value_is_undefined(v)) {
      char* s = jsc_value_to_string(v);
      out = s ? s : "";
      g_free(s);
    }
    if (v) g_object_unref(v);
    return out;
  }

 private:
  JSCContext* ctx_;
};

TEST(IpcScript, InvokePostsTheCallAsJsonAndTheCoreReadsIt) {
  Page page;
  page.run("window.__TESSALINE_IPC__.invoke('commercial_login', {username: 'admin', password: 'x'});"
           "window.__TESSALINE_IPC__.invoke('plugin:app|version');");
  ASSERT_EQ(page.run("posted.length"), "2");

  auto first = parse_ipc_call(page.run("posted[0]"));
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->id, 1);
  EXPECT_EQ(first->cmd, "commercial_login");
  EXPECT_EQ(*first->args, (base::Json{{"username", "admin"}, {"password", "x"}}));

  // No arguments: an empty object, as every command expects.
  auto second = parse_ipc_call(page.run("posted[1]"));
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(second->id, 2);
  EXPECT_EQ(second->cmd, "plugin:app|version");
  EXPECT_EQ(*second->args, base::Json::object());
}

TEST(IpcScript, AnswersSettleTheirOwnPromiseOnce) {
  Page page;
  page.run("var seen = [];"
           "function track(p, tag) { p.then(function (v) { seen.push([tag, 'ok', v]); },"
           "                          function (e) { seen.push([tag, 'err', e]); }); }"
           "track(window.__TESSALINE_IPC__.invoke('a', {}), 'a');"
           "track(window.__TESSALINE_IPC__.invoke('b', {}), 'b');");
  // Out of order, as async commands answer; then a repeat and a stranger.
  command::Answer fail = command::Answer::failure("Command b not found");
  page.run(reply_script(2, fail));
  page.run(reply_script(1, command::Answer::success(base::Json{{"n", 1}})));
  page.run(reply_script(1, command::Answer::success("again")));
  page.run(reply_script(99, command::Answer::success("nobody")));
  EXPECT_EQ(page.run("JSON.stringify(seen)"), R"([["b","err","Command b not found"],["a","ok",{"n":1}]])");
}

TEST(IpcScript, PayloadsAreDataNeverCode) {
  Page page;
  page.run("var got = null; window.__TESSALINE_IPC__.invoke('x', {}).then(function (v) { got = v; });");
  const std::string hostile =
      "\"); globalThis.pwned = true; (\" </script><script>globalThis.pwned = true</script>"
      " \xE2\x80\xA8 line \xE2\x80\xA9 para \\ ' ` ${globalThis.pwned = true}";
  std::string script = reply_script(1, command::Answer::success(base::Json{{"text", hostile}, {"list", {1, nullptr}}}));
  EXPECT_EQ(script.find("\xE2\x80\xA8"), std::string::npos);
  EXPECT_EQ(script.find("\xE2\x80\xA9"), std::string::npos);
  page.run(script);
  EXPECT_EQ(page.run("typeof globalThis.pwned"), "undefined");
  EXPECT_EQ(page.run("got.text === " + shell::gtk::js_literal(base::Json(hostile)) + " ? 'same' : 'differs'"),
            "same");
  EXPECT_EQ(page.run("JSON.stringify(got.list)"), "[1,null]");
}

TEST(IpcScript, EventsReachListenersUntilTheyUnsubscribe) {
  Page page;
  page.run("var a = [], b = [];"
           "var stopA = window.__TESSALINE_IPC__.listen(function (n, p) { a.push([n, p]); });"
           "window.__TESSALINE_IPC__.listen(function () { throw new Error('broken listener'); });"
           "window.__TESSALINE_IPC__.listen(function (n, p) { b.push(n); });"
           "var console = {error: function () {}};");
  page.run(event_script("ssh-output", base::Json{{"deviceId", "d1"}, {"output", "a\u2028b"}}));
  page.run("stopA();");
  page.run(event_script("telnet-output", nullptr));
  EXPECT_EQ(page.run("a.length === 1 && a[0][0] === 'ssh-output' && a[0][1].deviceId === 'd1' && "
                     "a[0][1].output === 'a\\u2028b'"),
            "true");
  EXPECT_EQ(page.run("JSON.stringify(b)"), R"(["ssh-output","telnet-output"])");
}

// Answers and events queued between two turns of the main loop reach the
// page in their order, events in batches of at most the batch size, both to
// batch listeners and to listeners of single events.
TEST(DeliveryQueue, KeepsTheOrderAndBatchesRunsOfEvents) {
  Page page;
  page.run("var console = {error: function () {}};"
           "var log = [], batches = [], singles = [];"
           "window.__TESSALINE_IPC__.listenBatch(function (list) {"
           "  batches.push(list.length); list.forEach(function (e) { log.push(e.event + ':' + e.payload.n); }); });"
           "var stop = window.__TESSALINE_IPC__.listenBatch(function () { throw new Error('broken'); });"
           "window.__TESSALINE_IPC__.listen(function (name, p) { singles.push(name + ':' + p.n); });"
           "window.__TESSALINE_IPC__.invoke('a', {}).then(function () { log.push('answer'); });");
  shell::gtk::DeliveryQueue queue;
  EXPECT_TRUE(queue.empty());
  EXPECT_TRUE(queue.take().empty());
  const std::string pad(1000, 'p');
  for (int i = 0; i < 3; ++i) queue.add_event("e", base::Json{{"n", i}});
  queue.add_script(reply_script(1, command::Answer::success(nullptr)));
  // 600 events of about 1 KB: more than two batches' worth.
  for (int i = 3; i < 603; ++i) queue.add_event("e", base::Json{{"n", i}, {"pad", pad + "\xE2\x80\xA8"}});
  auto scripts = queue.take();
  EXPECT_TRUE(queue.empty());
  ASSERT_EQ(scripts.size(), 3u);
  for (const auto& script : scripts) {
    EXPECT_LE(script.size(), shell::gtk::DeliveryQueue::kBatchBytes + 1024);
    EXPECT_EQ(script.find("\xE2\x80\xA8"), std::string::npos);
    page.run(script);
  }
  // The answer settles its promise in a later job, after the events already run.
  page.run("");
  std::string want_singles;
  for (int i = 0; i < 603; ++i) {
    want_singles += (i ? "," : "") + std::string("\"e:") + std::to_string(i) + "\"";
  }
  EXPECT_EQ(page.run("JSON.stringify(singles)"), "[" + want_singles + "]");
  EXPECT_EQ(page.run("log.slice(0, 3).join()"), "e:0,e:1,e:2");
  EXPECT_EQ(page.run("log.indexOf('answer') > 2"), "true");
  EXPECT_EQ(page.run("log.filter(function (x) { return x !== 'answer'; }).length"), "603");
  EXPECT_EQ(page.run("log.filter(function (x) { return x !== 'answer'; })"
                     ".every(function (x, i) { return x === 'e:' + i; })"),
            "true");
  // Three events before the answer; the rest, 600 of about 1 KB, in batches of at most 256 KB.
  EXPECT_EQ(page.run("batches[0]"), "3");
  EXPECT_EQ(page.run("batches.length"), "4");
  EXPECT_EQ(page.run("batches.slice(1).reduce(function (a, b) { return a + b; }, 0)"), "600");
  EXPECT_EQ(page.run("batches.slice(1).every(function (n) { return n <= 256; })"), "true");
}

TEST(IpcScript, TheObjectCannotBeReplacedByTheBootstrapOrThePage) {
  Page page;
  page.run("var first = window.__TESSALINE_IPC__;");
  page.run(ipc_bootstrap_script());
  page.run("try { window.__TESSALINE_IPC__ = {}; } catch (e) {}"
           "try { window.__TESSALINE_IPC__.invoke = null; } catch (e) {}");
  EXPECT_EQ(page.run("window.__TESSALINE_IPC__ === first && typeof first.invoke === 'function'"), "true");
}

TEST(IpcScript, WithoutTheMessageChannelNothingIsDefined) {
  JSCContext* ctx = jsc_context_new();
  std::string code = "var window = globalThis;" + ipc_bootstrap_script() + ";typeof window.__TESSALINE_IPC__";
  JSCValue* v = jsc_context_evaluate(ctx, code.c_str(), -1);
  char* s = jsc_value_to_string(v);
  EXPECT_STREQ(s, "undefined");
  g_free(s);
  g_object_unref(v);
  g_object_unref(ctx);
}

TEST(IpcCallReader, ReadsTheCallOrSaysWhatIsWrong) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: read
  };
  const Case cases[] = {
      {R"({"id":7,"cmd":"show_main_window"})", nullptr},
      {R"({"id":7,"cmd":"show_main_window","args":null})", nullptr},
      {R"({"id":7,"cmd":"x","args":[1,2]})", nullptr},
      {R"({"cmd":"x","args":{}})", "无效的页面调用: missing field `id`"},
      {R"({"id":1,"args":{}})", "无效的页面调用: missing field `cmd`"},
      {R"({"id":"1","cmd":"x"})", "无效的页面调用: invalid type: string \"1\", expected i64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = parse_ipc_call(c.text);
    if (!c.error) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(r->id, 7);
      ASSERT_TRUE(r->args);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
    }
  }
  EXPECT_EQ(*parse_ipc_call(R"({"id":7,"cmd":"x","args":null})")->args, base::Json::object());
  EXPECT_EQ(*parse_ipc_call(R"({"id":7,"cmd":"x","args":[1,2]})")->args, (base::Json{1, 2}));
  EXPECT_FALSE(parse_ipc_call("not json").ok());
}

}  // namespace
