// The master's CPU for one child's sync and for one more pairing (code,
// register, decision) while 10, 200 or 1,000 children are already paired, and
// for sealing a 2.7 MB snapshot for one child: the requests go through the
// master's router in this process (no network), so the figures are the
// master's own work. Google Benchmark; `--load PORT...` is the load client
// run.sh uses against a running master and nginx alike.
//
// Usage: master_scale_bench [benchmark flags]
//        master_scale_bench --load PORT PATH CLIENTS SECONDS [KEYFILE NODE]
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "accounts/testing.h"
#include "app/test_dispatch.h"
#include "base/base64.h"
#include "base/ids.h"
#include "enterprise/config.h"
#include "enterprise/endpoints.h"
#include "enterprise/master_client.h"
#include "enterprise/sealing.h"
#include "enterprise/time.h"

namespace {

using base::Json;
namespace ent = enterprise;

std::string fresh_nonce() {
  auto bytes = base::os_random_bytes(16);
  return ent::hex(std::string(bytes->begin(), bytes->end()));
}

int64_t now_seconds() { return ent::now_unix_nanos() / 1000000000; }

// A device inventory of about `bytes` of JSON, each device with a password.
Json snapshot_of_size(size_t bytes) {
  Json devices = Json::array();
  size_t total = 0;
  for (size_t i = 0; total < bytes; ++i) {
    Json d = {{"id", "device-" + std::to_string(i)},
              {"name", "core-switch-" + std::to_string(i)},
              {"host", "10.0." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256)},
              {"port", 22},
              {"username", "netops"},
              {"password", "U2FsdGVkX1" + std::string(40, 'x')},
              {"enablePassword", "U2FsdGVkX1" + std::string(24, 'y')},
              {"vendor", "huawei"}};
    total += d.dump().size() + 1;
    devices.push_back(std::move(d));
  }
  return Json{{"devices", std::move(devices)}};
}

// A master with `children` approved nodes already paired (written to its
// files as the pairing would leave them), one of them "bench" with known keys.
class Master {
 public:
  explicit Master(size_t children) {
    accounts::testing::login_with_permissions(app_, {"settings.manage"}, "admin");
    const auto dir = app_.data_dir().value();
    const std::string now = ent::rfc3339_text(ent::now_unix_nanos());
    Json nodes = Json::array();
    Json secrets = Json::object();
    for (size_t i = 0; i < children; ++i) {
      const std::string id = "node-" + base::uuid_v4();
      const std::string name = i == 0 ? "bench" : "branch-" + std::to_string(i);
      nodes.push_back({{"id", id}, {"nodeName", name}, {"status", "approved"}, {"createdAt", now}, {"updatedAt", now}});
      auto auth = base::os_random_bytes(32).value();
      auto seal = base::os_random_bytes(32).value();
      if (i == 0) keys_ = {std::string(auth.begin(), auth.end()), std::string(seal.begin(), seal.end())};
      secrets[id] = {{"auth", base::base64_encode(std::string(auth.begin(), auth.end()))},
                     {"seal", base::base64_encode(std::string(seal.begin(), seal.end()))}};
    }
    const Json config = {
        {"enterpriseModeConfig",
         {{"customerMode", "enterprise"},
          {"nodeRole", "master"},
          {"syncPolicy",
           {{"devices", true}, {"connectionTemplates", true}, {"commandTemplates", true},
            {"ipam", true}, {"ipamSources", true}, {"appSettings", true}}},
          {"pairingCodes", Json::array()},
          {"childNodes", std::move(nodes)},
          {"approvalPolicy", {{"batchDeploymentRequiresMasterApproval", false}}}}}};
    std::ofstream(dir / ent::kConfigFileName) << config.dump(2);
    std::ofstream(dir / ent::kSecretsFileName) << secrets.dump(2);
  }

  std::string sync(const std::string& path) {
    ent::MasterRequest r;
    r.method = "GET";
    r.path = path;
    r.client = "127.0.0.1";
    r.authorization = ent::sign_request(keys_.auth, "GET", path, now_seconds(), fresh_nonce(), "");
    return ent::route_master_request(app_, r);
  }

  // Code, register, decision: what one more child costs the master.
  void pair_one(size_t serial) {
    auto code = app_.call("enterprise_control_create_pairing_code");
    if (!code.ok) throw std::runtime_error(code.error);
    auto own = ent::make_pairing_key().value();
    ent::MasterRequest r;
    r.method = "POST";
    r.path = "/api/pairing/register";
    r.client = "127.0.0.1";
    r.body = Json{{"nodeName", "late-" + std::to_string(serial)},
                  {"pairingCode", code.value["code"]},
                  {"childKey", base::base64_encode(own.public_key)}}
                 .dump();
    const std::string answer = ent::route_master_request(app_, r);
    auto parsed = enterprise_test::split_answer(answer);
    if (parsed.status != 200) throw std::runtime_error(parsed.body);
    const std::string id = parsed.json()["node"]["id"];
    auto decided = app_.call("enterprise_control_decide_node", {{"nodeId", id}, {"decision", "approved"}});
    if (!decided.ok) throw std::runtime_error(decided.error);
  }

