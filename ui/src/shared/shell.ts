// The page's one road to the core: command invocation, events, store files,
// dialogs, files, shell open and window calls. Two transports sit behind it:
// the desktop shell's injected IPC object, or the loopback bridge (HTTP +
// WebSocket) when the page is opened in a browser.

export type UnlistenFn = () => void;

export interface ShellEvent<T = unknown> {
  event: string;
  payload: T;
}

export type EventHandler<T = unknown> = (event: ShellEvent<T>) => void;

interface DesktopIpc {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  listen(callback: (eventName: string, payload: unknown) => void): () => void;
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
  if (error instanceof Error) return error.message;
  return String(error);
}

export const BRIDGE_TOKEN_KEY = "tessaline.bridgeToken";

function desktopIpc(): DesktopIpc | undefined {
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

function bridgeToken(): string | null {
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
      throw error instanceof ShellError ? error : new ShellError(errorText(error));
    }
  }
  captureBridgeToken();
  return (await bridgeInvoke(command, body)) as T;
}

// ---- events ---------------------------------------------------------------

const handlers = new Map<string, Set<EventHandler>>();
let desktopUnsubscribe: (() => void) | null = null;
let socket: WebSocket | null = null;
let reconnectTimer: ReturnType<typeof setTimeout> | null = null;
const RECONNECT_DELAY_MS = 1000;

function dispatch(eventName: string, payload: unknown): void {
  const set = handlers.get(eventName);
  if (!set) return;
  for (const handler of [...set]) {
    try {
      handler({ event: eventName, payload });
    } catch (error) {
      console.error(`[shell] handler of ${eventName} failed`, error);
    }
  }
}

function hasHandlers(): boolean {
  for (const set of handlers.values()) if (set.size > 0) return true;
  return false;
}

function openSocket(): void {
  const token = bridgeToken();
  if (token === null || socket !== null) return;
  const ws = new WebSocket("ws://" + window.location.host + "/events?token=" + encodeURIComponent(token));
  socket = ws;
  ws.onmessage = (message: MessageEvent) => {
    if (typeof message.data !== "string") return;
    let frame: unknown;
    try {
      frame = JSON.parse(message.data);
    } catch {
      return;
    }
    if (typeof frame === "object" && frame !== null && typeof (frame as ShellEvent).event === "string") {
      dispatch((frame as ShellEvent).event, (frame as ShellEvent).payload);
    }
  };
  ws.onclose = () => {
    if (socket === ws) socket = null;
    // Keep events flowing across a dropped connection while anyone listens.
    if (hasHandlers() && reconnectTimer === null) {
      reconnectTimer = setTimeout(() => {
        reconnectTimer = null;
        if (hasHandlers()) openSocket();
      }, RECONNECT_DELAY_MS);
    }
  };
}

function ensureSubscription(): void {
  const ipc = desktopIpc();
  if (ipc) {
    if (!desktopUnsubscribe) desktopUnsubscribe = ipc.listen((name, payload) => dispatch(name, payload));
    return;
  }
  captureBridgeToken();
  openSocket();
}

function dropSubscriptionIfIdle(): void {
  if (hasHandlers()) return;
  if (desktopUnsubscribe) {
    desktopUnsubscribe();
    desktopUnsubscribe = null;
  }
  if (socket) {
    const ws = socket;
    socket = null;
    ws.close();
  }
  if (reconnectTimer !== null) {
    clearTimeout(reconnectTimer);
    reconnectTimer = null;
  }
}

/** Listens to an application-wide event; the returned function stops listening. */
export function listen<T = unknown>(event: string, handler: EventHandler<T>): UnlistenFn {
  let set = handlers.get(event);
  if (!set) {
    set = new Set();
    handlers.set(event, set);
  }
  const h = handler as EventHandler;
  set.add(h);
  ensureSubscription();
  let active = true;
  return () => {
    if (!active) return;
    active = false;
    const current = handlers.get(event);
    current?.delete(h);
    if (current && current.size === 0) handlers.delete(event);
    dropSubscriptionIfIdle();
  };
}

/** Emits an event to every listener of the application, this page included. */
export async function emit(event: string, payload?: unknown): Promise<void> {
  await invoke("plugin:event|emit", { event, payload: payload ?? null });
}

// ---- app ------------------------------------------------------------------

export const appVersion = () => invoke<string>("plugin:app|version");
export const appName = () => invoke<string>("plugin:app|name");
export const appIdentifier = () => invoke<string>("plugin:app|identifier");

// ---- store files ----------------------------------------------------------

export async function storeLoad(path: string): Promise<void> {
  await invoke("plugin:store|load", { path });
}
export const storeGet = <T = unknown>(path: string, key: string) =>
  invoke<T | null>("plugin:store|get", { path, key });
