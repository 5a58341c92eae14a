import { describe, expect, it } from "vitest";
import { resources } from "./texts";
import { canOpen, HOME_PATH, openRoutes, REDIRECTS, type RouteEntry, routeOfPath, ROUTES } from "./routes";

function lookup(bundle: unknown, key: string): unknown {
  return key.split(".").reduce<unknown>((node, part) => (node as Record<string, unknown> | undefined)?.[part], bundle);
}

describe("route registry", () => {
  it("holds unique absolute paths whose titles exist in every language", () => {
    const paths = ROUTES.map((route) => route.path);
    expect(new Set(paths).size).toBe(paths.length);
    for (const route of ROUTES) {
      expect(route.path).toMatch(/^\/[a-z-]+$/);
      for (const language of Object.keys(resources) as Array<keyof typeof resources>) {
        expect(typeof lookup(resources[language].translation, route.titleKey), `${language} ${route.titleKey}`).toBe("string");
      }
    }
  });

  it("lists the sidebar's pages in their order, settings among the footer buttons", () => {
    expect(ROUTES.filter((r) => r.nav === "main").map((r) => r.path)).toEqual([
      "/operations-workbench",
      "/device-management",
      "/topology-management",
      "/ipam-management",
      "/batch-deployment",
      "/knowledge-base",
    ]);
    expect(ROUTES.filter((r) => r.nav === "footer").map((r) => r.path)).toEqual(["/settings"]);
    expect(HOME_PATH).toBe(ROUTES[0].path);
  });

  it("loads a page component for every row", async () => {
    for (const route of ROUTES) {
      const module = await route.load();
      expect(typeof module.default, route.path).toBe("function");
    }
    // Every page module is transformed on first import: on a machine another
    // whole run shares this takes well over 30 s, so the bound is generous.
  }, 180000);

  it("redirects only to registered pages and never from one", () => {
    for (const { from, to } of REDIRECTS) {
      expect(ROUTES.some((r) => r.path === from), from).toBe(false);
      expect(routeOfPath(to.split("?")[0]), to).toBeDefined();
    }
  });

  it.each([
    ["/settings", "/settings"],
    ["/model-settings", "/settings"],
    ["/", "/operations-workbench"],
    ["/device-management", "/device-management"],
    ["/device-management/x", undefined],
    ["/nowhere", undefined],
  ])("shows %s as the page %s", (pathname, expected) => {
    expect(routeOfPath(pathname)?.path).toBe(expected);
  });
});

describe("permissions of pages", () => {
  const guarded: RouteEntry = { ...ROUTES[0], path: "/guarded", permission: "ipam.read" };
  it.each([
    [ROUTES[0], null, true],
    [ROUTES[0], { permissions: [] }, true],
    [guarded, null, false],
    [guarded, { permissions: [] }, false],
    [guarded, { permissions: ["ipam.write"] }, false],
    [guarded, { permissions: ["device.read", "ipam.read"] }, true],
    [guarded, { permissions: "ipam.read" as unknown as string[] }, false],
  ])("%# opens %s: %s", (route, session, expected) => {
    expect(canOpen(route, session)).toBe(expected);
  });

  it.each([
    ["no permission at all", [], ["/operations-workbench", "/batch-deployment", "/settings"]],
    ["the built-in viewer", ["device.read", "ipam.read", "knowledge.read", "audit.read"], ["/operations-workbench", "/device-management", "/ipam-management", "/batch-deployment", "/knowledge-base", "/settings"]],
    ["a topology reader", ["topology.read"], ["/operations-workbench", "/topology-management", "/batch-deployment", "/settings"]],
  ])("offers %s only the pages it may read", (_who, permissions, paths) => {
    expect(openRoutes({ permissions }).map((r) => r.path)).toEqual(paths);
  });

  it("offers every page to a session holding every read", () => {
    expect(openRoutes({ permissions: ["device.read", "topology.read", "ipam.read", "knowledge.read"] })).toEqual([...ROUTES]);
  });
});
