// The real GTK window "main" and tray under a private Xvfb (skipped when Xvfb
// is not installed): window operations, hiding without a tray host, and the
// answers once the window is gone.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/app_commands.h"
#include "shell/gtk/dialogs_gtk.h"
#include "shell/gtk/tray_gtk.h"
#include "shell/gtk/window_gtk.h"
#include "shell/shell_core.h"

namespace {

bool have_xvfb() { return std::system("command -v Xvfb >/dev/null 2>&1") == 0; }

// Starts Xvfb on a display it picks itself (-displayfd) and opens GTK on it.
class XvfbEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!have_xvfb()) return;
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, STDOUT_FILENO);
      dup2(devnull, STDERR_FILENO);
      std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    // Xvfb writes the display number and a newline once it accepts clients.
    fd_set set;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
      FD_ZERO(&set);
      FD_SET(fds[0], &set);
      timeval tv{0, 200000};
      if (select(fds[0] + 1, &set, nullptr, nullptr, &tv) <= 0) continue;
      if (read(fds[0], &c, 1) != 1 || c == '\n') break;
      number.push_back(c);
    }
    close(fds[0]);
    if (number.empty()) return;
    std::string display = ":" + number;
    setenv("DISPLAY", display.c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    ready_ = gtk_init_check(nullptr, nullptr);
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  static bool ready() { return ready_; }

 private:
  pid_t pid_ = -1;
  static inline bool ready_ = false;
};

void pump(int ms = 100) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

#define REQUIRE_DISPLAY()                                             \
  do {                                                                \
    if (!have_xvfb()) GTEST_SKIP() << "Xvfb is not installed";        \
    ASSERT_TRUE(XvfbEnvironment::ready()) << "Xvfb or GTK did not start"; \
  } while (0)

GtkWindow* new_window() {
  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w), "Tessaline");
  gtk_window_set_default_size(GTK_WINDOW(w), 1200, 800);
  return GTK_WINDOW(w);
}

TEST(GtkWindow, OperationsActOnTheWindowAndStopWhenItIsDestroyed) {
  REQUIRE_DISPLAY();
  bool host = true;
  shell::gtk::GtkWindowOps ops([&] { return host; });
  EXPECT_FALSE(ops.exists());
  GtkWindow* w = new_window();
  ops.attach(w);
  ASSERT_TRUE(ops.exists());
  EXPECT_EQ(ops.title(), "Tessaline");

  ASSERT_TRUE(ops.show().ok());
  pump();
  EXPECT_EQ(ops.is_visible().value(), true);
  EXPECT_EQ(ops.is_minimized().value(), false);

  ASSERT_TRUE(ops.hide().ok());  // a tray host can bring it back
  pump();
  EXPECT_EQ(ops.is_visible().value(), false);

  ASSERT_TRUE(shell::focus_main_window(ops).ok());
  pump();
  EXPECT_EQ(ops.is_visible().value(), true);

  host = false;  // no tray host: hiding would strand the window
  ASSERT_TRUE(ops.hide().ok());
  pump();
  EXPECT_EQ(ops.is_visible().value(), true);

  gtk_widget_destroy(GTK_WIDGET(w));
  pump();
  EXPECT_FALSE(ops.exists());
  auto st = shell::focus_main_window(ops);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "主窗口不存在");
  EXPECT_FALSE(ops.is_minimized().ok());
  EXPECT_FALSE(ops.show().ok());
}

TEST(GtkWindow, HideOnCloseKeepsTheWindowOtherwiseCloseDestroysIt) {
  REQUIRE_DISPLAY();
  shell::gtk::GtkWindowOps ops([] { return false; });
  GtkWindow* w = new_window();
  ops.attach(w);
  ASSERT_TRUE(ops.show().ok());
  pump();

  ops.set_hide_on_close(true);
  gtk_window_close(w);
  pump();
  ASSERT_TRUE(ops.exists());
  EXPECT_EQ(ops.is_visible().value(), true);  // minimised, not hidden: no tray host

  ops.set_hide_on_close(false);
  gtk_window_close(w);
  pump();
  EXPECT_FALSE(ops.exists());
}

