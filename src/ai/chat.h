// The core's one-shot LLM chat client: one OpenAI-compatible chat request
// with the prompt as its only message, answered by the first choice's text.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/record.h"
#include "base/result.h"

namespace command {
class AppHandle;
}

namespace ai {

struct ChatInputs {
  std::string provider;
  std::string model;
  std::string api_key;  // may be empty; sent trimmed, never logged
  std::optional<std::string> base_url;
  std::string prompt;
};

// A chat request that hangs ends after this long instead of holding a worker.
inline constexpr long kChatTimeoutMs = 120000;
inline constexpr long kChatConnectTimeoutMs = 15000;
inline constexpr std::size_t kChatMaxBodyBytes = 16u * 1024u * 1024u;

struct ChatLimits {
  long timeout_ms = kChatTimeoutMs;
  // Set at shutdown: a request in flight ends early.
  const std::atomic<bool>* abort = nullptr;
};

// Per application: the request limit (tests shorten it) and the stop flag
// the runtime's stop hook sets.
struct ChatSettings {
  std::atomic<long> timeout_ms{kChatTimeoutMs};
  std::atomic<bool> stopping{false};
  std::once_flag attached;
};
ChatLimits chat_limits(command::AppHandle& app);

// Built-in bases of the providers that have one.
inline constexpr std::string_view kOpenAiBaseUrl = "https://api.openai.com/v1";
inline constexpr std::string_view kDeepSeekBaseUrl = "https://api.deepseek.com/v1";

// The answer text, or one error text (the texts of the provider rules).
base::Result<std::string> call_llm_chat(const ChatInputs& in, const ChatLimits& limits = {});
// The providers without a built-in base ("custom", "ollama", "vllm").
base::Result<std::string> call_custom_ai_api(const ChatInputs& in, const ChatLimits& limits = {});

// The URL a base is posted to. A base without a scheme gets "http://" when
// it names a loopback or private address, else "https://".
std::string build_chat_completions_url(std::string_view base_url);
// Loopback, private, link-local and unspecified addresses, and localhost.
bool is_local_or_private_host(std::string_view host);

// The model settings inside an assistant request ("aiConfig" of its params).
struct AiConfigPayload {
  std::string provider;
  std::string model_name;
  std::string api_key;
  std::optional<std::string> base_url;
};
TESS_RECORD(AiConfigPayload, "AiConfigPayload", TESS_FIELD_AS(provider, "provider"),
            TESS_FIELD_AS(model_name, "modelName"), TESS_FIELD_AS(api_key, "apiKey"),
            TESS_FIELD_AS(base_url, "baseUrl"))

base::Result<AiConfigPayload> parse_ai_config(const std::optional<base::Json>& params);

}  // namespace ai
