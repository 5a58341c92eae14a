#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "command/command_table.h"
#include "command/dispatcher.h"
#include "app/test_dispatch.h"

namespace {

using command::Answer;
using command::CommandKind;
using base::Json;

TEST(CommandTable, HasTheFixedNamesAndKinds) {
  auto table = command::command_table();
  ASSERT_EQ(table.size(), 148u);
  size_t sync = 0;
  std::set<std::string_view> names;
  for (const auto& s : table) {
    sync += s.kind == CommandKind::Sync;
    names.insert(s.name);
    EXPECT_GE(s.name.size(), 8u);
    EXPECT_LE(s.name.size(), 44u);
  }
  EXPECT_EQ(sync, 94u);
  EXPECT_EQ(names.size(), 148u);
  const auto* login = command::find_command("commercial_login");
  ASSERT_NE(login, nullptr);
  ASSERT_EQ(login->keys.size(), 2u);
  EXPECT_EQ(login->keys[1].key, "password");
  EXPECT_EQ(command::find_command("query_knowledge_base")->keys[5].key, "rerankerConfig");
  EXPECT_TRUE(command::find_command("query_knowledge_base")->keys[5].optional);
  EXPECT_EQ(command::find_command("send_telnet_session_input")->permission, "telnet.execute");
}

TEST(Dispatcher, NamesMatchExactly) {
  app::TestApp t(command::CommandRegistry{}, true);
  for (const char* name : {"commercial_Login", "commercial_login ", "commercial_logi", "", "plugin"}) {
    Answer a = t.call(name, Json::object());
    ASSERT_FALSE(a.ok);
    EXPECT_EQ(a.error, std::string("Command ") + name + " not found");
  }
}

struct Probe {
  std::atomic<int> login_runs{0};
  std::atomic<int> delete_runs{0};
  std::optional<int64_t> limit;
  int limit_calls = 0;
};

command::CommandRegistry typed_registry(Probe& p) {
  command::CommandRegistry r;
  r.add("commercial_login", [&p](command::Ctx&, std::string, std::string) -> base::Result<Json> {
    ++p.login_runs;
    return Json(nullptr);
  });
  r.add("commercial_delete_role", [&p](command::Ctx&, std::string) -> base::Status {
    ++p.delete_runs;
    return {};
  });
  r.add("ipam_list_terminal_trace_jobs", [&p](command::Ctx&, std::optional<int64_t> limit) -> base::Result<Json> {
    p.limit = limit;
    ++p.limit_calls;
    return Json::array();
  });
  r.add("commercial_logout", [](command::Ctx&) -> base::Result<Json> { return Json("out"); });
  // These probes are about argument reading: everybody is admitted.
  r.set_access_guard([](command::AppHandle&, const command::CommandEntry&) { return base::Status{}; });
  return r;
}

TEST(Dispatcher, ArgumentErrorsStopTheHandler) {
  Probe p;
  app::TestApp t(typed_registry(p), true);

  Answer a = t.call("commercial_login", Json{{"username", "admin"}});
  EXPECT_EQ(a.error,
            "invalid args `password` for command `commercial_login`: command commercial_login "
            "missing required key password");
  EXPECT_EQ(p.login_runs, 0);

  a = t.call("commercial_delete_role", Json{{"id", 5}});
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.error,
            "invalid args `id` for command `commercial_delete_role`: invalid type: integer `5`, "
            "expected a string");
  EXPECT_EQ(p.delete_runs, 0);

  // A payload that is not an object leaves every key missing.
  a = t.call("commercial_login", Json::array({"admin", "pw"}));
  EXPECT_EQ(a.error,
            "invalid args `username` for command `commercial_login`: command commercial_login "
            "missing required key username");
  a = t.call_bytes("commercial_login");
  EXPECT_EQ(a.error,
            "invalid args `username` for command `commercial_login`: command commercial_login "
            "expected a value for key username but the IPC call used a bytes payload");

