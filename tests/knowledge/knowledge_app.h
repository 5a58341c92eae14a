// A test app with a signed-in user holding both knowledge permissions, and
// short helpers for calling commands through the real dispatcher.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "accounts/testing.h"
#include "app/test_dispatch.h"
#include "base/json.h"
#include "knowledge/ingest.h"
#include "knowledge/store.h"
#include "support/calls.h"

namespace knowledge_test {

class KnowledgeApp : public ::testing::Test {
 protected:
  app::TestApp app;

  void SetUp() override {
    accounts::testing::login_with_permissions(app, {"knowledge.read", "knowledge.write"});
    // The tests' vaults and documents live in temporary folders, chosen as
    // the user would in the core's folder dialog.
    app.pick_in_dialog(std::filesystem::temp_directory_path().string());
    // Retries of a failed batch wait 20 ms and 40 ms here instead of seconds.
    app.state<knowledge::KnowledgeJobs>().wait_before_retry = [](int attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20 << (attempt - 1)));
    };
  }
  void TearDown() override { accounts::testing::logout_everyone(); }

  std::filesystem::path data() { return *app.data_dir(); }
  base::Db db() { return std::move(knowledge::open_knowledge_db_in(data())).value(); }

  base::Json ok(std::string_view name, const base::Json& args = base::Json::object()) { return test_support::call_ok(app, name, args); }
  std::string fails(std::string_view name, const base::Json& args = base::Json::object()) { return test_support::call_fails(app, name, args); }
  // Polls until `done` holds (bounded); false on timeout.
  static bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  }
};

}  // namespace knowledge_test
