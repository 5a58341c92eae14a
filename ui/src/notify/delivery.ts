// Notification delivery: templates filled with a run's variables, one mail
// through the core (send_smtp_notification), one webhook request through the
// core's proxy, test sends, and the notification step of a scheduled backup.
import { errorText, invoke } from "../platform";
import type { AppSettings, NotificationChannel, SmtpChannel, WebhookChannel } from "../shared/app-settings";
import { BrandingConfig, prefixWithProduct } from "../shared/branding";
import { type Language, pickText } from "../shared/i18n";
import { ProxyFetch } from "../shared/proxy-fetch";

export const TEMPLATE_VARIABLES = [
  "taskName",
  "status",
  "scheduledTime",
  "finishedAt",
  "total",
  "success",
  "failed",
  "failedDevices",
] as const;

export type NotificationVariables = Record<(typeof TEMPLATE_VARIABLES)[number], string>;

export const WEBHOOK_TIMEOUT_MS = 30000;

const PLACEHOLDER = /\{\{([A-Za-z0-9_]+)\}\}/g;

/** The inside of a JSON string literal for the text. */
export function jsonStringInside(value: string): string {
  return JSON.stringify(value).slice(1, -1);
}

/** Fills every {{name}}; names without a value become empty, anything else stays as written. */
export function renderNotificationTemplate(
  template: string,
  variables: Partial<Record<string, string>>,
  jsonSafe = false,
): string {
  return template.replace(PLACEHOLDER, (_, name: string) => {
    const value = Object.prototype.hasOwnProperty.call(variables, name) ? (variables[name] ?? "") : "";
    return jsonSafe ? jsonStringInside(value) : value;
  });
}

/** What to do about a certificate the machine does not trust: where a CA is named. */
export const tlsTrustHint = () =>
  pickText(
    "TLS 握手或证书校验失败：邮件服务器的证书不被本机信任（例如自签名或由内部 CA 签发）。请把签发它的 CA 证书加入系统的受信任根证书，或在启动应用前用环境变量 TESSALINE_CA_FILE 指定该 CA 证书文件（PEM 格式）；并确认端口与加密方式相符（465 为 SSL/TLS，587 为 STARTTLS）。",
    "The TLS handshake or certificate check failed: this machine does not trust the mail server's certificate (self-signed, or issued by an internal CA). Add the issuing CA's certificate to the system's trusted roots, or name that CA certificate file (PEM) in the environment variable TESSALINE_CA_FILE before starting the application; and check that the port matches the encryption (465 for SSL/TLS, 587 for STARTTLS).",
  );

/** The core's error text, with what to do when it is a TLS failure. */
export function smtpFailureText(error: unknown): string {
  const text = errorText(error);
  return /tls error/i.test(text) ? `${text}\n${tlsTrustHint()}` : text;
}

/** Resolves with the core's success text; rejects with its error text (a TLS failure says where a CA is named). */
export async function sendEmailNotification(channel: SmtpChannel, subject: string, body: string): Promise<string> {
  try {
    return await sendSmtp(channel, subject, body);
  } catch (error) {
    throw new Error(smtpFailureText(error));
  }
}

function sendSmtp(channel: SmtpChannel, subject: string, body: string): Promise<string> {
  return invoke<string>("send_smtp_notification", {
    request: {
      host: channel.host.trim(),
      port: channel.port,
      username: channel.username.trim(),
      password: channel.password,
      from: channel.from.trim(),
      to: channel.to.trim(),
      subject,
      body,
      useTls: channel.useTls,
    },
  });
}

/** The request headers: enabled rows with a key, the later of a name winning, then Content-Type. */
export function webhookHeaders(channel: WebhookChannel): Record<string, string> {
  const headers: Record<string, string> = {};
  for (const header of channel.headers) {
    const name = header.key.trim();
    if (!header.enabled || name === "") continue;
    headers[name] = header.value;
  }
  headers["Content-Type"] = channel.contentType;
  return headers;
}

/** Resolves on a 2xx answer; otherwise rejects with "Webhook request failed (status): detail". */
export async function sendWebhookNotification(channel: WebhookChannel, body: string): Promise<void> {
  const response = await ProxyFetch(
    channel.url.trim(),
    { method: channel.method || "POST", headers: webhookHeaders(channel), body },
    WEBHOOK_TIMEOUT_MS,
  );
  if (response.status >= 200 && response.status <= 299) return;
  const text = await response.text().catch(() => "");
  throw new Error(`Webhook request failed (${response.status}): ${text || response.statusText}`);
}

/** The test message of the channel's type, whatever its `enabled` says. */
export async function sendTestNotification(channel: NotificationChannel, language: Language): Promise<void> {
  const en = language === "en-US";
  const name = BrandingConfig.productName;
  if (channel.type === "smtp") {
    const subject = prefixWithProduct(en ? "Test notification" : "测试通知");
    const body = en
      ? `This is a test email for validating the ${name} notification configuration.`
      : `这是一条测试邮件，用于验证 ${name} 的通知配置。`;
    await sendEmailNotification(channel, subject, body);
    return;
  }
  const title = `${name}${en ? " test notification" : " 测试通知"}`;
  if (!channel.bodyTemplate) {
    await sendWebhookNotification(channel, title);
    return;
  }
  // The receiver shows what a run would send, never a bare {{placeholder}}.
  const now = new Date().toISOString();
  const variables: NotificationVariables = {
    taskName: title,
    status: STATUS_WORDS.success[en ? 1 : 0],
    scheduledTime: now,
    finishedAt: now,
    total: "0",
    success: "0",
    failed: "0",
    failedDevices: en ? "None" : "无",
  };
  await sendWebhookNotification(channel, renderNotificationTemplate(channel.bodyTemplate, variables, isJsonBody(channel)));
}

