// Every command of the table, through the real dispatcher and every built
// area: the access column of commands.def is what a call meets. Expectations
// come from the table itself, so a handler that checks something else, or a
// guard that skips a row, fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "accounts/store.h"
#include "accounts/testing.h"
#include "app/test_dispatch.h"
#include "base/sqlite.h"
#include "command/command_table.h"

namespace {

using base::Json;
using command::Access;
using command::Answer;
using command::CommandEntry;

const char* const kNoSession = "请先登录后再操作。";
const char* const kMissing = "当前用户缺少权限: ";

// Arguments each built command can read (the guard runs after reading, so a
// refusal here is the table's rule and not an argument error). They are also
// harmless when the handler runs: unknown ids, closed loopback ports, texts
// the handler refuses. A command whose area gets built needs a row here.
Json ssh_target() { return Json{{"ip", "127.0.0.1"}, {"port", 1}, {"username", "u"}, {"password", "p"}}; }

const std::map<std::string, Json>& samples() {
  static const std::map<std::string, Json> rows = {
      // accounts
      {"commercial_current_session", Json::object()},
      {"commercial_delete_role", {{"id", "role-none"}}},
      {"commercial_delete_user", {{"id", "user-none"}}},
      {"commercial_export_audit_csv", {{"outputPath", "relative.csv"}}},
      {"commercial_export_backup", {{"request", {{"outputPath", "relative.zip"}, {"password", "short"}, {"sections", Json::array()}}}}},
      {"commercial_import_backup",
       {{"request", {{"inputPath", "/nonexistent.zip"}, {"password", "short"}, {"sections", Json::array()}, {"strategy", "merge"}}}}},
      {"commercial_generate_recovery_codes", {{"userId", "user-none"}, {"currentPassword", "wrong"}}},
      {"commercial_get_recovery_code_status", {{"userId", "user-none"}}},
      {"commercial_hash_offline_password", {{"password", "short"}}},
      {"commercial_init_admin", {{"username", "admin"}, {"password", "short"}}},
      {"commercial_list_audit_logs", Json::object()},
      {"commercial_list_roles", Json::object()},
      {"commercial_list_users", Json::object()},
      {"commercial_login", {{"username", "nobody"}, {"password", "wrong"}}},
      {"commercial_logout", Json::object()},
      {"commercial_offline_login", {{"username", "nobody"}, {"password", "wrong"}}},
      {"commercial_record_audit", {{"action", "not.on.the.list"}, {"target", "t"}, {"detail", Json::object()}}},
      {"commercial_reset_password_with_recovery_code",
       {{"request", {{"username", "nobody"}, {"recoveryCode", "x"}, {"newPassword", "short"}}}}},
      {"commercial_set_cached_session",
       {{"session",
         {{"user_id", "user-none"}, {"username", "nobody"}, {"display_name", "n"}, {"role_id", "role-none"},
          {"role_name", "n"}, {"permissions", Json::array()}, {"login_at", 0}, {"expires_at", 1}}}}},
      {"commercial_set_audit_retention", {{"days", 36500}}},
      {"commercial_setup_required", Json::object()},
      {"commercial_upsert_role", {{"request", {{"id", "role-admin"}, {"name", "admin"}, {"permissions", Json::array()}}}}},
      {"commercial_upsert_user", {{"request", {{"username", "nobody"}, {"roleId", "role-none"}, {"enabled", true}}}}},
      {"commercial_verify_offline_password", {{"password", "x"}, {"passwordHash", "not-a-hash"}}},
      {"show_main_window", Json::object()},
      {"get_data_folder", Json::object()},
      {"get_dialog_kind", Json::object()},
      {"open_data_folder", Json::object()},
      // ai
      {"call_ai_api_command", {{"provider", "custom"}, {"model", "m"}, {"apiKey", ""}, {"baseUrl", "127.0.0.1:1"}, {"prompt", "p"}}},
      {"mcp_call", {{"moduleId", "ops"}, {"request", {{"intent", "i"}, {"query", "q"}, {"context", {{"sessionId", "s"}, {"conversationHistory", Json::array()}}}}}}},
      {"proxy_http_request", {{"request", {{"url", "http://127.0.0.1:1/"}, {"method", "GET"}, {"timeout_ms", 1000}}}}},
      // device
      {"accept_ssh_host_key", {{"ip", "127.0.0.1"}, {"port", 1}, {"previous", ""}, {"fingerprint", "SHA256:none"}}},
      {"ack_ssh_session_output", {{"deviceId", "d-none"}, {"count", 1}}},
      {"ack_telnet_session_output", {{"deviceId", "d-none"}, {"count", 1}}},
      {"connect_ssh_session", {{"deviceId", "d-none"}, {"config", ssh_target()}}},
      {"connect_telnet_session", {{"deviceId", "d-none"}, {"config", {{"ip", "127.0.0.1"}, {"port", 1}}}}},
      {"decrypt_device_secrets", {{"passphrase", "p"}, {"texts", Json::array({"U2FsdGVkX1none"})}}},
      {"disconnect_ssh_session", {{"deviceId", "d-none"}}},
      {"disconnect_telnet_session", {{"deviceId", "d-none"}}},
      {"execute_batch_ssh", {{"request", {{"ips", Json::array()}, {"username", "u"}, {"command", "c"}}}}},
      {"deployment_describe_run", {{"run", {{"operation", "script"}, {"targets", Json::array()}, {"content", "show clock"}}}}},
      {"deployment_start_run", {{"run", {{"operation", "script"}, {"targets", Json::array()}, {"content", "show clock"}}}}},
      {"execute_deployment_step",
       {{"runId", "deploy-run-none"}, {"deviceId", "dev-none"}, {"ssh", [] { Json c = ssh_target(); c["command"] = "show clock"; return c; }()}}},
      {"execute_single_ssh", {{"config", Json{{"ip", "127.0.0.1"}, {"port", 1}, {"username", "u"}, {"command", "c"}}}}},
      {"execute_ssh_series", {{"config", Json{{"ip", "127.0.0.1"}, {"port", 1}, {"username", "u"}, {"steps", Json::array()}}}}},
      {"execute_single_telnet", {{"config", {{"ip", "127.0.0.1"}, {"port", 1}, {"command", "c"}}}}},
      {"send_ssh_session_input", {{"deviceId", "d-none"}, {"input", "x"}}},
      {"send_telnet_session_input", {{"deviceId", "d-none"}, {"input", "x"}}},
      {"upload_file_via_ssh",
       {{"request", {{"sshConfig", ssh_target()}, {"localPath", "/nonexistent/file"}, {"remotePath", "/tmp/x"}}}}},
      // ipam
      {"ipam_create_terminal_trace_job", {{"request", {{"query_ip", ""}}}}},
      {"ipam_delete_ip_address", {{"id", "none"}}},
      {"ipam_delete_ip_range", {{"id", "none"}}},
      {"ipam_delete_prefix", {{"id", "none"}}},
      {"ipam_delete_terminal_trace_job", {{"id", "none"}}},
      {"ipam_delete_vlan", {{"id", "none"}}},
      {"ipam_delete_vlan_group", {{"id", "none"}}},
      {"ipam_get_ip_address_detail", {{"id", "none"}}},
      {"ipam_get_ip_range_detail", {{"id", "none"}}},
      {"ipam_get_overview", Json::object()},
      {"ipam_get_source_config", Json::object()},
      {"ipam_scan_ip_ports", {{"request", {{"id", "none"}}}}},
      {"ipam_scan_prefix", {{"request", {{"prefix_cidr", "127.0.0.0/19"}}}}},
      {"ipam_save_source_config", {{"config", {{"netbox", nullptr}, {"phpipam", nullptr}}}}},
      {"ipam_sync_sources", {{"request", {{"sources", Json::array()}, {"config", Json::object()}}}}},
      {"ipam_list_external_links", {{"objectType", "prefixes"}}},
      {"ipam_test_source_connection", {{"source", "netbox"}, {"config", {{"netbox", nullptr}, {"phpipam", nullptr}}}}},
      {"ipam_writeback_preview", {{"request", {{"target", "netbox"}, {"object_type", "prefixes"}, {"config", Json::object()}}}}},
      {"ipam_writeback_execute", {{"request", {{"target", "netbox"}, {"object_type", "prefixes"}, {"config", Json::object()}}}}},
      {"ipam_get_prefix_detail", {{"id", "none"}}},
      {"ipam_get_vlan_detail", {{"id", "none"}}},
      {"ipam_get_vlan_group_detail", {{"id", "none"}}},
      {"ipam_list_ip_addresses", Json::object()},
      {"ipam_list_ip_ranges", Json::object()},
      {"ipam_list_prefixes", Json::object()},
      {"ipam_list_terminal_trace_jobs", Json::object()},
      {"ipam_list_vlan_groups", Json::object()},
      {"ipam_list_vlans", Json::object()},
      {"ipam_update_review_status",
       {{"request", {{"object_type", "prefix"}, {"ids", Json::array()}, {"review_status", "approved"}}}}},
      {"ipam_update_terminal_trace_job", {{"request", {{"id", "none"}}}}},
      {"ipam_upsert_ip_address", {{"input", {{"address_cidr", "not an address"}}}}},
      {"ipam_upsert_ip_range", {{"input", {{"start_ip", "x"}, {"end_ip", "y"}}}}},
      {"ipam_upsert_prefix", {{"input", {{"prefix_cidr", "not a prefix"}}}}},
      {"ipam_upsert_vlan", {{"input", {{"vlan_id", 5000}, {"name", "v"}}}}},
      {"ipam_upsert_vlan_group", {{"input", {{"name", "g"}}}}},
      // netbox
      {"get_netbox_config", {{"request", {{"url", "http://127.0.0.1:1"}, {"token", "t"}, {"device_id", 1}}}}},
      {"sync_netbox", {{"request", {{"url", "http://127.0.0.1:1"}, {"token", "t"}}}}},
      // notify
      {"send_smtp_notification",
       {{"request",
         {{"host", "127.0.0.1"}, {"port", 1}, {"username", ""}, {"password", ""}, {"from", "a@example.com"},
          {"to", "b@example.com"}, {"subject", "s"}, {"body", "b"}, {"useTls", false}}}}},
      // knowledge
      {"cancel_task", {{"taskId", "none"}}},
      {"delete_document_vectors", {{"documentId", "none"}}},
      {"export_markdown_to_obsidian", {{"request", {{"title", "t"}, {"body", "b"}, {"exportType", "qa-note"}}}}},
      {"get_obsidian_output_directory_status", Json::object()},
      {"get_obsidian_vault_config", Json::object()},
      {"list_obsidian_directories", Json::object()},
      {"query_knowledge_base", {{"queryText", "x"}, {"queryEmbedding", Json::array()}}},
      {"query_task_status", {{"taskId", "none"}}},
      {"set_obsidian_vault_config", {{"request", {{"vaultRoot", "/nonexistent/vault"}}}}},
      {"sync_obsidian_vault",
       {{"embeddingConfig", {{"apiKey", ""}, {"baseUrl", "http://127.0.0.1:1"}, {"modelName", "m"}}}}},
      {"upload_document",
       {{"request", {{"documentId", "d"}, {"documentName", "d"}, {"content", ""}, {"folderId", "f"},
                     {"documentType", "md"}, {"uploadTime", "t"}}},
        {"embeddingConfig", {{"apiKey", ""}, {"baseUrl", "http://127.0.0.1:1"}, {"modelName", "m"}}}}},
      {"delete_knowledge_folder_documents", {{"folderId", "none"}}},
      {"get_document_chunks", {{"documentId", "none"}}},
      {"get_knowledge_documents", Json::object()},
      {"get_knowledge_stats", Json::object()},
      {"parse_document", {{"filePath", "/nonexistent/file.txt"}}},
      {"rebind_knowledge_documents", {{"folderId", "none"}, {"documentIds", Json::array()}}},
      {"reset_legacy_knowledge_base", Json::object()},
      // telemetry
      {"collect_snmp_device", {{"config", {{"version", "v2c"}, {"host", "127.0.0.1"}, {"port", 1}, {"community", " "}}}}},
      {"collect_snmp_topology_interfaces",
       {{"config", {{"version", "v2c"}, {"host", "127.0.0.1"}, {"port", 1}, {"community", " "}}}}},
      {"probe_device_status", {{"ip", "not-an-address.invalid"}, {"ports", Json::array()}, {"timeoutSecs", 1}}},
      {"probe_devices_batch", {{"devices", Json::array()}}},
      {"start_device_monitor", {{"devices", Json::array()}}},
      {"start_simple_monitor", {{"devices", Json::array()}}},
      {"start_smart_monitor", {{"devices", Json::array()}, {"probeMode", "tcp"}}},
      {"start_websocket_monitor", {{"devices", Json::array()}, {"wsPort", 0}}},
      // enterprise master (a refused start binds nothing)
      {"enterprise_control_publish_sync_snapshot", {{"snapshot", Json::object()}}},
      {"enterprise_control_create_pairing_code", Json::object()},
      {"enterprise_control_decide_batch_approval", {{"approvalId", "approval-none"}, {"decision", "approved"}}},
      {"enterprise_control_decide_node", {{"nodeId", "node-none"}, {"decision", "approved"}}},
      {"enterprise_control_delete_pairing_code", {{"code", "NONE00"}}},
      {"enterprise_control_save_policies",
       {{"syncPolicy", {{"devices", false}, {"connectionTemplates", false}, {"commandTemplates", false}, {"ipam", false},
                        {"ipamSources", false}, {"appSettings", false}}},
        {"approvalPolicy", {{"batchDeploymentRequiresMasterApproval", false}}}}},
      {"enterprise_child_pair", {{"masterAddress", "http://127.0.0.1:1"}, {"nodeName", "n"}, {"pairingCode", "X"}}},
      {"enterprise_child_request", {{"path", "/api/sync/data"}}},
      {"enterprise_control_start", {{"port", 0}}},
      {"enterprise_control_status", Json::object()},
      {"enterprise_control_stop", Json::object()},
      {"enterprise_set_mode", {{"customerMode", "neither"}}},
      {"get_default_master_address", Json::object()},
      // memory and agent runs
      {"agent_authorize_live_read", {{"payload", {{"sessionId", "s"}, {"deviceId", "d"}, {"commands", Json::array()}}}}},
      {"agent_cancel_run", {{"runId", "r"}}},
      {"agent_delete_session_grants", {{"sessionId", "s"}}},
      {"agent_create_approval",
       {{"payload",
         {{"approvalId", "a"}, {"runId", "r"}, {"taskId", "t"}, {"title", "t"}, {"description", "d"},
          {"status", "pending"}, {"riskLevel", "low"}, {"actionType", "x"}, {"payloadJson", "{}"}}}}},
      {"agent_create_run",
       {{"runId", "r"}, {"sessionId", "s"}, {"query", "q"}, {"intent", "i"}, {"framework", "f"}, {"status", "running"}}},
      {"agent_execute_tool",
       {{"payload",
         {{"runId", "r"}, {"taskId", "t"}, {"title", "t"}, {"description", "d"}, {"mode", "auto"},
          {"riskLevel", "low"}, {"actionType", "x"}}}}},
      {"agent_get_run_detail", {{"runId", "r"}}},
      {"agent_get_session_grant", {{"sessionId", "s"}, {"deviceId", "d"}, {"grantType", "g"}}},
      {"agent_insert_artifact",
       {{"payload", {{"runId", "r"}, {"stepKey", "k"}, {"artifactType", "a"}, {"title", "t"}, {"contentJson", "{}"}}}}},
      {"agent_resume_approval", {{"runId", "r"}, {"approvalId", "a"}, {"decision", "approved"}}},
      {"agent_update_run", {{"runId", "r"}, {"status", "done"}}},
      {"agent_upsert_session_grant", {{"payload", {{"sessionId", "s"}, {"deviceId", "d"}, {"grantType", "g"}}}}},
      {"agent_upsert_step",
       {{"payload",
         {{"runId", "r"}, {"stepKey", "k"}, {"title", "t"}, {"status", "s"}, {"toolName", "n"},
          {"riskLevel", "low"}, {"startedAt", 1}}}}},
      {"memory_delete_fact", {{"factKey", "k"}}},
      {"memory_get_all_facts", Json::object()},
      {"memory_get_conversation_count", {{"sessionId", "s"}}},
      {"memory_get_conversation_history", {{"sessionId", "s"}}},
      {"memory_get_fact", {{"factKey", "k"}}},
      {"memory_get_session_summary", {{"sessionId", "s"}}},
      {"memory_insert_conversation",
       {{"sessionId", "s"}, {"role", "user"}, {"content", "c"}, {"modelProvider", "m"}, {"knowledgeFolders", ""},
        {"intent", "i"}}},
      {"memory_insert_session_summary", {{"sessionId", "s"}, {"summary", "x"}, {"messageCount", 1}}},
      {"memory_upsert_fact", {{"factKey", "k"}, {"factValue", "v"}, {"source", "s"}, {"confidence", 0.5}}},
  };
  return rows;
}

std::string not_available(std::string_view name) {
  return "Command " + std::string(name) + " is not available in this build";
}

bool is_guard_refusal(const Answer& a) {
  return !a.ok && (a.error == kNoSession || a.error.rfind(kMissing, 0) == 0);
}

// The data folder as content: plain files byte for byte, SQLite databases
// row by row per table (their page layout may move without a row changing).
struct Snapshot {
  std::map<std::string, std::string> files;
  std::map<std::string, std::vector<std::string>> tables;  // "db/table" -> rows
};

bool next_row(base::Stmt& q) {
  auto more = q.step();
  return more.ok() && more.value();
}

std::vector<std::string> rows_of(base::Db& db, const std::string& table) {
  std::vector<std::string> rows;
  auto q = db.prepare("SELECT * FROM \"" + table + "\"");
  if (!q.ok()) return {"unreadable: " + q.error()};
  while (next_row(q.value())) {
    std::string row;
    for (int i = 0; i < q->column_count(); ++i) row += (q->is_null(i) ? "NULL" : q->text(i)) + "\x1f";
    rows.push_back(row);
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

Snapshot snapshot(const std::filesystem::path& dir) {
  Snapshot s;
  std::error_code ec;
  if (!std::filesystem::exists(dir, ec)) return s;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir, ec)) {
    if (!e.is_regular_file()) continue;
    const std::string rel = std::filesystem::relative(e.path(), dir).string();
    const std::string name = e.path().filename().string();
    auto ends = [&](std::string_view tail) {
      return name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
    };
    if (ends("-wal") || ends("-shm") || ends("-journal")) continue;
    if (ends(".db")) {
      auto db = base::Db::open(e.path());
      if (!db.ok()) {
        s.files[rel] = "unopenable";
        continue;
      }
      std::vector<std::string> tables;
      if (auto q = db->prepare("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"); q.ok())
        while (next_row(q.value())) tables.push_back(q->text(0));
      for (const auto& t : tables) s.tables[rel + "/" + t] = rows_of(db.value(), t);
      continue;
    }
    std::ifstream in(e.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    s.files[rel] = bytes.str();
  }
  return s;
}

// What changed between two snapshots, one line per file or table.
std::vector<std::string> changes(const Snapshot& before, const Snapshot& after) {
  std::vector<std::string> out;
  std::set<std::string> names;
  for (const auto& [k, v] : before.files) names.insert(k);
  for (const auto& [k, v] : after.files) names.insert(k);
  for (const auto& n : names) {
    auto b = before.files.find(n), a = after.files.find(n);
    if (b == before.files.end() || a == after.files.end() || b->second != a->second) out.push_back("file " + n);
  }
  names.clear();
  for (const auto& [k, v] : before.tables) names.insert(k);
  for (const auto& [k, v] : after.tables) names.insert(k);
  for (const auto& n : names) {
    auto b = before.tables.find(n), a = after.tables.find(n);
    if (b == before.tables.end() || a == after.tables.end() || b->second != a->second) out.push_back("table " + n);
  }
  return out;
}

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += x + "; ";
  return s;
}

struct AuditRow {
  std::string actor, action, target, detail;
};

std::vector<AuditRow> audit_rows(app::TestApp& app) {
  std::vector<AuditRow> out;
  auto db = base::Db::open(app.data_dir().value() / "commercial.db");
  if (!db.ok()) return out;
  auto q = db->prepare("SELECT actor, action, target, detail_json FROM audit_logs ORDER BY id");
  if (!q.ok()) return out;
  while (next_row(q.value())) out.push_back({q->text(0), q->text(1), q->text(2), q->text(3)});
  return out;
}

std::vector<std::string> all_but(std::string_view permission) {
  std::vector<std::string> out;
  for (const auto& p : accounts::all_permissions())
    if (p != permission) out.push_back(p);
  return out;
}

class AccessTable : public ::testing::Test {
 protected:
  void TearDown() override { accounts::testing::logout_everyone(); }
  app::TestApp app_{true};
  std::filesystem::path dir_ = app_.data_dir().value();

