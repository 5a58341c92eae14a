// The data layer on a real ipam.db: schema, migrations, row operations,
// loaders, statistics and the command bodies.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>

#include "base/ids.h"
#include "ipam/db.h"
#include "ipam/objects.h"
#include "ipam/queries.h"
#include "ipam/reference_stats.h"
#include "support/pattern.h"

namespace fs = std::filesystem;

namespace {

fs::path fresh_dir(const std::string& name) {
  const char* home = std::getenv("XDG_DATA_HOME");
  fs::path base = home ? fs::path(home) : fs::temp_directory_path();
  fs::path dir = base / "ipam-store" / name;
  fs::remove_all(dir);
  return dir;
}

// A folder whose ipam.db an older release made with `schema`; the
// connection is closed again before the folder is answered.
base::Result<fs::path> old_database(const std::string& name, const char* schema) {
  fs::path dir = fresh_dir(name);
  fs::create_directories(dir);
  TESS_ASSIGN(auto db, base::Db::open(dir / "ipam.db"));
  TESS_TRY(db.exec(schema));
  return dir;
}

class Store : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fresh_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    auto db = ipam::open_ipam_db_in(dir_);
    ASSERT_TRUE(db.ok()) << db.error();
    db_ = std::move(db).value();
  }

  std::string prefix(const std::string& cidr) {
    ipam::PrefixInput in;
    in.prefix_cidr = cidr;
    auto r = ipam::upsert_prefix(db_, in);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? r->prefix.id : "";
  }
  std::string address(const std::string& cidr) {
    ipam::IpAddressInput in;
    in.address_cidr = cidr;
    auto r = ipam::upsert_ip_address(db_, in);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? r->ip.id : "";
  }
  int64_t scalar(const std::string& sql) {
    auto s = db_.prepare(sql);
    EXPECT_TRUE(s.ok()) << s.error();
    auto row = s->step();
    EXPECT_TRUE(row.ok() && row.value());
    return s->int64(0);
  }

  fs::path dir_;
  base::Db db_;
};

const ipam::PrefixView* find_prefix(const std::vector<ipam::PrefixView>& v, const std::string& cidr) {
  for (const auto& p : v)
    if (p.prefix_cidr == cidr) return &p;
  return nullptr;
}

bool is_uuid_v4(const std::string& s) {
  return test_support::full_match(s, "^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
}

TEST(StoreTime, FormAndOrder) {
  using namespace std::chrono;
  sys_seconds whole{seconds{1765800000}};
  EXPECT_EQ(ipam::store_time(whole), "2025-12-15T12:00:00+00:00");
  EXPECT_EQ(ipam::store_time(whole + milliseconds{120}), "2025-12-15T12:00:00.120+00:00");
  EXPECT_EQ(ipam::store_time(whole + microseconds{120001}), "2025-12-15T12:00:00.120001+00:00");
  EXPECT_EQ(ipam::store_time(whole + nanoseconds{5}), "2025-12-15T12:00:00.000000005+00:00");
  // The calendar part follows the seconds, forwards and back.
  EXPECT_EQ(ipam::store_time(whole + seconds{61} + microseconds{5}), "2025-12-15T12:01:01.000005+00:00");
  EXPECT_EQ(ipam::store_time(whole - hours{24}), "2025-12-14T12:00:00+00:00");
  EXPECT_EQ(ipam::store_time(whole + milliseconds{1}), "2025-12-15T12:00:00.001+00:00");
}

TEST_F(Store, FreshDatabaseHasTablesAndIndexes) {
  std::set<std::string> tables, indexes;
  auto s = db_.prepare("SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%'");
  ASSERT_TRUE(s.ok());
  while (s->step().value()) (s->text(0) == "table" ? tables : indexes).insert(s->text(1));
  EXPECT_EQ(tables, (std::set<std::string>{"vlan_groups", "vlans", "prefixes", "ip_addresses",
                                           "ip_ranges", "external_refs", "scan_jobs",
                                           "terminal_trace_jobs", "sync_runs"}));
  EXPECT_EQ(indexes, (std::set<std::string>{
                         "idx_vlan_groups_name", "idx_vlans_group", "idx_vlans_vid_name",
                         "idx_ip_addresses_host", "idx_ip_addresses_device", "idx_ip_ranges_bounds",
                         "idx_external_refs_unique", "idx_external_refs_local",
                         "idx_terminal_trace_jobs_created", "idx_terminal_trace_jobs_query_ip",
                         "idx_sync_runs_created"}));
}

TEST_F(Store, ReopenChangesNothing) {
  std::string id = prefix("10.0.0.0/8");
  auto cols = db_.table_columns("ip_addresses").value();
  auto again = ipam::open_ipam_db_in(dir_);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->table_columns("ip_addresses").value(), cols);
  auto p = ipam::load_prefix(again.value(), id);
  ASSERT_TRUE(p.ok() && p.value());
  EXPECT_EQ(p.value()->prefix.prefix_cidr, "10.0.0.0/8");
}

