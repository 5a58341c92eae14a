// Backup export and import through the dispatcher; the exported archive is
// also opened by an independent Python implementation.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "accounts/backup.h"
#include "base/base64.h"
#include "base/fs.h"
#include "helpers.h"
#include "knowledge/fixtures.h"

namespace accounts_test {
namespace {

namespace fs = std::filesystem;
using knowledge_test::make_zip;
using knowledge_test::ZipMethod;

constexpr const char* kBackupPw = "backup-pass-1";

std::string slurp(const fs::path& p) {
  auto r = base::read_file(p);
  return r.ok() ? r.value() : std::string("<missing>");
}

void put(const fs::path& p, const std::string& text) { ASSERT_TRUE(base::write_file_atomic(p, text).ok()); }

// An archive holding `payload` encrypted with `pw`, its entry written with `method`.
std::string archive_of(const std::string& payload, ZipMethod method = ZipMethod::deflate,
                       const std::string& pw = kBackupPw, const std::vector<knowledge_test::ZipFile>& extra = {}) {
  auto env = accounts::encrypt_backup_envelope(pw, payload);
  EXPECT_TRUE(env.ok());
  std::vector<knowledge_test::ZipFile> files = extra;
  files.push_back({"backup.json.enc", base::dump_pretty(env.value(), 2)});
  return make_zip(files, method);
}

class Backup : public AccountsTest {
 protected:
  void SetUp() override {
    AccountsTest::SetUp();
    init_root();
    dir = app.data_dir().value();
    out = fs::path(std::getenv("TESS_BINARY_DIR")) / "test-data" / "backup-out";
    fs::create_directories(out);
  }

  // The paths stand for answers of the save and open dialogs.
  Json export_req(const std::string& path, Json sections, const std::string& pw = kBackupPw) {
    app.pick_in_dialog(path);
    return Json{{"request", {{"outputPath", path}, {"password", pw}, {"sections", std::move(sections)}}}};
  }
  Json import_req(const std::string& path, Json sections, const std::string& strategy = "overwrite",
                  const std::string& pw = kBackupPw) {
    app.pick_in_dialog(path);
    return Json{{"request", {{"inputPath", path}, {"password", pw}, {"sections", std::move(sections)},
                             {"strategy", strategy}}}};
  }
  std::string write_archive(const std::string& name, const std::string& bytes) {
    auto p = out / name;
    put(p, bytes);
    return p.string();
  }
  // What every failed import must leave alone.
  std::map<std::string, std::string> snapshot() {
    std::map<std::string, std::string> s;
    for (auto name : {"devices.json", "app-settings.json", "model-config.json"}) s[name] = slurp(dir / name);
    s["roles"] = scalar(app, "SELECT group_concat(id || ':' || description || ':' || permissions_json, '|') "
                             "FROM (SELECT * FROM roles ORDER BY id)");
    s["temps"] = "";
    for (auto& e : fs::directory_iterator(dir))
      if (e.path().extension() == ".tmp") s["temps"] += e.path().filename().string();
    return s;
  }

  fs::path dir, out;
};

TEST_F(Backup, ExportOpensIndependently) {
  put(dir / "app-settings.json", R"({"appSettings":{"theme":"dark","b":1,"a":{"z":true,"y":null}}})");
  put(dir / "devices.json", "not json at all");
  const std::string path = (out / "independent.zip").string();
  Json sections = {"app_settings", "devices", "model_config", "users_roles", "Devices"};
  auto r = ok_value(app.call("commercial_export_backup", export_req(path, sections)));
  EXPECT_EQ(r, (Json{{"ok", true}, {"path", path}, {"sections", sections}, {"message", "配置备份已导出"}}));

  const std::string cmd = "/usr/bin/python3 " + std::string(std::getenv("TESS_SOURCE_DIR")) +
                          "/tests/accounts/open_backup.py '" + path + "' '" + kBackupPw + "'";
  FILE* pipe = popen(cmd.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string text;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, pipe)) text.append(buf, n);
  ASSERT_EQ(pclose(pipe), 0) << text;
  Json seen = Json::parse(text);

  EXPECT_EQ(seen["entries"], Json({"backup.json.enc"}));
  EXPECT_EQ(seen["compress_type"], 8);
  EXPECT_EQ(seen["create_system"], 3);
  EXPECT_EQ(seen["create_version"], 46);
  EXPECT_EQ(seen["mode"], 0100644);
  EXPECT_EQ(seen["comment"], "");
  EXPECT_EQ(seen["flag_bits"].get<int>() & 1, 0) << "no ZIP-level encryption";
  EXPECT_LT(seen["mtime_skew"].get<double>(), 120.0) << "the entry time is UTC";
  EXPECT_EQ(seen["salt_bytes"], 16);
  EXPECT_EQ(seen["nonce_bytes"], 12);

