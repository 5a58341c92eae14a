#include "ai/chat.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "ai/http_proxy.h"
#include "base/http_client.h"
#include "base/text.h"
#include "command/app_handle.h"
#include "command/runtime.h"

namespace ai {
namespace {

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// The host of an address written without a scheme, lower-cased.
std::string host_of(std::string_view rest) {
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (starts_with(rest, "[")) {
    auto close = rest.find(']');
    return base::ascii_lower(rest.substr(0, close == std::string_view::npos ? rest.size() : close + 1));
  }
  return base::ascii_lower(rest.substr(0, rest.find(':')));
}

bool parse_ipv4(std::string_view h, std::array<int, 4>& out) {
  size_t i = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (i >= h.size() || h[i] != '.') return false;
      ++i;
    }
    int value = 0;
    size_t digits = 0;
    while (i < h.size() && h[i] >= '0' && h[i] <= '9' && digits < 3) value = value * 10 + (h[i++] - '0'), ++digits;
    if (digits == 0 || value > 255) return false;
    out[part] = value;
  }
  return i == h.size();
}

// Whether the text begins with "http://" or "https://", letters in any case.
bool has_http_scheme(std::string_view s) {
  std::string head = base::ascii_lower(s.substr(0, 8));
  return starts_with(head, "http://") || starts_with(head, "https://");
}

std::string send_failed(std::string_view why) { return "发送请求失败: " + std::string(why); }

// POSTs the chat body and takes the first choice's text.
base::Result<std::string> chat_request(const std::string& url, const ChatInputs& in, const ChatLimits& limits) {
  base::http::Request r;
  r.method = "POST";
  r.url = url;
  r.headers.push_back({"Content-Type", "application/json"});
  const std::string key = base::trim_unicode(in.api_key);
  if (!key.empty()) r.headers.push_back({"Authorization", "Bearer " + key});
  base::Json body = base::Json::object();
  body["model"] = in.model;
  body["messages"] = base::Json::array({base::Json{{"role", "user"}, {"content", in.prompt}}});
  body["temperature"] = 0.7;
  r.body = base::dump(body);
  r.timeout_ms = limits.timeout_ms;
  r.connect_timeout_ms = std::min(limits.timeout_ms, kChatConnectTimeoutMs);
  r.max_body_bytes = kChatMaxBodyBytes;
  r.abort = limits.abort;
  // A key with control bytes would be refused by the client with the header's
  // name only; say so without the value.
  if (auto checked = base::http::check_headers(r.headers); !checked.ok()) return base::err(send_failed(checked.error()));
  base::http::Exchange exchange;
  auto sent = base::http::send(r, exchange);
  if (!sent.ok() && !exchange.head_received) return base::err(send_failed(sent.error()));
  const long status = exchange.head_received ? exchange.status : sent->status;
  if (status >= 200 && status <= 299) {
    if (!sent.ok()) return base::err("解析响应失败: " + sent.error());
    auto parsed = base::parse_json(sent->body);
    if (!parsed.ok()) return base::err("解析响应失败: " + parsed.error());
    const base::Json& v = *parsed;
    const base::Json* choices = v.is_object() && v.contains("choices") ? &v["choices"] : nullptr;
    if (choices && choices->is_array() && !choices->empty()) {
      const base::Json& first = (*choices)[0];
      if (first.is_object() && first.contains("message")) {
        const base::Json& message = first["message"];
        if (message.is_object() && message.contains("content") && message["content"].is_string())
          return message["content"].get<std::string>();
      }
    }
    return base::err("无法从响应中提取内容");
  }
  const std::string text = sent.ok() ? base::utf8_lossy(sent->body) : std::string();
  return base::err("API 请求失败 (" + std::to_string(status) + " " + reason_phrase(status) + "): " + text);
}

}  // namespace

ChatLimits chat_limits(command::AppHandle& app) {
  ChatSettings& s = app.state<ChatSettings>();
  std::call_once(s.attached, [&] { app.runtime().on_stop([&s] { s.stopping = true; }); });
  return ChatLimits{s.timeout_ms.load(), &s.stopping};
}

bool is_local_or_private_host(std::string_view host) {
  std::string h(host);
  if (starts_with(h, "[") && ends_with(h, "]")) h = h.substr(1, h.size() - 2);
  h = base::ascii_lower(h);
  if (h == "localhost" || ends_with(h, ".localhost") || h == "::1" || h == "::" || h == "0.0.0.0") return true;
  if (starts_with(h, "fe80:")) return true;
  if (h.size() >= 5 && (starts_with(h, "fc") || starts_with(h, "fd")) && h[4] == ':' &&
      std::isxdigit(static_cast<unsigned char>(h[2])) && std::isxdigit(static_cast<unsigned char>(h[3])))
    return true;
  std::array<int, 4> ip{};
  if (!parse_ipv4(h, ip)) return false;
  return ip[0] == 127 || ip[0] == 10 || (ip[0] == 172 && ip[1] >= 16 && ip[1] <= 31) ||
         (ip[0] == 192 && ip[1] == 168) || (ip[0] == 169 && ip[1] == 254);
}

std::string build_chat_completions_url(std::string_view base_url) {
  std::string url = base::trim_unicode(base_url);
  if (!url.empty() && !has_http_scheme(url))
    url = (is_local_or_private_host(host_of(url)) ? "http://" : "https://") + url;
  while (!url.empty() && url.back() == '/') url.pop_back();
  const std::string lower = base::ascii_lower(url);
  for (std::string_view end : {"/chat/completions", "/completions", "/generate", "/api/chat"})
    if (ends_with(lower, end)) return url;
  return url + (ends_with(lower, "/v1") ? "/chat/completions" : "/v1/chat/completions");
}

base::Result<std::string> call_custom_ai_api(const ChatInputs& in, const ChatLimits& limits) {
  if (!in.base_url) return base::err("自定义 API 需要提供 base_url");
  if (base::trim_unicode(*in.base_url).empty()) return base::err("自定义 API 的 base_url 不能为空");
  return chat_request(build_chat_completions_url(*in.base_url), in, limits);
}

base::Result<std::string> call_llm_chat(const ChatInputs& in, const ChatLimits& limits) {
  if (in.provider == "openai" || in.provider == "deepseek") {
    std::string base = in.base_url ? *in.base_url
                                   : std::string(in.provider == "openai" ? kOpenAiBaseUrl : kDeepSeekBaseUrl);
    return chat_request(build_chat_completions_url(base), in, limits);
  }
  if (in.provider == "custom" || in.provider == "ollama" || in.provider == "vllm")
    return call_custom_ai_api(in, limits);
  return base::err("不支持的 AI 提供商: " + in.provider);
}

base::Result<AiConfigPayload> parse_ai_config(const std::optional<base::Json>& params) {
  if (!params || params->is_null()) return base::err("缺少 AI 配置");
  if (!params->is_object() || !params->contains("aiConfig")) return base::err("缺少 aiConfig");
  auto config = base::read<AiConfigPayload>((*params)["aiConfig"]);
  if (!config.ok()) return base::err("解析 aiConfig 失败: " + config.error());
  return config;
}

}  // namespace ai
