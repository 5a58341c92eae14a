// app-settings.json: theme, language, notification channels and defaults.
import { BrandingConfig, prefixWithProduct } from "./branding";
import { decryptOrKeep, encryptDeviceSecret } from "./cipher";
import { type Language, normalizeLanguage } from "./i18n";
import { keyedStore, STORE_FILES } from "./store-files";

export type ThemeMode = "light" | "dark";

export interface WebhookHeader {
  id: string;
  key: string;
  value: string;
  enabled: boolean;
}

export interface SmtpChannel {
  id: "smtp-default";
  type: "smtp";
  name: string;
  enabled: boolean;
  host: string;
  port: number;
  username: string;
  password: string;
  from: string;
  to: string;
  useTls: boolean;
}

export interface WebhookChannel {
  id: "webhook-default";
  type: "webhook";
  name: string;
  enabled: boolean;
  url: string;
  method: string;
  contentType: string;
  headers: WebhookHeader[];
  bodyTemplate: string;
}

export type NotificationChannel = SmtpChannel | WebhookChannel;

export interface NotificationDefaults {
  emailSubjectTemplate: string;
  emailBodyTemplate: string;
  webhookBodyTemplate: string;
}

export interface AppSettings {
  theme: ThemeMode;
  language: Language;
  notificationChannels: NotificationChannel[];
  notificationDefaults: NotificationDefaults;
}

const TEMPLATE_FIELDS = ["taskName", "status", "scheduledTime", "finishedAt", "total", "success", "failed", "failedDevices"];

export const WEBHOOK_BODY_TEMPLATE = JSON.stringify(
  Object.fromEntries(TEMPLATE_FIELDS.map((f) => [f, `{{${f}}}`])),
  null,
  2,
);

const BODY_LINES: Record<Language, string[]> = {
  "zh-CN": ["任务", "状态", "计划时间", "完成时间", "总设备数", "成功", "失败", "失败设备"].map(
    (label, i) => `${label}：{{${TEMPLATE_FIELDS[i]}}}`,
  ),
  "en-US": ["Task", "Status", "Scheduled time", "Finished at", "Total devices", "Succeeded", "Failed", "Failed devices"].map(
    (label, i) => `${label}: {{${TEMPLATE_FIELDS[i]}}}`,
  ),
};

export function defaultEmailBodyTemplate(language: Language): string {
  return BODY_LINES[language].join("\n");
}

/** The language whose built-in body text this is, or null for a user's own text. */
export function builtInBodyLanguage(text: string): Language | null {
  if (text === defaultEmailBodyTemplate("zh-CN")) return "zh-CN";
  if (text === defaultEmailBodyTemplate("en-US")) return "en-US";
  return null;
}

export function defaultNotificationDefaults(language: Language): NotificationDefaults {
  return {
    emailSubjectTemplate: prefixWithProduct("{{taskName}} {{status}}"),
    emailBodyTemplate: defaultEmailBodyTemplate(language),
    webhookBodyTemplate: WEBHOOK_BODY_TEMPLATE,
  };
}

export function defaultChannels(language: Language): NotificationChannel[] {
  const en = language === "en-US";
  return [
    {
      id: "smtp-default",
      type: "smtp",
      name: en ? "Email notification" : "邮件通知",
      enabled: false,
      host: "",
      port: 25,
      username: "",
      password: "",
      from: "",
      to: "",
      useTls: false,
    },
    {
      id: "webhook-default",
      type: "webhook",
      name: en ? "Webhook notification" : "Webhook 通知",
      enabled: false,
      url: "",
      method: "POST",
      contentType: "application/json",
      headers: [],
      bodyTemplate: WEBHOOK_BODY_TEMPLATE,
    },
  ];
}

/**
 * The name a channel is shown by: a built-in default name (stored in the
 * language of its first save) in the interface language, a user's own as typed.
 */
export function shownChannelName(channel: NotificationChannel, language: Language): string {
  const index = defaultChannels("zh-CN").findIndex((c) => c.id === channel.id);
  if (index < 0) return channel.name;
  const builtIn = [defaultChannels("zh-CN")[index]!.name, defaultChannels("en-US")[index]!.name];
  return builtIn.includes(channel.name) ? defaultChannels(language)[index]!.name : channel.name;
}

