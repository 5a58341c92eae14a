// A test app, one AI peer for the suite, and short looks at what the peer
// was sent and what the audit log holds.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/helpers.h"
#include "accounts/testing.h"
#include "ai/chat.h"
#include "app/test_dispatch.h"
#include "base/text.h"
#include "peers/ai_peer.h"
#include "support/calls.h"

namespace ai_test {

using base::Json;

class AiApp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { peer_ = new peers::AiPeer(); }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
  }
  void SetUp() override {
    peer().reset();
    login(initial_rights());
  }
  virtual std::vector<std::string> initial_rights() const { return {"ai.inspect", "knowledge.read"}; }
  void TearDown() override { accounts::testing::logout_everyone(); }

  static peers::AiPeer& peer() { return *peer_; }
  void login(std::vector<std::string> permissions) { accounts::testing::login_with_permissions(app, permissions); }
  // "127.0.0.1:P" + path: a base without a scheme, as a user types it.
  static std::string bare(const std::string& path) {
    return "127.0.0.1:" + std::to_string(peer().http_port()) + path;
  }

  Json ok(std::string_view name, const Json& args) { return test_support::call_ok(app, name, args); }
  std::string fails(std::string_view name, const Json& args) { return test_support::call_fails(app, name, args); }
  // The recorded requests that reached the peer (control calls excluded).
  static Json sent() { return peer().requests(); }
  static std::vector<std::string> header(const Json& recorded, const std::string& lower_name) {
    std::vector<std::string> out;
    for (const auto& h : recorded.at("headers"))
      if (base::ascii_lower(h[0].get<std::string>()) == lower_name) out.push_back(h[1].get<std::string>());
    return out;
  }
  std::vector<accounts_test::AuditRow> audit() { return accounts_test::audit_rows(app); }
  size_t audit_count(const std::string& action) {
    size_t n = 0;
    for (const auto& r : audit()) n += r.action == action;
    return n;
  }

  static peers::AiPeer* peer_;
  app::TestApp app{true};
};

inline peers::AiPeer* AiApp::peer_ = nullptr;

}  // namespace ai_test
