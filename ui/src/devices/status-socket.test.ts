import { describe, expect, it } from "vitest";
import type { Device } from "../inventory";
import {
  deviceListKey,
  deviceProbePorts,
  reconnectDelayMs,
  type SocketLike,
  type SocketState,
  StatusSocketClient,
  toDeviceStatus,
  toMonitoredDevices,
} from "./status-socket";
import { type MonitorView, monitorStatusLine } from "./extras";

class FakeSocket implements SocketLike {
  onopen: SocketLike["onopen"] = null;
  onmessage: SocketLike["onmessage"] = null;
  onerror: SocketLike["onerror"] = null;
  onclose: SocketLike["onclose"] = null;
  closed: [number?, string?] | null = null;
  close(code?: number, reason?: string) {
    this.closed = [code, reason];
  }
}

function rig() {
  const sockets: FakeSocket[] = [];
  const timers: { fn: () => void; ms: number }[] = [];
  const states: SocketState[] = [];
  const records: string[] = [];
  const lines: string[] = [];
  const client = new StatusSocketClient({
    createSocket: () => {
      const s = new FakeSocket();
      sockets.push(s);
      return s;
    },
    setTimer: (fn, ms) => timers.push({ fn, ms }),
    clearTimer: () => timers.splice(0),
    onState: (s) => states.push(s),
    onRecord: (ip, data) => records.push(`${ip}=${data.status}`),
    log: { log: (...a: unknown[]) => lines.push(a.join(" ")), error: (...a: unknown[]) => lines.push(a.join(" ")) },
  });
  return { client, sockets, timers, states, records, lines };
}

const dev = (fields: Partial<Device>): Device => ({ id: "d", name: "d", ip: "", vendor: "华为", ...fields });

describe("status socket", () => {
  it("backs off 1, 2, 4, 8, 16, 30 ... seconds and gives up after the tenth announcement", () => {
    expect([0, 1, 2, 3, 4, 5, 8].map(reconnectDelayMs)).toEqual([1000, 2000, 4000, 8000, 16000, 30000, 30000]);
    const { client, sockets, timers, lines } = rig();
    client.start();
    for (let i = 0; i < 10; i++) {
      sockets.at(-1)!.onclose!({ code: 1006, reason: "" });
      timers.shift()!.fn();
    }
    expect(sockets).toHaveLength(10);
    const announced = lines.filter((l) => l.includes("秒后重连")).map((l) => l.replace("[WebSocket] ", ""));
    expect(announced).toEqual([1, 2, 4, 8, 16, 30, 30, 30, 30, 30].map((s, i) => `${s} 秒后重连（第 ${i + 1} 次）`));
    expect(lines.at(-1)).toBe("[WebSocket] 重连次数过多或设备列表为空，已放弃");
  });

  it("an open resets the counter; records reach the callback; a stop closes with 1000 and never reconnects", () => {
    const { client, sockets, timers, states, records } = rig();
    client.start();
    sockets[0].onclose!({ code: 1006, reason: "" });
    timers.shift()!.fn();
    sockets[1].onopen!({});
    expect(client.reconnects).toBe(0);
    sockets[1].onmessage!({ data: JSON.stringify({ type: "device_status_update", data: { ip: "10.0.0.1", status: "online" } }) });
    sockets[1].onmessage!({ data: "not json" });
    expect(records).toEqual(["10.0.0.1=online"]);
    client.stop();
    expect(sockets[1].closed).toEqual([1000, "组件卸载"]);
    expect(states).toEqual(["connecting", "disconnected", "connecting", "connected"]);
    sockets[1].onclose!({ code: 1006, reason: "" });
    expect(timers).toHaveLength(0);
  });

  it("events of a replaced socket change nothing", () => {
    const { client, sockets, states, records, timers } = rig();
    client.start();
    const old = sockets[0];
    client.stop();
    client.start();
    const before = [...states];
    old.onopen!({});
    old.onmessage!({ data: JSON.stringify({ type: "device_status_update", data: { ip: "x", status: "online" } }) });
    old.onerror!({});
    old.onclose!({ code: 1006, reason: "" });
    expect(states).toEqual(before);
    expect(records).toEqual([]);
    expect(timers).toHaveLength(0);
  });

  it.each([
    [dev({ sshConfig: { port: 2222 }, telnetConfig: { port: 2222 }, snmpConfig: { port: 161 } }), [2222, 161]],
    [dev({ sshConfig: { port: 0 }, deviceType: "防火墙" }), [443, 22, 161]],
    [dev({ deviceType: "负载均衡" }), [443, 22]],
    [dev({ deviceType: "交换机" }), [22, 161]],
  ])("probe ports %#", (device, ports) => {
    expect(deviceProbePorts(device)).toEqual(ports);
  });

  it("monitored records, the list key and status mapping", () => {
    const list = [dev({ ip: "10.0.0.2", isEnabled: false }), dev({ ip: "" }), dev({ ip: "10.0.0.1" })];
    expect(toMonitoredDevices(list)).toEqual([
      { ip: "10.0.0.2", probe_ports: [22, 161], is_enabled: false },
      { ip: "10.0.0.1", probe_ports: [22, 161], is_enabled: true },
    ]);
    expect(deviceListKey(list)).toBe("10.0.0.1:22|161:true,10.0.0.2:22|161:false,:22|161:true");
    expect(deviceListKey([{ ...list[2], status: "online" }])).toBe(deviceListKey([list[2]]));
    expect(["online", "warning", "error", undefined].map(toDeviceStatus)).toEqual(["online", "warning", "offline", "offline"]);
  });
});

describe("monitoring line", () => {
  const base: MonitorView = { monitoring: true, useSocket: true, state: "disconnected", startFailed: false, count: 3, pollStamp: null };
  it.each<[Partial<MonitorView>, string]>([
    [{ monitoring: false }, "未监控"],
    [{ useSocket: false, pollStamp: "10:00:00" }, "智能轮询监控 (3 台设备) · 10:00:00"],
    [{ state: "connecting" }, "WebSocket 连接中"],
    [{ state: "error" }, "WebSocket 未连接"],
    [{ startFailed: true }, "WebSocket 启动失败"],
    [{ startFailed: true, state: "connected" }, "WebSocket 实时监控 (3 台设备)"],
    [{ state: "connected" }, "WebSocket 实时监控 (3 台设备)"],
  ])("%j reads %s", (patch, line) => {
    expect(monitorStatusLine({ ...base, ...patch })).toBe(line);
  });
});
