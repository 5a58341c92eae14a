// SSH, Telnet or SNMP connection of one device.
import { useState } from "react";
import { type ConnectionTest, testSnmpConnection, testSshConnection, testTelnetConnection } from "../device-runs";
import type { Device, DevicePatch } from "../inventory";
import { useEscapeClose } from "../shared/escape";
import { pickText } from "../shared/i18n";
import type { TemplateKind } from "./connection-templates";
import { dt } from "./tx";
import AutoCollectBox from "../device-jobs/AutoCollectBox";

interface Props {
  kind: TemplateKind;
  device: Device;
  /** While the page stores the connection, the dialog stays open. */
  saving?: boolean;
  onSave: (patch: DevicePatch) => void;
  onError: (message: string) => void;
  onCancel: () => void;
}

type Values = Record<string, string>;

function initial(kind: TemplateKind, device: Device): Values {
  const c = (kind === "ssh" ? device.sshConfig : kind === "telnet" ? device.telnetConfig : device.snmpConfig) as Record<string, unknown> | undefined;
  const s = (k: string, d = "") => (c?.[k] === undefined || c?.[k] === null ? d : String(c[k]));
  if (kind === "ssh")
    return { host: s("host", device.ip), port: s("port", "22"), username: s("username"), authMethod: s("authMethod", "password"), password: s("password"), privateKey: s("privateKey"), enablePassword: s("enablePassword") };
  if (kind === "telnet") return { host: s("host", device.ip), port: s("port", "23"), timeout: s("timeout", "10"), username: s("username"), password: s("password") };
  return { version: s("version", "v2c"), host: s("host", device.ip), port: s("port", "161"), timeout: s("timeout", "5"), retries: s("retries", "1"), community: s("community"), username: s("username"), securityLevel: s("securityLevel", "authNoPriv"), authProtocol: s("authProtocol", "sha1"), authPassword: s("authPassword"), privProtocol: s("privProtocol", "aes128"), privPassword: s("privPassword") };
}

/** The fields the connection cannot be stored without (the SNMP host falls back to the device's address). */
export function requiredConnectionFields(kind: TemplateKind, v: Values): string[] {
  if (kind === "ssh") return ["host", "username", v.authMethod === "private_key" ? "privateKey" : "password"];
  if (kind === "telnet") return ["host", "password"];
  return [];
}

/** The connection to store, or the refusal text. */
export function connectionPatch(kind: TemplateKind, v: Values, device: Device): DevicePatch | string {
  if (kind === "ssh") {
    if (!v.host.trim() || !v.username.trim()) return dt("connection.sshMissing");
    const method = v.authMethod === "private_key" ? "private_key" : "password";
    if (method === "password" && !v.password) return dt("connection.passwordMissing");
    if (method === "private_key" && !v.privateKey.trim()) return dt("connection.keyMissing");
    return {
      sshConfig: {
        host: v.host.trim(),
        port: Number(v.port) || 22,
        username: v.username.trim(),
        authMethod: method,
        ...(method === "password" ? { password: v.password } : { privateKey: v.privateKey }),
        ...(v.enablePassword ? { enablePassword: v.enablePassword } : {}),
        timeout: 30,
      },
    };
  }
  if (kind === "telnet") {
    if (!v.host.trim() || !v.password) return dt("connection.telnetMissing");
    const timeout = Math.min(60, Math.max(1, Number(v.timeout) || 10));
    return {
      telnetConfig: { host: v.host.trim(), port: Number(v.port) || 23, ...(v.username.trim() ? { username: v.username.trim() } : {}), password: v.password, timeout },
    };
  }
  const v3 = v.version === "v3";
  const retries = v.retries === "" ? 1 : Number(v.retries);
  return {
    snmpConfig: {
      version: v3 ? "v3" : "v2c",
      host: v.host.trim() || device.ip,
      port: Number(v.port) || 161,
      timeout: Number(v.timeout) || 5,
      retries: Number.isFinite(retries) ? retries : 1,
      ...(v3
        ? { username: v.username.trim(), securityLevel: v.securityLevel as "authNoPriv", authProtocol: v.authProtocol, authPassword: v.authPassword, privProtocol: v.privProtocol, privPassword: v.privPassword }
        : { community: v.community }),
    },
  };
}

const FIELDS: Record<TemplateKind, [string, string, string, string?][]> = {
  ssh: [["host", "主机地址", "Host"], ["port", "端口", "Port"], ["username", "用户名", "User name"], ["authMethod", "认证方式", "Authentication", "select"], ["password", "密码", "Password", "password"], ["privateKey", "私钥", "Private key", "textarea"], ["enablePassword", "Enable 密码", "Enable password", "password"]],
  telnet: [["host", "主机地址", "Host"], ["port", "端口", "Port"], ["timeout", "超时(秒)", "Timeout (s)"], ["username", "用户名", "User name"], ["password", "密码", "Password", "password"]],
  snmp: [["version", "版本", "Version", "select"], ["host", "主机地址", "Host"], ["port", "端口", "Port"], ["timeout", "超时(秒)", "Timeout (s)"], ["retries", "重试次数", "Retries"], ["community", "团体名", "Community", "password"], ["username", "用户名", "User name"], ["securityLevel", "安全级别", "Security level", "select"], ["authPassword", "认证密码", "Auth password", "password"], ["privPassword", "加密密码", "Privacy password", "password"]],
};

