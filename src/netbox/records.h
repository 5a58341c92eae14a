// NetBox's DCIM answers as typed records, and the flat records the device
// page receives. Reading rules live in decode.h; every field of a NetBox
// record is optional unless noted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"

namespace netbox {

using OptId = std::optional<int64_t>;
using OptText = std::optional<std::string>;

// ---- nested objects of a device ----

struct Site {
  OptId id;
  OptText url;
  OptText display;
  std::string name;  // empty when not sent; null is an error
  OptText slug;
};

struct Manufacturer {
  OptId id;
  OptText url;
  OptText display;
  std::string name;
  OptText slug;
};

struct Role {
  OptId id;
  OptText url;
  OptText display;
  OptText name;
  OptText slug;
};

struct DeviceType {
  OptId id;
  OptText url;
  OptText display;
  std::optional<Manufacturer> manufacturer;
  std::string model;
  OptText slug;
};

struct Rack {
  OptId id;
  OptText url;
  OptText display;
  std::string name;
};

// Location, Tenant, Platform, Cluster, ParentDevice, VirtualChassis and
// ConfigTemplate share one shape; the tag gives each its own type and name.
template <class Kind>
struct NamedObject {
  OptId id;
  OptText url;
  OptText display;
  OptText name;
};
struct LocationTag { static constexpr std::string_view name = "Location"; };
struct TenantTag { static constexpr std::string_view name = "Tenant"; };
struct PlatformTag { static constexpr std::string_view name = "Platform"; };
struct ClusterTag { static constexpr std::string_view name = "Cluster"; };
struct ParentDeviceTag { static constexpr std::string_view name = "ParentDevice"; };
struct VirtualChassisTag { static constexpr std::string_view name = "VirtualChassis"; };
struct ConfigTemplateTag { static constexpr std::string_view name = "ConfigTemplate"; };
using Location = NamedObject<LocationTag>;
using Tenant = NamedObject<TenantTag>;
using Platform = NamedObject<PlatformTag>;
using Cluster = NamedObject<ClusterTag>;
using ParentDevice = NamedObject<ParentDeviceTag>;
using VirtualChassis = NamedObject<VirtualChassisTag>;
using ConfigTemplate = NamedObject<ConfigTemplateTag>;

struct Tag {
  OptId id;
  OptText url;
  OptText display;
  OptText name;
  OptText slug;
  OptText color;
};

// A NetBox choice object (rack face, airflow).
template <class Kind>
struct Choice {
  OptText value;
  OptText label;
};
struct FaceTag { static constexpr std::string_view name = "Face"; };
struct AirflowTag { static constexpr std::string_view name = "Airflow"; };
using Face = Choice<FaceTag>;
using Airflow = Choice<AirflowTag>;

struct Status {
  std::optional<base::Json> value;  // any JSON value but null
  OptText label;
};

struct PrimaryIp {
  std::string address;
};

// An object or a bare string, tried in that order.
struct StatusField {
  std::variant<Status, std::string> form;
};
struct PrimaryIpField {
  std::variant<PrimaryIp, std::string> form;
};

// ---- one device of the device list ----

struct NetBoxDeviceRaw {
  OptId id;
  OptText url;
  OptText display;  // also read from "display_name"
  OptText display_url;
  OptText name;
  std::optional<DeviceType> device_type;
  std::optional<Role> role;  // also read from "device_role"
  std::optional<Tenant> tenant;
  std::optional<Platform> platform;
  OptText serial;
  OptText asset_tag;
  std::optional<Site> site;
  std::optional<Location> location;
  std::optional<Rack> rack;
  std::optional<double> position;
  std::optional<Face> face;
  std::optional<double> latitude;
  std::optional<double> longitude;
  std::optional<ParentDevice> parent_device;
  std::optional<StatusField> status;
  std::optional<Airflow> airflow;
  std::optional<PrimaryIpField> primary_ip;
  std::optional<PrimaryIpField> primary_ip4;
  std::optional<PrimaryIpField> primary_ip6;
  std::optional<PrimaryIpField> oob_ip;
  std::optional<Cluster> cluster;
  std::optional<VirtualChassis> virtual_chassis;
  OptId vc_position;
  OptId vc_priority;
  OptText description;
  OptText comments;
  std::optional<ConfigTemplate> config_template;
  std::optional<base::Json> local_context_data;
  std::optional<std::vector<Tag>> tags;
  std::optional<base::Json> custom_fields;
  OptText created;
  OptText last_updated;
};

// ---- list pages ----

struct NetBoxApiResponse {
  std::optional<uint64_t> count;
  OptText next;
  OptText previous;
  std::vector<NetBoxDeviceRaw> results;
};

// A page, or a bare array of devices (a page without count and next).
struct NetBoxApiListResponse {
  std::variant<NetBoxApiResponse, std::vector<NetBoxDeviceRaw>> form;
};

struct NetBoxGenericApiResponse {
  std::optional<uint64_t> count;
  OptText next;
  std::vector<base::Json> results;
};

// ---- what the device page receives ----

struct NetBoxImportedDevice {
  std::string name;
  std::string ip;
  std::string vendor;
  std::string model;
  OptText site;
  OptText rack_position;
  OptText status;
  OptText comments;
  OptText device_role;
  OptText device_role_slug;
};

struct NetBoxImportedCable {
  int64_t id = 0;
  std::string device_a;
  std::string interface_a;
  std::string device_b;
  std::string interface_b;
  OptText status;
};

// ---- commands ----

struct NetBoxSyncRequest {
  std::string url;
  std::string token;
};

struct NetBoxSyncResult {
  bool success = true;
  std::vector<NetBoxImportedDevice> devices;
  std::vector<NetBoxImportedCable> cables;
  uint64_t total = 0;
  std::string message;
};

struct NetBoxConfigRequest {
  std::string url;
  std::string token;
  std::optional<int64_t> device_id;
  std::optional<std::string> device_name;
};

struct NetBoxConfigResult {
  bool success = false;
  std::optional<std::string> config;
  std::string source = "none";
  std::string message;
};

}  // namespace netbox
