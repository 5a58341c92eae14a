#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/sqlite.h"

TEST(Sqlite, TransactionRollsBackUnlessCommitted) {
  auto db = base::Db::open_memory();
  ASSERT_TRUE(db.ok());
  ASSERT_TRUE(db->exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT NOT NULL)").ok());
  {
    auto tx = base::Transaction::begin(*db);
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE(db->exec("INSERT INTO t(v) VALUES ('a')").ok());
  }  // dropped: rolled back
  {
    auto tx = base::Transaction::begin(*db);
    auto st = db->prepare("INSERT INTO t(v) VALUES (?1)");
    ASSERT_TRUE(st.ok());
    st->bind(1, "b");
    ASSERT_TRUE(st->run().ok());
    ASSERT_TRUE(tx->commit().ok());
  }
  auto q = db->prepare("SELECT v FROM t");
  ASSERT_TRUE(q.ok());
  ASSERT_TRUE(q->step().value());
  EXPECT_EQ(q->text(0), "b");
  EXPECT_FALSE(q->step().value());

  auto bad = db->prepare("INSERT INTO t(v) VALUES (NULL)");
  ASSERT_TRUE(bad.ok());
  auto r = bad->run();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "NOT NULL constraint failed: t.v");
  EXPECT_EQ(db->table_columns("t").value(), (std::vector<std::string>{"id", "v"}));
}

TEST(Sqlite, ForeignKeysAreOn) {
  auto db = base::Db::open_memory();
  ASSERT_TRUE(db->exec("CREATE TABLE p(id TEXT PRIMARY KEY);"
                       "CREATE TABLE c(pid TEXT REFERENCES p(id))").ok());
  auto r = db->exec("INSERT INTO c VALUES ('missing')");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "FOREIGN KEY constraint failed");
}

TEST(Sqlite, ThreadModeDecidesTheConnectionMutex) {
  const auto dir = std::filesystem::temp_directory_path() / ("tess-sqlite-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  for (auto mode : {base::DbThreads::Shared, base::DbThreads::OneAtATime}) {
    auto db = base::Db::open(dir / "t.db", mode);
    ASSERT_TRUE(db.ok()) << db.error();
    EXPECT_EQ(sqlite3_db_mutex(db->raw()) != nullptr, mode == base::DbThreads::Shared);
    ASSERT_TRUE(db->exec("CREATE TABLE IF NOT EXISTS t(v TEXT); DELETE FROM t; INSERT INTO t VALUES ('a b'), (NULL)").ok());
    auto q = db->prepare("SELECT v FROM t ORDER BY v IS NULL").value();
    ASSERT_TRUE(q.step().value());
    EXPECT_EQ(q.text_view(0), "a b");
    ASSERT_TRUE(q.step().value());
    EXPECT_EQ(q.text_view(0), "");
  }
  std::filesystem::remove_all(dir);
}
