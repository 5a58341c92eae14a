// Every command that reads or writes a user's file by path, through the real
// dispatcher: a path from outside the user's own places (a dialog's answer,
// the home folder, the page's transfer files) is refused with its reason and
// nothing is read or written; the same call on an allowed path goes through.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "accounts/testing.h"
#include "app/test_dispatch.h"
#include "base/data_dir.h"
#include "base/fs.h"
#include "command/user_files.h"

namespace {

namespace fs = std::filesystem;
using base::Json;

const std::string kHint = "（请通过文件对话框选择，或使用用户主目录中的文件）";
std::string no_read(const fs::path& p) { return "不允许读取该路径：" + p.string() + kHint; }
std::string no_write(const fs::path& p) { return "不允许写入该路径：" + p.string() + kHint; }

std::string slurp(const fs::path& p) {
  auto r = base::read_file(p);
  return r.ok() ? r.value() : std::string("<missing>");
}

class UserPathCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::path(std::getenv("TESS_BINARY_DIR")) / "test-data" / "user-path-commands";
    fs::remove_all(root);
    home = root / "home";
    outside = root / "outside";
    fs::create_directories(home / "Documents");
    fs::create_directories(outside / "vault");
    std::ofstream(home / "Documents/note.md") << "# 巡检\n检查光模块。";
    std::ofstream(outside / "secret.md") << "not for the viewer";
    fs::create_symlink(outside / "secret.md", home / "Documents/link.md");
    // The scopes are the test's own home, not the user's running the tests.
    saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    data = app.data_dir().value();
  }
  void TearDown() override {
    accounts::testing::logout_everyone();
    setenv("HOME", saved_home.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(root);
  }
  std::string refusal(std::string_view command, const Json& args) {
    auto a = app.call(command, args);
    return a.ok ? std::string() : a.error;
  }
  static Json backup_out(const fs::path& p) {
    return {{"request", {{"outputPath", p.string()}, {"password", "backup-pass-1"}, {"sections", {"app_settings"}}}}};
  }
  static Json backup_in(const fs::path& p) {
    return {{"request", {{"inputPath", p.string()}, {"password", "backup-pass-1"}, {"sections", {"app_settings"}},
                         {"strategy", "merge"}}}};
  }

  app::TestApp app;
  fs::path root, home, outside, data;
  std::string saved_home;
};

// The viewer's two file commands: reading a document and writing the audit log.
TEST_F(UserPathCommands, AViewerReadsAndWritesOnlyInTheUsersOwnPlaces) {
  accounts::testing::login_with_permissions(app, {"device.read", "ipam.read", "knowledge.read", "audit.read"}, "viewer");
  struct Case {
    std::string command;
    Json args;
    std::string refusal;  // empty: the call goes through
  };
  const Case cases[] = {
      {"parse_document", {{"filePath", (outside / "secret.md").string()}}, no_read(outside / "secret.md")},
      {"parse_document", {{"filePath", "/etc/passwd"}}, no_read("/etc/passwd")},
      {"parse_document", {{"filePath", (home / "Documents/../../outside/secret.md").string()}},
       no_read(home / "Documents/../../outside/secret.md")},
      {"parse_document", {{"filePath", (home / "Documents/link.md").string()}}, no_read(home / "Documents/link.md")},
      {"parse_document", {{"filePath", (data / "commercial.db").string()}}, no_read(data / "commercial.db")},
      {"parse_document", {{"filePath", (home / "Documents/note.md").string()}}, ""},
      {"commercial_export_audit_csv", {{"outputPath", (outside / "audit.csv").string()}}, no_write(outside / "audit.csv")},
      {"commercial_export_audit_csv", {{"outputPath", (data / "commercial.db").string()}}, no_write(data / "commercial.db")},
      {"commercial_export_audit_csv", {{"outputPath", (data / "devices.json").string()}}, no_write(data / "devices.json")},
      {"commercial_export_audit_csv", {{"outputPath", (home / "Documents/link.md").string()}},
       no_write(home / "Documents/link.md")},
      {"commercial_export_audit_csv", {{"outputPath", (home / "Documents/audit.csv").string()}}, ""},
      {"commercial_export_audit_csv", {{"outputPath", (data / ".browser-transfer-1-a-audit.csv").string()}}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.command, c.args), c.refusal) << c.command << " " << c.args.dump();
  // Nothing was written where the calls were refused.
  EXPECT_FALSE(fs::exists(outside / "audit.csv"));
  EXPECT_FALSE(fs::exists(data / "devices.json"));
  EXPECT_EQ(slurp(outside / "secret.md"), "not for the viewer");
  EXPECT_EQ(slurp(data / "commercial.db").rfind("SQLite format 3", 0), 0u) << "the database is still a database";
  EXPECT_TRUE(fs::exists(home / "Documents/audit.csv"));
}

