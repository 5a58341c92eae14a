// The gate before the frame: restores a session or leads through the mode
// and role choice, a child's binding, the first administrator, sign-in and
// the recovery-code reset. pickScreen decides which; the screens only draw.
import { type FormEvent, type ReactNode, useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import {
  type AuthSession,
  checkSetupRequired,
  getCurrentSession,
  initAdmin,
  login,
  resetPasswordWithRecoveryCode,
  setCachedSession,
} from "../accounts/commands";
import { childCoreText, childSignIn, MasterGoneError } from "../enterprise/child-signin";
import { takeBindingAnnouncement } from "../enterprise/ModeChange";
import { registerWithMaster } from "../enterprise/client";
import {
  afterModeReset,
  bindingFromForm,
  bindingOfConfig,
  type CustomerMode,
  type NodeRole,
  randomNodeName,
  setEnterpriseMode,
  withBinding,
  withMode,
  withoutBinding,
  withRole,
} from "../enterprise/gate-config";
import { type EnterpriseModeConfig, EnterpriseModeStore, isBoundChild } from "../enterprise/store";
import { errorText } from "../platform";
import { showNotice } from "../shared/dialog";
import { type Language, translate } from "../shared/i18n";
import { passwordPolicyMessage } from "../shared/password-policy";
import BindingScreen from "./auth/BindingScreen";
import { ModeScreen, RoleScreen } from "./auth/ChoiceScreens";
import { type Edit, type FieldName, type GateFields, initialFields } from "./auth/fields";
import { GateLayout } from "./auth/parts";
import RecoveryScreen from "./auth/RecoveryScreen";
import { isFirstRun, pickScreen } from "./auth/screen";
import { HOME_PATH } from "./routes";
import { offerRecoveryCodes } from "./auth/RecoveryOffer";
import SignInScreen from "./auth/SignInScreen";

interface Props {
  language: Language;
  onLanguageChange: (language: Language) => Promise<void> | void;
  children: (session: AuthSession) => ReactNode;
}

export default function AuthGate({ language, onLanguageChange, children }: Props) {
  const { t } = useTranslation();

  const [loading, setLoading] = useState(true);
  const [setupRequired, setSetupRequired] = useState(false);
  const [session, setSession] = useState<AuthSession | null>(null);
  const [recoveryMode, setRecoveryMode] = useState(false);
  const [submitting, setSubmitting] = useState(false);
  const [formError, setFormError] = useState<string | null>(null);
  // A bound child's sign-in found neither its master nor an offline entry.
  const [masterGone, setMasterGone] = useState(false);
  const [config, setConfig] = useState<EnterpriseModeConfig | null>(null);
  const [fields, setFields] = useState<GateFields>(initialFields);

  const setField = (patch: Partial<GateFields>) => setFields((current) => ({ ...current, ...patch }));
  // The only way a screen changes a field: the form error goes with the old value.
  const edit: Edit = (field: FieldName) => (e) => {
    setField({ [field]: e.target.value });
    setFormError(null);
  };

  useEffect(() => {
    let alive = true;
    (async () => {
      let loaded: EnterpriseModeConfig | null = null;
      try {
        loaded = await EnterpriseModeStore.loadConfig();
        if (!alive) return;
        setConfig(loaded);
        setField(bindingOfConfig(loaded));
        const required = await checkSetupRequired();
        const child = isBoundChild(loaded);
        const cached = loaded.cachedSession;
        if (child && cached && cached.expires_at > Math.floor(Date.now() / 1000)) {
          // The core takes back only the session it installed itself: a refusal is
          // said, and the sign-in form follows.
          let restored: AuthSession | null = null;
          try {
            restored = await setCachedSession(cached);
          } catch (error) {
            if (alive) showNotice({ title: t("auth.notices.loadSessionFailed"), message: childCoreText(error) });
          }
          if (!alive) return;
          if (restored) {
            setSession(restored);
            setSetupRequired(false);
            return;
          }
        }
        const needsSetup = child ? false : required === true;
        setSetupRequired(needsSetup);
        if (!needsSetup) {
          const current = await getCurrentSession();
          if (alive) setSession(current ?? null);
        }
      } catch (error) {
        if (alive) showNotice({ title: t("auth.notices.loadSessionFailed"), message: errorText(error) });
      } finally {
        if (alive) setLoading(false);
      }
      // Bound from the settings page just before this reload: what comes next.
      if (alive && takeBindingAnnouncement())
        showNotice({ title: t("auth.notices.bindingSubmittedTitle"), message: t("auth.notices.bindingSubmittedMessage") });
    })();
    return () => {
      alive = false;
    };
    // The start-up check runs once.
  }, []);

  const firstRun = isFirstRun({ setupRequired, config });

  const reportError = (title: string, message: string) => {
    setFormError(message);
    showNotice({ title, message });
  };

  // Reports the first problem that has a message; true when none has.
  const allClear = (problems: Array<[title: string, message: string | null | false]>) => {
    const found = problems.find(([, message]) => message);
    if (found) reportError(found[0], found[1] as string);
    return !found;
  };

  // One form action: the button spins meanwhile, a failure shows in the form and a notice.
  const submitWith = async (failTitle: string, work: () => Promise<void>, onFail?: () => void) => {
    setSubmitting(true);
    setFormError(null);
    try {
      await work();
    } catch (error) {
      onFail?.();
      reportError(failTitle, errorText(error));
    } finally {
      setSubmitting(false);
    }
  };

  // The choice screens have no form to show it in.
  const configSaveFailed = (error: unknown) =>
    showNotice({ title: t("auth.notices.saveConfigFailed"), message: errorText(error) });

  const saveConfig = async (next: EnterpriseModeConfig) => {
    try {
      setConfig(await EnterpriseModeStore.saveConfig(next));
    } catch (error) {
      configSaveFailed(error);
    }
  };

  const clearBindingFields = () => setField(bindingOfConfig(null));

  // The mode and role are the core's: it may refuse (a bound child needs settings.manage).
  const setMode = async (mode: CustomerMode | null, role: NodeRole | null) => {
    try {
      await setEnterpriseMode(mode, role);
      return true;
    } catch (error) {
      configSaveFailed(error);
      return false;
    }
  };

  const resetMode = async () => {
    if (!firstRun && !isBoundChild(config)) {
      // With accounts the core changes the mode only for a signed-in settings.manage user: say where that is.
      try {
        await setEnterpriseMode(null, null);
      } catch (error) {
        showNotice({
          title: t("auth.notices.saveConfigFailed"),
          message: /请先登录/.test(errorText(error)) ? t("auth.notices.modeNeedsSignIn") : errorText(error),
        });
        return;
      }
    } else if (!(await setMode(null, null))) return;
    try {
      await EnterpriseModeStore.clearConfig();
    } catch (error) {
      configSaveFailed(error);
    }
    setConfig(afterModeReset());
    clearBindingFields();
    setFormError(null);
  };

  const chooseMode = async (mode: CustomerMode) => {
    if (await setMode(mode, null)) await saveConfig(withMode(config, mode));
  };
  const chooseRole = async (role: NodeRole) => {
    if (await setMode("enterprise", role)) await saveConfig(withRole(config, role));
  };

  const leaveBinding = async () => {
    if (!(await setMode("enterprise", null))) return;
    clearBindingFields();
    await saveConfig(withoutBinding(config));
  };

  const submitBinding = async (event: FormEvent) => {
    event.preventDefault();
    const binding = bindingFromForm(fields, randomNodeName);
    if (!binding) {
      showNotice({ title: t("auth.notices.missingMasterBindingTitle"), message: t("auth.notices.missingMasterBindingMessage") });
      return;
    }
    try {
      await registerWithMaster(binding.masterAddress, binding.nodeName, binding.pairingCode);
    } catch (error) {
      showNotice({ title: t("auth.notices.bindMasterFailed"), message: errorText(error) });
      return;
    }
    try {
      setConfig(await EnterpriseModeStore.saveConfig(withBinding(config, binding)));
      setField({ nodeName: binding.nodeName });
      showNotice({ title: t("auth.notices.bindingSubmittedTitle"), message: t("auth.notices.bindingSubmittedMessage") });
    } catch (error) {
      showNotice({ title: t("auth.notices.bindMasterFailed"), message: errorText(error) });
    }
  };

  const submitSignIn = async () => {
    const name = fields.username.trim();
    const { password, confirmPassword } = fields;
    const clear = allClear([
      [t("auth.notices.missingCredentialsTitle"), (!name || !password) && t("auth.notices.missingCredentialsMessage")],
      [t("auth.notices.passwordMismatchTitle"), firstRun && password !== confirmPassword && t("auth.notices.passwordMismatchMessage")],
      [t("auth.notices.weakPasswordTitle"), firstRun && passwordPolicyMessage(password)],
    ]);
    if (!clear) return;
    const failTitle = firstRun ? t("auth.notices.initAdminFailed") : t("auth.notices.loginFailed");
    await submitWith(failTitle, async () => {
      let next: AuthSession | null;
      if (firstRun) {
        await initAdmin(name, password);
        next = await getCurrentSession();
        offerRecoveryCodes();
      } else if (isBoundChild(config)) {
        let result;
        try {
          result = await childSignIn(config!, name, password);
        } catch (error) {
          setMasterGone(error instanceof MasterGoneError);
          throw error;
        }
        setMasterGone(false);
        setConfig(result.config);
        next = result.session;
        if (result.offline) {
          showNotice({ title: t("auth.notices.offlineLoginTitle"), message: t("auth.notices.offlineLoginMessage") });
        } else if (result.removedDevices > 0) {
          showNotice({
            title: t("enterprise.notices.syncedTitle"),
            message: t("enterprise.notices.devicesRemoved", { count: result.removedDevices }),
          });
        }
      } else {
        next = await login(name, password);
      }
      setField({ password: "", confirmPassword: "" });
      setSetupRequired(false);
      // Whoever signs in starts at home, not on the page the last user left open.
      if (next) window.location.hash = `#${HOME_PATH}`;
      setSession(next);
    }, () => setSession(null));
  };

  const submitRecovery = async () => {
    const name = fields.username.trim();
    const { recoveryCode, newPassword, confirmNewPassword } = fields;
    const clear = allClear([
      [t("auth.recovery.missingTitle"), (!name || !recoveryCode.trim() || !newPassword) && t("auth.recovery.missingMessage")],
      [t("auth.notices.passwordMismatchTitle"), newPassword !== confirmNewPassword && t("auth.recovery.mismatchMessage")],
      [t("auth.notices.weakPasswordTitle"), passwordPolicyMessage(newPassword)],
    ]);
    if (!clear) return;
    await submitWith(t("auth.recovery.failed"), async () => {
      await resetPasswordWithRecoveryCode({ username: name, recoveryCode, newPassword });
      setRecoveryMode(false);
      setField({ recoveryCode: "", newPassword: "", confirmNewPassword: "", password: "" });
      showNotice({ title: t("auth.recovery.doneTitle"), message: t("auth.recovery.doneMessage") });
    });
  };

  const showRecovery = (on: boolean) => () => {
    setRecoveryMode(on);
    setFormError(null);
  };
  const submitForm = (work: () => Promise<void>) => (event: FormEvent) => {
    event.preventDefault();
    void work();
  };
  // The box's choice stays shown for this run; a refused save is said, in the new language.
  const changeLanguage = async (next: Language) => {
    try {
      await onLanguageChange(next);
    } catch (error) {
      showNotice({ title: translate("auth.notices.saveLanguageFailed"), message: errorText(error) });
    }
  };
  const layout = (body: ReactNode) => (
    <GateLayout language={language} onLanguageChange={changeLanguage}>
      {body}
    </GateLayout>
  );

  switch (pickScreen({ loading, session, config, setupRequired, recoveryMode })) {
    case "loading":
      return (
        <div className="gate-centered">
          <span className="spinner lg" aria-label={t("common.loading")} />
        </div>
      );
    case "frame":
      return <>{children(session!)}</>;
    case "mode":
      return layout(<ModeScreen onChoose={(mode) => void chooseMode(mode)} />);
    case "role":
      return layout(<RoleScreen onChoose={(role) => void chooseRole(role)} onBack={() => void resetMode()} />);
    case "binding":
      return layout(<BindingScreen fields={fields} edit={edit} onSubmit={submitBinding} onBack={() => void leaveBinding()} />);
    case "recovery":
      return layout(
        <RecoveryScreen
          fields={fields}
          edit={edit}
          formError={formError}
          submitting={submitting}
          onSubmit={submitForm(submitRecovery)}
          onBack={showRecovery(false)}
          onResetMode={() => void resetMode()}
        />,
      );
    case "firstRun":
    case "signIn":
      return layout(
        <SignInScreen
          firstRun={firstRun}
          boundChild={isBoundChild(config)}
          masterGone={masterGone && isBoundChild(config)}
          fields={fields}
          edit={edit}
          formError={formError}
          submitting={submitting}
          onSubmit={submitForm(submitSignIn)}
          onRecovery={showRecovery(true)}
          onResetMode={() => void resetMode()}
        />,
      );
  }
}