TEST_F(Store, WriteAheadLogIsPrivateAndFoldedBackOnClose) {
  {
    auto mode = db_.prepare("PRAGMA journal_mode").value();
    ASSERT_TRUE(mode.step().value());
    EXPECT_EQ(mode.text(0), "wal");
  }
  prefix("10.0.0.0/8");
  for (const char* name : {"ipam.db", "ipam.db-wal", "ipam.db-shm"}) {
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
  db_ = base::Db();
  EXPECT_FALSE(fs::exists(dir_ / "ipam.db-wal"));
  // What was written is in the file itself, for a plain copy to take.
  fs::path copy = fresh_dir("wal-copy");
  fs::create_directories(copy);
  fs::copy_file(dir_ / "ipam.db", copy / "ipam.db");
  auto reopened = ipam::open_ipam_db_in(copy);
  ASSERT_TRUE(reopened.ok()) << reopened.error();
  EXPECT_EQ(ipam::count_rows(reopened.value(), ipam::Table::Prefixes).value(), 1u);
}

int64_t pragma(base::Db& db, const char* name) {
  auto q = db.prepare(std::string("PRAGMA ") + name).value();
  EXPECT_TRUE(q.step().value()) << name;
  return q.int64(0);
}

// New files get 16 KB pages, older files keep theirs; either way a commit
// folds the log back only past the same number of bytes.
TEST(StoreFile, PageSizeAndLogLimit) {
  auto old = old_database("page-size-old", "PRAGMA page_size = 4096; CREATE TABLE t (x);");
  ASSERT_TRUE(old.ok()) << old.error();
  struct Case {
    fs::path dir;
    int64_t page_size;
  };
  for (const Case& c : {Case{fresh_dir("page-size-new"), 16384}, Case{old.value(), 4096}}) {
    auto db = ipam::open_ipam_db_in(c.dir);
    ASSERT_TRUE(db.ok()) << db.error();
    EXPECT_EQ(pragma(db.value(), "page_size"), c.page_size) << c.dir;
    EXPECT_EQ(pragma(db.value(), "wal_autocheckpoint") * c.page_size, ipam::kWalLimitBytes) << c.dir;
    EXPECT_EQ(pragma(db.value(), "journal_size_limit"), ipam::kWalLimitBytes) << c.dir;
  }
}

// While another connection stays open the log is not removed at a close;
// each writer's fold lets the next commit start it again from the top, so
// it does not grow with the number of writes, and the open reader sees
// every one of them.
TEST_F(Store, LogStaysBoundedWhileAnotherConnectionStaysOpen) {
  auto reader = ipam::open_ipam_db_in(dir_);
  ASSERT_TRUE(reader.ok()) << reader.error();
  std::vector<uintmax_t> sizes;
  for (int round = 0; round < 6; ++round) {
    auto w = ipam::open_ipam_db_in(dir_);
    ASSERT_TRUE(w.ok()) << w.error();
    const std::string fill = "round " + std::to_string(round) + std::string(400, 'x');
    const char* sql = round == 0
        ? "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
          "INSERT INTO prefixes (id, prefix_cidr, family, description, source_status, review_status, "
          "created_at, updated_at) SELECT 'p' || i, '10.' || i || '.0.0/16', 4, ?1, 'local', 'approved', "
          "'t', 't' FROM n"
        : "UPDATE prefixes SET description = ?1";
    auto q = w->prepare(sql);
    ASSERT_TRUE(q.ok()) << q.error();
    q->bind(1, fill);
    ASSERT_TRUE(q->run().ok());
    ipam::checkpoint_and_close(std::move(w).value());
    sizes.push_back(fs::file_size(dir_ / "ipam.db-wal"));
    auto seen = reader->prepare("SELECT count(*), min(description) = max(description), min(description) FROM prefixes");
    ASSERT_TRUE(seen.ok() && seen->step().value());
    EXPECT_EQ(seen->int64(0), 300);
    EXPECT_EQ(seen->int64(1), 1);
    EXPECT_EQ(seen->text(2), fill);
  }
  EXPECT_GT(sizes[1], 0u);
  EXPECT_LE(sizes.back(), sizes[1]) << "the log grew from " << sizes[1] << " to " << sizes.back() << " bytes";
}

TEST(StoreMigration, OldDatabaseGainsColumns) {
  auto old =
      old_database("migration",
                   "CREATE TABLE vlans (id TEXT PRIMARY KEY, vlan_id INTEGER NOT NULL, "
                   "name TEXT NOT NULL, vlan_group_id TEXT, description TEXT, source_status "
                   "TEXT NOT NULL, review_status TEXT NOT NULL, last_seen_at TEXT, created_at "
                   "TEXT NOT NULL, updated_at TEXT NOT NULL);"
                   "CREATE TABLE prefixes (id TEXT PRIMARY KEY, prefix_cidr TEXT NOT NULL "
                   "UNIQUE, family INTEGER NOT NULL, description TEXT, source_status TEXT NOT "
                   "NULL, review_status TEXT NOT NULL, last_seen_at TEXT, created_at TEXT NOT "
                   "NULL, updated_at TEXT NOT NULL);"
                   "CREATE TABLE ip_addresses (id TEXT PRIMARY KEY, address_cidr TEXT NOT NULL "
                   "UNIQUE, host_ip TEXT NOT NULL, description TEXT, status TEXT, device_id "
                   "TEXT, source_status TEXT NOT NULL, review_status TEXT NOT NULL, "
                   "discovered_by TEXT, last_seen_at TEXT, created_at TEXT NOT NULL, "
                   "updated_at TEXT NOT NULL);"
                   "INSERT INTO ip_addresses VALUES ('a1', '10.0.0.1/32', '10.0.0.1', 'old', "
                   "'alive', NULL, 'synced', 'pending', 'netbox', NULL, 't0', 't1');");
  ASSERT_TRUE(old.ok()) << old.error();
  auto db = ipam::open_ipam_db_in(old.value());
  ASSERT_TRUE(db.ok()) << db.error();
  auto detail = ipam::load_ip_address(db.value(), "a1");
  ASSERT_TRUE(detail.ok()) << detail.error();
  ASSERT_TRUE(detail.value());
  const auto& ip = detail.value()->ip;
  EXPECT_FALSE(ip.is_static_binding);
  EXPECT_FALSE(ip.user_note);
  EXPECT_FALSE(ip.mac_address);
  EXPECT_EQ(ip.description, "old");
  EXPECT_EQ(ip.source_status, "synced");
  EXPECT_EQ(ip.created_at, "t0");
  for (const char* t : {"vlans", "prefixes", "ip_addresses"}) {
    auto cols = db->table_columns(t).value();
    EXPECT_NE(std::find(cols.begin(), cols.end(), "user_note"), cols.end()) << t;
  }
}

TEST(StoreMigration, ColumnDifferingOnlyInCaseSatisfiesMigration) {
  auto old = old_database("case-column",
                          "CREATE TABLE prefixes (id TEXT PRIMARY KEY, prefix_cidr TEXT NOT NULL "
                          "UNIQUE, family INTEGER NOT NULL, description TEXT, USER_NOTE TEXT, "
                          "source_status TEXT NOT NULL, review_status TEXT NOT NULL, last_seen_at "
                          "TEXT, created_at TEXT NOT NULL, updated_at TEXT NOT NULL)");
  ASSERT_TRUE(old.ok()) << old.error();
  for (int i = 0; i < 2; ++i) {
    auto db = ipam::open_ipam_db_in(old.value());
    ASSERT_TRUE(db.ok()) << db.error();
  }
}

TEST_F(Store, CountExistsAndDeleteWithRefs) {
  EXPECT_EQ(ipam::count_rows(db_, ipam::Table::Prefixes).value(), 0u);
  EXPECT_FALSE(ipam::row_exists(db_, ipam::Table::Prefixes, "nope").value());
  std::string p = prefix("10.0.0.0/24");
  std::string a = address("10.0.0.1");
  EXPECT_TRUE(ipam::row_exists(db_, ipam::Table::Prefixes, p).value());
  ASSERT_TRUE(ipam::upsert_external_ref(db_, "netbox", "prefix", "1", "prefix", p, std::nullopt,
                                        base::Json::object())
                  .ok());
  ASSERT_TRUE(ipam::upsert_external_ref(db_, "netbox", "ip_address", "2", "ip_address", a,
                                        std::nullopt, nullptr)
                  .ok());
  // A reference with the same id under another local type stays.
  ASSERT_TRUE(ipam::upsert_external_ref(db_, "phpipam", "prefix", "9", "vlan", p, std::nullopt,
                                        nullptr)
                  .ok());
  ASSERT_TRUE(ipam::delete_object_with_refs(db_, ipam::Table::Prefixes, p).ok());
  EXPECT_FALSE(ipam::row_exists(db_, ipam::Table::Prefixes, p).value());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM external_refs"), 2);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM external_refs WHERE local_type = 'prefix'"), 0);
  ASSERT_TRUE(ipam::delete_object_with_refs(db_, ipam::Table::Prefixes, "unknown").ok());
  EXPECT_EQ(ipam::count_rows(db_, ipam::Table::IpAddresses).value(), 1u);
}

