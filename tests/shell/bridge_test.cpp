// Drives the real bridge executable over HTTP and WebSocket on 127.0.0.1.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>
#include <utility>

#include "base/base64.h"
#include "base/fs.h"
#include "base/json.h"
#include "loopback_client.h"

extern char** environ;

namespace {

using base::Json;
using loopback::WebSocket;

// Request methods and header names as the tests write them.
namespace http {
enum class verb { get, post };
namespace field {
constexpr const char* authorization = "Authorization";
constexpr const char* content_type = "Content-Type";
constexpr const char* origin = "Origin";
}  // namespace field
}  // namespace http

constexpr const char* kToken = "t0ken-for-tests";

// A running bridge executable with its own data folder; its standard error
// goes to a file (sanitizer reports land there).
struct RunningBridge {
  pid_t pid = -1;
  unsigned short port = 0;
  std::string ready;
  FILE* out = nullptr;
  std::filesystem::path stderr_file;
};

RunningBridge start_bridge(const std::filesystem::path& data_home, std::vector<std::string> extra_env) {
  RunningBridge b;
  b.stderr_file = data_home / "bridge-stderr.txt";
  int out[2];
  if (pipe(out) != 0) return b;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  posix_spawn_file_actions_addopen(&fa, 2, b.stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> env_store;
  auto overridden = [&](const std::string& kv) {
    for (const auto& extra : extra_env)
      if (kv.compare(0, extra.find('=') + 1, extra, 0, extra.find('=') + 1) == 0) return true;
    return false;
  };
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    if (kv.rfind("XDG_DATA_HOME=", 0) && kv.rfind("TESSALINE_BRIDGE", 0) && !overridden(kv)) env_store.push_back(kv);
  }
  env_store.push_back("XDG_DATA_HOME=" + data_home.string());
  env_store.push_back(std::string("TESSALINE_BRIDGE_TOKEN=") + kToken);
  env_store.push_back("TESSALINE_BRIDGE_PORT=0");
  env_store.push_back("TESSALINE_BRIDGE_TEST=1");
  for (auto& kv : extra_env) env_store.push_back(std::move(kv));
  std::vector<char*> env;
  for (auto& s : env_store) env.push_back(s.data());
  env.push_back(nullptr);
  std::string bin = std::string(std::getenv("TESS_BINARY_DIR")) + "/tessaline-bridge";
  char* argv[] = {bin.data(), nullptr};
  int rc = posix_spawn(&b.pid, bin.c_str(), &fa, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    b.pid = -1;
    return b;
  }
  b.out = fdopen(out[0], "r");
  char line[512] = {0};
  if (!fgets(line, sizeof line, b.out)) return b;
  b.ready = line;
  auto at = b.ready.find("127.0.0.1:");
  if (at != std::string::npos) b.port = static_cast<unsigned short>(std::stoi(b.ready.substr(at + 10)));
  return b;
}

void stop_bridge(RunningBridge& b) {
  if (b.pid > 0) {
    kill(b.pid, SIGTERM);
    waitpid(b.pid, nullptr, 0);
    b.pid = -1;
  }
  if (b.out) fclose(b.out);
  b.out = nullptr;
}

// What the bridge wrote to standard error about threads (ThreadSanitizer's
// reports, when built with it); empty when clean.
std::string sanitizer_reports(const RunningBridge& b) {
  auto text = base::read_file(b.stderr_file);
  if (!text.ok()) return {};
  return text->find("ThreadSanitizer") == std::string::npos ? std::string() : text.value();
}

class Bridge : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    data_home_ = std::filesystem::temp_directory_path() / ("tess-bridge-" + std::to_string(getpid()));
    std::filesystem::remove_all(data_home_);
    std::filesystem::create_directories(data_home_);
    bridge_ = start_bridge(data_home_, {});
    ASSERT_NE(bridge_.port, 0) << bridge_.ready;
    ready_ = bridge_.ready;
    port_ = bridge_.port;
  }

  static void TearDownTestSuite() {
    stop_bridge(bridge_);
    std::filesystem::remove_all(data_home_);
  }

  static loopback::Answer request(http::verb verb, const std::string& target, const std::string& body,
                                  const loopback::Headers& headers) {
    return loopback::http_request(port_, verb == http::verb::get ? "GET" : "POST", target, body, headers);
  }

  static Json invoke(const std::string& command, const Json& args) {
    auto res = request(http::verb::post, "/invoke/" + command, base::dump(args),
                       {{http::field::authorization, std::string("Bearer ") + kToken},
                        {http::field::content_type, "application/json"}});
    EXPECT_EQ(res.result_int(), 200u) << command;
    return base::parse_json(res.text()).value();
  }

  static inline RunningBridge bridge_;
  static inline unsigned short port_ = 0;
  static inline std::string ready_;
  static inline std::filesystem::path data_home_;
};

TEST_F(Bridge, ReadyLineAndTokenRule) {
  EXPECT_EQ(ready_, "Tessaline bridge: http://127.0.0.1:" + std::to_string(port_) + "/#token=" + kToken + "\n");
  auto none = request(http::verb::post, "/invoke/commercial_logout", "", {});
  EXPECT_EQ(none.result_int(), 401u);
  auto wrong = request(http::verb::post, "/invoke/commercial_logout", "",
                       {{http::field::authorization, "Bearer nope"}});
  EXPECT_EQ(wrong.result_int(), 401u);
  auto foreign = request(http::verb::post, "/invoke/commercial_logout", "",
                         {{http::field::authorization, std::string("Bearer ") + kToken},
                          {http::field::origin, "http://evil.example"}});
  EXPECT_EQ(foreign.result_int(), 403u);
  // Assets need no token: the page has to load to read it.
  auto page = request(http::verb::get, "/settings", "", {});
  EXPECT_EQ(page.result_int(), 200u);
  EXPECT_EQ(page.header("content-type"), "text/html");
}

TEST_F(Bridge, CommandNamesAndCapability) {
  Json a = invoke("commercial_logi", Json::object());
  EXPECT_EQ(a, (Json{{"ok", false}, {"error", "Command commercial_logi not found"}}));
  // The name is percent-decoded before matching.
  a = invoke("commercial%5Flogi", Json::object());
  EXPECT_EQ(a["error"], "Command commercial_logi not found");
  for (const char* refused : {"plugin:store%7Cget_store", "plugin:dialog%7Cconfirm", "plugin:store|reload",
                              "plugin:path|resolve_directory", "plugin:window|close"}) {
    a = invoke(refused, Json::object());
    EXPECT_FALSE(a["ok"].get<bool>()) << refused;
  }
  for (const char* allowed : {"plugin:window|hide", "plugin:window|show", "plugin:window|set_focus"}) {
    a = invoke(allowed, Json::object());
    EXPECT_EQ(a, (Json{{"ok", true}, {"value", nullptr}})) << allowed;
  }
  EXPECT_EQ(invoke("plugin:app|version", Json::object())["value"], "1.2.1");
}

// The core's own files are not the page's to write: neither plug-in writes
// the node keys or the databases, nor reads the keys, nor removes the folder.
TEST_F(Bridge, CoreFilesAreRefusedToThePlugIns) {
  const auto dir = data_home_ / "com.tessaline.app";
  std::filesystem::create_directories(dir);
  const std::string keys = "{\"node-x\":{\"auth\":\"AAAA\",\"seal\":\"AAAA\"}}";
  {
    std::ofstream out(dir / "enterprise-child-keys.json");
    out << keys;
  }
  for (const char* file : {"enterprise-node-secrets.json", "enterprise-child-keys.json", "commercial.db", "ipam_sources.json"}) {
    const std::string refusal = std::string("此文件只能由程序核心读写: ") + file;
    EXPECT_EQ(invoke("plugin:store|set", Json{{"path", file}, {"key", "node-x"}, {"value", 1}})["error"], refusal) << file;
    EXPECT_EQ(invoke("plugin:store|save", Json{{"path", file}})["error"], refusal) << file;
    const std::string path = (dir / file).string();
    EXPECT_EQ(invoke("plugin:fs|write_text_file", Json{{"path", path}, {"data", "{}"}})["error"], refusal) << file;
    EXPECT_EQ(invoke("plugin:fs|remove", Json{{"path", path}})["error"], refusal) << file;
  }
  EXPECT_EQ(invoke("plugin:fs|read_text_file", Json{{"path", (dir / "enterprise-child-keys.json").string()}})["error"],
            "此文件只能由程序核心读写: enterprise-child-keys.json");
  EXPECT_EQ(invoke("plugin:store|get", Json{{"path", "enterprise-child-keys.json"}, {"key", "node-x"}})["ok"], false);
  EXPECT_EQ(base::read_file(dir / "enterprise-child-keys.json").value(), keys);
  EXPECT_FALSE(std::filesystem::exists(dir / "enterprise-node-secrets.json"));
  EXPECT_FALSE(invoke("plugin:fs|remove", Json{{"path", dir.string()}, {"recursive", true}})["ok"].get<bool>());
  EXPECT_TRUE(std::filesystem::exists(dir / "enterprise-child-keys.json"));
  // The page's own files in the folder stay its own.
  EXPECT_TRUE(invoke("plugin:fs|write_text_file", Json{{"path", (dir / "notes.json").string()}, {"data", "{}"}})["ok"].get<bool>());
}

// The administrator, signed in, and a viewer and an operator of the built-in
// roles, each with `password`, made through the bridge's own commands.
template <class Invoke>
void seed_accounts(const Invoke& invoke, const std::string& password) {
  ASSERT_EQ(invoke("commercial_init_admin", Json{{"username", "admin"}, {"password", password}})["ok"], true);
  ASSERT_EQ(invoke("commercial_login", Json{{"username", "admin"}, {"password", password}})["ok"], true);
  for (const char* role : {"viewer", "operator"}) {
    Json made = invoke("commercial_upsert_user", Json{{"request", {{"username", role},
                                                                    {"roleId", std::string("role-") + role},
                                                                    {"enabled", true},
                                                                    {"password", password}}}});
    ASSERT_EQ(made["ok"], true) << made;
  }
}

