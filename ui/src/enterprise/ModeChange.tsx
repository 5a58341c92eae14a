// A personal installation in use (accounts and all) becomes an enterprise
// master or binds to one as a child, from the settings page: the core lets a
// settings.manage user change the mode (enterprise_set_mode) and pair
// (enterprise_child_pair). A bound child signs in with the master's
// accounts, so binding ends this session.
import { type FormEvent, useState } from "react";
import { useTranslation } from "react-i18next";
import { logout } from "../accounts/commands";
import { errorText } from "../platform";
import { showConfirm, showNotice } from "../shared/dialog";
import { useGate } from "../shared/session";
import { registerWithMaster } from "./client";
import { bindingFromForm, randomNodeName, setEnterpriseMode, withBinding, withRole } from "./gate-config";
import { type EnterpriseModeConfig, EnterpriseModeStore } from "./store";
import "./enterprise.css";

const BOUND_KEY = "tessaline.bindingSubmitted";

function announceBinding(): void {
  try {
    window.sessionStorage.setItem(BOUND_KEY, "true");
  } catch {
    // Without storage the sign-in page simply shows no notice.
  }
}

/** Whether this installation was just bound from the settings page (asked once). */
export function takeBindingAnnouncement(): boolean {
  try {
    const set = window.sessionStorage.getItem(BOUND_KEY) === "true";
    window.sessionStorage.removeItem(BOUND_KEY);
    return set;
  } catch {
    return false;
  }
}

export default function ModeChange({ config, onChanged }: { config: EnterpriseModeConfig; onChanged: (next: EnterpriseModeConfig) => void }) {
  const { t } = useTranslation();
  const gate = useGate()("settings.manage");
  const [binding, setBinding] = useState<{ masterAddress: string; pairingCode: string } | null>(null);
  const [busy, setBusy] = useState(false);

  const becomeMaster = async () => {
    const agreed = await showConfirm({ title: t("enterprise.mode.masterTitle"), message: t("enterprise.mode.masterConfirm") });
    if (!agreed) return;
    setBusy(true);
    try {
      await setEnterpriseMode("enterprise", "master");
      const saved = await EnterpriseModeStore.saveConfig(withRole(config, "master"));
      onChanged(saved);
      showNotice({ title: t("enterprise.mode.masterDoneTitle"), message: t("enterprise.mode.masterDoneMessage") });
    } catch (error) {
      showNotice({ title: t("enterprise.mode.failed"), message: errorText(error) });
    } finally {
      setBusy(false);
    }
  };

  const bind = async (event: FormEvent) => {
    event.preventDefault();
    if (!binding) return;
    const chosen = bindingFromForm({ ...binding, nodeName: config.nodeName ?? "" }, randomNodeName);
    if (!chosen) {
      showNotice({ title: t("auth.notices.missingMasterBindingTitle"), message: t("auth.notices.missingMasterBindingMessage") });
      return;
    }
    const agreed = await showConfirm({ title: t("enterprise.mode.bindChild"), message: t("enterprise.mode.bindConfirm") });
    if (!agreed) return;
    setBusy(true);
    try {
      // Paired first: a refused code leaves this installation as it was.
      await registerWithMaster(chosen.masterAddress, chosen.nodeName, chosen.pairingCode);
      await setEnterpriseMode("enterprise", "child");
      await EnterpriseModeStore.saveConfig(withBinding(config, chosen));
    } catch (error) {
      setBusy(false);
      showNotice({ title: t("auth.notices.bindMasterFailed"), message: errorText(error) });
      return;
    }
    // From now on sign-ins are the master's: this local session ends, and the sign-in page says what comes next.
    announceBinding();
    try {
      await logout();
    } finally {
      window.location.reload();
    }
  };

  return (
    <section className="card enterprise-mode" data-testid="mode-change" aria-labelledby="mode-change-title">
      <h2 id="mode-change-title">{t("enterprise.mode.title")}</h2>
      <p className="muted">{t("enterprise.console.becomeMasterHint")}</p>
      <div className="enterprise-mode-actions">
        <button type="button" className="btn" disabled={busy} {...gate} onClick={() => void becomeMaster()}>
          {t("enterprise.mode.becomeMaster")}
        </button>
        <button type="button" className="btn" disabled={busy} {...gate} onClick={() => setBinding(binding ? null : { masterAddress: "", pairingCode: "" })}>
          {t("enterprise.mode.bindChild")}
        </button>
        {gate.title && <span className="muted">{gate.title}</span>}
      </div>
      {binding && !gate.disabled && (
        <form className="enterprise-mode-form" onSubmit={(e) => void bind(e)} noValidate>
          <p className="alert warning">{t("enterprise.mode.bindHint")}</p>
          <label className="field">
            <span>{t("auth.childBinding.masterAddress")}</span>
            <input
              className="input-field"
              name="modeMasterAddress"
              value={binding.masterAddress}
              placeholder={t("auth.childBinding.masterAddressPlaceholder")}
              onChange={(e) => setBinding({ ...binding, masterAddress: e.target.value })}
            />
          </label>
          <label className="field">
            <span>{t("auth.childBinding.pairingCode")}</span>
            <input className="input-field" name="modePairingCode" value={binding.pairingCode} onChange={(e) => setBinding({ ...binding, pairingCode: e.target.value })} />
          </label>
          <div className="enterprise-mode-actions">
            <button type="submit" className="btn btn-primary" disabled={busy}>
              {t("auth.childBinding.submit")}
            </button>
            <button type="button" className="btn" onClick={() => setBinding(null)}>
              {t("enterprise.mode.cancel")}
            </button>
          </div>
        </form>
      )}
    </section>
  );
}
