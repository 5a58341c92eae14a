// Product texts and storage keys, plus the two cipher passphrases. The
// passphrases are installation settings: an optional `branding.json` in the
// data folder overrides each; this module is the only holder of them.
import { invoke, isDesktopShell } from "../platform";

export const BRANDING_FILE = "branding.json";

export const BrandingConfig = {
  id: "default",
  productName: "Tessaline",
  loginTitle: "登录 Tessaline",
  sidebarTitle: "Tessaline",
  sidebarSubtitle: "智能网络运维",
  logoPath: "",
  emailSenderExample: "Tessaline <noreply@example.com>",
  storageKey: "tessaline:app-settings",
  scheduledBackupsStorageKey: "tessaline:scheduled-backups",
  openTaskHistoryEvent: "tessaline-open-task-history",
  filePrefix: "tessaline",
  appDataDirName: "tessaline",
  webhookExamplePath: "tessaline",
} as const;

export const WEBHOOK_EXAMPLE_URL = `https://hooks.example.com/${BrandingConfig.webhookExamplePath}`;

export function prefixWithProduct(text: string): string {
  return `[${BrandingConfig.productName}] ${text}`;
}

export interface Passphrases {
  /** Model passphrase: AI provider, embedding and reranker keys. */
  encryptionKey: string;
  /** Device passphrase: device, data-source, notification and IPAM-source secrets. */
  defaultEncryptionKey: string;
}

// Used when the installation supplies no branding.json.
export const DEFAULT_PASSPHRASES: Passphrases = {
  encryptionKey: "tessaline-model-vault-key-2024",
  defaultEncryptionKey: "tessaline-device-vault-key-2024",
};

let loaded: Promise<Passphrases> | null = null;

async function readPassphrases(): Promise<Passphrases> {
  const result: Passphrases = { ...DEFAULT_PASSPHRASES };
  if (!isDesktopShell()) return result;
  try {
    await invoke("plugin:store|load", { path: BRANDING_FILE });
    for (const key of ["encryptionKey", "defaultEncryptionKey"] as const) {
      const value = await invoke<unknown>("plugin:store|get", { path: BRANDING_FILE, key });
      if (typeof value === "string" && value !== "") result[key] = value;
    }
  } catch (error) {
    // An unreadable branding file keeps the defaults; never log the values.
    // The core hands it only to a signed-in session: read it again next time.
    console.warn("读取 branding.json 失败，使用默认口令设置:", error);
    loaded = null;
  }
  return result;
}

/** The installation's passphrases, read once per page life. */
export function loadPassphrases(): Promise<Passphrases> {
  if (!loaded) loaded = readPassphrases();
  return loaded;
}

/** Forgets the read passphrases (tests). */
export function resetPassphrasesForTest(): void {
  loaded = null;
}