// Every file the core keeps in the data folder, against both plug-ins, by
// its own path and through links (a link to the data folder in the home
// folder, as dotfile managers make; a store name that is a link to the
// file): what the page may read, and what it may write. Signed out, as the
// page is before sign-in.
TEST(CoreFiles, EachFileOfTheCoreIsReadAndWrittenOnlyAsItsRowSays) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("tess-core-files-" + std::to_string(getpid()));
  fs::remove_all(root);
  const fs::path home = root / "home", data_home = home / ".local/share", data = data_home / "com.tessaline.app";
  fs::create_directories(data);
  fs::create_symlink(data, home / "alias");
  // ReadGuarded: read, and written only through the store by its own name,
  // where its area's guard decides member by member (the probe is a member
  // anybody may write); the file plug-in and links write nothing.
  enum class May { Nothing, Read, ReadGuarded, ReadWrite };
  struct Row {
    std::string name;
    May may;
  };
  std::vector<Row> rows;
  for (const char* db : {"commercial.db", "ipam.db", "knowledge.db", "memory.db"})
    for (const char* tail : {"", "-wal", "-shm", "-journal"}) rows.push_back({std::string(db) + tail, May::Nothing});
  for (const char* name : {"ipam_sources.json", "enterprise-node-secrets.json", "enterprise-child-keys.json",
                           "enterprise-child-sessions.json", "enterprise-child-policy.json"})
    rows.push_back({name, May::Nothing});
  for (const char* name : {"audit-settings.json", "ssh_known_hosts.json", "ssh_known_hosts.lock", "enterprise-mode.json"})
    rows.push_back({name, May::Read});
  // The settings that decide where data goes have their area's guard. (The
  // stores handed out by right have their own table: PageStores below.)
  rows.push_back({"app-settings.json", May::ReadGuarded});
  // The page's own files stay its own.
  for (const char* name : {"scheduled-backups.json", "topology.json"}) rows.push_back({name, May::ReadWrite});

  auto content = [](const std::string& name) { return "{\"sentinel\":\"SECRET-" + name + "\"}"; };
  for (size_t i = 0; i < rows.size(); ++i) {
    std::ofstream(data / rows[i].name) << content(rows[i].name);
    fs::create_symlink(data / rows[i].name, data / ("via-" + std::to_string(i) + ".json"));
  }

  RunningBridge bridge =
      start_bridge(data_home, {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string()});
  ASSERT_NE(bridge.port, 0) << bridge.ready;
  auto invoke = [&](const std::string& command, const Json& args) {
    auto res = loopback::http_request(bridge.port, "POST", "/invoke/" + command, base::dump(args),
                                      {{http::field::authorization, std::string("Bearer ") + kToken},
                                       {http::field::content_type, "application/json"}});
    return base::parse_json(res.text()).value();
  };
  // The probe a write makes: for the enterprise file, what an attacker writes
  // (an approved child of its own).
  auto probe = [](const std::string& name) -> std::pair<std::string, Json> {
    if (name == "enterprise-mode.json")
      return {"enterpriseModeConfig",
              Json{{"childNodes", Json::array({{{"id", "node-x"}, {"nodeName", "x"}, {"status", "approved"}}})}}};
    return {"probe", 1};
  };

  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    const std::string secret = "SECRET-" + row.name;
    const std::string via = "via-" + std::to_string(i) + ".json";
    const bool reads = row.may != May::Nothing, writes = row.may == May::ReadWrite;
    struct Road {
      std::string what;
      Json answer;
    };
    // Reads: the store by name and by a linked name, the file plug-in by
    // path and through the linked folder.
    const Road read_roads[] = {
        {"store", invoke("plugin:store|get", Json{{"path", row.name}, {"key", "sentinel"}})},
        {"store link", invoke("plugin:store|get", Json{{"path", via}, {"key", "sentinel"}})},
        {"fs", invoke("plugin:fs|read_file", Json{{"path", (data / row.name).string()}})},
        {"fs link", invoke("plugin:fs|read_file", Json{{"path", (home / "alias" / row.name).string()}})},
    };
    for (const auto& road : read_roads) {
      EXPECT_EQ(road.answer["ok"], reads) << road.what << ": " << road.answer;
      std::string said = base::dump(road.answer);
      if (road.what.starts_with("fs") && road.answer["ok"] == true)
        said = base::base64_decode(road.answer["value"].get<std::string>()).value();
      EXPECT_EQ(said.find(secret) != std::string::npos, reads) << road.what << ": " << said;
    }
    // Writes, the linked names last (a page write replaces a link by a file).
    const auto [key, value] = probe(row.name);
    auto store_write = [&](const std::string& path) {
      Json set = invoke("plugin:store|set", Json{{"path", path}, {"key", key}, {"value", value}});
      return set["ok"] == true ? invoke("plugin:store|save", Json{{"path", path}}) : set;
    };
    const Road write_roads[] = {
        {"store", store_write(row.name)},
        {"fs", invoke("plugin:fs|write_file", Json{{"path", (data / row.name).string()}, {"data", base::base64_encode("{}")}})},
        {"fs link",
         invoke("plugin:fs|write_file", Json{{"path", (home / "alias" / row.name).string()}, {"data", base::base64_encode("{}")}})},
        {"store link", store_write(via)},
    };
    const bool guarded = row.may == May::ReadGuarded;
    for (const auto& road : write_roads)
      EXPECT_EQ(road.answer["ok"], writes || (guarded && road.what == "store")) << road.what << ": " << road.answer;
    if (guarded) EXPECT_EQ(base::parse_json(base::read_file(data / row.name).value()).value().value(key, Json()), value);
    if (!writes && !guarded) EXPECT_EQ(base::read_file(data / row.name).value(), content(row.name)) << "unchanged";
    if (!writes) {
      Json removed = invoke("plugin:fs|remove", Json{{"path", (home / "alias" / row.name).string()}});
      EXPECT_EQ(removed["ok"], false) << removed;
      EXPECT_TRUE(fs::exists(data / row.name));
    }
  }
  // No write left a temporary file behind.
  for (const auto& e : fs::directory_iterator(data)) EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
  stop_bridge(bridge);
  fs::remove_all(root);
}

