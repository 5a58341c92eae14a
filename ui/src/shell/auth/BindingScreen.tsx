// A child's binding to its enterprise master.
import type { FormEvent } from "react";
import { useTranslation } from "react-i18next";
import type { Edit, GateFields } from "./fields";

export default function BindingScreen({ fields, edit, onSubmit, onBack }: {
  fields: GateFields;
  edit: Edit;
  onSubmit: (event: FormEvent) => void;
  onBack: () => void;
}) {
  const { t } = useTranslation();
  return (
    <form className="card gate-card form form-sans" onSubmit={onSubmit} noValidate>
      <div>
        <button type="button" className="btn-link" onClick={onBack}>
          ← {t("auth.childBinding.back")}
        </button>
      </div>
      <h1>{t("auth.childBinding.title")}</h1>
      <div className="alert warning">{t("auth.childBinding.approvalHint")}</div>
      <label className="field">
        <span>{t("auth.childBinding.masterAddress")}</span>
        <input
          className="input-field"
          name="masterAddress"
          value={fields.masterAddress}
          placeholder={t("auth.childBinding.masterAddressPlaceholder")}
          onChange={edit("masterAddress")}
        />
      </label>
      <label className="field">
        <span>{t("auth.childBinding.pairingCode")}</span>
        <input className="input-field" name="pairingCode" value={fields.pairingCode} onChange={edit("pairingCode")} />
      </label>
      <button type="submit" className="btn btn-primary btn-block">
        {t("auth.childBinding.submit")}
      </button>
    </form>
  );
}