TEST_F(Store, DeleteRollsBackWhenRefsCannotBeRemoved) {
  std::string p = prefix("10.0.0.0/24");
  ASSERT_TRUE(ipam::upsert_external_ref(db_, "netbox", "prefix", "1", "prefix", p, std::nullopt,
                                        nullptr)
                  .ok());
  ASSERT_TRUE(db_.exec("CREATE TRIGGER block BEFORE DELETE ON external_refs BEGIN "
                       "SELECT RAISE(ABORT, 'refs locked'); END")
                  .ok());
  auto st = ipam::delete_object_with_refs(db_, ipam::Table::Prefixes, p);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "refs locked");
  EXPECT_TRUE(ipam::row_exists(db_, ipam::Table::Prefixes, p).value());
}

TEST_F(Store, ExternalRefUpsertAndLookup) {
  ASSERT_TRUE(ipam::upsert_external_ref(db_, "netbox", "vlan", "7", "vlan", "local-1", "fp1",
                                        base::Json{{"b", 1}, {"a", 2}})
                  .ok());
  std::string id0, created0;
  {
    auto s = db_.prepare("SELECT id, created_at, raw_payload FROM external_refs").value();
    ASSERT_TRUE(s.step().value());
    id0 = s.text(0);
    created0 = s.text(1);
    EXPECT_EQ(s.text(2), "{\"a\":2,\"b\":1}");
  }
  ASSERT_TRUE(ipam::upsert_external_ref(db_, "netbox", "vlan", "7", "vlan", "local-2",
                                        std::nullopt, nullptr)
                  .ok());
  auto s = db_.prepare("SELECT id, created_at, local_id, fingerprint, raw_payload FROM external_refs")
               .value();
  ASSERT_TRUE(s.step().value());
  EXPECT_EQ(s.text(0), id0);
  EXPECT_EQ(s.text(1), created0);
  EXPECT_EQ(s.text(2), "local-2");
  EXPECT_TRUE(s.is_null(3));
  EXPECT_EQ(s.text(4), "null");
  EXPECT_FALSE(s.step().value());
  ASSERT_TRUE(ipam::upsert_external_ref(db_, "phpipam", "vlan", "7", "vlan", "local-3",
                                        std::nullopt, nullptr)
                  .ok());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM external_refs"), 2);
  EXPECT_EQ(ipam::find_local_id_by_external_ref(db_, "netbox", "vlan", "7").value(), "local-2");
  EXPECT_EQ(ipam::find_local_id_by_external_ref(db_, "netbox", "vlan", "8").value(), std::nullopt);
}

TEST_F(Store, ScanJobAndSyncRunRows) {
  ASSERT_TRUE(ipam::insert_scan_job(db_, {"job-1", "10.0.0.0/24", false, 1, 2, 3, "boom"}).ok());
  auto s = db_.prepare("SELECT status, created_at = updated_at, message FROM scan_jobs").value();
  ASSERT_TRUE(s.step().value());
  EXPECT_EQ(s.text(0), "failed");
  EXPECT_EQ(s.int64(1), 1);
  EXPECT_EQ(s.text(2), "boom");
  ASSERT_TRUE(ipam::insert_sync_run(db_, "netbox", "completed", 1, 2, 0, 0, "").ok());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sync_runs WHERE message = ''"), 1);
}

