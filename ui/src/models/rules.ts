// How a provider's settings become request URLs, model names and headers.
import { BrandingConfig } from "../shared/branding";
import { type ProviderConfig, ZHIPU_DEFAULT_BASE_URL } from "./catalog";

export const ZHIPU_CHAT_URL = `${ZHIPU_DEFAULT_BASE_URL}/chat/completions`;
export const USER_AGENT = `${BrandingConfig.productName}/1.0`;

const lower = (s: string) => s.trim().toLowerCase();
const dropSlash = (s: string) => (s.endsWith("/") ? s.slice(0, -1) : s);

/** The host part of an address typed with or without scheme, lower-cased. */
export function hostOf(text: string): string {
  let rest = text.trim().replace(/^[a-z][a-z0-9+.-]*:\/\//i, "");
  rest = rest.split(/[/?#]/, 1)[0] ?? "";
  rest = rest.replace(/^[^@]*@/, "");
  if (rest.startsWith("[")) return rest.slice(0, rest.indexOf("]") + 1).toLowerCase();
  return rest.replace(/:\d*$/, "").toLowerCase();
}

/** Loopback, private, link-local and unspecified addresses (and localhost). */
export function isLocalOrPrivateHost(host: string): boolean {
  const h = host.replace(/^\[|\]$/g, "").toLowerCase();
  if (h === "localhost" || h.endsWith(".localhost") || h === "::1" || h === "::" || h === "0.0.0.0") return true;
  if (/^(fc|fd)[0-9a-f]{2}:/.test(h) || h.startsWith("fe80:")) return true;
  const m = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/.exec(h);
  if (!m) return false;
  const [a, b] = [Number(m[1]), Number(m[2])];
  return a === 127 || a === 10 || (a === 172 && b >= 16 && b <= 31) || (a === 192 && b === 168) || (a === 169 && b === 254);
}

/**
 * Trimmed, one trailing "/" removed; an address without scheme gets
 * "https://", or "http://" when it names a loopback or private address.
 */
export function normalizeBaseUrl(text: string): string {
  let url = (text ?? "").trim();
  if (url !== "" && !/^https?:\/\//i.test(url)) {
    url = (isLocalOrPrivateHost(hostOf(url)) ? "http://" : "https://") + url;
  }
  return dropSlash(url);
}

export function isZhipuUrl(text: string): boolean {
  return hostOf(text).endsWith("bigmodel.cn");
}

export function isKimiCodingUrl(text: string): boolean {
  return /^(https?:\/\/)?api\.kimi\.com\/coding(\/|$)/.test(lower(text));
}

export function isMimoAnthropicUrl(text: string): boolean {
  return /^(https?:\/\/)?[a-z0-9.-]*xiaomimimo\.com\/anthropic(\/|$)/.test(lower(text));
}

const CODING_SERVICES = [
  (u: string) => u.includes("qianfan.baidubce.com"),
  (u: string) => u.includes("volces.com"),
  (u: string) => u.includes("bigmodel.cn"),
  (u: string) => u.includes("tokenhub") || u.includes("lkeap.cloud.tencent.com"),
  (u: string) => u.includes("aliyuncs.com"),
  (u: string) => /hunyuan\.(cloud\.)?tencent(cloudapi)?\.com\/v1/.test(u),
];

export function resolveCodingPlanChatUrl(base: string): string {
  const url = dropSlash(base.trim());
  const u = url.toLowerCase();
  const known = CODING_SERVICES.some((test) => test(u));
  if (
    known ||
    u.endsWith("/v1") ||
    u.endsWith("/v2") ||
    u.includes("compatible-mode/v1") ||
    u.includes("api/v3") ||
    u.includes("/coding") ||
    u.includes("coding.")
  ) {
    return `${url}/chat/completions`;
  }
  return `${url}/v1/chat/completions`;
}

const FINISHED_CHAT_PATHS = [
  "/chat/completions",
  "/v1/chat/completions",
  "/completions",
  "/v1/completions",
  "/generate",
  "/api/generate",
  "/api/chat",
];

export function resolveChatUrl(base: string, provider: string): string {
  const url = dropSlash(base.trim());
  const u = url.toLowerCase();
  if (FINISHED_CHAT_PATHS.some((p) => u.endsWith(p))) return url;
  if (provider === "coding_plan") return resolveCodingPlanChatUrl(url);
  if (provider === "zhipu" || isZhipuUrl(url)) return ZHIPU_CHAT_URL;
  return u.endsWith("/v1") ? `${url}/chat/completions` : `${url}/v1/chat/completions`;
}

export function isAnthropicStyle(config: Pick<ProviderConfig, "provider" | "baseUrl">): boolean {
  if (config.provider === "anthropic") return true;
  return config.provider === "coding_plan" && isMimoAnthropicUrl(config.baseUrl ?? "");
}

export function resolveMessagesUrl(base: string): string {
  const url = dropSlash(base.trim());
  const u = url.toLowerCase();
  if (u.endsWith("/v1/messages") || u.endsWith("/messages")) return url;
  return u.endsWith("/v1") ? `${url}/messages` : `${url}/v1/messages`;
}

/** The messages endpoint of an Anthropic-style record. */
export function anthropicMessagesUrl(config: ProviderConfig): string {
  const base = normalizeBaseUrl(config.baseUrl);
  return config.provider === "anthropic" ? `${base}/v1/messages` : resolveMessagesUrl(base);
}

export function resolveModelName(config: ProviderConfig): string {
  if (config.provider === "coding_plan" && isKimiCodingUrl(config.baseUrl ?? "")) return "kimi-for-coding";
  return config.modelName;
}

export function resolveModelsUrl(base: string, provider: string): string {
  if (provider === "coding_plan") return "";
  const url = dropSlash(base.trim());
  const u = url.toLowerCase();
  if (u.endsWith("/models") || u.endsWith("/v1/models")) return url;
  if (u.endsWith("/chat/completions")) return url.slice(0, url.length - "/chat/completions".length) + "/models";
  if (u.endsWith("/completions")) return url.slice(0, url.length - "/completions".length) + "/models";
  if (provider === "zhipu" || isZhipuUrl(url)) return "";
  return u.endsWith("/v1") ? `${url}/models` : `${url}/v1/models`;
}

/** The page's own origin, sent to OpenRouter as the referring site. */
function ownOrigin(): string {
  return typeof window !== "undefined" ? window.location.origin : "";
}

export function buildProviderHeaders(config: ProviderConfig): Record<string, string> {
  const headers: Record<string, string> = {
    "Content-Type": "application/json",
    Accept: "*/*",
    "User-Agent": USER_AGENT,
  };
  const key = (config.apiKey ?? "").trim();
  if (key !== "") headers.Authorization = `Bearer ${key}`;
  if (config.provider === "openrouter") {
    headers["HTTP-Referer"] = ownOrigin();
    headers["X-Title"] = BrandingConfig.productName;
  }
  return headers;
}

/** The chat call's headers: the provider headers plus, in the Anthropic style, its key and version. */
export function buildChatHeaders(config: ProviderConfig): Record<string, string> {
  const headers = buildProviderHeaders(config);
  if (isAnthropicStyle(config)) {
    headers["x-api-key"] = config.apiKey ?? "";
    headers["anthropic-version"] = "2023-06-01";
  }
  return headers;
}

/**
 * The address rule of Zhipu records: scheme and trailing "/" as usual
 * ("https://" when missing); on the Zhipu service a chat path is cut off and
 * anything but the "/api/paas/v4" family becomes the default base.
 */
export function zhipuAddressRule(text: string): string {
  let url = (text ?? "").trim();
  if (url !== "" && !/^https?:\/\//i.test(url)) url = "https://" + url;
  url = dropSlash(url);
  if (!isZhipuUrl(url)) return url;
  for (const suffix of ["/v1/chat/completions", "/chat/completions", "/v1"]) {
    if (url.toLowerCase().endsWith(suffix)) {
      url = url.slice(0, url.length - suffix.length);
      break;
    }
  }
  return url.includes("/api/paas/v4") ? url : ZHIPU_DEFAULT_BASE_URL;
}

/** The record as the form sends it: the Zhipu address rule and the resolved model name. */
export function prepareProviderConfig(config: ProviderConfig): ProviderConfig {
  const baseUrl = config.provider === "zhipu" ? zhipuAddressRule(config.baseUrl) : config.baseUrl;
  const next = { ...config, baseUrl };
  return { ...next, modelName: resolveModelName(next) };
}
