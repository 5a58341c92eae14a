// What links local objects to NetBox and phpIPAM: the recorded references
// of a kind, and a connection test of a source's settings.
#include "base/http_client.h"
#include "base/text.h"
#include "ipam/netbox_client.h"
#include "ipam/phpipam_client.h"
#include "ipam/remote.h"
#include "ipam/writeback.h"

namespace ipam {

namespace {

const char* local_type_of(IpamWritebackObjectType kind) {
  switch (kind) {
    case IpamWritebackObjectType::VlanGroups: return "vlan_group";
    case IpamWritebackObjectType::Vlans: return "vlan";
    case IpamWritebackObjectType::Prefixes: return "prefix";
    case IpamWritebackObjectType::IpAddresses: break;
  }
  return "ip_address";
}

bool blank(const std::string& s) { return base::trim_unicode(s).empty(); }

IpamSourceTestResult failed(std::string message) { return {false, std::move(message)}; }

IpamSourceTestResult test_netbox(const IpamSourceConfig& config) {
  if (!config.netbox || blank(config.netbox->url) || blank(config.netbox->token))
    return failed("请先填写 NetBox 的 URL 和 Token");
  NetBoxIpamConfig section = *config.netbox;
  auto headers = netbox_headers(section);
  if (!headers.ok()) return failed("NetBox 连接失败: " + headers.error());
  std::string base = base::trim_unicode(section.url);
  while (!base.empty() && base.back() == '/') base.pop_back();
  base::http::Request req;
  req.method = "GET";
  req.url = base + "/api/ipam/prefixes/?limit=1";
  req.headers = headers.value();
  req.timeout_ms = kIpamRequestTimeoutMs;
  auto r = base::http::send(req);
  if (!r.ok()) return failed("NetBox 连接失败: 请求未得到应答，URL: " + req.url);
  const std::string text = response_text(r.value());
  if (r->status < 200 || r->status > 299) {
    return failed("NetBox 连接失败: " + status_with_reason(r->status) + "，URL: " + req.url + "，响应预览: " +
                  response_preview(text));
  }
  auto parsed = parse_remote_json(text);
  if (!parsed.ok() || !parsed->is_object() || !parsed->contains("results")) {
    return failed("NetBox 连接失败: 应答不是 NetBox API 的格式，请确认 URL 指向 NetBox。URL: " + req.url +
                  "，响应预览: " + response_preview(text));
  }
  auto count = member_text(parsed.value(), "count");
  return {true, "NetBox 连接成功，可读取前缀 " + count.value_or("?") + " 条"};
}

IpamSourceTestResult test_phpipam(const IpamSourceConfig& config) {
  if (!config.phpipam) return failed("phpIPAM 未启用或配置不完整");
  IpamSourceConfig enabled = config;
  enabled.phpipam->enabled = true;  // a test may come before the source is switched on
  auto section = phpipam_config_ready(enabled);
  if (!section.ok()) return failed(section.error());
  // The same HTTPS retry as the synchronisation, so the test passes where the sync would.
  size_t count = 0;
  auto read = phpipam_with_https_retry(section.value(), [&](const std::string& base) -> base::Status {
    auto headers = phpipam_user_token(base, section.value());
    if (!headers.ok()) return std::move(headers).take_error();
    auto subnets = phpipam_get(base + "subnets/", headers.value());
    if (!subnets.ok()) return std::move(subnets).take_error();
    count = subnets->size();
    return {};
  });
  if (!read.ok()) return failed("phpIPAM 连接失败: " + read.error());
  return {true, "phpIPAM 连接成功，可读取子网 " + std::to_string(count) + " 个"};
}

}  // namespace

base::Result<std::vector<IpamExternalLink>> list_external_links(base::Db& db, IpamWritebackObjectType kind) {
  TESS_ASSIGN(auto q, db.prepare("SELECT local_id, source_name, external_id FROM external_refs WHERE local_type = ?1 "
                                 "ORDER BY local_id, source_name, external_id"));
  q.bind(1, local_type_of(kind));
  std::vector<IpamExternalLink> out;
  while (true) {
    TESS_ASSIGN(bool row, q.step());
    if (!row) break;
    out.push_back({q.text(0), q.text(1), q.text(2)});
  }
  return out;
}

IpamSourceTestResult test_ipam_source(IpamWritebackTarget source, const IpamSourceConfig& config) {
  return source == IpamWritebackTarget::NetBox ? test_netbox(config) : test_phpipam(config);
}

}  // namespace ipam
