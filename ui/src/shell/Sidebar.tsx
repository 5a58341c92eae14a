import type { ComponentType } from "react";
import { useTranslation } from "react-i18next";
import { Link, NavLink, useLocation } from "react-router";
import { BrandingConfig } from "../shared/branding";
import type { AuthSession } from "../shared/commands";
import {
  DashboardIcon,
  DocumentIcon,
  GearIcon,
  LogOutIcon,
  NodesIcon,
  PanelCloseIcon,
  PanelOpenIcon,
  RocketIcon,
  ServerIcon,
} from "./icons";

export const SIDEBAR_ENTRIES: Array<{ path: string; key: string; icon: ComponentType<{ size?: number; stroke?: number }> }> = [
  { path: "/operations-workbench", key: "sidebar.operations", icon: DashboardIcon },
  { path: "/device-management", key: "sidebar.devices", icon: ServerIcon },
  { path: "/topology-management", key: "sidebar.topology", icon: NodesIcon },
  { path: "/ipam-management", key: "sidebar.ipam", icon: NodesIcon },
  { path: "/batch-deployment", key: "sidebar.deployment", icon: RocketIcon },
  { path: "/knowledge-base", key: "sidebar.knowledge", icon: DocumentIcon },
];

const ROLE_NAMES_ZH: Record<string, string> = { admin: "管理员", operator: "运维员", viewer: "只读用户" };

export function roleLabel(roleName: string, language: string): string {
  return language === "en-US" ? roleName : (ROLE_NAMES_ZH[roleName] ?? roleName);
}

interface Props {
  session: AuthSession | null;
  collapsed: boolean;
  onToggle: () => void;
  onLogout: () => void;
}

export default function Sidebar({ session, collapsed, onToggle, onLogout }: Props) {
  const { t, i18n } = useTranslation();
  const { pathname } = useLocation();
  const settingsActive = pathname === "/settings" || pathname === "/model-settings";
  const toggleLabel = collapsed ? t("sidebar.expand") : t("sidebar.collapse");

  return (
    <aside className={"sidebar sidebar-vibrancy" + (collapsed ? " collapsed" : "")} data-collapsed={collapsed}>
      <div className="sidebar-brand">
        <img src={BrandingConfig.logoPath || "./logo.png"} alt={BrandingConfig.sidebarTitle} />
        {!collapsed && (
          <div className="titles">
            <div className="title">{BrandingConfig.sidebarTitle}</div>
            <div className="subtitle">{BrandingConfig.sidebarSubtitle}</div>
          </div>
        )}
      </div>
      <nav aria-label="主导航">
        {SIDEBAR_ENTRIES.map(({ path, key, icon: Icon }) => (
          <NavLink
            key={path}
            to={path}
            end
            className={() => "nav-link" + (pathname === path ? " active" : "")}
            title={collapsed ? t(key) : undefined}
            aria-label={t(key)}
          >
            <Icon size={17} stroke={1.9} />
            {!collapsed && <span>{t(key)}</span>}
          </NavLink>
        ))}
      </nav>
      {session && !collapsed && (
        <div className="account-box" data-testid="account-box">
          <div>
            {t("sidebar.account")}：<strong>{session.username}</strong>
          </div>
          <div>
            {t("sidebar.role")}：<strong>{roleLabel(session.role_name, i18n.language)}</strong>
          </div>
        </div>
      )}
      <div className="sidebar-buttons">
        <Link
          to="/settings"
          className={"icon-btn" + (settingsActive ? " active" : "")}
          title={t("sidebar.settings")}
          aria-label={t("sidebar.settings")}
        >
          <GearIcon size={17} />
        </Link>
        <button type="button" className="icon-btn" onClick={onToggle} title={toggleLabel} aria-label={toggleLabel}>
          {collapsed ? <PanelOpenIcon size={17} /> : <PanelCloseIcon size={17} />}
        </button>
        <button type="button" className="icon-btn" onClick={onLogout} title={t("sidebar.logout")} aria-label={t("sidebar.logout")}>
          <LogOutIcon size={17} />
        </button>
      </div>
    </aside>
  );
}