TEST_F(Store, UniqueIndexesRefuseDuplicates) {
  ipam::VlanGroupInput g;
  g.name = "Core";
  ASSERT_TRUE(ipam::upsert_vlan_group(db_, g).ok());
  g.name = "core";
  ASSERT_TRUE(ipam::upsert_vlan_group(db_, g).ok());
  g.name = "Core";
  auto dup = ipam::upsert_vlan_group(db_, g);
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error(), "UNIQUE constraint failed: vlan_groups.name");
  auto groups = ipam::list_vlan_groups(db_).value();
  ASSERT_EQ(groups.size(), 2u);

  address("10.0.0.1");
  ipam::IpAddressInput a;
  a.address_cidr = "10.0.0.1/32";
  auto r = ipam::upsert_ip_address(db_, a);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "UNIQUE constraint failed: ip_addresses.address_cidr");
}

// Statistics cases: prefixes and addresses stored, the figures of one prefix.
struct StatsCase {
  std::vector<std::string> prefixes;
  std::vector<std::string> addresses;
  std::string target;
  uint64_t total, used;
  double percent;
  uint64_t ip_count, children;
};

TEST_F(Store, PrefixStatisticsCases) {
  const StatsCase cases[] = {
      {{"10.0.0.7/24", "10.0.0.0/25", "10.0.0.128/26"}, {"10.0.0.5", "10.0.0.200"}, "10.0.0.0/24",
       256, 193, 75.39, 2, 2},
      {{"10.0.0.0/24", "10.0.0.0/25"}, {"10.0.0.1", "10.0.0.200"}, "10.0.0.0/24", 256, 129, 50.39, 2, 1},
      {{"10.0.0.0/24", "10.0.0.0/25"}, {"10.0.0.1", "10.0.0.200"}, "10.0.0.0/25", 128, 1, 0.78, 1, 0},
      {{"10.0.0.0/27"}, {"10.0.0.3"}, "10.0.0.0/27", 32, 1, 3.13, 1, 0},
      {{"10.0.0.9/32"}, {"10.0.0.9"}, "10.0.0.9/32", 1, 1, 100, 1, 0},
      {{"10.0.0.0/24"}, {}, "10.0.0.0/24", 256, 0, 0, 0, 0},
      {{"10.0.0.0/24", "10.0.0.0/26", "10.0.0.64/26"}, {"10.0.0.128"}, "10.0.0.0/24", 256, 129, 50.39, 1, 2},
      {{"10.0.0.0/16", "10.0.1.0/24", "10.0.1.0/25"}, {}, "10.0.0.0/16", 65536, 256, 0.39, 0, 2},
      {{"10.0.0.0/24"}, {"10.0.0.5/32", "10.0.0.5/24", "2001:db8::5"}, "10.0.0.0/24", 256, 1, 0.39, 2, 0},
      {{"10.0.0.0/24", "10.0.0.0/25", "10.0.0.128/25"}, {}, "10.0.0.0/24", 256, 256, 100, 0, 2},
      {{"0.0.0.0/0", "255.255.255.255/32"}, {"0.0.0.0"}, "0.0.0.0/0", 4294967296ull, 2, 0, 1, 1},
      {{"10.0.0.0/24", "2001:db8::/32"}, {}, "10.0.0.0/24", 256, 0, 0, 0, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE("case " + std::to_string(n++));
    ASSERT_TRUE(db_.exec("DELETE FROM prefixes; DELETE FROM ip_addresses;").ok());
    for (const auto& p : c.prefixes) prefix(p);
    for (const auto& a : c.addresses) address(a);
    auto list = ipam::list_prefix_views(db_);
    ASSERT_TRUE(list.ok()) << list.error();
    const auto* v = find_prefix(list.value(), c.target);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->total_addresses, c.total);
    EXPECT_EQ(v->used_addresses, c.used);
    EXPECT_DOUBLE_EQ(v->utilization_percent, c.percent);
    EXPECT_EQ(v->ip_count, c.ip_count);
    EXPECT_EQ(v->child_prefix_count, c.children);
    EXPECT_EQ(v->range_count, 0u);
  }
}

TEST_F(Store, Ipv6PrefixesGetStatisticsAndNeverBreakReads) {
  prefix("10.0.0.0/24");
  std::string v6 = prefix("2001:db8::/32");
  prefix("2001:db8:1::/48");
  prefix("::/0");
  address("2001:db8::1");
  address("2001:db8::2/64");
  address("10.0.0.1");
  ipam::IpRangeInput r;
  r.start_ip = "10.0.0.1";
  r.end_ip = "10.0.0.9";
  ASSERT_TRUE(ipam::upsert_ip_range(db_, r).ok());

  auto list = ipam::list_prefix_views(db_);
  ASSERT_TRUE(list.ok()) << list.error();
  const auto* p = find_prefix(list.value(), "2001:db8::/32");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->family, 6);
  EXPECT_EQ(p->total_addresses, UINT64_MAX);  // 2^96 saturates
  EXPECT_EQ(p->used_addresses, UINT64_MAX);   // the /48 child alone is 2^80
  EXPECT_EQ(p->child_prefix_count, 1u);
  EXPECT_EQ(p->ip_count, 2u);
  EXPECT_DOUBLE_EQ(p->utilization_percent, 0.0);
  const auto* all = find_prefix(list.value(), "::/0");
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(all->child_prefix_count, 2u);  // IPv4 prefixes are not inside an IPv6 one
  const auto* v4 = find_prefix(list.value(), "10.0.0.0/24");
  ASSERT_NE(v4, nullptr);
  EXPECT_EQ(v4->used_addresses, 1u);

  EXPECT_TRUE(ipam::load_prefix(db_, v6).ok());
  auto ranges = ipam::list_ip_range_views(db_);
  ASSERT_TRUE(ranges.ok()) << ranges.error();
  ASSERT_EQ(ranges->size(), 1u);
  EXPECT_EQ(ranges->front().prefix_cidr, "10.0.0.0/24");
  auto addrs = ipam::list_ip_address_views(db_);
  ASSERT_TRUE(addrs.ok());
  for (const auto& a : addrs.value())
    if (a.host_ip.find(':') != std::string::npos) {
      EXPECT_FALSE(a.prefix_cidr);
    }
}