  // A command that reads no key runs whatever the payload holds; `app` is ignored.
  EXPECT_EQ(t.call("commercial_logout", Json{{"app", 1}}).value, "out");
  EXPECT_EQ(t.call_bytes("commercial_logout").value, "out");
  EXPECT_EQ(t.call("commercial_logout", Json(42)).value, "out");
  EXPECT_EQ(p.login_runs, 0);
}

TEST(Dispatcher, OptionalNullAndMissingAreTheSame) {
  Probe p;
  app::TestApp t(typed_registry(p), true);
  EXPECT_TRUE(t.call("ipam_list_terminal_trace_jobs", Json{{"limit", nullptr}}).ok);
  EXPECT_FALSE(p.limit.has_value());
  p.limit = 9;
  EXPECT_TRUE(t.call("ipam_list_terminal_trace_jobs", Json::object()).ok);
  EXPECT_FALSE(p.limit.has_value());
  EXPECT_TRUE(t.call("ipam_list_terminal_trace_jobs", Json{{"limit", 3}}).ok);
  EXPECT_EQ(p.limit, 3);
  Answer bad = t.call("ipam_list_terminal_trace_jobs", Json{{"limit", "x"}});
  EXPECT_EQ(bad.error,
            "invalid args `limit` for command `ipam_list_terminal_trace_jobs`: invalid type: "
            "string \"x\", expected i64");
  EXPECT_EQ(p.limit_calls, 3);
}

TEST(Dispatcher, RegistryRefusesMismatchedHandlers) {
  command::CommandRegistry r;
  EXPECT_THROW(r.add("no_such_command", [](command::Ctx&) -> base::Status { return {}; }), std::logic_error);
  EXPECT_THROW(r.add("commercial_login", [](command::Ctx&, std::string) -> base::Status { return {}; }),
               std::logic_error);
  // An optional key needs an optional parameter.
  EXPECT_THROW(r.add("ipam_list_terminal_trace_jobs", [](command::Ctx&, int64_t) -> base::Status { return {}; }),
               std::logic_error);
  r.add("commercial_logout", [](command::Ctx&) -> base::Status { return {}; });
  EXPECT_THROW(r.add("commercial_logout", [](command::Ctx&) -> base::Status { return {}; }), std::logic_error);
}

// Every name of the table, with a probe handler: sync ones answer on the
// calling (main) thread before invoke returns, async ones after it.
TEST(Dispatcher, EveryNameRunsWithItsKind) {
  struct Seen {
    std::mutex m;
    std::map<std::string, std::thread::id> thread;
  };
  auto seen = std::make_shared<Seen>();
  auto gate = std::make_shared<std::promise<void>>();
  std::shared_future<void> open = gate->get_future().share();
  command::CommandRegistry r;
  for (const auto& entry : command::command_table()) {
    std::string name(entry.name);
    bool async = entry.kind == CommandKind::Async;
    r.add_erased(entry.name, [seen, name, async, open](command::Ctx&, const command::Payload&) {
      if (async) open.wait();  // holds every async task until invoke has returned
      std::lock_guard<std::mutex> lock(seen->m);
      seen->thread[name] = std::this_thread::get_id();
      return Answer::success(name);
    });
  }
  EXPECT_TRUE(r.unregistered().empty());
  r.set_access_guard([](command::AppHandle&, const command::CommandEntry&) { return base::Status{}; });
  app::TestApp t(std::move(r), true);

  std::mutex m;
  std::condition_variable cv;
  size_t answered = 0;
  std::map<std::string, Json> answers;
  for (const auto& entry : command::command_table()) {
    bool returned_before_answer = false;
    bool answered_now = false;
    bool handled = t.dispatcher().invoke(t, entry.name, std::make_shared<const Json>(Json::object()),
                                         [&, name = std::string(entry.name)](Answer a) {
                                           std::lock_guard<std::mutex> lock(m);
                                           answers[name] = a.value;
                                           answered_now = true;
                                           ++answered;
                                           cv.notify_all();
                                         });
    ASSERT_TRUE(handled) << entry.name;
    {
      std::lock_guard<std::mutex> lock(m);
      returned_before_answer = !answered_now;
    }
    if (entry.kind == CommandKind::Sync) EXPECT_FALSE(returned_before_answer) << entry.name;
    else EXPECT_TRUE(returned_before_answer) << entry.name;
  }
  gate->set_value();
  std::unique_lock<std::mutex> lock(m);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return answered == command::command_table().size(); }));
  for (const auto& entry : command::command_table()) {
    EXPECT_EQ(answers[std::string(entry.name)], std::string(entry.name));
    bool on_main = seen->thread[std::string(entry.name)] == t.main_thread();
    EXPECT_EQ(on_main, entry.kind == CommandKind::Sync) << entry.name;
  }
}

