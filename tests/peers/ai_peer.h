// C++ side of tests/peers/ai_peers.py: starts the loopback AI services on
// free ports, scripts their answers and reads what they were sent. The peer
// stops when this object closes its standard input.
#pragma once

#include <stdexcept>
#include <string>

#include "base/http_client.h"
#include "base/json.h"
#include "python_peer.h"

namespace peers {

class AiPeer {
 public:
  AiPeer() : process_("ai_peers.py") {
    auto ready = base::parse_json(process_.ready_line());
    if (!ready.ok()) throw std::runtime_error("ai peer ready line: " + process_.ready_line());
    http_port_ = ready->at("http").get<int>();
    https_port_ = ready->at("https").get<int>();
    cert_ = ready->at("cert").get<std::string>();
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

  PythonPeer process_;
  int http_port_ = 0;
  int https_port_ = 0;
  std::string cert_;
};

}  // namespace peers
