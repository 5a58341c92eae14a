// Encrypted backups of the settings files and the roles: the archive (a ZIP
// with the one entry "backup.json.enc"), its envelope (PBKDF2-HMAC-SHA256,
// AES-256-GCM) and the export and import commands.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/backup_rules.h"
#include "accounts/records.h"
#include "base/json.h"
#include "base/result.h"

namespace command {
class AppHandle;
}

namespace accounts {

inline constexpr int kBackupIterations = 100000;
inline constexpr const char* kBackupEntry = "backup.json.enc";
// Largest archive file read, and largest envelope inflated from it.
inline constexpr size_t kMaxBackupBytes = size_t{256} << 20;
// Largest tree the decrypted payload may grow into while it is read: with
// the plain text beside it, an import stays under 1 GiB.
inline constexpr size_t kMaxBackupTreeBytes = size_t{640} << 20;

struct BackupExportRequest {
  std::string output_path;
  std::string password;
  std::vector<std::string> sections;
};
TESS_RECORD(BackupExportRequest, "BackupExportRequest", TESS_FIELD_AS(output_path, "outputPath"),
            TESS_FIELD(password), TESS_FIELD(sections))

struct BackupImportRequest {
  std::string input_path;
  std::string password;
  std::vector<std::string> sections;
  std::string strategy;
};
TESS_RECORD(BackupImportRequest, "BackupImportRequest", TESS_FIELD_AS(input_path, "inputPath"),
            TESS_FIELD(password), TESS_FIELD(sections), TESS_FIELD(strategy))

// The 32-byte key: PBKDF2-HMAC-SHA256 over the password's bytes, 100000 rounds.
std::string derive_backup_key(std::string_view password, std::string_view salt);
base::Result<base::Json> encrypt_backup_envelope(std::string_view password, std::string_view payload);
// The archive's bytes: one deflated entry, UTC time stamp, Unix mode 0644.
base::Result<std::string> write_backup_zip(const base::Json& envelope);
base::Result<base::Json> read_backup_archive(const std::filesystem::path& path);
base::Result<std::string> decrypt_backup_envelope(const base::Json& envelope, std::string_view password);
// The payload's object `data`, or why the plaintext is no payload.
base::Result<base::Json> backup_payload_data(std::string_view plaintext);

// "2026-03-05T10:00:00.120+00:00": fraction only when not zero, 3, 6 or 9 digits.
std::string backup_timestamp(int64_t unix_nanos);

// The file of a file section; none for users_roles and unknown names.
std::optional<std::string> backup_section_file(std::string_view section);
// The current devices.json document with the backup's devices appended
// where their id (or, lacking one, ip) is new; `current` none when the file
// is missing or unreadable.
base::Result<base::Json> merge_devices_json(const std::optional<base::Json>& current, const base::Json& backup);

base::Result<BackupResult> export_backup(command::AppHandle& app, const BackupExportRequest& request);
base::Result<BackupImportResult> import_backup(command::AppHandle& app, const BackupImportRequest& request);

}  // namespace accounts