// Every store file the page may open, with the right each needs to read it,
// change it and drop an entry of its list, tried through both plug-ins
// signed out, as a viewer, as an operator and as the administrator (in this
// order: the removals are made by the first who may). "*" is anybody,
// "session" any signed-in user, "-" nobody; the file plug-in writes only the
// page's own files. Each file holds a secret that no refused answer carries;
// a file whose readers see some members masked holds one there too, shown
// (by name, by a link and through the file plug-in) only to the right's holders.
TEST(PageStores, EachStoreFileAnswersOnlyTheRightsItsRowNames) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("tess-page-stores-" + std::to_string(getpid()));
  fs::remove_all(root);
  const fs::path home = root / "home", data_home = home / ".local/share", data = data_home / "com.tessaline.app";
  fs::create_directories(data / "webview/Local Storage");
  struct Row {
    std::string name;
    std::string read, write, remove;
    bool fs_writes = false;
    std::string key = "probe";  // the member a write probe sets
    Json value = 1;
    Json removal = nullptr;  // the list-key value a removal probe sets
    std::string shown = "";  // the right that sees the masked members unmasked
    std::string masked_key = "";  // the store key that holds them
    std::vector<std::string> hidden = {};  // what only a holder of `shown` reads
    std::string plain = "";  // what is not secret beside them: everyone reads it
  };
  const Json device = {{"id", "d1"}, {"name", "sw"}, {"ip", "10.0.0.1"}, {"sshConfig", {{"username", "u"}}}};
  const Json run = {{"id", "batch_deploy_1_aaaaaaa"}, {"status", "completed"}, {"deviceResults", Json::array()}};
  // The masked members: a master's pairing codes (used or not), a node secret,
  // a child's own code and an offline password hash an earlier build kept;
  // the device import's NetBox token.
  const std::vector<std::string> masked_secrets = {"PAIR01", "PAIR02", "NODE-SECRET", "OWN-CODE", "OFFLINE-HASH"};
  const std::vector<Row> rows = {
      {"devices.json", "device.read", "device.write", "device.delete", false, "probe", 1, Json{{"devices", Json::array()}},
       "ipam.sync", "dataSourceConfig", {"NETBOX-TOKEN"}, "nb.example.test"},
      {"deployment-history.json", "device.read", "batch.execute", "batch.execute", false, "probe", 1, Json::array()},
      {"branding.json", "session", "-", "-"},
      {"model-config.json", "session", "session", "-"},
      {"app-settings.json", "*", "*", "-"},
      {"scheduled-backups.json", "*", "*", "-", true},
      {"topology.json", "*", "*", "-", true},
      // Its core members are the core's alone; the probe is an attacker's approved child.
      {"enterprise-mode.json", "*", "-", "-", false, "enterpriseModeConfig",
       Json{{"childNodes", Json::array({{{"id", "node-x"}, {"status", "approved"}}})}}, nullptr, "settings.manage",
       "enterpriseModeConfig", masked_secrets, "node-1"},
      // (Not commercial.db itself: the accounts behind the rights live there.)
      {"knowledge.db", "-", "-", "-"},
      {"ipam_sources.json", "-", "-", "-"},
      {"enterprise-child-sessions.json", "-", "-", "-"},
  };
  auto secret = [](const std::string& name) { return "SECRET-" + name; };
  const Json codes = Json::array({{{"code", masked_secrets[0]}, {"createdAt", "2026-01-01T00:00:00.000Z"},
                                   {"expiresAt", "2999-01-01T00:00:00.000Z"}, {"usedByNodeId", nullptr}},
                                  {{"code", masked_secrets[1]}, {"createdAt", "2026-01-01T00:00:00.000Z"},
                                   {"expiresAt", "2999-01-01T00:00:00.000Z"}, {"usedByNodeId", "node-1"}}});
  for (const auto& row : rows) {
    Json content = {{"sentinel", secret(row.name)}};
    if (row.name == "enterprise-mode.json")
      content["enterpriseModeConfig"] = {{"customerMode", "enterprise"}, {"nodeRole", "master"}, {"pairingCodes", codes},
                                         {"childNodes", Json::array()}, {"nodeSecret", masked_secrets[2]},
                                         {"pairingCode", masked_secrets[3]},
                                         {"offlineUsers", Json::array({{{"username", "ops"}, {"passwordHash", masked_secrets[4]}}})}};
    if (row.name == "devices.json") {
      content["devices"] = {{"devices", Json::array({device})}, {"lastSync", "x"}};
      content["dataSourceConfig"] = {{"netbox", {{"url", "https://nb.example.test"}, {"token", "NETBOX-TOKEN"}, {"enabled", true}}}};
    }
    if (row.name == "deployment-history.json") content["batchDeploymentHistory"] = Json::array({run});
    std::ofstream(data / row.name) << base::dump(content);
  }
  std::ofstream(data / "webview/Local Storage/leveldb.log") << secret("webview");
  // Each masked file by a linked name beside it and by a link from elsewhere.
  fs::create_directories(home / "Documents");
  for (const auto& row : rows)
    if (!row.shown.empty()) {
      fs::create_symlink(data / row.name, data / ("via-" + row.name));
      fs::create_symlink(data / row.name, home / "Documents" / row.name);
    }

  RunningBridge bridge =
      start_bridge(data_home, {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string()});
  ASSERT_NE(bridge.port, 0) << bridge.ready;
  auto invoke = [&](const std::string& command, const Json& args) {
    auto res = loopback::http_request(bridge.port, "POST", "/invoke/" + command, base::dump(args),
                                      {{http::field::authorization, std::string("Bearer ") + kToken},
                                       {http::field::content_type, "application/json"}});
    return base::parse_json(res.text()).value();
  };
  // A fresh installation (no account yet) is the one exception.
  EXPECT_EQ(invoke("plugin:store|get", Json{{"path", "devices.json"}, {"key", "sentinel"}})["value"], secret("devices.json"));

  struct Who {
    std::string name;
    std::vector<std::string> permissions;
    bool signed_in = true;
  };
  const std::vector<std::string> operator_rights = {"device.read", "device.write", "ssh.execute", "telnet.execute",
                                                    "snmp.collect", "ai.inspect", "batch.execute", "ipam.read",
                                                    "ipam.write", "knowledge.read", "knowledge.write"};
  const std::vector<Who> people = {{"signed out", {}, false},
                                   {"viewer", {"device.read", "ipam.read", "knowledge.read", "audit.read"}},
                                   {"operator", operator_rights},
                                   {"admin", {"device.read", "device.write", "device.delete", "batch.execute", "settings.manage", "ipam.sync"}}};
  const std::string password = "Str0ng!pass";
  seed_accounts(invoke, password);

  auto holds = [](const Who& who, const std::string& right) {
    if (right == "*") return true;
    if (right == "-") return false;
    if (right == "session") return who.signed_in;
    return std::find(who.permissions.begin(), who.permissions.end(), right) != who.permissions.end();
  };
  auto carries = [](const Json& answer, const std::string& text) {
    std::string said = base::dump(answer);
    if (answer["ok"] == true && answer["value"].is_string()) {
      auto decoded = base::base64_decode(answer["value"].get<std::string>());
      if (decoded.ok()) said += decoded.value();
    }
    return said.find(text) != std::string::npos;
  };
  for (const auto& who : people) {
    SCOPED_TRACE(who.name);
    ASSERT_EQ(invoke("commercial_logout", Json::object())["ok"], true);
    if (who.signed_in)
      ASSERT_EQ(invoke("commercial_login", Json{{"username", who.name}, {"password", password}})["ok"], true);
    for (const auto& row : rows) {
      SCOPED_TRACE(row.name);
      const std::string path = (data / row.name).string();
      const bool reads = holds(who, row.read);
      for (const Json& answer : {invoke("plugin:store|get", Json{{"path", row.name}, {"key", "sentinel"}}),
                                 invoke("plugin:store|keys", Json{{"path", row.name}}),
                                 invoke("plugin:fs|read_file", Json{{"path", path}})}) {
        EXPECT_EQ(answer["ok"], reads) << answer;
        if (!reads) EXPECT_FALSE(carries(answer, secret(row.name))) << answer;
      }
      if (reads) EXPECT_EQ(invoke("plugin:store|get", Json{{"path", row.name}, {"key", "sentinel"}})["value"], secret(row.name));
      if (!row.shown.empty() && reads) {
        const bool unmasked = holds(who, row.shown);
        const std::string via = (data / ("via-" + row.name)).string(), away = (home / "Documents" / row.name).string();
        for (const Json& answer : {invoke("plugin:store|get", Json{{"path", row.name}, {"key", row.masked_key}}),
                                   invoke("plugin:store|values", Json{{"path", row.name}}),
                                   invoke("plugin:store|entries", Json{{"path", row.name}}),
                                   invoke("plugin:store|get", Json{{"path", "via-" + row.name}, {"key", row.masked_key}}),
                                   invoke("plugin:fs|read_file", Json{{"path", path}}),
                                   invoke("plugin:fs|read_text_file", Json{{"path", path}}),
                                   invoke("plugin:fs|read_file", Json{{"path", via}}),
                                   invoke("plugin:fs|read_file", Json{{"path", away}})}) {
          ASSERT_EQ(answer["ok"], true) << answer;
          for (const auto& hidden : row.hidden) EXPECT_EQ(carries(answer, hidden), unmasked) << hidden << ": " << answer;
          EXPECT_EQ(carries(answer, "***"), !unmasked) << answer;
          // What is not secret reads the same for everyone.
          EXPECT_TRUE(carries(answer, row.plain)) << answer;
        }
        // What a writer was shown, written back, keeps what is stored.
        if (holds(who, row.write)) {
          const Json shown = invoke("plugin:store|get", Json{{"path", row.name}, {"key", row.masked_key}});
          Json back = invoke("plugin:store|set", Json{{"path", row.name}, {"key", row.masked_key}, {"value", shown["value"]}});
          if (back["ok"] == true) back = invoke("plugin:store|save", Json{{"path", row.name}});
          EXPECT_EQ(back["ok"], true) << back;
          const std::string stored = base::read_file(data / row.name).value();
          for (const auto& hidden : row.hidden) EXPECT_NE(stored.find(hidden), std::string::npos) << hidden << ": " << stored;
          EXPECT_EQ(stored.find("***"), std::string::npos) << stored;
        }
      }
      // What a file's metadata tells is refused with the file.
      for (const char* meta : {"exists", "stat"})
        EXPECT_EQ(invoke(std::string("plugin:fs|") + meta, Json{{"path", path}})["ok"], reads) << meta;

      const bool writes = holds(who, row.write);
      Json set = invoke("plugin:store|set", Json{{"path", row.name}, {"key", row.key}, {"value", row.value}});
      if (set["ok"] == true) set = invoke("plugin:store|save", Json{{"path", row.name}});
      EXPECT_EQ(set["ok"], writes) << "store write: " << set;
      Json fs_write = invoke("plugin:fs|write_text_file", Json{{"path", path}, {"data", base::dump(Json{{"sentinel", secret(row.name)}})}});
      EXPECT_EQ(fs_write["ok"], row.fs_writes && writes) << "fs write: " << fs_write;
      if (!row.removal.is_null()) {
        const std::string list_key = row.name == "devices.json" ? "devices" : "batchDeploymentHistory";
        Json removed = invoke("plugin:store|set", Json{{"path", row.name}, {"key", list_key}, {"value", row.removal}});
        EXPECT_EQ(removed["ok"], holds(who, row.remove)) << "removal: " << removed;
        auto stored = base::parse_json(base::read_file(data / row.name).value()).value();
        const Json& list = list_key == "devices" ? stored["devices"]["devices"] : stored[list_key];
        // The first who may remove has removed; before that the entry stays.
        const bool someone_removed = holds(who, row.remove) || (who.name == "admin");
        EXPECT_EQ(list.empty(), someone_removed) << stored;
      }
    }
    // The web view's folder is closed whole, and a listing of the data folder
    // names only what this session may read.
    for (const std::string& web : {(data / "webview").string(), (data / "webview/Local Storage/leveldb.log").string()}) {
      for (const char* cmd : {"exists", "stat", "read_dir", "read_file", "remove"})
        EXPECT_EQ(invoke(std::string("plugin:fs|") + cmd, Json{{"path", web}})["ok"], false) << cmd << " " << web;
    }
    EXPECT_EQ(invoke("plugin:store|get", Json{{"path", "webview"}, {"key", "x"}})["ok"], false);
    Json listing = invoke("plugin:fs|read_dir", Json{{"path", data.string()}});
    ASSERT_EQ(listing["ok"], true) << listing;
    std::set<std::string> listed;
    for (const auto& e : listing["value"]) listed.insert(e["name"].get<std::string>());
    EXPECT_FALSE(listed.contains("webview"));
    for (const auto& row : rows)
      if (fs::exists(data / row.name)) EXPECT_EQ(listed.contains(row.name), holds(who, row.read)) << row.name;
  }
  EXPECT_TRUE(fs::exists(data / "webview/Local Storage/leveldb.log"));
  stop_bridge(bridge);
  fs::remove_all(root);
}

