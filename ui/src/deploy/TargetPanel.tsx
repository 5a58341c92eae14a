// The target devices: search, three selects, select all and one check box
// per offered device.
import { useTranslation } from "react-i18next";
import { type Device, deviceTypeDisplayName, vendorDisplayName } from "../inventory";
import { ALL, filterOptions, type TargetFilter } from "./logic";

export default function TargetPanel({
  offered,
  filtered,
  selection,
  filter,
  onFilter,
  onToggle,
  onToggleAll,
  disabled,
  approvalRequired,
}: {
  offered: Device[];
  filtered: Device[];
  selection: string[];
  filter: TargetFilter;
  onFilter: (filter: TargetFilter) => void;
  onToggle: (id: string) => void;
  onToggleAll: () => void;
  disabled: boolean;
  approvalRequired: boolean;
}) {
  const { t } = useTranslation();
  const options = filterOptions(offered);
  const selected = new Set(selection);
  const allSelected = filtered.length > 0 && filtered.every((d) => selected.has(d.id));
  const selectedShown = filtered.filter((d) => selected.has(d.id)).length;
  const select = (name: keyof TargetFilter, label: string, values: string[]) => (
    <select
      className="input-field"
      name={`filter-${name}`}
      aria-label={label}
      value={filter[name]}
      onChange={(e) => onFilter({ ...filter, [name]: e.target.value })}
    >
      <option value={ALL}>{label}</option>
      {values.map((v) => (
        <option key={v} value={v}>
          {name === "vendor" ? vendorDisplayName(v) : name === "type" ? deviceTypeDisplayName(v) : v}
        </option>
      ))}
    </select>
  );
  return (
    <section className="card deploy-panel deploy-targets" data-testid="deploy-targets">
      <div className="deploy-panel-head">
        <h3>{t("deploy.targets.title")}</h3>
        <button type="button" className="btn" disabled={disabled || filtered.length === 0} onClick={onToggleAll}>
          {allSelected ? t("deploy.targets.deselectAll") : t("deploy.targets.selectAll")}
        </button>
      </div>
      {approvalRequired && (
        <p className="alert warning" data-testid="deploy-approval-policy">
          {t("deploy.targets.approvalPolicy")}
        </p>
      )}
      <input
        className="input-field"
        name="deploy-search"
        placeholder={t("deploy.targets.search")}
        value={filter.query}
        onChange={(e) => onFilter({ ...filter, query: e.target.value })}
      />
      <div className="deploy-selects">
        {select("vendor", t("deploy.targets.allVendors"), options.vendors)}
        {select("group", t("deploy.targets.allGroups"), options.groups)}
        {select("type", t("deploy.targets.allTypes"), options.types)}
      </div>
      <p className="muted deploy-small">{t("deploy.targets.filterLine", { filtered: filtered.length, selected: selectedShown })}</p>
      {filtered.length === 0 ? (
        <p className="muted">{t("deploy.targets.empty")}</p>
      ) : (
        <ul className="deploy-device-list">
          {filtered.map((d) => (
            <li key={d.id}>
              <label className={selected.has(d.id) ? "deploy-device selected" : "deploy-device"} data-testid="deploy-target">
                <input type="checkbox" checked={selected.has(d.id)} disabled={disabled} onChange={() => onToggle(d.id)} />
                <span className="deploy-device-text">
                  <strong>{d.name}</strong>
                  <span className="muted deploy-small">{`${d.ip} · ${d.sshConfig ? "SSH" : "Telnet"}`}</span>
                </span>
              </label>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
