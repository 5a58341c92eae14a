// Which paths a command may read or write for the user: a dialog's answer,
// the file plug-in's scopes outside the data folder, and in the data folder
// only the page's transfer files; neither ".." nor a link leads out.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "context/capability.h"

namespace {

namespace fs = std::filesystem;
using command::PathUse;

class UserPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::path(std::getenv("TESS_BINARY_DIR")) / "test-data" / "user-paths";
    fs::remove_all(root);
    home = root / "home";
    data = home / ".local/share/com.tessaline.app";
    outside = root / "outside";
    for (const auto& d : {home / "Documents", data, outside / "picked-dir/sub"}) fs::create_directories(d);
    for (const auto& f : {home / "Documents/a.md", data / "commercial.db", data / ".browser-transfer-1-x-a.zip",
                          outside / "secret.txt", outside / "picked.zip", outside / "picked-dir/sub/n.md"})
      std::ofstream(f) << "x";
    fs::create_symlink(outside / "secret.txt", home / "Documents/link-out.txt");
    fs::create_symlink(outside, home / "Documents/dir-out");
    fs::create_symlink(data / "commercial.db", home / "Documents/db-link");
    fs::create_symlink(outside / "secret.txt", data / ".browser-transfer-2-y-link");
    dirs = context::scope_dirs_from(home.string(), "", data.string());
  }
  void TearDown() override { fs::remove_all(root); }

  std::string check(const fs::path& p, PathUse use, const std::set<std::string>& picked = {}) {
    auto st = context::check_user_path(p.string(), use, dirs, picked);
    return st.ok() ? std::string() : st.error();
  }

  fs::path root, home, data, outside;
  context::ScopeDirs dirs;
};

TEST_F(UserPaths, OnlyTheUsersOwnPlacesPass) {
  const std::string no_read = "不允许读取该路径：";
  const std::string no_write = "不允许写入该路径：";
  const std::string hint = "（请通过文件对话框选择，或使用用户主目录中的文件）";
  const std::set<std::string> picked{(outside / "picked.zip").string(), (outside / "picked-dir").string()};
  struct Case {
    fs::path path;
    PathUse use;
    bool allowed;
  };
  const Case cases[] = {
      // The home folder and the folders below it.
      {home / "Documents/a.md", PathUse::Read, true},
      {home / "Documents/new.csv", PathUse::Write, true},
      {home / "Documents/./../Documents/a.md", PathUse::Read, true},
      // Outside every scope, also by climbing or through a link.
      {outside / "secret.txt", PathUse::Read, false},
      {outside / "new.csv", PathUse::Write, false},
      {"/etc/passwd", PathUse::Read, false},
      {home / "Documents/../../outside/secret.txt", PathUse::Read, false},
      {home / "Documents/link-out.txt", PathUse::Read, false},
      {home / "Documents/link-out.txt", PathUse::Write, false},
      {home / "Documents/dir-out/new.csv", PathUse::Write, false},
      // The data folder: the page's transfer files only, never the core's own files.
      {data / ".browser-transfer-1-x-a.zip", PathUse::Read, true},
      {data / ".browser-transfer-9-z-out.csv", PathUse::Write, true},
      {data / "commercial.db", PathUse::Read, false},
      {data / "commercial.db", PathUse::Write, false},
      {data / "enterprise-node-secrets.json", PathUse::Write, false},
      {data / "sub/.browser-transfer-1-x-a.zip", PathUse::Write, false},
      {data / ".browser-transfer-2-y-link", PathUse::Read, false},
      {home / "Documents/db-link", PathUse::Write, false},
      {data, PathUse::Read, false},
      // What a dialog answered, and what lies in a folder it answered.
      {outside / "picked.zip", PathUse::Write, true},
      {outside / "picked.zip", PathUse::Read, true},
      {outside / "picked-dir", PathUse::Read, true},
      {outside / "picked-dir/sub/n.md", PathUse::Read, true},
      {outside / "picked.zip/../secret.txt", PathUse::Read, false},
      // Not a path of any place.
      {"relative/a.md", PathUse::Read, false},
      {"", PathUse::Write, false},
  };
  for (const auto& c : cases) {
    const std::string got = check(c.path, c.use, picked);
    if (c.allowed) {
      EXPECT_EQ(got, "") << c.path;
    } else {
      EXPECT_EQ(got, (c.use == PathUse::Read ? no_read : no_write) + c.path.string() + hint) << c.path;
    }
  }
}

TEST_F(UserPaths, APathCutByANulByteIsRefused) {
  const std::string cut = (home / "Documents/a.md").string() + std::string(1, '\0') + "/etc/passwd";
  auto st = context::check_user_path(cut, PathUse::Read, dirs, {});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "不允许读取该路径：" + (home / "Documents/a.md").string() +
                            "（请通过文件对话框选择，或使用用户主目录中的文件）");
}

// A dialog's folder answer covers what is inside it, not a link inside it
// that leads elsewhere.
TEST_F(UserPaths, APickedFolderDoesNotLendItsLinks) {
  fs::create_symlink("/etc/passwd", outside / "picked-dir/passwd");
  const std::set<std::string> picked{(outside / "picked-dir").string()};
  EXPECT_NE(check(outside / "picked-dir/passwd", PathUse::Read, picked), "");
  EXPECT_EQ(check(outside / "picked-dir/sub/n.md", PathUse::Read, picked), "");
  // The answer was a folder, not this file's name: without the folder pick it is refused.
  EXPECT_NE(check(outside / "picked-dir/sub/n.md", PathUse::Read), "");
}

}  // namespace
