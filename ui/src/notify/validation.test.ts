import { expect, it } from "vitest";
import { defaultChannels, type SmtpChannel, type WebhookChannel } from "../shared/app-settings";
import { newWebhookHeaderId, validateNotificationChannel } from "./validation";

const t = (key: string) => key;
const [smtpDefault, hookDefault] = defaultChannels("zh-CN") as [SmtpChannel, WebhookChannel];
const good: SmtpChannel = { ...smtpDefault, host: "smtp.example.com", port: 587, from: "a@example.com", to: "b@example.com" };

it.each<[Partial<SmtpChannel>, string | null]>([
  [{}, null],
  [{ host: "  " }, "settings.validation.smtpHost"],
  [{ port: 0 }, "settings.validation.smtpPort"],
  [{ port: 70000 }, "settings.validation.smtpPort"],
  [{ port: 25.5 }, "settings.validation.smtpPort"],
  [{ port: Number.NaN }, "settings.validation.smtpPort"],
  [{ port: 22 }, "settings.validation.smtpSshPort"],
  [{ port: 22, host: "" }, "settings.validation.smtpHost"],
  [{ from: " " }, "settings.validation.smtpFrom"],
  [{ to: "   " }, "settings.validation.smtpTo"],
])("mail channel %o → %s", (patch, expected) => {
  expect(validateNotificationChannel({ ...good, ...patch }, t)).toBe(expected);
});

it("asks a webhook channel for its URL only", () => {
  expect(validateNotificationChannel({ ...hookDefault, url: " " }, t)).toBe("settings.validation.webhookUrl");
  expect(validateNotificationChannel({ ...hookDefault, url: "http://x", bodyTemplate: "" }, t)).toBeNull();
});

it("makes header ids of the stored form", () => {
  const a = newWebhookHeaderId(1797388289000);
  expect(a).toMatch(/^header-1797388289000-[0-9a-z]{6}$/);
  expect(newWebhookHeaderId()).not.toBe(newWebhookHeaderId());
});
