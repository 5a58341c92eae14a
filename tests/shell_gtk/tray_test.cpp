// The tray's logic without a display: the icon it asks for, what each click
// and menu item does, the quit while a command runs, and a vanished window.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "app/app_commands.h"
#include "app/test_dispatch.h"
#include "context/app_context.h"
#include "shell/gtk/tray.h"
#include "shell/shell_core.h"

namespace {

using shell::tray::Button;
using shell::tray::ButtonState;
using shell::tray::IconEvent;

// Keeps what the setup step asked for and lets the test click.
class RecordingTray : public shell::tray::TrayBackend {
 public:
  base::Status create(const shell::tray::TrayItem& desc, shell::tray::TrayHandlers handlers) override {
    ++created;
    if (fail) return base::err("无法创建托盘图标 main-tray");
    this->desc = desc;
    this->handlers = std::move(handlers);
    return {};
  }
  bool has_host() override { return false; }

  int created = 0;
  bool fail = false;
  shell::tray::TrayItem desc;
  shell::tray::TrayHandlers handlers;
};

// A window that is away: minimised, hidden and unfocused.
app::TestApp::Window away() { return {true, true, false, false}; }

bool brought_back(const app::TestApp::Window& w) { return w.exists && !w.minimized && w.visible && w.focused; }

TEST(TraySetup, BuildsMainTrayWithTheMenuTooltipAndIcon) {
  app::TestApp app;
  RecordingTray tray;
  auto ctx = context::build_app_context();
  const auto& icon = ctx.default_window_icon;
  ASSERT_EQ(icon.rgba.size(), 4096u);

  ASSERT_TRUE(shell::tray::setup_tray(tray, app, icon.rgba, icon.width, icon.height).ok());
  EXPECT_EQ(tray.created, 1);
  EXPECT_EQ(tray.desc.id, "main-tray");
  EXPECT_EQ(tray.desc.tooltip, "Tessaline");
  EXPECT_FALSE(tray.desc.menu_on_left_click);
  ASSERT_EQ(tray.desc.menu.size(), 2u);
  EXPECT_EQ(tray.desc.menu[0].id, "tray_show_window");
  EXPECT_EQ(tray.desc.menu[0].text, "显示主窗口");
  EXPECT_EQ(tray.desc.menu[1].id, "tray_quit");
  EXPECT_EQ(tray.desc.menu[1].text, "退出应用");
  EXPECT_TRUE(tray.desc.menu[0].enabled && tray.desc.menu[1].enabled);
  EXPECT_EQ(tray.desc.icon_width, 32u);
  EXPECT_EQ(tray.desc.icon_height, 32u);
  EXPECT_TRUE(std::equal(tray.desc.icon_rgba.begin(), tray.desc.icon_rgba.end(), icon.rgba.begin(),
                         icon.rgba.end()));
}

TEST(TraySetup, WithoutAnIconSetsNoImageAndPassesBackendErrorsOn) {
  app::TestApp app;
  RecordingTray tray;
  ASSERT_TRUE(shell::tray::setup_tray(tray, app, {}, 0, 0).ok());
  EXPECT_TRUE(tray.desc.icon_rgba.empty());

  RecordingTray broken;
  broken.fail = true;
  auto st = shell::tray::setup_tray(broken, app, {}, 0, 0);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "无法创建托盘图标 main-tray");
}

