// get_netbox_config: one device's configuration text from NetBox.
#include <limits>

#include "base/json.h"
#include "base/text.h"
#include "netbox/auth.h"
#include "netbox/http.h"
#include "netbox/sync.h"

namespace netbox {

namespace {

NetBoxConfigResult failed(std::string message) {
  NetBoxConfigResult r;
  r.message = std::move(message);
  return r;
}

NetBoxConfigResult found(std::string config, std::string source, std::string message) {
  NetBoxConfigResult r;
  r.success = true;
  r.config = std::move(config);
  r.source = std::move(source);
  r.message = std::move(message);
  return r;
}

bool blank(const std::string& s) { return base::trim_unicode(s).empty(); }

std::optional<int64_t> int64_of(const base::Json& v) {
  if (v.is_number_unsigned()) {
    if (v.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(v.get<uint64_t>());
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  return std::nullopt;
}

// A non-blank `running_config` string of a context object.
std::optional<std::string> running_config(const base::Json& device, const char* context) {
  auto c = device.find(context);
  if (c == device.end() || !c->is_object()) return std::nullopt;
  auto rc = c->find("running_config");
  if (rc == c->end() || !rc->is_string() || blank(rc->get_ref<const std::string&>())) return std::nullopt;
  return rc->get<std::string>();
}

}  // namespace

base::Result<NetBoxConfigResult> get_netbox_config(const NetBoxConfigRequest& request, const ConfigOptions& options) {
  std::string base = request.url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  const std::vector<base::http::Header> headers = {{"Authorization", netbox_auth_header(request.token)},
                                                   {"Accept", "application/json"}};
  auto call = [&](std::string method, std::string url) {
    Call c;
    c.method = std::move(method);
    c.url = std::move(url);
    c.headers = headers;
    c.connect_timeout_ms = options.timeout_ms;
    c.timeout_ms = options.timeout_ms;
    c.abort = options.abort;
    return c;
  };

  int64_t id = 0;
  if (request.device_id) {
    id = *request.device_id;
  } else if (!request.device_name) {
    return failed("必须提供设备 ID 或名称");
  } else {
    Answer a = perform(call("GET", base + "/api/dcim/devices/?name=" + encode_query_value(*request.device_name)));
    if (a.outcome == Answer::Outcome::NotSent) return base::err("Failed to search device by name");
    if (!a.success_status()) return failed("设备查找失败: " + status_text(a.status));
    if (a.outcome == Answer::Outcome::BodyUnreadable) return base::err("Failed to parse search response");
    auto parsed = base::parse_json(a.text);
    if (!parsed.ok()) return base::err("Failed to parse search response");
    const base::Json& answer = parsed.value();
    auto results = answer.is_object() ? answer.find("results") : answer.end();
    if (!answer.is_object() || results == answer.end() || !results->is_array()) return failed("查询响应格式错误");
    if (results->empty() || !(*results)[0].is_object()) return failed("未找到设备");
    const base::Json& first = (*results)[0];
    auto first_id = first.find("id");
    std::optional<int64_t> found_id = first_id == first.end() ? std::nullopt : int64_of(*first_id);
    if (!found_id) return failed("未找到设备");
    id = *found_id;
  }

  const std::string device_url = base + "/api/dcim/devices/" + std::to_string(id) + "/";
  Call render = call("POST", device_url + "render-config/");
  render.headers.push_back({"Content-Type", "application/json"});
  render.body = "{}";
  // Anything but a usable rendered text leads on to the device record.
  if (Answer a = perform(render); a.ok() && a.success_status()) {
    auto parsed = base::parse_json(a.text);
    if (parsed.ok() && parsed->is_object()) {
      auto content = parsed->find("content");
      if (content != parsed->end() && content->is_string() && !blank(content->get_ref<const std::string&>()))
        return found(content->get<std::string>(), "rendered", "成功获取渲染配置");
    }
  }

  Answer a = perform(call("GET", device_url));
  if (a.outcome == Answer::Outcome::NotSent) return base::err("Failed to get device details");
  if (!a.success_status()) return failed("获取设备详情失败: " + status_text(a.status));
  if (a.outcome == Answer::Outcome::BodyUnreadable) return base::err("Failed to parse device details");
  auto parsed = base::parse_json(a.text);
  if (!parsed.ok()) return base::err("Failed to parse device details");
  if (parsed->is_object()) {
    if (auto rc = running_config(*parsed, "local_context_data"))
      return found(std::move(*rc), "local_context", "成功从 local_context_data 获取配置");
    if (auto rc = running_config(*parsed, "config_context"))
      return found(std::move(*rc), "config_context", "成功从 config_context 获取配置");
  }
  return failed("该设备在 NetBox 中没有配置数据");
}

}  // namespace netbox
