#include "ipam/phpipam_client.h"

#include "base/base64.h"
#include "base/log.h"
#include "base/text.h"
#include "ipam/netbox_client.h"
#include "ipam/remote.h"

namespace ipam {

namespace {

bool visible_ascii(const std::string& v) {
  for (unsigned char c : v) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

}  // namespace

base::Result<std::vector<base::http::Header>> phpipam_headers(std::string_view token) {
  std::string t = base::trim_unicode(token);
  std::vector<base::http::Header> headers = {{"token", t},
                                             {"phpipam-token", t},
                                             {"Accept", "application/json"},
                                             {"Content-Type", "application/json"}};
  TESS_TRY(base::http::check_headers(headers));
  return headers;
}

base::Result<std::vector<base::http::Header>> phpipam_user_token(const std::string& api_base,
                                                                 const PhpIpamConfig& config) {
  if (config.auth_mode == PhpIpamAuthMode::SslAppCodeToken) return phpipam_headers(config.token);
  const std::string url = api_base + "user/";
  base::http::Request req;
  req.method = "POST";
  req.url = url;
  req.headers = {{"Authorization", "Basic " + base::base64_encode(base::trim_unicode(config.username) + ":" +
                                                                  base::trim_unicode(config.password))},
                 {"Accept", "application/json"}};
  req.timeout_ms = kIpamRequestTimeoutMs;
  RemoteAnswer a = remote_exchange(req);
  if (a.outcome == RemoteAnswer::Outcome::NotSent) {
    return base::err("phpIPAM 用户令牌认证请求失败: " + url + "，" + a.error);
  }
  if (a.outcome == RemoteAnswer::Outcome::BodyUnreadable) {
    return base::err("读取 phpIPAM 用户令牌认证响应失败: " + url + "，" + a.error);
  }
  std::optional<std::string> header_token = a.token_header;
  if (header_token && !visible_ascii(*header_token)) header_token.reset();
  const std::string& text = a.text;
  base::log_debug("IPAM", "phpIPAM login status " + std::to_string(a.status));
  if (a.status < 200 || a.status > 299) {
    std::string msg = "phpIPAM 用户令牌认证失败: " + status_with_reason(a.status) + "，URL: " + url +
                      "，Content-Type: " + a.content_type + "，响应预览: " + response_preview(text);
    if (a.status == 401) msg += "。请检查 phpIPAM 用户名/密码是否正确，以及该账号是否有权限访问 API。";
    return base::err(msg);
  }
  auto parsed = parse_remote_json(text);
  if (!parsed.ok()) {
    return context_error("phpIPAM 用户令牌认证返回了非 JSON 响应。URL: " + url + "，Content-Type: " + a.content_type +
                             "，响应预览: " + response_preview(text),
                         parsed.error());
  }
  std::optional<std::string> token;
  const base::Json& v = parsed.value();
  if (v.is_object()) {
    auto data = v.find("data");
    if (data != v.end() && data->is_object()) {
      auto t = data->find("token");
      if (t != data->end() && t->is_string()) token = t->get<std::string>();
    }
  }
  if (!token) token = header_token;
  if (!token || base::trim_unicode(*token).empty()) {
    return base::err("phpIPAM 用户令牌认证成功，但响应里没有返回 token。URL: " + url + "，响应预览: " +
                     response_preview(text));
  }
  return phpipam_headers(*token);
}

base::Result<std::vector<base::Json>> phpipam_get(const std::string& url,
                                                  const std::vector<base::http::Header>& headers) {
  base::http::Request req;
  req.url = url;
  req.headers = headers;
  req.timeout_ms = kIpamRequestTimeoutMs;
  const RemoteAnswer a = remote_exchange(req);
  if (a.outcome == RemoteAnswer::Outcome::NotSent) return base::err("phpIPAM 请求失败: " + url + "，" + a.error);
  if (a.outcome == RemoteAnswer::Outcome::BodyUnreadable) {
    return base::err("读取 phpIPAM 响应失败: " + url + "，" + a.error);
  }
  if (a.status < 200 || a.status > 299) {
    return base::err("phpIPAM 返回错误状态: " + status_with_reason(a.status) + "，URL: " + url + "，Content-Type: " +
                     a.content_type + "，响应预览: " + response_preview(a.text));
  }
  auto parsed = parse_phpipam_json(a.text, url, a.content_type);
  if (!parsed.ok()) return std::move(parsed).take_error();
  base::Json& v = parsed.value();
  std::vector<base::Json> out;
  if (!v.is_object()) return out;
  auto success = v.find("success");
  if (success != v.end() && success->is_boolean() && !success->get<bool>()) {
    auto message = v.find("message");
    if (message != v.end() && message->is_string()) return base::err(message->get<std::string>());
    return base::err("phpIPAM API 返回失败");
  }
  auto data = v.find("data");
  if (data != v.end() && data->is_array()) {
    out.reserve(data->size());
    for (auto& e : *data) out.push_back(std::move(e));
  }
  return out;
}

base::Result<PhpIpamObjects> read_phpipam_objects(const std::string& api_base,
                                                  const std::vector<base::http::Header>& headers,
                                                  const PhpIpamConfig& config) {
  auto hinted = [&](base::Error e) { return base::err(phpipam_unauthorized_hint(config, std::move(e.message))); };
  PhpIpamObjects out;

  auto domains = phpipam_get(api_base + "l2domains/all/", headers);
  if (!domains.ok() && phpipam_controller_missing(domains.error())) {
    domains = phpipam_get(api_base + "l2domains/", headers);
    if (!domains.ok() && phpipam_controller_missing(domains.error())) domains = std::vector<base::Json>{};
  }
  if (!domains.ok()) return hinted(std::move(domains).take_error());
  out.l2domains = std::move(domains).value();

  auto vlans = phpipam_get(api_base + "vlan/", headers);
  if (!vlans.ok()) return hinted(std::move(vlans).take_error());
  out.vlans = std::move(vlans).value();

  auto subnets = phpipam_get(api_base + "subnets/all/", headers);
  if (!subnets.ok()) subnets = phpipam_get(api_base + "subnets/", headers);
  if (!subnets.ok()) return hinted(std::move(subnets).take_error());
  out.subnets = std::move(subnets).value();

  auto addresses = phpipam_get(api_base + "addresses/all/", headers);
  if (!addresses.ok()) addresses = phpipam_get(api_base + "addresses/", headers);
  if (!addresses.ok()) return hinted(std::move(addresses).take_error());
  out.addresses = std::move(addresses).value();
  return out;
}

base::Result<PhpIpamObjects> fetch_phpipam_objects(const std::string& api_base,
                                                   const PhpIpamConfig& config) {
  TESS_ASSIGN(auto headers, phpipam_user_token(api_base, config));
  return read_phpipam_objects(api_base, headers, config);
}

base::Result<std::string> phpipam_with_https_retry(
    const PhpIpamConfig& config, const std::function<base::Status(const std::string& api_base)>& attempt) {
  const std::string plain_base = build_api_url(config.url, config.app_id);
  auto first = attempt(plain_base);
  if (first.ok()) return plain_base;
  if (!phpipam_requires_ssl(config.url, first.error())) return std::move(first).take_error();
  const std::string https_base = build_api_url(to_https_url(config.url), config.app_id);
  base::log_line("IPAM", "phpIPAM requires HTTPS, retrying once over HTTPS");
  auto second = attempt(https_base);
  if (second.ok()) return https_base;
  return base::err(phpipam_https_retry_message(https_base, second.error()));
}

base::Result<PhpIpamObjects> fetch_phpipam_ipam(const PhpIpamConfig& config) {
  PhpIpamObjects out;
  TESS_TRY(phpipam_with_https_retry(config, [&](const std::string& api_base) -> base::Status {
    auto objects = fetch_phpipam_objects(api_base, config);
    if (!objects.ok()) return std::move(objects).take_error();
    out = std::move(objects).value();
    return {};
  }));
  return out;
}

base::Result<PhpIpamSession> open_phpipam_session(const PhpIpamConfig& config, std::string_view answered_base) {
  PhpIpamSession session;
  auto attempt = [&](const std::string& api_base) -> base::Status {
    TESS_ASSIGN(session.headers, phpipam_user_token(api_base, config));
    TESS_ASSIGN(session.objects, read_phpipam_objects(api_base, session.headers, config));
    return {};
  };
  if (!answered_base.empty()) {
    session.api_base = std::string(answered_base);
    TESS_TRY(attempt(session.api_base));
    return session;
  }
  TESS_ASSIGN(session.api_base, phpipam_with_https_retry(config, attempt));
  return session;
}

}  // namespace ipam
