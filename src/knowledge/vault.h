// The Markdown vault: its configuration row, the scan for indexable files,
// reading one file into text, fingerprints, path forms, the folder list of
// indexed notes, and exporting answers as notes into the output folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/record.h"
#include "base/result.h"
#include "base/sqlite.h"
#include "knowledge/store.h"

namespace knowledge {

TESS_RECORD(KnowledgeSourceSettings, "KnowledgeSourceSettings", TESS_FIELD_AS(source_type, "sourceType"),
            TESS_FIELD_AS(vault_root, "vaultRoot"), TESS_FIELD_AS(output_dir, "outputDir"),
            TESS_FIELD_AS(last_sync_at, "lastSyncAt"))

// The array form is `vaultRoot` and `outputDir`; `checkOnly` is an object member only.
struct SetObsidianVaultConfigRequest {
  std::string vault_root;
  std::optional<std::string> output_dir;
  // Checks the folder as a save would and answers what would be saved, saving nothing.
  bool check_only = false;
};
TESS_RECORD(SetObsidianVaultConfigRequest, "SetObsidianVaultConfigRequest", TESS_FIELD_AS(vault_root, "vaultRoot"),
            TESS_FIELD_AS(output_dir, "outputDir"), TESS_FIELD_OBJECT_ONLY_AS(check_only, "checkOnly"))

struct ExportMarkdownRequest {
  std::string title;
  std::string body;
  std::string export_type;
  std::optional<bool> create_output_dir_if_missing;
};
TESS_RECORD(ExportMarkdownRequest, "ExportMarkdownRequest", TESS_FIELD_AS(title, "title"),
            TESS_FIELD_AS(body, "body"), TESS_FIELD_AS(export_type, "exportType"),
            TESS_FIELD_DEFAULT_AS(create_output_dir_if_missing, "createOutputDirIfMissing"))

struct ObsidianExportResult {
  std::string absolute_path;
  std::string relative_path;
};
TESS_RECORD(ObsidianExportResult, "ObsidianExportResult", TESS_FIELD_AS(absolute_path, "absolutePath"),
            TESS_FIELD_AS(relative_path, "relativePath"))

struct ObsidianOutputDirectoryStatus {
  std::string output_dir;
  std::string absolute_path;
  bool exists = false;
};
TESS_RECORD(ObsidianOutputDirectoryStatus, "ObsidianOutputDirectoryStatus", TESS_FIELD_AS(output_dir, "outputDir"),
            TESS_FIELD_AS(absolute_path, "absolutePath"), TESS_FIELD_AS(exists, "exists"))

struct ObsidianDirectory {
  std::string path;
  uint64_t depth = 0;
  uint64_t note_count = 0;
};
TESS_RECORD(ObsidianDirectory, "ObsidianDirectory", TESS_FIELD_AS(path, "path"), TESS_FIELD_AS(depth, "depth"),
            TESS_FIELD_AS(note_count, "noteCount"))

struct VaultFile {
  std::filesystem::path absolute_path;
  std::string relative_path;
  std::string extension;
};

struct VaultNoteContent {
  std::optional<uint64_t> page_count;
  std::string text;
  std::optional<std::string> warning;
  bool table_like = false;
  bool suspected_scanned = false;
};

inline constexpr const char* kRootFolderName = "根目录";
inline constexpr const char* kDefaultOutputDir = "Tessaline Outputs";

base::Result<KnowledgeSourceSettings> set_obsidian_vault_config_impl(base::Db& db,
                                                                     const SetObsidianVaultConfigRequest& request);
base::Result<std::vector<ObsidianDirectory>> list_obsidian_directories_impl(base::Db& db);
base::Status write_vault_settings(base::Db& db, const KnowledgeSourceSettings& settings);

// Refuses an output folder that is absolute or holds "." or ".." parts.
base::Status check_output_dir(std::string_view output_dir);
// The output folder under the vault root; refused when it would lie outside
// the vault (also through links).
base::Result<std::filesystem::path> resolve_output_dir(const KnowledgeSourceSettings& settings);

base::Result<ObsidianExportResult> export_markdown(const KnowledgeSourceSettings& settings,
                                                   const ExportMarkdownRequest& request);
base::Result<ObsidianOutputDirectoryStatus> output_directory_status(const KnowledgeSourceSettings& settings);
// "OSPF 邻居 诊断 R1R2" from "OSPF 邻居 / 诊断: R1↔R2?"; "Tessaline Export" when nothing stays.
std::string export_file_name_part(std::string_view title);

base::Status scan_vault_files(const std::filesystem::path& vault_root, const std::filesystem::path& dir,
                              std::string_view output_dir, std::vector<VaultFile>& files);
// With `real_root` (the vault's real path) the note is opened first and read
// only when what was opened lies inside it and outside the data folder.
base::Result<VaultNoteContent> read_vault_note(const std::filesystem::path& absolute_path,
                                               std::string_view extension,
                                               const std::filesystem::path& real_root = {});
// The vault folder with its links resolved; refused inside the data folder.
base::Result<std::filesystem::path> real_vault_root(const std::filesystem::path& root);
// Front matter dropped and wiki links replaced by their display text.
std::string markdown_note_text(std::string text);

std::string content_hash_hex(std::string_view text);
std::string normalize_vault_path(std::string_view text);
std::string path_to_slash_string(const std::filesystem::path& path);
std::string vault_parent_folder(std::string_view relative_path);
std::unordered_map<std::string, ObsidianIndexEntry> index_by_relative_path(std::vector<ObsidianIndexEntry> entries);

// RFC 3339 in UTC: fraction in 0, 3, 6 or 9 digits, offset "+00:00".
std::string rfc3339_utc_now();

}  // namespace knowledge
