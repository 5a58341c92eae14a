// The records of the accounts commands, with their JSON keys.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/record.h"

namespace accounts {

struct UserRecord {
  std::string id;
  std::string username;
  std::string display_name;
  std::string role_id;
  bool enabled = true;
  int64_t created_at = 0;
  int64_t updated_at = 0;
};
TESS_RECORD(UserRecord, "UserRecord", TESS_FIELD(id), TESS_FIELD(username), TESS_FIELD(display_name),
            TESS_FIELD(role_id), TESS_FIELD(enabled), TESS_FIELD(created_at), TESS_FIELD(updated_at))

struct RoleRecord {
  std::string id;
  std::string name;
  std::string description;
  std::vector<std::string> permissions;
  bool builtin = false;
  int64_t created_at = 0;
  int64_t updated_at = 0;
};
TESS_RECORD(RoleRecord, "RoleRecord", TESS_FIELD(id), TESS_FIELD(name), TESS_FIELD(description),
            TESS_FIELD(permissions), TESS_FIELD(builtin), TESS_FIELD(created_at),
            TESS_FIELD(updated_at))

struct AuditLogRecord {
  int64_t id = 0;
  std::string actor;
  std::string action;
  std::string target;
  std::string detail_json;
  int64_t created_at = 0;
};
TESS_RECORD(AuditLogRecord, "AuditLogRecord", TESS_FIELD(id), TESS_FIELD(actor), TESS_FIELD(action),
            TESS_FIELD(target), TESS_FIELD(detail_json), TESS_FIELD(created_at))

struct BackupResult {
  bool ok = false;
  std::string path;
  std::vector<std::string> sections;
  std::string message;
};
TESS_RECORD(BackupResult, "BackupResult", TESS_FIELD(ok), TESS_FIELD(path), TESS_FIELD(sections),
            TESS_FIELD(message))

// An import's result: the BackupResult members and the sections the archive
// held and the import wrote back (the page says what a restore of roles
// leaves out).
struct BackupImportResult {
  bool ok = false;
  std::string path;
  std::vector<std::string> sections;
  std::string message;
  std::vector<std::string> restored;
};
TESS_RECORD(BackupImportResult, "BackupImportResult", TESS_FIELD(ok), TESS_FIELD(path), TESS_FIELD(sections),
            TESS_FIELD(message), TESS_FIELD(restored))

struct UpsertUserRequest {
  std::optional<std::string> id;
  std::string username;
  std::optional<std::string> display_name;
  std::string role_id;
  bool enabled = true;
  std::optional<std::string> password;
  std::optional<std::string> current_password;
};
TESS_RECORD(UpsertUserRequest, "UpsertUserRequest", TESS_FIELD(id), TESS_FIELD(username),
            TESS_FIELD_AS(display_name, "displayName"), TESS_FIELD_AS(role_id, "roleId"),
            TESS_FIELD(enabled), TESS_FIELD(password),
            TESS_FIELD_AS(current_password, "currentPassword"))

struct UpsertRoleRequest {
  std::optional<std::string> id;
  std::string name;
  std::optional<std::string> description;
  std::vector<std::string> permissions;
};
TESS_RECORD(UpsertRoleRequest, "UpsertRoleRequest", TESS_FIELD(id), TESS_FIELD(name),
            TESS_FIELD(description), TESS_FIELD(permissions))

struct RecoveryCodeStatus {
  std::string user_id;
  int64_t unused_count = 0;
};
TESS_RECORD(RecoveryCodeStatus, "RecoveryCodeStatus", TESS_FIELD_AS(user_id, "userId"),
            TESS_FIELD_AS(unused_count, "unusedCount"))

struct RecoveryPasswordResetRequest {
  std::string username;
  std::string recovery_code;
  std::string new_password;
};
TESS_RECORD(RecoveryPasswordResetRequest, "RecoveryPasswordResetRequest", TESS_FIELD(username),
            TESS_FIELD_AS(recovery_code, "recoveryCode"), TESS_FIELD_AS(new_password, "newPassword"))

}  // namespace accounts