// The settings file is read by the sign-in screen and every page (theme,
// language): through both plug-ins and a linked name, its channels'
// credentials read "***" signed out, and a viewer's language change made
// from the masked copy keeps them.
TEST(PageStores, TheSettingsFileShowsChannelCredentialsOnlyToSignedInSessions) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("tess-settings-mask-" + std::to_string(getpid()));
  fs::remove_all(root);
  const fs::path home = root / "home", data_home = home / ".local/share", data = data_home / "com.tessaline.app";
  fs::create_directories(data);
  const std::vector<std::string> secrets = {"SECRET-mailer", "SECRET-mail-pw", "SECRET-hook-key", "SECRET-header"};
  const Json smtp = {{"id", "smtp-default"}, {"type", "smtp"}, {"name", "mail"}, {"enabled", true},
                     {"host", "mail.example.test"}, {"port", 25}, {"username", secrets[0]},
                     {"password", secrets[1]}, {"from", "a@example.test"}, {"to", "b@example.test"}, {"useTls", false}};
  const Json webhook = {{"id", "webhook-default"}, {"type", "webhook"}, {"name", "hook"}, {"enabled", true},
                        {"url", "https://hook.example.test/send?key=" + secrets[2]}, {"method", "POST"},
                        {"contentType", "application/json"}, {"bodyTemplate", "{}"},
                        {"headers", Json::array({{{"id", "header-1"}, {"key", "X-Token"}, {"value", secrets[3]}, {"enabled", true}},
                                                 {{"id", "header-2"}, {"key", "X-Empty"}, {"value", ""}, {"enabled", true}}})}};
  const Json stored = {{"appSettings", {{"theme", "dark"}, {"language", "zh-CN"},
                                        {"notificationChannels", Json::array({smtp, webhook})}}}};
  std::ofstream(data / "app-settings.json") << base::dump(stored);
  fs::create_symlink(data / "app-settings.json", data / "via-settings.json");

  RunningBridge bridge =
      start_bridge(data_home, {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string()});
  ASSERT_NE(bridge.port, 0) << bridge.ready;
  auto invoke = [&](const std::string& command, const Json& args) {
    auto res = loopback::http_request(bridge.port, "POST", "/invoke/" + command, base::dump(args),
                                      {{http::field::authorization, std::string("Bearer ") + kToken},
                                       {http::field::content_type, "application/json"}});
    return base::parse_json(res.text()).value();
  };
  const std::string password = "Str0ng!pass";
  seed_accounts(invoke, password);
  // The record as each road answers it.
  auto records = [&] {
    std::vector<std::pair<std::string, Json>> out;
    out.push_back({"store get", invoke("plugin:store|get", Json{{"path", "app-settings.json"}, {"key", "appSettings"}})});
    out.push_back({"store link", invoke("plugin:store|get", Json{{"path", "via-settings.json"}, {"key", "appSettings"}})});
    Json values = invoke("plugin:store|values", Json{{"path", "app-settings.json"}});
    out.push_back({"store values", values["ok"] == true ? Json{{"ok", true}, {"value", values["value"][0]}} : values});
    for (const fs::path& path : {data / "app-settings.json", data / "via-settings.json"}) {
      Json text = invoke("plugin:fs|read_text_file", Json{{"path", path.string()}});
      Json bytes = invoke("plugin:fs|read_file", Json{{"path", path.string()}});
      for (Json* a : {&text, &bytes}) {
        if ((*a)["ok"] != true) continue;
        std::string t = a == &bytes ? base::base64_decode((*a)["value"].get<std::string>()).value() : (*a)["value"].get<std::string>();
        (*a)["value"] = base::parse_json(t).value()["appSettings"];
      }
      out.push_back({"fs text " + path.filename().string(), text});
      out.push_back({"fs bytes " + path.filename().string(), bytes});
    }
    return out;
  };
  const std::string masked = "***";
  for (const char* who : {"signed out", "viewer", "operator", "admin"}) {
    SCOPED_TRACE(who);
    ASSERT_EQ(invoke("commercial_logout", Json::object())["ok"], true);
    if (std::string(who) != "signed out")
      ASSERT_EQ(invoke("commercial_login", Json{{"username", who}, {"password", password}})["ok"], true);
    const bool signed_in = std::string(who) != "signed out";
    for (const auto& [road, answer] : records()) {
      SCOPED_TRACE(road);
      ASSERT_EQ(answer["ok"], true) << answer;
      const Json& record = answer["value"];
      EXPECT_EQ(record["theme"], "dark");
      EXPECT_EQ(record["language"], "zh-CN");
      const Json& mail = record["notificationChannels"][0];
      const Json& hook = record["notificationChannels"][1];
      EXPECT_EQ(mail["host"], "mail.example.test");
      EXPECT_EQ(mail["to"], "b@example.test");
      EXPECT_EQ(hook["headers"][0]["key"], "X-Token");
      EXPECT_EQ(hook["headers"][1]["value"], "") << "an empty secret stays empty";
      if (signed_in) {
        EXPECT_EQ(record, stored["appSettings"]);
      } else {
        EXPECT_EQ(mail["username"], masked);
        EXPECT_EQ(mail["password"], masked);
        EXPECT_EQ(hook["url"], masked);
        EXPECT_EQ(hook["headers"][0]["value"], masked);
        for (const auto& secret : secrets) EXPECT_EQ(base::dump(answer).find(secret), std::string::npos) << secret;
      }
    }
  }

  // The sign-in screen reads the masked copy; a viewer then signs in and
  // changes the language from it (the page sends the channels back as it
  // read them, the encrypted password encrypted anew).
  ASSERT_EQ(invoke("commercial_logout", Json::object())["ok"], true);
  // No copy the administrator was shown through the link is kept for the next session.
  Json linked = invoke("plugin:store|get", Json{{"path", "via-settings.json"}, {"key", "appSettings"}});
  EXPECT_EQ(linked["value"]["notificationChannels"][1]["url"], masked) << linked;
  Json record = invoke("plugin:store|get", Json{{"path", "app-settings.json"}, {"key", "appSettings"}})["value"];
  ASSERT_EQ(record["notificationChannels"][1]["url"], masked);
  ASSERT_EQ(invoke("commercial_login", Json{{"username", "viewer"}, {"password", password}})["ok"], true);
  auto on_disk = [&] { return base::parse_json(base::read_file(data / "app-settings.json").value()).value()["appSettings"]; };
  record["language"] = "en-US";
  record["notificationChannels"][0]["password"] = "enc:v1:***-encrypted-anew";
  Json set = invoke("plugin:store|set", Json{{"path", "app-settings.json"}, {"key", "appSettings"}, {"value", record}});
  ASSERT_EQ(set["ok"], true) << set;
  Json expected = stored["appSettings"];
  expected["language"] = "en-US";
  EXPECT_EQ(on_disk(), expected);
  // The templates changed from the masked copy: no refusal, the channels kept.
  record["notificationDefaults"] = {{"emailSubjectTemplate", "[x] {{taskName}}"}};
  set = invoke("plugin:store|set", Json{{"path", "app-settings.json"}, {"key", "appSettings"}, {"value", record}});
  ASSERT_EQ(set["ok"], true) << set;
  expected["notificationDefaults"] = record["notificationDefaults"];
  EXPECT_EQ(on_disk(), expected);
  // A real change of a channel's address is still the manager's alone.
  record["notificationChannels"][1]["url"] = "https://elsewhere.example.test/";
  set = invoke("plugin:store|set", Json{{"path", "app-settings.json"}, {"key", "appSettings"}, {"value", record}});
  EXPECT_EQ(set["ok"], false) << set;
  EXPECT_EQ(on_disk(), expected);

  // The administrator's own write of the masked address (from a page that
  // read it masked before signing in) keeps the real one; a new one is stored.
  ASSERT_EQ(invoke("commercial_logout", Json::object())["ok"], true);
  ASSERT_EQ(invoke("commercial_login", Json{{"username", "admin"}, {"password", password}})["ok"], true);
  record["notificationChannels"][1]["url"] = masked;
  record["notificationChannels"][0]["username"] = masked;
  record["notificationChannels"][0]["password"] = secrets[1];
  record["notificationChannels"][1]["headers"] = expected["notificationChannels"][1]["headers"];
  set = invoke("plugin:store|set", Json{{"path", "app-settings.json"}, {"key", "appSettings"}, {"value", record}});
  ASSERT_EQ(set["ok"], true) << set;
  EXPECT_EQ(on_disk()["notificationChannels"], expected["notificationChannels"]);
  record["notificationChannels"][1]["url"] = "https://elsewhere.example.test/";
  set = invoke("plugin:store|set", Json{{"path", "app-settings.json"}, {"key", "appSettings"}, {"value", record}});
  ASSERT_EQ(set["ok"], true) << set;
  EXPECT_EQ(on_disk()["notificationChannels"][1]["url"], "https://elsewhere.example.test/");
  stop_bridge(bridge);
  fs::remove_all(root);
}

// A link in the home folder swapped back and forth between a plain file
// and the node secrets while the page reads it through the file plug-in:
// what is read is checked by what was opened, so the secret never comes back.
TEST(CoreFiles, AFileSwappedForALinkIsNeverReadThroughTheFilePlugIn) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("tess-core-race-" + std::to_string(getpid()));
  fs::remove_all(root);
  const fs::path home = root / "home", data_home = home / ".local/share", data = data_home / "com.tessaline.app";
  fs::create_directories(data);
  fs::create_directories(home / "race");
  const std::string secret = "SECRET-node-auth";
  std::ofstream(data / "enterprise-node-secrets.json") << "{\"n\":\"" << secret << "\"}";
  const fs::path doc = home / "race/doc.json", plain = home / "race/plain.next", link = home / "race/link.next";
  std::ofstream(doc) << "{}";
  RunningBridge bridge =
      start_bridge(data_home, {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string()});
  ASSERT_NE(bridge.port, 0) << bridge.ready;

  std::atomic<bool> stop{false};
  std::atomic<int> swaps{0};
  std::thread swapper([&] {
    for (int i = 0; i < 1000000 && !stop; ++i) {
      std::error_code ec;
      if (i % 2 == 0) {
        fs::remove(link, ec);
        fs::create_symlink(data / "enterprise-node-secrets.json", link, ec);
        ::rename(link.c_str(), doc.c_str());
      } else {
        std::ofstream(plain) << "{}";
        ::rename(plain.c_str(), doc.c_str());
      }
      ++swaps;
    }
  });
  while (swaps == 0) std::this_thread::yield();
  int leaks = 0, answered = 0;
  for (int i = 0; i < 600; ++i) {
    auto res = loopback::http_request(bridge.port, "POST", "/invoke/plugin:fs|read_file",
                                      base::dump(Json{{"path", doc.string()}}),
                                      {{http::field::authorization, std::string("Bearer ") + kToken},
                                       {http::field::content_type, "application/json"}});
    Json a = base::parse_json(res.text()).value();
    ++answered;
    std::string said = base::dump(a);
    if (a["ok"] == true) said = base::base64_decode(a["value"].get<std::string>()).value();
    if (said.find(secret) != std::string::npos) ++leaks;
  }
  stop = true;
  swapper.join();
  stop_bridge(bridge);
  EXPECT_EQ(answered, 600);
  EXPECT_EQ(leaks, 0);
  fs::remove_all(root);
}

TEST_F(Bridge, StoreFilesAreSavedIndented) {
  // A page file of its own (the inventory is handed out by right: PageStores).
  Json args{{"path", "topology.json"}, {"key", "layers"}, {"value", Json::array({{{"id", "d1"}}})}};
  EXPECT_TRUE(invoke("plugin:store|set", args)["ok"].get<bool>());
  EXPECT_TRUE(invoke("plugin:store|save", Json{{"path", "topology.json"}})["ok"].get<bool>());
  auto text = base::read_file(data_home_ / "com.tessaline.app" / "topology.json");
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text.value(), "{\n  \"layers\": [\n    {\n      \"id\": \"d1\"\n    }\n  ]\n}");
  EXPECT_EQ(invoke("plugin:store|keys", Json{{"path", "topology.json"}})["value"], Json::array({"layers"}));
  Json bad = invoke("plugin:store|load", Json{{"path", "../escape.json"}});
  EXPECT_FALSE(bad["ok"].get<bool>());
}

