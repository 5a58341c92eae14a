// Starts the loopback device peers (tests/peers/device-peers) once per test
// binary and stops them at the end.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace device_test {

inline std::string peers_script() {
  const char* src = std::getenv("TESS_SOURCE_DIR");
  return std::string(src ? src : ".") + "/tests/peers/device-peers";
}

inline std::string run_capture(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

class Peers : public ::testing::Environment {
 public:
  static Peers*& instance() {
    static Peers* p = nullptr;
    return p;
  }
  void SetUp() override {
    char tmpl[] = "/tmp/tess-peers.XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir = tmpl;
    std::string out = run_capture(peers_script() + " start " + dir + " 2>&1");
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
      auto eq = line.find('=');
      if (eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
    }
    if (!env.count("SSH_PORT")) start_error = out;
    instance() = this;
  }
  void TearDown() override {
    if (!dir.empty()) {
      run_capture(peers_script() + " stop " + dir + " 2>&1");
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  }
  bool ready() const { return env.count("SSH_PORT") && env.at("ROOT") == "1"; }
  int port(const std::string& key) const { return std::stoi(env.at(key)); }
  void rekey() { run_capture(peers_script() + " rekey " + dir + " 2>&1"); }

  std::string read(const std::string& name) const {
    std::ifstream f(dir + "/" + name, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  size_t size_of(const std::string& name) const {
    std::error_code ec;
    auto s = std::filesystem::file_size(dir + "/" + name, ec);
    return ec ? 0 : static_cast<size_t>(s);
  }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream f(dir + "/" + name, std::ios::binary | std::ios::trunc);
    f << text;
  }

  std::string dir;
  std::map<std::string, std::string> env;
  std::string start_error;
};

inline Peers& peers() { return *Peers::instance(); }

}  // namespace device_test

// Skips a test when the peers could not start (they need root for the test users).
#define REQUIRE_PEERS()                                                             \
  do {                                                                              \
    if (!::device_test::Peers::instance() || !::device_test::peers().ready())       \
      GTEST_SKIP() << "device peers unavailable: "                                  \
                   << (::device_test::Peers::instance() ? ::device_test::peers().start_error : ""); \
  } while (0)