export function defaultAppSettings(language: Language = "zh-CN"): AppSettings {
  return {
    theme: "light",
    language,
    notificationChannels: defaultChannels(language),
    notificationDefaults: defaultNotificationDefaults(language),
  };
}

type Loose = Record<string, unknown>;

function isObject(value: unknown): value is Loose {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** Brings any stored value (null allowed) into the settings' shape, secrets in plain. */
export async function normalizeAppSettings(stored: unknown): Promise<AppSettings> {
  const record: Loose = isObject(stored) ? stored : {};
  const language = normalizeLanguage(record.language);
  const storedChannels = Array.isArray(record.notificationChannels) ? record.notificationChannels : [];

  const channels: NotificationChannel[] = [];
  for (const fallback of defaultChannels(language)) {
    const found = storedChannels.find((c): c is Loose => isObject(c) && c.id === fallback.id);
    if (!found || found.type !== fallback.type) {
      channels.push(fallback);
      continue;
    }
    if (fallback.type === "smtp") {
      channels.push({
        ...fallback,
        ...found,
        id: fallback.id,
        type: "smtp",
        password: await decryptOrKeep(typeof found.password === "string" ? found.password : ""),
      } as SmtpChannel);
    } else {
      const headers = Array.isArray(found.headers) ? found.headers.filter(isObject) : [];
      channels.push({
        ...fallback,
        ...found,
        id: fallback.id,
        type: "webhook",
        headers: await Promise.all(
          headers.map(async (h) => ({
            ...(h as unknown as WebhookHeader),
            value: await decryptOrKeep(typeof h.value === "string" ? h.value : ""),
          })),
        ),
      } as WebhookChannel);
    }
  }

  return {
    theme: record.theme === "dark" ? "dark" : "light",
    language,
    notificationChannels: channels,
    notificationDefaults: {
      ...defaultNotificationDefaults(language),
      ...(isObject(record.notificationDefaults) ? (record.notificationDefaults as Partial<NotificationDefaults>) : {}),
    },
  };
}

/** The record as written: each secret encrypted on its own from its plain value. */
export async function encryptAppSettings(settings: AppSettings): Promise<AppSettings> {
  const channels = await Promise.all(
    settings.notificationChannels.map(async (channel): Promise<NotificationChannel> => {
      if (channel.type === "smtp") return { ...channel, password: await encryptDeviceSecret(channel.password) };
      return {
        ...channel,
        headers: await Promise.all(channel.headers.map(async (h) => ({ ...h, value: await encryptDeviceSecret(h.value) }))),
      };
    }),
  );
  return { ...settings, notificationChannels: channels };
}

const store = keyedStore<unknown>(
  STORE_FILES.appSettings.path,
  "appSettings",
  BrandingConfig.storageKey,
  "应用设置",
);

export async function loadAppSettings(): Promise<AppSettings> {
  return normalizeAppSettings(await store.load());
}

/**
 * Normalises, encrypts and writes; answers the plain settings. A failed
 * file write rejects (the value then sits in browser storage and wins on
 * the next load until the file is written again).
 */
export async function saveAppSettings(settings: AppSettings): Promise<AppSettings> {
  const normalized = await normalizeAppSettings(settings);
  await store.save(await encryptAppSettings(normalized));
  return normalized;
}

export async function setTheme(theme: ThemeMode): Promise<AppSettings> {
  return saveAppSettings({ ...(await loadAppSettings()), theme });
}

export async function setLanguage(language: Language): Promise<AppSettings> {
  return saveAppSettings({ ...(await loadAppSettings()), language });
}

/** Replaces the stored default templates as a whole. */
export async function saveNotificationDefaults(defaults: NotificationDefaults): Promise<AppSettings> {
  return saveAppSettings({ ...(await loadAppSettings()), notificationDefaults: defaults });
}

/** Replaces the stored channel with the same id (none matching: nothing changes). */
export async function updateNotificationChannel(channel: NotificationChannel): Promise<AppSettings> {
  const current = await loadAppSettings();
  return saveAppSettings({
    ...current,
    notificationChannels: current.notificationChannels.map((c) => (c.id === channel.id ? channel : c)),
  });
}
