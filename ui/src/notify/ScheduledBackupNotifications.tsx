// The notification section of the scheduled-backup dialog: which channels a
// task notifies and its template overrides. Texts come inline in both
// languages, as the dialog carries them.
import { useEffect, useState } from "react";
import type { NotificationChannel } from "../shared/app-settings";
import { loadAppSettings, shownChannelName } from "../shared/app-settings";
import type { Language } from "../shared/i18n";
import type { TemplateOverrides } from "./delivery";

export interface TaskNotificationFields {
  notifyChannelIds: string[];
  templateOverrides: TemplateOverrides;
}

const TEXTS = {
  "zh-CN": {
    heading: "通知渠道",
    enabled: "已在设置中心启用",
    disabled: "未启用，执行时将被跳过",
    subject: "邮件主题覆盖（可选）",
    body: "邮件正文覆盖（可选）",
    webhook: "Webhook 消息覆盖（可选）",
    globalDefault: "为空时使用全局默认模板",
    webhookDefault: "为空时使用设置中心中的 Webhook 默认模板",
  },
  "en-US": {
    heading: "Notification Channels",
    enabled: "Enabled in Settings",
    disabled: "Disabled and skipped at runtime",
    subject: "Email Subject Override (optional)",
    body: "Email Body Override (optional)",
    webhook: "Webhook Message Override (optional)",
    globalDefault: "Leave blank to use the global default template",
    webhookDefault: "Leave blank to use the default Webhook template from Settings",
  },
} as const;

/** The overrides as a task stores them: non-empty texts only. */
export function storedTemplateOverrides(overrides: TemplateOverrides): TemplateOverrides {
  const out: TemplateOverrides = {};
  for (const key of ["emailSubjectTemplate", "emailBodyTemplate", "webhookBodyTemplate"] as const) {
    const value = overrides[key];
    if (typeof value === "string" && value !== "") out[key] = value;
  }
  return out;
}

/** Ticking appends the id, unticking removes it. */
export function toggleChannel(ids: string[], id: string, on: boolean): string[] {
  const rest = ids.filter((x) => x !== id);
  return on ? [...rest, id] : rest;
}

const MailGlyph = () => (
  <svg width="15" height="15" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="1.9" aria-hidden="true">
    <rect x="3" y="5" width="18" height="14" rx="2" />
    <path d="m3 7 9 6 9-6" />
  </svg>
);
const HookGlyph = () => (
  <svg width="15" height="15" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="1.9" aria-hidden="true">
    <path d="M18 16.98h-5.99c-1.1 0-1.95.94-2.48 1.9A4 4 0 0 1 2 17c.01-.7.2-1.4.57-2" />
    <path d="m6 17 3.13-5.78c.53-.97.1-2.18-.5-3.1a4 4 0 1 1 6.89-4.06" />
    <path d="m12 6 3.13 5.73C15.66 12.7 16.9 13 18 13a4 4 0 0 1 0 8" />
  </svg>
);

interface Props {
  value: TaskNotificationFields;
  onChange: (next: TaskNotificationFields) => void;
  language: Language;
}

export default function ScheduledBackupNotifications({ value, onChange, language }: Props) {
  const text = TEXTS[language === "en-US" ? "en-US" : "zh-CN"];
  const [channels, setChannels] = useState<NotificationChannel[]>([]);

  useEffect(() => {
    let alive = true;
    loadAppSettings()
      .then((s) => alive && setChannels(s.notificationChannels))
      .catch((error: unknown) => console.warn("读取通知渠道失败:", error));
    return () => {
      alive = false;
    };
  }, []);

  const override = (key: keyof TemplateOverrides, next: string) =>
    onChange({ ...value, templateOverrides: { ...value.templateOverrides, [key]: next } });

  return (
    <fieldset className="backup-notify" data-testid="backup-notify">
      <legend>{text.heading}</legend>
      <ul className="backup-notify-channels">
        {channels.map((c) => (
          <li key={c.id}>
            <label className="check">
              <input type="checkbox" name={`notify-${c.id}`} checked={value.notifyChannelIds.includes(c.id)}
                onChange={(e) => onChange({ ...value, notifyChannelIds: toggleChannel(value.notifyChannelIds, c.id, e.target.checked) })} />
              {c.type === "smtp" ? <MailGlyph /> : <HookGlyph />}
              <span>{shownChannelName(c, language)}</span>
              <small className="muted">{c.enabled ? text.enabled : text.disabled}</small>
            </label>
          </li>
        ))}
      </ul>
      <label className="field">
        <span>{text.subject}</span>
        <input className="input-field" name="emailSubjectOverride" placeholder={text.globalDefault}
          value={value.templateOverrides.emailSubjectTemplate ?? ""} onChange={(e) => override("emailSubjectTemplate", e.target.value)} />
      </label>
      <label className="field">
        <span>{text.body}</span>
        <textarea className="input-field" name="emailBodyOverride" rows={5} placeholder={text.globalDefault}
          value={value.templateOverrides.emailBodyTemplate ?? ""} onChange={(e) => override("emailBodyTemplate", e.target.value)} />
      </label>
      <label className="field">
        <span>{text.webhook}</span>
        <textarea className="input-field mono" name="webhookBodyOverride" rows={5} placeholder={text.webhookDefault}
          value={value.templateOverrides.webhookBodyTemplate ?? ""} onChange={(e) => override("webhookBodyTemplate", e.target.value)} />
      </label>
    </fieldset>
  );
}
