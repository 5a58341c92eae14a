// The create / edit form of one IPAM object. An edit sends the row's other
// stored values back unchanged (the core replaces the whole row) and keeps
// its review status, so editing never approves a record by the way.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { errorText } from "../platform";
import { showNotice } from "../shared/dialog";
import { type ObjectTab, type TabRows, upsertObject } from "./commands";

type AnyRow = TabRows[ObjectTab][number];

interface FieldSpec {
  key: string;
  required?: boolean;
  kind?: "number" | "textarea" | "group";
}

export const FORM_FIELDS: Record<ObjectTab, FieldSpec[]> = {
  vlan_groups: [{ key: "name", required: true }, { key: "slug" }, { key: "description", kind: "textarea" }],
  vlans: [
    { key: "vlan_id", required: true, kind: "number" },
    { key: "name", required: true },
    { key: "vlan_group_id", kind: "group" },
    { key: "description", kind: "textarea" },
    { key: "user_note", kind: "textarea" },
  ],
  prefixes: [{ key: "prefix_cidr", required: true }, { key: "description", kind: "textarea" }, { key: "user_note", kind: "textarea" }],
  ip_ranges: [{ key: "start_ip", required: true }, { key: "end_ip", required: true }, { key: "description", kind: "textarea" }],
  ip_addresses: [
    { key: "address_cidr", required: true },
    { key: "status" },
    { key: "mac_address" },
    { key: "description", kind: "textarea" },
    { key: "user_note", kind: "textarea" },
  ],
};

// The keys of each kind's input record, besides the form's own fields.
const KEPT_KEYS: Record<ObjectTab, string[]> = {
  vlan_groups: ["review_status"],
  vlans: ["review_status"],
  prefixes: ["review_status"],
  ip_ranges: ["review_status"],
  ip_addresses: ["is_static_binding", "learned_interface", "collector_device_id", "device_id", "review_status"],
};

/** The input record the core's upsert takes: kept values of the row, then the form's. */
export function inputOf(tab: ObjectTab, row: AnyRow | null, values: Record<string, string>): Record<string, unknown> {
  const input: Record<string, unknown> = {};
  const source = (row ?? {}) as Record<string, unknown>;
  if (row) {
    input.id = row.id;
    for (const key of KEPT_KEYS[tab]) input[key] = source[key] ?? null;
  }
  for (const field of FORM_FIELDS[tab]) {
    const text = (values[field.key] ?? "").trim();
    if (field.kind === "number") input[field.key] = Number(text);
    else input[field.key] = text === "" && !field.required ? null : text;
  }
  return input;
}

export function missingRequired(tab: ObjectTab, values: Record<string, string>): boolean {
  return FORM_FIELDS[tab].some((f) => f.required && (values[f.key] ?? "").trim() === "") ||
    FORM_FIELDS[tab].some((f) => f.kind === "number" && (values[f.key] ?? "").trim() !== "" && !Number.isInteger(Number(values[f.key])));
}

const initialValues = (tab: ObjectTab, row: AnyRow | null): Record<string, string> => {
  const source = (row ?? {}) as Record<string, unknown>;
  return Object.fromEntries(FORM_FIELDS[tab].map((f) => [f.key, source[f.key] === null || source[f.key] === undefined ? "" : String(source[f.key])]));
};

export default function ObjectForm({
  tab,
  row,
  groups,
  onSaved,
  onClose,
}: {
  tab: ObjectTab;
  row: AnyRow | null;
  groups: TabRows["vlan_groups"];
  onSaved: () => void;
  onClose: () => void;
}) {
  const { t } = useTranslation();
  const [values, setValues] = useState(() => initialValues(tab, row));
  const [saving, setSaving] = useState(false);
  const kind = t(`ipam.tabs.${tab}`);

  const save = async () => {
    if (missingRequired(tab, values)) {
      showNotice({ title: t("ipam.form.saveFailed"), message: t("ipam.form.required") });
      return;
    }
    setSaving(true);
    try {
      await upsertObject(tab, inputOf(tab, row, values));
      onSaved();
      onClose();
    } catch (error) {
      showNotice({ title: t("ipam.form.saveFailed"), message: errorText(error) || t("ipam.sync.retry") });
    } finally {
      setSaving(false);
    }
  };

  return (
    <div className="dialog-backdrop" role="presentation">
      <div className="card dialog-panel ipam-form" role="dialog" aria-modal="true"
        aria-label={t(row ? "ipam.form.editTitle" : "ipam.form.createTitle", { kind })} data-testid="ipam-form">
        <h2>{t(row ? "ipam.form.editTitle" : "ipam.form.createTitle", { kind })}</h2>
        <div className="ipam-form-fields">
          {FORM_FIELDS[tab].map((field) => {
            const label = `${t(`ipam.fields.${field.key}`)}${field.required ? " *" : ""}`;
            const set = (v: string) => setValues((old) => ({ ...old, [field.key]: v }));
            return (
              <label key={field.key} className="field">
                <span>{label}</span>
                {field.kind === "group" ? (
                  <select className="input-field" name={field.key} value={values[field.key]} onChange={(e) => set(e.target.value)}>
                    <option value="">{t("ipam.form.noGroup")}</option>
                    {groups.map((g) => (
                      <option key={g.id} value={g.id}>
                        {g.name}
                      </option>
                    ))}
                  </select>
                ) : field.kind === "textarea" ? (
                  <textarea className="input-field" name={field.key} rows={2} value={values[field.key]} onChange={(e) => set(e.target.value)} />
                ) : (
                  <input className="input-field" name={field.key} type={field.kind === "number" ? "number" : "text"} required={field.required}
                    value={values[field.key]} onChange={(e) => set(e.target.value)} />
                )}
              </label>
            );
          })}
        </div>
        <div className="dialog-actions">
          <button type="button" className="btn" onClick={onClose}>
            {t("ipam.form.cancel")}
          </button>
          <button type="button" className="btn btn-primary" disabled={saving} onClick={() => void save()}>
            {t("ipam.form.save")}
          </button>
        </div>
      </div>
    </div>
  );
}
