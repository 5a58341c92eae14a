// fetch through the core (proxy_http_request), with a time-out race.
import { invoke, isDesktopShell } from "../platform";

export const DEFAULT_PROXY_TIMEOUT_MS = 30000;
const CORE_GRACE_MS = 5000;

interface ProxyAnswer {
  status: number;
  status_text?: string;
  statusText?: string;
  headers?: Record<string, string>;
  body?: string;
}

function timeoutError(ms: number): Error {
  return new Error(`请求超时 (${ms}ms)`);
}

export function headersToObject(headers: HeadersInit | undefined): Record<string, string> {
  const out: Record<string, string> = {};
  if (!headers) return out;
  if (typeof Headers !== "undefined" && headers instanceof Headers) {
    headers.forEach((value, name) => (out[name] = value));
  } else if (Array.isArray(headers)) {
    for (const [name, value] of headers) out[name] = String(value);
  } else {
    for (const [name, value] of Object.entries(headers)) out[name] = String(value);
  }
  return out;
}

/** The request record that proxy_http_request receives. */
export function buildProxyRequest(url: string, init: RequestInit | undefined, timeoutMs: number) {
  const request: Record<string, unknown> = {
    url,
    method: init?.method ?? "GET",
    headers: headersToObject(init?.headers),
    timeout_ms: timeoutMs,
  };
  if (typeof init?.body === "string") request.body = init.body;
  return request;
}

/** A fetch replacement answering a standard Response; HTTP error statuses are normal answers. */
export async function ProxyFetch(
  url: string,
  init?: RequestInit,
  timeoutMs: number = DEFAULT_PROXY_TIMEOUT_MS,
): Promise<Response> {
  if (!isDesktopShell()) return directFetch(url, init, timeoutMs);

  const limit = timeoutMs + CORE_GRACE_MS;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(timeoutError(limit)), limit);
  });
  let answer: ProxyAnswer;
  try {
    answer = await Promise.race([
      invoke<ProxyAnswer>("proxy_http_request", { request: buildProxyRequest(url, init, timeoutMs) }),
      timeout,
    ]);
  } finally {
    clearTimeout(timer);
  }
  const status = answer.status;
  // Status codes a Response cannot carry a body with.
  const nullBody = status === 101 || status === 204 || status === 205 || status === 304;
  return new Response(nullBody ? null : (answer.body ?? ""), {
    status,
    statusText: answer.status_text ?? answer.statusText ?? "",
    headers: answer.headers ?? {},
  });
}

async function directFetch(url: string, init: RequestInit | undefined, timeoutMs: number): Promise<Response> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), timeoutMs);
  try {
    return await fetch(url, { ...init, signal: controller.signal });
  } catch (error) {
    if (controller.signal.aborted) throw timeoutError(timeoutMs);
    throw error;
  } finally {
    clearTimeout(timer);
  }
}

const FETCH_FAILURE = /load failed|failed to fetch|networkerror/i;

/**
 * The page's own fetch first; when the browser refuses it (a service without
 * cross-origin headers, "Failed to fetch") the same request goes through the
 * core's proxy. `limitMs` bounds each attempt; `label` prefixes the warning;
 * `timedOut` words the time-out of the page's own attempt.
 */
export async function fetchWithCoreFallback(
  url: string,
  init: RequestInit,
  limitMs: number,
  label: string,
  timedOut: (ms: number) => Error = timeoutError,
): Promise<Response> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), limitMs);
  try {
    return await fetch(url, { ...init, signal: controller.signal });
  } catch (error) {
    if (controller.signal.aborted) throw timedOut(limitMs);
    const message = error instanceof Error ? error.message : String(error);
    if (isDesktopShell() && FETCH_FAILURE.test(message)) {
      console.warn(`${label} 直连失败，改由核心代理发送:`, message);
      return ProxyFetch(url, init, limitMs);
    }
    throw error;
  } finally {
    clearTimeout(timer);
  }
}
