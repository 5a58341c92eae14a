// The workbench's one road to a model: every message is masked with the
// model client's one mask (a simulated model gets the same masked text),
// then sent through the provider chat client. Also the time limit and abort
// helpers and the reading of a JSON object out of a model's answer text.
import type { ProviderConfig } from "../models/catalog";
import { chatCompletion, chatWithContinuation, maskMessages, type ChatMessage } from "../models/chat";
import { isEnglish } from "../shared/i18n";

export type { ChatMessage, ProviderConfig };

export interface ChatOptions {
  /** Continue an answer cut off by the token limit up to this many times. */
  continuations?: number;
  expectJson?: boolean;
}

/** The chat seam the workbench's modules are given (tests pass a simulated model). */
export type WorkbenchChat = (config: ProviderConfig, messages: ChatMessage[], options?: ChatOptions) => Promise<string>;

export const STRUCTURED_OUTPUT_MISSING = "structured_output_missing";
export const PROVIDER_UNSUPPORTED = "mastra_provider_unsupported";
export const ABORTED = "aborted";

export { maskMessages };

/** Masks, then asks the provider; a simulated model gets the same masked messages through `sendMasked`. */
export function maskingChat(send: WorkbenchChat): WorkbenchChat {
  return (config, messages, options) => send(config, maskMessages(messages), options);
}

export const providerChat: WorkbenchChat = maskingChat((config, messages, options) =>
  options?.continuations && options.continuations > 0
    ? chatWithContinuation(config, messages, { expectJson: options.expectJson, maxContinuations: options.continuations })
    : chatCompletion(config, messages),
);

/** A model configuration the agents can use: an API key and a base URL. */
export function isAgentCapable(config: ProviderConfig | null | undefined): config is ProviderConfig {
  return !!config && (config.apiKey ?? "").trim() !== "" && (config.baseUrl ?? "").trim() !== "";
}

export const timeoutText = (ms: number) => `请求超时 (${ms}ms)`;

export function abortError(): Error {
  return new Error(ABORTED);
}

/** An error that means the run was stopped, not that the work failed. */
export function isAbortError(error: unknown): boolean {
  const text = error instanceof Error ? `${error.name} ${error.message}` : String(error);
  return /aborted|cancelled|canceled|已取消|AbortError/i.test(text);
}

/** The work, ended early by the time limit ("请求超时 (Nms)") or the signal's abort. */
export function withLimit<T>(work: Promise<T>, ms: number | null, signal?: AbortSignal): Promise<T> {
  if (signal?.aborted) return Promise.reject(abortError());
  return new Promise<T>((resolve, reject) => {
    const timer = ms !== null && ms > 0 ? setTimeout(() => finish(() => reject(new Error(timeoutText(ms)))), ms) : null;
    const onAbort = () => finish(() => reject(abortError()));
    signal?.addEventListener("abort", onAbort, { once: true });
    let done = false;
    function finish(settle: () => void) {
      if (done) return;
      done = true;
      if (timer) clearTimeout(timer);
      signal?.removeEventListener("abort", onAbort);
      settle();
    }
    work.then(
      (value) => finish(() => resolve(value)),
      (error) => finish(() => reject(error)),
    );
  });
}

/** The text from the first "{" to the last "}" parsed as JSON; throws the reader's message. */
export function readJsonObject(text: string): unknown {
  const value = typeof text === "string" ? text : "";
  const start = value.indexOf("{");
  const end = value.lastIndexOf("}");
  if (start < 0 || end <= start) throw new Error(STRUCTURED_OUTPUT_MISSING);
  return JSON.parse(value.slice(start, end + 1));
}

export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export const errorMessage = (error: unknown): string =>
  error instanceof Error ? error.message : typeof error === "string" ? error : String(error);

// The prompts' own words for the answer's language, and what they become for an English user.
const ANSWER_LANGUAGE: ReadonlyArray<readonly [string, string]> = [
  ["用中文直接回答用户", "用英文直接回答用户（answer the user in English）"],
  ["回答使用中文", "回答使用英文（answer in English）"],
  ["只输出一句中文", "只输出一句英文（one sentence in English）"],
];

/** A prompt that asks for answers in the interface language: in English, its Chinese-answer instructions ask for English. */
export function inInterfaceLanguage(prompt: string, english = isEnglish()): string {
  if (!english) return prompt;
  return ANSWER_LANGUAGE.reduce((text, [zh, en]) => text.split(zh).join(en), prompt);
}