const isJsonBody = (channel: WebhookChannel) => channel.contentType === "application/json";

export interface BackupDeviceEntry {
  deviceName: string;
  deviceIp: string;
  reason: string;
}

export type ScheduledBackupRunStatus = "success" | "partial" | "failed";

export interface ScheduledBackupSummary {
  taskId: string;
  total: number;
  success: number;
  failed: number;
  skippedDevices: BackupDeviceEntry[];
  failedDevices: BackupDeviceEntry[];
  startedAt: string;
  finishedAt: string;
  status?: ScheduledBackupRunStatus;
  notificationErrors?: string[];
}

export interface TemplateOverrides {
  emailSubjectTemplate?: string;
  emailBodyTemplate?: string;
  webhookBodyTemplate?: string;
}

export interface NotifiedTask {
  id: string;
  name: string;
  notifyChannelIds?: string[];
  templateOverrides?: TemplateOverrides;
}

/**
 * The one rule for a scheduled backup run, by its counts: success when
 * something was backed up and nothing failed or was skipped; failed when
 * nothing was backed up and something failed or was skipped; otherwise
 * partial, so a run with nothing to back up at all is partial too.
 */
export function scheduledBackupRunStatus(counts: { success: number; failed: number; skipped: number }): ScheduledBackupRunStatus {
  const troubled = counts.failed > 0 || counts.skipped > 0;
  if (counts.success > 0 && !troubled) return "success";
  if (counts.success === 0 && troubled) return "failed";
  return "partial";
}

/** The status kept with the task: a successful run whose notifications failed is partial. */
export function storedRunStatus(runStatus: ScheduledBackupRunStatus, notificationErrors: string[]): ScheduledBackupRunStatus {
  return runStatus === "success" && notificationErrors.length > 0 ? "partial" : runStatus;
}

const STATUS_WORDS: Record<ScheduledBackupRunStatus, [string, string]> = {
  success: ["成功", "Success"],
  partial: ["部分成功", "Partially successful"],
  failed: ["失败", "Failed"],
};

export function buildNotificationVariables(
  task: NotifiedTask,
  summary: ScheduledBackupSummary,
  status: ScheduledBackupRunStatus,
  scheduledTime: string,
  language: Language,
): NotificationVariables {
  const en = language === "en-US";
  const devices = [...summary.failedDevices, ...summary.skippedDevices];
  const failedDevices =
    devices.length === 0
      ? en
        ? "None"
        : "无"
      : devices
          .map((d) => `${d.deviceName} (${d.deviceIp}): ${d.reason}`)
          .join("\n")
          .replace(/"/g, "'");
  return {
    taskName: task.name,
    status: STATUS_WORDS[status][en ? 1 : 0],
    scheduledTime,
    finishedAt: summary.finishedAt,
    total: String(summary.total),
    success: String(summary.success),
    failed: String(summary.failed),
    failedDevices,
  };
}

function nonEmpty(...texts: Array<string | undefined>): string {
  for (const text of texts) if (typeof text === "string" && text !== "") return text;
  return "";
}

/**
 * Notifies the enabled channels the task chose, one after the other; answers
 * one line per failed channel ("<name>: <error>"), empty when all went out.
 */
export async function notifyScheduledBackupChannels(
  settings: AppSettings,
  task: NotifiedTask,
  summary: ScheduledBackupSummary & { status: ScheduledBackupRunStatus },
  scheduledTime: string,
): Promise<string[]> {
  const chosen = new Set(task.notifyChannelIds ?? []);
  const due = settings.notificationChannels.filter((c) => c.enabled && chosen.has(c.id));
  if (due.length === 0) return [];
  const variables = buildNotificationVariables(task, summary, summary.status, scheduledTime, settings.language);
  const overrides = task.templateOverrides ?? {};
  const defaults = settings.notificationDefaults;
  const errors: string[] = [];
  for (const channel of due) {
    try {
      if (channel.type === "smtp") {
        const subject = nonEmpty(overrides.emailSubjectTemplate, defaults.emailSubjectTemplate);
        const body = nonEmpty(overrides.emailBodyTemplate, defaults.emailBodyTemplate);
        await sendEmailNotification(
          channel,
          renderNotificationTemplate(subject, variables),
          renderNotificationTemplate(body, variables),
        );
      } else {
        const template = nonEmpty(overrides.webhookBodyTemplate, channel.bodyTemplate, defaults.webhookBodyTemplate);
        const jsonSafe = isJsonBody(channel);
        await sendWebhookNotification(channel, renderNotificationTemplate(template, variables, jsonSafe));
      }
    } catch (error) {
      errors.push(`${channel.name}: ${errorText(error)}`);
    }
  }
  return errors;
}

/** The last line of a run's result notice when notifications failed, else "". */
export function notificationErrorsLine(errors: string[], language: Language): string {
  if (errors.length === 0) return "";
  return language === "en-US" ? `Notification errors: ${errors.join("; ")}` : `通知异常：${errors.join("；")}`;
}
