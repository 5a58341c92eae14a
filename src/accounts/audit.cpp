#include "accounts/audit.h"

#include <array>
#include <filesystem>
#include <mutex>

#include "accounts/store.h"
#include "base/fs.h"
#include "base/ids.h"
#include "base/rows.h"
#include "base/text.h"
#include "command/app_handle.h"
#include "command/command_registry.h"
#include "command/user_files.h"

namespace accounts {

namespace {

constexpr std::array<std::string_view, 8> kSecretWords = {
    "password", "token", "apikey", "api_key", "community", "privatekey", "private_key", "secret"};

bool secret_key(std::string_view key) {
  const std::string lower = base::ascii_lower(key);
  for (auto w : kSecretWords)
    if (lower.find(w) != std::string::npos) return true;
  return false;
}

// Action names the page records itself (device inventory and its tasks).
constexpr std::array<std::string_view, 12> kFrontEndActions = {
    "device.save_all",          "device.created",          "device.updated",
    "device.deleted",           "device.batch_deleted",    "device.health_report_saved",
    "device.collection_saved",  "device.alert_created",    "device.config_version_saved",
    "device.imported",          "device.template_applied", "device.one_click_task_completed"};

std::string csv_quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += "\"\"";
    else out += c;
  }
  out += '"';
  return out;
}

}  // namespace

std::string audit_actor() {
  auto s = current_session();
  return s ? s->username : std::string("system");
}

base::Json redact_audit_detail(const base::Json& detail) {
  if (detail.is_object()) {
    base::Json out = base::Json::object();
    for (auto it = detail.begin(); it != detail.end(); ++it)
      out[it.key()] = secret_key(it.key()) ? base::Json("***") : redact_audit_detail(it.value());
    return out;
  }
  if (detail.is_array()) {
    base::Json out = base::Json::array();
    for (const auto& v : detail) out.push_back(redact_audit_detail(v));
    return out;
  }
  return detail;
}

std::optional<uint32_t> audit_retention_days(command::AppHandle& app) {
  auto dir = app.data_dir();
  if (!dir.ok()) return std::nullopt;
  const auto path = dir.value() / "audit-settings.json";
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return std::nullopt;
  auto text = base::read_file(path);
  if (!text.ok()) return std::nullopt;
  auto parsed = base::parse_json(text.value());
  if (!parsed.ok() || !parsed.value().is_object()) return std::nullopt;
  auto it = parsed.value().find("audit_retention_days");
  if (it == parsed.value().end()) return std::nullopt;
  auto days = base::read<uint32_t>(*it);
  if (!days.ok()) return std::nullopt;
  return days.value();
}

base::Result<std::optional<uint32_t>> set_audit_retention_days(command::AppHandle& app, std::optional<uint32_t> days) {
  // One change at a time; the page only reads the file.
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  TESS_ASSIGN(auto dir, app.data_dir());
  const auto path = dir / "audit-settings.json";
  base::Json settings = base::Json::object();
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    auto text = base::read_file(path);
    if (text.ok()) {
      auto parsed = base::parse_json(text.value());
      if (parsed.ok() && parsed.value().is_object()) settings = std::move(parsed).value();
    }
  }
  if (days) settings["audit_retention_days"] = *days;
  else settings.erase("audit_retention_days");
  if (auto written = base::write_file_atomic(path, base::dump_pretty(settings, 2)); !written.ok())
    return base::err("无法保存审计日志保留期: " + written.error());
  // Recorded after the change, so a shorter period never prunes its own row.
  (void)write_audit_log(app, "system", "audit.retention_changed", "audit_logs",
                        base::Json{{"audit_retention_days", days ? base::Json(*days) : base::Json(nullptr)}});
  return days;
}

base::Status prune_audit_logs(command::AppHandle& app, base::Db& db) {
  auto days = audit_retention_days(app);
  if (!days) return {};
  const int64_t cutoff = base::unix_seconds() - static_cast<int64_t>(*days) * 86400;
  TESS_ASSIGN(auto del, db.prepare("DELETE FROM audit_logs WHERE created_at < ?1"));
  del.bind(1, cutoff);
  return del.run();
}

base::Status write_audit_log(command::AppHandle& app, std::string_view actor, std::string_view action,
                             std::string_view target, const base::Json& detail) {
  TESS_ASSIGN(auto db, open_commercial_db(app));
  const std::string who = actor == "system" ? audit_actor() : std::string(actor);
  const std::string detail_json = base::dump(base::sorted_keys(redact_audit_detail(detail)));
  TESS_ASSIGN(auto ins, db.prepare("INSERT INTO audit_logs (actor, action, target, detail_json, "
                                   "created_at) VALUES (?1, ?2, ?3, ?4, ?5)"));
  ins.bind(1, who).bind(2, action).bind(3, target).bind(4, detail_json).bind(5, base::unix_seconds());
  TESS_TRY(ins.run());
  (void)prune_audit_logs(app, db);
  return {};
}

base::Status write_audit_log(command::Ctx& ctx, std::string_view actor, std::string_view action,
                             std::string_view target, const base::Json& detail) {
  return write_audit_log(ctx.app(), actor, action, target, detail);
}

base::Result<std::vector<AuditLogRecord>> list_audit_logs(command::AppHandle& app,
                                                          const std::optional<std::string>& filter) {
  TESS_ASSIGN(auto db, open_commercial_db(app));
  (void)prune_audit_logs(app, db);
  TESS_ASSIGN(auto q, db.prepare("SELECT id, actor, action, target, detail_json, created_at "
                                 "FROM audit_logs WHERE action LIKE ?1 ORDER BY id DESC"));
  q.bind(1, "%" + filter.value_or("") + "%");
  return base::map_rows(q, [](base::Row& r) {
    return AuditLogRecord{r.integer(0), r.text(1), r.text(2), r.text(3), r.text(4), r.integer(5)};
  });
}

std::string audit_csv(const std::vector<AuditLogRecord>& rows) {
  std::string out = "id,actor,action,target,detail_json,created_at\n";
  for (const auto& r : rows) {
    out += std::to_string(r.id);
    out += ',' + csv_quote(r.actor) + ',' + csv_quote(r.action) + ',' + csv_quote(r.target) + ',' +
           csv_quote(r.detail_json) + ',';
    out += std::to_string(r.created_at);
    out += '\n';
  }
  return out;
}

base::Result<BackupResult> export_audit_csv(command::AppHandle& app, const std::string& output_path) {
  TESS_TRY(base::check_path_bytes(output_path));
  std::filesystem::path path(output_path);
  if (output_path.empty() || !path.is_absolute())
    return base::err("导出路径必须是绝对路径: " + output_path);
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec))
    return base::err("导出路径是一个文件夹: " + output_path);
  TESS_TRY(app.check_user_path(output_path, command::PathUse::Write));
  TESS_ASSIGN(auto rows, list_audit_logs(app, std::nullopt));
  TESS_TRY(command::write_user_file(app, output_path, audit_csv(rows)));
  (void)write_audit_log(app, "system", "audit.exported", "audit_logs",
                        base::Json{{"path", output_path}});
  return BackupResult{true, output_path, {"audit"}, "审计日志已导出"};
}

bool is_front_end_audit_action(std::string_view action) {
  for (auto a : kFrontEndActions)
    if (a == action) return true;
  return false;
}

base::Status record_audit(command::AppHandle& app, const std::string& action, const std::string& target,
                          const base::Json& detail) {
  if (!is_front_end_audit_action(action))
    return base::err("不支持由界面记录的审计动作: " + action);
  return write_audit_log(app, "system", action, target, detail);
}

}  // namespace accounts
