// Runs one of the Python peers of this folder as a child process and hands
// back the first line it prints (its ready line with the ports it took).
// The child's standard input stays open while this object lives; a peer that
// watches it stops on its own when it closes, the others are terminated.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

extern char** environ;

namespace peers {

class PythonPeer {
 public:
  enum class Stop { CloseInput, Terminate };

  // `script` is a file name under tests/peers/ ("ai_peers.py").
  explicit PythonPeer(const std::string& script, Stop how = Stop::CloseInput) : stop_(how) {
    const char* src = std::getenv("TESS_SOURCE_DIR");
    std::string path = std::string(src ? src : ".") + "/tests/peers/" + script;
    int in[2], out[2];
    if (::pipe(in) != 0) throw std::runtime_error("pipe failed");
    if (::pipe(out) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::string py = "/usr/bin/python3";
    char* argv[] = {py.data(), const_cast<char*>("-u"), path.data(), nullptr};
    const int spawned = posix_spawn(&pid_, py.c_str(), &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    if (spawned != 0) {
      pid_ = -1;
      ::close(out[0]);
      stop();
      throw std::runtime_error("cannot start " + path);
    }
    FILE* f = ::fdopen(out[0], "r");
    char line[4096] = {0};
    const bool got = f && std::fgets(line, sizeof line, f);
    if (f) std::fclose(f);
    if (!got) {
      stop();
      throw std::runtime_error("peer did not start: " + path);
    }
    ready_line_ = line;
  }
  ~PythonPeer() { stop(); }
  PythonPeer(const PythonPeer&) = delete;
  PythonPeer& operator=(const PythonPeer&) = delete;

  const std::string& ready_line() const { return ready_line_; }

 private:
  void stop() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
    if (pid_ <= 0) return;
    if (stop_ == Stop::CloseInput && exited_within(100)) return;
    ::kill(pid_, SIGTERM);
    if (exited_within(50)) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  bool exited_within(int ticks_of_20ms) {
    int status = 0;
    for (int i = 0; i < ticks_of_20ms; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return true;
      }
      ::usleep(20000);
    }
    return false;
  }

  Stop stop_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  std::string ready_line_;
};

}  // namespace peers
