// The one list of routed pages: the sidebar, the router and the redirects
// all read it. A new page is one row here plus its folder ui/src/<area>/
// whose page module default-exports the page component.
import { type ComponentType, lazy, type LazyExoticComponent } from "react";
import type { AuthSession } from "../accounts/commands";
import { DashboardIcon, DocumentIcon, GearIcon, NodesIcon, RocketIcon, ServerIcon } from "../shared/icons";

export type RouteIcon = ComponentType<{ size?: number; stroke?: number }>;

type PageModule = { default: ComponentType };

export interface RouteEntry {
  path: string;
  /** i18n key of the page's title (sidebar label and tooltip). */
  titleKey: string;
  icon: RouteIcon;
  /** "main": a link in the sidebar's list; "footer": one of its buttons at the bottom. */
  nav: "main" | "footer";
  /** Without it the signed-in user does not see the page (the core still checks every command). */
  permission?: string;
  /** Loaded on the first visit of the route. */
  load: () => Promise<PageModule>;
}

export const HOME_PATH = "/operations-workbench";

export const ROUTES: readonly RouteEntry[] = [
  { path: "/operations-workbench", titleKey: "sidebar.operations", icon: DashboardIcon, nav: "main", load: () => import("../workbench/WorkbenchPage") },
  { path: "/device-management", titleKey: "sidebar.devices", icon: ServerIcon, nav: "main", permission: "device.read", load: () => import("../devices/DevicesPage") },
  { path: "/topology-management", titleKey: "sidebar.topology", icon: NodesIcon, nav: "main", permission: "topology.read", load: () => import("../topology/TopologyPage") },
  { path: "/ipam-management", titleKey: "sidebar.ipam", icon: NodesIcon, nav: "main", permission: "ipam.read", load: () => import("../ipam/IpamPage") },
  { path: "/batch-deployment", titleKey: "sidebar.deployment", icon: RocketIcon, nav: "main", load: () => import("../deploy/DeployPage") },
  { path: "/knowledge-base", titleKey: "sidebar.knowledge", icon: DocumentIcon, nav: "main", permission: "knowledge.read", load: () => import("../knowledge/KnowledgePage") },
  { path: "/settings", titleKey: "sidebar.settings", icon: GearIcon, nav: "footer", load: () => import("../settings/SettingsPage") },
];

export interface Redirect {
  from: string;
  to: string;
}

/** Old or short addresses; every other unknown path leads home. */
export const REDIRECTS: readonly Redirect[] = [
  { from: "/", to: HOME_PATH },
  { from: "/model-settings", to: "/settings?tab=models" },
];

/** Whether the session may open the page. */
export function canOpen(route: RouteEntry, session: Pick<AuthSession, "permissions"> | null): boolean {
  if (!route.permission) return true;
  return Array.isArray(session?.permissions) && session.permissions.includes(route.permission);
}

/** The pages the session may open, in registry order. */
export function openRoutes(session: Pick<AuthSession, "permissions"> | null): RouteEntry[] {
  return ROUTES.filter((route) => canOpen(route, session));
}

/** The page a location shows: its own path, or the page its redirects lead to. */
export function routeOfPath(pathname: string): RouteEntry | undefined {
  let path = pathname;
  // Bounded: a chain of redirects visits each row at most once.
  for (let hop = 0; hop <= REDIRECTS.length; hop++) {
    const direct = ROUTES.find((route) => route.path === path);
    if (direct) return direct;
    const redirect = REDIRECTS.find((r) => r.from === path);
    if (!redirect) return undefined;
    path = redirect.to.split(/[?#]/)[0];
  }
  return undefined;
}

const pages = new Map<RouteEntry, LazyExoticComponent<ComponentType>>();

/** The route's page component, created once per row. */
export function routePage(route: RouteEntry): LazyExoticComponent<ComponentType> {
  let page = pages.get(route);
  if (!page) {
    page = lazy(route.load);
    pages.set(route, page);
  }
  return page;
}