  bool built(std::string_view name) const { return app_.dispatcher().registry().find(name) != nullptr; }
  const Json& args(const CommandEntry& c) const { return samples().at(std::string(c.name)); }
};

// The table's own rules, independent of any handler.
TEST_F(AccessTable, RowsAreConsistent) {
  const auto& known = accounts::all_permissions();
  size_t session_only = 0;
  for (const auto& c : command::command_table()) {
    if (c.access == Access::Permission || c.access == Access::SetupOrPermission)
      EXPECT_NE(std::find(known.begin(), known.end(), c.permission), known.end())
          << c.name << " asks for a permission no role can hold: " << c.permission;
    if (c.name.rfind("memory_", 0) == 0 || c.name.rfind("agent_", 0) == 0) {
      EXPECT_EQ(c.access, Access::Session) << c.name << " writes agent state: signed-in only";
      EXPECT_EQ(c.area, "memory") << c.name;
    }
    session_only += c.access == Access::Session;
    EXPECT_FALSE(c.area.empty()) << c.name;
  }
  EXPECT_EQ(command::find_command("commercial_record_audit")->access, Access::Session);
  EXPECT_EQ(command::find_command("proxy_http_request")->access, Access::Session);
  EXPECT_EQ(command::find_command("send_smtp_notification")->access, Access::Session);
  EXPECT_EQ(command::find_command("mcp_call")->access, Access::Session);
  EXPECT_EQ(command::find_command("enterprise_control_status")->access, Access::Session);
  EXPECT_EQ(command::find_command("get_default_master_address")->access, Access::Session);
  // Outbound calls with a caller's token need a session at least.
  for (const char* name : {"sync_netbox", "get_netbox_config"})
    EXPECT_EQ(command::find_command(name)->access, Access::Session) << name;
  // An open terminal session is typed into, read and closed by who may open it.
  for (const char* name : {"send_ssh_session_input", "ack_ssh_session_output", "disconnect_ssh_session"}) {
    EXPECT_EQ(command::find_command(name)->access, Access::Permission) << name;
    EXPECT_EQ(command::find_command(name)->permission, "ssh.execute") << name;
  }
  EXPECT_EQ(command::find_command("open_data_folder")->access, Access::Session);
  // Stored device secrets are read for who may read the inventory.
  EXPECT_EQ(command::find_command("decrypt_device_secrets")->access, Access::Permission);
  EXPECT_EQ(command::find_command("decrypt_device_secrets")->permission, "device.read");
  // 22 memory and agent, the page's audit entry, the proxy, the mail, the gateway,
  // the master's status and address, NetBox's two, opening the data folder
  EXPECT_EQ(session_only, 31u);
  // Every built command has sample arguments, and no sample names a command
  // outside the table.
  for (const auto& c : command::command_table())
    if (built(c.name)) EXPECT_TRUE(samples().count(std::string(c.name))) << "add sample arguments for " << c.name;
  for (const auto& [name, v] : samples()) EXPECT_NE(command::find_command(name), nullptr) << name;
}

// Nobody signed in: every guarded command refuses with the login text and
// changes nothing in the data folder, not even the audit log.
TEST_F(AccessTable, WithoutSessionGuardedCommandsRefuseAndWriteNothing) {
  accounts::testing::login_with_permissions(app_, {});  // creates commercial.db with its tables
  accounts::testing::logout_everyone();
  size_t checked = 0;
  for (const auto& c : command::command_table()) {
    if (c.access == Access::None) continue;
    const Snapshot before = snapshot(dir_);
    Answer a = app_.call(c.name, built(c.name) ? args(c) : Json::object());
    if (!built(c.name)) {
      EXPECT_EQ(a.error, not_available(c.name));
      continue;
    }
    ++checked;
    EXPECT_FALSE(a.ok) << c.name;
    EXPECT_EQ(a.error, kNoSession) << c.name;
    EXPECT_EQ(joined(changes(before, snapshot(dir_))), "") << c.name;
  }
  EXPECT_GT(checked, 50u);
}

// Signed in without the row's permission: the guard's text naming it, one
// auth.permission_denied row, and no other row or file changed.
TEST_F(AccessTable, MissingPermissionRefusesWithOneAuditRow) {
  size_t checked = 0;
  for (const auto& c : command::command_table()) {
    if (c.access != Access::Permission && c.access != Access::SetupOrPermission) continue;
    if (!built(c.name)) {
      accounts::testing::login_with_permissions(app_, all_but(c.permission));
      EXPECT_EQ(app_.call(c.name).error, not_available(c.name));
      continue;
    }
    ++checked;
    accounts::testing::login_with_permissions(app_, all_but(c.permission));
    const auto rows_before = audit_rows(app_);
    Snapshot before = snapshot(dir_);
    Answer a = app_.call(c.name, args(c));
    EXPECT_EQ(a.error, kMissing + std::string(c.permission)) << c.name;
    Snapshot after = snapshot(dir_);
    const auto rows_after = audit_rows(app_);
    ASSERT_EQ(rows_after.size(), rows_before.size() + 1) << c.name;
    const AuditRow& row = rows_after.back();
    EXPECT_EQ(row.action, "auth.permission_denied") << c.name;
    EXPECT_EQ(row.actor, "tester") << c.name;
    EXPECT_EQ(row.target, "auth") << c.name;
    EXPECT_EQ(Json::parse(row.detail), (Json{{"permission", c.permission}})) << c.name;
    // Apart from that one row (and its id counter), nothing moved.
    for (auto* s : {&before, &after}) {
      s->tables.erase("commercial.db/audit_logs");
      s->tables.erase("commercial.db/sqlite_sequence");
    }
    EXPECT_EQ(joined(changes(before, after)), "") << c.name;
  }
  EXPECT_GT(checked, 30u);
}

// The guard admits exactly the row's rule: a session holding only the row's
// permission (or none, for session-only rows; nobody, for open rows) reaches
// the handler, and the handler asks for nothing else.
TEST_F(AccessTable, TheRowsRuleIsEnough) {
  size_t checked = 0;
  for (const auto& c : command::command_table()) {
    if (!built(c.name)) continue;
    ++checked;
    switch (c.access) {
      case Access::SetupOrPermission:
      case Access::Permission:
        accounts::testing::login_with_permissions(app_, {std::string(c.permission)});
        break;
      case Access::Session:
        accounts::testing::login_with_permissions(app_, {});
        break;
      case Access::None:
        accounts::testing::logout_everyone();
        break;
    }
    const auto rows_before = audit_rows(app_).size();
    Answer a = app_.call(c.name, args(c));
    EXPECT_FALSE(is_guard_refusal(a)) << c.name << " answered " << a.error;
    for (size_t i = rows_before; i < audit_rows(app_).size(); ++i)
      EXPECT_NE(audit_rows(app_)[i].action, "auth.permission_denied") << c.name;
  }
  EXPECT_EQ(checked + app_.dispatcher().registry().unregistered().size(), command::command_table().size());
  std::cout << checked << " of " << command::command_table().size() << " commands built; the others answer \"not available in this build\"\n";
}

}  // namespace
