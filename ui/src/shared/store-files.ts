// The front end's store files: JSON key-value files in the data folder
// through the store plug-in, with a browser-storage fallback per file.
import { errorText, invoke, isDesktopShell } from "../platform";
import { pickText } from "./i18n";

/**
 * When a file's browser-storage fallback is used:
 * - "outside-shell": only when the page runs outside the shell;
 * - "on-failure": outside the shell, and inside it when the store fails;
 * - "mirrored": always written to both; on reading the newer copy wins.
 */
export type FallbackPolicy = "outside-shell" | "on-failure" | "mirrored";

export interface StoreFileSpec {
  path: string;
  keys: readonly string[];
  /** Store key → browser-storage key. */
  fallbackKeys: Readonly<Record<string, string>>;
  policy: FallbackPolicy;
}

export const STORE_FILES = {
  devices: {
    path: "devices.json",
    keys: ["devices", "dataSourceConfig"],
    fallbackKeys: { devices: "devices" },
    policy: "outside-shell",
  },
  appSettings: {
    path: "app-settings.json",
    keys: ["appSettings"],
    fallbackKeys: { appSettings: "tessaline:app-settings" },
    policy: "on-failure",
  },
  scheduledBackups: {
    path: "scheduled-backups.json",
    keys: ["scheduledBackups"],
    fallbackKeys: { scheduledBackups: "tessaline:scheduled-backups" },
    policy: "on-failure",
  },
  modelConfig: {
    path: "model-config.json",
    keys: ["providers", "embedding", "reranker"],
    // Only providers and embedding fall back on a store failure; the
    // reranker's fallback is used outside the shell only.
    fallbackKeys: { providers: "providers", embedding: "embedding", reranker: "reranker" },
    policy: "on-failure",
  },
  topology: {
    path: "topology.json",
    keys: ["layers", "layersUpdatedAt", "layoutSnapshot"],
    fallbackKeys: {
      layers: "tessaline.topology.layers",
      layersUpdatedAt: "tessaline.topology.layers.updatedAt",
      layoutSnapshot: "tessaline.topology.layoutSnapshot",
    },
    policy: "mirrored",
  },
  enterpriseMode: {
    path: "enterprise-mode.json",
    keys: ["enterpriseModeConfig"],
    fallbackKeys: { enterpriseModeConfig: "enterpriseModeConfig" },
    policy: "outside-shell",
  },
} as const satisfies Record<string, StoreFileSpec>;

/**
 * The core refused the write for the signed-in user's rights: browser
 * storage must not take the value instead, or the refused change would
 * still be what the page reads next.
 */
export function isAccessRefusal(error: unknown): boolean {
  // The core's own words: errorText may already name the permission in words.
  const text = error instanceof Error ? error.message : String(error);
  return (
    text.startsWith("当前用户缺少权限: ") ||
    text.startsWith("The current user lacks permission: ") ||
    text === "请先登录后再操作。" ||
    text === "Sign in before continuing."
  );
}

/** A store-file write that failed; `fellBack` tells whether browser storage took the value. */
export class StoreWriteError extends Error {
  readonly fellBack: boolean;
  constructor(message: string, fellBack: boolean) {
    super(message);
    this.name = "StoreWriteError";
    this.fellBack = fellBack;
  }
}

// ---- store plug-in ----------------------------------------------------------

const opened = new Map<string, Promise<void>>();

/** Opens a store file once per page life (a failed open is retried next time). */
export function openStoreFile(path: string): Promise<void> {
  let pending = opened.get(path);
  if (!pending) {
    pending = invoke("plugin:store|load", { path }).then(() => undefined);
    pending.catch(() => opened.delete(path));
    opened.set(path, pending);
  }
  return pending;
}

/** Opens the file afresh (for files that other writers change under us). */
export async function reopenStoreFile(path: string): Promise<void> {
  opened.delete(path);
  await openStoreFile(path);
}

/** Window event after the core replaced store files (a backup import); detail: the file names. */
export const STORE_FILES_REPLACED_EVENT = "tessaline-store-files-replaced";

/** Files the core rewrote: opened afresh on next use, and pages holding them reload. */
export function notifyStoreFilesReplaced(paths: string[]): void {
  for (const path of paths) opened.delete(path);
  window.dispatchEvent(new CustomEvent(STORE_FILES_REPLACED_EVENT, { detail: paths }));
}