TEST_F(Store, SmallIpv6PrefixStatisticsAreExact) {
  prefix("2001:db8::/120");
  prefix("2001:db8::/126");
  address("2001:db8::10");
  auto list = ipam::list_prefix_views(db_).value();
  const auto* p = find_prefix(list, "2001:db8::/120");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->total_addresses, 256u);
  EXPECT_EQ(p->used_addresses, 5u);
  EXPECT_DOUBLE_EQ(p->utilization_percent, 1.95);
}

TEST_F(Store, ListStatisticsMatchThePerPrefixLoop) {
  std::mt19937 rng(7);
  std::set<std::string> prefixes;
  for (int i = 0; i < 120; ++i) {
    uint32_t a = (10u << 24) | (rng() & 0x0003ffffu);
    unsigned len = 14 + rng() % 19;
    auto n = ipam::normalize_cidr(ipam::format_ipv4(a) + "/" + std::to_string(len)).value();
    if (prefixes.insert(n).second) prefix(n);
  }
  std::set<std::string> addrs;
  for (int i = 0; i < 400; ++i) {
    uint32_t a = (10u << 24) | (rng() & 0x0003ffffu);
    std::string text = ipam::format_ipv4(a) + (rng() % 4 == 0 ? "/24" : "/32");
    if (addrs.insert(text).second) address(text);
  }
  auto fast = ipam::list_prefix_views(db_);
  auto slow = ipam_ref::reference_list(db_);
  ASSERT_TRUE(fast.ok() && slow.ok());
  ASSERT_EQ(fast->size(), slow->size());
  for (size_t i = 0; i < fast->size(); ++i)
    EXPECT_EQ(base::dump(base::write((*fast)[i])), base::dump(base::write((*slow)[i])));
}

TEST_F(Store, ListsComeInTextOrder) {
  for (const char* p : {"10.2.0.0/16", "10.10.0.0/16", "10.0.0.0/8", "10.0.0.0/24"}) prefix(p);
  std::vector<std::string> got;
  auto listed = ipam::list_prefix_views(db_).value();
  for (const auto& p : listed) got.push_back(p.prefix_cidr);
  EXPECT_EQ(got, (std::vector<std::string>{"10.0.0.0/24", "10.0.0.0/8", "10.10.0.0/16",
                                           "10.2.0.0/16"}));
  for (const char* a : {"10.0.0.2", "10.0.0.10"}) address(a);
  auto addrs = ipam::list_ip_address_views(db_).value();
  ASSERT_EQ(addrs.size(), 2u);
  EXPECT_EQ(addrs[0].host_ip, "10.0.0.10");
  EXPECT_EQ(addrs[0].prefix_cidr, "10.0.0.0/24");

  ipam::VlanInput v;
  v.name = "b";
  v.vlan_id = 100;
  ASSERT_TRUE(ipam::upsert_vlan(db_, v).ok());
  v.vlan_id = 20;
  v.name = "B";
  ASSERT_TRUE(ipam::upsert_vlan(db_, v).ok());
  v.name = "a";
  v.vlan_group_id = "missing-group";
  ASSERT_TRUE(ipam::upsert_vlan(db_, v).ok());
  auto vlans = ipam::list_vlans(db_).value();
  ASSERT_EQ(vlans.size(), 3u);
  EXPECT_EQ(vlans[0].name, "a");
  EXPECT_EQ(vlans[0].vlan_group_id, "missing-group");
  EXPECT_FALSE(vlans[0].vlan_group_name);
  EXPECT_EQ(vlans[1].name, "B");
  EXPECT_EQ(vlans[2].vlan_id, 100);
}

TEST_F(Store, AddressListMatchesSqliteOrder) {
  std::mt19937 rng(11);
  for (int i = 0; i < 300; ++i) {
    uint32_t a = (10u << 24) | (rng() & 0xffffu);
    std::string text = ipam::format_ipv4(a) + (i % 3 == 0 ? "/24" : "/32");
    ipam::IpAddressInput in;
    in.address_cidr = text;
    (void)ipam::upsert_ip_address(db_, in);  // a repeated text is refused; fine
  }
  std::vector<std::string> expected;
  auto s = db_.prepare("SELECT host_ip FROM ip_addresses ORDER BY host_ip ASC").value();
  while (s.step().value()) expected.push_back(s.text(0));
  auto views = ipam::list_ip_address_views(db_).value();
  std::vector<std::string> got;
  for (const auto& v : views) got.push_back(v.host_ip);
  EXPECT_EQ(got, expected);
  ASSERT_GT(got.size(), 250u);
  for (const auto& v : views) EXPECT_EQ(v.address_cidr.substr(0, v.address_cidr.find('/')), v.host_ip);
}

