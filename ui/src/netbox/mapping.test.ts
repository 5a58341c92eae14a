import { beforeEach, describe, expect, it } from "vitest";
import { applyLanguage } from "../shared/i18n";
import { cableStatus, deviceStatusOf, inventoryDevice, netboxAuthHeader, netboxBase, relationsByDevice, summaryLine } from "./mapping";
import type { NetBoxImportedCable, NetBoxImportedDevice, NetBoxSyncSummary } from "./types";

beforeEach(() => applyLanguage("zh-CN"));

const device = (more: Partial<NetBoxImportedDevice> = {}): NetBoxImportedDevice => ({
  name: "core-sw1",
  ip: "10.1.1.1",
  vendor: "华为",
  model: "S5735",
  site: "DC1",
  rack_position: "R01-12",
  status: "active",
  comments: null,
  device_role: null,
  device_role_slug: null,
  ...more,
});
const cable = (more: Partial<NetBoxImportedCable> = {}): NetBoxImportedCable => ({
  id: 7,
  device_a: "core-sw1",
  interface_a: "GE1/0/1",
  device_b: "acc-sw2",
  interface_b: "GE0/0/24",
  status: "connected",
  ...more,
});

describe("addresses and authorization", () => {
  it.each([
    ["https://nb.example", "https://nb.example"],
    [" https://nb.example/ ", "https://nb.example"],
    ["https://nb.example/netbox//", "https://nb.example/netbox"],
  ])("base of %j is %j", (url, base) => expect(netboxBase(url)).toBe(base));

  it.each([
    ["abc123", "Token abc123"],
    ["  abc123\u00a0", "Token abc123"],
    ["Token abc", "Token abc"],
    ["bEaReR xyz", "bEaReR xyz"],
    ["To\u212Aen abc", "To\u212Aen abc"],
    ["nbt_key.secret", "Bearer nbt_key.secret"],
    ["NBT_key", "Token NBT_key"],
    ["Tokenabc", "Token Tokenabc"],
    ["   ", "Token "],
  ])("token %j is sent as %j", (token, header) => expect(netboxAuthHeader(token)).toBe(header));
});

describe("cable ends", () => {
  it("gives each end one relation naming the other device as peer", () => {
    const byName = relationsByDevice([cable()]);
    expect(byName.get("core-sw1")).toEqual([
      {
        id: "netbox-cable-7-core-sw1-GE1/0/1",
        type: "peer",
        localInterface: "GE1/0/1",
        peerDeviceName: "acc-sw2",
        peerInterface: "GE0/0/24",
        status: "up",
        source: "netbox",
        confirmed: false,
        notes: "NetBox Cable 同步",
      },
    ]);
    const [b] = byName.get("acc-sw2")!;
    expect(b).toMatchObject({ id: "netbox-cable-7-acc-sw2-GE0/0/24", localInterface: "GE0/0/24", peerDeviceName: "core-sw1", peerInterface: "GE1/0/1" });
    // The link views group a cable's two ends by the third part of the id.
    expect([byName.get("core-sw1")![0], b].map((r) => String(r.id).split("-")[2])).toEqual(["7", "7"]);
  });

  it.each([
    ["connected", "up"],
    ["decommissioning", "down"],
    ["planned", "unknown"],
    ["Connected", "unknown"],
    [null, "unknown"],
  ])("cable status %j maps to %j", (status, mapped) => expect(cableStatus(status)).toBe(mapped));

  it("collects several cables per device in order and tolerates none", () => {
    const byName = relationsByDevice([cable(), cable({ id: 8, interface_a: "GE1/0/2", device_b: "fw1", interface_b: "eth0" })]);
    expect(byName.get("core-sw1")!.map((r) => r.peerDeviceName)).toEqual(["acc-sw2", "fw1"]);
    expect(relationsByDevice(undefined).size).toBe(0);
  });
});

describe("inventory records", () => {
  it.each([
    ["active", "online"],
    ["Active", "online"],
    ["failed", "error"],
    ["planned", "offline"],
    ["", "offline"],
    [null, "offline"],
  ])("status %j gives %j", (status, mapped) => expect(deviceStatusOf(status)).toBe(mapped));

  it("maps every field and takes the relations collected for its name", () => {
    const relations = relationsByDevice([cable()]);
    const now = new Date("2026-12-16T09:00:00Z");
    const got = inventoryDevice(device({ comments: "sysname core", device_role: "核心交换机", device_role_slug: "core", vendor: "Huawei Technologies" }), relations, now);
    expect(got).toEqual({
      name: "core-sw1",
      ip: "10.1.1.1",
      vendor: "华为",
      deviceType: "核心交换机",
      model: "S5735",
      status: "online",
      lastSeen: "2026-12-16T09:00:00.000Z",
      rackPosition: "R01-12",
      metadata: {
        netboxStatus: "active",
        initialComments: "sysname core",
        deviceGroup: "DC1",
        netboxRole: "核心交换机",
        netboxRoleSlug: "core",
        originalVendor: "Huawei Technologies",
        linkRelations: relations.get("core-sw1"),
      },
    });
  });

  it("infers the type without a role, names a missing model, and leaves absent values out", () => {
    const got = inventoryDevice(device({ name: "edge-fw", vendor: "其他", model: "", site: null, rack_position: null, status: null }), new Map());
    expect(got.model).toBe("未知型号");
    expect(got.deviceType).toBe("防火墙");
    expect(got.status).toBe("offline");
    expect(got).not.toHaveProperty("rackPosition");
    expect(got.metadata).toEqual({ originalVendor: "其他", linkRelations: [] });
  });

  it.each([
    [{ name: "" }, "NetBox 设备缺少名称"],
    [{ ip: "" }, "NetBox 设备缺少 IP 地址"],
    [{ ip: 5 as unknown as string }, "NetBox 设备缺少 IP 地址"],
  ])("refuses %j", (patch, message) => expect(() => inventoryDevice(device(patch), new Map())).toThrow(message));
});

describe("status line", () => {
  const summary = (more: Partial<NetBoxSyncSummary>): NetBoxSyncSummary => ({
    success: true,
    fetchedTotal: 2,
    added: 1,
    updated: 1,
    alerts: 0,
    deviceAlerts: [],
    errors: [],
    devices: [{ name: "a", ip: "1", vendor: "华为" }],
    ...more,
  });

  it.each([
    ["zh-CN", summary({}), "同步完成：新增 1 台设备，更新 1 台设备，发现 0 个告警"],
    ["en-US", summary({ added: 3 }), "Sync completed: added 3 devices, updated 1 devices, found 0 alerts"],
    ["zh-CN", summary({ devices: [] }), "同步完成，但没有发现新设备"],
    ["en-US", summary({ devices: [] }), "Sync completed, but no new devices were found"],
    ["zh-CN", summary({ success: false, devices: [], errors: [{ device: "同步过程", error: "boom" }, { device: "x", error: "bad" }] }), "同步失败：boom, bad"],
  ])("in %s", async (language, s, line) => {
    await applyLanguage(language);
    expect(summaryLine(s)).toBe(line);
  });
});
