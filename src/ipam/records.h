// Records the IPAM commands read from and answer to the front end. Field
// order is the JSON key order (and the array form's element order).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json.h"
#include "base/record.h"

namespace ipam {

// ---- inputs ----

struct VlanGroupInput {
  std::optional<std::string> id;
  std::string name;
  std::optional<std::string> slug;
  std::optional<std::string> description;
  std::optional<std::string> review_status;
};
TESS_RECORD(VlanGroupInput, "VlanGroupInput", TESS_FIELD(id), TESS_FIELD(name), TESS_FIELD(slug),
            TESS_FIELD(description), TESS_FIELD(review_status))

struct VlanInput {
  std::optional<std::string> id;
  int64_t vlan_id = 0;
  std::string name;
  std::optional<std::string> vlan_group_id;
  std::optional<std::string> description;
  std::optional<std::string> user_note;
  std::optional<std::string> review_status;
};
TESS_RECORD(VlanInput, "VlanInput", TESS_FIELD(id), TESS_FIELD(vlan_id), TESS_FIELD(name),
            TESS_FIELD(vlan_group_id), TESS_FIELD(description), TESS_FIELD(user_note),
            TESS_FIELD(review_status))

struct PrefixInput {
  std::optional<std::string> id;
  std::string prefix_cidr;
  std::optional<std::string> description;
  std::optional<std::string> user_note;
  std::optional<std::string> review_status;
};
TESS_RECORD(PrefixInput, "PrefixInput", TESS_FIELD(id), TESS_FIELD(prefix_cidr),
            TESS_FIELD(description), TESS_FIELD(user_note), TESS_FIELD(review_status))

struct IpRangeInput {
  std::optional<std::string> id;
  std::string start_ip;
  std::string end_ip;
  std::optional<std::string> description;
  std::optional<std::string> review_status;
};
TESS_RECORD(IpRangeInput, "IpRangeInput", TESS_FIELD(id), TESS_FIELD(start_ip),
            TESS_FIELD(end_ip), TESS_FIELD(description), TESS_FIELD(review_status))

struct IpAddressInput {
  std::optional<std::string> id;
  std::string address_cidr;
  std::optional<bool> is_static_binding;
  std::optional<std::string> mac_address;
  std::optional<std::string> learned_interface;
  std::optional<std::string> collector_device_id;
  std::optional<std::string> description;
  std::optional<std::string> user_note;
  std::optional<std::string> status;
  std::optional<std::string> device_id;
  std::optional<std::string> review_status;
};
TESS_RECORD(IpAddressInput, "IpAddressInput", TESS_FIELD(id), TESS_FIELD(address_cidr),
            TESS_FIELD(is_static_binding), TESS_FIELD(mac_address), TESS_FIELD(learned_interface),
            TESS_FIELD(collector_device_id), TESS_FIELD(description), TESS_FIELD(user_note),
            TESS_FIELD(status), TESS_FIELD(device_id), TESS_FIELD(review_status))

struct ReviewStatusUpdateRequest {
  std::string object_type;
  std::vector<std::string> ids;
  std::string review_status;
};
TESS_RECORD(ReviewStatusUpdateRequest, "ReviewStatusUpdateRequest", TESS_FIELD(object_type),
            TESS_FIELD(ids), TESS_FIELD(review_status))

struct IpamTerminalTraceJobCreateRequest {
  std::string query_ip;
};
TESS_RECORD(IpamTerminalTraceJobCreateRequest, "IpamTerminalTraceJobCreateRequest",
            TESS_FIELD(query_ip))

struct IpamTerminalTraceJobUpdateRequest {
  std::string id;
  std::optional<std::string> status;
  std::optional<int64_t> progress_current;
  std::optional<int64_t> progress_total;
  std::optional<std::string> progress_message;
  std::optional<base::Json> result_json;
  std::optional<std::string> error_message;
  std::optional<bool> finished;
};
TESS_RECORD(IpamTerminalTraceJobUpdateRequest, "IpamTerminalTraceJobUpdateRequest",
            TESS_FIELD(id), TESS_FIELD(status), TESS_FIELD(progress_current),
            TESS_FIELD(progress_total), TESS_FIELD(progress_message), TESS_FIELD(result_json),
            TESS_FIELD(error_message), TESS_FIELD(finished))

// An inventory device's address, for scans and synchronisation.
struct DeviceLink {
  std::string id;
  std::string ip;
};
TESS_RECORD(DeviceLink, "DeviceLink", TESS_FIELD(id), TESS_FIELD(ip))

// ---- views ----

struct VlanGroupView {
  std::string id;
  std::string name;
  std::optional<std::string> slug;
  std::optional<std::string> description;
  std::string source_status;
  std::string review_status;
  std::optional<std::string> last_seen_at;
  std::string created_at;
  std::string updated_at;
};
TESS_RECORD(VlanGroupView, "VlanGroupView", TESS_FIELD(id), TESS_FIELD(name), TESS_FIELD(slug),
            TESS_FIELD(description), TESS_FIELD(source_status), TESS_FIELD(review_status),
            TESS_FIELD(last_seen_at), TESS_FIELD(created_at), TESS_FIELD(updated_at))

struct VlanView {
  std::string id;
  int64_t vlan_id = 0;
  std::string name;
  std::optional<std::string> vlan_group_id;
  std::optional<std::string> vlan_group_name;
  std::optional<std::string> description;
  std::optional<std::string> user_note;
  std::string source_status;
  std::string review_status;
  std::optional<std::string> last_seen_at;
  std::string created_at;
  std::string updated_at;
};
TESS_RECORD(VlanView, "VlanView", TESS_FIELD(id), TESS_FIELD(vlan_id), TESS_FIELD(name),
            TESS_FIELD(vlan_group_id), TESS_FIELD(vlan_group_name), TESS_FIELD(description),
            TESS_FIELD(user_note), TESS_FIELD(source_status), TESS_FIELD(review_status),
            TESS_FIELD(last_seen_at), TESS_FIELD(created_at), TESS_FIELD(updated_at))

struct PrefixView {
  std::string id;
  std::string prefix_cidr;
  int64_t family = 0;
  std::optional<std::string> description;
  std::optional<std::string> user_note;
  std::string source_status;
  std::string review_status;
  std::optional<std::string> last_seen_at;
  std::string created_at;
  std::string updated_at;
  uint64_t total_addresses = 0;
  uint64_t used_addresses = 0;
  double utilization_percent = 0;
  uint64_t ip_count = 0;
  uint64_t child_prefix_count = 0;
  uint64_t range_count = 0;
};
TESS_RECORD(PrefixView, "PrefixView", TESS_FIELD(id), TESS_FIELD(prefix_cidr), TESS_FIELD(family),
            TESS_FIELD(description), TESS_FIELD(user_note), TESS_FIELD(source_status),
            TESS_FIELD(review_status), TESS_FIELD(last_seen_at), TESS_FIELD(created_at),
            TESS_FIELD(updated_at), TESS_FIELD(total_addresses), TESS_FIELD(used_addresses),
            TESS_FIELD(utilization_percent), TESS_FIELD(ip_count), TESS_FIELD(child_prefix_count),
            TESS_FIELD(range_count))

struct IpAddressView {
  std::string id;
  std::string address_cidr;
  std::string host_ip;
  bool is_static_binding = false;
  std::optional<std::string> mac_address;
  std::optional<std::string> learned_interface;
  std::optional<std::string> collector_device_id;
  std::optional<std::string> description;
  std::optional<std::string> user_note;
  std::optional<std::string> status;
  std::optional<std::string> device_id;
  std::string source_status;
  std::string review_status;
  std::optional<std::string> discovered_by;
  std::optional<std::string> last_seen_at;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> prefix_cidr;
};
TESS_RECORD(IpAddressView, "IpAddressView", TESS_FIELD(id), TESS_FIELD(address_cidr),
            TESS_FIELD(host_ip), TESS_FIELD(is_static_binding), TESS_FIELD(mac_address),
            TESS_FIELD(learned_interface), TESS_FIELD(collector_device_id),
            TESS_FIELD(description), TESS_FIELD(user_note), TESS_FIELD(status),
            TESS_FIELD(device_id), TESS_FIELD(source_status), TESS_FIELD(review_status),
            TESS_FIELD(discovered_by), TESS_FIELD(last_seen_at), TESS_FIELD(created_at),
            TESS_FIELD(updated_at), TESS_FIELD(prefix_cidr))

struct IpRangeView {
  std::string id;
  std::string start_ip;
  std::string end_ip;
  std::optional<std::string> description;
  std::string source_status;
  std::string review_status;
  std::optional<std::string> last_seen_at;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> prefix_cidr;
  uint64_t size = 0;
};
TESS_RECORD(IpRangeView, "IpRangeView", TESS_FIELD(id), TESS_FIELD(start_ip), TESS_FIELD(end_ip),
            TESS_FIELD(description), TESS_FIELD(source_status), TESS_FIELD(review_status),
            TESS_FIELD(last_seen_at), TESS_FIELD(created_at), TESS_FIELD(updated_at),
            TESS_FIELD(prefix_cidr), TESS_FIELD(size))

struct ExternalRefView {
  std::string id;
  std::string source_name;
  std::string external_type;
  std::string external_id;
  std::optional<std::string> fingerprint;
  std::optional<base::Json> raw_payload;
  std::string updated_at;
};
TESS_RECORD(ExternalRefView, "ExternalRefView", TESS_FIELD(id), TESS_FIELD(source_name),
            TESS_FIELD(external_type), TESS_FIELD(external_id), TESS_FIELD(fingerprint),
            TESS_FIELD(raw_payload), TESS_FIELD(updated_at))

struct VlanGroupDetail {
  VlanGroupView group;
  std::vector<ExternalRefView> external_refs;
};
TESS_RECORD(VlanGroupDetail, "VlanGroupDetail", TESS_FIELD(group), TESS_FIELD(external_refs))

struct VlanDetail {
  VlanView vlan;
  std::vector<ExternalRefView> external_refs;
};
TESS_RECORD(VlanDetail, "VlanDetail", TESS_FIELD(vlan), TESS_FIELD(external_refs))

struct PrefixDetail {
  PrefixView prefix;
  std::vector<ExternalRefView> external_refs;
};
TESS_RECORD(PrefixDetail, "PrefixDetail", TESS_FIELD(prefix), TESS_FIELD(external_refs))

struct IpAddressDetail {
  IpAddressView ip;
  std::vector<ExternalRefView> external_refs;
};
TESS_RECORD(IpAddressDetail, "IpAddressDetail", TESS_FIELD(ip), TESS_FIELD(external_refs))

struct IpRangeDetail {
  IpRangeView range;
  std::vector<ExternalRefView> external_refs;
};
TESS_RECORD(IpRangeDetail, "IpRangeDetail", TESS_FIELD(range), TESS_FIELD(external_refs))

struct TerminalTraceJob {
  std::string id;
  std::string query_ip;
  std::string status;
  int64_t progress_current = 0;
  int64_t progress_total = 0;
  std::optional<std::string> progress_message;
  std::optional<base::Json> result_json;
  std::optional<std::string> error_message;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> finished_at;
};
TESS_RECORD(TerminalTraceJob, "TerminalTraceJob", TESS_FIELD(id), TESS_FIELD(query_ip),
            TESS_FIELD(status), TESS_FIELD(progress_current), TESS_FIELD(progress_total),
            TESS_FIELD(progress_message), TESS_FIELD(result_json), TESS_FIELD(error_message),
            TESS_FIELD(created_at), TESS_FIELD(updated_at), TESS_FIELD(finished_at))

struct IpamOverview {
  uint64_t vlan_groups = 0;
  uint64_t vlans = 0;
  uint64_t prefixes = 0;
  uint64_t ip_addresses = 0;
  uint64_t ip_ranges = 0;
  uint64_t pending_reviews = 0;
  std::optional<std::string> last_sync_status;
  std::optional<std::string> last_sync_at;
};
TESS_RECORD(IpamOverview, "IpamOverview", TESS_FIELD(vlan_groups), TESS_FIELD(vlans),
            TESS_FIELD(prefixes), TESS_FIELD(ip_addresses), TESS_FIELD(ip_ranges),
            TESS_FIELD(pending_reviews), TESS_FIELD(last_sync_status), TESS_FIELD(last_sync_at))

struct ReviewStatusUpdateResult {
  uint64_t updated = 0;
};
TESS_RECORD(ReviewStatusUpdateResult, "ReviewStatusUpdateResult", TESS_FIELD(updated))

// The object kinds a write-back asks for.
enum class IpamWritebackObjectType { VlanGroups, Vlans, Prefixes, IpAddresses };
TESS_ENUM(IpamWritebackObjectType, "IpamWritebackObjectType",
          {IpamWritebackObjectType::VlanGroups, "vlan_groups"},
          {IpamWritebackObjectType::Vlans, "vlans"},
          {IpamWritebackObjectType::Prefixes, "prefixes"},
          {IpamWritebackObjectType::IpAddresses, "ip_addresses"})

// One local object of a write-back kind; the alternative names the kind.
using IpamLocalObject = std::variant<VlanGroupDetail, VlanDetail, PrefixDetail, IpAddressDetail>;

}  // namespace ipam