// The command's answer is written straight from the rows; it must be the
// bytes the record list gives through the JSON writer, whatever the rows hold.
TEST_F(Store, AddressListTextIsTheRecordListsJson) {
  auto same_as_records = [&](const std::string& label) {
    auto views = ipam::list_ip_address_views(db_);
    auto text = ipam::list_ip_addresses_json(db_);
    ASSERT_EQ(views.ok(), text.ok()) << label;
    if (!views.ok()) {
      EXPECT_EQ(text.error(), views.error()) << label;
      return;
    }
    EXPECT_EQ(text.value(), base::dump(base::write(views.value()))) << label;
  };
  same_as_records("empty store");
  EXPECT_EQ(ipam::list_ip_addresses_json(db_).value(), "[]");

  for (const char* p : {"10.0.0.0/8", "10.0.0.0/24", "10.0.0.0/24x", "2001:db8::/32"}) {
    ASSERT_TRUE(db_.exec(std::string("INSERT INTO prefixes (id, prefix_cidr, family, source_status, "
                                     "review_status, created_at, updated_at) VALUES ('") +
                         p + "', '" + p + "', 4, 'local', 'approved', 't', 't')")
                    .ok());
  }
  // One row per case; every optional column is either NULL or the case's text.
  struct Case {
    const char* label;
    const char* host;        // SQL expression
    const char* text;        // SQL expression for the optional texts, or NULL
    const char* is_static;   // SQL expression
  };
  const Case cases[] = {
      {"all optionals null", "'10.0.0.1'", "NULL", "0"},
      {"plain texts", "'10.0.0.2'", "'plain'", "1"},
      {"empty texts", "'10.0.0.3'", "''", "7"},
      {"quotes and backslashes", "'10.0.0.4'", "'say \"hi\" \\ back\\slash /'", "0"},
      {"control characters", "'10.0.0.5'", "'tab' || char(9) || 'nl' || char(10) || 'nul' || char(1) || char(31)", "0"},
      {"chinese and emoji", "'10.0.0.6'", "'接口 GE0/0/1 🚀 ü'", "0"},
      {"line separators", "'10.0.0.7'", "'a' || char(8232) || 'b' || char(8233)", "0"},
      {"invalid utf-8", "'10.0.0.8'", "CAST(X'41FF42C3' AS TEXT)", "0"},
      {"long text", "'10.0.0.9'", "printf('%.*c', 700, 'x') || '\"'", "0"},
      // Escapes and bytes at the edges of the words the texts are checked in.
      {"quote ending a short text", "'10.0.0.10'", "'ab\"'", "0"},
      {"backslash in a four-byte text", "'10.0.0.11'", "'a\\bc'", "0"},
      {"quote ending a six-byte text", "'10.0.0.18'", "'abcde\"'", "0"},
      {"quote ending a twelve-byte text", "'10.0.0.12'", "'abcdefghijk\"'", "0"},
      {"control byte after a word", "'10.0.0.13'", "'abcdefgh' || char(31) || 'ijklmnop'", "0"},
      {"two-byte letter alone", "'10.0.0.14'", "'é'", "0"},
      {"invalid byte ending a word", "'10.0.0.15'", "CAST(X'41424344454647FF' AS TEXT)", "0"},
      {"text of 40,000 plain bytes", "'10.0.0.16'", "printf('%.*c', 40000, 'y')", "0"},
      {"text of 70,000 plain bytes", "'10.0.0.17'", "printf('%.*c', 70000, 'z')", "0"},
      {"outside every prefix", "'192.168.1.1'", "'x'", "0"},
      {"ipv6 host", "'2001:db8::1'", "'v6'", "0"},
      {"host that does not parse", "'not an address'", "'?'", "0"},
      {"same host again", "'10.0.0.1'", "'twin'", "0"},
      {"host in the /8 only", "'10.9.9.9'", "NULL", "0"},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string t = c.text;
    std::string sql =
        "INSERT INTO ip_addresses (id, address_cidr, host_ip, is_static_binding, mac_address, "
        "learned_interface, collector_device_id, description, user_note, status, device_id, "
        "source_status, review_status, discovered_by, last_seen_at, created_at, updated_at) VALUES ("
        "'id-" + std::to_string(n) + "', 'cidr-" + std::to_string(n) + "', " + c.host + ", " +
        c.is_static + ", " + t + ", " + t + ", " + t + ", " + t + ", " + t + ", " + t + ", " + t +
        ", 'local', 'approved', " + t + ", " + t + ", '2024-01-01T00:00:00Z', " +
        (t == "NULL" ? std::string("'u'") : t) + ")";
    ASSERT_TRUE(db_.exec(sql).ok()) << c.label;
    ++n;
    same_as_records(std::string("after ") + c.label);
  }
  auto listed = ipam::list_ip_addresses_json(db_).value();
  EXPECT_NE(listed.find("\"prefix_cidr\":\"10.0.0.0/24\""), std::string::npos);
  EXPECT_NE(listed.find("\xE2\x80\xA8"), std::string::npos);  // written raw, as dump() does
  EXPECT_NE(listed.find("\xEF\xBF\xBD"), std::string::npos);  // invalid bytes replaced

  // Rowids far apart take the other way of placing the rows.
  ASSERT_TRUE(db_.exec("INSERT INTO ip_addresses (rowid, id, address_cidr, host_ip, source_status, "
                       "review_status, created_at, updated_at) VALUES (5000000000, 'far', 'far/32', "
                       "'10.0.0.0', 'local', 'approved', 'c', 'u')")
                  .ok());
  same_as_records("sparse rowids");
  // A value of another kind in the flag column reads the same both ways.
  ASSERT_TRUE(db_.exec("UPDATE ip_addresses SET is_static_binding = 'yes' WHERE id = 'id-3'").ok());
  same_as_records("text in the flag column");
}

