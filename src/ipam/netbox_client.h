// NetBox's IPAM REST API, read side: every VLAN group, VLAN, prefix and IP
// address with all their pages, plus the OPTIONS probe the write-back uses.
// Requests go one after another; errors are the texts the user sees.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/http_client.h"
#include "base/json.h"
#include "base/result.h"
#include "ipam/sources.h"

namespace ipam {

struct NetBoxIpamObjects {
  std::vector<base::Json> vlan_groups;
  std::vector<base::Json> vlans;
  std::vector<base::Json> prefixes;
  std::vector<base::Json> ip_addresses;
};

// Per-request limit of every IPAM call (connect to last body byte).
inline constexpr long kIpamRequestTimeoutMs = 30000;
// Requests one paged list may take before the read gives up.
inline constexpr int kNetBoxMaxPages = 10000;

// Authorization, Accept and Content-Type of every NetBox read; refuses a
// token that cannot be a header value.
base::Result<std::vector<base::http::Header>> netbox_headers(const NetBoxIpamConfig& config);

base::Result<NetBoxIpamObjects> fetch_netbox_ipam(const NetBoxIpamConfig& config);

// The four lists in the order they are read, which is also the order of
// their import.
enum class NetBoxList { VlanGroups, Vlans, Prefixes, IpAddresses };
using NetBoxPageSink = std::function<void(NetBoxList, std::vector<base::Json>&& items)>;
std::vector<base::Json>& netbox_list(NetBoxIpamObjects& objects, NetBoxList list);
const std::vector<base::Json>& netbox_list(const NetBoxIpamObjects& objects, NetBoxList list);

// fetch_netbox_ipam handing over each page's items as they arrive: the same
// requests and errors. `next` links are followed only while they stay on the
// configured origin (scheme, host and port), so the token never travels
// elsewhere. On success the sink has had every item; a failure can come
// after some pages were handed over.
base::Status fetch_netbox_ipam_pages(const NetBoxIpamConfig& config, const NetBoxPageSink& sink);

// OPTIONS on a list endpoint ("/api/ipam/prefixes/"): the parsed answer.
base::Result<base::Json> netbox_options_fields(const NetBoxIpamConfig& config, std::string_view path);

// scheme://host:port of a URL, lower-cased, with the scheme's default port
// filled in; nothing when the URL has no scheme or host.
std::optional<std::string> url_origin(std::string_view url);

}  // namespace ipam
