// model-config.json: the chat provider records, the embedding record and
// the reranker record, with every API key encrypted at rest.
import { errorText, isDesktopShell } from "../platform";
import { decryptModelKey, encryptModelKey } from "../shared/cipher";
import { isAccessRefusal, readFallback, readStoreKey, STORE_FILES, writeFallback, writeStoreKeys } from "../shared/store-files";
import { DEFAULT_MAX_TOKENS, type ProviderConfig } from "./catalog";

const FILE = STORE_FILES.modelConfig.path;
const KEYS = STORE_FILES.modelConfig.fallbackKeys;

export interface EmbeddingConfig {
  provider: string;
  mode: "api" | "local";
  apiKey: string;
  baseUrl: string;
  modelName: string;
  dimensions?: number;
  enabled: boolean;
}

export interface RerankerConfig {
  provider: string;
  mode: "local" | "api";
  schema: "custom" | "cohere" | "jina";
  apiKey?: string;
  baseUrl: string;
  endpointPath: string;
  modelName: string;
  topN?: number;
  timeoutMs?: number;
  enabled: boolean;
}

type StoredProviders = Record<string, Record<string, unknown>>;

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** Absent, 0 and the old default 2000 read as the current default. */
export function normalizeMaxTokens(value: unknown): number {
  if (typeof value !== "number" || value === 0 || value === 2000) return DEFAULT_MAX_TOKENS;
  return value;
}

function objectsOnly(value: unknown, needKey: boolean): StoredProviders {
  const out: StoredProviders = {};
  if (!isRecord(value)) return out;
  for (const [id, record] of Object.entries(value)) {
    if (isRecord(record) && (!needKey || "apiKey" in record)) out[id] = record;
  }
  return out;
}

// A key that does not decrypt leaves its record needing the key again; the
// other records load as usual.
async function decodeProviders(stored: StoredProviders): Promise<Record<string, ProviderConfig>> {
  const out: Record<string, ProviderConfig> = {};
  for (const [id, record] of Object.entries(stored)) {
    const config = { ...record } as unknown as ProviderConfig;
    delete config.keyUnreadable;
    try {
      config.apiKey = await decryptModelKey(typeof record.apiKey === "string" ? record.apiKey : "");
    } catch (error) {
      console.warn(`模型配置 ${id} 的 API Key 无法解密，需要重新填写:`, errorText(error));
      config.apiKey = "";
      config.keyUnreadable = true;
    }
    config.maxTokens = normalizeMaxTokens(record.maxTokens);
    out[id] = config;
  }
  return out;
}

async function readStoredProviders(): Promise<StoredProviders | null> {
  const value = await readStoreKey(FILE, "providers");
  return value === null || value === undefined ? null : objectsOnly(value, false);
}

function readBrowserProviders(): StoredProviders {
  return objectsOnly(readFallback(KEYS.providers), true);
}

async function applySave(stored: StoredProviders, id: string, record: ProviderConfig): Promise<StoredProviders> {
  const next: StoredProviders = {};
  const isDefault =
    typeof record.is_default === "boolean"
      ? record.is_default
      : !Object.values(stored).some((r) => r.is_default === true);
  for (const [key, value] of Object.entries(stored)) {
    next[key] = isDefault ? { ...value, is_default: false } : value;
  }
  const copy: Record<string, unknown> = { ...record, is_default: isDefault };
  delete copy.keyUnreadable;
  copy.apiKey = await encryptModelKey(record.apiKey ?? "");
  next[id] = copy;
  return next;
}

async function saveToBrowser(id: string, record: ProviderConfig): Promise<void> {
  const next = await applySave(readBrowserProviders(), id, record);
  writeFallback(KEYS.providers, next);
}

async function saveProvider(id: string, record: ProviderConfig): Promise<void> {
  if (!isDesktopShell()) {
    await saveToBrowser(id, record);
    return;
  }
  try {
    const stored = (await readStoredProviders()) ?? {};
    await writeStoreKeys(FILE, { providers: await applySave(stored, id, record) });
    const again = await readStoredProviders();
    if (!again || !again[id]) throw new Error("保存后验证失败：配置未找到");
  } catch (first) {
    // A refusal stays one: a browser copy would read as saved.
    if (isAccessRefusal(first)) throw new Error(`保存配置失败: ${errorText(first)}`);
    console.warn("保存模型配置失败，回退到浏览器存储:", errorText(first));
    try {
      await saveToBrowser(id, record);
    } catch {
      throw new Error(`保存配置失败: ${errorText(first)}`);
    }
  }
}