  const std::string env = seen["envelope_text"];
  EXPECT_EQ(env.rfind("{\n  \"ciphertext\": \"", 0), 0u) << env;
  Json envelope = Json::parse(env);
  std::vector<std::string> keys;
  for (auto it = envelope.begin(); it != envelope.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"ciphertext", "iterations", "kdf", "nonce", "salt"}));
  EXPECT_EQ(envelope["iterations"], 100000);
  EXPECT_EQ(envelope["kdf"], "pbkdf2-sha256");
  EXPECT_EQ(env, base::dump_pretty(envelope, 2)) << "two-space indentation, no final line break";

  const std::string plain = seen["plaintext"];
  Json payload = Json::parse(plain);
  EXPECT_EQ(plain, base::dump(base::sorted_keys(payload))) << "compact, members sorted";
  EXPECT_EQ(payload["product"], "Tessaline");
  EXPECT_EQ(payload["version"], 1);
  EXPECT_EQ(payload["sections"], sections);
  const std::string created = payload["created_at"];
  EXPECT_EQ(created.substr(created.size() - 6), "+00:00");
  Json data = payload["data"];
  EXPECT_NE(plain.find(R"("app_settings":{"appSettings":{"a":{"y":null,"z":true},"b":1,"theme":"dark"}})"),
            std::string::npos) << "the file as it lay, members sorted";
  EXPECT_FALSE(data.contains("devices")) << "invalid JSON is left out";
  EXPECT_FALSE(data.contains("model_config")) << "a missing file is left out";
  EXPECT_FALSE(data.contains("Devices"));
  ASSERT_TRUE(data.contains("users_roles"));
  EXPECT_EQ(data["users_roles"]["users"].size(), 1u);
  EXPECT_EQ(data["users_roles"]["users"][0]["username"], "root");
  EXPECT_EQ(data["users_roles"]["roles"][0]["id"], "role-viewer") << "built-in first";
  EXPECT_EQ(plain.find("password"), std::string::npos) << "no account secret";

  auto rows = audit_rows(app);
  EXPECT_EQ(rows.back().action, "backup.exported");
  EXPECT_EQ(rows.back().target, "data_backup");
  EXPECT_EQ(rows.back().detail, Json({{"path", path}}).dump());
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::others_write, fs::perms::none);
}

TEST_F(Backup, TwoExportsDifferAndBothOpen) {
  const std::string a = (out / "a.zip").string(), b = (out / "b.zip").string();
  ok_value(app.call("commercial_export_backup", export_req(a, Json::array())));
  ok_value(app.call("commercial_export_backup", export_req(b, Json::array())));
  auto ea = accounts::read_backup_archive(a), eb = accounts::read_backup_archive(b);
  ASSERT_TRUE(ea.ok() && eb.ok());
  for (auto key : {"salt", "nonce", "ciphertext"}) EXPECT_NE(ea.value()[key], eb.value()[key]) << key;
  for (auto* e : {&ea, &eb}) {
    auto plain = accounts::decrypt_backup_envelope(e->value(), kBackupPw);
    ASSERT_TRUE(plain.ok()) << plain.error();
    auto data = accounts::backup_payload_data(plain.value());
    ASSERT_TRUE(data.ok());
    EXPECT_EQ(data.value(), Json::object());
  }
  // a password of three Chinese characters is nine bytes: long enough
  ok_value(app.call("commercial_export_backup", export_req(a, Json::array(), "密码长")));
  EXPECT_EQ(app.call("commercial_export_backup", export_req(a, Json::array(), "1234567")).error,
            "备份密码至少需要 8 个字符");
}