// What the core's dialog answered this session is the user's choice, wherever it lies.
TEST_F(UserPathCommands, APathTheDialogAnsweredIsTheUsersChoice) {
  // settings.manage: the archive carries the settings section.
  accounts::testing::login_with_permissions(app, {"audit.read", "data.migrate", "knowledge.read", "knowledge.write",
                                                  "batch.execute", "settings.manage"});
  const fs::path archive = outside / "backup.zip";
  const fs::path csv = outside / "audit.csv";
  struct Case {
    std::string command;
    Json args;
    std::string refusal;
  };
  const Case before[] = {
      {"commercial_export_backup", backup_out(archive), no_write(archive)},
      {"commercial_import_backup", backup_in(archive), no_read(archive)},
      {"commercial_export_audit_csv", {{"outputPath", csv.string()}}, no_write(csv)},
      {"set_obsidian_vault_config", {{"request", {{"vaultRoot", (outside / "vault").string()}}}},
       no_read(outside / "vault")},
      {"upload_file_via_ssh",
       {{"request", {{"sshConfig", {{"ip", "127.0.0.1"}, {"port", 1}, {"username", "u"}, {"password", "p"}}},
                     {"localPath", (outside / "secret.md").string()}, {"remotePath", "/tmp/x"}}}},
       no_read(outside / "secret.md")},
  };
  for (const auto& c : before) EXPECT_EQ(refusal(c.command, c.args), c.refusal) << c.command;
  EXPECT_FALSE(fs::exists(archive));
  EXPECT_FALSE(fs::exists(csv));

  app.pick_in_dialog(archive.string());
  app.pick_in_dialog(csv.string());
  app.pick_in_dialog((outside / "vault").string());
  EXPECT_EQ(refusal("commercial_export_backup", backup_out(archive)), "");
  EXPECT_EQ(refusal("commercial_import_backup", backup_in(archive)), "");
  EXPECT_EQ(refusal("commercial_export_audit_csv", {{"outputPath", csv.string()}}), "");
  EXPECT_EQ(refusal("set_obsidian_vault_config", {{"request", {{"vaultRoot", (outside / "vault").string()}}}}), "");
  // A neighbour of a picked file is not picked.
  EXPECT_EQ(refusal("commercial_import_backup", backup_in(outside / "other.zip")), no_read(outside / "other.zip"));
}

// Names in `dir` left by an atomic write that never landed.
std::vector<std::string> temporaries_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (name.ends_with(".tmp")) out.push_back(name);
  }
  return out;
}

// Swaps a path between two states for as long as the test runs (at most
// `bound` swaps); the test starts once the first swap was made.
class Swapper {
 public:
  Swapper(std::function<void(bool)> swap, int bound) : swap_(std::move(swap)) {
    thread_ = std::thread([this, bound] {
      for (int i = 0; i < bound && !stop_; ++i) {
        swap_(i % 2 == 0);
        ++swaps_;
      }
    });
    while (swaps_ == 0) std::this_thread::yield();
  }
  ~Swapper() { finish(); }
  int finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return swaps_;
  }

 private:
  std::function<void(bool)> swap_;
  std::atomic<bool> stop_{false};
  std::atomic<int> swaps_{0};
  std::thread thread_;
};

