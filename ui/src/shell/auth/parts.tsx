// Pieces the gate's screens share: the frame with the language choice, tile
// cards, fields, the password rules and the form's alert and button.
import type { ChangeEvent, ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { BrandingConfig } from "../../shared/branding";
import type { Language } from "../../shared/i18n";
import { evaluatePasswordPolicy } from "../../shared/password-policy";

export type OnEdit = (e: ChangeEvent<HTMLInputElement>) => void;

export function GateLayout({ language, onLanguageChange, children }: {
  language: Language;
  onLanguageChange: (language: Language) => Promise<void> | void;
  children: ReactNode;
}) {
  const { t } = useTranslation();
  return (
    <div className="gate">
      <label className="gate-language">
        <span>{t("common.language")}</span>
        <select
          className="input-field"
          value={language}
          onChange={(e) => void onLanguageChange(e.target.value as Language)}
          aria-label={t("common.language")}
        >
          <option value="zh-CN">{t("common.languageNames.zh")}</option>
          <option value="en-US">{t("common.languageNames.en")}</option>
        </select>
      </label>
      {children}
    </div>
  );
}

export interface Tile {
  icon: ReactNode;
  label: string;
  onClick: () => void;
}

export function TileCard({ back, title, tiles }: { back?: ReactNode; title: string; tiles: Tile[] }) {
  return (
    <div className="card gate-card wide">
      {back}
      <h1 className="center">{title}</h1>
      <div className="tiles">
        {tiles.map((tile) => (
          <button key={tile.label} type="button" className="tile" onClick={tile.onClick}>
            <span className="tile-icon">{tile.icon}</span>
            {tile.label}
          </button>
        ))}
      </div>
    </div>
  );
}

export function GateHead({ title }: { title: string }) {
  return (
    <div className="gate-head">
      <div className="gate-logo">
        <img src={BrandingConfig.logoPath || "./logo.png"} alt={BrandingConfig.productName} />
      </div>
      <h1>{title}</h1>
    </div>
  );
}

export function PasswordField({ label, ...input }: {
  label: string;
  name: string;
  autoComplete: string;
  value: string;
  onChange: OnEdit;
}) {
  return (
    <label className="field">
      <span>{label}</span>
      <input className="input-field" type="password" {...input} />
    </label>
  );
}

export function UsernameField({ value, onChange }: { value: string; onChange: OnEdit }) {
  const { t } = useTranslation();
  return (
    <label className="field">
      <span>{t("auth.login.username")}</span>
      <input className="input-field" name="username" autoComplete="username" value={value} onChange={onChange} />
    </label>
  );
}

/** The password rules, ticked for what the typed password meets. */
export function PolicyBox({ password }: { password: string }) {
  const { t } = useTranslation();
  const policy = evaluatePasswordPolicy(password);
  return (
    <div className="policy-box" data-testid="password-policy">
      <div>{t("passwordPolicy.requirements")}</div>
      <ul>
        {policy.rules.map((rule) => (
          <li key={rule.id} className={rule.passed ? "passed" : undefined} data-rule={rule.id} data-passed={rule.passed}>
            {rule.passed ? "✓" : "•"} {rule.label}
          </li>
        ))}
      </ul>
    </div>
  );
}

/** The form's error (outside text: rendered as text) and its submit button. */
export function FormFooter({ formError, submitting, label }: { formError: string | null; submitting: boolean; label: string }) {
  return (
    <>
      {formError && (
        <div className="alert" role="alert" data-testid="form-error">
          {formError}
        </div>
      )}
      <button type="submit" className="btn btn-primary btn-block" disabled={submitting}>
        {submitting && <span className="spinner" />}
        {label}
      </button>
    </>
  );
}
