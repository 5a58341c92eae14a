// The data folder and what the core writes in it are private to the user.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "base/data_dir.h"
#include "base/fs.h"
#include "base/sqlite.h"

namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 07777;
  return st.st_mode & 0777;
}

TEST(DataFolder, FreshFolderAndFilesArePrivate) {
  auto path = base::app_data_dir_path().value();
  fs::remove_all(path);
  auto dir = base::app_data_dir();
  ASSERT_TRUE(dir.ok()) << dir.error();
  EXPECT_EQ(mode_of(*dir), 0700u);

  ASSERT_TRUE(base::write_file_atomic(*dir / "settings.json", "{}").ok());
  EXPECT_EQ(mode_of(*dir / "settings.json"), 0600u);

  auto db = base::Db::open(*dir / "store.db");
  ASSERT_TRUE(db.ok()) << db.error();
  EXPECT_EQ(mode_of(*dir / "store.db"), 0600u);
  // Both journal kinds take the database file's mode.
  ASSERT_TRUE(db->exec("PRAGMA journal_mode = WAL").ok());
  ASSERT_TRUE(db->exec("CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1)").ok());
  ASSERT_TRUE(fs::exists(*dir / "store.db-wal"));
  EXPECT_EQ(mode_of(*dir / "store.db-wal"), 0600u);
  auto db2 = base::Db::open(*dir / "rollback.db");
  ASSERT_TRUE(db2.ok());
  ASSERT_TRUE(db2->exec("CREATE TABLE t (x INTEGER)").ok());
  ASSERT_TRUE(db2->exec("BEGIN; INSERT INTO t VALUES (1)").ok());
  ASSERT_TRUE(fs::exists(*dir / "rollback.db-journal"));
  EXPECT_EQ(mode_of(*dir / "rollback.db-journal"), 0600u);
  ASSERT_TRUE(db2->exec("COMMIT").ok());
}

TEST(DataFolder, AnOpenFolderIsTightenedOnOpen) {
  auto path = base::app_data_dir_path().value();
  fs::remove_all(path);
  fs::create_directories(path);
  std::ofstream(path / "commercial.db") << "";
  fs::permissions(path, fs::perms(0755), fs::perm_options::replace);
  fs::permissions(path / "commercial.db", fs::perms(0644), fs::perm_options::replace);
  ASSERT_TRUE(base::app_data_dir().ok());
  EXPECT_EQ(mode_of(path), 0700u);
  EXPECT_EQ(mode_of(path / "commercial.db"), 0600u);
}

TEST(DataFolder, ExportsOutsideKeepTheUsualMode) {
  ::umask(022);
  auto outside = base::app_data_dir_path().value().parent_path() / "exports";
  fs::create_directories(outside);
  ASSERT_TRUE(base::write_file_atomic(outside / "audit.csv", "a").ok());
  EXPECT_EQ(mode_of(outside / "audit.csv") & 0600u, 0600u);
  EXPECT_NE(mode_of(outside / "audit.csv"), 0600u);  // readable as the user's umask allows
}

}  // namespace
