// The checks a channel passes before the settings page saves or tests it.
import type { NotificationChannel } from "../shared/app-settings";

type Translate = (key: string) => string;

/** The first failed check's text in the interface language, or null. */
export function validateNotificationChannel(channel: NotificationChannel, t: Translate): string | null {
  if (channel.type === "smtp") {
    if (channel.host.trim() === "") return t("settings.validation.smtpHost");
    if (!Number.isInteger(channel.port) || channel.port < 1 || channel.port > 65535) return t("settings.validation.smtpPort");
    if (channel.port === 22) return t("settings.validation.smtpSshPort");
    if (channel.from.trim() === "") return t("settings.validation.smtpFrom");
    if (channel.to.trim() === "") return t("settings.validation.smtpTo");
    return null;
  }
  if (channel.url.trim() === "") return t("settings.validation.webhookUrl");
  return null;
}

/** A new header row's id: "header-<ms>-<six base-36 characters>". */
export function newWebhookHeaderId(now: number = Date.now()): string {
  let suffix = "";
  const bytes = crypto.getRandomValues(new Uint8Array(6));
  for (const b of bytes) suffix += (b % 36).toString(36);
  return `header-${now}-${suffix}`;
}
