// SSH, Telnet and SNMP connection templates: up to five per protocol in
// browser storage (secrets encrypted), one active, built into a device's
// connection for the ticked or imported devices.
import type { DeviceSnmpConfig, DeviceSshConfig, DeviceTelnetConfig } from "../inventory";
import { dt } from "./tx";

export type TemplateKind = "ssh" | "telnet" | "snmp";
export const MAX_TEMPLATES = 5;

export interface SshTemplate {
  id: string;
  name: string;
  hostMode: "device_ip" | "custom";
  host: string;
  port: number;
  username: string;
  authMethod: "password" | "private_key";
  password: string;
  privateKey: string;
  enablePassword: string;
  timeout: number;
}

export interface TelnetTemplate {
  id: string;
  name: string;
  hostMode: "device_ip" | "custom";
  host: string;
  port: number;
  username: string;
  password: string;
  timeout: number;
}

export interface SnmpTemplate {
  id: string;
  name: string;
  hostMode: "device_ip" | "custom";
  version: "v2c" | "v3";
  host: string;
  port: number;
  timeout: number;
  retries: number | string;
  community: string;
  username: string;
  securityLevel: "noAuthNoPriv" | "authNoPriv" | "authPriv";
  authProtocol: string;
  authPassword: string;
  privProtocol: string;
  privPassword: string;
}

export type AnyTemplate = SshTemplate | TelnetTemplate | SnmpTemplate;

export const STORAGE_KEYS: Record<TemplateKind, { list: string; active: string }> = {
  ssh: { list: "sshTemplates", active: "activeSshTemplateId" },
  telnet: { list: "telnetTemplates", active: "activeTelnetTemplateId" },
  snmp: { list: "snmpTemplates", active: "activeSnmpTemplateId" },
};

export const SECRET_KEYS: Record<TemplateKind, string[]> = {
  ssh: ["password", "privateKey", "enablePassword"],
  telnet: ["password"],
  snmp: ["community", "authPassword", "privPassword"],
};

export const LABELS: Record<TemplateKind, string> = { ssh: "SSH", telnet: "Telnet", snmp: "SNMP" };

function randomPart(n: number): string {
  let s = "";
  while (s.length < n) s += Math.random().toString(36).slice(2);
  return s.slice(0, n);
}

export function defaultTemplate(kind: "ssh", count?: number, now?: number): SshTemplate;
export function defaultTemplate(kind: "telnet", count?: number, now?: number): TelnetTemplate;
export function defaultTemplate(kind: "snmp", count?: number, now?: number): SnmpTemplate;
export function defaultTemplate(kind: TemplateKind, count?: number, now?: number): AnyTemplate;
/** The built-in template (no count) or the new one named with its count. */
export function defaultTemplate(kind: TemplateKind, count?: number, now = Date.now()): AnyTemplate {
  const fresh = count !== undefined;
  const suffix = `${now}-${randomPart(4)}`;
  if (kind === "ssh")
    return {
      id: fresh ? `template-${suffix}` : "default",
      name: fresh ? dt("templates.newSsh", { count }) : dt("templates.defaultName"),
      hostMode: "device_ip",
      host: "",
      port: 22,
      username: "",
      authMethod: "password",
      password: "",
      privateKey: "",
      enablePassword: "",
      timeout: 30,
    };
  if (kind === "telnet")
    return {
      id: fresh ? `telnet-template-${suffix}` : "default",
      name: fresh ? dt("templates.newTelnet", { count }) : dt("templates.defaultName"),
      hostMode: "device_ip",
      host: "",
      port: 23,
      username: "",
      password: "",
      timeout: 10,
    };
  return {
    id: fresh ? `snmp-template-${suffix}` : "default",
    name: fresh ? dt("templates.newSnmp", { count }) : dt("templates.defaultName"),
    hostMode: "device_ip",
    version: "v2c",
    host: "",
    port: 161,
    timeout: 5,
    retries: 1,
    community: "",
    username: "",
    securityLevel: "authNoPriv",
    authProtocol: "sha1",
    authPassword: "",
    privProtocol: "aes128",
    privPassword: "",
  };
}

