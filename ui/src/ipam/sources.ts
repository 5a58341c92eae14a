// The data-source settings as the IPAM page edits them: the plain-text
// working copy, its conversions to the stored form (credentials encrypted)
// and to the request form (credentials in the clear, for one call), and the
// readiness rules the sync and write-back buttons follow.
import { decryptOrKeep, encryptDeviceSecret } from "../shared/cipher";

export type PhpIpamAuthMode = "user_token" | "ssl_user_token" | "ssl_app_code_token";
export const AUTH_MODES: PhpIpamAuthMode[] = ["user_token", "ssl_user_token", "ssl_app_code_token"];

export interface SourceForm {
  netbox: { url: string; token: string; enabled: boolean };
  phpipam: {
    url: string;
    appId: string;
    token: string;
    username: string;
    password: string;
    authMode: PhpIpamAuthMode;
    enabled: boolean;
  };
}

/** The core's record (snake_case inside the phpIPAM section). */
export interface SourceConfigRecord {
  netbox: { url: string; token: string; enabled: boolean } | null;
  phpipam: {
    url: string;
    app_id: string;
    token: string;
    username: string;
    password: string;
    auth_mode: PhpIpamAuthMode;
    enabled: boolean;
  } | null;
}

export const defaultSourceForm = (): SourceForm => ({
  netbox: { url: "", token: "", enabled: false },
  phpipam: { url: "", appId: "", token: "", username: "", password: "", authMode: "ssl_app_code_token", enabled: false },
});

export function normalizePhpIpamAuthMode(mode: unknown): PhpIpamAuthMode {
  return mode === "user_token" || mode === "ssl_user_token" ? mode : "ssl_app_code_token";
}

const text = (v: unknown) => (typeof v === "string" ? v : "");

export async function fromStoredSourceConfig(stored: unknown): Promise<SourceForm> {
  const form = defaultSourceForm();
  const record = (stored && typeof stored === "object" ? stored : {}) as Record<string, unknown>;
  const nb = record.netbox as Record<string, unknown> | null | undefined;
  if (nb && typeof nb === "object") {
    form.netbox = { url: text(nb.url), token: await decryptOrKeep(text(nb.token)), enabled: nb.enabled === true };
  }
  const php = record.phpipam as Record<string, unknown> | null | undefined;
  if (php && typeof php === "object") {
    form.phpipam = {
      url: text(php.url),
      appId: text(php.app_id),
      token: await decryptOrKeep(text(php.token)),
      username: await decryptOrKeep(text(php.username)),
      password: await decryptOrKeep(text(php.password)),
      authMode: normalizePhpIpamAuthMode(php.auth_mode),
      enabled: php.enabled === true,
    };
  }
  return form;
}

export async function toStoredSourceConfig(form: SourceForm): Promise<SourceConfigRecord> {
  const p = form.phpipam;
  return {
    netbox: { url: form.netbox.url, token: await encryptDeviceSecret(form.netbox.token), enabled: form.netbox.enabled },
    phpipam: {
      url: p.url,
      app_id: p.appId,
      token: await encryptDeviceSecret(p.token),
      username: await encryptDeviceSecret(p.username),
      password: await encryptDeviceSecret(p.password),
      auth_mode: normalizePhpIpamAuthMode(p.authMode),
      enabled: p.enabled,
    },
  };
}

export function toRequestSourceConfig(form: SourceForm): SourceConfigRecord {
  const p = form.phpipam;
  return {
    netbox: { url: form.netbox.url, token: form.netbox.token, enabled: form.netbox.enabled },
    phpipam: {
      url: p.url,
      app_id: p.appId,
      token: p.token,
      username: p.username,
      password: p.password,
      auth_mode: normalizePhpIpamAuthMode(p.authMode),
      enabled: p.enabled,
    },
  };
}

const filled = (v: string) => v.trim() !== "";

export const usesUserToken = (mode: PhpIpamAuthMode) => mode === "user_token" || mode === "ssl_user_token";

export function netboxReady(form: SourceForm): boolean {
  const n = form.netbox;
  return n.enabled && filled(n.url) && filled(n.token);
}

export function phpipamReady(form: SourceForm): boolean {
  const p = form.phpipam;
  if (!p.enabled || !filled(p.url) || !filled(p.appId)) return false;
  return usesUserToken(p.authMode) ? filled(p.username) && filled(p.password) : filled(p.token);
}

export const anySourceReady = (form: SourceForm) => netboxReady(form) || phpipamReady(form);

export type SyncChoice = "netbox" | "phpipam" | "all";

/** The `sources` a button sends; "all" sends none. */
export function sourcesOf(choice: SyncChoice): string[] | undefined {
  return choice === "all" ? undefined : [choice];
}

export function choiceReady(form: SourceForm, choice: SyncChoice): boolean {
  return choice === "netbox" ? netboxReady(form) : choice === "phpipam" ? phpipamReady(form) : anySourceReady(form);
}

export interface IpamSyncResult {
  success: boolean;
  added: number;
  updated: number;
  conflicts: number;
  failed: number;
  messages: string[];
}

/** Every inventory device with an address, in list order. */
export function deviceLinksOf(devices: ReadonlyArray<{ id: string; ip?: string | null }>) {
  return devices.filter((d) => typeof d.ip === "string" && d.ip !== "").map((d) => ({ id: d.id, ip: d.ip as string }));
}