// The table's access rule runs after the arguments are read and before the
// handler, for typed and erased handlers alike; without a guard only open
// commands run.
TEST(Dispatcher, AccessGuardRunsBetweenArgumentsAndHandler) {
  struct Calls {
    std::vector<std::string> guarded;
    std::vector<std::string> ran;
    bool refuse = false;
  };
  auto calls = std::make_shared<Calls>();
  auto registry = [calls](bool with_guard) {
    command::CommandRegistry r;
    r.add("commercial_delete_role", [calls](command::Ctx&, std::string) -> base::Status {
      calls->ran.push_back("commercial_delete_role");
      return {};
    });
    r.add("memory_delete_fact", [calls](command::Ctx&, std::string) -> base::Status {
      calls->ran.push_back("memory_delete_fact");
      return {};
    });
    r.add("commercial_logout", [calls](command::Ctx&) -> base::Status {
      calls->ran.push_back("commercial_logout");
      return {};
    });
    r.add_erased("ipam_get_overview", [calls](command::Ctx&, const command::Payload&) {
      calls->ran.push_back("ipam_get_overview");
      return Answer::success(nullptr);
    });
    if (with_guard)
      r.set_access_guard([calls](command::AppHandle&, const command::CommandEntry& entry) -> base::Status {
        calls->guarded.push_back(std::string(entry.name) + ":" + std::string(entry.permission));
        if (calls->refuse) return base::err("refused " + std::string(entry.name));
        return {};
      });
    return r;
  };

  {
    app::TestApp t(registry(true), true);
    // An unreadable argument ends the call before the guard.
    EXPECT_EQ(t.call("commercial_delete_role", Json{{"id", 1}}).error.rfind("invalid args `id`", 0), 0u);
    EXPECT_TRUE(calls->guarded.empty());
    calls->refuse = true;
    for (const char* name : {"commercial_delete_role", "memory_delete_fact", "ipam_get_overview"}) {
      Answer a = t.call(name, Json{{"id", "x"}, {"factKey", "k"}});
      EXPECT_EQ(a.error, std::string("refused ") + name);
    }
    EXPECT_TRUE(calls->ran.empty());
    // Open commands never ask the guard.
    EXPECT_TRUE(t.call("commercial_logout").ok);
    EXPECT_EQ(calls->guarded, (std::vector<std::string>{"commercial_delete_role:user.manage",
                                                        "memory_delete_fact:", "ipam_get_overview:ipam.read"}));
    calls->refuse = false;
    EXPECT_TRUE(t.call("commercial_delete_role", Json{{"id", "x"}}).ok);
    EXPECT_TRUE(t.call("ipam_get_overview").ok);
    EXPECT_EQ(calls->ran, (std::vector<std::string>{"commercial_logout", "commercial_delete_role", "ipam_get_overview"}));
  }
  calls->ran.clear();
  {
    app::TestApp t(registry(false), true);
    for (const char* name : {"commercial_delete_role", "memory_delete_fact", "ipam_get_overview"})
      EXPECT_EQ(t.call(name, Json{{"id", "x"}, {"factKey", "k"}}).error, "请先登录后再操作。") << name;
    EXPECT_TRUE(t.call("commercial_logout").ok);
    EXPECT_EQ(calls->ran, std::vector<std::string>{"commercial_logout"});
  }
}