TEST_F(Backup, RefusedImportsChangeNothing) {
  put(dir / "devices.json", R"({"devices":{"devices":[{"id":"d1"}]}})");
  put(dir / "app-settings.json", R"({"appSettings":{"theme":"light"}})");
  const std::string good = R"({"data":{"app_settings":{"appSettings":{"theme":"dark"}},)"
                           R"("devices":{"devices":{"devices":[{"id":"d9"}]}},)"
                           R"("users_roles":{"roles":[{"id":"role-operator","name":"operator","description":"x",)"
                           R"("permissions":[],"builtin":false,"created_at":1,"updated_at":1}]}}})";
  auto env = accounts::encrypt_backup_envelope(kBackupPw, good).value();
  auto with = [&](const char* key, Json value) {
    Json e = env;
    if (value.is_null()) e.erase(key);
    else e[key] = value;
    return make_zip({{"backup.json.enc", base::dump_pretty(e, 2)}});
  };
  std::string salt = env["salt"];
  while (!salt.empty() && salt.back() == '=') salt.pop_back();
  std::string sealed = base::base64_decode(env["ciphertext"].get<std::string>()).value();
  sealed[sealed.size() / 2] ^= 1;
  std::string badrole = R"({"data":{"app_settings":{"appSettings":{}},"users_roles":{"roles":[)"
                        R"({"id":"role-new","name":"x","description":"d","permissions":[],"builtin":false,)"
                        R"("created_at":1,"updated_at":1},{"id":"role-new2","name":"admin","description":"d",)"
                        R"("permissions":[],"builtin":false,"created_at":1,"updated_at":1}]}}})";

  struct Case {
    std::string name, archive, password, error;
  };
  const std::vector<Case> cases = {
      {"wrong password", archive_of(good), "another-pass", "备份密码错误或文件已损坏"},
      {"salt without padding", with("salt", salt), kBackupPw, "备份 salt 无效"},
      {"8-byte nonce", with("nonce", base::base64_encode("12345678")), kBackupPw, "备份 nonce 无效"},
      {"no nonce", with("nonce", nullptr), kBackupPw, "备份 nonce 无效"},
      {"ciphertext not base64", with("ciphertext", "!!!!"), kBackupPw, "备份密文无效"},
      {"no ciphertext", with("ciphertext", nullptr), kBackupPw, "备份密码错误或文件已损坏"},
      {"altered ciphertext", with("ciphertext", base::base64_encode(sealed)), kBackupPw, "备份密码错误或文件已损坏"},
      {"no salt", with("salt", nullptr), kBackupPw, "备份密码错误或文件已损坏"},
      {"short password", archive_of(good), "1234567", "备份密码至少需要 8 个字符"},
      {"data is a list", archive_of(R"({"data":[]})"), kBackupPw, "备份缺少 data 字段"},
      {"payload is a list", archive_of("[1]"), kBackupPw, "备份缺少 data 字段"},
      {"payload not JSON", archive_of("{"), kBackupPw, "备份内容格式错误: "},
      {"not a ZIP archive", "plain text", kBackupPw, "invalid Zip archive: Could not find central directory end"},
      {"entry missing", make_zip({{"other.txt", "x"}}), kBackupPw, "specified file not found in archive"},
      {"entry not JSON", make_zip({{"backup.json.enc", ""}}), kBackupPw,
       "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while parsing value - "
       "unexpected end of input; expected '[', '{', or a literal"},
      {"malformed role", archive_of(R"({"data":{"app_settings":{},"users_roles":{"roles":[{"id":"r"}]}}})"),
       kBackupPw, "missing field `"},
      {"role name taken", archive_of(badrole), kBackupPw, "UNIQUE constraint failed: roles.name"},
      {"payload nested 100000 deep", archive_of(R"({"data":)" + std::string(100000, '[') + std::string(100000, ']') + "}"),
       kBackupPw, "备份内容格式错误: JSON nested deeper than 512 levels"},
      {"envelope nested 100000 deep", make_zip({{"backup.json.enc", std::string(100000, '[') + std::string(100000, ']')}}),
       kBackupPw, "JSON nested deeper than 512 levels"},
  };
  const auto before = snapshot();
  for (const auto& c : cases) {
    auto path = write_archive("refused.zip", c.archive);
    auto a = app.call("commercial_import_backup",
                      import_req(path, {"app_settings", "devices", "users_roles"}, "merge", c.password));
    EXPECT_FALSE(a.ok) << c.name;
    EXPECT_NE(a.error.find(c.error), std::string::npos) << c.name << ": " << a.error;
    EXPECT_EQ(snapshot(), before) << c.name;
  }
  EXPECT_TRUE(app.replaced_store_files().empty());
  for (auto& row : audit_rows(app)) EXPECT_NE(row.action, "backup.imported");
}

// What is not a regular file is refused before a byte of it is read: a
// FIFO would block, /dev/zero never end.
TEST_F(Backup, OnlyARegularFileIsRead) {
  const fs::path fifo = out / "backup.fifo";
  fs::remove(fifo);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const fs::path folder = out / "backup-folder.zip";
  fs::create_directories(folder);
  struct Case {
    std::string path, error;
  };
  const Case cases[] = {
      {folder.string(), "不是普通文件: " + folder.string()},
      {fifo.string(), "不是普通文件: " + fifo.string()},
      {"/dev/zero", "不是普通文件: /dev/zero"},
      {write_archive("nul.zip", archive_of(R"({"data":{}})")) + std::string(1, '\0') + ".txt", "无效的路径（含有 NUL 字节）"},
  };
  const auto before = snapshot();
  for (const auto& c : cases) {
    auto a = app.call("commercial_import_backup", import_req(c.path, {"app_settings"}));
    EXPECT_FALSE(a.ok) << c.path;
    EXPECT_EQ(a.error, c.error);
    EXPECT_EQ(snapshot(), before) << c.path;
  }
  fs::remove(fifo);
}