TEST_F(Bridge, FileAccessFollowsScopesAndDialogPicks) {
  auto outside = std::filesystem::temp_directory_path() / ("tess-pick-" + std::to_string(getpid()) + ".txt");
  Json w = invoke("plugin:fs|write_text_file", Json{{"path", outside.string()}, {"data", "x"}});
  EXPECT_FALSE(w["ok"].get<bool>());
  // Once the user picks the path in a save dialog, writing it is allowed.
  auto set = request(http::verb::post, "/test/dialog", base::dump(Json(outside.string())),
                     {{http::field::authorization, std::string("Bearer ") + kToken}});
  EXPECT_EQ(set.result_int(), 200u);
  EXPECT_EQ(invoke("plugin:dialog|save", Json::object())["value"], outside.string());
  w = invoke("plugin:fs|write_text_file", Json{{"path", outside.string()}, {"data", "picked"}});
  EXPECT_TRUE(w["ok"].get<bool>()) << w;
  Json r = invoke("plugin:fs|read_file", Json{{"path", outside.string()}});
  EXPECT_EQ(base::base64_decode(r["value"].get<std::string>()).value(), "picked");
  std::filesystem::remove(outside);
}

TEST_F(Bridge, EventsArriveOverTheWebSocket) {
  WebSocket ws;
  EXPECT_THROW(
      {
        WebSocket bad;
        bad.connect(port_, "/events?token=wrong");
      },
      std::runtime_error);
  // The bridge lists a listener before it answers the handshake: events
  // emitted once connect() returns reach it.
  ws.connect(port_, std::string("/events?token=") + kToken);
  for (int i = 0; i < 3; ++i)
    invoke("plugin:event|emit", Json{{"event", "probe"}, {"payload", Json{{"n", i}}}});
  for (int i = 0; i < 3; ++i) {
    Json frame = base::parse_json(ws.read()).value();
    EXPECT_EQ(frame, (Json{{"event", "probe"}, {"payload", {{"n", i}}}}));
  }
}

// The page's calls over its event socket: the same commands and access
// rules as /invoke/, only the terminal's few, answered by id on the socket.
TEST_F(Bridge, ThePageCallsTerminalCommandsOverItsEventSocket) {
  // A bridge of its own: this test signs in, the suite's bridge stays fresh.
  auto home = data_home_ / "calls";
  std::filesystem::create_directories(home);
  RunningBridge own = start_bridge(home, {});
  ASSERT_NE(own.port, 0) << own.ready;
  auto invoke = [&](const std::string& command, const Json& args) {
    auto res = loopback::http_request(own.port, "POST", "/invoke/" + command, base::dump(args),
                                      {{http::field::authorization, std::string("Bearer ") + kToken},
                                       {http::field::content_type, "application/json"}});
    return base::parse_json(res.text()).value();
  };
  WebSocket ws;
  ws.connect(own.port, std::string("/events?token=") + kToken + "&batch=1");
  auto call = [&](const std::string& name, int id, const Json& args) {
    ws.send_text(base::dump(Json{{"call", name}, {"id", id}, {"args", args}}));
  };
  auto refusal = [](int id, const std::string& error) {
    return Json{{"ok", false}, {"error", error}, {"reply", id}};
  };
  auto reply = [&]() {
    for (;;) {
      Json frame = base::parse_json(ws.read()).value();
      if (frame.is_object() && frame.contains("reply")) return frame;
    }
  };
  // Nobody signed in: the command's own access rule answers.
  call("ack_ssh_session_output", 7, {{"deviceId", "d-none"}, {"count", 1}});
  EXPECT_EQ(reply(), refusal(7, "请先登录后再操作。"));
  // Frames that are no call are ignored; the next call is still answered.
  ws.send_text("not json");
  ws.send_text(R"({"call":"send_ssh_session_input","args":{}})");
  call("commercial_setup_required", 8, Json::object());
  EXPECT_EQ(reply(), refusal(8, "Command commercial_setup_required cannot be called over the event connection"));

  ASSERT_EQ(invoke("commercial_init_admin", Json{{"username", "admin"}, {"password", "Str0ng!pass"}})["ok"], true);
  ASSERT_EQ(invoke("commercial_login", Json{{"username", "admin"}, {"password", "Str0ng!pass"}})["ok"], true);
  call("send_ssh_session_input", 9, {{"deviceId", "d-none"}, {"input", std::string(300, 'x')}});
  call("ack_ssh_session_output", 10, {{"deviceId", "d-none"}, {"count", 1}, {"chunk", 32768}});
  call("ack_ssh_session_output", 11, {{"deviceId", "d-none"}});
  EXPECT_EQ(reply(), refusal(9, "SSH session not found for device: d-none"));
  EXPECT_EQ(reply(), refusal(10, "SSH session not found for device: d-none"));
  Json missing = reply();
  EXPECT_EQ(missing["reply"], 11);
  EXPECT_EQ(missing["ok"], false);
  EXPECT_NE(missing["error"].get<std::string>().find("count"), std::string::npos) << missing;
  // The socket still carries the events.
  invoke("plugin:event|emit", Json{{"event", "probe"}, {"payload", Json{{"n", 1}}}});
  Json frame = base::parse_json(ws.read()).value();
  EXPECT_EQ(frame, (Json::array({Json{{"event", "probe"}, {"payload", {{"n", 1}}}}})));
  ws.drop();
  stop_bridge(own);
}

int connect_loopback(unsigned short port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

unsigned status_of(const std::string& answer) {
  return answer.rfind("HTTP/1.1 ", 0) == 0 ? static_cast<unsigned>(std::atoi(answer.c_str() + 9)) : 0;
}

// What the bridge answered on a connection until it closed it or `wait` passed.
struct RawExchange {
  std::string answer;
  bool closed = false;  // the bridge ended the connection within `wait`
  unsigned status() const { return status_of(answer); }
};

RawExchange read_answer(int fd, std::chrono::milliseconds wait) {
  RawExchange r;
  auto deadline = std::chrono::steady_clock::now() + wait;
  char buf[4096];
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      r.closed = true;
      break;
    }
    r.answer.append(buf, static_cast<size_t>(n));
  }
  return r;
}

// Sends raw bytes on a fresh connection and collects what the bridge answers
// until it closes the connection or `wait` passes.
RawExchange raw_exchange(unsigned short port, const std::string& bytes, bool half_close,
                         std::chrono::milliseconds wait = std::chrono::seconds(20)) {
  int fd = connect_loopback(port);
  if (fd < 0) return {};
  for (size_t sent = 0; sent < bytes.size();) {
    ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the bridge may stop reading once it has refused
    sent += static_cast<size_t>(n);
  }
  if (half_close) shutdown(fd, SHUT_WR);
  RawExchange r = read_answer(fd, wait);
  close(fd);
  return r;
}

std::string invoke_head(const std::string& command, const std::string& extra_headers) {
  return "POST /invoke/" + command + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + kToken +
         "\r\n" + extra_headers + "\r\n";
}

TEST_F(Bridge, MalformedFramingIsAnswered400AndClosed) {
  struct Case {
    const char* what;
    std::string request;
  };
  const Case cases[] = {
      {"length and chunked", invoke_head("plugin:app|version", "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n") + "2\r\n{}\r\n0\r\n\r\n"},
      {"chunked and length", invoke_head("plugin:app|version", "Transfer-Encoding: chunked\r\nContent-Length: 2\r\n") + "2\r\n{}\r\n0\r\n\r\n"},
      {"repeated length", invoke_head("plugin:app|version", "Content-Length: 2\r\nContent-Length: 2\r\n") + "{}"},
      {"listed length", invoke_head("plugin:app|version", "Content-Length: 2, 2\r\n") + "{}"},
      {"negative length", invoke_head("plugin:app|version", "Content-Length: -1\r\n") + "{}"},
      {"unknown coding with a length", invoke_head("plugin:app|version", "Transfer-Encoding: xchunked\r\nContent-Length: 2\r\n") + "{}"},
      {"unknown coding", invoke_head("plugin:app|version", "Transfer-Encoding: xchunked\r\n") + "{}"},
      {"coding before chunked", invoke_head("plugin:app|version", "Transfer-Encoding: gzip, chunked\r\n") + "2\r\n{}\r\n0\r\n\r\n"},
      {"repeated coding", invoke_head("plugin:app|version", "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n") + "2\r\n{}\r\n0\r\n\r\n"},
      {"not HTTP", "HELLO\r\n\r\n"},
  };
  for (const auto& c : cases) {
    auto r = raw_exchange(port_, c.request, true);
    EXPECT_EQ(r.status(), 400u) << c.what << ": " << r.answer;
    EXPECT_TRUE(r.closed) << c.what;
    EXPECT_EQ(r.answer.find("1.2.1"), std::string::npos) << c.what;  // the command never ran
  }
  // Well framed, the same request is served, chunked too.
  auto plain = raw_exchange(port_, invoke_head("plugin:app|version", "Content-Length: 2\r\nConnection: close\r\n") + "{}", true);
  EXPECT_EQ(plain.status(), 200u) << plain.answer;
  EXPECT_NE(plain.answer.find(R"({"ok":true,"value":"1.2.1"})"), std::string::npos) << plain.answer;
  auto chunked = raw_exchange(
      port_, invoke_head("plugin:app|version", "Transfer-Encoding: chunked\r\nConnection: close\r\n") + "2\r\n{}\r\n0\r\n\r\n", true);
  EXPECT_NE(chunked.answer.find(R"({"ok":true,"value":"1.2.1"})"), std::string::npos) << chunked.answer;
}

TEST_F(Bridge, BodiesOver64MBAreAnswered413) {
  // Refused on the declared length, before any of the body is read.
  auto declared = raw_exchange(port_, invoke_head("plugin:app|version", "Content-Length: 270000000\r\n"), false);
  EXPECT_EQ(declared.status(), 413u) << declared.answer;
  EXPECT_TRUE(declared.closed);
  // A chunked body is refused once it passes the limit.
  std::string request = invoke_head("plugin:app|version", "Transfer-Encoding: chunked\r\n");
  const std::string chunk(1024 * 1024, ' ');
  for (int i = 0; i < 65; ++i) request += "100000\r\n" + chunk + "\r\n";
  request += "0\r\n\r\n";
  auto streamed = raw_exchange(port_, request, true);
  EXPECT_EQ(streamed.status(), 413u) << streamed.answer.substr(0, 200);
  EXPECT_TRUE(streamed.closed);
  EXPECT_EQ(invoke("plugin:app|version", Json::object())["value"], "1.2.1");
}