// A paused answer waits on a timer: paused calls beyond the blocking pool's
// threads leave it free for other calls, and a pause's rest answers for the
// call, off the main thread, whatever the command's kind.
TEST(Dispatcher, PausedAnswersHoldNoThreadWhileTheyWait) {
  struct Seen {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> answers;
    std::thread::id rest_thread;
  };
  auto seen = std::make_shared<Seen>();
  command::CommandRegistry r;
  // commercial_login is Sync, collect_snmp_device Async: both pause.
  r.add("commercial_login", [seen](command::Ctx&, std::string user, std::string) {
    const auto wait = user == "soon" ? std::chrono::milliseconds(1) : std::chrono::hours(1);
    return Answer::after(wait, [seen, user] {
      std::lock_guard<std::mutex> lock(seen->m);
      seen->rest_thread = std::this_thread::get_id();
      return user == "soon" ? Answer::success("rest of " + user) : Answer::failure("too late");
    });
  });
  r.add("collect_snmp_device", [](command::Ctx&, Json) { return Answer::after(std::chrono::hours(1), [] { return Answer::success(nullptr); }); });
  r.add("commercial_logout", [](command::Ctx&) -> base::Result<Json> { return Json("free"); });
  r.add("open_data_folder", [](command::Ctx&) -> base::Result<Json> { return Json("pool free"); });
  r.set_access_guard([](command::AppHandle&, const command::CommandEntry&) { return base::Status{}; });
  app::TestApp t(std::move(r), true);
  ASSERT_EQ(command::find_command("open_data_folder")->kind, CommandKind::Async);
  ASSERT_EQ(command::find_command("collect_snmp_device")->kind, CommandKind::Async);

  auto record = [seen](Answer a) {
    std::lock_guard<std::mutex> lock(seen->m);
    seen->answers.push_back(a.ok ? a.value.get<std::string>() : "error: " + a.error);
    seen->cv.notify_all();
  };
  // Far more paused calls than the test runtime's 16 blocking threads.
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(t.dispatcher().invoke(t, "commercial_login", std::make_shared<const Json>(Json{{"username", "late"}, {"password", "p"}}), record));
    ASSERT_TRUE(t.dispatcher().invoke(t, "collect_snmp_device", std::make_shared<const Json>(Json{{"config", Json::object()}}), record));
  }
  ASSERT_TRUE(t.dispatcher().invoke(t, "open_data_folder", std::make_shared<const Json>(Json::object()), record));
  ASSERT_TRUE(t.dispatcher().invoke(t, "commercial_login", std::make_shared<const Json>(Json{{"username", "soon"}, {"password", "p"}}), record));
  EXPECT_EQ(t.call("commercial_logout").value, "free");
  std::unique_lock<std::mutex> lock(seen->m);
  ASSERT_TRUE(seen->cv.wait_for(lock, std::chrono::seconds(20), [&] { return seen->answers.size() == 2; }));
  std::sort(seen->answers.begin(), seen->answers.end());
  EXPECT_EQ(seen->answers, (std::vector<std::string>{"pool free", "rest of soon"}));
  EXPECT_NE(seen->rest_thread, t.main_thread());
  // The hour-long pauses end with the runtime, unanswered.
}

