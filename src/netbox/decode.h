// Decoding NetBox's DCIM answers: lenient about presence (no key required,
// unknown keys skipped unread), strict about JSON kinds, a listed key given
// twice an error ("duplicate field `x`"); every record also reads from an
// array of its fields in declared order.
#pragma once

#include <string_view>

#include "base/result.h"
#include "netbox/records.h"

namespace netbox {

// One answer of /api/dcim/devices/: a page or a bare array of devices. Any
// shape error gives the one text "data did not match any variant of
// untagged enum NetBoxApiListResponse"; syntax errors name line and column.
base::Result<NetBoxApiListResponse> parse_netbox_device_page(std::string_view body);

// One answer of /api/dcim/cables/; the results stay generic JSON values.
base::Result<NetBoxGenericApiResponse> parse_netbox_cable_page(std::string_view body);

// One device record from its JSON text, with the record's own error texts.
base::Result<NetBoxDeviceRaw> parse_netbox_device(std::string_view text);

}  // namespace netbox