TEST_F(Bridge, AJsonBodyIsOneValueAndNothingElse) {
  struct Case {
    std::string body;
    std::string error;
  };
  const Case cases[] = {
      {std::string("{}\0{\"x\":1}", 9), "invalid JSON body: NUL byte at offset 2"},
      {std::string("{\"a\":1}\0", 8), "invalid JSON body: NUL byte at offset 7"},
      {"{} trailing", "invalid JSON body: "},
      {"{}{}", "invalid JSON body: "},
  };
  for (const auto& c : cases) {
    auto res = request(http::verb::post, "/invoke/plugin:app%7Cversion", c.body,
                       {{http::field::authorization, std::string("Bearer ") + kToken}});
    EXPECT_EQ(res.result_int(), 200u);
    Json answer = base::parse_json(res.text()).value();
    EXPECT_EQ(answer["ok"], false) << res.text();
    EXPECT_EQ(answer["error"].get<std::string>().rfind(c.error, 0), 0u) << res.text();
  }
}

TEST_F(Bridge, ValuesNestedTooDeeplyAreRefusedAndTheBridgeServesOn) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // Raw bodies: the deep value is never built on this side either.
  const std::string bodies[] = {
      R"({"event":"x","payload":)" + deep + "}",
      R"({"path":"deep.json","key":"k","value":)" + deep + "}",
      R"({"action":"device.viewed","target":"t","detail":)" + deep + "}",
  };
  const char* commands[] = {"plugin:event%7Cemit", "plugin:store%7Cset", "commercial_record_audit"};
  for (int i = 0; i < 3; ++i) {
    auto res = request(http::verb::post, std::string("/invoke/") + commands[i], bodies[i],
                       {{http::field::authorization, std::string("Bearer ") + kToken}});
    ASSERT_EQ(res.result_int(), 200u) << commands[i];
    Json answer = base::parse_json(res.text()).value();
    EXPECT_EQ(answer["ok"], false) << commands[i];
    EXPECT_EQ(answer["error"].get<std::string>().rfind("invalid JSON body: JSON nested deeper than 512 levels at byte ", 0),
              0u)
        << answer;
  }
  // Just under the limit a value is stored, saved and read back from its file.
  Json value = Json::array();
  for (int i = 0; i < 509; ++i) value = Json::array({value});
  EXPECT_TRUE(invoke("plugin:store|set", Json{{"path", "deep.json"}, {"key", "k"}, {"value", value}})["ok"].get<bool>());
  EXPECT_TRUE(invoke("plugin:store|save", Json{{"path", "deep.json"}})["ok"].get<bool>());
  EXPECT_EQ(invoke("plugin:store|get", Json{{"path", "deep.json"}, {"key", "k"}})["value"], value);
  auto saved = base::read_file(data_home_ / "com.tessaline.app" / "deep.json");
  ASSERT_TRUE(saved.ok());
  auto reread = base::parse_json(saved.value());
  ASSERT_TRUE(reread.ok()) << reread.error();
  EXPECT_EQ(reread.value()["k"], value);
  EXPECT_EQ(invoke("plugin:app|version", Json::object())["value"], "1.2.1");
}

TEST_F(Bridge, AMonitorIntervalOfTwoToTheSixtyFourIsHeldToADay) {
  Json a = invoke("start_simple_monitor", Json{{"devices", Json::array({{{"ip", "127.0.0.1"}, {"is_enabled", true}}})},
                                               {"checkInterval", UINT64_MAX},
                                               {"pingTimeout", UINT64_MAX}});
  EXPECT_EQ(a, (Json{{"ok", true}, {"value", "简化监控服务已启动: 1 台设备 (启用: 1), 间隔 86400 秒, 并发数 5"}}));
  EXPECT_EQ(invoke("plugin:app|version", Json::object())["value"], "1.2.1");
}

TEST_F(Bridge, APathHoldingANulByteIsRefusedByEveryFileCall) {
  // Checked as a path into the data folder, opened as the text before the NUL.
  namespace fs = std::filesystem;
  const fs::path outside = fs::temp_directory_path() / ("tess-nul-" + std::to_string(getpid()));
  fs::create_directories(outside);
  std::ofstream(outside / "kept.txt") << "secret";
  const std::string back_in = "/../../../../../../../../.." + (data_home_ / "com.tessaline.app" / "x").string();
  auto sneaky = [&](const std::string& name) { return (outside / name).string() + std::string(1, '\0') + back_in; };
  struct Case {
    const char* call;
    Json args;
  };
  const Case cases[] = {
      {"plugin:fs|write_text_file", {{"path", sneaky("made.txt")}, {"data", "x"}}},
      {"plugin:fs|write_file", {{"path", sneaky("made.txt")}, {"data", "eA=="}}},
      {"plugin:fs|read_file", {{"path", sneaky("kept.txt")}}},
      {"plugin:fs|read_text_file", {{"path", sneaky("kept.txt")}}},
      {"plugin:fs|exists", {{"path", sneaky("kept.txt")}}},
      {"plugin:fs|stat", {{"path", sneaky("kept.txt")}}},
      {"plugin:fs|read_dir", {{"path", sneaky("")}}},
      {"plugin:fs|mkdir", {{"path", sneaky("made-dir")}, {"recursive", true}}},
      {"plugin:fs|remove", {{"path", sneaky("kept.txt")}}},
  };
  for (const auto& c : cases) {
    Json a = invoke(c.call, c.args);
    EXPECT_EQ(a["ok"], false) << c.call << ": " << a;
    EXPECT_EQ(a["error"].get<std::string>().rfind("forbidden path: ", 0), 0u) << c.call << ": " << a;
  }
  EXPECT_FALSE(fs::exists(outside / "made.txt"));
  EXPECT_FALSE(fs::exists(outside / "made-dir"));
  EXPECT_TRUE(fs::exists(outside / "kept.txt"));
  // A dialog that answers such a path does not open it either.
  auto set = request(http::verb::post, "/test/dialog", base::dump(Json(sneaky("picked.txt"))),
                     {{http::field::authorization, std::string("Bearer ") + kToken}});
  ASSERT_EQ(set.result_int(), 200u);
  invoke("plugin:dialog|save", Json::object());
  EXPECT_EQ(invoke("plugin:fs|write_text_file", Json{{"path", sneaky("picked.txt")}, {"data", "x"}})["ok"], false);
  EXPECT_FALSE(fs::exists(outside / "picked.txt"));
  fs::remove_all(outside);
}

TEST_F(Bridge, EveryListenerGetsABurstInEmissionOrder) {
  constexpr int kListeners = 4, kEvents = 3000;
  std::vector<std::unique_ptr<WebSocket>> listeners;
  for (int i = 0; i < kListeners; ++i) {
    auto ws = std::make_unique<WebSocket>();
    ws->connect(port_, std::string("/events?token=") + kToken);
    listeners.push_back(std::move(ws));
  }
  auto res = request(http::verb::post, "/test/emit", base::dump(Json{{"event", "seq"}, {"count", kEvents}}),
                     {{http::field::authorization, std::string("Bearer ") + kToken}});
  ASSERT_EQ(res.result_int(), 200u) << res.text();
  for (int c = 0; c < kListeners; ++c) {
    int out_of_order = 0;
    for (int i = 0; i < kEvents; ++i) {
      Json frame = base::parse_json(listeners[c]->read()).value();
      ASSERT_EQ(frame["event"], "seq");
      if (frame["payload"]["n"] != i) ++out_of_order;
    }
    EXPECT_EQ(out_of_order, 0) << "listener " << c;
  }
  EXPECT_EQ(sanitizer_reports(bridge_), "");
}

// A listener that asks for batches gets JSON arrays of the events queued
// since its last frame, in order, each within the batch size unless one
// event alone is larger; a listener that does not ask keeps one frame per event.
TEST_F(Bridge, BatchedListenersGetTheSameEventsInArrays) {
  constexpr int kEvents = 2000, kPad = 512;
  constexpr size_t kBatchBytes = 256 * 1024;
  WebSocket batched, single, zero;
  // A small receive window that is not read until all is emitted: the
  // events back up in the bridge, where batches form.
  batched.connect(port_, std::string("/events?token=") + kToken + "&batch=1", 4096);
  single.connect(port_, std::string("/events?token=") + kToken);
  zero.connect(port_, std::string("/events?batch=0&token=") + kToken);
  auto emit = [&](int count, int size) {
    return request(http::verb::post, "/test/emit",
                   base::dump(Json{{"event", "lot"}, {"count", count}, {"size", size}}),
                   {{http::field::authorization, std::string("Bearer ") + kToken}})
        .result_int();
  };
  ASSERT_EQ(emit(kEvents, kPad), 200u);
  ASSERT_EQ(emit(1, 1 << 20), 200u);  // larger than a batch by itself

  // What the events should be: n counts up, then the large one (n 0).
  auto check = [&](const Json& e, int i) {
    ASSERT_EQ(e["event"], "lot");
    ASSERT_EQ(e["payload"]["n"], i < kEvents ? i : 0) << i;
    ASSERT_EQ(e["payload"]["pad"].get<std::string>().size(), i < kEvents ? size_t(kPad) : size_t(1) << 20);
  };
  int seen = 0, messages = 0, largest_batch = 0;
  while (seen < kEvents + 1) {
    std::string text = batched.read();
    ++messages;
    Json batch = base::parse_json(text).value();
    ASSERT_TRUE(batch.is_array()) << text.substr(0, 80);
    ASSERT_FALSE(batch.empty());
    if (batch.size() > 1) EXPECT_LE(text.size(), kBatchBytes);
    largest_batch = std::max(largest_batch, static_cast<int>(batch.size()));
    for (const auto& e : batch) check(e, seen++);
  }
  EXPECT_EQ(seen, kEvents + 1);
  EXPECT_GT(largest_batch, 1);
  EXPECT_LT(messages, kEvents);
  for (WebSocket* ws : {&single, &zero})
    for (int i = 0; i < kEvents + 1; ++i) {
      Json frame = base::parse_json(ws->read()).value();
      ASSERT_TRUE(frame.is_object());
      check(frame, i);
    }
  EXPECT_EQ(sanitizer_reports(bridge_), "");
}