TEST(GtkWindow, ThePageAndShowMainWindowGetTheGoneTextAfterTheWindowIsDestroyed) {
  REQUIRE_DISPLAY();
  shell::gtk::GtkWindowOps ops([] { return false; });
  shell::gtk::GtkDialogs dialogs([&] { return ops.window(); });
  ASSERT_TRUE(dialogs.script("[]").ok());
  shell::ShellCore::Hooks hooks;
  hooks.emit = [](std::string_view, const base::Json&) {};
  // The test thread is the main thread; workers queue their jobs to it.
  auto main_id = std::this_thread::get_id();
  hooks.run_on_main = [main_id](std::function<void()> job) {
    if (std::this_thread::get_id() == main_id) return job();
    std::promise<void> done;
    auto* heap = new std::function<void()>([&] {
      job();
      done.set_value();
    });
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          (*static_cast<std::function<void()>*>(p))();
          return G_SOURCE_REMOVE;
        },
        heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    done.get_future().wait();
  };
  hooks.exit = [](int) {};
  hooks.register_commands = app::register_all_commands;
  shell::ShellCore core(std::move(hooks), ops, dialogs);

  GtkWindow* w = new_window();
  ops.attach(w);
  ASSERT_TRUE(ops.show().ok());
  pump();

  auto call = [&](std::string_view name) {
    std::promise<command::Answer> p;
    auto fut = p.get_future();
    core.handle(name, std::make_shared<const base::Json>(base::Json::object()),
                [&p](command::Answer a) { p.set_value(std::move(a)); });
    for (int i = 0; i < 500 && fut.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready; ++i)
      pump(10);
    EXPECT_EQ(fut.wait_for(std::chrono::milliseconds(0)), std::future_status::ready) << name;
    return fut.get();
  };

  auto shown = call("show_main_window");  // async: from a worker, back to this thread
  EXPECT_TRUE(shown.ok) << shown.error;
  auto title = call("plugin:window|title");
  EXPECT_EQ(title.value, "Tessaline");

  gtk_widget_destroy(GTK_WIDGET(w));
  pump();
  for (const char* name : {"show_main_window", "plugin:window|show", "plugin:window|set_focus"}) {
    auto a = call(name);
    EXPECT_FALSE(a.ok) << name;
    EXPECT_EQ(a.error, "主窗口不存在") << name;
  }
}

TEST(GtkTray, StatusIconBuildsWithoutATrayHostAndSaysSo) {
  REQUIRE_DISPLAY();
  shell::gtk::StatusIconTray tray;
  EXPECT_FALSE(tray.has_host());
  shell::tray::TrayItem desc;
  desc.id = "main-tray";
  desc.tooltip = "Tessaline";
  desc.menu = shell::tray::menu_items();
  desc.icon_rgba.assign(32 * 32 * 4, 0x80);
  desc.icon_width = desc.icon_height = 32;
  std::vector<std::string> clicked;
  ASSERT_TRUE(tray.create(desc, {[&](std::string_view id) { clicked.emplace_back(id); }, {}}).ok());
  pump(300);
  EXPECT_FALSE(tray.has_host());  // plain Xvfb has no system tray
  EXPECT_FALSE(tray.create(desc, {}).ok());
}

TEST(GtkDialogs, ScriptedAnswersComeInCallOrderAndRunOutAsCancels) {
  shell::gtk::GtkDialogs dialogs([] { return static_cast<GtkWindow*>(nullptr); });
  EXPECT_FALSE(dialogs.script("{\"not\":\"a list\"}").ok());
  EXPECT_FALSE(dialogs.script("[").ok());
  ASSERT_TRUE(dialogs.script(R"(["/tmp/a.json", ["/tmp/b", "/tmp/c"], null, "/tmp/d.zip", ["/tmp/e", "/tmp/f"]])").ok());
  shell::DialogProvider::Request one, many;
  many.multiple = true;
  EXPECT_EQ(dialogs.open(one), std::vector<std::string>{"/tmp/a.json"});
  EXPECT_EQ(dialogs.open(many), (std::vector<std::string>{"/tmp/b", "/tmp/c"}));
  EXPECT_EQ(dialogs.save(one), std::nullopt);  // null: cancelled
  EXPECT_EQ(dialogs.save(one), std::optional<std::string>("/tmp/d.zip"));
  EXPECT_EQ(dialogs.open(one), std::vector<std::string>{"/tmp/e"});  // one asked, one given
  EXPECT_TRUE(dialogs.open(many).empty());                            // ran out
  dialogs.message("title", "text", "info");                           // never blocks when scripted
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);
  return RUN_ALL_TESTS();
}