export interface TemplateSet<T extends AnyTemplate = AnyTemplate> {
  templates: T[];
  activeId: string;
}

export function activeTemplate<T extends AnyTemplate>(set: TemplateSet<T>): T {
  return set.templates.find((t) => t.id === set.activeId) ?? set.templates[0];
}

/** A new active template, or the refusal text at five. */
export function addTemplate<T extends AnyTemplate>(kind: TemplateKind, set: TemplateSet<T>, now = Date.now()): TemplateSet<T> | string {
  if (set.templates.length >= MAX_TEMPLATES) return dt("templates.tooMany", { max: MAX_TEMPLATES, label: LABELS[kind] });
  const fresh = defaultTemplate(kind, set.templates.length + 1, now) as T;
  return { templates: [...set.templates, fresh], activeId: fresh.id };
}

/** Removes the active template; the first remaining one becomes active. */
export function removeActiveTemplate<T extends AnyTemplate>(set: TemplateSet<T>): TemplateSet<T> | string {
  if (set.templates.length <= 1) return dt("templates.keepOne");
  const active = activeTemplate(set);
  const templates = set.templates.filter((t) => t !== active);
  return { templates, activeId: templates[0].id };
}

const PORT_DEFAULT: Record<TemplateKind, number> = { ssh: 22, telnet: 23, snmp: 161 };
const TIMEOUT_DEFAULT: Record<TemplateKind, number> = { ssh: 30, telnet: 10, snmp: 5 };

/** An edit of the active template: numbers that are not numbers take their defaults. */
export function editField<T extends AnyTemplate>(kind: TemplateKind, template: T, field: string, value: unknown): T {
  let next: unknown = value;
  const num = typeof value === "number" ? value : Number(String(value ?? "").trim() || NaN);
  if (field === "port") next = Number.isFinite(num) ? num : PORT_DEFAULT[kind];
  if (field === "timeout") next = Number.isFinite(num) ? num : TIMEOUT_DEFAULT[kind];
  if (field === "retries") next = Number.isFinite(num) ? num : 1;
  return { ...template, [field]: next };
}

function hostOf(template: { hostMode: string; host: string }, deviceIp: string): string {
  const custom = (template.host ?? "").trim();
  return template.hostMode === "custom" && custom ? custom : deviceIp;
}

export type Built<T> = { ok: true; config: T } | { ok: false; error: string };

export function buildSshConnection(t: SshTemplate, deviceIp: string): Built<DeviceSshConfig> {
  const username = (t.username ?? "").trim();
  if (!username) return { ok: false, error: dt("templates.sshNoUser") };
  const method = t.authMethod === "private_key" ? "private_key" : "password";
  if (method === "password" && !t.password) return { ok: false, error: dt("templates.sshNoPassword") };
  if (method === "private_key" && !t.privateKey) return { ok: false, error: dt("templates.sshNoKey") };
  const config: DeviceSshConfig = { host: hostOf(t, deviceIp), port: Number(t.port) || 22, username, authMethod: method };
  if (method === "password") config.password = t.password;
  else config.privateKey = t.privateKey;
  const enable = (t.enablePassword ?? "").trim();
  if (enable) config.enablePassword = enable;
  config.timeout = Number(t.timeout) || 30;
  return { ok: true, config };
}

export function buildTelnetConnection(t: TelnetTemplate, deviceIp: string): Built<DeviceTelnetConfig> {
  if (!(t.password ?? "").trim()) return { ok: false, error: dt("templates.telnetNoPassword") };
  const host = hostOf(t, deviceIp);
  if (!host) return { ok: false, error: dt("templates.telnetNoHost") };
  const config: DeviceTelnetConfig = { host, port: Number(t.port) || 23 };
  const username = (t.username ?? "").trim();
  if (username) config.username = username;
  config.password = t.password;
  config.timeout = Number(t.timeout) || 10;
  return { ok: true, config };
}

