// The settings page: header with the tab bar, the tab from `?tab=`.
import { type ComponentType, lazy, Suspense, useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { useSearchParams } from "react-router";
import { type EnterpriseModeConfig, EnterpriseModeStore, isEnterpriseMaster } from "../enterprise/store";
import {
  type AppSettings,
  builtInBodyLanguage,
  defaultEmailBodyTemplate,
  loadAppSettings,
} from "../shared/app-settings";
import { showNotice } from "../shared/dialog";
import { STORE_FILES, STORE_FILES_REPLACED_EVENT } from "../shared/store-files";
import { errorText } from "../platform";
import {
  BellIcon,
  ClipboardListIcon,
  DatabaseBackupIcon,
  GearIcon,
  PeopleIcon,
  ShieldCheckIcon,
} from "../shared/icons";
import { usePreferences } from "../shared/preferences";
import AppearanceTab from "./AppearanceTab";
import ModeChange from "../enterprise/ModeChange";

const ModelSettingsTab = lazy(() => import("./ModelSettingsTab"));
const NotificationsTab = lazy(() => import("./NotificationsTab"));
const UsersRolesTab = lazy(() => import("./admin/UsersRolesTab"));
const AuditLogTab = lazy(() => import("./admin/AuditLogTab"));
const DataMigrationTab = lazy(() => import("./admin/DataMigrationTab"));
const EnterpriseConsole = lazy(() => import("../enterprise/Console"));
const ADMIN_TABS: Partial<Record<SettingsTab, ComponentType>> = {
  users: UsersRolesTab,
  audit: AuditLogTab,
  data: DataMigrationTab,
};

export type SettingsTab = "appearance" | "notifications" | "models" | "users" | "enterprise" | "audit" | "data";

export const SETTINGS_TABS: Array<{ id: SettingsTab; key: string; icon: ComponentType<{ size?: number }> }> = [
  { id: "appearance", key: "settings.tabs.appearance", icon: GearIcon },
  { id: "notifications", key: "settings.tabs.notifications", icon: BellIcon },
  { id: "models", key: "settings.tabs.models", icon: GearIcon },
  { id: "users", key: "settings.tabs.users", icon: PeopleIcon },
  { id: "enterprise", key: "settings.tabs.enterprise", icon: ShieldCheckIcon },
  { id: "audit", key: "settings.tabs.audit", icon: ClipboardListIcon },
  { id: "data", key: "settings.tabs.data", icon: DatabaseBackupIcon },
];

export function tabFromQuery(value: string | null): SettingsTab {
  const known = SETTINGS_TABS.some((tab) => tab.id === value && value !== "appearance");
  return known ? (value as SettingsTab) : "appearance";
}

export default function SettingsPage() {
  const { t } = useTranslation();
  const { theme: themeMode, language, changeTheme: onThemeModeChange, changeLanguage: onLanguageChange } = usePreferences();
  const [params, setParams] = useSearchParams();
  const asked = tabFromQuery(params.get("tab"));
  const [appSettings, setAppSettings] = useState<AppSettings | null>(null);
  const [settingsLoading, setSettingsLoading] = useState(true);
  const [enterpriseConfig, setEnterpriseConfig] = useState<EnterpriseModeConfig | null>(null);
  const isMaster = isEnterpriseMaster(enterpriseConfig);
  // Until the configuration says master (unread, unreadable or another role), the enterprise tab is the users tab.
  const tab: SettingsTab = asked === "enterprise" && !isMaster ? "users" : asked;

  // A backup import rewrote app-settings.json: read it again.
  useEffect(() => {
    const reload = (event: Event) => {
      const paths = (event as CustomEvent<string[]>).detail ?? [];
      if (!paths.includes(STORE_FILES.appSettings.path)) return;
      loadAppSettings()
        .then(setAppSettings)
        .catch((error: unknown) => console.error("加载应用设置失败:", error));
    };
    window.addEventListener(STORE_FILES_REPLACED_EVENT, reload);
    return () => window.removeEventListener(STORE_FILES_REPLACED_EVENT, reload);
  }, []);

  useEffect(() => {
    let alive = true;
    setSettingsLoading(true);
    loadAppSettings()
      .then((loaded) => alive && setAppSettings(loaded))
      .catch((error: unknown) => {
        if (!alive) return;
        console.error("加载应用设置失败:", error);
        showNotice({ title: t("settings.notices.loadFailedTitle"), message: errorText(error) });
      })
      .finally(() => alive && setSettingsLoading(false));
    // Without the configuration the page is not a master's: the enterprise tab stays hidden.
    EnterpriseModeStore.loadConfig()
      .then((config) => alive && setEnterpriseConfig(config))
      .catch((error: unknown) => console.warn("读取企业模式配置失败:", error));
    return () => {
      alive = false;
    };
    // Loaded once per visit of the page.
  }, []);

  useEffect(() => {
    if (asked === "enterprise" && !isMaster) setParams({ tab: "users" }, { replace: true });
  }, [asked, isMaster, setParams]);

  // The built-in e-mail body follows the interface language (in memory).
  useEffect(() => {
    if (!appSettings) return;
    const body = appSettings.notificationDefaults.emailBodyTemplate;
    const builtIn = builtInBodyLanguage(body);
    if (builtIn && builtIn !== language) {
      setAppSettings({
        ...appSettings,
        notificationDefaults: { ...appSettings.notificationDefaults, emailBodyTemplate: defaultEmailBodyTemplate(language) },
      });
    }
  }, [language, appSettings]);

  const tabs = SETTINGS_TABS.filter((x) => x.id !== "enterprise" || isMaster);

  const loadingCard = (
    <div className="card center-panel">
      <span className="spinner lg" />
      <span>{t("common.loading")}</span>
    </div>
  );

  let body;
  if (tab === "appearance") {
    body =
      settingsLoading || !appSettings ? (
        loadingCard
      ) : (
        <AppearanceTab
          themeMode={themeMode}
          language={language}
          onThemeModeChange={onThemeModeChange}
          onLanguageChange={onLanguageChange}
          onSaved={(patch) => setAppSettings((current) => (current ? { ...current, ...patch } : current))}
        />
      );
  } else if (tab === "models") {
    body = (
      <Suspense fallback={loadingCard}>
        <ModelSettingsTab />
      </Suspense>
    );
  } else if (tab === "enterprise") {
    body = (
      <Suspense fallback={loadingCard}>
        <EnterpriseConsole />
      </Suspense>
    );
  } else if (ADMIN_TABS[tab]) {
    const AdminTab = ADMIN_TABS[tab]!;
    body = (
      <Suspense fallback={loadingCard}>
        <AdminTab />
      </Suspense>
    );
  } else {
    body =
      settingsLoading || !appSettings ? (
        loadingCard
      ) : (
        <Suspense fallback={loadingCard}>
          <NotificationsTab settings={appSettings} onSettingsChange={setAppSettings} language={language} />
        </Suspense>
      );
  }

  return (
    <div className="page">
      <header className="page-header">
        <h1>{t("settings.title")}</h1>
        <div className="tab-bar" role="tablist">
          {tabs.map(({ id, key, icon: Icon }) => (
            <button
              key={id}
              type="button"
              role="tab"
              aria-selected={tab === id}
              className={"tab-btn" + (tab === id ? " active" : "")}
              onClick={() => setParams({ tab: id })}
            >
              <Icon size={16} />
              {t(key)}
            </button>
          ))}
        </div>
      </header>
      {enterpriseConfig && enterpriseConfig.customerMode !== "enterprise" && tab === "appearance" && (
        <div className="page-body enterprise-hint" data-testid="become-master">
          <ModeChange
            config={enterpriseConfig}
            onChanged={(next) => {
              setEnterpriseConfig(next);
              setParams({ tab: "enterprise" });
            }}
          />
        </div>
      )}
      <div className="page-body">{body}</div>
    </div>
  );
}