TEST_F(Store, UpsertCreatesThenUpdatesByIdOnly) {
  ipam::IpAddressInput in;
  in.address_cidr = " 10.1.2.3 ";
  in.is_static_binding = true;
  in.description = "first";
  auto created = ipam::upsert_ip_address(db_, in);
  ASSERT_TRUE(created.ok()) << created.error();
  const auto& c = created->ip;
  EXPECT_TRUE(is_uuid_v4(c.id));
  EXPECT_EQ(c.address_cidr, "10.1.2.3/32");
  EXPECT_EQ(c.host_ip, "10.1.2.3");
  EXPECT_EQ(c.discovered_by, "manual");
  EXPECT_EQ(c.review_status, "approved");
  EXPECT_EQ(c.created_at, c.updated_at);
  EXPECT_TRUE(created->external_refs.empty());

  ASSERT_TRUE(db_.exec("UPDATE ip_addresses SET source_status = 'scanned', discovered_by = "
                       "'scanner', last_seen_at = 'seen', review_status = 'pending'")
                  .ok());
  ipam::IpAddressInput upd;
  upd.id = c.id;
  upd.address_cidr = "10.1.2.3/24";
  auto updated = ipam::upsert_ip_address(db_, upd);
  ASSERT_TRUE(updated.ok()) << updated.error();
  const auto& u = updated->ip;
  EXPECT_EQ(u.address_cidr, "10.1.2.3/24");
  EXPECT_TRUE(u.is_static_binding);  // absent flag keeps the stored one
  EXPECT_FALSE(u.description);      // absent text clears
  EXPECT_EQ(u.source_status, "local");
  EXPECT_EQ(u.discovered_by, "scanner");
  EXPECT_EQ(u.last_seen_at, "seen");
  EXPECT_EQ(u.review_status, "approved");
  EXPECT_EQ(u.created_at, c.created_at);

  ipam::PrefixInput p;
  p.id = "my-own-id";
  p.prefix_cidr = "10.1.2.3/24";
  auto pr = ipam::upsert_prefix(db_, p);
  ASSERT_TRUE(pr.ok());
  EXPECT_EQ(pr->prefix.id, "my-own-id");
  EXPECT_EQ(pr->prefix.prefix_cidr, "10.1.2.0/24");
  EXPECT_EQ(pr->prefix.family, 4);
}

TEST_F(Store, RangeChecksAndSizes) {
  struct C {
    const char* start;
    const char* end;
    const char* error;
  } cases[] = {
      {"10.0.0.9", "10.0.0.1", "IP 范围起始地址不能大于结束地址"},
      {"10.0.0.1", "fe80::1", "暂不支持 IPv6 范围计算"},
      {"10.0.0.1 ", "10.0.0.9", "invalid IP address syntax"},
  };
  for (const auto& c : cases) {
    ipam::IpRangeInput in;
    in.start_ip = c.start;
    in.end_ip = c.end;
    auto r = ipam::upsert_ip_range(db_, in);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
  }
  prefix("10.0.0.0/24");
  ipam::IpRangeInput in;
  in.start_ip = "10.0.0.5";
  in.end_ip = "10.0.0.5";
  auto one = ipam::upsert_ip_range(db_, in);
  ASSERT_TRUE(one.ok()) << one.error();
  EXPECT_EQ(one->range.size, 1u);
  EXPECT_EQ(one->range.prefix_cidr, "10.0.0.0/24");
  ASSERT_TRUE(db_.exec("INSERT INTO ip_ranges VALUES ('r2', '10.0.0.10', '10.0.0.1', NULL, "
                       "'synced', 'pending', NULL, 't', 't'), ('r3', 'fe80::1', 'fe80::9', NULL, "
                       "'synced', 'pending', NULL, 't', 't')")
                  .ok());
  auto list = ipam::list_ip_range_views(db_).value();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].start_ip, "10.0.0.10");
  EXPECT_EQ(list[0].size, 1u);
  EXPECT_EQ(list[2].start_ip, "fe80::1");
  EXPECT_EQ(list[2].size, 0u);
  EXPECT_FALSE(list[2].prefix_cidr);
}

TEST_F(Store, ExternalRefsOfADetailInSourceOrder) {
  std::string p = prefix("10.0.0.0/24");
  ASSERT_TRUE(ipam::upsert_external_ref(db_, "phpipam", "prefix", "1", "prefix", p, std::nullopt,
                                        base::Json{{"z", 1}, {"a", {{"y", 2}, {"b", 3}}}})
                  .ok());
  ASSERT_TRUE(ipam::upsert_external_ref(db_, "netbox", "prefix", "2", "prefix", p, "fp", 5).ok());
  ASSERT_TRUE(db_.exec("UPDATE external_refs SET raw_payload = 'not json' WHERE external_id = '2'")
                  .ok());
  auto d = ipam::load_prefix(db_, p).value();
  ASSERT_TRUE(d);
  ASSERT_EQ(d->external_refs.size(), 2u);
  EXPECT_EQ(d->external_refs[0].source_name, "netbox");
  EXPECT_FALSE(d->external_refs[0].raw_payload);
  EXPECT_EQ(base::dump(*d->external_refs[1].raw_payload), "{\"a\":{\"b\":3,\"y\":2},\"z\":1}");
  EXPECT_EQ(base::dump(base::write(d->external_refs[0])),
            "{\"id\":\"" + d->external_refs[0].id +
                "\",\"source_name\":\"netbox\",\"external_type\":\"prefix\",\"external_id\":\"2\","
                "\"fingerprint\":\"fp\",\"raw_payload\":null,\"updated_at\":\"" +
                d->external_refs[0].updated_at + "\"}");
}

TEST_F(Store, LocalObjectByKind) {
  std::string p = prefix("10.0.0.0/24");
  auto none = ipam::load_local_object(db_, ipam::IpamWritebackObjectType::IpAddresses, p);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none.value());
  auto found = ipam::load_local_object(db_, ipam::IpamWritebackObjectType::Prefixes, p);
  ASSERT_TRUE(found.ok() && found.value());
  ASSERT_TRUE(std::holds_alternative<ipam::PrefixDetail>(*found.value()));
  EXPECT_EQ(std::get<ipam::PrefixDetail>(*found.value()).prefix.total_addresses, 256u);
}

