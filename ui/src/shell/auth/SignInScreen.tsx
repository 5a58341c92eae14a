// Sign-in, or the first administrator's creation on a fresh install.
import type { FormEvent } from "react";
import { useTranslation } from "react-i18next";
import { BrandingConfig } from "../../shared/branding";
import type { Edit, GateFields } from "./fields";
import { FormFooter, GateHead, PasswordField, PolicyBox, UsernameField } from "./parts";

export default function SignInScreen(props: {
  firstRun: boolean;
  boundChild: boolean;
  /** A bound child that reached neither its master nor an offline entry: what happened and the way out. */
  masterGone?: boolean;
  fields: GateFields;
  edit: Edit;
  formError: string | null;
  submitting: boolean;
  onSubmit: (event: FormEvent) => void;
  onRecovery: () => void;
  onResetMode: () => void;
}) {
  const { firstRun, fields, edit } = props;
  const { t } = useTranslation();
  return (
    <form className="card gate-card form form-sans" onSubmit={props.onSubmit} noValidate>
      <GateHead title={firstRun ? t("auth.login.initAdminTitle") : t("auth.login.title", { productName: BrandingConfig.productName })} />
      <UsernameField value={fields.username} onChange={edit("username")} />
      <PasswordField
        label={t("auth.login.password")}
        name="password"
        autoComplete={firstRun ? "new-password" : "current-password"}
        value={fields.password}
        onChange={edit("password")}
      />
      {/* The rules are for a new password; a sign-in types an existing one. */}
      {firstRun && <PolicyBox password={fields.password} />}
      {firstRun && (
        <PasswordField
          label={t("auth.login.confirmPassword")}
          name="confirmPassword"
          autoComplete="new-password"
          value={fields.confirmPassword}
          onChange={edit("confirmPassword")}
        />
      )}
      <FormFooter
        formError={props.formError}
        submitting={props.submitting}
        label={firstRun ? t("auth.login.createAndEnter", { name: fields.username.trim() || "admin" }) : t("auth.login.signIn")}
      />
      <div className="gate-links">
        {!firstRun && !props.boundChild && (
          <button type="button" className="btn-link" onClick={props.onRecovery}>
            {t("auth.recovery.forgot")}
          </button>
        )}
        <button type="button" className="btn-link muted" onClick={props.onResetMode}>
          {t("auth.login.resetMode")}
        </button>
      </div>
      {props.masterGone && (
        <div className="alert warning gate-master-gone" role="note" data-testid="master-gone">
          <strong>{t("enterprise.masterGone.title")}</strong>
          <p>{t("enterprise.masterGone.what")}</p>
          <p>{t("enterprise.masterGone.gone")}</p>
          <p>{t("enterprise.masterGone.step")}</p>
          <p>{t("enterprise.masterGone.erases")}</p>
        </div>
      )}
      {!firstRun && !props.boundChild && (
        <p className="muted gate-mode-hint" data-testid="mode-hint">
          {t("auth.login.modeHint")}
        </p>
      )}
    </form>
  );
}
