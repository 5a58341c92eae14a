// Times of the accounts commands as the page meets them, through the real
// dispatcher on the calling (main) thread against a real commercial.db in a
// temporary data folder: one login, one recovery-code generation, and the
// longest the thread stays blocked by any sync accounts command.
// Usage: accounts_bench [ROUNDS]   (default 5)
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "accounts/testing.h"
#include "app/test_dispatch.h"

using Clock = std::chrono::steady_clock;
using base::Json;

namespace {

struct Timings {
  std::map<std::string, std::vector<double>> ms;
  void add(const std::string& name, double v) { ms[name].push_back(v); }
};

double timed(Timings& t, app::TestApp& app, const std::string& name, const Json& args,
             Json* value = nullptr) {
  auto start = Clock::now();
  auto a = app.call(name, args);
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (!a.ok) {
    std::fprintf(stderr, "%s failed: %s\n", name.c_str(), a.error.c_str());
    std::exit(1);
  }
  if (value) *value = a.value;
  t.add(name, ms);
  return ms;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  char tmpl[] = "/tmp/tess-accounts-bench.XXXXXX";
  const char* dir = mkdtemp(tmpl);
  if (!dir) return 1;
  setenv("XDG_DATA_HOME", dir, 1);
  Timings t;
  {
    app::TestApp app(true);
    const std::string pw = "Bench-Passw0rd";
    Json admin;
    timed(t, app, "commercial_setup_required", Json::object());
    timed(t, app, "commercial_init_admin", Json{{"username", "root"}, {"password", pw}}, &admin);
    // The export writes where the page's save dialog pointed, as a user's would.
    const std::string csv = std::string(dir) + "/audit.csv";
    app.pick_in_dialog(csv);
    for (int i = 0; i < 50; ++i)
      (void)app.call("commercial_record_audit",
                     Json{{"action", "device.updated"}, {"target", "devices"}, {"detail", {{"i", i}}}});
    for (int r = 0; r < rounds; ++r) {
      timed(t, app, "commercial_login", Json{{"username", "root"}, {"password", pw}});
      timed(t, app, "commercial_current_session", Json::object());
      timed(t, app, "commercial_list_users", Json::object());
      timed(t, app, "commercial_list_roles", Json::object());
      timed(t, app, "commercial_list_audit_logs", Json::object());
      timed(t, app, "commercial_generate_recovery_codes",
            Json{{"userId", admin["id"]}, {"currentPassword", pw}});
      timed(t, app, "commercial_get_recovery_code_status", Json{{"userId", admin["id"]}});
      const std::string name = "user" + std::to_string(r);
      Json user;
      timed(t, app, "commercial_upsert_user",
            Json{{"request", {{"username", name}, {"roleId", "role-viewer"}, {"enabled", true},
                              {"password", pw}}}},
            &user);
      timed(t, app, "commercial_delete_user", Json{{"id", user["id"]}});
      timed(t, app, "commercial_export_audit_csv", Json{{"outputPath", csv}});
    }
    accounts::testing::logout_everyone();
  }
  std::filesystem::remove_all(dir);

  std::printf("accounts commands on the calling thread, %d rounds (ms)\n", rounds);
  std::printf("%-40s %10s %10s\n", "command", "median", "worst");
  double worst = 0;
  std::string worst_name;
  for (const auto& [name, v] : t.ms) {
    double w = *std::max_element(v.begin(), v.end());
    std::printf("%-40s %10.2f %10.2f\n", name.c_str(), median(v), w);
    if (w > worst) worst = w, worst_name = name;
  }
  std::printf("\none login: %.2f ms (median)\n", median(t.ms["commercial_login"]));
  std::printf("one recovery-code generation: %.2f ms (median)\n",
              median(t.ms["commercial_generate_recovery_codes"]));
  std::printf("worst main-thread block by a sync accounts command: %.2f ms (%s)\n", worst,
              worst_name.c_str());
  return 0;
}