export async function storeSet(path: string, key: string, value: unknown): Promise<void> {
  await invoke("plugin:store|set", { path, key, value });
}
export const storeHas = (path: string, key: string) => invoke<boolean>("plugin:store|has", { path, key });
export const storeDelete = (path: string, key: string) => invoke<boolean>("plugin:store|delete", { path, key });
export async function storeClear(path: string): Promise<void> {
  await invoke("plugin:store|clear", { path });
}
export async function storeReset(path: string): Promise<void> {
  await invoke("plugin:store|reset", { path });
}
export const storeKeys = (path: string) => invoke<string[]>("plugin:store|keys", { path });
export const storeValues = <T = unknown>(path: string) => invoke<T[]>("plugin:store|values", { path });
export const storeEntries = <T = unknown>(path: string) => invoke<Array<[string, T]>>("plugin:store|entries", { path });
export const storeLength = (path: string) => invoke<number>("plugin:store|length", { path });
export async function storeSave(path: string): Promise<void> {
  await invoke("plugin:store|save", { path });
}

// ---- dialogs --------------------------------------------------------------

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  directory?: boolean;
  multiple?: boolean;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface MessageDialogOptions {
  title?: string;
  kind?: "info" | "warning" | "error";
}

function defined(record: Record<string, unknown>): Record<string, unknown> {
  return Object.fromEntries(Object.entries(record).filter(([, v]) => v !== undefined));
}

/** Answers the picked path, the list of paths (multiple), or null when cancelled. */
export const openDialog = (options: OpenDialogOptions = {}) =>
  invoke<string | string[] | null>("plugin:dialog|open", defined({ ...options }));
export const saveDialog = (options: SaveDialogOptions = {}) =>
  invoke<string | null>("plugin:dialog|save", defined({ ...options }));
export async function messageDialog(message: string, options: MessageDialogOptions = {}): Promise<void> {
  await invoke("plugin:dialog|message", defined({ message, ...options }));
}

// ---- files ----------------------------------------------------------------

export interface FileInfo {
  isFile: boolean;
  isDirectory: boolean;
  size: number;
  mtime: number;
}

export interface DirEntry {
  name: string;
  isFile: boolean;
  isDirectory: boolean;
}

export function bytesToBase64(bytes: Uint8Array): string {
  let binary = "";
  const step = 0x8000;
  for (let i = 0; i < bytes.length; i += step) {
    binary += String.fromCharCode(...bytes.subarray(i, i + step));
  }
  return btoa(binary);
}

export function base64ToBytes(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

export async function readFile(path: string): Promise<Uint8Array> {
  return base64ToBytes(await invoke<string>("plugin:fs|read_file", { path }));
}
export const readTextFile = (path: string) => invoke<string>("plugin:fs|read_text_file", { path });
export async function writeFile(path: string, data: Uint8Array): Promise<void> {
  await invoke("plugin:fs|write_file", { path, data: bytesToBase64(data) });
}
export async function writeTextFile(path: string, data: string): Promise<void> {
  await invoke("plugin:fs|write_text_file", { path, data });
}
export const exists = (path: string) => invoke<boolean>("plugin:fs|exists", { path });
export const stat = (path: string) => invoke<FileInfo>("plugin:fs|stat", { path });
export async function mkdir(path: string, options: { recursive?: boolean } = {}): Promise<void> {
  await invoke("plugin:fs|mkdir", defined({ path, recursive: options.recursive }));
}
export async function remove(path: string): Promise<void> {
  await invoke("plugin:fs|remove", { path });
}
export const readDir = (path: string) => invoke<DirEntry[]>("plugin:fs|read_dir", { path });

// ---- shell open -----------------------------------------------------------

/** Opens a path or URL with the system's default application. */
export async function shellOpen(path: string): Promise<void> {
  await invoke("plugin:shell|open", { path });
}

// ---- window ---------------------------------------------------------------

const windowArgs = (label?: string) => (label === undefined ? {} : { label });

export async function showWindow(label?: string): Promise<void> {
  await invoke("plugin:window|show", windowArgs(label));
}
export async function hideWindow(label?: string): Promise<void> {
  await invoke("plugin:window|hide", windowArgs(label));
}
export async function setFocus(label?: string): Promise<void> {
  await invoke("plugin:window|set_focus", windowArgs(label));
}
export async function minimizeWindow(label?: string): Promise<void> {
  await invoke("plugin:window|minimize", windowArgs(label));
}
export async function unminimizeWindow(label?: string): Promise<void> {
  await invoke("plugin:window|unminimize", windowArgs(label));
}
export const isMinimized = (label?: string) => invoke<boolean>("plugin:window|is_minimized", windowArgs(label));
export const isVisible = (label?: string) => invoke<boolean>("plugin:window|is_visible", windowArgs(label));
export const windowTitle = (label?: string) => invoke<string>("plugin:window|title", windowArgs(label));

// The token must leave the fragment before the hash router reads it.
captureBridgeToken();

// ---- close behaviour ---------------------------------------------------------

/**
 * Asks the shell to hide the window instead of closing it (while scheduled
 * backups run) or to let the close end the process. The shell decides at the
 * close request itself, so nothing has to answer from the page in time.
 */
export async function setHideOnClose(enabled: boolean, label?: string): Promise<void> {
  await invoke("plugin:window|set_hide_on_close", { ...windowArgs(label), enabled });
}