TEST(TrayIcon, OnlyALeftButtonReleaseBringsTheWindowBack) {
  struct Case {
    const char* what;
    IconEvent event;
    bool focuses;
  };
  const Case cases[] = {
      {"left up", {IconEvent::Kind::Click, Button::Left, ButtonState::Up}, true},
      {"left down (held)", {IconEvent::Kind::Click, Button::Left, ButtonState::Down}, false},
      {"right up", {IconEvent::Kind::Click, Button::Right, ButtonState::Up}, false},
      {"right down", {IconEvent::Kind::Click, Button::Right, ButtonState::Down}, false},
      {"middle up", {IconEvent::Kind::Click, Button::Middle, ButtonState::Up}, false},
      {"double click", {IconEvent::Kind::DoubleClick, Button::Left, ButtonState::Down}, false},
      {"enter", {IconEvent::Kind::Enter, Button::Left, ButtonState::Up}, false},
      {"move", {IconEvent::Kind::Move, Button::Left, ButtonState::Up}, false},
      {"leave", {IconEvent::Kind::Leave, Button::Left, ButtonState::Up}, false},
  };
  app::TestApp app;
  RecordingTray tray;
  ASSERT_TRUE(shell::tray::setup_tray(tray, app, {}, 0, 0).ok());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    app.set_window(away());
    tray.handlers.on_icon(c.event);  // through the handler the backend holds
    auto w = app.window();
    if (c.focuses) {
      EXPECT_TRUE(brought_back(w));
    } else {
      EXPECT_TRUE(w.minimized);
      EXPECT_FALSE(w.visible);
      EXPECT_FALSE(w.focused);
    }
    EXPECT_FALSE(app.exit_code().has_value());
  }
}

TEST(TrayMenu, ShowWindowFocusesAndUnknownIdsDoNothing) {
  app::TestApp app;
  RecordingTray tray;
  ASSERT_TRUE(shell::tray::setup_tray(tray, app, {}, 0, 0).ok());

  app.set_window(away());
  tray.handlers.on_menu("tray_show_window");
  EXPECT_TRUE(brought_back(app.window()));

  for (const char* id : {"", "tray_quit ", "TRAY_QUIT", "tray_show", "main-tray", "quit"}) {
    SCOPED_TRACE(id);
    app.set_window(away());
    shell::tray::on_tray_menu_event(app, id);
    EXPECT_FALSE(app.exit_code().has_value());
    EXPECT_TRUE(app.window().minimized);
  }
}

// An async command that runs for five seconds unless the test lets it go. It
// borrows the name of an async command that needs no sign-in (the access
// column is enforced on every name).
struct SlowCommand {
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};

  command::CommandRegistry registry() {
    command::CommandRegistry r;
    r.add_erased("start_simple_monitor", [this](command::Ctx&, const command::Payload&) {
      std::unique_lock<std::mutex> lock(m);
      started = true;
      cv.notify_all();
      cv.wait_for(lock, std::chrono::seconds(5), [&] { return release; });
      finished = true;
      return command::Answer::success(nullptr);
    });
    return r;
  }
  void let_go() {
    std::lock_guard<std::mutex> lock(m);
    release = true;
    cv.notify_all();
  }
  bool wait_started() {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, std::chrono::seconds(60), [&] { return started.load(); });
  }
};

TEST(TrayMenu, QuitWhileAnAsyncCommandRunsExitsWithZeroAtOnce) {
  SlowCommand slow;
  app::TestApp app(slow.registry(), true);
  std::promise<command::Answer> answered;
  bool dispatched = app.dispatcher().invoke(app, "start_simple_monitor",
                                            std::make_shared<const base::Json>(base::Json::object()),
                                            [&](command::Answer a) { answered.set_value(std::move(a)); });
  ASSERT_TRUE(dispatched);
  ASSERT_TRUE(slow.wait_started());

  auto t0 = std::chrono::steady_clock::now();
  shell::tray::on_tray_menu_event(app, "tray_quit");
  auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_EQ(app.exit_code(), std::optional<int>(0));
  EXPECT_FALSE(slow.finished.load());  // the quit did not wait for the command
  EXPECT_LT(took, std::chrono::seconds(1));
  slow.let_go();
  answered.get_future().wait_for(std::chrono::seconds(6));
}

// The handle the desktop shell gives the tray: its exit ends the process.
class ExitingApp : public app::TestApp {
 public:
  using app::TestApp::TestApp;
  void exit(int code) override { shell::tray::exit_process_now(code); }
};