// A gate that asks a peer decides later, from elsewhere: the gated calls
// wait meanwhile holding no thread, and each continues, or is refused,
// once told; the rest of a refused call never runs.
TEST(Dispatcher, DeploymentGateDecidesLaterWithoutHoldingAThread) {
  struct Gate {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::function<void(base::Status)>> waiting;
    std::atomic<int> continued{0};
  };
  auto gate = std::make_shared<Gate>();
  command::CommandRegistry r;
  r.set_deployment_gate([gate](command::AppHandle&, const command::DeploymentRun& run,
                               std::function<void(base::Status)> done) {
    if (run.text == "now") return done({});
    if (run.text == "refused now") return done(base::err("refused at once"));
    std::lock_guard<std::mutex> lock(gate->m);
    gate->waiting.push_back(std::move(done));
    gate->cv.notify_all();
  });
  r.add_erased("deployment_start_run", [gate](command::Ctx& ctx, const command::Payload& p) {
    const std::string text = (*p.json)["run"].get<std::string>();
    return ctx.after_deployment_admitted({"script", text}, [gate, text] {
      ++gate->continued;
      return Answer::success("started " + text);
    });
  });
  r.add("commercial_logout", [](command::Ctx&) -> base::Result<Json> { return Json("free"); });
  r.set_access_guard([](command::AppHandle&, const command::CommandEntry&) { return base::Status{}; });
  app::TestApp t(std::move(r), true);
  ASSERT_EQ(command::find_command("deployment_start_run")->kind, CommandKind::Async);

  EXPECT_EQ(t.call("deployment_start_run", {{"run", "now"}}).value, "started now");
  EXPECT_EQ(t.call("deployment_start_run", {{"run", "refused now"}}).error, "refused at once");
  EXPECT_EQ(gate->continued.load(), 1);

  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> answers;
  auto record = [&](Answer a) {
    std::lock_guard<std::mutex> lock(m);
    answers.push_back(a.ok ? a.value.get<std::string>() : "error: " + a.error);
    cv.notify_all();
  };
  // Far more gated calls than the test runtime's 16 blocking threads.
  constexpr size_t kLater = 40;
  for (size_t i = 0; i < kLater; ++i)
    ASSERT_TRUE(t.dispatcher().invoke(t, "deployment_start_run", std::make_shared<const Json>(Json{{"run", "later"}}), record));
  {
    // A gated call that held its pool thread would keep the later ones from the gate.
    std::unique_lock<std::mutex> lock(gate->m);
    ASSERT_TRUE(gate->cv.wait_for(lock, std::chrono::seconds(60), [&] { return gate->waiting.size() == kLater; }));
  }
  EXPECT_EQ(t.call("commercial_logout").value, "free");
  {
    std::lock_guard<std::mutex> lock(m);
    EXPECT_TRUE(answers.empty());
  }
  std::vector<std::function<void(base::Status)>> waiting;
  {
    std::lock_guard<std::mutex> lock(gate->m);
    waiting.swap(gate->waiting);
  }
  std::thread elsewhere([&] {
    for (size_t i = 0; i < waiting.size(); ++i) waiting[i](i % 2 ? base::Status{} : base::Status(base::err("no approval")));
  });
  elsewhere.join();
  std::unique_lock<std::mutex> lock(m);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return answers.size() == kLater; }));
  EXPECT_EQ(std::count(answers.begin(), answers.end(), "started later"), long(kLater / 2));
  EXPECT_EQ(std::count(answers.begin(), answers.end(), "error: no approval"), long(kLater / 2));
  EXPECT_EQ(gate->continued.load(), 1 + int(kLater / 2));
}