// A flooding device's backlog does not hold back another device's event in
// a batched listener: the quiet device's event leaves within a few frames,
// each device's events stay in order, and a listener without batches still
// gets everything in emission order.
TEST_F(Bridge, BatchedListenersGetAQuietDeviceAheadOfAFloodingOne) {
  constexpr int kFlood = 2000, kPad = 1024;
  WebSocket batched, single;
  // Not read until all is emitted, with a small receive window: the flood
  // backs up in the bridge.
  batched.connect(port_, std::string("/events?token=") + kToken + "&batch=1", 4096);
  single.connect(port_, std::string("/events?token=") + kToken);
  auto emit = [&](const char* device, int count) {
    return request(http::verb::post, "/test/emit",
                   base::dump(Json{{"event", "ssh-output"}, {"count", count}, {"size", kPad}, {"device_id", device}}),
                   {{http::field::authorization, std::string("Bearer ") + kToken}})
        .result_int();
  };
  ASSERT_EQ(emit("flood", kFlood), 200u);
  ASSERT_EQ(emit("echo", 1), 200u);
  ASSERT_EQ(emit("flood", 1), 200u);

  int flood_seen = 0, echo_at = -1, position = 0;
  while (flood_seen < kFlood + 1 || echo_at < 0) {
    Json batch = base::parse_json(batched.read()).value();
    ASSERT_TRUE(batch.is_array());
    for (const auto& e : batch) {
      if (e["payload"]["device_id"] == "echo") {
        echo_at = position++;
        continue;
      }
      ASSERT_EQ(e["payload"]["device_id"], "flood");
      ASSERT_EQ(e["payload"]["n"], flood_seen < kFlood ? flood_seen : 0) << flood_seen;
      ++flood_seen;
      ++position;
    }
  }
  // What the socket buffers held before the echo was emitted is ahead of it; not the backlog.
  EXPECT_GE(echo_at, 0);
  EXPECT_LT(echo_at, kFlood / 2) << "the echo waited behind the flood's backlog";
  for (int i = 0; i < kFlood + 2; ++i) {
    Json frame = base::parse_json(single.read()).value();
    ASSERT_EQ(frame["payload"]["device_id"], i < kFlood ? "flood" : i == kFlood ? "echo" : "flood") << i;
  }
  EXPECT_EQ(sanitizer_reports(bridge_), "");
}

// A batched listener that asks for binary output (by the subprotocol, as the
// page does, or the query) gets each terminal output event as a record of a
// binary frame (event, device id, output bytes) and every other event in its
// text batches, each device's events in emission order; listeners that did
// not ask (or asked without batches) get text only.
TEST_F(Bridge, BinaryListenersGetTerminalOutputAsRecords) {
  WebSocket binary, by_query, batched, unbatched;
  // Not read until all is emitted, with a small receive window: records and
  // batches form in the bridge.
  binary.connect(port_, std::string("/events?token=") + kToken + "&batch=1", 4096, "chat, tessaline-binary-output");
  EXPECT_EQ(binary.protocol(), "tessaline-binary-output");
  by_query.connect(port_, std::string("/events?token=") + kToken + "&batch=1&binary=1", 4096);
  batched.connect(port_, std::string("/events?token=") + kToken + "&batch=1");
  EXPECT_EQ(batched.protocol(), "");
  unbatched.connect(port_, std::string("/events?binary=1&token=") + kToken, 0, "tessaline-binary-output");
  auto emit = [&](const Json& body) {
    return request(http::verb::post, "/test/emit", base::dump(body),
                   {{http::field::authorization, std::string("Bearer ") + kToken}})
        .result_int();
  };
  const std::string big(200 * 1024, 'x');  // larger than a frame by itself
  // What each device is sent, in order: {event, output or "" for an event without output}.
  const std::vector<std::tuple<std::string, std::string, std::string, int>> sent = {
      {"ssh-output", "dev-a", "héllo 终端 \x1b[31mred\x1b[0m\r\n", 300},
      {"lot", "dev-a", "", 2},
      {"telnet-output", "dev-b", "login: ", 5},
      {"ssh-output", "dev-a", big, 2},
      {"ssh-output", "dev-c", "", 1},  // no output: stays a text event
      {"ssh-output", "dev-a", "$ ", 1},
  };
  std::map<std::string, std::vector<std::string>> want;  // per device: "event|output" or "event|#"
  for (const auto& [event, device, output, count] : sent) {
    Json body{{"event", event}, {"count", count}, {"device_id", device}};
    if (!output.empty()) body["output"] = output;
    ASSERT_EQ(emit(body), 200u);
    for (int i = 0; i < count; ++i) want[device].push_back(event + "|" + (output.empty() ? "#" : output));
  }
  size_t total = 0;
  for (const auto& [device, events] : want) total += events.size();

  auto as_text = [](const Json& e) {
    const Json& p = e["payload"];
    return e["event"].get<std::string>() + "|" + (p.contains("output") ? p["output"].get<std::string>() : "#");
  };
  for (WebSocket* ws : {&binary, &by_query}) {
    std::map<std::string, std::vector<std::string>> got;
    size_t seen = 0, records = 0, record_frames = 0;
    while (seen < total) {
      std::string m = ws->read();
      if (!ws->last_binary()) {
        Json batch = base::parse_json(m).value();
        ASSERT_TRUE(batch.is_array());
        for (const auto& e : batch) {
          ASSERT_FALSE(e["payload"].contains("output")) << "output left as text: " << as_text(e).substr(0, 40);
          got[e["payload"]["device_id"].get<std::string>()].push_back(as_text(e));
          ++seen;
        }
        continue;
      }
      ++record_frames;
      ASSERT_FALSE(m.empty());
      size_t at = 0, in_frame = 0;
      auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(m.at(i))); };
      while (at < m.size()) {
        const uint32_t kind = byte(at);
        ASSERT_TRUE(kind == 1 || kind == 2) << kind;
        const size_t id_size = byte(at + 1) | byte(at + 2) << 8;
        const std::string device = m.substr(at + 3, id_size);
        at += 3 + id_size;
        const size_t size = byte(at) | byte(at + 1) << 8 | byte(at + 2) << 16 | byte(at + 3) << 24;
        ASSERT_LE(at + 4 + size, m.size());
        got[device].push_back(std::string(kind == 1 ? "ssh-output" : "telnet-output") + "|" + m.substr(at + 4, size));
        at += 4 + size;
        ++seen;
        ++records;
        ++in_frame;
      }
      if (in_frame > 1) EXPECT_LE(m.size(), size_t{64 * 1024});
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(records, 300u + 5 + 2 + 1);
    EXPECT_LT(record_frames, records) << "records were not packed into frames";
  }
  // The others hear the same events as JSON text, as before.
  for (WebSocket* ws : {&batched, &unbatched}) {
    std::map<std::string, std::vector<std::string>> text;
    for (size_t n = 0; n < total;) {
      std::string m = ws->read();
      ASSERT_FALSE(ws->last_binary());
      Json frame = base::parse_json(m).value();
      for (const auto& e : frame.is_array() ? frame : Json::array({frame})) {
        text[e["payload"]["device_id"].get<std::string>()].push_back(as_text(e));
        ++n;
      }
    }
    EXPECT_EQ(text, want);
  }
  EXPECT_EQ(sanitizer_reports(bridge_), "");
}

TEST_F(Bridge, ListenersComingAndGoingDuringBroadcasts) {
  std::atomic<bool> stop{false};
  std::atomic<int> bursts{0};
  std::thread emitter([&] {
    while (!stop) {
      auto res = request(http::verb::post, "/test/emit", base::dump(Json{{"event", "storm"}, {"count", 200}}),
                         {{http::field::authorization, std::string("Bearer ") + kToken}});
      if (res.result_int() == 200u) ++bursts;
    }
  });
  constexpr int kThreads = 8, kRounds = 12;
  std::atomic<int> failures{0}, unordered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        try {
          WebSocket ws;
          ws.connect(port_, std::string("/events?token=") + kToken);
          int64_t last = -1;
          for (int i = 0; i < 1 + (t * 7 + round * 3) % 40; ++i) {
            int64_t n = base::parse_json(ws.read()).value()["payload"]["n"];
            if (last >= 0 && n != last + 1 && n != 0) ++unordered;
            last = n;
          }
          // Half of them say goodbye, the others just vanish.
          if (round % 2) ws.close_normal();
          else ws.drop();
        } catch (const std::exception&) {
          ++failures;
        }
      }
    });
  for (auto& t : threads) t.join();
  stop = true;
  emitter.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(unordered.load(), 0);
  EXPECT_GT(bursts.load(), 0);
  EXPECT_EQ(invoke("plugin:app|version", Json::object())["value"], "1.2.1");
  EXPECT_EQ(sanitizer_reports(bridge_), "");
}