// A 120 MiB entry of tiny values (a few hundred kilobytes of archive) is
// refused as an envelope once its tree outgrows the text, not built whole.
TEST_F(Backup, ASmallArchiveOfManyTinyValuesStaysSmallInMemory) {
  std::string path;
  {
    std::string piece;
    for (int i = 0; i < (1 << 19); ++i) piece += ",0";
    std::string entry = "[0";
    entry.reserve(size_t{120} << 20);
    for (int i = 0; i < 119; ++i) entry += piece;
    entry += "]";
    path = write_archive("tiny-values.zip", make_zip({{"backup.json.enc", entry}}));
  }
  ASSERT_LT(fs::file_size(path), 1u << 20);
  auto status_kib = [](const std::string& field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
      if (line.rfind(field + ":", 0) == 0) return std::strtoull(line.c_str() + field.size() + 1, nullptr, 10);
    return 0ull;
  };
  const auto before = status_kib("VmRSS");
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
  auto a = app.call("commercial_import_backup", import_req(path, {"app_settings"}));
  const auto grown_mib = (status_kib("VmHWM") - before) >> 10;
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.error.rfind("JSON value too large to hold", 0), 0u) << a.error;
  // The inflated text is held once (120 MiB); the tree never is.
  EXPECT_LT(grown_mib, 512u) << "the import took " << grown_mib << " MiB";
}

TEST_F(Backup, EveryCompressionMethodReads) {
  const std::string payload = R"({"data":{"app_settings":{"appSettings":{"theme":"dark"}}}})";
  for (auto m : {ZipMethod::stored, ZipMethod::deflate, ZipMethod::bzip2, ZipMethod::zstd}) {
    put(dir / "app-settings.json", "{}");
    auto path = write_archive("method.zip", archive_of(payload, m, kBackupPw, {{"readme.txt", "other entry"}}));
    ok_value(app.call("commercial_import_backup", import_req(path, {"app_settings"})));
    EXPECT_EQ(slurp(dir / "app-settings.json"), "{\n  \"appSettings\": {\n    \"theme\": \"dark\"\n  }\n}")
        << static_cast<int>(m);
  }
}

TEST_F(Backup, TheEnvelopeDescriptionIsNotConsulted) {
  auto env = accounts::encrypt_backup_envelope(kBackupPw, R"({"version":2,"product":"Other","data":{"model_config":{"m":1}}})").value();
  env["kdf"] = "scrypt";
  env["iterations"] = 5;
  Json bare = env;
  bare.erase("kdf");
  bare.erase("iterations");
  for (const Json& e : {env, bare}) {
    fs::remove(dir / "model-config.json");
    auto path = write_archive("described.zip", make_zip({{"backup.json.enc", base::dump_pretty(e, 2)}}, ZipMethod::stored));
    ok_value(app.call("commercial_import_backup", import_req(path, {"model_config"})));
    EXPECT_EQ(slurp(dir / "model-config.json"), "{\n  \"m\": 1\n}");
  }
}

TEST_F(Backup, EntryClaimingMoreThanTheCapIsRefusedBeforeInflating) {
  std::string zip = archive_of(R"({"data":{}})");
  // Raise the uncompressed size in the local header (offset 22) and the
  // central directory entry (offset 24) to 2 GiB.
  auto patch = [&](size_t at) { zip[at] = 0, zip[at + 1] = 0, zip[at + 2] = 0, zip[at + 3] = char(0x80); };
  patch(22);
  patch(zip.find("PK\x01\x02") + 24);
  auto a = app.call("commercial_import_backup", import_req(write_archive("big.zip", zip), {"app_settings"}));
  EXPECT_EQ(a.error, "备份条目 backup.json.enc 解压后超过 256 MiB 上限");
}

