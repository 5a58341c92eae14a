#include "ipam/netbox_client.h"

#include <unordered_set>

#include "base/log.h"
#include "base/text.h"
#include "ipam/remote.h"
#include "netbox/auth.h"

namespace ipam {

namespace {

std::string trim_trailing_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

base::Result<base::Json> read_netbox_answer(const std::vector<base::http::Header>& headers,
                                            const std::string& url) {
  base::http::Request req;
  req.url = url;
  req.headers = headers;
  req.timeout_ms = kIpamRequestTimeoutMs;
  const RemoteAnswer a = remote_exchange(req);
  if (a.outcome == RemoteAnswer::Outcome::NotSent) return base::err("NetBox 请求失败: " + url + "，" + a.error);
  if (a.outcome == RemoteAnswer::Outcome::BodyUnreadable) {
    return base::err("读取 NetBox 响应失败: " + url + "，" + a.error);
  }
  if (a.status < 200 || a.status > 299) {
    return base::err("NetBox 返回错误状态: " + status_with_reason(a.status) + "，URL: " + url + "，Content-Type: " +
                     a.content_type + "，响应预览: " + response_preview(a.text));
  }
  auto parsed = parse_remote_json(a.text);
  if (!parsed.ok()) {
    return context_error("NetBox 返回了非 JSON 响应。URL: " + url + "，Content-Type: " + a.content_type +
                             "，响应预览: " + response_preview(a.text),
                         parsed.error());
  }
  return std::move(parsed).value();
}

void append_items(std::vector<base::Json>& into, std::vector<base::Json>&& items) {
  if (into.empty()) {
    into = std::move(items);
    return;
  }
  into.reserve(into.size() + items.size());
  for (auto& item : items) into.push_back(std::move(item));
}

// A list's item count as its first page gives it, and the items read.
struct PagedCount {
  std::optional<uint64_t> count;
  uint64_t items = 0;
};

// Every page of one list, each page's items handed to `on_items`. Follows
// `next` links only while they stay on the origin of `first_url`.
base::Result<PagedCount> read_pages(const std::vector<base::http::Header>& headers, const std::string& first_url,
                                    const std::function<void(std::vector<base::Json>&&)>& on_items) {
  PagedCount out;
  std::optional<std::string> next = first_url;
  std::unordered_set<std::string> seen;
  const auto origin = url_origin(first_url);
  int requests = 0;
  while (next) {
    std::string url = std::move(*next);
    next.reset();
    if (!seen.insert(url).second) {
      return base::err("NetBox 分页返回了重复的 next URL，已中止以避免死循环: " + url);
    }
    if (++requests > kNetBoxMaxPages) return base::err("NetBox 分页页数异常，已中止以避免长时间卡住");
    if (requests > 1 && (!origin || url_origin(url) != origin)) {
      return base::err("NetBox 分页返回的 next URL 不在配置的服务器上，已中止以免把令牌发往别处: " + url);
    }
    TESS_ASSIGN(base::Json page, read_netbox_answer(headers, url));
    if (!out.count && page.is_object()) {
      auto c = page.find("count");
      if (c != page.end() && c->is_number_integer() && !c->is_number_float()) {
        if (c->is_number_unsigned()) out.count = c->get<uint64_t>();
        else if (c->get<int64_t>() >= 0) out.count = static_cast<uint64_t>(c->get<int64_t>());
      }
    }
    base::Json* items = nullptr;
    if (page.is_object()) {
      auto res = page.find("results");
      if (res != page.end() && res->is_array()) items = &*res;
    } else if (page.is_array()) {
      items = &page;
    }
    if (page.is_object()) {
      auto n = page.find("next");
      if (n != page.end() && n->is_string()) next = n->get<std::string>();
    }
    if (items && !items->empty()) {
      out.items += items->size();
      on_items(std::move(items->get_ref<base::Json::array_t&>()));
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> url_origin(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  std::string scheme = base::ascii_lower(url.substr(0, sep));
  std::string_view rest = url.substr(sep + 3);
  auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  auto at = authority.rfind('@');
  if (at != std::string_view::npos) authority = authority.substr(at + 1);
  std::string host, port;
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = std::string(authority.substr(0, close + 1));
    auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = std::string(after.substr(1));
    }
  } else {
    auto colon = authority.rfind(':');
    host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = std::string(authority.substr(colon + 1));
  }
  if (host.empty()) return std::nullopt;
  if (port.empty()) port = scheme == "https" ? "443" : scheme == "http" ? "80" : "";
  while (port.size() > 1 && port.front() == '0') port.erase(port.begin());
  return scheme + "://" + base::ascii_lower(host) + ":" + port;
}

base::Result<std::vector<base::http::Header>> netbox_headers(const NetBoxIpamConfig& config) {
  std::vector<base::http::Header> headers = {{"Authorization", netbox::netbox_auth_header(config.token)},
                                             {"Accept", "application/json"},
                                             {"Content-Type", "application/json"}};
  TESS_TRY(base::http::check_headers(headers));
  return headers;
}

std::vector<base::Json>& netbox_list(NetBoxIpamObjects& objects, NetBoxList list) {
  switch (list) {
    case NetBoxList::VlanGroups: return objects.vlan_groups;
    case NetBoxList::Vlans: return objects.vlans;
    case NetBoxList::Prefixes: return objects.prefixes;
    case NetBoxList::IpAddresses: break;
  }
  return objects.ip_addresses;
}

const std::vector<base::Json>& netbox_list(const NetBoxIpamObjects& objects, NetBoxList list) {
  return netbox_list(const_cast<NetBoxIpamObjects&>(objects), list);
}

base::Status fetch_netbox_ipam_pages(const NetBoxIpamConfig& config, const NetBoxPageSink& sink) {
  TESS_ASSIGN(auto headers, netbox_headers(config));
  const std::string base = trim_trailing_slashes(config.url);
  const std::pair<NetBoxList, const char*> lists[] = {{NetBoxList::VlanGroups, "/api/ipam/vlan-groups/?limit=1000"},
                                                      {NetBoxList::Vlans, "/api/ipam/vlans/?limit=1000"},
                                                      {NetBoxList::Prefixes, "/api/ipam/prefixes/?limit=1000"},
                                                      {NetBoxList::IpAddresses, "/api/ipam/ip-addresses/?limit=1000"}};
  for (const auto& [list, path] : lists) {
    TESS_ASSIGN(PagedCount read, read_pages(headers, base + path, [&, list = list](std::vector<base::Json>&& items) {
                  sink(list, std::move(items));
                }));
    if (list == NetBoxList::IpAddresses && read.count && *read.count != read.items) {
      return base::err("NetBox IP 地址分页未取全：期望 " + std::to_string(*read.count) + " 条，实际拉取 " +
                       std::to_string(read.items) + " 条");
    }
  }
  return {};
}

base::Result<NetBoxIpamObjects> fetch_netbox_ipam(const NetBoxIpamConfig& config) {
  NetBoxIpamObjects out;
  TESS_TRY(fetch_netbox_ipam_pages(config, [&](NetBoxList list, std::vector<base::Json>&& items) {
    append_items(netbox_list(out, list), std::move(items));
  }));
  return out;
}

base::Result<base::Json> netbox_options_fields(const NetBoxIpamConfig& config, std::string_view path) {
  std::string p(path);
  while (!p.empty() && p.front() == '/') p.erase(p.begin());
  const std::string url = trim_trailing_slashes(config.url) + "/" + p;
  base::http::Request req;
  req.method = "OPTIONS";
  req.url = url;
  req.headers = {{"Authorization", netbox::netbox_auth_header(config.token)}, {"Accept", "application/json"}};
  req.timeout_ms = kIpamRequestTimeoutMs;
  const RemoteAnswer a = remote_exchange(req);
  if (a.outcome == RemoteAnswer::Outcome::NotSent) return context_error("NetBox OPTIONS 请求失败: " + url, a.error);
  // A body that broke off reads as empty text: the status still decides.
  if (a.status < 200 || a.status > 299) {
    return base::err("NetBox OPTIONS 返回错误状态: " + status_with_reason(a.status) + "，URL: " + url +
                     "，响应预览: " + response_preview(a.text));
  }
  auto parsed = parse_remote_json(a.text);
  if (!parsed.ok()) return context_error("解析 NetBox OPTIONS 响应失败: " + url, parsed.error());
  return std::move(parsed).value();
}

}  // namespace ipam