const OPTIONS: Record<string, string[]> = { authMethod: ["password", "private_key"], version: ["v2c", "v3"], securityLevel: ["noAuthNoPriv", "authNoPriv", "authPriv"] };

export default function ConnectionDialog({ kind, device, saving = false, onSave, onError, onCancel }: Props) {
  useEscapeClose(onCancel, saving);
  const [v, setV] = useState<Values>(() => initial(kind, device));
  const [test, setTest] = useState<ConnectionTest | "running" | null>(null);
  // One read with the settings as typed, before they are stored.
  const runTest = async () => {
    const patch = connectionPatch(kind, v, device);
    if (typeof patch === "string") return onError(patch);
    setTest("running");
    const probe = { ...device, ...patch } as Device;
    if (patch.sshConfig) setTest(await testSshConnection(probe, patch.sshConfig));
    else if (patch.telnetConfig) setTest(await testTelnetConnection(probe, patch.telnetConfig));
    else if (patch.snmpConfig) setTest(await testSnmpConnection(patch.snmpConfig));
  };
  const title = `${kind === "ssh" ? "SSH" : kind === "telnet" ? "Telnet" : "SNMP"} ${pickText("连接配置", "connection")} - ${device.name}`;
  const required = requiredConnectionFields(kind, v);
  const shown = FIELDS[kind].filter(([key]) => {
    if (kind === "ssh" && key === "password") return v.authMethod !== "private_key";
    if (kind === "ssh" && key === "privateKey") return v.authMethod === "private_key";
    if (kind === "snmp" && key === "community") return v.version !== "v3";
    if (kind === "snmp" && ["username", "securityLevel", "authPassword", "privPassword"].includes(key)) return v.version === "v3";
    return true;
  });
  return (
    <div className="dialog-backdrop" role="presentation">
      <div className="card dialog-panel dev-dialog" role="dialog" aria-modal="true" aria-label={title}>
        <h2>{title}</h2>
        <div className="dev-form">
          {shown.map(([key, zh, en, kindOf]) => (
            <FieldRow key={key} id={`conn-${key}`} label={pickText(zh, en)} required={required.includes(key)} kind={kindOf} value={v[key] ?? ""} onChange={(value) => setV({ ...v, [key]: value })} options={OPTIONS[key]} />
          ))}
        </div>
        <AutoCollectBox />
        {test && (
          <p className={"dev-conn-test" + (test !== "running" && !test.ok ? " failed" : "")} role="status" data-testid="connection-test">
            {test === "running"
              ? dt("connection.testing")
              : test.ok
                ? dt("connection.testOk", { seconds: (test.ms / 1000).toFixed(1), detail: test.detail })
                : dt("connection.testFailed", { error: test.error })}
          </p>
        )}
        <div className="dialog-actions">
          <button type="button" className="btn" disabled={test === "running"} onClick={() => void runTest()}>
            {dt("connection.test")}
          </button>
          <button type="button" className="btn" onClick={onCancel}>
            {pickText("取消", "Cancel")}
          </button>
          <button
            type="button"
            className="btn btn-primary"
            disabled={saving}
            onClick={() => {
              const patch = connectionPatch(kind, v, device);
              if (typeof patch === "string") onError(patch);
              else onSave(patch);
            }}
          >
            {pickText("保存", "Save")}
          </button>
        </div>
      </div>
    </div>
  );
}

/** Choices shown in words; the stored value stays the word the records use. */
const OPTION_LABELS: Record<string, [string, string]> = {
  password: ["密码", "Password"],
  private_key: ["私钥", "Private key"],
  device_ip: ["使用设备 IP", "The device's IP address"],
  custom: ["自定义主机", "Custom host"],
  noAuthNoPriv: ["不认证不加密 (noAuthNoPriv)", "No authentication, no privacy (noAuthNoPriv)"],
  authNoPriv: ["认证不加密 (authNoPriv)", "Authentication, no privacy (authNoPriv)"],
  authPriv: ["认证并加密 (authPriv)", "Authentication and privacy (authPriv)"],
};
const optionLabel = (value: string) => (OPTION_LABELS[value] ? pickText(...OPTION_LABELS[value]) : value);

export function FieldRow(props: { id: string; label: string; required?: boolean; kind?: string; value: string; options?: string[]; onChange: (v: string) => void }) {
  const { id, label, required = false, kind, value, options, onChange } = props;
  return (
    <>
      <label htmlFor={id}>
        {label}
        {required && <span className="required-mark" aria-hidden="true"> *</span>}
      </label>
      {kind === "select" ? (
        <select id={id} value={value} onChange={(e) => onChange(e.target.value)}>
          {(options ?? []).map((o) => (
            <option key={o} value={o}>
              {optionLabel(o)}
            </option>
          ))}
        </select>
      ) : kind === "textarea" ? (
        <textarea id={id} rows={4} required={required} value={value} onChange={(e) => onChange(e.target.value)} />
      ) : (
        <input id={id} type={kind === "password" ? "password" : "text"} required={required} value={value} onChange={(e) => onChange(e.target.value)} />
      )}
    </>
  );
}