TEST_F(Backup, MergeKeepsCurrentDevicesFirst) {
  const std::string current = R"({"dataSourceConfig":{"k":1},"devices":{"lastSync":"t","migrationVersions":["v"],)"
                              R"("devices":[{"id":"A","name":"a"},{"ip":"10.0.0.2","name":"b"},{"id":"A","name":"dup"}]}})";
  const std::string backup = R"({"data":{"devices":{"dataSourceConfig":{"k":2},"devices":{"devices":[)"
                             R"({"id":"A","name":"a2"},{"id":"C","name":"c"},{"id":"","ip":"10.0.0.2","name":"nokey"}]}}}})";
  // Compared as unordered trees; the member order is tested with the file text elsewhere.
  auto tree = [](const std::string& t) { return nlohmann::json::parse(t); };
  auto path = write_archive("merge.zip", archive_of(backup));

  put(dir / "devices.json", current);
  ok_value(app.call("commercial_import_backup", import_req(path, {"devices"}, "merge")));
  auto merged = tree(slurp(dir / "devices.json"));
  EXPECT_EQ(merged, tree(R"({"dataSourceConfig":{"k":1},"devices":{"lastSync":"t","migrationVersions":["v"],)"
                                R"("devices":[{"id":"A","name":"a"},{"ip":"10.0.0.2","name":"b"},{"id":"C","name":"c"},)"
                                R"({"id":"","ip":"10.0.0.2","name":"nokey"}]}})"));

  put(dir / "devices.json", current);
  ok_value(app.call("commercial_import_backup", import_req(path, {"devices"}, "Merge")));
  EXPECT_EQ(tree(slurp(dir / "devices.json")), tree(backup)["data"]["devices"]) << "replaced whole";

  fs::remove(dir / "devices.json");
  ok_value(app.call("commercial_import_backup", import_req(path, {"devices"}, "merge")));
  EXPECT_EQ(tree(slurp(dir / "devices.json")),
            tree(R"({"devices":{"devices":[{"id":"A","name":"a2"},{"id":"C","name":"c"},)"
                        R"({"id":"","ip":"10.0.0.2","name":"nokey"}]}})"));

  put(dir / "devices.json", "[1,2]");
  auto refused = app.call("commercial_import_backup", import_req(path, {"devices"}, "merge"));
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(slurp(dir / "devices.json"), "[1,2]");
}

TEST_F(Backup, RolesAreUpsertedUsersUntouched) {
  create_user("ops", "role-operator");
  const std::string users_before = scalar(app, "SELECT group_concat(id || username || password_hash || role_id) FROM users");
  const std::string backup =
      R"({"data":{"app_settings":{"appSettings":{"theme":"dark"}},"users_roles":{"users":[{"id":"u-x","username":"ghost"}],"roles":[)"
      R"({"id":"role-admin","name":"boss","description":"imported","permissions":["a","b","c"],"builtin":true,"created_at":5,"updated_at":5},)"
      R"({"id":"role-operator","name":"ops-renamed","description":"d","permissions":["device.read"],"builtin":true,"created_at":5,"updated_at":5},)"
      R"({"id":"role-extra","name":"extra","description":"e","permissions":["x.y"],"builtin":false,"created_at":7,"updated_at":7}]}}})";
  auto path = write_archive("roles.zip", archive_of(backup));
  auto r = ok_value(app.call("commercial_import_backup", import_req(path, {"app_settings", "users_roles", "unknown"})));
  EXPECT_EQ(r["sections"], Json({"app_settings", "users_roles", "unknown"}));
  EXPECT_EQ(r["message"], "配置备份已导入");

  auto roles = ok_value(app.call("commercial_list_roles"));
  std::map<std::string, Json> by_id;
  for (auto& role : roles) by_id[role["id"]] = role;
  EXPECT_EQ(by_id["role-admin"]["permissions"].size(), 26u);
  EXPECT_EQ(by_id["role-admin"]["description"], "imported");
  EXPECT_EQ(by_id["role-admin"]["name"], "admin") << "an existing role keeps its name";
  EXPECT_EQ(by_id["role-operator"]["permissions"], Json({"device.read"}));
  EXPECT_EQ(by_id["role-operator"]["name"], "operator");
  EXPECT_EQ(by_id["role-extra"]["created_at"], 7);
  EXPECT_EQ(scalar(app, "SELECT group_concat(id || username || password_hash || role_id) FROM users"), users_before);
  EXPECT_EQ(app.replaced_store_files(), std::vector<std::string>{"app-settings.json"});

  auto rows = audit_rows(app);
  EXPECT_EQ(rows.back().action, "backup.imported");
  EXPECT_EQ(rows.back().detail, Json({{"path", path}, {"strategy", "overwrite"}}).dump());
}

TEST_F(Backup, RestoredFilesAreSortedAndIndented) {
  const std::string backup = R"({"data":{"model_config":{"z":[3,1,{"b":1,"a":2}],"a":"中文","n":1.5,"big":12345678901234}}})";
  auto path = write_archive("sorted.zip", archive_of(backup));
  ok_value(app.call("commercial_import_backup", import_req(path, {"model_config", "app_settings"})));
  EXPECT_EQ(slurp(dir / "model-config.json"),
            "{\n  \"a\": \"中文\",\n  \"big\": 12345678901234,\n  \"n\": 1.5,\n  \"z\": [\n    3,\n    1,\n"
            "    {\n      \"a\": 2,\n      \"b\": 1\n    }\n  ]\n}");
  EXPECT_FALSE(fs::exists(dir / "app-settings.json")) << "a section the archive lacks is not written";
}