// A file swapped between a document and a link to the node secrets while a
// viewer parses it: what is read is checked by what was opened, so the
// secret never comes back, however the two interleave.
TEST_F(UserPathCommands, AFileSwappedForALinkBetweenCheckAndOpenIsNeverRead) {
  accounts::testing::login_with_permissions(app, {"knowledge.read", "data.migrate", "batch.execute"});
  const std::string secret = "SECRET-node-auth-key";
  std::ofstream(data / "enterprise-node-secrets.json") << "{\"node-1\":\"" << secret << "\"}";
  fs::create_directories(home / "race");
  const fs::path doc = home / "race/doc.txt";
  const fs::path plain = home / "race/plain.tmp-file", link = home / "race/link.tmp-link";
  std::ofstream(doc) << "harmless";
  Swapper swapper(
      [&](bool to_link) {
        // Each state is put in place by one rename: the path always exists.
        std::error_code ec;
        if (to_link) {
          fs::remove(link, ec);
          fs::create_symlink(data / "enterprise-node-secrets.json", link, ec);
          ::rename(link.c_str(), doc.c_str());
        } else {
          std::ofstream(plain) << "harmless";
          ::rename(plain.c_str(), doc.c_str());
        }
      },
      200000);
  int read = 0, refused = 0, leaks = 0;
  for (int i = 0; i < 1500; ++i) {
    auto a = app.call("parse_document", {{"filePath", doc.string()}});
    const std::string answer = a.ok ? a.value.dump() : a.error;
    if (answer.find(secret) != std::string::npos) ++leaks;
    if (a.ok && a.value["text"] == "harmless") ++read;
    else ++refused;
  }
  // The backup import and the upload read a user's file the same way.
  for (int i = 0; i < 300; ++i) {
    auto a = app.call("commercial_import_backup", backup_in(doc));
    if (!a.ok && a.error.find(secret) != std::string::npos) ++leaks;
  }
  EXPECT_GT(swapper.finish(), 0);
  EXPECT_EQ(leaks, 0);
  EXPECT_EQ(read + refused, 1500);
}

// A folder swapped between a real folder and a link to the data folder while
// the audit log is exported into it: the CSV lands only in the real folder,
// and no temporary file is left anywhere.
TEST_F(UserPathCommands, AFolderSwappedForALinkBetweenCheckAndWriteTakesNothingToTheDataFolder) {
  accounts::testing::login_with_permissions(app, {"audit.read", "data.migrate"});
  fs::create_directories(home / "race/out");
  const fs::path out = home / "race/out", spare = home / "race/spare-link";
  fs::create_symlink(data, spare);
  // RENAME_EXCHANGE swaps the real folder and the link in one step.
  Swapper swapper([&](bool) { ::renameat2(AT_FDCWD, out.c_str(), AT_FDCWD, spare.c_str(), RENAME_EXCHANGE); },
                  200000);
  int written = 0;
  for (int i = 0; i < 300; ++i) {
    auto csv = app.call("commercial_export_audit_csv", {{"outputPath", (out / "audit.csv").string()}});
    auto zip = app.call("commercial_export_backup", backup_out(out / "backup.zip"));
    written += csv.ok + zip.ok;
  }
  EXPECT_GT(swapper.finish(), 0);
  EXPECT_FALSE(fs::exists(data / "audit.csv"));
  EXPECT_FALSE(fs::exists(data / "backup.zip"));
  EXPECT_EQ(temporaries_in(data), std::vector<std::string>{});
  // The real folder is whichever name holds it now.
  const fs::path real = fs::is_symlink(out) ? spare : out;
  EXPECT_EQ(temporaries_in(real), std::vector<std::string>{});
  EXPECT_EQ(temporaries_in(home / "race"), std::vector<std::string>{});
  if (written > 0) EXPECT_TRUE(fs::exists(real / "audit.csv") || fs::exists(real / "backup.zip"));
}

// A write that fails at its last step leaves no temporary file behind.
TEST_F(UserPathCommands, AFailedWriteLeavesNoTemporaryFile) {
  fs::create_directories(home / "Documents/taken");
  std::ofstream(home / "Documents/taken/inside") << "x";
  auto st = command::write_user_file(app, (home / "Documents/taken").string(), "bytes");
  EXPECT_FALSE(st.ok());
  EXPECT_EQ(temporaries_in(home / "Documents"), std::vector<std::string>{});
  EXPECT_TRUE(fs::is_directory(home / "Documents/taken"));
  // A folder that is not there is an error, not a file somewhere else.
  st = command::write_user_file(app, (home / "Documents/none/x.csv").string(), "bytes");
  EXPECT_FALSE(st.ok());
  EXPECT_FALSE(fs::exists(home / "Documents/none"));
}

}  // namespace
