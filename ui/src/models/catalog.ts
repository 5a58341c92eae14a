// The fixed catalogue of chat providers and the per-provider settings record.
import { translate } from "../shared/i18n";

export type ProviderCategory = "cloud" | "domestic" | "coding" | "local" | "proxy";

export const CATEGORY_ORDER: readonly ProviderCategory[] = ["cloud", "domestic", "coding", "local", "proxy"];

export interface ProviderInfo {
  id: string;
  name: string;
  category: ProviderCategory;
  defaultBaseUrl: string;
  requiresApiKey: boolean;
  defaultModel: string;
  commonModels?: readonly string[];
}

export interface TestSettings {
  /** Time limit of connection tests, ms. */
  timeout?: number;
  /** Extra attempts of connection tests. */
  retryCount?: number;
  testMessage?: string;
  autoTestOnSave?: boolean;
}

export interface ProviderConfig {
  provider: string;
  /** In clear while in memory; encrypted at rest. */
  apiKey: string;
  baseUrl: string;
  modelName: string;
  is_default?: boolean;
  temperature?: number;
  maxTokens?: number;
  topP?: number;
  enabled?: boolean;
  testSettings?: TestSettings;
  /** Set on load when the stored key could not be decrypted: the key must be entered again. */
  keyUnreadable?: boolean;
}

export const ZHIPU_DEFAULT_BASE_URL = "https://open.bigmodel.cn/api/paas/v4";
export const OPENAI_DEFAULT_BASE_URL = "https://api.openai.com/v1";

export const ProviderCatalog: readonly ProviderInfo[] = [
  { id: "openai", name: "OpenAI", category: "cloud", defaultBaseUrl: OPENAI_DEFAULT_BASE_URL, requiresApiKey: true,
    defaultModel: "gpt-4o", commonModels: ["gpt-4o", "gpt-4-turbo", "gpt-4", "gpt-3.5-turbo"] },
  { id: "anthropic", name: "Anthropic (Claude)", category: "cloud", defaultBaseUrl: "https://api.anthropic.com",
    requiresApiKey: true, defaultModel: "claude-3-5-sonnet-20241022",
    commonModels: ["claude-3-5-sonnet-20241022", "claude-3-opus-20240229", "claude-3-sonnet-20240229"] },
  { id: "google", name: "Google Gemini", category: "cloud", defaultBaseUrl: "https://generativelanguage.googleapis.com",
    requiresApiKey: true, defaultModel: "gemini-pro" },
  { id: "deepseek", name: "DeepSeek", category: "cloud", defaultBaseUrl: "https://api.deepseek.com", requiresApiKey: true,
    defaultModel: "deepseek-chat", commonModels: ["deepseek-chat", "deepseek-coder"] },
  { id: "mistral", name: "Mistral AI", category: "cloud", defaultBaseUrl: "https://api.mistral.ai", requiresApiKey: true,
    defaultModel: "mistral-large" },
  { id: "azure", name: "Azure OpenAI", category: "cloud", defaultBaseUrl: "https://your-resource.openai.azure.com",
    requiresApiKey: true, defaultModel: "gpt-4", commonModels: ["gpt-4", "gpt-4-turbo", "gpt-35-turbo"] },
  { id: "qwen", name: "通义千问", category: "domestic", defaultBaseUrl: "https://dashscope.aliyuncs.com/compatible-mode/v1",
    requiresApiKey: true, defaultModel: "qwen-turbo", commonModels: ["qwen-turbo", "qwen-plus", "qwen-max", "qwen-max-longcontext"] },
  { id: "zhipu", name: "智谱AI", category: "domestic", defaultBaseUrl: ZHIPU_DEFAULT_BASE_URL, requiresApiKey: true,
    defaultModel: "glm-4", commonModels: ["glm-4", "glm-4-plus", "glm-4-flash", "glm-3-turbo"] },
  { id: "coding_plan", name: "Coding Plan", category: "coding", defaultBaseUrl: "https://coding.dashscope.aliyuncs.com/v1",
    requiresApiKey: true, defaultModel: "qwen3.5-plus",
    commonModels: ["qwen3.5-plus", "qianfan-code-latest", "kimi-for-coding", "mimo-v2-flash", "deepseek-v3.2", "glm-5",
      "minimax-m2.5", "ernie-4.5-turbo-20260402"] },
  { id: "ollama", name: "Ollama", category: "local", defaultBaseUrl: "http://127.0.0.1:11434", requiresApiKey: false,
    defaultModel: "llama2" },
  { id: "vllm", name: "vLLM", category: "local", defaultBaseUrl: "http://127.0.0.1:8000", requiresApiKey: false,
    defaultModel: "qwen-max" },
  { id: "openrouter", name: "OpenRouter", category: "proxy", defaultBaseUrl: "https://openrouter.ai/api", requiresApiKey: true,
    defaultModel: "openai/gpt-4" },
  { id: "aihubmix", name: "AIHubMix", category: "proxy", defaultBaseUrl: "https://aihubmix.com/v1", requiresApiKey: true,
    defaultModel: "gpt-4", commonModels: ["gpt-4", "gpt-3.5-turbo", "claude-3-opus"] },
  { id: "custom", name: "自定义 OpenAI 兼容接口", category: "proxy", defaultBaseUrl: "http://127.0.0.1:8000",
    requiresApiKey: false, defaultModel: "custom-model" },
];

export function getProvidersByCategory(category: ProviderCategory): ProviderInfo[] {
  return ProviderCatalog.filter((p) => p.category === category);
}

export function findProvider(id: string): ProviderInfo | undefined {
  return ProviderCatalog.find((p) => p.id === id);
}

/** A provider's name in the interface language (the catalogue holds some in Chinese only); an unknown id unchanged. */
export function providerDisplayName(id: string): string {
  const info = findProvider(id);
  if (!info) return id;
  return ["qwen", "zhipu", "custom"].includes(id) ? translate(`models.names.${id}`) : info.name;
}

export const DEFAULT_MAX_TOKENS = 262144;

export function createDefaultProviderConfig(id: string): ProviderConfig {
  const info = findProvider(id);
  if (!info) throw new Error(`Unknown provider: ${id}`);
  return {
    provider: id,
    apiKey: "",
    baseUrl: info.defaultBaseUrl,
    modelName: info.defaultModel ?? "",
    is_default: false,
    temperature: 0.7,
    maxTokens: DEFAULT_MAX_TOKENS,
    topP: 1,
    enabled: false,
    testSettings: { timeout: 30000, retryCount: 0, testMessage: "Hello", autoTestOnSave: false },
  };
}
