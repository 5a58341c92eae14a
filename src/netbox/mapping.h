// NetBox records to the flat records of the device page. Pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.h"
#include "netbox/records.h"

namespace netbox {

// Nothing when the device has no usable name or primary address.
std::optional<NetBoxImportedDevice> map_netbox_device(const NetBoxDeviceRaw& device);
// "华为", "思科", "H3C", "锐捷", "Arista" by a word in the name, else "其他".
std::string normalize_netbox_vendor(std::string_view name);
// The status value as text (a label when the value gives none).
std::optional<std::string> netbox_value_text(const StatusField& status);
// Nothing when either end names no device and interface.
std::optional<NetBoxImportedCable> parse_cable_terminations(const base::Json& cable);
// (device name, interface name) of one cable termination.
std::optional<std::pair<std::string, std::string>> cable_termination_endpoint(const base::Json& termination);

// Lower case for matching words: A-Z, plus the two characters whose lower
// case holds an ASCII letter (the Kelvin sign and the dotted capital I).
std::string lower_for_match(std::string_view s);

}  // namespace netbox