  app::TestApp& app() { return app_; }

 private:
  app::TestApp app_{true};
  ent::NodeKeys keys_;
};

void check_ok(benchmark::State& state, const std::string& answer) {
  if (enterprise_test::split_answer(answer).status != 200) state.SkipWithError(answer.substr(0, 300).c_str());
}

void BM_SyncPolicy(benchmark::State& state) {
  Master m(static_cast<size_t>(state.range(0)));
  check_ok(state, m.sync("/api/sync/policy?nodeName=bench"));
  for (auto _ : state) benchmark::DoNotOptimize(m.sync("/api/sync/policy?nodeName=bench"));
}
BENCHMARK(BM_SyncPolicy)->Arg(10)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_SyncSmallSnapshot(benchmark::State& state) {
  Master m(static_cast<size_t>(state.range(0)));
  (void)ent::publish_sync_snapshot(m.app(), snapshot_of_size(20 * 1024));
  check_ok(state, m.sync("/api/sync/data?nodeName=bench"));
  for (auto _ : state) benchmark::DoNotOptimize(m.sync("/api/sync/data?nodeName=bench"));
}
BENCHMARK(BM_SyncSmallSnapshot)->Arg(10)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_OneMorePairing(benchmark::State& state) {
  Master m(static_cast<size_t>(state.range(0)));
  size_t serial = 0;
  for (auto _ : state) m.pair_one(serial++);
}
BENCHMARK(BM_OneMorePairing)->Arg(10)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_SyncLargeSnapshot(benchmark::State& state) {
  Master m(10);
  (void)ent::publish_sync_snapshot(m.app(), snapshot_of_size(static_cast<size_t>(state.range(0))));
  check_ok(state, m.sync("/api/sync/data?nodeName=bench"));
  for (auto _ : state) benchmark::DoNotOptimize(m.sync("/api/sync/data?nodeName=bench"));
}
BENCHMARK(BM_SyncLargeSnapshot)->Arg(2700 * 1000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// ---- the load client ----

// CLIENTS threads each sending one request per connection, as the master
// takes them, for SECONDS; prints "requests/s bytes/answer failures". With
// KEYFILE (lines "node base64-auth-key"), client i signs as node i (modulo
// their count, as many children do: a node's nonces are limited per window)
// and "{node}" in PATH is that node's name. Clients come from several
// loopback addresses, as children of a LAN do.
int run_load(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: --load PORT PATH CLIENTS SECONDS [KEYFILE]\n");
    return 2;
  }
  const uint16_t port = static_cast<uint16_t>(std::atoi(argv[2]));
  const std::string path = argv[3];
  const int clients = std::atoi(argv[4]);
  const double seconds = std::atof(argv[5]);
  std::vector<std::pair<std::string, std::string>> nodes;
  if (argc > 6) {
    std::ifstream in(argv[6]);
    std::string name, b64;
    while (in >> name >> b64) nodes.emplace_back(name, base::base64_decode(b64).value());
  }
  std::atomic<long> done{0}, failed{0}, bytes{0};
  std::atomic<int> first_status{0};
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c)
    threads.emplace_back([&, c] {
      std::string target = path, auth;
      // Eight clients an address: the master lets one address hold 16 connections.
      const std::string from = "127.0.1." + std::to_string(1 + c / 8);
      if (!nodes.empty()) {
        const auto& [name, key] = nodes[static_cast<size_t>(c) % nodes.size()];
        if (auto at = target.find("{node}"); at != std::string::npos) target.replace(at, 6, name);
        auth = key;
      }
      while (std::chrono::steady_clock::now() < end) {
        const std::string authorization =
            auth.empty() ? "" : ent::sign_request(auth, "GET", target, now_seconds(), fresh_nonce(), "");
        auto a = enterprise_test::roundtrip(port, enterprise_test::get(target, authorization), from);
        if (a.status == 200) {
          ++done;
          bytes += static_cast<long>(a.body.size());
        } else {
          int none = 0;
          first_status.compare_exchange_strong(none, a.status ? a.status : -1);
          ++failed;
        }
      }
    });
  for (auto& t : threads) t.join();
  std::printf("%.1f %ld %ld\n", static_cast<double>(done) / seconds, done ? bytes / done : 0L, failed.load());
  if (failed) std::fprintf(stderr, "first failure: status %d\n", first_status.load());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--load") return run_load(argc, argv);
  char tmpl[] = "/tmp/tess-enterprise-bench.XXXXXX";
  const char* dir = mkdtemp(tmpl);
  if (!dir) return 1;
  setenv("XDG_DATA_HOME", dir, 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(dir);
  return 0;
}
