// Starts one of the Python HTTP simulators of this folder on a free
// loopback port, configures it and reads back what it was sent.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/http_client.h"
#include "base/json.h"
#include "python_peer.h"

namespace peers {

class HttpSim {
 public:
  // `script` is a file name under tests/peers/ ("netbox_sim.py").
  explicit HttpSim(const std::string& script) : process_(script, PythonPeer::Stop::Terminate) {
    if (std::sscanf(process_.ready_line().c_str(), "PORT %d", &port_) != 1)
      throw std::runtime_error("simulator did not report its port: " + script);
  }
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

  // "METHOD path?query" of every request since the last configure, in order.
  std::vector<std::string> request_lines() {
    std::vector<std::string> out;
    for (const auto& r : requests()) {
      const auto query = r["query"].get<std::string>();
      out.push_back(r["method"].get<std::string>() + " " + r["path"].get<std::string>() +
                    (query.empty() ? "" : "?" + query));
    }
    return out;
  }

  static std::string header(const base::Json& request, const std::string& name) {
    for (const auto& h : request["headers"]) {
      if (h[0] == name) return h[1].get<std::string>();
    }
    return {};
  }

 private:
  PythonPeer process_;
  int port_ = 0;
};

}  // namespace peers