function withDefaultMoved(stored: StoredProviders, removed: Record<string, unknown> | undefined): StoredProviders {
  if (!removed || removed.is_default !== true) return stored;
  const ids = Object.keys(stored);
  const heir = ids.find((id) => stored[id]?.enabled === true) ?? ids[0];
  const out: StoredProviders = {};
  for (const id of ids) out[id] = { ...stored[id], is_default: id === heir };
  return out;
}

/** The window event sent after the provider records changed; pages that show or use the active model read it again. */
export const MODEL_CONFIG_CHANGED = "tessaline:model-config-changed";

function announceChange(): void {
  if (typeof window !== "undefined") window.dispatchEvent(new Event(MODEL_CONFIG_CHANGED));
}

export const ModelConfigStore = {
  async loadProviderConfigs(): Promise<Record<string, ProviderConfig>> {
    if (isDesktopShell()) {
      try {
        const stored = await readStoredProviders();
        if (stored !== null) return await decodeProviders(stored);
      } catch (error) {
        console.warn("读取模型配置失败，尝试浏览器存储:", errorText(error));
      }
    }
    try {
      return await decodeProviders(readBrowserProviders());
    } catch {
      return {};
    }
  },

  async saveProviderConfig(id: string, record: ProviderConfig): Promise<void> {
    await saveProvider(id, record);
    announceChange();
  },

  /** Removes one record; the others stay exactly as stored, keys encrypted. */
  async deleteProviderConfig(id: string): Promise<void> {
    try {
      if (isDesktopShell()) {
        const stored = (await readStoredProviders()) ?? {};
        const removed = stored[id];
        delete stored[id];
        await writeStoreKeys(FILE, { providers: withDefaultMoved(stored, removed) });
      }
      const browser = readBrowserProviders();
      if (!isDesktopShell() || id in browser) {
        const removed = browser[id];
        delete browser[id];
        writeFallback(KEYS.providers, withDefaultMoved(browser, removed));
      }
    } catch (error) {
      throw new Error(`删除配置失败: ${errorText(error)}`);
    }
    announceChange();
  },

  async loadEmbeddingConfig(): Promise<EmbeddingConfig | null> {
    const decode = async (value: unknown): Promise<EmbeddingConfig | null> => {
      if (!isRecord(value)) return null;
      const record = { ...value } as unknown as EmbeddingConfig;
      record.mode = value.mode === "local" ? "local" : "api";
      record.apiKey = await decryptModelKey(typeof value.apiKey === "string" ? value.apiKey : "");
      return record;
    };
    if (isDesktopShell()) {
      try {
        const stored = await readStoreKey(FILE, "embedding");
        if (stored !== null && stored !== undefined) return await decode(stored);
      } catch (error) {
        console.warn("读取 Embedding 配置失败，尝试浏览器存储:", errorText(error));
      }
    }
    try {
      return await decode(readFallback(KEYS.embedding));
    } catch {
      return null;
    }
  },

  async saveEmbeddingConfig(record: EmbeddingConfig): Promise<void> {
    const value = { ...record, apiKey: await encryptModelKey(record.apiKey ?? "") };
    if (!isDesktopShell()) {
      writeFallback(KEYS.embedding, value);
      return;
    }
    try {
      await writeStoreKeys(FILE, { embedding: value });
    } catch (first) {
      if (isAccessRefusal(first)) throw new Error(`保存 Embedding 配置失败: ${errorText(first)}`);
      try {
        writeFallback(KEYS.embedding, value);
      } catch {
        throw new Error(`保存 Embedding 配置失败: ${errorText(first)}`);
      }
    }
  },

  async loadRerankerConfig(): Promise<RerankerConfig | null> {
    try {
      const stored = isDesktopShell() ? await readStoreKey(FILE, "reranker") : readFallback(KEYS.reranker);
      if (!isRecord(stored)) return null;
      const record = { ...stored } as unknown as RerankerConfig;
      record.apiKey = await decryptModelKey(typeof stored.apiKey === "string" ? stored.apiKey : "");
      return record;
    } catch {
      return null;
    }
  },

  /** No browser-storage fallback inside the shell: a failure is passed on. */
  async saveRerankerConfig(record: RerankerConfig): Promise<void> {
    const value = { ...record, apiKey: await encryptModelKey(record.apiKey ?? "") };
    if (!isDesktopShell()) {
      writeFallback(KEYS.reranker, value);
      return;
    }
    await writeStoreKeys(FILE, { reranker: value });
  },
};
