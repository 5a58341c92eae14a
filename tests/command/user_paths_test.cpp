// Every command that reads or writes a user's file by path, through the real
// dispatcher: a path from outside the user's own places (a dialog's answer,
// the home folder, the page's transfer files) is refused with its reason and
// nothing is read or written; the same call on an allowed path goes through.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "accounts/testing.h"
#include "app/test_dispatch.h"
#include "base/data_dir.h"
#include "base/fs.h"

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
  accounts::testing::login_with_permissions(app, {"audit.read", "data.migrate", "knowledge.read", "knowledge.write",
                                                  "batch.execute"});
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

}  // namespace
