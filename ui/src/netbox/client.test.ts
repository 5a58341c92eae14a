import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { type Device, listDevices } from "../inventory";
import { resetDeviceStoreForTest } from "../inventory/store";
import { forgetSecretCacheForTest } from "../inventory/secrets";
import { resetPassphrasesForTest } from "../shared/branding";
import { applyLanguage } from "../shared/i18n";
import { forgetOpenedStoresForTest } from "../shared/store-files";
import { type FakeCore, installFakeCore } from "../test-support/fake-core";
import { fetchNetboxDeviceConfig, fetchNetboxDevices, runNetboxImport, SYNC_TIMEOUT_SECONDS, testNetboxConnection } from "./client";
import type { NetBoxImportedCable, NetBoxImportedDevice, NetBoxSyncResult } from "./types";

let core: FakeCore;
let audits: Array<Record<string, unknown>>;

beforeEach(async () => {
  localStorage.clear();
  forgetOpenedStoresForTest();
  resetPassphrasesForTest();
  forgetSecretCacheForTest();
  resetDeviceStoreForTest();
  await applyLanguage("zh-CN");
  audits = [];
  core = installFakeCore({
    commercial_current_session: () => ({ username: "olga", permissions: ["device.read", "device.write"] }),
    commercial_record_audit: (a) => (audits.push(a), null),
  });
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  core.uninstall();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const settings = { url: "https://nb.example/", token: "abc", enabled: true };
const nbDevice = (name: string, ip: string, more: Partial<NetBoxImportedDevice> = {}): NetBoxImportedDevice => ({
  name,
  ip,
  vendor: "华为",
  model: "S5735",
  site: "DC1",
  rack_position: null,
  status: "active",
  comments: null,
  device_role: null,
  device_role_slug: null,
  ...more,
});
const nbCable = (id: number, a: string, ia: string, b: string, ib: string): NetBoxImportedCable => ({ id, device_a: a, interface_a: ia, device_b: b, interface_b: ib, status: "connected" });
const answer = (devices: NetBoxImportedDevice[], cables: NetBoxImportedCable[] = []): NetBoxSyncResult => ({
  success: true,
  devices,
  cables,
  total: devices.length,
  message: `成功同步 ${devices.length} 台设备`,
});

type Reply = { status: number; status_text?: string; body?: string };
/** proxy_http_request answering by address; records the requests. */
function proxy(reply: (url: string) => Reply) {
  core.handlers.proxy_http_request = (a) => {
    const request = a.request as { url: string };
    const r = reply(request.url);
    return { headers: {}, status_text: "", ...r, success: r.status >= 200 && r.status < 300 };
  };
}
const proxied = () => core.called("proxy_http_request").map((a) => a.request as { url: string; method: string; headers: Record<string, string> });

describe("connection test", () => {
  const FIRST = "https://nb.example/api/dcim/devices/?limit=1&exclude=config_context";
  const SECOND = "https://nb.example/api/dcim/devices/?limit=1";
  const ok: Reply = { status: 200, body: '{"count":0,"results":[]}' };

  it.each([
    [{ url: "", token: "abc" }],
    [{ url: "https://nb", token: "" }],
  ])("asks for both fields (%j) without a request", async (s) => {
    expect(await testNetboxConnection(s)).toEqual({ success: false, message: "请填写 NetBox URL 和 API Token" });
    expect(core.calls).toEqual([]);
  });

  it("asks the trimmed address with the token's scheme and JSON headers", async () => {
    proxy(() => ok);
    expect(await testNetboxConnection({ url: " https://nb.example// ", token: "nbt_k.s" })).toEqual({ success: true, message: "连接成功！NetBox API 可正常访问" });
    expect(proxied()).toEqual([
      { url: FIRST, method: "GET", headers: { Authorization: "Bearer nbt_k.s", "Content-Type": "application/json", Accept: "application/json" } },
    ]);
  });

  it.each([400, 404, 422])("asks again without the exclusion after %i, and the second answer decides", async (status) => {
    proxy((url) => (url === FIRST ? { status, body: "" } : ok));
    expect((await testNetboxConnection(settings)).success).toBe(true);
    expect(proxied().map((r) => r.url)).toEqual([FIRST, SECOND]);
  });

  it.each([
    [{ status: 403, body: '{"detail":"Invalid token"}' }, "连接失败: Invalid token"],
    [{ status: 500, body: '{"detail":"","message":"db down"}' }, "连接失败: db down"],
    [{ status: 502, status_text: "Bad Gateway", body: "<html>" }, "连接失败: 502 Bad Gateway"],
    [{ status: 200, body: "<html>login</html>" }, "服务器响应格式错误"],
  ])("answer %j reads %j", async (reply, message) => {
    proxy(() => reply);
    expect(await testNetboxConnection(settings)).toEqual({ success: false, message });
    expect(proxied()).toHaveLength(1);
  });

  it("repeats the request from the page itself when the core gives no answer", async () => {
    core.handlers.proxy_http_request = () => {
      throw "请求失败: connection refused";
    };
    const direct = vi.fn(async (url: string, _init?: RequestInit) => new Response(url.includes("exclude") ? "" : "not json", { status: url.includes("exclude") ? 400 : 200 }));
    vi.stubGlobal("fetch", direct);
    const got = await testNetboxConnection(settings);
    expect(direct.mock.calls.map(([url]) => url)).toEqual([FIRST, SECOND]);
    expect(direct.mock.calls[0][1]).toMatchObject({ method: "GET", headers: { Authorization: "Token abc" } });
    // Without the core, the JSON reader's own message is shown.
    expect(got.success).toBe(false);
    expect(got.message).not.toBe("服务器响应格式错误");
    expect(got.message).toMatch(/JSON/);
  });

  it("passes on the page's own failure", async () => {
    core.handlers.proxy_http_request = () => {
      throw "no core";
    };
    vi.stubGlobal("fetch", async () => {
      throw new TypeError("Failed to fetch");
    });
    expect(await testNetboxConnection(settings)).toEqual({ success: false, message: "Failed to fetch" });
  });
});

describe("device fetch", () => {
  it("reports its steps, trims the address and attaches cable ends of fetched devices only", async () => {
    core.handlers.sync_netbox = () =>
      answer([nbDevice("sw1", "10.0.0.1"), nbDevice("sw2", "10.0.0.2")], [nbCable(3, "sw1", "GE1", "sw2", "GE2"), nbCable(4, "sw1", "GE9", "ghost", "GE0")]);
    const progress: string[] = [];
    const summary = await fetchNetboxDevices({ url: " https://nb.example/// ", token: " t " }, (p) => progress.push(p));
    expect(core.called("sync_netbox")).toEqual([{ request: { url: "https://nb.example", token: " t " } }]);
    expect(progress).toEqual(["正在连接 NetBox...", "正在解析 2 台设备...", "同步完成"]);
    expect(summary).toMatchObject({ success: true, fetchedTotal: 2, added: 0, updated: 0, alerts: 0, errors: [] });
    const links = (i: number) => summary.devices[i].metadata!.linkRelations as Array<Record<string, unknown>>;
    expect(links(0).map((r) => r.id)).toEqual(["netbox-cable-3-sw1-GE1", "netbox-cable-4-sw1-GE9"]);
    expect(links(1).map((r) => [r.id, r.peerDeviceName])).toEqual([["netbox-cable-3-sw2-GE2", "sw1"]]);
  });

  it("lists a device that cannot be mapped and keeps the rest", async () => {
    core.handlers.sync_netbox = () => answer([nbDevice("", "10.0.0.9"), nbDevice("ok", "10.0.0.1"), { ...nbDevice("noip", "") }]);
    const summary = await fetchNetboxDevices(settings);
    expect(summary.success).toBe(true);
    expect(summary.devices.map((d) => d.name)).toEqual(["ok"]);
    expect(summary.errors).toEqual([
      { device: "未知设备", error: "NetBox 设备缺少名称" },
      { device: "noip", error: "NetBox 设备缺少 IP 地址" },
    ]);
  });

  it.each([
    ["the core's error", () => Promise.reject("NetBox API error: 401 Unauthorized - {}"), "NetBox API error: 401 Unauthorized - {}"],
    ["an unsuccessful answer", () => ({ success: false, message: "" }), "NetBox 同步失败"],
    ["an unsuccessful answer with its text", () => ({ success: false, message: "坏了" }), "坏了"],
  ])("fails on %s", async (_what, handler, message) => {
    core.handlers.sync_netbox = handler;
    const progress: string[] = [];
    const summary = await fetchNetboxDevices(settings, (p) => progress.push(p));
    expect(summary).toMatchObject({ success: false, devices: [], errors: [{ device: "同步过程", error: message }] });
    expect(progress.at(-1)).toBe(`同步失败: ${message}`);
  });

  it("stops waiting after 180 seconds and ignores the late answer", async () => {
    vi.useFakeTimers();
    let late: (v: NetBoxSyncResult) => void = () => {};
    core.handlers.sync_netbox = () => new Promise((resolve) => (late = resolve));
    const pending = fetchNetboxDevices(settings);
    await vi.advanceTimersByTimeAsync(SYNC_TIMEOUT_SECONDS * 1000 - 1);
    let settled = false;
    void pending.then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    const summary = await pending;
    late(answer([nbDevice("sw1", "10.0.0.1")]));
    expect(summary.success).toBe(false);
    expect(summary.errors).toEqual([{ device: "同步过程", error: "NetBox 同步超时（>180s），请检查网络连通性或 NetBox API 性能" }]);
    expect(summary.devices).toEqual([]);
  });
});

describe("import into the inventory", () => {
  const stored = (list: Partial<Device>[]) => core.saved.set("devices.json", { devices: { devices: list } });
  const manual = { id: "l1", source: "manual", localInterface: "GE5", peerDeviceName: "x" };
  const oldNetbox = { id: "netbox-cable-1-sw1-GE1", source: "netbox", localInterface: "GE1", peerDeviceName: "gone" };

  it.each([
    [{ ...settings, enabled: false }],
    [{ ...settings, url: "" }],
    [{ ...settings, token: "" }],
  ])("makes no request without an enabled, complete source (%j)", async (s) => {
    core.handlers.sync_netbox = () => answer([]);
    const outcome = await runNetboxImport(s);
    expect(outcome).toMatchObject({ summary: null, statusLine: "错误: 请先配置并启用 NetBox 数据源" });
    expect(core.called("sync_netbox")).toEqual([]);
  });

  it("adds new addresses, updates known ones, and the second device of one address updates the first", async () => {
    stored([{ id: "d-old", name: "old-name", ip: "10.0.0.1", vendor: "华为", notes: "kept", metadata: { deviceGroup: "mine", linkRelations: [manual, oldNetbox] } }]);
    core.handlers.sync_netbox = () =>
      answer(
        [nbDevice("sw1", "10.0.0.1", { comments: "old comments" }), nbDevice("sw2", "10.0.0.2", { comments: "interface GE1", device_role: "接入交换机" }), nbDevice("sw2b", "10.0.0.2")],
        [nbCable(9, "sw1", "GE2", "sw2", "GE1")],
      );
    const outcome = await runNetboxImport(settings);
    expect(outcome.statusLine).toBe("同步完成：新增 1 台设备，更新 1 台设备，发现 0 个告警");
    expect(outcome.summary).toMatchObject({ success: true, added: 1, updated: 1, fetchedTotal: 3 });
    const [sw1, sw2] = await listDevices();
    expect(sw1).toMatchObject({ id: "d-old", name: "sw1", notes: "kept", status: "online", metadata: { deviceGroup: "DC1", initialComments: "old comments" } });
    // Manual relations stay; old NetBox ones give way to the new cable.
    expect(sw1.metadata!.linkRelations!.map((r) => r.id)).toEqual(["l1", "netbox-cable-9-sw1-GE2"]);
    expect(sw1.configVersions ?? []).toEqual([]);
    // The second device of 10.0.0.2 updated the one just added: its fields win, a role it lacks stays.
    expect(sw2).toMatchObject({ name: "sw2b", ip: "10.0.0.2", deviceType: "交换机", metadata: { netboxRole: "接入交换机" } });
    expect(sw2.configVersions!.map((v) => [v.version, v.config, v.source])).toEqual([["V0_NetBox_Import", "interface GE1", "netbox"]]);
    expect(audits.map((a) => a.action)).toEqual(["device.imported"]);
  });

  it("keeps every relation of a device that has no cable this time", async () => {
    stored([{ id: "d1", name: "sw1", ip: "10.0.0.1", vendor: "华为", metadata: { linkRelations: [manual, oldNetbox] } }]);
    core.handlers.sync_netbox = () => answer([nbDevice("sw1", "10.0.0.1")]);
    await runNetboxImport(settings);
    const [sw1] = await listDevices();
    expect(sw1.metadata!.linkRelations!.map((r) => r.id)).toEqual(["l1", "netbox-cable-1-sw1-GE1"]);
  });

  it("reports an empty NetBox and a refused import without touching the inventory", async () => {
    stored([{ id: "d1", name: "sw1", ip: "10.0.0.1", vendor: "华为" }]);
    core.handlers.sync_netbox = () => answer([]);
    expect((await runNetboxImport(settings)).statusLine).toBe("同步完成，但没有发现新设备");

    core.handlers.commercial_current_session = () => ({ username: "vera", permissions: ["device.read"] });
    core.handlers.sync_netbox = () => answer([nbDevice("sw9", "10.0.0.9")]);
    const refused = await runNetboxImport(settings);
    expect(refused.statusLine).toBe("同步失败: 当前用户缺少权限: device.write");
    expect((await listDevices()).map((d) => d.ip)).toEqual(["10.0.0.1"]);
  });
});

describe("fetchNetboxDeviceConfig", () => {
  it("asks by the device's name and gives the version to keep", async () => {
    core.handlers.get_netbox_config = () => ({ success: true, config: "sysname R1", source: "render-config", message: "ok" });
    const got = await fetchNetboxDeviceConfig("https://nb.example/", "tok", "R1/core");
    expect(core.called("get_netbox_config")).toEqual([{ request: { url: "https://nb.example/", token: "tok", device_name: "R1/core" } }]);
    expect(got).toEqual({
      version: { version: "V1_NetBox_Initial", config: "sysname R1", description: "从 NetBox 获取的初始配置 (render-config)", source: "netbox", author: "NetBox 同步" },
      message: "ok",
    });
  });

  it.each([
    ["no configuration", () => ({ success: true, config: "", source: "", message: "设备没有配置" }), "设备没有配置"],
    ["a refusal", () => ({ success: false, message: "未找到设备" }), "未找到设备"],
    ["a failed command", () => Promise.reject("Failed to search device by name"), "Failed to search device by name"],
  ])("gives no version for %s, with the reason", async (_, handler, message) => {
    core.handlers.get_netbox_config = handler;
    expect(await fetchNetboxDeviceConfig("https://nb.example/", "tok", "R1")).toEqual({ version: null, message });
  });
});