export function forgetOpenedStoresForTest(): void {
  opened.clear();
}

export async function readStoreKey<T = unknown>(path: string, key: string): Promise<T | null> {
  await openStoreFile(path);
  return invoke<T | null>("plugin:store|get", { path, key });
}

/** Set and save at once, so the file always holds the last completed change. */
export async function writeStoreKeys(path: string, values: Record<string, unknown>): Promise<void> {
  await openStoreFile(path);
  for (const [key, value] of Object.entries(values)) {
    await invoke("plugin:store|set", { path, key, value });
  }
  await invoke("plugin:store|save", { path });
}

export async function deleteStoreKey(path: string, key: string): Promise<void> {
  await openStoreFile(path);
  await invoke("plugin:store|delete", { path, key });
  await invoke("plugin:store|save", { path });
}

// ---- browser storage ----------------------------------------------------------

/** The parsed JSON under a browser-storage key, or null; bad JSON throws its parse error. */
export function readFallback<T = unknown>(key: string): T | null {
  const text = window.localStorage.getItem(key);
  if (text === null || text === "") return null;
  return JSON.parse(text) as T;
}

export function writeFallback(key: string, value: unknown): void {
  window.localStorage.setItem(key, JSON.stringify(value));
}

export function removeFallback(key: string): void {
  window.localStorage.removeItem(key);
}

// ---- one keyed value with its fallback ---------------------------------------------

/**
 * One value of a store file with an "on-failure" fallback. Each successful
 * write also stamps the time, in the file next to the value and beside the
 * browser copy, so a value that fell back is not shadowed by an older file
 * copy later: on reading, the newer of the two wins.
 */
export interface KeyedStore<T> {
  load(): Promise<T | null>;
  save(value: T): Promise<void>;
}

export function stampKeyOf(key: string): string {
  return key + "UpdatedAt";
}

export function fallbackStampKeyOf(fallbackKey: string): string {
  return fallbackKey + ".updatedAt";
}

function readStamp(key: string): number {
  const value = Number(window.localStorage.getItem(key));
  return Number.isFinite(value) ? value : 0;
}

const cannotWrite = (path: string) => pickText(`无法写入 ${path}`, `Cannot write ${path}`);

export function keyedStore<T>(path: string, key: string, fallbackKey: string, logName: string): KeyedStore<T> {
  const fileStamp = stampKeyOf(key);
  const browserStamp = fallbackStampKeyOf(fallbackKey);

  return {
    async load() {
      if (!isDesktopShell()) return readFallback<T>(fallbackKey);
      let stored: T | null = null;
      let storedAt = 0;
      try {
        stored = await readStoreKey<T>(path, key);
        storedAt = Number(await readStoreKey<number>(path, fileStamp)) || 0;
      } catch (error) {
        console.warn(`读取${logName}失败，尝试从 localStorage 恢复:`, error);
        stored = null;
      }
      if (stored !== null && stored !== undefined) {
        const fellBackAt = readStamp(browserStamp);
        if (fellBackAt !== 0 && fellBackAt >= storedAt) {
          const copy = readFallback<T>(fallbackKey);
          if (copy !== null) return copy;
        }
        return stored;
      }
      return readFallback<T>(fallbackKey);
    },

    async save(value) {
      const now = Date.now();
      if (!isDesktopShell()) {
        writeFallback(fallbackKey, value);
        return;
      }
      try {
        await writeStoreKeys(path, { [key]: value, [fileStamp]: now });
        // The file is the newest copy now.
        window.localStorage.removeItem(browserStamp);
      } catch (error) {
        if (isAccessRefusal(error)) throw new StoreWriteError(`${cannotWrite(path)}: ${errorText(error)}`, false);
        console.warn(`保存${logName}失败，回退到 localStorage:`, error);
        let fellBack = true;
        try {
          writeFallback(fallbackKey, value);
          window.localStorage.setItem(browserStamp, String(now));
        } catch {
          fellBack = false;
        }
        const cause = errorText(error);
        throw new StoreWriteError(
          fellBack
            ? `${cannotWrite(path)}${pickText("，已暂存到浏览器存储", "; kept in browser storage meanwhile")}: ${cause}`
            : `${cannotWrite(path)}: ${cause}`,
          fellBack,
        );
      }
    },
  };
}
