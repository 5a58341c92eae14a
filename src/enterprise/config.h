// enterprise-mode.json: the path, the loader, the saver, the version stamp,
// and the one locked read-change-write that every writer in the core uses.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "enterprise/records.h"

namespace command {
class AppHandle;
struct StoreWrite;
}

namespace enterprise {

inline constexpr const char* kConfigFileName = "enterprise-mode.json";

base::Result<std::filesystem::path> enterprise_config_path(command::AppHandle& app);

// A fresh copy from the file: the default configuration when there is no
// file, no record or an undecodable one (the cause is logged); an error text
// when the file cannot be read or is not one JSON document.
base::Result<EnterpriseModeConfig> load_enterprise_config(command::AppHandle& app);
// The same, shared and read-only: a copy is made only while the file changes.
base::Result<std::shared_ptr<const EnterpriseModeConfig>> load_enterprise_config_shared(command::AppHandle& app);

// Writes the record under the lock, merged into the file's present content:
// top-level members and record members the core does not know are kept.
// Atomic (temporary file, rename); the store plug-in forgets its copy.
base::Status save_enterprise_config(command::AppHandle& app, const EnterpriseModeConfig& config);

// The children's keys by node id (raw bytes; agreed at pairing), in a file of
// the core's own beside the configuration (the page never reads or writes it).
inline constexpr const char* kSecretsFileName = "enterprise-node-secrets.json";
struct NodeSecrets {
  struct Keys {
    std::string auth;
    std::string seal;
  };
  std::map<std::string, Keys> keys_by_node_id;
  bool changed = false;
};
base::Result<NodeSecrets> load_node_secrets(command::AppHandle& app);
base::Result<std::shared_ptr<const NodeSecrets>> load_node_secrets_shared(command::AppHandle& app);

// Loads, lets `change` edit the copies and saves them, all under the one
// lock, so no other core writer comes between. `change` answers whether to
// save the configuration; the secrets are saved (first) when marked changed
// (and are left untouched unless so marked). The copies are the kept ones,
// edited in place: an edit that is not saved is dropped with them.
base::Status update_enterprise_config(
    command::AppHandle& app, const std::function<bool(EnterpriseModeConfig&, NodeSecrets&)>& change);

// The members of the record that only the core changes: who is trusted
// (nodes, codes, approvals) and what this installation is. On a master its
// policies and their version too (changed by the console's commands).
bool is_core_member(const EnterpriseModeConfig& stored, std::string_view member);

// One write of the page through the store plug-in, under the same lock as
// update_enterprise_config: the page's members from the page, the core's
// from the file. A write that would change a core member, or leave a record
// the core cannot read, is refused. Answers the file's content after it.
base::Result<base::Json> write_from_page(command::AppHandle& app, const command::StoreWrite& change);

// What a session without the right to manage the enterprise settings is
// shown of the file: every pairing code, a child's own pairing code and node secret and any
// offline password hash an earlier build kept there read as kMaskedSecret
// (empty ones stay empty). A page write that sends the mask
// back keeps the stored value (write_from_page).
inline constexpr const char* kMaskedSecret = "***";
base::Json masked_config_secrets(base::Json file);

// The refusal of a page write that changes a core member.
std::string core_member_refusal(std::string_view member);

// policyVersion = "master-<unix milliseconds>".
void stamp_policy_version(EnterpriseModeConfig& config);

// The indented, key-sorted text of a record as a save writes it.
std::string config_file_text(const EnterpriseModeConfig& config);

}  // namespace enterprise
