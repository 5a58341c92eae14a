// Starts one of the Python HTTP simulators of this folder on a free
// loopback port, configures it and reads back what it was sent.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "base/http_client.h"
#include "base/json.h"

extern char** environ;

namespace peers {

class HttpSim {
 public:
  // `script` is a file name under tests/peers/ ("netbox_sim.py").
  explicit HttpSim(const std::string& script) {
    const char* src = std::getenv("TESS_SOURCE_DIR");
    std::string path = std::string(src ? src : ".") + "/tests/peers/" + script;
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::string py = "/usr/bin/python3";
    char* argv[] = {py.data(), const_cast<char*>("-u"), path.data(), nullptr};
    if (posix_spawn(&pid_, py.c_str(), &fa, nullptr, argv, environ) != 0)
      throw std::runtime_error("cannot start " + path);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    FILE* f = ::fdopen(out[0], "r");
    char line[64] = {0};
    if (!f || !std::fgets(line, sizeof line, f) || std::sscanf(line, "PORT %d", &port_) != 1) {
      stop();
      throw std::runtime_error("simulator did not report its port: " + path);
    }
    std::fclose(f);
  }
  ~HttpSim() { stop(); }
  HttpSim(const HttpSim&) = delete;
  HttpSim& operator=(const HttpSim&) = delete;

  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Replaces the simulator's settings (and forgets the recorded requests).
  void configure(const base::Json& config) {
    base::http::Request req;
    req.method = "POST";
    req.url = base() + "/_sim/config";
    req.headers = {{"Content-Type", "application/json"}};
    req.body = base::dump(config);
    auto r = base::http::send(req);
    if (!r.ok() || r->status != 200) throw std::runtime_error("simulator refused its config");
  }

  // Every request since the last configure: method, path, query, headers
  // ([[lower-case name, value], ...]) and body.
  base::Json requests() {
    base::http::Request req;
    req.url = base() + "/_sim/requests";
    auto r = base::http::send(req);
    if (!r.ok()) throw std::runtime_error("simulator did not answer: " + r.error());
    return base::parse_json(r->body).value();
  }

  static std::string header(const base::Json& request, const std::string& name) {
    for (const auto& h : request["headers"]) {
      if (h[0] == name) return h[1].get<std::string>();
    }
    return {};
  }

 private:
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int st = 0;
      ::waitpid(pid_, &st, 0);
      pid_ = -1;
    }
  }
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace peers
