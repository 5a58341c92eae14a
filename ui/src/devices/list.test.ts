import { describe, expect, it } from "vitest";
import type { Device } from "../inventory";
import { ALL, compareIp, lastProvenReach, matchesFilters, nextSort, pageOf, sortDevices, summaryOf, webAddress } from "./list";

const dev = (id: string, fields: Partial<Device> = {}): Device => ({ id, name: id, ip: "", vendor: "华为", ...fields });
const noFilter = { search: "", status: ALL, vendor: ALL, group: ALL, type: ALL };

describe("device list", () => {
  it.each([
    ["10.0.0.9", "10.0.0.10", -1],
    ["10.0.0.10", "10.0.0.9", 1],
    ["9.255.255.255", "10.0.0.0", -1],
    ["10.0.0.1", "10.0.0.1", 0],
    ["10.0.0.1", "host-a", -1],
    ["host-b", "host-a", 1],
  ])("compares %s with %s", (a, b, sign) => {
    expect(Math.sign(compareIp(a, b))).toBe(sign);
  });

  it("sorts by address numerically, keeps equal keys in order, reverses", () => {
    const list = [dev("a", { ip: "10.0.0.10" }), dev("b", { ip: "10.0.0.9" }), dev("c", { ip: "10.0.0.9" })];
    expect(sortDevices(list, "ip", "asc").map((d) => d.id)).toEqual(["b", "c", "a"]);
    expect(sortDevices(list, "ip", "desc").map((d) => d.id)).toEqual(["a", "b", "c"]);
  });

  it("ranks status and missing health scores", () => {
    const list = [dev("x", { status: "offline" }), dev("y", { status: "error", healthScore: 5 }), dev("z", { status: "online" })];
    expect(sortDevices(list, "status", "asc").map((d) => d.id)).toEqual(["z", "y", "x"]);
    expect(sortDevices(list, "healthScore", "desc").map((d) => d.id)).toEqual(["y", "x", "z"]);
    expect(nextSort({ key: "ip", direction: "asc" }, "ip")).toEqual({ key: "ip", direction: "desc" });
    expect(nextSort({ key: "ip", direction: "desc" }, "name")).toEqual({ key: "name", direction: "asc" });
  });

  it("searches names in any case and addresses as typed", () => {
    const list = [dev("SW-Core", { ip: "10.0.0.9" }), dev("r2", { ip: "10.0.0.90" }), dev("r3", { ip: "10.0.0.1", model: "S5700" })];
    const found = (search: string) => list.filter((d) => matchesFilters(d, { ...noFilter, search })).map((d) => d.id);
    expect(found("10.0.0.9")).toEqual(["SW-Core", "r2"]);
    expect(found("sw-core")).toEqual(["SW-Core"]);
    expect(found("s5700")).toEqual(["r3"]);
    expect(matchesFilters(list[0], { ...noFilter, focusId: "r2" })).toBe(false);
    expect(matchesFilters(dev("g", { metadata: { site: "core" } }), { ...noFilter, group: "core" })).toBe(true);
  });

  it.each([
    [45, 20, 1, 1, 3, 20],
    [45, 20, 3, 3, 3, 5],
    [45, 20, 9, 3, 3, 5],
    [0, 10, 2, 1, 1, 0],
  ])("%i devices at size %i page %i → page %i of %i with %i rows", (n, size, page, current, count, rows) => {
    const slice = pageOf(Array.from({ length: n }, (_, i) => i), page, size);
    expect([slice.page, slice.pageCount, slice.items.length, slice.total]).toEqual([current, count, rows, n]);
  });

  it("counts the summary over the given list", () => {
    const list = [
      dev("a", { status: "online", alerts: [{ id: "1", resolved: false } as never, { id: "2", resolved: true } as never] }),
      dev("b", { status: "offline" }),
      // Never probed: not counted offline.
      dev("c"),
    ];
    expect(summaryOf(list)).toEqual({ total: 3, online: 1, offline: 1, alerts: 1 });
  });

  it.each([
    [{ enabled: true, protocol: "https", port: 8443, path: "admin" }, "https://10.1.1.1:8443/admin"],
    [{ enabled: true, protocol: "http" }, "http://10.1.1.1:80"],
    [{ enabled: false, protocol: "https" }, null],
  ] as const)("web address of %o", (webAccess, expected) => {
    expect(webAddress(dev("w", { ip: "10.1.1.1", webAccess: { ...webAccess } }))).toBe(expected);
  });
});

describe("what the reads proved when no monitor ever probed", () => {
  it.each([
    ["nothing read", {}, null],
    ["a collection's last-seen time", { lastSeen: "2026-12-17T10:00:00Z" }, "2026-12-17T10:00:00Z"],
    ["the newest of last seen, a configuration read and a successful collection", {
      lastSeen: "2026-12-17T10:00:00Z",
      configVersions: [{ id: "v", version: "v", timestamp: "2026-12-17T11:30:00Z", config: "x", description: "", source: "ssh", author: "a" }],
      collectionHistory: [{ id: "c", timestamp: "2026-12-17T11:00:00Z", success: true }],
    }, "2026-12-17T11:30:00Z"],
    ["a failed collection proves nothing", { collectionHistory: [{ id: "c", timestamp: "2026-12-17T12:00:00Z", success: false }] }, null],
    ["a time that is no time", { lastSeen: "soon" }, null],
  ])("%s", (_what, fields, want) => {
    expect(lastProvenReach({ id: "d", name: "d", ip: "10.0.0.1", vendor: "华为", ...fields } as Device)).toBe(want);
  });
});
