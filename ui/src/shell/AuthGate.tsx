// The gate before the frame: restores a session or leads through the mode
// and role choice, a child's binding, the first administrator, sign-in and
// the recovery-code reset.
import { type ChangeEvent, type FormEvent, type ReactNode, useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { childSignIn } from "../enterprise/child-signin";
import { registerWithMaster } from "../enterprise/client";
import {
  defaultEnterpriseConfig,
  type EnterpriseModeConfig,
  EnterpriseModeStore,
  isBoundChild,
} from "../enterprise/store";
import { BrandingConfig } from "../shared/branding";
import {
  type AuthSession,
  checkSetupRequired,
  getCurrentSession,
  initAdmin,
  login,
  resetPasswordWithRecoveryCode,
  setCachedSession,
} from "../accounts/commands";
import { showNotice } from "../shared/dialog";
import type { Language } from "../shared/i18n";
import { evaluatePasswordPolicy, passwordPolicyMessage } from "../shared/password-policy";
import { errorText } from "../platform";
import { BuildingIcon, LaptopIcon, NodesIcon, ShieldIcon } from "../shared/icons";

interface Props {
  language: Language;
  onLanguageChange: (language: Language) => Promise<void> | void;
  children: (session: AuthSession) => ReactNode;
}

function randomNodeName(): string {
  const alphabet = "0123456789abcdefghijklmnopqrstuvwxyz";
  const bytes = crypto.getRandomValues(new Uint8Array(6));
  return "client-" + Array.from(bytes, (b) => alphabet[b % 36]).join("");
}

const logoSrc = () => BrandingConfig.logoPath || "./logo.png";

function PasswordField({ label, ...input }: {
  label: string;
  name: string;
  autoComplete: string;
  value: string;
  onChange: (e: ChangeEvent<HTMLInputElement>) => void;
}) {
  return (
    <label className="field">
      <span>{label}</span>
      <input className="input-field" type="password" {...input} />
    </label>
  );
}

interface Tile {
  icon: ReactNode;
  label: string;
  onClick: () => void;
}

function TileCard({ back, title, tiles }: { back?: ReactNode; title: string; tiles: Tile[] }) {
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

export default function AuthGate({ language, onLanguageChange, children }: Props) {
  const { t } = useTranslation();
  const pick = (zh: string, en: string) => (language === "en-US" ? en : zh);

  const [loading, setLoading] = useState(true);
  const [setupRequired, setSetupRequired] = useState(false);
  const [session, setSession] = useState<AuthSession | null>(null);
  const [username, setUsername] = useState("admin");
  const [password, setPassword] = useState("");
  const [confirmPassword, setConfirmPassword] = useState("");
  const [recoveryMode, setRecoveryMode] = useState(false);
  const [recoveryCode, setRecoveryCode] = useState("");
  const [newPassword, setNewPassword] = useState("");
  const [confirmNewPassword, setConfirmNewPassword] = useState("");
  const [submitting, setSubmitting] = useState(false);
  const [formError, setFormError] = useState<string | null>(null);
  const [config, setConfig] = useState<EnterpriseModeConfig | null>(null);
  const [masterAddress, setMasterAddress] = useState("");
  const [nodeName, setNodeName] = useState("");
  const [pairingCode, setPairingCode] = useState("");

  useEffect(() => {
    let alive = true;
    (async () => {
      let loaded: EnterpriseModeConfig | null = null;
      try {
        loaded = await EnterpriseModeStore.loadConfig();
        if (!alive) return;
        setConfig(loaded);
        setMasterAddress(loaded.masterAddress ?? "");
        setNodeName(loaded.nodeName ?? "");
        setPairingCode(loaded.pairingCode ?? "");
        const required = await checkSetupRequired();
        const child = isBoundChild(loaded);
        const cached = loaded.cachedSession;
        if (child && cached && cached.expires_at > Math.floor(Date.now() / 1000)) {
          const restored = await setCachedSession(cached);
          if (!alive) return;
          setSession(restored ?? cached);
          setSetupRequired(false);
          return;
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
    })();
    return () => {
      alive = false;
    };
    // The start-up check runs once.
  }, []);

  // A bound child never creates a local administrator, also right after binding.
  const firstRun = setupRequired && !isBoundChild(config);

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
    showNotice({ title: pick("保存企业模式配置失败", "Failed to save enterprise mode"), message: errorText(error) });

  const saveConfig = async (next: EnterpriseModeConfig) => {
    try {
      setConfig(await EnterpriseModeStore.saveConfig(next));
    } catch (error) {
      configSaveFailed(error);
    }
  };

  const clearBindingFields = () => {
    setMasterAddress("");
    setNodeName("");
    setPairingCode("");
  };

  const resetMode = async () => {
    try {
      await EnterpriseModeStore.clearConfig();
    } catch (error) {
      configSaveFailed(error);
    }
    const fresh = defaultEnterpriseConfig();
    setConfig({ syncPolicy: fresh.syncPolicy } as EnterpriseModeConfig);
    clearBindingFields();
    setFormError(null);
  };

  const base = (): EnterpriseModeConfig => config ?? defaultEnterpriseConfig();

  const chooseMode = (mode: "personal" | "enterprise") => {
    const next = { ...base(), customerMode: mode } as EnterpriseModeConfig;
    if (mode === "personal") delete next.nodeRole;
    void saveConfig(next);
  };

  const chooseRole = (role: "master" | "child") =>
    void saveConfig({ ...base(), customerMode: "enterprise", nodeRole: role });

  const leaveBinding = () => {
    const next = { ...base(), customerMode: "enterprise" } as EnterpriseModeConfig;
    delete next.nodeRole;
    delete next.masterAddress;
    delete next.nodeName;
    delete next.pairingCode;
    clearBindingFields();
    void saveConfig(next);
  };

  const submitBinding = async (event: FormEvent) => {
    event.preventDefault();
    const address = masterAddress.trim();
    const code = pairingCode.trim();
    const name = nodeName.trim() || randomNodeName();
    if (!address || !code) {
      showNotice({ title: t("auth.notices.missingMasterBindingTitle"), message: t("auth.notices.missingMasterBindingMessage") });
      return;
    }
    try {
      await registerWithMaster(address, name, code);
    } catch (error) {
      showNotice({ title: t("auth.notices.bindMasterFailed"), message: errorText(error) });
      return;
    }
    try {
      const saved = await EnterpriseModeStore.saveConfig({
        ...base(),
        customerMode: "enterprise",
        nodeRole: "child",
        masterAddress: address,
        nodeName: name,
        pairingCode: code,
        policyVersion: "local-pending",
      });
      setConfig(saved);
      setNodeName(name);
      showNotice({ title: t("auth.notices.bindingSubmittedTitle"), message: t("auth.notices.bindingSubmittedMessage") });
    } catch (error) {
      showNotice({ title: t("auth.notices.bindMasterFailed"), message: errorText(error) });
    }
  };

  const submitSignIn = async () => {
    const name = username.trim();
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
      } else if (isBoundChild(config)) {
        const result = await childSignIn(config!, name, password);
        setConfig(result.config);
        next = result.session;
        if (result.offline) {
          showNotice({ title: t("auth.notices.offlineLoginTitle"), message: t("auth.notices.offlineLoginMessage") });
        }
      } else {
        next = await login(name, password);
      }
      setPassword("");
      setConfirmPassword("");
      setSetupRequired(false);
      setSession(next);
    }, () => setSession(null));
  };

  const submitRecovery = async () => {
    const name = username.trim();
    const clear = allClear([
      [
        pick("请填写恢复信息", "Enter Recovery Details"),
        (!name || !recoveryCode.trim() || !newPassword) &&
          pick("用户名、恢复码和新密码不能为空。", "Username, recovery code, and new password are required."),
      ],
      [t("auth.notices.passwordMismatchTitle"), newPassword !== confirmNewPassword && pick("请重新确认新密码。", "Confirm the new password again.")],
      [t("auth.notices.weakPasswordTitle"), passwordPolicyMessage(newPassword)],
    ]);
    if (!clear) return;
    await submitWith(pick("重置密码失败", "Failed to Reset Password"), async () => {
      await resetPasswordWithRecoveryCode({ username: name, recoveryCode, newPassword });
      setRecoveryMode(false);
      setRecoveryCode("");
      setNewPassword("");
      setConfirmNewPassword("");
      setPassword("");
      showNotice({ title: pick("密码已重置", "Password Reset"), message: pick("请使用新密码登录。", "Sign in with the new password.") });
    });
  };

  if (loading) {
    return (
      <div className="gate-centered">
        <span className="spinner lg" aria-label={t("common.loading")} />
      </div>
    );
  }
  if (session) return <>{children(session)}</>;

  const languageBox = (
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
  );

  const screen = (body: ReactNode) => (
    <div className="gate">
      {languageBox}
      {body}
    </div>
  );

  if (!config?.customerMode) {
    return screen(
      <TileCard
        title={t("auth.mode.title")}
        tiles={[
          { icon: <LaptopIcon size={28} />, label: t("auth.mode.personalTitle"), onClick: () => chooseMode("personal") },
          { icon: <BuildingIcon size={28} />, label: t("auth.mode.enterpriseTitle"), onClick: () => chooseMode("enterprise") },
        ]}
      />,
    );
  }

  if (config.customerMode === "enterprise" && !config.nodeRole) {
    return screen(
      <TileCard
        back={
          <div className="gate-back">
            <button type="button" className="btn-link" onClick={() => void resetMode()}>
              ← {t("auth.enterpriseRole.back")}
            </button>
          </div>
        }
        title={t("auth.enterpriseRole.title")}
        tiles={[
          { icon: <ShieldIcon size={28} />, label: t("auth.enterpriseRole.masterTitle"), onClick: () => chooseRole("master") },
          { icon: <NodesIcon size={28} />, label: t("auth.enterpriseRole.childTitle"), onClick: () => chooseRole("child") },
        ]}
      />,
    );
  }

  if (config.customerMode === "enterprise" && config.nodeRole === "child" && !config.masterAddress) {
    return screen(
      <form className="card gate-card form form-sans" onSubmit={submitBinding} noValidate>
        <div>
          <button type="button" className="btn-link" onClick={leaveBinding}>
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
            value={masterAddress}
            placeholder={t("auth.childBinding.masterAddressPlaceholder")}
            onChange={(e) => setMasterAddress(e.target.value)}
          />
        </label>
        <label className="field">
          <span>{t("auth.childBinding.pairingCode")}</span>
          <input className="input-field" name="pairingCode" value={pairingCode} onChange={(e) => setPairingCode(e.target.value)} />
        </label>
        <button type="submit" className="btn btn-primary btn-block">
          {t("auth.childBinding.submit")}
        </button>
      </form>,
    );
  }

  const child = isBoundChild(config);
  const typed = recoveryMode ? newPassword : password;
  const policy = evaluatePasswordPolicy(typed);
  const title = recoveryMode
    ? pick("重置管理员密码", "Reset Administrator Password")
    : firstRun
      ? t("auth.login.initAdminTitle")
      : t("auth.login.title", { productName: BrandingConfig.productName });
  const submitLabel = recoveryMode
    ? pick("重置密码", "Reset Password")
    : firstRun
      ? t("auth.login.createAndEnter")
      : t("auth.login.signIn");

  const onSubmit = (event: FormEvent) => {
    event.preventDefault();
    void (recoveryMode ? submitRecovery() : submitSignIn());
  };
  const edit = (setter: (v: string) => void) => (e: { target: { value: string } }) => {
    setter(e.target.value);
    setFormError(null);
  };
  const showRecovery = (on: boolean) => () => {
    setRecoveryMode(on);
    setFormError(null);
  };

  return screen(
    <form className="card gate-card form form-sans" onSubmit={onSubmit} noValidate>
      <div className="gate-head">
        <div className="gate-logo">
          <img src={logoSrc()} alt={BrandingConfig.productName} />
        </div>
        <h1>{title}</h1>
      </div>
      <label className="field">
        <span>{t("auth.login.username")}</span>
        <input className="input-field" name="username" autoComplete="username" value={username} onChange={edit(setUsername)} />
      </label>
      {recoveryMode ? (
        <>
          <label className="field">
            <span>{pick("恢复码", "Recovery Code")}</span>
            <input
              className="input-field mono"
              name="recoveryCode"
              autoComplete="one-time-code"
              style={{ fontFamily: "var(--font-mono)" }}
              value={recoveryCode}
              onChange={edit(setRecoveryCode)}
            />
          </label>
          <PasswordField
            label={pick("新密码", "New Password")}
            name="newPassword"
            autoComplete="new-password"
            value={newPassword}
            onChange={(e) => setNewPassword(e.target.value)}
          />
          <PasswordField
            label={pick("确认新密码", "Confirm New Password")}
            name="confirmNewPassword"
            autoComplete="new-password"
            value={confirmNewPassword}
            onChange={(e) => setConfirmNewPassword(e.target.value)}
          />
        </>
      ) : (
        <PasswordField
          label={t("auth.login.password")}
          name="password"
          autoComplete={firstRun ? "new-password" : "current-password"}
          value={password}
          onChange={edit(setPassword)}
        />
      )}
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
      {firstRun && !recoveryMode && (
        <PasswordField
          label={t("auth.login.confirmPassword")}
          name="confirmPassword"
          autoComplete="new-password"
          value={confirmPassword}
          onChange={(e) => setConfirmPassword(e.target.value)}
        />
      )}
      {formError && (
        <div className="alert" role="alert" data-testid="form-error">
          {formError}
        </div>
      )}
      <button type="submit" className="btn btn-primary btn-block" disabled={submitting}>
        {submitting && <span className="spinner" />}
        {submitLabel}
      </button>
      <div className="gate-links">
        {!firstRun && !child && !recoveryMode && (
          <button type="button" className="btn-link" onClick={showRecovery(true)}>
            {pick("忘记密码？使用恢复码重置", "Forgot password? Reset with a recovery code")}
          </button>
        )}
        {recoveryMode && (
          <button type="button" className="btn-link" onClick={showRecovery(false)}>
            {pick("返回登录", "Back to Sign In")}
          </button>
        )}
        <button type="button" className="btn-link muted" onClick={() => void resetMode()}>
          {t("auth.login.resetMode")}
        </button>
      </div>
    </form>,
  );
}
