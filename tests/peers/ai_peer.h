// C++ side of tests/peers/ai_peers.py: starts the loopback AI services on
// free ports, scripts their answers and reads what they were sent. The peer
// stops when this object closes its standard input.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "base/http_client.h"
#include "base/json.h"

namespace peers {

class AiPeer {
 public:
  AiPeer() {
    const char* src = std::getenv("TESS_SOURCE_DIR");
    const std::string script = std::string(src ? src : ".") + "/tests/peers/ai_peers.py";
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      ::execl("/usr/bin/python3", "python3", script.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    FILE* f = ::fdopen(out[0], "r");
    char line[1024] = {0};
    if (!f || !std::fgets(line, sizeof line, f)) throw std::runtime_error("ai peer did not start");
    std::fclose(f);
    auto ready = base::parse_json(line);
    if (!ready.ok()) throw std::runtime_error("ai peer ready line: " + std::string(line));
    http_port_ = ready->at("http").get<int>();
    https_port_ = ready->at("https").get<int>();
    cert_ = ready->at("cert").get<std::string>();
  }
  ~AiPeer() {
    ::close(stdin_);
    int status = 0;
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) return;
      ::usleep(20000);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
  }
  AiPeer(const AiPeer&) = delete;
  AiPeer& operator=(const AiPeer&) = delete;

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(http_port_) + path; }
  std::string https_url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(https_port_) + path;
  }
  int http_port() const { return http_port_; }
  const std::string& cert_file() const { return cert_; }

  // The answers requests to `path` take in turn (the last one repeats).
  void script(const std::string& path, const base::Json& answers) const {
    control("/__peer/script", base::Json{{"path", path}, {"answers", answers}});
  }
  void reset() const { control("/__peer/reset", base::Json::object()); }
  // Switches of the built-in answers (see ai_peers.py), merged into the current ones.
  void configure(const base::Json& settings) const { control("/__peer/config", settings); }
  // Every request received so far: method, path, query, headers [[n, v]], body.
  base::Json requests() const {
    base::http::Request r;
    r.url = url("/__peer/requests");
    auto answer = base::http::send(r);
    if (!answer.ok()) throw std::runtime_error("ai peer: " + answer.error());
    auto parsed = base::parse_json(answer->body);
    if (!parsed.ok()) throw std::runtime_error("ai peer: " + parsed.error());
    return *parsed;
  }

 private:
  void control(const std::string& path, const base::Json& body) const {
    base::http::Request r;
    r.method = "POST";
    r.url = url(path);
    r.body = base::dump(body);
    auto answer = base::http::send(r);
    if (!answer.ok() || answer->status != 200) throw std::runtime_error("ai peer control failed: " + path);
  }

  pid_t pid_ = -1;
  int stdin_ = -1;
  int http_port_ = 0;
  int https_port_ = 0;
  std::string cert_;
};

}  // namespace peers
