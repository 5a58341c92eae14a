// The notifications tab: the mail and webhook channels and the default
// templates, edited on the page record and stored by the save actions.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { sendTestNotification, TEMPLATE_VARIABLES } from "../notify/delivery";
import { newWebhookHeaderId, validateNotificationChannel } from "../notify/validation";
import { errorText } from "../platform";
import {
  type AppSettings,
  type NotificationChannel,
  type SmtpChannel,
  type WebhookChannel,
  type WebhookHeader,
  saveAppSettings,
  saveNotificationDefaults,
  updateNotificationChannel,
  shownChannelName,
} from "../shared/app-settings";
import { BrandingConfig, WEBHOOK_EXAMPLE_URL } from "../shared/branding";
import { showNotice } from "../shared/dialog";
import type { Language } from "../shared/i18n";
import { assertMayManage, useMayManageSettings } from "./models/manage";
import "./notifications.css";

interface Props {
  settings: AppSettings;
  onSettingsChange: (next: AppSettings) => void;
  language: Language;
}

function Busy({ on }: { on: boolean }) {
  return on ? <span className="spinner" aria-hidden="true" /> : null;
}

export default function NotificationsTab({ settings, onSettingsChange, language }: Props) {
  const { t } = useTranslation();
  const [savingId, setSavingId] = useState<string | null>(null);
  const [testingId, setTestingId] = useState<string | null>(null);
  const [savingDefaults, setSavingDefaults] = useState(false);
  // The channels decide where reports are sent: changing them takes settings.manage.
  const may = useMayManageSettings();
  const mayManage = may === true;

  const smtp = settings.notificationChannels.find((c): c is SmtpChannel => c.id === "smtp-default" && c.type === "smtp");
  const hook = settings.notificationChannels.find(
    (c): c is WebhookChannel => c.id === "webhook-default" && c.type === "webhook",
  );

  function editChannel(next: NotificationChannel) {
    onSettingsChange({
      ...settings,
      notificationChannels: settings.notificationChannels.map((c) => (c.id === next.id ? next : c)),
    });
  }
  const editSmtp = (patch: Partial<SmtpChannel>) => smtp && editChannel({ ...smtp, ...patch });
  const editHook = (patch: Partial<WebhookChannel>) => hook && editChannel({ ...hook, ...patch });
  const editHeader = (id: string, patch: Partial<WebhookHeader>) =>
    hook && editHook({ headers: hook.headers.map((h) => (h.id === id ? { ...h, ...patch } : h)) });

  async function saveChannel(channel: NotificationChannel) {
    try {
      await assertMayManage();
    } catch (error) {
      showNotice({ title: t("settings.notices.saveFailedTitle"), message: errorText(error) });
      return;
    }
    const problem = validateNotificationChannel(channel, t);
    if (problem) {
      showNotice({ title: t("settings.notices.saveFailedTitle"), message: problem });
      return;
    }
    setSavingId(channel.id);
    try {
      if (channel.type === "webhook") {
        // The stored default webhook template follows the channel's.
        const defaults = { ...settings.notificationDefaults, webhookBodyTemplate: channel.bodyTemplate };
        await saveNotificationDefaults(defaults);
        onSettingsChange({ ...settings, notificationDefaults: defaults });
      }
      onSettingsChange(await updateNotificationChannel(channel));
      showNotice({ title: t("common.saved"), message: t("settings.notices.saveSuccessMessage", { name: shownChannelName(channel, language) }) });
    } catch (error) {
      showNotice({ title: t("settings.notices.saveFailedTitle"), message: errorText(error) });
    } finally {
      setSavingId(null);
    }
  }

  async function testChannel(channel: NotificationChannel) {
    const problem = validateNotificationChannel(channel, t);
    if (problem) {
      showNotice({ title: t("settings.notices.testFailedTitle"), message: problem });
      return;
    }
    setTestingId(channel.id);
    try {
      await sendTestNotification(channel, language);
      showNotice({ title: t("settings.notices.testSuccessTitle"), message: t("settings.notices.testSuccessMessage", { name: shownChannelName(channel, language) }) });
    } catch (error) {
      showNotice({ title: t("settings.notices.testFailedTitle"), message: errorText(error) });
    } finally {
      setTestingId(null);
    }
  }

  async function saveDefaults() {
    setSavingDefaults(true);
    try {
      onSettingsChange(await saveAppSettings(settings));
      showNotice({ title: t("common.saved"), message: t("settings.notices.defaultTemplatesSaved") });
    } catch (error) {
      showNotice({ title: t("settings.notices.saveFailedTitle"), message: errorText(error) });
    } finally {
      setSavingDefaults(false);
    }
  }

  const defaults = settings.notificationDefaults;
  const editDefaults = (patch: Partial<typeof defaults>) =>
    onSettingsChange({ ...settings, notificationDefaults: { ...defaults, ...patch } });

  return (
    <div className="notify-tab" data-testid="settings-tab-notifications">
      {may === false && (
        <div className="alert warning" role="note" data-testid="notify-read-only">
          {t("settings.notifications.channelsReadOnly")}
        </div>
      )}
      {smtp && (
        <section className="card section-card notify-section" data-testid="notify-email">
          <div className="notify-head">
            <h3>{t("settings.notifications.emailTitle")}</h3>
            <label className="check">
              <input type="checkbox" name="smtpEnabled" checked={smtp.enabled} onChange={(e) => editSmtp({ enabled: e.target.checked })} />
              {t("common.enabled")}
            </label>
          </div>
          <div className="grid-2">
            <label className="field">
              <span>{t("settings.notifications.smtpHost")}</span>
              <input className="input-field" name="smtpHost" value={smtp.host} placeholder="smtp.example.com"
                onChange={(e) => editSmtp({ host: e.target.value })} />
            </label>
            <label className="field">
              <span>{t("settings.notifications.port")}</span>
              <input className="input-field" name="smtpPort" type="number" min={1} max={65535} step={1}
                value={Number.isFinite(smtp.port) && smtp.port !== 0 ? String(smtp.port) : ""}
                onWheel={(e) => e.currentTarget.blur()}
                onChange={(e) => {
                  const n = Number(e.target.value);
                  editSmtp({ port: e.target.value === "" || Number.isNaN(n) ? 0 : n });
                }} />
            </label>
            <label className="field">
              <span>{t("settings.notifications.username")}</span>
              <input className="input-field" name="smtpUsername" value={smtp.username} placeholder="ops@example.com"
                autoComplete="off" onChange={(e) => editSmtp({ username: e.target.value })} />
            </label>
            <label className="field">
              <span>{t("settings.notifications.password")}</span>
              <input className="input-field" name="smtpPassword" type="password" value={smtp.password} autoComplete="new-password"
                placeholder={t("settings.notifications.password")} onChange={(e) => editSmtp({ password: e.target.value })} />
            </label>
            <label className="field">
              <span>{t("settings.notifications.from")}</span>
              <input className="input-field" name="smtpFrom" value={smtp.from} placeholder={BrandingConfig.emailSenderExample}
                onChange={(e) => editSmtp({ from: e.target.value })} />
            </label>
            <label className="field">
              <span>{t("settings.notifications.to")}</span>
              <input className="input-field" name="smtpTo" value={smtp.to} placeholder="ops@example.com; noc@example.com"
                onChange={(e) => editSmtp({ to: e.target.value })} />
            </label>
          </div>
          <label className="check">
            <input type="checkbox" name="smtpUseTls" checked={smtp.useTls} onChange={(e) => editSmtp({ useTls: e.target.checked })} />
            {t("settings.notifications.useTls")}
          </label>
          <div className="form-actions">
            <button type="button" className="btn btn-primary" disabled={!mayManage || savingId === smtp.id} onClick={() => void saveChannel(smtp)}>
              <Busy on={savingId === smtp.id} />
              {t("settings.notifications.saveEmail")}
            </button>
            <button type="button" className="btn" disabled={testingId === smtp.id} onClick={() => void testChannel(smtp)}>
              <Busy on={testingId === smtp.id} />
              {t("settings.notifications.testEmail")}
            </button>
          </div>
        </section>
      )}

      {hook && (
        <section className="card section-card notify-section" data-testid="notify-webhook">
          <div className="notify-head">
            <h3>{t("settings.notifications.webhookTitle")}</h3>
            <label className="check">
              <input type="checkbox" name="webhookEnabled" checked={hook.enabled} onChange={(e) => editHook({ enabled: e.target.checked })} />
              {t("common.enabled")}
            </label>
          </div>
          <label className="field">
            <span>Webhook URL</span>
            <input className="input-field" name="webhookUrl" value={hook.url} placeholder={WEBHOOK_EXAMPLE_URL}
              onChange={(e) => editHook({ url: e.target.value })} />
          </label>
          <div className="grid-2">
            <label className="field">
              <span>{t("settings.notifications.method")}</span>
              <select className="input-field" name="webhookMethod" value={hook.method} onChange={(e) => editHook({ method: e.target.value })}>
                <option value="POST">POST</option>
              </select>
            </label>
            <label className="field">
              <span>Content-Type</span>
              <select className="input-field" name="webhookContentType" value={hook.contentType}
                onChange={(e) => editHook({ contentType: e.target.value })}>
                <option value="application/json">application/json</option>
                <option value="text/plain">text/plain</option>
              </select>
            </label>
          </div>
          <div className="field">
            <div className="notify-head">
              <span>{t("settings.notifications.customHeaders")}</span>
              <button type="button" className="btn" onClick={() =>
                editHook({ headers: [...hook.headers, { id: newWebhookHeaderId(), key: "", value: "", enabled: true }] })}>
                {t("settings.notifications.addHeader")}
              </button>
            </div>
            {hook.headers.length === 0 ? (
              <p className="muted">{t("settings.notifications.noHeaders")}</p>
            ) : (
              <ul className="notify-headers">
                {hook.headers.map((h) => (
                  <li key={h.id} className="notify-header-row" data-testid="webhook-header-row">
                    <input className="input-field" name="headerKey" value={h.key} placeholder="Authorization"
                      onChange={(e) => editHeader(h.id, { key: e.target.value })} />
                    <input className="input-field" name="headerValue" value={h.value} placeholder="Bearer your-token"
                      autoComplete="off" onChange={(e) => editHeader(h.id, { value: e.target.value })} />
                    <label className="check">
                      <input type="checkbox" name="headerEnabled" checked={h.enabled} onChange={(e) => editHeader(h.id, { enabled: e.target.checked })} />
                      {t("common.enabled")}
                    </label>
                    <button type="button" className="btn danger" aria-label="delete" data-testid="webhook-header-delete"
                      onClick={() => editHook({ headers: hook.headers.filter((x) => x.id !== h.id) })}>
                      ×
                    </button>
                  </li>
                ))}
              </ul>
            )}
          </div>
          <label className="field">
            <span>{t("settings.notifications.webhookBodyTemplate")}</span>
            <textarea className="input-field mono" name="webhookBodyTemplate" rows={10} value={hook.bodyTemplate}
              onChange={(e) => editHook({ bodyTemplate: e.target.value })} />
          </label>
          <div className="form-actions">
            <button type="button" className="btn btn-primary" disabled={!mayManage || savingId === hook.id} onClick={() => void saveChannel(hook)}>
              <Busy on={savingId === hook.id} />
              {t("settings.notifications.saveWebhook")}
            </button>
            <button type="button" className="btn" disabled={testingId === hook.id} onClick={() => void testChannel(hook)}>
              <Busy on={testingId === hook.id} />
              {t("settings.notifications.testWebhook")}
            </button>
          </div>
        </section>
      )}

      <section className="card section-card notify-section" data-testid="notify-defaults">
        <h3>{t("settings.notifications.defaultTemplatesTitle")}</h3>
        <label className="field">
          <span>{t("settings.notifications.emailSubjectTemplate")}</span>
          <input className="input-field" name="emailSubjectTemplate" value={defaults.emailSubjectTemplate}
            onChange={(e) => editDefaults({ emailSubjectTemplate: e.target.value })} />
        </label>
        <label className="field">
          <span>{t("settings.notifications.emailBodyTemplate")}</span>
          <textarea className="input-field mono" name="emailBodyTemplate" rows={8} value={defaults.emailBodyTemplate}
            onChange={(e) => editDefaults({ emailBodyTemplate: e.target.value })} />
        </label>
        <div className="form-actions">
          <button type="button" className="btn btn-primary" disabled={savingDefaults} onClick={() => void saveDefaults()}>
            <Busy on={savingDefaults} />
            {t("settings.notifications.saveDefaults")}
          </button>
        </div>
        <div className="notify-variables">
          <span>{t("settings.notifications.availableVariables")}</span>
          <div>
            {TEMPLATE_VARIABLES.map((name) => (
              <code key={name}>{`{{${name}}}`}</code>
            ))}
          </div>
        </div>
      </section>
    </div>
  );
}
