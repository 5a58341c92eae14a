// A test app with a signed-in user holding both knowledge permissions, and
// short helpers for calling commands through the real dispatcher.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "accounts/testing.h"
#include "app/test_dispatch.h"
#include "base/json.h"
#include "command/runtime.h"
#include "knowledge/ingest.h"
#include "knowledge/store.h"
#include "support/calls.h"
#include "support/silent_peer.h"

namespace knowledge_test {

using SilentService = test_support::SilentPeer;

// True when every thread of the app's blocking pool takes a job at once:
// nothing else holds one.
inline bool blocking_pool_free(app::TestApp& app) {
  struct Meeting {
    std::mutex m;
    std::condition_variable cv;
    unsigned arrived = 0;
  };
  auto meeting = std::make_shared<Meeting>();
  constexpr unsigned n = app::TestApp::kBlockingThreads;
  const auto limit = std::chrono::seconds(20);
  for (unsigned i = 0; i < n; ++i)
    app.runtime().post_blocking([meeting, n, limit] {
      std::unique_lock lock(meeting->m);
      ++meeting->arrived;
      meeting->cv.notify_all();
      meeting->cv.wait_for(lock, limit, [&] { return meeting->arrived >= n; });
    });
  std::unique_lock lock(meeting->m);
  return meeting->cv.wait_for(lock, limit, [&] { return meeting->arrived >= n; });
}

class KnowledgeApp : public ::testing::Test {
 protected:
  app::TestApp app;

  void SetUp() override {
    accounts::testing::login_with_permissions(app, {"knowledge.read", "knowledge.write"});
    // The tests' vaults and documents live in temporary folders, chosen as
    // the user would in the core's folder dialog.
    app.pick_in_dialog(std::filesystem::temp_directory_path().string());
    // Retries of a failed batch wait 20 ms and 40 ms here instead of seconds.
    app.state<knowledge::KnowledgeJobs>().retry_delay = [](int attempt) {
      return std::chrono::milliseconds(20 << (attempt - 1));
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