export function buildSnmpConnection(t: SnmpTemplate, deviceIp: string): Built<DeviceSnmpConfig> {
  const host = hostOf(t, deviceIp);
  if (!host) return { ok: false, error: dt("templates.snmpNoHost") };
  const level = t.securityLevel || "authNoPriv";
  if (t.version === "v3") {
    if (!(t.username ?? "").trim()) return { ok: false, error: dt("templates.snmpNoUser") };
    if (level !== "noAuthNoPriv" && !t.authPassword) return { ok: false, error: dt("templates.snmpNoAuth") };
    if (level === "authPriv" && !t.privPassword) return { ok: false, error: dt("templates.snmpNoPriv") };
  } else if (!t.community) return { ok: false, error: dt("templates.snmpNoCommunity") };
  const retriesNum = t.retries === "" || t.retries === undefined ? 1 : Number(t.retries);
  const config: DeviceSnmpConfig = {
    version: t.version === "v3" ? "v3" : "v2c",
    host,
    port: Number(t.port) || 161,
    timeout: Number(t.timeout) || 5,
    retries: Number.isFinite(retriesNum) ? Math.min(5, Math.max(0, retriesNum)) : 1,
  };
  if (config.version === "v2c") config.community = t.community;
  else {
    config.username = t.username.trim();
    config.securityLevel = level;
    config.authProtocol = t.authProtocol || "sha1";
    if (level !== "noAuthNoPriv") config.authPassword = t.authPassword;
    if (level === "authPriv") {
      config.privProtocol = t.privProtocol || "aes128";
      config.privPassword = t.privPassword;
    }
  }
  return { ok: true, config };
}

export function buildConnection(kind: TemplateKind, template: AnyTemplate, deviceIp: string) {
  if (kind === "ssh") return buildSshConnection(template as SshTemplate, deviceIp);
  if (kind === "telnet") return buildTelnetConnection(template as TelnetTemplate, deviceIp);
  return buildSnmpConnection(template as SnmpTemplate, deviceIp);
}

export interface ApplyTargets<D> {
  targets: D[];
  skipped: number;
  totalCount: number;
  refusal?: string;
}

/** Ticked devices with an address; Telnet goes to network devices only. */
export function applyTargets<D extends { ip?: string }>(
  kind: TemplateKind,
  ticked: readonly D[],
  isNetwork: (device: D) => boolean,
): ApplyTargets<D> {
  const withIp = ticked.filter((d) => (d.ip ?? "").trim() !== "");
  const targets = kind === "telnet" ? withIp.filter(isNetwork) : withIp;
  const result: ApplyTargets<D> = { targets, skipped: withIp.length - targets.length, totalCount: withIp.length };
  if (targets.length === 0)
    result.refusal =
      kind === "telnet" && withIp.length > 0
        ? dt("templates.telnetNetworkOnly")
        : dt("templates.noTargets");
  return result;
}

export function applyMessage(kind: TemplateKind, updated: number, failed: number, skipped: number): string {
  if (kind === "telnet") {
    const skip = skipped > 0 ? dt("templates.telnetSkip", { count: skipped }) : "";
    return dt(failed > 0 ? "templates.appliedTelnetFailed" : "templates.appliedTelnet", { updated, failed, skip });
  }
  return dt(failed > 0 ? "templates.appliedOtherFailed" : "templates.appliedOther", { updated, failed, label: LABELS[kind] });
}

/** Parses one stored list: a non-empty list, else null (the default stays). */
export function parseTemplateList(kind: TemplateKind, text: string | null): AnyTemplate[] | null {
  if (!text) return null;
  const list: unknown = JSON.parse(text);
  if (!Array.isArray(list) || list.length === 0) return null;
  const base = defaultTemplate(kind);
  return list.slice(0, MAX_TEMPLATES).map((item) => ({ ...base, ...(item as object) }) as AnyTemplate);
}
