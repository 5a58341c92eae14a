#include "ipam/remote.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/charset.h"
#include "base/http_client.h"
#include "base/log.h"
#include "base/text.h"
#include "ipam/cidr.h"

namespace ipam {

namespace {

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}
bool contains(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }

std::string replace_first_placeholder(std::string tmpl, std::string_view value) {
  auto at = tmpl.find("{}");
  if (at != std::string::npos) tmpl.replace(at, 2, value);
  return tmpl;
}

std::string charset_of(std::string_view content_type) {
  std::string lower = base::ascii_lower(content_type);
  auto at = lower.find("charset=");
  if (at == std::string::npos) return {};
  std::string v = lower.substr(at + 8);
  auto end = v.find(';');
  if (end != std::string::npos) v.resize(end);
  v = base::trim_unicode(v);
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  return v;
}

}  // namespace

std::optional<std::string> json_str_field(const base::Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_unsigned()) return std::to_string(v.get<uint64_t>());
  if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
  if (v.is_number_float()) {
    double d = v.get<double>();
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    if (r.ec != std::errc()) return std::nullopt;
    return std::string(buf, r.ptr);
  }
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  return std::nullopt;
}

std::optional<std::string> member_text(const base::Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  return json_str_field(*it);
}

std::string response_preview(std::string_view body) {
  std::string joined;
  size_t start = 0;
  while (start <= body.size()) {
    size_t nl = body.find('\n', start);
    std::string_view line = body.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    std::string t = base::trim_unicode(line);
    if (!t.empty()) {
      if (!joined.empty()) joined.push_back(' ');
      joined += t;
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  if (joined.empty()) return "空响应";
  size_t chars = 0, i = 0;
  while (i < joined.size() && chars < 200) {
    i += std::max<size_t>(1, base::utf8_sequence_length(joined, i));
    ++chars;
  }
  if (i >= joined.size()) return joined;
  return joined.substr(0, i) + "...";
}

std::string response_content_type(const base::http::Response& r) {
  const std::string* ct = r.header("content-type");
  if (!ct) return "unknown";
  for (unsigned char c : *ct) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return "unknown";
  }
  return *ct;
}

std::string response_text(const base::http::Response& r) {
  const std::string* ct = r.header("content-type");
  return base::decode_text_body(r.body, ct ? charset_of(*ct) : std::string());
}

std::string status_with_reason(long status) {
  std::string_view reason = base::http::standard_reason_phrase(status);
  if (reason.empty()) return std::to_string(status);
  return std::to_string(status) + " " + std::string(reason);
}

base::Result<base::Json> parse_remote_json(std::string_view text) {
  while (starts_with(text, "\xEF\xBB\xBF")) text.remove_prefix(3);
  return base::parse_json(base::trim_unicode(text));
}

base::Error context_error(std::string text, std::string_view cause) {
  base::log_line("IPAM", text + " (cause: " + std::string(cause) + ")");
  return base::err(std::move(text));
}

RemoteAnswer remote_exchange(const base::http::Request& request) {
  RemoteAnswer out;
  base::http::Exchange exchange;
  auto r = base::http::send(request, exchange);
  if (!r.ok()) {
    out.outcome = exchange.head_received ? RemoteAnswer::Outcome::BodyUnreadable : RemoteAnswer::Outcome::NotSent;
    out.status = exchange.status;
    out.error = r.error();
    return out;
  }
  out.outcome = RemoteAnswer::Outcome::Answered;
  out.status = r->status;
  out.content_type = response_content_type(r.value());
  out.text = response_text(r.value());
  if (const std::string* h = r->header("token")) out.token_header = *h;
  else if (const std::string* h2 = r->header("phpipam-token")) out.token_header = *h2;
  base::log_debug("IPAM", request.method + " status " + std::to_string(r->status) + ", " +
                              std::to_string(r->body.size()) + " bytes");
  return out;
}

base::Result<base::Json> parse_phpipam_json(std::string_view body, std::string_view url,
                                            std::string_view content_type) {
  auto parsed = parse_remote_json(body);
  if (parsed.ok()) return std::move(parsed).value();
  return context_error("phpIPAM 返回了非 JSON 响应，请确认 URL 指向 API 入口且 App ID / Token 正确。URL: " +
                           std::string(url) + "，Content-Type: " + std::string(content_type) + "，响应预览: " +
                           response_preview(body),
                       parsed.error());
}

std::string build_api_url(std::string_view url, std::string_view app_id) {
  std::string base = base::trim_unicode(url);
  while (!base.empty() && base.back() == '/') base.pop_back();
  std::string app = base::trim_unicode(app_id);
  while (!app.empty() && app.front() == '/') app.erase(app.begin());
  while (!app.empty() && app.back() == '/') app.pop_back();
  if (ends_with(base, "/api/" + app)) return base + "/";
  if (ends_with(base, "/api")) return base + "/" + app + "/";
  return base + "/api/" + app + "/";
}

std::string to_https_url(std::string_view url) {
  std::string t = base::trim_unicode(url);
  if (starts_with(base::ascii_lower(t), "http://")) return "https://" + t.substr(7);
  return t;
}

bool phpipam_requires_ssl(std::string_view url, std::string_view message) {
  return starts_with(base::ascii_lower(base::trim_unicode(url)), "http://") &&
         contains(base::ascii_lower(message), "ssl connection is required for api");
}

bool phpipam_controller_missing(std::string_view message) {
  std::string m = base::ascii_lower(message);
  return contains(m, "404 not found") || contains(m, "controller not found") ||
         contains(m, "requested controller") || contains(m, "not existing");
}

std::string phpipam_unauthorized_hint(const PhpIpamConfig& config, std::string message) {
  if (!contains(message, "401 Unauthorized")) return message;
  if (config.auth_mode == PhpIpamAuthMode::SslAppCodeToken) {
    return message +
           "。请确认 phpIPAM 应用安全选择的是 SSL with App code token，并填写该应用的 App代码；"
           "如果该应用使用的是 User token / SSL with User token，请在本软件中切换到对应模式并填写用户名密码。";
  }
  return message +
         "。请确认 phpIPAM 应用安全选择的是 User token / SSL with User token，并在本软件中填写 phpIPAM 用户名和密码。";
}

std::string phpipam_https_retry_message(std::string_view https_base, std::string_view message) {
  std::string lower = base::ascii_lower(message);
  if (contains(lower, "connection refused")) {
    return replace_first_placeholder(
        "phpIPAM 要求 HTTPS，已自动切换到 {} 重试，但连接被拒绝。通常表示目标主机的 HTTPS 端口没有服务在监听，"
        "或被防火墙/安全策略直接拒绝。请确认 phpIPAM 服务器已正确启用 HTTPS，或者把真实可用的 HTTPS 端口写进 URL。",
        https_base);
  }
  if (contains(lower, "timed out")) {
    return replace_first_placeholder(
        "phpIPAM 要求 HTTPS，已自动切换到 {} 重试，但 HTTPS 握手/连接超时。通常表示 phpIPAM 服务器启用了"
        "“API 必须使用 SSL”，但 443（或你填写的 HTTPS 端口）没有真正提供可用的 TLS 服务。请在 phpIPAM "
        "服务器上修复 HTTPS，或确认正确的 HTTPS 端口后把端口写进 URL。",
        https_base);
  }
  return "phpIPAM 要求 HTTPS，已自动切换到 " + std::string(https_base) + " 重试，但仍然失败: " +
         std::string(message);
}

std::optional<std::string> netbox_choice_value(const base::Json& v) {
  if (v.is_null()) return std::nullopt;
  if (v.is_object()) {
    if (auto t = member_text(v, "value")) return t;
    if (auto t = member_text(v, "label")) return t;
  }
  return json_str_field(v);
}

std::optional<std::string> remote_display_label(const base::Json& object) {
  for (const char* key : {"display", "name", "prefix", "address", "subnet"}) {
    if (auto t = member_text(object, key)) return t;
  }
  return std::nullopt;
}

std::optional<std::string> remote_object_id(const base::Json& object) { return member_text(object, "id"); }

namespace {
std::optional<std::string> first_text(const base::Json& object, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    if (auto t = member_text(object, key)) return t;
  }
  return std::nullopt;
}
}  // namespace