TEST_F(Store, ReviewStatusUpdateCountsAndChecks) {
  std::string a = prefix("10.0.0.0/24");
  prefix("10.0.1.0/24");
  ipam::ReviewStatusUpdateRequest req{"prefixes", {a, "nope", a}, "pending"};
  EXPECT_EQ(ipam::update_review_status(db_, req).value(), 2u);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM prefixes WHERE review_status = 'pending'"), 1);
  EXPECT_EQ(ipam::update_review_status(db_, {"ip_ranges", {}, "whatever"}).value(), 0u);
  EXPECT_EQ(ipam::update_review_status(db_, {"ip_ranges", {"x"}, "Approved"}).error(),
            "review_status only supports pending or approved");
  EXPECT_EQ(ipam::update_review_status(db_, {"ip_ranges", {"x"}, "approved"}).error(),
            "unsupported IPAM object_type: ip_ranges");
  EXPECT_EQ(ipam::update_review_status(db_, {"prefixes; DROP TABLE vlans", {"x"}, "approved"})
                .error(),
            "unsupported IPAM object_type: prefixes; DROP TABLE vlans");
  EXPECT_TRUE(db_.table_exists("vlans"));
}

TEST_F(Store, ReviewStatusUpdateIsAllOrNothing) {
  std::string a = prefix("10.0.0.0/24");
  std::string b = prefix("10.0.1.0/24");
  ASSERT_TRUE(db_.exec("CREATE TRIGGER block BEFORE UPDATE ON prefixes WHEN NEW.id = '" + b +
                       "' BEGIN SELECT RAISE(ABORT, 'no'); END")
                  .ok());
  auto r = ipam::update_review_status(db_, {"prefixes", {a, b}, "pending"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM prefixes WHERE review_status = 'pending'"), 0);
}

TEST_F(Store, OverviewCounts) {
  auto empty = ipam::get_overview(db_).value();
  EXPECT_EQ(base::dump(base::write(empty)),
            "{\"vlan_groups\":0,\"vlans\":0,\"prefixes\":0,\"ip_addresses\":0,\"ip_ranges\":0,"
            "\"pending_reviews\":0,\"last_sync_status\":null,\"last_sync_at\":null}");
  prefix("10.0.0.0/24");
  ASSERT_TRUE(db_.exec("INSERT INTO ip_ranges VALUES ('r', '10.0.0.1', '10.0.0.2', NULL, 'local', "
                       "'pending', NULL, 't', 't');"
                       "INSERT INTO sync_runs (id, source_name, status, created_at) VALUES "
                       "('s1', 'netbox', 'completed', '2026-01-02T00:00:00+00:00'), "
                       "('s2', 'phpipam', 'failed', '2026-01-01T00:00:00+00:00')")
                  .ok());
  auto o = ipam::get_overview(db_).value();
  EXPECT_EQ(o.prefixes, 1u);
  EXPECT_EQ(o.ip_ranges, 1u);
  EXPECT_EQ(o.pending_reviews, 1u);
  EXPECT_EQ(o.last_sync_status, "completed");
  EXPECT_EQ(o.last_sync_at, "2026-01-02T00:00:00+00:00");
}

TEST_F(Store, TraceJobLifecycle) {
  auto job = ipam::create_trace_job(db_, "  10.0.0.5 ");
  ASSERT_TRUE(job.ok()) << job.error();
  EXPECT_EQ(job->query_ip, "10.0.0.5");
  EXPECT_EQ(job->status, "queued");
  EXPECT_EQ(job->progress_message, "已创建终端溯源任务");
  EXPECT_FALSE(job->finished_at);

  ipam::IpamTerminalTraceJobUpdateRequest u;
  u.id = job->id;
  u.status = "running";
  u.result_json = base::Json{{"port", "Gi0/1"}};
  u.finished = true;
  auto first = ipam::update_trace_job(db_, u).value();
  EXPECT_EQ(first.status, "running");
  EXPECT_EQ(base::dump(*first.result_json), "{\"port\":\"Gi0/1\"}");
  ASSERT_TRUE(first.finished_at);

  ipam::IpamTerminalTraceJobUpdateRequest keep;
  keep.id = job->id;
  keep.progress_total = 4;
  auto second = ipam::update_trace_job(db_, keep).value();
  EXPECT_EQ(second.status, "running");
  EXPECT_EQ(second.progress_total, 4);
  EXPECT_EQ(base::dump(*second.result_json), "{\"port\":\"Gi0/1\"}");
  EXPECT_EQ(second.finished_at, first.finished_at);

  ASSERT_TRUE(db_.exec("UPDATE terminal_trace_jobs SET result_json = 'done'").ok());
  EXPECT_FALSE(ipam::load_terminal_trace_job(db_, job->id).value()->result_json);
  auto third = ipam::update_trace_job(db_, keep).value();
  EXPECT_FALSE(third.result_json);
  EXPECT_EQ(scalar("SELECT result_json IS NULL FROM terminal_trace_jobs"), 1);

  ipam::IpamTerminalTraceJobUpdateRequest unknown;
  unknown.id = "nope";
  EXPECT_EQ(ipam::update_trace_job(db_, unknown).error(), "terminal trace job not found");
  unknown.id = " \t";
  EXPECT_EQ(ipam::update_trace_job(db_, unknown).error(), "id is required");

  for (int i = 0; i < 3; ++i) ASSERT_TRUE(ipam::create_trace_job(db_, "10.0.0.9").ok());
  EXPECT_EQ(ipam::list_terminal_trace_jobs(db_, ipam::trace_job_limit(0)).value().size(), 1u);
  EXPECT_EQ(ipam::list_terminal_trace_jobs(db_, ipam::trace_job_limit(-5)).value().size(), 1u);
  EXPECT_EQ(ipam::trace_job_limit(std::nullopt), 20);
  EXPECT_EQ(ipam::trace_job_limit(1000), 100);
  auto all = ipam::list_terminal_trace_jobs(db_, 100).value();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_GE(all[0].created_at, all[3].created_at);
  ASSERT_TRUE(ipam::delete_trace_job(db_, job->id).ok());
  ASSERT_TRUE(ipam::delete_trace_job(db_, "unknown").ok());
  EXPECT_EQ(ipam::list_terminal_trace_jobs(db_, 100).value().size(), 3u);
}

}  // namespace