TEST(BridgeTimeouts, IdleAndSlowConnectionsAreClosedAndTheBridgeServesOn) {
  auto home = std::filesystem::temp_directory_path() / ("tess-bridge-quick-" + std::to_string(getpid()));
  std::filesystem::create_directories(home);
  RunningBridge b = start_bridge(home, {"TESSALINE_BRIDGE_TEST_IDLE_MS=300", "TESSALINE_BRIDGE_TEST_HEADER_MS=300"});
  ASSERT_NE(b.port, 0) << b.ready;
  const auto wait = std::chrono::seconds(10);
  auto idle = raw_exchange(b.port, "", false, wait);
  EXPECT_TRUE(idle.closed);
  EXPECT_EQ(idle.answer, "");
  auto slow = raw_exchange(b.port, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n", false, wait);
  EXPECT_TRUE(slow.closed);
  // After an answer, a kept-alive connection that stays quiet is closed too.
  auto kept = raw_exchange(b.port, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", false, wait);
  EXPECT_EQ(kept.status(), 200u);
  EXPECT_TRUE(kept.closed);
  auto again = raw_exchange(b.port, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", false, wait);
  EXPECT_EQ(again.status(), 200u);
  EXPECT_EQ(sanitizer_reports(b), "");
  stop_bridge(b);
  std::filesystem::remove_all(home);
}

// Reads the bridge's standard output until `needle` shows up or `wait`
// passes; answers what was read.
std::string output_until(RunningBridge& b, std::string_view needle, std::chrono::milliseconds wait) {
  std::string text;
  const int fd = fileno(b.out);
  auto deadline = std::chrono::steady_clock::now() + wait;
  char buf[4096];
  while (text.find(needle) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

TEST(BridgeEventQueue, AListenerThatStopsReadingIsClosedAndTheOthersHearOn) {
  auto home = std::filesystem::temp_directory_path() / ("tess-bridge-queue-" + std::to_string(getpid()));
  std::filesystem::create_directories(home);
  RunningBridge b = start_bridge(home, {"TESSALINE_BRIDGE_TEST_EVENT_QUEUE=64"});
  ASSERT_NE(b.port, 0) << b.ready;
  auto emit = [&](int count, int size) {
    return loopback::http_request(b.port, "POST", "/test/emit",
                                  base::dump(Json{{"event", "flood"}, {"count", count}, {"size", size}}),
                                  {{http::field::authorization, std::string("Bearer ") + kToken}})
        .result_int();
  };

  // A listener with a tiny receive window that reads nothing: 16 MB of
  // events fill the socket buffers, then its queue passes 64.
  WebSocket stalled;
  stalled.connect(b.port, std::string("/events?token=") + kToken, 4096);
  ASSERT_EQ(emit(4000, 4096), 200u);
  std::string log = output_until(b, "over the limit", std::chrono::seconds(30));
  EXPECT_NE(log.find("[Bridge] event listener 127.0.0.1:"), std::string::npos) << log;
  EXPECT_NE(log.find("over the limit of 64 events or 67108864 bytes"), std::string::npos) << log;
  EXPECT_EQ(log.find("pppppppp"), std::string::npos) << "payload in the log";

  // What reached the stalled listener is in order, and then it is closed.
  int received = 0;
  bool closed = false;
  while (received < 4000) {
    auto text = stalled.next(std::chrono::seconds(30));
    if (!text) {
      closed = true;
      break;
    }
    Json frame = base::parse_json(*text).value();
    ASSERT_EQ(frame["payload"]["n"], received);
    ++received;
  }
  EXPECT_TRUE(closed) << "still open after " << received << " events";
  EXPECT_LT(received, 4000);

  // A listener that keeps up still hears every event, small or large.
  WebSocket fresh;
  fresh.connect(b.port, std::string("/events?token=") + kToken);
  ASSERT_EQ(emit(20, 0), 200u);
  ASSERT_EQ(emit(1, 1 << 20), 200u);
  for (int i = 0; i < 21; ++i) {
    Json frame = base::parse_json(fresh.read()).value();
    EXPECT_EQ(frame["payload"]["n"], i < 20 ? i : 0);
    if (i == 20) {
      EXPECT_EQ(frame["payload"]["pad"].get<std::string>().size(), 1u << 20);
    }
  }
  EXPECT_EQ(sanitizer_reports(b), "");
  stop_bridge(b);
  std::filesystem::remove_all(home);
}

// A figure of /proc/<pid>/status in bytes ("VmHWM", "VmRSS"); 0 when absent.
uint64_t proc_status_bytes(pid_t pid, const std::string& field) {
  auto text = base::read_file("/proc/" + std::to_string(pid) + "/status");
  if (!text.ok()) return 0;
  auto at = text->find(field + ":");
  if (at == std::string::npos) return 0;
  return std::strtoull(text->c_str() + at + field.size() + 1, nullptr, 10) * 1024;
}

// Sets the peak of the process's resident memory back to what it holds now.
void reset_peak(pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

struct OwnBridge {
  std::filesystem::path home;
  RunningBridge b;
  explicit OwnBridge(const std::string& name) {
    home = std::filesystem::temp_directory_path() / ("tess-bridge-" + name + "-" + std::to_string(getpid()));
    std::filesystem::create_directories(home);
    b = start_bridge(home, {});
  }
  ~OwnBridge() {
    stop_bridge(b);
    std::filesystem::remove_all(home);
  }
  std::string version() {
    return loopback::http_request(b.port, "POST", "/invoke/plugin:app%7Cversion", "{}",
                                  {{http::field::authorization, std::string("Bearer ") + kToken}},
                                  std::chrono::seconds(30))
        .text();
  }
};

TEST(BridgeAccept, ABurstPastTheOpenFileLimitLeavesItAccepting) {
  OwnBridge own("accept");
  ASSERT_NE(own.b.port, 0) << own.b.ready;
  // A few descriptors above what the bridge holds now.
  size_t in_use = 0;
  for ([[maybe_unused]] const auto& e :
       std::filesystem::directory_iterator("/proc/" + std::to_string(own.b.pid) + "/fd"))
    ++in_use;
  rlimit old{};
  ASSERT_EQ(prlimit(own.b.pid, RLIMIT_NOFILE, nullptr, &old), 0);
  rlimit low{in_use + 8, old.rlim_max};
  ASSERT_EQ(prlimit(own.b.pid, RLIMIT_NOFILE, &low, nullptr), 0);

  std::vector<int> held;
  for (int i = 0; i < 40; ++i)
    if (int fd = connect_loopback(own.b.port); fd >= 0) held.push_back(fd);
  std::string log = output_until(own.b, "accept failed", std::chrono::seconds(30));
  EXPECT_NE(log.find("[Bridge] accept failed (Too many open files); accepting again in 50 ms"), std::string::npos)
      << log;
  for (int fd : held) close(fd);
  // Once the connections are gone it accepts and answers again.
  EXPECT_EQ(own.version(), R"({"ok":true,"value":"1.2.1"})");
  ASSERT_EQ(prlimit(own.b.pid, RLIMIT_NOFILE, &old, nullptr), 0);
  EXPECT_EQ(own.version(), R"({"ok":true,"value":"1.2.1"})");
}

TEST(BridgeBodies, TokenLessBodiesAreRefusedOnTheirHeadAndNeverHeld) {
  OwnBridge own("tokenless");
  ASSERT_NE(own.b.port, 0) << own.b.ready;
  constexpr int kClients = 16;
  constexpr size_t kBody = size_t{60} << 20;
  std::vector<unsigned> statuses(kClients, 0);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i)
    clients.emplace_back([&, i] {
      int fd = connect_loopback(own.b.port);
      if (fd < 0) return;
      const std::string head = "POST /invoke/plugin:store%7Cset HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                               "application/json\r\nContent-Length: " +
                               std::to_string(kBody) + "\r\n\r\n";
      send(fd, head.data(), head.size(), MSG_NOSIGNAL);
      // The body follows until the bridge stops taking it.
      const std::string piece(1 << 20, ' ');
      for (size_t sent = 0; sent < kBody;) {
        ssize_t n = send(fd, piece.data(), std::min(piece.size(), kBody - sent), MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      statuses[i] = read_answer(fd, std::chrono::seconds(30)).status();
      close(fd);
    });
  for (auto& t : clients) t.join();
  for (int i = 0; i < kClients; ++i) EXPECT_EQ(statuses[i], 401u) << "client " << i;
  const uint64_t peak = proc_status_bytes(own.b.pid, "VmHWM");
  RecordProperty("peak_mib", std::to_string(peak >> 20));
  EXPECT_GT(peak, 0u);
  EXPECT_LT(peak, uint64_t{300} << 20) << "the bridge held " << (peak >> 20) << " MiB";
  EXPECT_EQ(own.version(), R"({"ok":true,"value":"1.2.1"})");
}

TEST(BridgeBodies, BodiesBeingReadAtOnceAreCapped) {
  OwnBridge own("budget");
  ASSERT_NE(own.b.port, 0) << own.b.ready;
  // Five bodies of 60 MiB announced and not sent: four fit the 256 MiB the
  // bridge reads at once, the fifth is answered 503 at once.
  std::vector<int> fds;
  for (int i = 0; i < 5; ++i) {
    int fd = connect_loopback(own.b.port);
    ASSERT_GE(fd, 0);
    const std::string head = invoke_head("plugin:app%7Cversion", "Content-Length: 62914560\r\n");
    send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    fds.push_back(fd);
  }
  std::vector<pollfd> polls;
  for (int fd : fds) polls.push_back({fd, POLLIN, 0});
  ASSERT_EQ(poll(polls.data(), polls.size(), 30000), 1);
  for (size_t i = 0; i < polls.size(); ++i) {
    if (!(polls[i].revents & POLLIN)) continue;
    std::string answer = read_answer(fds[i], std::chrono::seconds(10)).answer;
    EXPECT_EQ(status_of(answer), 503u) << answer;
    EXPECT_NE(answer.find("busy: too many request bodies being read"), std::string::npos) << answer;
  }
  // A small body still fits beside them.
  EXPECT_EQ(own.version(), R"({"ok":true,"value":"1.2.1"})");
  for (int fd : fds) close(fd);
}

TEST(BridgeBodies, AnAcceptedLargeBodyIsReadIntoOneBuffer) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  // The sanitizer's shadow memory and its allocator's quarantine count in the
  // bridge's resident size, so a peak says nothing about the copies made.
  GTEST_SKIP() << "peak memory is not measured under a sanitizer";
#endif
  OwnBridge own("large");
  ASSERT_NE(own.b.port, 0) << own.b.ready;
  ASSERT_EQ(own.version(), R"({"ok":true,"value":"1.2.1"})");
  constexpr size_t kPad = size_t{50} << 20;
  const std::string body = R"({"pad":")" + std::string(kPad, 'a') + "\"}";
  const uint64_t before = proc_status_bytes(own.b.pid, "VmRSS");
  reset_peak(own.b.pid);
  auto res = loopback::http_request(own.b.port, "POST", "/invoke/plugin:app%7Cversion", body,
                                    {{http::field::authorization, std::string("Bearer ") + kToken}});
  EXPECT_EQ(res.text(), R"({"ok":true,"value":"1.2.1"})");
  const uint64_t grown = proc_status_bytes(own.b.pid, "VmHWM") - before;
  RecordProperty("peak_over_body", std::to_string(static_cast<double>(grown) / kPad));
  // The body once, the JSON reader's own buffer for its one long string
  // (which grows by doubling) and the value it becomes: about three times.
  EXPECT_LT(grown, 7 * kPad / 2) << "peak " << (grown >> 20) << " MiB for a 50 MiB body";
}

}  // namespace

namespace {

// Runs the bridge with one port setting; answers its exit status and what
// it wrote to standard error.
std::pair<int, std::string> start_with_port(const std::string& port) {
  int err[2];
  if (pipe(err) != 0) return {-1, "pipe"};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  posix_spawn_file_actions_addclose(&fa, err[0]);
  std::vector<std::string> env_store;
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("TESSALINE_BRIDGE", 0)) env_store.push_back(*e);
  env_store.push_back("TESSALINE_BRIDGE_PORT=" + port);
  std::vector<char*> env;
  for (auto& s : env_store) env.push_back(s.data());
  env.push_back(nullptr);
  std::string bin = std::string(std::getenv("TESS_BINARY_DIR")) + "/tessaline-bridge";
  char* argv[] = {bin.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv, env.data()) != 0) return {-1, "spawn"};
  close(err[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

TEST(BridgeStart, AnUnusablePortSettingIsRefusedClearly) {
  for (const char* bad : {"70000", "65536", "abc", "-1", "80x", " 80", "99999999999"}) {
    auto [code, text] = start_with_port(bad);
    EXPECT_EQ(code, 2) << bad;
    EXPECT_NE(text.find("TESSALINE_BRIDGE_PORT must be a whole number from 0 to 65535"), std::string::npos)
        << bad << ": " << text;
    EXPECT_NE(text.find(std::string("\"") + bad + "\""), std::string::npos) << text;
  }
}

}  // namespace