TEST(TrayMenu, QuitEndsTheProcessWithZeroWhileACommandRuns) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(out[0]);
    dup2(out[1], STDOUT_FILENO);
    SlowCommand slow;
    ExitingApp app(slow.registry(), true);
    app.dispatcher().invoke(app, "start_simple_monitor",
                            std::make_shared<const base::Json>(base::Json::object()), [](command::Answer) {});
    if (!slow.wait_started()) _exit(3);
    std::printf("quitting");  // no newline: only the quit's flush brings it out
    shell::tray::on_tray_menu_event(app, "tray_quit");
    _exit(4);  // not reached
  }
  close(out[1]);
  int status = 0;
  pid_t done = 0;
  for (int i = 0; i < 400 && done == 0; ++i) {  // at most 4 s
    done = waitpid(pid, &status, WNOHANG);
    if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (done == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    FAIL() << "the process did not end while the command ran";
  }
  auto took = std::chrono::steady_clock::now() - t0;
  char buf[64] = {};
  ssize_t n = read(out[0], buf, sizeof buf - 1);
  close(out[0]);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_LT(took, std::chrono::seconds(4));
  EXPECT_EQ(std::string(buf, n > 0 ? n : 0), "quitting");
}

TEST(MainWindowGone, ShowMainWindowAnswersAndTheTrayDoesNothing) {
  app::TestApp app;
  RecordingTray tray;
  ASSERT_TRUE(shell::tray::setup_tray(tray, app, {}, 0, 0).ok());
  app.set_window({false, false, false, false});
  tray.handlers.on_menu("tray_show_window");
  tray.handlers.on_icon({IconEvent::Kind::Click, Button::Left, ButtonState::Up});
  EXPECT_FALSE(app.window().exists);
  EXPECT_FALSE(app.exit_code().has_value());

  auto a = app.call("show_main_window");
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.error, "主窗口不存在");
}

// The shell's own road: the page's call goes through ShellCore to a worker,
// and the window operations come back to the shell's thread.
class GoneWindow : public shell::WindowOps {
 public:
  bool exists() override { return false; }
  base::Result<bool> is_minimized() override { return touched(); }
  base::Status unminimize() override { return touched_status(); }
  base::Status minimize() override { return touched_status(); }
  base::Status show() override { return touched_status(); }
  base::Status hide() override { return touched_status(); }
  base::Status set_focus() override { return touched_status(); }
  base::Result<bool> is_visible() override { return touched(); }
  std::string title() override { return {}; }
  std::atomic<int> operations{0};

 private:
  base::Result<bool> touched() {
    ++operations;
    return false;
  }
  base::Status touched_status() {
    ++operations;
    return {};
  }
};

class NoDialogs : public shell::DialogProvider {
 public:
  std::vector<std::string> open(const Request&) override { return {}; }
  std::optional<std::string> save(const Request&) override { return std::nullopt; }
  void message(const std::string&, const std::string&, const std::string&) override {}
};

TEST(MainWindowGone, ThroughTheShellCoreShowMainWindowAnswersTheGoneText) {
  GoneWindow window;
  NoDialogs dialogs;
  std::mutex main;  // stands for the shell's one main thread
  shell::ShellCore::Hooks hooks;
  hooks.emit = [](std::string_view, const base::Json&) {};
  hooks.run_on_main = [&](std::function<void()> job) {
    std::lock_guard<std::mutex> lock(main);
    job();
  };
  std::optional<int> exited;
  hooks.exit = [&](int code) { exited = code; };
  hooks.register_commands = app::register_all_commands;
  shell::ShellCore core(std::move(hooks), window, dialogs);

  std::promise<command::Answer> answer;
  core.handle("show_main_window", std::make_shared<const base::Json>(base::Json::object()),
              [&](command::Answer a) { answer.set_value(std::move(a)); });
  auto fut = answer.get_future();
  ASSERT_EQ(fut.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  auto a = fut.get();
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.error, "主窗口不存在");

  RecordingTray tray;
  ASSERT_TRUE(shell::tray::setup_tray(tray, core, {}, 0, 0).ok());
  tray.handlers.on_menu("tray_show_window");
  tray.handlers.on_icon({IconEvent::Kind::Click, Button::Left, ButtonState::Up});
  EXPECT_EQ(window.operations.load(), 0);
  EXPECT_FALSE(exited.has_value());
  tray.handlers.on_menu("tray_quit");
  EXPECT_EQ(exited, std::optional<int>(0));
}

}  // namespace
