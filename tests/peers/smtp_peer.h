// C++ side of tests/peers/smtp_peers.py: starts the loopback SMTP servers on
// free ports and reads back what they received. The peer stops when this
// object closes its standard input.
#pragma once

#include <stdexcept>
#include <string>

#include "base/http_client.h"
#include "base/json.h"
#include "python_peer.h"

namespace peers {

class SmtpPeer {
 public:
  SmtpPeer() : process_("smtp_peers.py") {
    auto ready = base::parse_json(process_.ready_line());
    if (!ready.ok()) throw std::runtime_error("smtp peer ready line: " + process_.ready_line());
    ready_ = *ready;
  }
  SmtpPeer(const SmtpPeer&) = delete;
  SmtpPeer& operator=(const SmtpPeer&) = delete;

  // "plain", "plain_starttls", "starttls", "implicit", "auth", "rcpt_busy",
  // "smtputf8", "smtputf8_7bit".
  int port(const std::string& server) const { return ready_.at(server).get<int>(); }
  std::string ca_file() const { return ready_.at("ca").get<std::string>(); }
  std::string other_ca_file() const { return ready_.at("other_ca").get<std::string>(); }

  // Each delivered message: server, mail_from, rcpt_tos, mail_options,
  // data, tls, authenticated.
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

  PythonPeer process_;
  base::Json ready_;
};

}  // namespace peers
