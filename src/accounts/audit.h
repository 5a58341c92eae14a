// The audit log: the writer (see guard.h), masking, retention, listing and
// the CSV export.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/guard.h"
#include "accounts/records.h"
#include "base/sqlite.h"

namespace accounts {

// The logged-in user's name, or "system".
std::string audit_actor();
// Members whose key names a secret become "***", at any depth.
base::Json redact_audit_detail(const base::Json& detail);
// Deletes rows older than the retention setting (none set: nothing).
base::Status prune_audit_logs(command::AppHandle& app, base::Db& db);

// The retention in days from audit-settings.json in the data folder
// ({"audit_retention_days": N}); nothing when absent or unreadable.
std::optional<uint32_t> audit_retention_days(command::AppHandle& app);
// Sets the retention (nothing: keep every row) and records the change; the
// command's permission is checked by the dispatcher. Answers the new value.
base::Result<std::optional<uint32_t>> set_audit_retention_days(command::AppHandle& app, std::optional<uint32_t> days);

base::Result<std::vector<AuditLogRecord>> list_audit_logs(command::AppHandle& app,
                                                          const std::optional<std::string>& filter);
std::string audit_csv(const std::vector<AuditLogRecord>& rows);
base::Result<BackupResult> export_audit_csv(command::AppHandle& app, const std::string& output_path);
// The front end's own entries: any logged-in user, known action names only.
base::Status record_audit(command::AppHandle& app, const std::string& action, const std::string& target,
                          const base::Json& detail);
bool is_front_end_audit_action(std::string_view action);

}  // namespace accounts
