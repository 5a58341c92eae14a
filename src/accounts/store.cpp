#include "accounts/store.h"

#include <filesystem>
#include <system_error>

#include "base/ids.h"
#include "base/rows.h"
#include "command/app_handle.h"

namespace accounts {

namespace {

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS roles (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL UNIQUE,
  description TEXT NOT NULL,
  permissions_json TEXT NOT NULL,
  builtin INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS users (
  id TEXT PRIMARY KEY,
  username TEXT NOT NULL UNIQUE,
  display_name TEXT NOT NULL,
  role_id TEXT NOT NULL,
  password_hash TEXT NOT NULL,
  enabled INTEGER NOT NULL DEFAULT 1,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS audit_logs (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  actor TEXT NOT NULL,
  action TEXT NOT NULL,
  target TEXT NOT NULL,
  detail_json TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS recovery_codes (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL,
  code_hash TEXT NOT NULL,
  used_at INTEGER,
  created_at INTEGER NOT NULL
);
)sql";

struct SeedRole {
  const char* id;
  const char* name;
  const char* description;
  int builtin;
  std::vector<std::string> permissions;
};

base::Status seed_roles(base::Db& db) {
  const std::vector<SeedRole> seeds = {
      {kRoleAdmin, "admin", "内置管理员角色", 0, all_permissions()},
      {kRoleOperator, "operator", "日常运维操作角色", 0,
       {"device.read", "device.write", "ssh.execute", "telnet.execute", "snmp.collect",
        "ai.inspect", "batch.execute", "ipam.read", "ipam.write", "knowledge.read",
        "knowledge.write"}},
      {kRoleViewer, "viewer", "只读查看角色", 1,
       {"device.read", "ipam.read", "knowledge.read", "audit.read"}},
  };
  // All three or none: a half-seeded store would never be seeded again.
  TESS_ASSIGN(auto tx, base::Transaction::begin(db));
  TESS_ASSIGN(int64_t roles, base::count_rows(db, "SELECT COUNT(*) FROM roles"));
  if (roles >= 1) return {};  // another connection seeded first
  const int64_t now = base::unix_seconds();
  for (const auto& s : seeds) {
    TESS_ASSIGN(auto ins, db.prepare(
                              "INSERT INTO roles (id, name, description, permissions_json, builtin, "
                              "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"));
    ins.bind(1, s.id).bind(2, s.name).bind(3, s.description).bind(4, permissions_json(s.permissions));
    ins.bind(5, static_cast<int64_t>(s.builtin)).bind(6, now).bind(7, now);
    TESS_TRY(ins.run());
  }
  return tx.commit();
}

}  // namespace

const std::vector<std::string>& all_permissions() {
  static const std::vector<std::string> list = {
      "device.read",    "device.write",      "device.delete",    "ssh.execute",
      "telnet.execute", "snmp.collect",      "ai.inspect",       "batch.execute",
      "ipam.read",      "ipam.write",        "ipam.sync",        "ipam.terminal_trace",
      "device.link.read", "device.link.write", "topology.read",  "topology.write",
      "linux.read",     "linux.write",       "linux.inspect",    "linux.terminal",
      "knowledge.read", "knowledge.write",   "settings.manage",  "user.manage",
      "audit.read",     "data.migrate"};
  return list;
}

std::vector<std::string> parse_permissions(std::string_view json_text) {
  auto parsed = base::parse_json(json_text);
  if (!parsed.ok() || !parsed.value().is_array()) return {};
  std::vector<std::string> out;
  for (const auto& v : parsed.value()) {
    if (!v.is_string()) return {};
    out.push_back(v.get<std::string>());
  }
  return out;
}

std::string permissions_json(const std::vector<std::string>& permissions) {
  base::Json arr = base::Json::array();
  for (const auto& p : permissions) arr.push_back(p);
  return base::dump(arr);
}

base::Result<base::Db> open_commercial_db(command::AppHandle& app) {
  TESS_ASSIGN(auto dir, app.data_dir());
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return base::err(ec.message());
  TESS_ASSIGN(auto db, base::Db::open(dir / "commercial.db"));
  TESS_TRY(db.exec(kSchema));
  {
    TESS_ASSIGN(int64_t roles, base::count_rows(db, "SELECT COUNT(*) FROM roles"));
    if (roles < 1) TESS_TRY(seed_roles(db));
  }
  // role-admin always grants the full list of this version; written only when
  // it differs so a plain read does not take the write lock.
  const std::string full = permissions_json(all_permissions());
  TESS_ASSIGN(auto upd, db.prepare("UPDATE roles SET permissions_json = ?1, updated_at = ?2 "
                                   "WHERE id = 'role-admin' AND permissions_json <> ?1"));
  upd.bind(1, full).bind(2, base::unix_seconds());
  TESS_TRY(upd.run());
  return db;
}

}  // namespace accounts
