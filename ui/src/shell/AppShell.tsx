// The root: boot phase, theme and language, the gate, then the frame with
// the sidebar and the routed pages.
import { Suspense, useCallback, useEffect, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { HashRouter, Navigate, Route, Routes, useLocation } from "react-router";
import { EnterpriseModeStore, isBoundChild } from "../enterprise/store";
import { warmDeviceSecretCache } from "../inventory";
import { loadAppSettings, setLanguage as saveLanguage, setTheme as saveTheme, type ThemeMode } from "../shared/app-settings";
import { BrandingConfig, loadPassphrases } from "../shared/branding";
import { type AuthSession, logout } from "../accounts/commands";
import { setDialogLabels } from "../shared/dialog";
import { applyLanguage, i18n, type Language } from "../shared/i18n";
import { anyScheduledBackupEnabled, subscribeScheduledBackups } from "../shared/scheduled-backups";
import { isDesktopShell, setFocus, setHideOnClose, showWindow } from "../platform";
import AuthGate from "./AuthGate";
import ErrorBoundary from "../shared/ErrorBoundary";
import GlobalDialog from "./GlobalDialog";
import { PreferencesContext } from "../shared/preferences";
import { SessionContext } from "../shared/session";
import { HOME_PATH, openRoutes, REDIRECTS, routePage } from "./routes";
import RecoveryOffer, { forgetRecoveryOffer } from "./auth/RecoveryOffer";
import Sidebar from "./Sidebar";
import OneClickTaskHost from "../tasks/OneClickTaskHost";
import TerminalSessionManager from "../devices/terminal/TerminalSessionManager";
import ScheduledBackupHost from "../device-config/ScheduledBackupHost";

export const BOOT_TICK_MS = 80;
export const BOOT_HOLD_MS = 300;
export const BOOT_FADE_MS = 150;

function BootScreen({ progress }: { progress: number }) {
  const { t } = useTranslation();
  return (
    <div className="boot-screen" data-testid="boot-screen">
      <div className="card boot-card">
        <span className="spinner xl" />
        <h1>{t("app.loadingTitle", { productName: BrandingConfig.productName })}</h1>
        <p>{t("app.loadingDescription")}</p>
        <div className="progress-track">
          <div className="progress-bar" style={{ width: `${progress}%` }} />
        </div>
        <div className="progress-text">{progress}%</div>
      </div>
    </div>
  );
}

function ModuleLoading() {
  const { t } = useTranslation();
  return (
    <div className="card center-panel" style={{ margin: 24 }}>
      <span className="spinner lg" />
      <span>{t("app.loadingModule")}</span>
    </div>
  );
}

interface FrameProps {
  session: AuthSession;
  theme: ThemeMode;
  language: Language;
  changeTheme: (theme: ThemeMode) => Promise<void>;
  changeLanguage: (language: Language) => Promise<void>;
}

export async function logoutAndReload(): Promise<void> {
  // The first administrator's offer of recovery codes is not for whoever signs in next.
  forgetRecoveryOffer();
  try {
    const config = await EnterpriseModeStore.loadConfig();
    if (isBoundChild(config) && config.cachedSession) {
      const next = { ...config };
      delete next.cachedSession;
      await EnterpriseModeStore.saveConfig(next);
    }
    await logout();
  } finally {
    window.location.reload();
  }
}

function Frame({ session, theme, language, changeTheme, changeLanguage }: FrameProps) {
  const { t } = useTranslation();
  const [collapsed, setCollapsed] = useState(false);
  const location = useLocation();
  const preferences = useMemo(
    () => ({ theme, language, changeTheme, changeLanguage }),
    [theme, language, changeTheme, changeLanguage],
  );
  const routes = openRoutes(session);
  // The device secrets are decrypted once the frame is up, not when a page first lists the devices.
  useEffect(() => {
    const timer = setTimeout(() => void warmDeviceSecretCache(), 0);
    return () => clearTimeout(timer);
  }, [session]);
  return (
    <SessionContext.Provider value={session}>
    <div className="frame">
      <Sidebar
        session={session}
        collapsed={collapsed}
        onToggle={() => setCollapsed((c) => !c)}
        onLogout={() => void logoutAndReload()}
      />
      <main className="main-area">
        <RecoveryOffer />
        {/* The page scrolls below the offer: a full-height page keeps its foot on screen. */}
        <div className="main-page">
        <ErrorBoundary
          resetKey={location.pathname + location.search}
          title={t("app.pageErrorTitle")}
          description={t("app.pageErrorDescription")}
        >
          <PreferencesContext.Provider value={preferences}>
            {/* A boundary per page: the router navigates inside a transition, which
                would keep the old page on screen while a new page's module loads. */}
            <Suspense key={location.pathname} fallback={<ModuleLoading />}>
              <Routes>
                {REDIRECTS.map(({ from, to }) => (
                  <Route key={from} path={from} element={<Navigate to={to} replace />} />
                ))}
                {routes.map((route) => {
                  const Page = routePage(route);
                  return <Route key={route.path} path={route.path} element={<Page />} />;
                })}
                <Route path="*" element={<Navigate to={HOME_PATH} replace />} />
              </Routes>
            </Suspense>
          </PreferencesContext.Provider>
        </ErrorBoundary>
        </div>
        {/* Terminals outlive page changes. */}
        <TerminalSessionManager />
      </main>
      <OneClickTaskHost />
    </div>
    </SessionContext.Provider>
  );
}

export default function AppShell() {
  const [theme, setThemeState] = useState<ThemeMode>("light");
  const [language, setLanguageState] = useState<Language>("zh-CN");
  const [booting, setBooting] = useState(true);
  const [progress, setProgress] = useState(0);
  const [scheduledBackupsEnabled, setScheduledBackupsEnabled] = useState(false);

  // Boot phase: settings, language and theme, window, then the short loader.
  useEffect(() => {
    let alive = true;
    let ticker: ReturnType<typeof setInterval> | undefined;
    const timers: Array<ReturnType<typeof setTimeout>> = [];
    (async () => {
      await loadPassphrases();
      let settings = null;
      try {
        settings = await loadAppSettings();
      } catch (error) {
        console.error("加载应用设置失败:", error);
      }
      if (!alive) return;
      const lang = settings?.language ?? "zh-CN";
      setThemeState(settings?.theme ?? "light");
      setLanguageState(lang);
      await applyLanguage(lang);
      if (isDesktopShell()) {
        await showWindow().catch(() => undefined);
        await setFocus().catch(() => undefined);
      }
      if (!alive) return;
      ticker = setInterval(() => setProgress((p) => Math.min(85, p + 15)), BOOT_TICK_MS);
      timers.push(
        setTimeout(() => {
          clearInterval(ticker);
          setProgress(100);
          timers.push(setTimeout(() => alive && setBooting(false), BOOT_FADE_MS));
        }, BOOT_HOLD_MS),
      );
    })();
    return () => {
      alive = false;
      clearInterval(ticker);
      timers.forEach(clearTimeout);
    };
  }, []);

  useEffect(() => {
    document.documentElement.classList.toggle("dark", theme === "dark");
  }, [theme]);

  useEffect(() => {
    setDialogLabels({ confirm: i18n.t("notifications.confirm"), cancel: i18n.t("notifications.cancel") });
  }, [language]);

  // Whether closing the window hides it (scheduled backups keep running).
  useEffect(() => {
    let alive = true;
    const refresh = () =>
      anyScheduledBackupEnabled()
        .then((enabled) => alive && setScheduledBackupsEnabled(enabled))
        .catch((error: unknown) => console.error("读取定时备份任务状态失败:", error));
    void refresh();
    const unsubscribe = subscribeScheduledBackups(() => void refresh());
    return () => {
      alive = false;
      unsubscribe();
    };
  }, []);

  useEffect(() => {
    if (!isDesktopShell()) return;
    setHideOnClose(scheduledBackupsEnabled).catch((error: unknown) =>
      console.warn("设置关闭窗口行为失败:", error),
    );
  }, [scheduledBackupsEnabled]);

  useEffect(() => {
    const suppress = (event: MouseEvent) => event.preventDefault();
    document.addEventListener("contextmenu", suppress);
    return () => document.removeEventListener("contextmenu", suppress);
  }, []);

  const changeTheme = useCallback(async (next: ThemeMode) => {
    setThemeState(next);
    await saveTheme(next);
  }, []);

  const changeLanguage = useCallback(async (next: Language) => {
    setLanguageState(next);
    await applyLanguage(next);
    await saveLanguage(next);
  }, []);

  if (booting) return <BootScreen progress={progress} />;

  return (
    <>
      <AuthGate language={language} onLanguageChange={changeLanguage}>
        {(session) => (
          <HashRouter>
            <Frame
              session={session}
              theme={theme}
              language={language}
              changeTheme={changeTheme}
              changeLanguage={changeLanguage}
            />
          </HashRouter>
        )}
      </AuthGate>
      <GlobalDialog />
      {/* From the end of the boot on, signed in or not: backups are due whoever is at the gate. */}
      <ScheduledBackupHost />
    </>
  );
}
