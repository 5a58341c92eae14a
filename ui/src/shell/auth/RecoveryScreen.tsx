// A password reset with one of the user's recovery codes.
import type { FormEvent } from "react";
import { useTranslation } from "react-i18next";
import type { Edit, GateFields } from "./fields";
import { FormFooter, GateHead, PasswordField, PolicyBox, UsernameField } from "./parts";

export default function RecoveryScreen(props: {
  fields: GateFields;
  edit: Edit;
  formError: string | null;
  submitting: boolean;
  onSubmit: (event: FormEvent) => void;
  onBack: () => void;
  onResetMode: () => void;
}) {
  const { fields, edit } = props;
  const { t } = useTranslation();
  return (
    <form className="card gate-card form form-sans" onSubmit={props.onSubmit} noValidate>
      <GateHead title={t("auth.recovery.title")} />
      <UsernameField value={fields.username} onChange={edit("username")} />
      <label className="field">
        <span>{t("auth.recovery.recoveryCode")}</span>
        <input
          className="input-field mono"
          name="recoveryCode"
          autoComplete="one-time-code"
          style={{ fontFamily: "var(--font-mono)" }}
          value={fields.recoveryCode}
          onChange={edit("recoveryCode")}
        />
      </label>
      <PasswordField
        label={t("auth.recovery.newPassword")}
        name="newPassword"
        autoComplete="new-password"
        value={fields.newPassword}
        onChange={edit("newPassword")}
      />
      <PasswordField
        label={t("auth.recovery.confirmNewPassword")}
        name="confirmNewPassword"
        autoComplete="new-password"
        value={fields.confirmNewPassword}
        onChange={edit("confirmNewPassword")}
      />
      <PolicyBox password={fields.newPassword} />
      <FormFooter formError={props.formError} submitting={props.submitting} label={t("auth.recovery.submit")} />
      <div className="gate-links">
        <button type="button" className="btn-link" onClick={props.onBack}>
          {t("auth.recovery.back")}
        </button>
        <button type="button" className="btn-link muted" onClick={props.onResetMode}>
          {t("auth.login.resetMode")}
        </button>
      </div>
    </form>
  );
}
