// The `tessaline` executable: start-up, then the desktop shell's event loop.
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <iostream>
#include <optional>

#include "app/app_commands.h"
#include "context/app_context.h"
#include "device/ssh_session.h"
#include "device/telnet.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/shell_core.h"

namespace {

constexpr size_t kContextStack = 8 * 1024 * 1024;

// The two device session pools, shared state of the application handle,
// created empty before any command can run (SSH first, then Telnet).
void create_shared_state(command::AppHandle& app) {
  app.state<device::SshSessionPool>();
  app.state<device::TelnetSessionPool>();
}

struct ContextJob {
  std::optional<context::AppContext> result;
  std::string error;
};

void* build_context(void* arg) {
  pthread_setname_np(pthread_self(), "tess-context");
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->result = context::build_app_context();
  } catch (const std::exception& e) {
    job->error = e.what();
  } catch (...) {
    job->error = "unknown error";
  }
  return nullptr;
}

// Builds the generated application context on a thread of its own with an
// 8 MiB stack and waits for it.
context::AppContext build_context_on_thread() {
  ContextJob job;
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, kContextStack) != 0 ||
      pthread_create(&thread, &attr, &build_context, &job) != 0)
    shell::gtk::fatal("unable to create thread with 8MiB stack");
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (!job.result) {
    std::fflush(stdout);
    std::cerr << "Tessaline: the generated application context failed during creation: " << job.error
              << std::endl;
    std::_Exit(101);
  }
  return std::move(*job.result);
}

}  // namespace

// The process entry: returns when the event loop has ended normally.
int run_app() {
  // The shell's builder: plug-ins (shell, file system, store, dialog through
  // the capability), the command dispatcher and the shared state.
  auto options = shell::gtk::options_from_env();
  options.register_commands = app::register_all_commands;
  shell::gtk::DesktopShell desktop(std::move(options));
  create_shared_state(desktop.core());
  context::AppContext ctx = build_context_on_thread();
  return desktop.run(ctx);
}

int main() {
  int code = run_app();
  // Sessions, monitors and tasks end with the process; joining the workers
  // could wait on a blocked connection, so leave without destructors.
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);
}
