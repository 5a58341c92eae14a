// Writing approved local IPAM objects back to NetBox or phpIPAM: the plan
// that matches each selected object with a remote one (stored reference,
// else natural key) and says what would happen, and the execution that
// creates or updates the remote objects one after another and records their
// external references. The plan writes nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/record.h"
#include "base/result.h"
#include "base/sqlite.h"
#include "ipam/records.h"
#include "ipam/sources.h"

namespace command {
class AppHandle;
}

namespace ipam {

enum class IpamWritebackTarget { NetBox, PhpIpam };
TESS_ENUM(IpamWritebackTarget, "IpamWritebackTarget", {IpamWritebackTarget::NetBox, "netbox"},
          {IpamWritebackTarget::PhpIpam, "phpipam"})

enum class IpamWritebackStatus {
  ReadyUpdate,
  ReadyCreate,
  SkipMissingDefinition,
  SkipAmbiguousMatch,
  SkipUnsupported,
  Error,
  SkipUnchanged,
};
TESS_ENUM(IpamWritebackStatus, "IpamWritebackStatus", {IpamWritebackStatus::ReadyUpdate, "ready_update"},
          {IpamWritebackStatus::ReadyCreate, "ready_create"},
          {IpamWritebackStatus::SkipMissingDefinition, "skip_missing_definition"},
          {IpamWritebackStatus::SkipAmbiguousMatch, "skip_ambiguous_match"},
          {IpamWritebackStatus::SkipUnsupported, "skip_unsupported"}, {IpamWritebackStatus::Error, "error"},
          {IpamWritebackStatus::SkipUnchanged, "skip_unchanged"})

// The requests of the preview and of the execution: the same keys, two
// records, so a request that cannot be read is named for its command.
struct IpamWritebackPreviewRequest {
  IpamWritebackTarget target = IpamWritebackTarget::NetBox;
  IpamWritebackObjectType object_type = IpamWritebackObjectType::VlanGroups;
  std::vector<std::string> local_ids;
  bool allow_create_unmatched = false;
  std::optional<IpamSourceConfig> config;
};
TESS_RECORD(IpamWritebackPreviewRequest, "IpamWritebackPreviewRequest", TESS_FIELD(target), TESS_FIELD(object_type),
            TESS_FIELD_DEFAULT(local_ids), TESS_FIELD_DEFAULT(allow_create_unmatched), TESS_FIELD_DEFAULT(config))

struct IpamWritebackExecuteRequest {
  IpamWritebackTarget target = IpamWritebackTarget::NetBox;
  IpamWritebackObjectType object_type = IpamWritebackObjectType::VlanGroups;
  std::vector<std::string> local_ids;
  bool allow_create_unmatched = false;
  std::optional<IpamSourceConfig> config;
};
TESS_RECORD(IpamWritebackExecuteRequest, "IpamWritebackExecuteRequest", TESS_FIELD(target), TESS_FIELD(object_type),
            TESS_FIELD_DEFAULT(local_ids), TESS_FIELD_DEFAULT(allow_create_unmatched), TESS_FIELD_DEFAULT(config))

struct IpamWritebackPreviewItem {
  std::string local_id;
  std::string title;
  IpamWritebackStatus status = IpamWritebackStatus::Error;
  std::optional<std::string> remote_id;
  std::optional<std::string> remote_display;
  std::optional<std::string> match_source;
  std::string natural_key;
  std::vector<std::string> missing_definitions;
  std::vector<std::string> messages;
};
TESS_RECORD(IpamWritebackPreviewItem, "IpamWritebackPreviewItem", TESS_FIELD(local_id), TESS_FIELD(title),
            TESS_FIELD(status), TESS_FIELD(remote_id), TESS_FIELD(remote_display), TESS_FIELD(match_source),
            TESS_FIELD(natural_key), TESS_FIELD(missing_definitions), TESS_FIELD(messages))

struct IpamWritebackPreviewResult {
  IpamWritebackTarget target = IpamWritebackTarget::NetBox;
  IpamWritebackObjectType object_type = IpamWritebackObjectType::VlanGroups;
  uint64_t total = 0;
  uint64_t ready_update = 0;
  uint64_t ready_create = 0;
  uint64_t skipped = 0;
  uint64_t failed = 0;
  std::vector<IpamWritebackPreviewItem> items;
};
TESS_RECORD(IpamWritebackPreviewResult, "IpamWritebackPreviewResult", TESS_FIELD(target),
            TESS_FIELD(object_type), TESS_FIELD(total), TESS_FIELD(ready_update), TESS_FIELD(ready_create),
            TESS_FIELD(skipped), TESS_FIELD(failed), TESS_FIELD(items))

struct IpamWritebackExecuteItem {
  std::string local_id;
  std::string title;
  std::string action;
  std::optional<std::string> remote_id;
  std::vector<std::string> messages;
};
TESS_RECORD(IpamWritebackExecuteItem, "IpamWritebackExecuteItem", TESS_FIELD(local_id), TESS_FIELD(title),
            TESS_FIELD(action), TESS_FIELD(remote_id), TESS_FIELD(messages))

struct IpamWritebackExecuteResult {
  bool success = true;
  uint64_t created = 0;
  uint64_t updated = 0;
  uint64_t skipped = 0;
  uint64_t failed = 0;
  std::vector<IpamWritebackExecuteItem> items;
  std::vector<std::string> messages;
};
TESS_RECORD(IpamWritebackExecuteResult, "IpamWritebackExecuteResult", TESS_FIELD(success),
            TESS_FIELD(created), TESS_FIELD(updated), TESS_FIELD(skipped), TESS_FIELD(failed), TESS_FIELD(items),
            TESS_FIELD(messages))

// ---- matching (pure) ----

// The identifier a remote object of the kind is known by: NetBox `id`;
// phpIPAM by kind (VLANs may get a "synthetic:" one).
std::optional<std::string> writeback_remote_id(IpamWritebackTarget target, IpamWritebackObjectType kind,
                                               const base::Json& object);
// Synthetic phpIPAM VLAN identifiers match but are never sent or recorded.
bool is_synthetic_id(std::string_view id);
// The first object whose identifier equals `id` byte for byte.
const base::Json* find_remote_by_external_id(IpamWritebackTarget target, IpamWritebackObjectType kind,
                                             const std::vector<base::Json>& list, std::string_view id);
// Group look-ups by name (trimmed, ASCII letter case ignored); objects without
// an identifier are passed over.
std::optional<std::string> find_netbox_group_id(const std::vector<base::Json>& groups, std::string_view name);
std::optional<std::string> find_phpipam_domain_id(const std::vector<base::Json>& domains, std::string_view name);
// The first non-folder subnet whose subnet/mask normalise to exactly `cidr`.
std::optional<std::string> find_phpipam_parent_subnet_id(const std::vector<base::Json>& subnets,
                                                         std::string_view cidr);
// Every remote object of the kind's list that matches the local object by
// its natural key (`groups`: the remote VLAN groups / L2 domains).
std::vector<base::Json> find_remote_match(IpamWritebackTarget target, IpamWritebackObjectType kind,
                                          const IpamLocalObject& local, const std::vector<base::Json>& list,
                                          const std::vector<base::Json>& groups);
std::vector<std::string> netbox_prefix_missing_fields(const base::Json& options);
std::vector<std::string> netbox_ip_missing_fields(const IpAddressView& address, const base::Json& options);

// Whether a write of `body` to `remote` (the matched object) would change
// nothing: every member sent already has that value remotely (a missing,
// null or empty value counting as none; references by their id, NetBox
// choices by their value, addresses normalised). An update's `id` is not a
// field.
bool writeback_body_unchanged(IpamWritebackTarget target, const base::Json& body, const base::Json& remote);

// ---- payloads (pure) ----

// Compact JSON, keys sorted; nothing when `local` is of another kind.
std::optional<std::string> writeback_fingerprint(IpamWritebackTarget target, IpamWritebackObjectType kind,
                                                 const IpamLocalObject& local, std::string_view remote_id);
base::Json writeback_raw_payload(const base::Json& answer, std::string_view remote_id);
std::optional<std::string> netbox_ip_status(const std::optional<std::string>& status);
std::optional<int64_t> parse_status_tag_id(const std::optional<std::string>& status);
// A remote id as one path segment: [A-Za-z0-9_-] only, else an error.
base::Result<std::string> remote_id_path_segment(std::string_view id);

// ---- plan and execution ----

// The plan's first step: one item per id, titled, with the approval and
// conflict rules applied; undecided items have status Error and no message.
struct WritebackEntry {
  IpamWritebackPreviewItem item;
  std::optional<IpamLocalObject> local;
  bool decided = false;
};
base::Result<std::vector<WritebackEntry>> build_writeback_entries(base::Db& db, IpamWritebackObjectType kind,
                                                                  const std::vector<std::string>& local_ids);

// The request's config, else the stored one when its credentials can be
// used; stored front-end ciphertext is refused, never sent.
base::Result<IpamSourceConfig> writeback_source_config(command::AppHandle& app,
                                                       const std::optional<IpamSourceConfig>& given,
                                                       IpamWritebackTarget target);

// ---- links and connection test ----

// A local object's recorded link to an object of an outside system.
struct IpamExternalLink {
  std::string local_id;
  std::string source_name;
  std::string external_id;
};
TESS_RECORD(IpamExternalLink, "IpamExternalLink", TESS_FIELD(local_id), TESS_FIELD(source_name),
            TESS_FIELD(external_id))

// Every recorded link of the kind's local objects, by local id then source.
base::Result<std::vector<IpamExternalLink>> list_external_links(base::Db& db, IpamWritebackObjectType kind);

struct IpamSourceTestResult {
  bool success = false;
  std::string message;
};
TESS_RECORD(IpamSourceTestResult, "IpamSourceTestResult", TESS_FIELD(success), TESS_FIELD(message))

// Reads one page of the source's prefixes (phpIPAM: subnets) with the given
// settings, enabled or not, logging in first where the mode asks for it.
// An unusable setting or an unreachable or refusing source is a result
// with `success` false and the reason.
IpamSourceTestResult test_ipam_source(IpamWritebackTarget source, const IpamSourceConfig& config);

base::Result<IpamWritebackPreviewResult> plan_ipam_writeback(command::AppHandle& app,
                                                             const IpamWritebackPreviewRequest& request);
base::Result<IpamWritebackExecuteResult> execute_ipam_writeback(command::AppHandle& app,
                                                                const IpamWritebackExecuteRequest& request);

}  // namespace ipam
