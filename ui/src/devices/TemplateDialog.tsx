// Manager of one protocol's connection templates.
import { useEscapeClose } from "../shared/escape";
import { pickText } from "../shared/i18n";
import { FieldRow } from "./ConnectionDialog";
import { dt } from "./tx";
import { activeTemplate, type AnyTemplate, LABELS, type TemplateKind, type TemplateSet } from "./connection-templates";

const FIELDS: Record<TemplateKind, [string, string, string, string?][]> = {
  ssh: [["name", "模板名称", "Name"], ["hostMode", "主机模式", "Host mode", "select"], ["host", "自定义主机", "Custom host"], ["port", "端口", "Port"], ["username", "用户名", "User name"], ["authMethod", "认证方式", "Authentication", "select"], ["password", "密码", "Password", "password"], ["privateKey", "私钥", "Private key", "textarea"], ["enablePassword", "Enable 密码", "Enable password", "password"], ["timeout", "超时(秒)", "Timeout (s)"]],
  telnet: [["name", "模板名称", "Name"], ["hostMode", "主机模式", "Host mode", "select"], ["host", "自定义主机", "Custom host"], ["port", "端口", "Port"], ["username", "用户名", "User name"], ["password", "密码", "Password", "password"], ["timeout", "超时(秒)", "Timeout (s)"]],
  snmp: [["name", "模板名称", "Name"], ["version", "版本", "Version", "select"], ["hostMode", "主机模式", "Host mode", "select"], ["host", "自定义主机", "Custom host"], ["port", "端口", "Port"], ["timeout", "超时(秒)", "Timeout (s)"], ["retries", "重试次数", "Retries"], ["community", "团体名", "Community", "password"], ["username", "用户名", "User name"], ["securityLevel", "安全级别", "Security level", "select"], ["authProtocol", "认证协议", "Auth protocol", "select"], ["authPassword", "认证密码", "Auth password", "password"], ["privProtocol", "加密协议", "Privacy protocol", "select"], ["privPassword", "加密密码", "Privacy password", "password"]],
};

const OPTIONS: Record<string, string[]> = {
  hostMode: ["device_ip", "custom"],
  authMethod: ["password", "private_key"],
  version: ["v2c", "v3"],
  securityLevel: ["noAuthNoPriv", "authNoPriv", "authPriv"],
  authProtocol: ["sha1", "md5", "sha224", "sha256", "sha384", "sha512"],
  privProtocol: ["aes128", "des", "aes192", "aes256"],
};

export interface Switch {
  label: string;
  checked: boolean;
  onChange: (checked: boolean) => void;
}

interface Props {
  kind: TemplateKind;
  set: TemplateSet;
  switches: Switch[];
  onSelect: (id: string) => void;
  onAdd: () => void;
  onRemove: () => void;
  onEdit: (field: string, value: string) => void;
  onApply: () => void;
  /** Keeps the edits. */
  onClose: () => void;
  /** Puts the templates back as they were when the dialog opened. */
  onCancel: () => void;
}

export default function TemplateDialog({ kind, set, switches, onSelect, onAdd, onRemove, onEdit, onApply, onClose, onCancel }: Props) {
  useEscapeClose(onCancel);
  const active = activeTemplate(set) as AnyTemplate & Record<string, unknown>;
  const title = dt("templates.dialogTitle", { label: LABELS[kind] });
  const shown = FIELDS[kind].filter(([key]) => {
    if (key === "host") return active.hostMode === "custom";
    if (kind === "ssh" && key === "password") return active.authMethod !== "private_key";
    if (kind === "ssh" && key === "privateKey") return active.authMethod === "private_key";
    if (kind === "snmp") {
      if (key === "community") return active.version !== "v3";
      if (["username", "securityLevel", "authProtocol", "authPassword", "privProtocol", "privPassword"].includes(key)) {
        if (active.version !== "v3") return false;
        if (key.startsWith("auth")) return active.securityLevel !== "noAuthNoPriv";
        if (key.startsWith("priv")) return active.securityLevel === "authPriv";
      }
    }
    return true;
  });
  return (
    <div className="dialog-backdrop" role="presentation">
      <div className="card dialog-panel dev-dialog" role="dialog" aria-modal="true" aria-label={title}>
        <h2>{title}</h2>
        <div className="dev-toolbar">
          <select aria-label={dt("templates.active")} value={active.id} onChange={(e) => onSelect(e.target.value)}>
            {set.templates.map((t) => (
              <option key={t.id} value={t.id}>
                {t.name}
              </option>
            ))}
          </select>
          <button type="button" className="btn" onClick={onAdd}>
            {dt("templates.add")}
          </button>
          <button type="button" className="btn" onClick={onRemove}>
            {dt("templates.remove")}
          </button>
        </div>
        <div className="dev-form">
          {shown.map(([key, zh, en, kindOf]) => (
            <FieldRow key={key} id={`tpl-${key}`} label={pickText(zh, en)} kind={kindOf} value={String(active[key] ?? "")} options={OPTIONS[key]} onChange={(v) => onEdit(key, v)} />
          ))}
        </div>
        {switches.map((s) => (
          <label key={s.label} className="info-row">
            <input type="checkbox" checked={s.checked} onChange={(e) => s.onChange(e.target.checked)} /> {s.label}
          </label>
        ))}
        <div className="dialog-actions">
          <button type="button" className="btn" onClick={onApply}>
            {dt("templates.apply")}
          </button>
          <button type="button" className="btn" onClick={onCancel}>
            {dt("templates.cancel")}
          </button>
          <button type="button" className="btn btn-primary" onClick={onClose}>
            {dt("templates.saveClose")}
          </button>
        </div>
      </div>
    </div>
  );
}
