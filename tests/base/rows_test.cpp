#include <gtest/gtest.h>

#include "base/rows.h"

namespace {

struct Item {
  std::string name;
  int64_t size = 0;
  std::optional<std::string> note;
};

Item read_item(base::Row& r) { return Item{r.text(0), r.integer(1), r.opt_text(2)}; }

base::Db items_db() {
  auto db = base::Db::open_memory();
  EXPECT_TRUE(db.ok());
  // No declared types: every value keeps the storage class it was given.
  EXPECT_TRUE(db->exec("CREATE TABLE items(name, size, note);"
                       "INSERT INTO items VALUES ('a', 1, NULL), ('b', 2, 'two')")
                  .ok());
  return std::move(db).value();
}

TEST(Rows, MapsEveryRowInOrder) {
  auto db = items_db();
  auto rows = base::query_all(db, "SELECT name, size, note FROM items ORDER BY name", read_item);
  ASSERT_TRUE(rows.ok()) << rows.error();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].name, "a");
  EXPECT_EQ((*rows)[0].size, 1);
  EXPECT_FALSE((*rows)[0].note.has_value());
  EXPECT_EQ((*rows)[1].note, "two");
}

TEST(Rows, QueryOneBindsArgumentsAndAnswersNothingWithoutRow) {
  auto db = items_db();
  const char* sql = "SELECT name, size, note FROM items WHERE name = ?1 AND size >= ?2";
  auto hit = base::query_one(db, sql, read_item, std::string("b"), int64_t{2});
  ASSERT_TRUE(hit.ok()) << hit.error();
  ASSERT_TRUE(hit->has_value());
  EXPECT_EQ((*hit)->size, 2);
  auto miss = base::query_one(db, sql, read_item, std::string("b"), int64_t{3});
  ASSERT_TRUE(miss.ok()) << miss.error();
  EXPECT_FALSE(miss->has_value());
}

// One stored value per case, read with each rule: the message names the
// storage class found, the index and the column.
struct ReadCase {
  const char* value_sql;
  base::Columns rule;
  const char* read;  // "text", "integer", "real", "int32"
  const char* error;  // empty: the read fits
};

TEST(Rows, ColumnRulesTable) {
  const ReadCase cases[] = {
      {"NULL", base::Columns::NotNull, "text", "Invalid column type Null at index: 0, name: v"},
      {"NULL", base::Columns::NotNull, "integer", "Invalid column type Null at index: 0, name: v"},
      {"NULL", base::Columns::Exact, "real", "Invalid column type Null at index: 0, name: v"},
      {"7", base::Columns::NotNull, "text", ""},
      {"'7'", base::Columns::NotNull, "integer", ""},
      {"7", base::Columns::Exact, "text", "Invalid column type Integer at index: 0, name: v"},
      {"'7'", base::Columns::Exact, "integer", "Invalid column type Text at index: 0, name: v"},
      {"1.5", base::Columns::Exact, "integer", "Invalid column type Real at index: 0, name: v"},
      {"7", base::Columns::Exact, "real", ""},
      {"1.5", base::Columns::Exact, "real", ""},
      {"CAST(x'ff' AS TEXT)", base::Columns::NotNull, "text", ""},
      {"CAST(x'ff' AS TEXT)", base::Columns::Exact, "text",
       "Conversion error from type Text at index: 0, invalid utf-8 sequence"},
      {"2147483647", base::Columns::Exact, "int32", ""},
      {"2147483648", base::Columns::Exact, "int32", "Integer 2147483648 out of range at index 0"},
  };
  auto db = base::Db::open_memory();
  ASSERT_TRUE(db.ok());
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.value_sql) + " read as " + c.read);
    auto st = db->prepare(std::string("SELECT ") + c.value_sql + " AS v");
    ASSERT_TRUE(st.ok());
    ASSERT_TRUE(st->step().value());
    base::Row r(*st, c.rule);
    std::string read = c.read;
    if (read == "text") (void)r.text(0);
    if (read == "integer") (void)r.integer(0);
    if (read == "real") (void)r.real(0);
    if (read == "int32") (void)r.int32(0);
    auto status = r.status();
    if (*c.error) {
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.error(), c.error);
    } else {
      EXPECT_TRUE(status.ok()) << status.error();
    }
  }
}

TEST(Rows, OptionalReadsAcceptNullAndKeepTheFirstMisfit) {
  auto db = base::Db::open_memory();
  auto st = db->prepare("SELECT NULL AS a, 'x' AS b, 2.5 AS c");
  ASSERT_TRUE(st->step().value());
  base::Row r(*st, base::Columns::Exact);
  EXPECT_FALSE(r.opt_text(0).has_value());
  EXPECT_FALSE(r.opt_integer(0).has_value());
  EXPECT_EQ(r.opt_integer(1), std::optional<int64_t>(0));  // misfit: empty value
  EXPECT_EQ(r.opt_real(2), std::optional<double>(2.5));
  (void)r.integer(2);
  EXPECT_EQ(r.status().error(), "Invalid column type Text at index: 1, name: b");
}

TEST(Rows, AMisfitRowDropsEverythingRead) {
  auto db = items_db();
  ASSERT_TRUE(db.exec("INSERT INTO items VALUES (NULL, 3, NULL)").ok());
  auto st = db.prepare("SELECT name, size, note FROM items ORDER BY rowid");
  ASSERT_TRUE(st.ok());
  auto rows = base::map_rows(*st, read_item);
  ASSERT_FALSE(rows.ok());
  EXPECT_EQ(rows.error(), "Invalid column type Null at index: 0, name: name");
}

TEST(Rows, AFailedMapperStopsTheRead) {
  auto db = items_db();
  int calls = 0;
  auto rows = base::query_all(db, "SELECT name FROM items ORDER BY name",
                              [&](base::Row& r) -> base::Result<std::string> {
                                ++calls;
                                std::string name = r.text(0);
                                if (name == "a") return base::err("refused " + name);
                                return name;
                              });
  ASSERT_FALSE(rows.ok());
  EXPECT_EQ(rows.error(), "refused a");
  EXPECT_EQ(calls, 1);
}

TEST(Rows, CountRows) {
  auto db = items_db();
  EXPECT_EQ(base::count_rows(db, "SELECT COUNT(*) FROM items").value(), 2);
  EXPECT_EQ(base::count_rows(db, "SELECT COUNT(*) FROM items WHERE size > ?1", int64_t{1}).value(),
            1);
  auto none = base::count_rows(db, "SELECT 1 FROM items WHERE 0");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "Query returned no rows");
  auto negative = base::count_rows(db, "SELECT -1");
  ASSERT_FALSE(negative.ok());
  EXPECT_EQ(negative.error(), "Invalid row count -1");
}

TEST(Rows, AFailedBindIsReportedByStep) {
  auto db = items_db();
  auto st = db.prepare("SELECT COUNT(*) FROM items WHERE name = ?1");
  ASSERT_TRUE(st.ok());
  st->bind(1, "a").bind(2, "no such parameter");
  auto r = st->step();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "column index out of range");
  ASSERT_TRUE(st->reset().ok());
  st->bind(1, "a");
  EXPECT_EQ(base::count_rows(*st).value(), 1);
}

}  // namespace
