// The two command editors: "巡检/采集命令模板" edits the template profiles
// (stored at every change), "设备采集/巡检命令" edits a copy of one device's
// effective commands; both hand the shown set to a scope of devices.
import { useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import {
  loadCommandProfiles,
  loadCommandTemplates,
  saveCommandProfiles,
  VENDOR_LABELS,
  deviceVendorKey,
  type CommandTemplateProfile,
  type CustomCommand,
  type Device,
  vendorDisplayName,
} from "../inventory";
import { showNotice } from "../shared/dialog";
import { useEscapeClose } from "../shared/escape";
import { pickText } from "../shared/i18n";
import {
  applyCommandProfile,
  capabilitySections,
  effectiveDeviceCommands,
  newCustomItem,
  newProfile,
  removeProfile,
  resetProfile,
  shownCommands,
  type CustomSection,
} from "./command-templates";
import "./jobs.css";

type Scope = "device" | "ticked" | "filtered" | "all";

interface Props {
  devices: Device[];
  ticked: () => Device[];
  filtered: Device[];
  /** The device the editor was opened for, if any. */
  device: Device | null;
  /** "device": edit that device's effective commands instead of the profiles. */
  mode?: "profiles" | "device";
  onClose: () => void;
}

function profileFromDevice(device: Device): CommandTemplateProfile {
  const effective = effectiveDeviceCommands(device, loadCommandTemplates());
  return {
    id: effective.id,
    name: effective.name,
    vendor: effective.vendor,
    commands: effective.commands,
    customCommands: effective.customCommands,
    updatedAt: new Date().toISOString(),
  };
}

export default function CommandTemplateEditor({ devices, ticked, filtered, device, mode = "profiles", onClose }: Props) {
  const { t } = useTranslation();
  const deviceMode = mode === "device" && device !== null;
  const [profiles, setProfiles] = useState<CommandTemplateProfile[]>(() => (deviceMode ? [profileFromDevice(device!)] : loadCommandProfiles()));
  const [activeId, setActiveId] = useState<string>(() => {
    if (deviceMode) return profiles[0].id;
    const vendor = device ? deviceVendorKey(device) : null;
    return (vendor && profiles.find((p) => p.vendor === vendor)?.id) || profiles[0]?.id || "";
  });
  const [scope, setScope] = useState<Scope>(device ? "device" : "ticked");
  const [overwrite, setOverwrite] = useState(true);
  // The profiles are stored at every change; cancelling puts back the ones the editor opened with.
  const [opened] = useState(profiles);
  const active = profiles.find((p) => p.id === activeId) ?? profiles[0];

  const commit = (next: CommandTemplateProfile[]) => {
    setProfiles(next);
    if (!deviceMode) saveCommandProfiles(next);
  };
  const cancel = () => {
    if (!deviceMode && profiles !== opened) saveCommandProfiles(opened);
    onClose();
  };
  useEscapeClose(cancel);
  const edit = (patch: Partial<CommandTemplateProfile>) =>
    commit(profiles.map((p) => (p.id === active.id ? { ...p, ...patch, updatedAt: new Date().toISOString() } : p)));

  const shown = useMemo(() => (active ? (deviceMode ? active.commands : shownCommands(active)) : {}), [active, deviceMode]);
  if (!active) return null;

  const setCommand = (key: string, value: string) => edit({ commands: { ...active.commands, [key]: value } });
  const setCustom = (index: number, patch: Partial<CustomCommand>) =>
    edit({ customCommands: active.customCommands.map((c, i) => (i === index ? { ...c, ...patch } : c)) });

  const targets = (): Device[] => {
    if (scope === "device") return device ? [device] : [];
    if (scope === "ticked") {
      const chosen = ticked();
      return chosen.length ? chosen : filtered;
    }
    return scope === "filtered" ? filtered : devices;
  };

  const apply = () => {
    const outcome = applyCommandProfile(active, targets(), overwrite, loadCommandTemplates());
    showNotice({ title: outcome.title, message: outcome.message });
  };

  const title = deviceMode ? t("jobs.templates.deviceTitle") : t("jobs.templates.title");
  const sections = capabilitySections(active.vendor);
  return (
    <div className="dialog-backdrop" role="presentation">
      <div className="card dialog-panel dev-dialog cmd-dialog" role="dialog" aria-modal="true" aria-label={title} data-testid="command-editor">
        <h2>{title}</h2>
        {deviceMode ? (
          <div className="info-row">
            {t("jobs.templates.currentDevice")}: {pickText(`${device!.name}（${device!.ip}）`, `${device!.name} (${device!.ip})`)} · {t("jobs.templates.vendor")}: {vendorDisplayName(active.vendor)}
          </div>
        ) : (
          <div className="dev-toolbar">
            <select aria-label={t("jobs.templates.profile")} value={active.id} onChange={(e) => setActiveId(e.target.value)}>
              {profiles.map((p) => (
                <option key={p.id} value={p.id}>
                  {p.name}
                </option>
              ))}
            </select>
            <button
              type="button"
              className="btn"
              onClick={() => {
                const created = newProfile(active?.vendor ?? "华为", profiles);
                commit([...profiles, created]);
                setActiveId(created.id);
              }}
            >
              {t("jobs.templates.newProfile")}
            </button>
            <button
              type="button"
              className="btn"
              onClick={() => {
                const next = removeProfile(profiles, active.id);
                if (typeof next === "string") return showNotice({ title: t("jobs.notice"), message: next });
                commit(next);
                setActiveId(next[0].id);
              }}
            >
              {t("jobs.templates.remove")}
            </button>
            <input aria-label={t("jobs.templates.name")} value={active.name} onChange={(e) => edit({ name: e.target.value })} />
            <select
              aria-label={t("jobs.templates.vendor")}
              value={active.vendor}
              onChange={(e) => edit({ vendor: e.target.value })}
            >
              {VENDOR_LABELS.map((v) => (
                <option key={v} value={v}>
                  {vendorDisplayName(v)}
                </option>
              ))}
            </select>
            <button type="button" className="btn" onClick={() => commit(profiles.map((p) => (p.id === active.id ? resetProfile(p) : p)))}>
              {t("jobs.templates.reset")}
            </button>
          </div>
        )}
        {sections.map((section) => {
          const custom = active.customCommands.map((c, i) => [c, i] as const).filter(([c]) => c.section === section.section);
          return (
            <fieldset key={section.section} className="dev-form cmd-form">
              <legend>{section.title}</legend>
              {section.rows.map((row) => (
                <label key={row.key} className="info-row" style={{ display: "contents" }}>
                  <span>
                    {row.label} <code>{row.key}</code>
                  </span>
                  <span className="cmd-command">
                    <input
                      aria-label={row.key}
                      placeholder={shown[row.key] === undefined && deviceMode ? t("jobs.templates.removed") : t("jobs.templates.placeholder")}
                      value={shown[row.key] ?? ""}
                      onChange={(e) => setCommand(row.key, e.target.value)}
                    />{" "}
                    <button type="button" className="btn-link" onClick={() => setCommand(row.key, "")}>
                      {t("jobs.templates.remove")}
                    </button>
                  </span>
                </label>
              ))}
              {custom.map(([c, i]) => (
                <label key={c.key} className="info-row" style={{ display: "contents" }}>
                  <input aria-label={t("jobs.templates.customLabel")} value={c.label} onChange={(e) => setCustom(i, { label: e.target.value })} />
                  <span className="cmd-command">
                    <input
                      aria-label={c.key}
                      placeholder={t("jobs.templates.customPlaceholder")}
                      value={c.command}
                      onChange={(e) => setCustom(i, { command: e.target.value })}
                    />{" "}
                    <button type="button" className="btn-link" onClick={() => edit({ customCommands: active.customCommands.filter((_, j) => j !== i) })}>
                      {t("jobs.templates.remove")}
                    </button>
                  </span>
                </label>
              ))}
              {section.section !== "config" && (
                <button
                  type="button"
                  className="btn"
                  onClick={() => {
                    const count = active.customCommands.filter((c) => c.section === section.section).length;
                    edit({ customCommands: [...active.customCommands, newCustomItem(section.section as CustomSection, count)] });
                  }}
                >
                  {t("jobs.templates.addCustom")}
                </button>
              )}
            </fieldset>
          );
        })}
        <div className="dev-toolbar">
          <span>{t("jobs.templates.scope")}</span>
          <select aria-label={t("jobs.templates.scope")} value={scope} onChange={(e) => setScope(e.target.value as Scope)}>
            {device && <option value="device">{t("jobs.templates.scopeDevice")}</option>}
            <option value="ticked">{t("jobs.templates.scopeTicked")}</option>
            <option value="filtered">{t("jobs.templates.scopeFiltered")}</option>
            <option value="all">{t("jobs.templates.scopeAll")}</option>
          </select>
          <label>
            <input type="checkbox" checked={overwrite} onChange={(e) => setOverwrite(e.target.checked)} /> {t("jobs.templates.overwrite")}
          </label>
        </div>
        <div className="dialog-actions">
          <button type="button" className="btn" onClick={apply}>
            {t("jobs.templates.apply")}
          </button>
          <button type="button" className="btn" onClick={cancel}>
            {t("jobs.templates.cancel")}
          </button>
          <button type="button" className="btn btn-primary" onClick={onClose}>
            {t("jobs.templates.saveClose")}
          </button>
        </div>
      </div>
    </div>
  );
}