// An answer that a callback gives later: the call holds no thread until the
// callback answers, from whatever thread, and that answer is the call's,
// a paused one included.
TEST(Dispatcher, AnswersGivenLaterHoldNoThreadWhileTheyWait) {
  struct Seen {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::function<void(Answer)>> replies;
    std::vector<std::string> answers;
  };
  auto seen = std::make_shared<Seen>();
  command::CommandRegistry r;
  r.add("collect_snmp_device", [seen](command::Ctx&, Json) {
    return Answer::when([seen](std::function<void(Answer)> reply) {
      std::lock_guard<std::mutex> lock(seen->m);
      seen->replies.push_back(std::move(reply));
      seen->cv.notify_all();
    });
  });
  r.add("open_data_folder", [](command::Ctx&) -> base::Result<Json> { return Json("pool free"); });
  r.set_access_guard([](command::AppHandle&, const command::CommandEntry&) { return base::Status{}; });
  app::TestApp t(std::move(r), true);
  auto record = [seen](Answer a) {
    std::lock_guard<std::mutex> lock(seen->m);
    seen->answers.push_back(a.ok ? a.value.get<std::string>() : "error: " + a.error);
    seen->cv.notify_all();
  };
  const size_t calls = app::TestApp::kBlockingThreads + 24;
  for (size_t i = 0; i < calls; ++i)
    ASSERT_TRUE(t.dispatcher().invoke(t, "collect_snmp_device", std::make_shared<const Json>(Json{{"config", Json::object()}}), record));
  std::unique_lock<std::mutex> lock(seen->m);
  ASSERT_TRUE(seen->cv.wait_for(lock, std::chrono::seconds(20), [&] { return seen->replies.size() == calls; }));
  lock.unlock();
  ASSERT_TRUE(t.dispatcher().invoke(t, "open_data_folder", std::make_shared<const Json>(Json::object()), record));
  lock.lock();
  ASSERT_TRUE(seen->cv.wait_for(lock, std::chrono::seconds(20), [&] { return seen->answers.size() == 1; }));
  auto replies = seen->replies;
  lock.unlock();
  std::thread other([&] {
    replies[0](Answer::failure("peer said no"));
    replies[1](Answer::after(std::chrono::milliseconds(1), [] { return Answer::success("after a pause"); }));
  });
  other.join();
  lock.lock();
  ASSERT_TRUE(seen->cv.wait_for(lock, std::chrono::seconds(20), [&] { return seen->answers.size() == 3; }));
  EXPECT_EQ(seen->answers, (std::vector<std::string>{"pool free", "error: peer said no", "after a pause"}));
}

TEST(Dispatcher, UnbuiltCommandsSayso) {
  app::TestApp t(true);
  auto missing = t.dispatcher().registry().unregistered();
  std::string list;
  for (auto n : missing) list += std::string(n) + " ";
  std::cout << missing.size() << " of " << command::command_table().size() << " commands have no handler in this build: " << list << "\n";
  for (auto n : missing) {
    Answer a = t.call(n, Json::object());
    ASSERT_FALSE(a.ok);
    EXPECT_EQ(a.error, "Command " + std::string(n) + " is not available in this build");
  }
}

TEST(Dispatcher, ShowMainWindowFocusesOrReportsItGone) {
  app::TestApp t(true);
  t.set_window({true, true, false, false});
  EXPECT_TRUE(t.call("show_main_window").ok);
  auto w = t.window();
  EXPECT_FALSE(w.minimized);
  EXPECT_TRUE(w.visible);
  EXPECT_TRUE(w.focused);
  t.set_window({false, false, false, false});
  EXPECT_EQ(t.call("show_main_window").error, "主窗口不存在");
}

// A handler may write its value as JSON text; the page must get the same
// envelope bytes as for the value built as a tree.
TEST(Dispatcher, TextAnswersReachThePageAsTheirValueWould) {
  const Json values[] = {Json::array(), Json{{"a", 1}, {"b", nullptr}}, Json("接口 \"q\" \\ \x01"),
                         Json::array({Json{{"k", "\xE2\x80\xA8"}}, 2.5, true})};
  for (const auto& v : values) {
    command::CommandRegistry r;
    r.add("commercial_logout", [v](command::Ctx&) -> base::Result<command::JsonText> {
      return command::JsonText{base::dump(v)};
    });
    r.set_access_guard([](command::AppHandle&, const command::CommandEntry&) { return base::Status{}; });
    app::TestApp t(std::move(r), true);
    Answer a = t.call("commercial_logout");
    ASSERT_TRUE(a.ok) << a.error;
    ASSERT_TRUE(a.value_text);
    EXPECT_EQ(a.value, v);
    EXPECT_EQ(command::answer_envelope(a), base::dump(Json{{"ok", true}, {"value", v}}));
    EXPECT_EQ(command::answer_envelope(Answer::success(v)), command::answer_envelope(a));
  }
  EXPECT_EQ(command::answer_envelope(Answer::failure("不行")), base::dump(Json{{"ok", false}, {"error", "不行"}}));
}

}  // namespace