std::optional<std::string> phpipam_domain_id(const base::Json& object) {
  return first_text(object, {"id", "domainId", "domain_id"});
}

std::optional<std::string> phpipam_subnet_id(const base::Json& object) {
  return first_text(object, {"id", "subnetId", "subnet_id"});
}

std::optional<std::string> phpipam_vlan_id(const base::Json& object) {
  if (auto id = first_text(object, {"id", "vlanId", "vlan_id"})) return id;
  auto number = member_text(object, "number");
  if (!number) return std::nullopt;
  if (auto domain = first_text(object, {"domainId", "domain_id"})) {
    return "synthetic:" + *domain + ":" + *number;
  }
  if (auto name = member_text(object, "name")) {
    std::string trimmed = base::trim_unicode(*name);
    if (!trimmed.empty()) return "synthetic:" + *number + ":" + trimmed;
  }
  return "synthetic:" + *number;
}

bool phpipam_is_folder(const base::Json& subnet) {
  auto t = member_text(subnet, "isFolder");
  if (!t) return false;
  std::string v = base::ascii_lower(base::trim_unicode(*t));
  return v == "true" || v == "yes" || v == "1";
}

std::vector<const base::Json*> phpipam_subnets_for(const std::vector<base::Json>& subnets, std::string_view cidr) {
  std::vector<const base::Json*> out;
  for (const auto& s : subnets) {
    if (phpipam_is_folder(s)) continue;
    auto address = member_text(s, "subnet");
    auto mask = member_text(s, "mask");
    if (!address || !mask) continue;
    auto normal = normalize_cidr(*address + "/" + *mask);
    if (normal.ok() && normal.value() == cidr) out.push_back(&s);
  }
  return out;
}

size_t phpipam_subnet_count(const std::vector<base::Json>& subnets, std::string_view cidr) {
  return phpipam_subnets_for(subnets, cidr).size();
}

std::vector<std::string> netbox_post_field_rules(const base::Json& options,
                                                 const std::vector<std::string>& provided) {
  std::vector<std::string> out;
  if (!options.is_object()) return out;
  auto actions = options.find("actions");
  if (actions == options.end() || !actions->is_object()) return out;
  auto post = actions->find("POST");
  if (post == actions->end() || !post->is_object()) return out;
  for (auto it = post->begin(); it != post->end(); ++it) {
    const auto& rule = it.value();
    auto flag = [&](const char* key) {
      if (!rule.is_object()) return false;
      auto f = rule.find(key);
      return f != rule.end() && f->is_boolean() && f->get<bool>();
    };
    if (!flag("required") || flag("read_only")) continue;
    if (std::find(provided.begin(), provided.end(), it.key()) != provided.end()) continue;
    out.push_back(it.key());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace ipam
