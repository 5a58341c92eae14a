// Command invocation and the choice of transport: the desktop shell's
// injected IPC object, or the loopback bridge (HTTP + WebSocket) when the
// page is opened in a browser. Nothing outside src/platform/ sees which one.

export interface DesktopIpc {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  listen(callback: (eventName: string, payload: unknown) => void): () => void;
  /** Events in batches of {event, payload}, in the order they were emitted. */
  listenBatch?(callback: (events: readonly unknown[]) => void): () => void;
}

declare global {
  interface Window {
    __TESSALINE_IPC__?: DesktopIpc;
  }
}

/** Error of a failed call; its text is the core's error text unchanged. */
export class ShellError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "ShellError";
  }
  // String(error) gives the core's text alone, without an "Error:" prefix.
  override toString(): string {
    return this.message;
  }
}

/** The text to show for a rejected call. */
export function errorText(error: unknown): string {
  return wording(error instanceof Error ? error.message : String(error));
}

let wording: (text: string) => string = (text) => text;

/** Lets the interface put the core's terms into words (a permission's name for its id) wherever an error is shown. */
export function setErrorWording(words: (text: string) => string): void {
  wording = words;
}

export const BRIDGE_TOKEN_KEY = "tessaline.bridgeToken";

/** The desktop shell's IPC object, when the page runs inside it. */
export function desktopIpc(): DesktopIpc | undefined {
  return typeof window !== "undefined" ? window.__TESSALINE_IPC__ : undefined;
}

/**
 * Takes "token=..." out of the URL fragment (the bridge hands it over that
 * way on first load), keeps it for the session and puts back a clean
 * fragment so the hash router never sees it. Safe to call more than once.
 */
export function captureBridgeToken(): void {
  if (typeof window === "undefined") return;
  const hash = window.location.hash.replace(/^#/, "");
  if (!hash) return;
  const parts = hash.split("&");
  const rest: string[] = [];
  let token: string | null = null;
  for (const part of parts) {
    if (part.startsWith("token=")) {
      token = decodeURIComponent(part.slice("token=".length));
    } else if (part !== "") {
      rest.push(part);
    }
  }
  if (token === null) return;
  try {
    window.sessionStorage.setItem(BRIDGE_TOKEN_KEY, token);
  } catch {
    memoryToken = token;
  }
  const cleanHash = rest.length > 0 ? "#" + rest.join("&") : "";
  const url = window.location.pathname + window.location.search + cleanHash;
  window.history.replaceState(window.history.state, "", url);
}

// Used only when session storage is unavailable (private modes, tests).
let memoryToken: string | null = null;

/** The bridge's token kept for this session, or null outside the bridge. */
export function bridgeToken(): string | null {
  try {
    const stored = window.sessionStorage.getItem(BRIDGE_TOKEN_KEY);
    if (stored) return stored;
  } catch {
    // fall through to the in-memory copy
  }
  return memoryToken;
}

/** True when a command bridge to the core exists (desktop shell or loopback bridge). */
export function isDesktopShell(): boolean {
  if (typeof window === "undefined") return false;
  if (desktopIpc()) return true;
  captureBridgeToken();
  return bridgeToken() !== null;
}

type Answer = { ok: true; value: unknown } | { ok: false; error: string };

function isAnswer(value: unknown): value is Answer {
  if (typeof value !== "object" || value === null) return false;
  const ok = (value as { ok?: unknown }).ok;
  return ok === true || (ok === false && typeof (value as { error?: unknown }).error === "string");
}

async function bridgeInvoke(command: string, args: Record<string, unknown>): Promise<unknown> {
  const token = bridgeToken();
  if (token === null) {
    throw new ShellError(`无法调用命令 ${command}: 未连接到应用核心`);
  }
  let response: Response;
  try {
    response = await fetch("/invoke/" + encodeURIComponent(command), {
      method: "POST",
      headers: { Authorization: "Bearer " + token, "Content-Type": "application/json" },
      body: JSON.stringify(args),
    });
  } catch (error) {
    throw new ShellError(`无法调用命令 ${command}: ${errorText(error)}`);
  }
  if (response.status !== 200) {
    throw new ShellError(`无法调用命令 ${command}: HTTP ${response.status}`);
  }
  let answer: unknown;
  try {
    answer = await response.json();
  } catch (error) {
    throw new ShellError(`无法调用命令 ${command}: 应答不是 JSON (${errorText(error)})`);
  }
  if (!isAnswer(answer)) {
    throw new ShellError(`无法调用命令 ${command}: 应答格式无效`);
  }
  if (answer.ok) return answer.value;
  throw new ShellError(answer.error);
}

/** Calls a core command (or a "plugin:<ns>|<cmd>" shell command) and answers its value. */
export async function invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T> {
  const ipc = desktopIpc();
  const body = args ?? {};
  if (ipc) {
    try {
      return (await ipc.invoke(command, body)) as T;
    } catch (error) {
      // The core's text unchanged, as the bridge's road keeps it: the
      // interface's wording applies where an error is shown.
      throw error instanceof ShellError ? error : new ShellError(error instanceof Error ? error.message : String(error));
    }
  }
  captureBridgeToken();
  return (await bridgeInvoke(command, body)) as T;
}

/** The arguments without their undefined members (the core reads absent keys as defaults). */
export function definedArgs(record: Record<string, unknown>): Record<string, unknown> {
  return Object.fromEntries(Object.entries(record).filter(([, v]) => v !== undefined));
}

// The token must leave the fragment before the hash router reads it.
captureBridgeToken();