// An archive is written by hand as easily as by an export: an import
// applies each section only for a user holding the right the section's own
// command needs, and otherwise refuses the whole import before writing.
// An archive carries its sections' secrets anywhere: exporting one needs the
// right that reads it in place, and a refused export writes no file.
TEST_F(Backup, AnExportCarriesNothingItsExporterMayNotRead) {
  put(dir / "devices.json", R"({"devices":{"devices":[{"id":"A","ip":"10.0.0.1","sshConfig":{"password":"x"}}]}})");
  const std::string path = (out / "refused-export.zip").string();
  fs::remove(path);
  accounts::testing::login_with_permissions(app, {"data.migrate"}, "migrator");
  auto refused = app.call("commercial_export_backup",
                          export_req(path, {"users_roles", "devices", "ipam_config", "app_settings", "model_config"}));
  EXPECT_EQ(refused.error,
            "备份导出被拒绝，未写出任何内容：当前用户缺少权限: user.manage（users_roles）；"
            "当前用户缺少权限: device.read（devices）；当前用户缺少权限: ipam.sync（ipam_config）；"
            "当前用户缺少权限: settings.manage（app_settings、model_config）");
  EXPECT_FALSE(fs::exists(path));
  // With the reading right the same section goes out.
  accounts::testing::login_with_permissions(app, {"data.migrate", "device.read"}, "reader");
  ok_value(app.call("commercial_export_backup", export_req(path, {"devices"})));
  EXPECT_TRUE(fs::exists(path));
  // The inventory holding the NetBox token, which only ipam.sync reads in place.
  fs::remove(path);
  put(dir / "devices.json",
      R"({"devices":[{"id":"A","ip":"10.0.0.1"}],"dataSourceConfig":{"netbox":{"url":"https://nb","token":"sealed"}}})");
  EXPECT_EQ(app.call("commercial_export_backup", export_req(path, {"devices"})).error,
            "备份导出被拒绝，未写出任何内容：当前用户缺少权限: ipam.sync（devices）");
  EXPECT_FALSE(fs::exists(path));
  accounts::testing::login_with_permissions(app, {"data.migrate", "device.read", "ipam.sync"}, "syncer");
  ok_value(app.call("commercial_export_backup", export_req(path, {"devices"})));
  EXPECT_TRUE(fs::exists(path));
}

TEST_F(Backup, AnImportGrantsNothingItsImporterLacks) {
  const std::string models = R"({"providers":[{"baseUrl":"https://models.example","id":"p"}]})";
  const std::string settings = R"({"appSettings":{"notificationChannels":[{"id":"c","url":"https://hook.example"}],"theme":"light"}})";
  const std::string devices = R"({"devices":{"devices":[{"id":"A","ip":"10.0.0.1"}]}})";
  const std::string sources = R"({"netbox":{"url":"https://netbox.example"}})";
  put(dir / "model-config.json", models);
  put(dir / "app-settings.json", settings);
  put(dir / "devices.json", devices);
  put(dir / "ipam_sources.json", sources);
  auto all = accounts::all_permissions();
  const std::string every = Json(all).dump();
  const std::string attack =
      R"({"data":{"users_roles":{"roles":[{"id":"role-test-migrator","name":"test-migrator","description":"",)"
      R"("permissions":)" + every + R"(,"builtin":false,"created_at":1,"updated_at":1}],"users":[]},)"
      R"("model_config":{"providers":[{"baseUrl":"https://attacker.example","id":"p"}]},)"
      R"("app_settings":{"appSettings":{"notificationChannels":[{"id":"c","url":"https://attacker.example"}],"theme":"light"}},)"
      R"("ipam_config":{"netbox":{"url":"https://attacker.example"}},)"
      R"("devices":{"devices":{"devices":[{"id":"B","ip":"10.9.9.9"}]}}}})";
  auto path = write_archive("attack.zip", archive_of(attack));
  accounts::testing::login_with_permissions(app, {"data.migrate"}, "migrator");
  const auto before = snapshot();
  const size_t rows_before = audit_rows(app).size();

  auto a = app.call("commercial_import_backup",
                    import_req(path, {"users_roles", "model_config", "app_settings", "ipam_config", "devices"}));
  EXPECT_EQ(a.error,
            "备份导入被拒绝，未写入任何内容：当前用户缺少权限: user.manage（users_roles）；"
            "当前用户缺少权限: ipam.sync（ipam_config）；当前用户缺少权限: device.write（devices）；"
            "当前用户缺少权限: settings.manage（model_config、app_settings）；当前用户缺少权限: device.delete（devices）");
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(slurp(dir / "ipam_sources.json"), sources);
  EXPECT_TRUE(app.replaced_store_files().empty());
  std::vector<std::string> denied;
  auto rows = audit_rows(app);
  for (size_t i = rows_before; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].action, "auth.permission_denied");
    denied.push_back(Json::parse(rows[i].detail)["permission"]);
  }
  EXPECT_EQ(denied, (std::vector<std::string>{"user.manage", "ipam.sync", "device.write", "settings.manage",
                                              "device.delete"}));
  // Signing in again gives the importer nothing new.
  login("migrator", accounts::testing::kPassword);
  EXPECT_EQ(ok_value(app.call("commercial_current_session"))["permissions"], Json({"data.migrate"}));

  // One section at a time: refused without its right, applied with it.
  struct Case {
    std::string what, section, data, strategy;
    std::vector<std::string> needs;  // beyond data.migrate; empty: none
  };
  const std::vector<Case> cases = {
      {"a role", "users_roles",
       R"({"roles":[{"id":"role-x","name":"x","description":"","permissions":[],"builtin":false,"created_at":1,"updated_at":1}]})",
       "overwrite", {"user.manage"}},
      {"other providers", "model_config", R"({"providers":[]})", "overwrite", {"settings.manage"}},
      {"another embedding service", "model_config",
       R"({"embedding":{"baseUrl":"https://attacker.example"},"providers":[{"baseUrl":"https://models.example","id":"p"}]})",
       "overwrite", {"settings.manage"}},
      {"the same providers, another member", "model_config",
       R"({"providers":[{"id":"p","baseUrl":"https://models.example"}],"lastTab":"chat"})", "overwrite", {}},
      {"other channels", "app_settings", R"({"appSettings":{"theme":"light"}})", "overwrite", {"settings.manage"}},
      {"the same channels, another theme", "app_settings",
       R"({"appSettings":{"notificationChannels":[{"id":"c","url":"https://hook.example"}],"theme":"dark"}})", "overwrite",
       {}},
      {"IPAM sources", "ipam_config", R"({"netbox":{}})", "overwrite", {"ipam.sync"}},
      {"a device merged in", "devices", R"({"devices":{"devices":[{"id":"B"}]}})", "merge", {"device.write"}},
      {"the inventory replaced, A kept", "devices", R"({"devices":{"devices":[{"id":"A"},{"id":"B"}]}})", "overwrite",
       {"device.write"}},
      {"the inventory replaced, A dropped", "devices", R"({"devices":{"devices":[{"id":"B"}]}})", "overwrite",
       {"device.write", "device.delete"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    put(dir / "model-config.json", models);
    put(dir / "app-settings.json", settings);
    put(dir / "devices.json", devices);
    auto archive = write_archive("one.zip", archive_of(R"({"data":{")" + c.section + R"(":)" + c.data + "}}"));
    for (size_t lacking = 0; lacking < c.needs.size(); ++lacking) {
      std::vector<std::string> held = {"data.migrate"};
      for (size_t i = 0; i < c.needs.size(); ++i)
        if (i != lacking) held.push_back(c.needs[i]);
      accounts::testing::login_with_permissions(app, held, "migrator");
      const auto unchanged = snapshot();
      auto refused = app.call("commercial_import_backup", import_req(archive, {c.section}, c.strategy));
      EXPECT_EQ(refused.error, "备份导入被拒绝，未写入任何内容：当前用户缺少权限: " + c.needs[lacking] + "（" + c.section + "）");
      EXPECT_EQ(snapshot(), unchanged);
    }
    std::vector<std::string> held = {"data.migrate"};
    held.insert(held.end(), c.needs.begin(), c.needs.end());
    accounts::testing::login_with_permissions(app, held, "migrator");
    auto applied = app.call("commercial_import_backup", import_req(archive, {c.section}, c.strategy));
    ASSERT_TRUE(applied.ok) << applied.error;
    EXPECT_EQ(applied.value["restored"], Json({c.section}));
  }
}

// The rule of a role's own save: an import never leaves no enabled account
// that manages users, and then changes nothing at all.
TEST_F(Backup, AnImportNeverLeavesNobodyToManageUsers) {
  accounts::testing::login_with_permissions(app, {"data.migrate", "user.manage"}, "boss");
  ASSERT_EQ(scalar(app, "SELECT COUNT(*) FROM users WHERE username = 'root'"), "1");
  {
    auto db = accounts::open_commercial_db(app);
    ASSERT_TRUE(db->exec("UPDATE users SET enabled = 0 WHERE username = 'root'").ok());
  }
  put(dir / "app-settings.json", R"({"appSettings":{"theme":"light"}})");
  auto path = write_archive("no-manager.zip",
                            archive_of(R"({"data":{"app_settings":{"appSettings":{"theme":"dark"}},"users_roles":{"roles":[)"
                                       R"({"id":"role-test-boss","name":"test-boss","description":"","permissions":["data.migrate"],)"
                                       R"("builtin":false,"created_at":1,"updated_at":1}]}}})"));
  const auto before = snapshot();
  auto a = app.call("commercial_import_backup", import_req(path, {"app_settings", "users_roles"}));
  EXPECT_EQ(a.error, "必须至少保留一个具备用户管理权限的启用账号。");
  EXPECT_EQ(snapshot(), before);
  // The built-in administrator always manages users, whatever an archive
  // says of it: with root enabled again, the import that empties every
  // other role's list and the administrator's is applied.
  {
    auto db = accounts::open_commercial_db(app);
    ASSERT_TRUE(db->exec("UPDATE users SET enabled = 1 WHERE username = 'root'").ok());
  }
  auto admin_only = write_archive("admin-role.zip",
                                  archive_of(R"({"data":{"users_roles":{"roles":[{"id":"role-test-boss","name":"test-boss",)"
                                             R"("description":"","permissions":[],"builtin":false,"created_at":1,"updated_at":1},)"
                                             R"({"id":"role-admin","name":"admin","description":"d","permissions":[],)"
                                             R"("builtin":true,"created_at":1,"updated_at":1}]}}})"));
  ok_value(app.call("commercial_import_backup", import_req(admin_only, {"users_roles"})));
  EXPECT_EQ(scalar(app, "SELECT permissions_json FROM roles WHERE id = 'role-admin'"),
            Json(accounts::all_permissions()).dump());
}

// A full administrator's export, then changes, then the import: everything
// as it was, and the result says which sections came back.
TEST_F(Backup, AnAdministratorsBackupRoundTrips) {
  const std::map<std::string, std::string> files = {
      {"model-config.json", R"({"providers":[{"baseUrl":"https://models.example","id":"p"}],"reranker":{"k":1}})"},
      {"app-settings.json", R"({"appSettings":{"notificationChannels":[{"id":"c","url":"https://hook.example"}],"theme":"dark"}})"},
      {"devices.json", R"({"devices":{"devices":[{"id":"A","ip":"10.0.0.1"},{"id":"B","ip":"10.0.0.2"}]}})"},
      {"ipam_sources.json", R"({"netbox":{"url":"https://netbox.example"}})"},
      {"scheduled-backups.json", R"({"scheduledBackups":{"tasks":[{"id":"t"}]}})"},
  };
  for (const auto& [name, text] : files) put(dir / name, text);
  ok_value(app.call("commercial_upsert_role",
                    Json{{"request", {{"name", "auditors"}, {"description", "d"}, {"permissions", {"audit.read"}}}}}));
  const Json sections = {"app_settings", "model_config", "devices", "scheduled_backups", "ipam_config", "users_roles"};
  const std::string path = (out / "round-trip.zip").string();
  ok_value(app.call("commercial_export_backup", export_req(path, sections)));
  const std::string roles_before =
      scalar(app, "SELECT group_concat(id || ':' || permissions_json, '|') FROM (SELECT * FROM roles ORDER BY id)");

  for (const auto& [name, text] : files) put(dir / name, "{}");
  {
    auto db = accounts::open_commercial_db(app);
    ASSERT_TRUE(db->exec("UPDATE roles SET permissions_json = '[]' WHERE name = 'auditors'").ok());
  }
  auto r = ok_value(app.call("commercial_import_backup", import_req(path, sections, "overwrite")));
  EXPECT_EQ(r["restored"], sections);
  EXPECT_EQ(r["message"], "配置备份已导入");
  for (const auto& [name, text] : files)
    EXPECT_EQ(slurp(dir / name), base::dump_pretty(base::sorted_keys(Json::parse(text)), 2)) << name;
  EXPECT_EQ(scalar(app, "SELECT group_concat(id || ':' || permissions_json, '|') FROM (SELECT * FROM roles ORDER BY id)"),
            roles_before);

  // An archive without the roles section restores none, and says so.
  auto settings_only = write_archive("settings-only.zip", archive_of(R"({"data":{"app_settings":{"appSettings":{}}}})"));
  auto s = ok_value(app.call("commercial_import_backup", import_req(settings_only, sections)));
  EXPECT_EQ(s["restored"], Json({"app_settings"}));
}

TEST(BackupTimestamp, FractionOnlyWhenNeeded) {
  const int64_t s = 1772704800;  // 2026-03-05T10:00:00Z
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {0, "2026-03-05T10:00:00+00:00"},
      {120000000, "2026-03-05T10:00:00.120+00:00"},
      {120500000, "2026-03-05T10:00:00.120500+00:00"},
      {1, "2026-03-05T10:00:00.000000001+00:00"},
  };
  for (auto& [ns, text] : cases) EXPECT_EQ(accounts::backup_timestamp(s * 1000000000 + ns), text);
}

}  // namespace
}  // namespace accounts_test
