// C++ side of tests/peers/smtp_peers.py: starts the loopback SMTP servers on
// free ports and reads back what they received. The peer stops when this
// object closes its standard input.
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

class SmtpPeer {
 public:
  SmtpPeer() {
    const char* src = std::getenv("TESS_SOURCE_DIR");
    const std::string script = std::string(src ? src : ".") + "/tests/peers/smtp_peers.py";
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
    char line[2048] = {0};
    if (!f || !std::fgets(line, sizeof line, f)) throw std::runtime_error("smtp peer did not start");
    std::fclose(f);
    auto ready = base::parse_json(line);
    if (!ready.ok()) throw std::runtime_error("smtp peer ready line: " + std::string(line));
    ready_ = *ready;
  }
  ~SmtpPeer() {
    ::close(stdin_);
    int status = 0;
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) return;
      ::usleep(20000);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
  }
  SmtpPeer(const SmtpPeer&) = delete;
  SmtpPeer& operator=(const SmtpPeer&) = delete;

  // "plain", "plain_starttls", "starttls", "implicit", "auth", "rcpt_busy".
  int port(const std::string& server) const { return ready_.at(server).get<int>(); }
  std::string ca_file() const { return ready_.at("ca").get<std::string>(); }
  std::string other_ca_file() const { return ready_.at("other_ca").get<std::string>(); }

  // Each delivered message: server, mail_from, rcpt_tos, data, tls, authenticated.
  base::Json messages() const { return get("/messages"); }
  // Each AUTH attempt: mechanism, login, password.
  base::Json auths() const { return get("/auths"); }
  void reset() const {
    base::http::Request r;
    r.method = "POST";
    r.url = control("/reset");
    auto answer = base::http::send(r);
    if (!answer.ok() || answer->status != 200) throw std::runtime_error("smtp peer reset failed");
  }

 private:
  std::string control(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port("control")) + path;
  }
  base::Json get(const std::string& path) const {
    base::http::Request r;
    r.url = control(path);
    auto answer = base::http::send(r);
    if (!answer.ok()) throw std::runtime_error("smtp peer: " + answer.error());
    auto parsed = base::parse_json(answer->body);
    if (!parsed.ok()) throw std::runtime_error("smtp peer: " + parsed.error());
    return *parsed;
  }

  pid_t pid_ = -1;
  int stdin_ = -1;
  base::Json ready_;
};

}  // namespace peers
