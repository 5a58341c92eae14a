import { useTranslation } from "react-i18next";
import { Link, NavLink, useLocation } from "react-router";
import { BrandingConfig } from "../shared/branding";
import { i18n } from "../shared/i18n";
import type { AuthSession } from "../accounts/commands";
import { LogOutIcon, PanelCloseIcon, PanelOpenIcon } from "../shared/icons";
import { openRoutes, routeOfPath } from "./routes";

const BUILT_IN_ROLES = new Set(["admin", "operator", "viewer"]);
const DEFAULT_SUBTITLE = "智能网络运维";

/** A built-in role's name in the language; any other name unchanged. */
export function roleLabel(roleName: string, language: string): string {
  return BUILT_IN_ROLES.has(roleName) ? i18n.getFixedT(language)("roles." + roleName) : roleName;
}

interface Props {
  session: AuthSession | null;
  collapsed: boolean;
  onToggle: () => void;
  onLogout: () => void;
}

export default function Sidebar({ session, collapsed, onToggle, onLogout }: Props) {
  const { t, i18n: texts } = useTranslation();
  const { pathname } = useLocation();
  const routes = openRoutes(session);
  const current = routeOfPath(pathname);
  const toggleLabel = collapsed ? t("sidebar.expand") : t("sidebar.collapse");
  // The built-in subtitle has its English twin; a brand's own stays as it is.
  const subtitle = BrandingConfig.sidebarSubtitle === DEFAULT_SUBTITLE ? t("sidebar.subtitle") : BrandingConfig.sidebarSubtitle;

  return (
    <aside className={"sidebar sidebar-vibrancy" + (collapsed ? " collapsed" : "")} data-collapsed={collapsed}>
      <div className="sidebar-brand">
        <img src={BrandingConfig.logoPath || "./logo.png"} alt={BrandingConfig.sidebarTitle} />
        {!collapsed && (
          <div className="titles">
            <div className="title">{BrandingConfig.sidebarTitle}</div>
            <div className="subtitle" title={subtitle}>{subtitle}</div>
          </div>
        )}
      </div>
      <nav aria-label={t("sidebar.navLabel")}>
        {routes.filter((route) => route.nav === "main").map(({ path, titleKey: key, icon: Icon }) => (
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
            {t("sidebar.account")}
            {t("sidebar.colon")}
            <strong>{session.username}</strong>
          </div>
          <div>
            {t("sidebar.role")}
            {t("sidebar.colon")}
            <strong>{roleLabel(session.role_name, texts.language)}</strong>
          </div>
        </div>
      )}
      <div className="sidebar-buttons">
        {routes.filter((route) => route.nav === "footer").map((route) => {
          const Icon = route.icon;
          return (
            <Link
              key={route.path}
              to={route.path}
              className={"icon-btn" + (current === route ? " active" : "")}
              title={t(route.titleKey)}
              aria-label={t(route.titleKey)}
            >
              <Icon size={17} />
            </Link>
          );
        })}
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
