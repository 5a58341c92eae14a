// The Authorization value of every NetBox request, shared by the device
// import and the IPAM clients.
#pragma once

#include <string>
#include <string_view>

namespace netbox {

// The token as typed (trimmed) when it already names the Token or Bearer
// scheme; "Bearer {}" for a version-2 token ("nbt_"); "Token {}" otherwise.
std::string netbox_auth_header(std::string_view token);

}  // namespace netbox
