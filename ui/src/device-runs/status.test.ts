import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeCore, type FakeCore } from "../test-support/fake-core";
import { resetInventoryForTest } from "../test-support/inventory";
import { addDevice, getDevice } from "../inventory";
import { DeviceStatusPolling, probeDeviceStatus, probePortsFor, StatusPoller, type DeviceProbeResult } from "./status";

let core: FakeCore;
let status: Record<string, string>;

beforeEach(() => {
  resetInventoryForTest();
  vi.useFakeTimers();
  status = {};
  core = installFakeCore({
    probe_device_status: (a) => {
      const ip = String(a.ip);
      if (status[ip] === "fail") throw "ICMP socket unavailable";
      return { ip, status: status[ip] ?? "online", method: "icmp", latency_ms: 1, reachable_port: null, message: "" };
    },
  });
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "info").mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  core.uninstall();
  vi.restoreAllMocks();
});

const probes = (ip: string) => core.called("probe_device_status").filter((a) => a.ip === ip).length;
const flush = () => vi.advanceTimersByTimeAsync(0);

describe("probePortsFor", () => {
  it("takes the configured ports, else the device type's", () => {
    expect(probePortsFor({ sshConfig: { port: 2222 } })).toEqual([2222]);
    expect(probePortsFor({ sshConfig: { port: 22 }, telnetConfig: { port: 22 }, snmpConfig: { port: 161 } })).toEqual([22, 161]);
    expect(probePortsFor({ sshConfig: { port: 70000 }, deviceType: "防火墙" })).toEqual([443, 22, 161]);
    expect(probePortsFor({ deviceType: "负载均衡" })).toEqual([443, 22]);
    expect(probePortsFor({ deviceType: "无线控制器" })).toEqual([443, 22, 161]);
    expect(probePortsFor({ deviceType: "交换机" })).toEqual([22, 161]);
  });
});

describe("probeDeviceStatus", () => {
  it("never fails", async () => {
    status["10.0.0.9"] = "fail";
    expect(await probeDeviceStatus("10.0.0.9", [22])).toEqual({
      ip: "10.0.0.9",
      status: "offline",
      method: "探测失败",
      message: "ICMP socket unavailable",
    });
    expect(core.called("probe_device_status")[0]).toEqual({ ip: "10.0.0.9", ports: [22], timeoutSecs: 3 });
  });
});

describe("StatusPoller", () => {
  it("probes at once, then after a pause that follows the status", async () => {
    status = { "10.0.0.1": "online", "10.0.0.2": "warning", "10.0.0.3": "offline" };
    const seen: string[] = [];
    const poller = new StatusPoller();
    poller.start(
      ["10.0.0.1", "10.0.0.2", "10.0.0.3"].map((ip, i) => ({ id: `d${i}`, ip })),
      (ip, r: DeviceProbeResult) => seen.push(`${ip} ${r.status}`),
    );
    await flush();
    expect(seen).toHaveLength(3);
    poller.start([{ id: "x", ip: "10.9.9.9" }], () => {});
    expect(probes("10.9.9.9")).toBe(0);
    await vi.advanceTimersByTimeAsync(30_000);
    expect([probes("10.0.0.1"), probes("10.0.0.2"), probes("10.0.0.3")]).toEqual([1, 2, 1]);
    await vi.advanceTimersByTimeAsync(30_000);
    expect([probes("10.0.0.1"), probes("10.0.0.2"), probes("10.0.0.3")]).toEqual([2, 3, 1]);
    await vi.advanceTimersByTimeAsync(240_000);
    expect(probes("10.0.0.3")).toBe(2);
    poller.stop();
    expect(poller.isPolling()).toBe(false);
    const before = core.called("probe_device_status").length;
    await vi.advanceTimersByTimeAsync(600_000);
    expect(core.called("probe_device_status").length).toBe(before);
  });

  it("drops an answer that arrives after stop", async () => {
    let answer: (v: unknown) => void = () => {};
    core.handlers.probe_device_status = () => new Promise((r) => (answer = r));
    const seen: string[] = [];
    const poller = new StatusPoller();
    poller.start([{ id: "a", ip: "10.0.0.1" }], (ip) => seen.push(ip));
    await flush();
    poller.stop();
    answer({ ip: "10.0.0.1", status: "online", method: "icmp" });
    await vi.advanceTimersByTimeAsync(120_000);
    expect(seen).toEqual([]);
    expect(probes("10.0.0.1")).toBe(1);
  });
});

describe("DeviceStatusPolling", () => {
  it("writes changed statuses only and restarts when the list changes", async () => {
    let permissions = ["device.read", "device.write"];
    core.handlers.commercial_current_session = () => ({ username: "v", permissions });
    core.handlers.commercial_record_audit = () => null;
    const a = await addDevice({ name: "a", ip: "10.0.0.1", vendor: "华为", status: "online" });
    const b = await addDevice({ name: "b", ip: "10.0.0.2", vendor: "华为", status: "online" });
    const changes: string[] = [];
    const polling = new DeviceStatusPolling((ip, r) => changes.push(`${ip} ${r.status}`));
    status = { "10.0.0.1": "online", "10.0.0.2": "offline" };
    polling.update([a, b]);
    await flush();
    expect(changes).toEqual(["10.0.0.2 offline"]);
    expect((await getDevice(b.id))?.status).toBe("offline");
    expect((await getDevice(a.id))?.status).toBe("online");

    // The same ids, ports and flags: nothing restarts.
    polling.update([{ ...a }, { ...b, status: "offline" }]);
    await flush();
    expect(probes("10.0.0.1")).toBe(1);

    // A refused write keeps the stored status; polling goes on.
    permissions = ["device.read"];
    status["10.0.0.1"] = "warning";
    polling.update([a, b, { ...a, id: "c", ip: "10.0.0.3" }]);
    await flush();
    expect(probes("10.0.0.1")).toBe(2);
    expect(changes).toContain("10.0.0.1 warning");
    expect((await getDevice(a.id))?.status).toBe("online");
    await vi.advanceTimersByTimeAsync(30_000);
    expect(probes("10.0.0.1")).toBe(3);

    polling.update([]);
    await vi.advanceTimersByTimeAsync(600_000);
    expect(probes("10.0.0.1")).toBe(3);
  });
});
