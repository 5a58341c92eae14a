// The status WebSocket of the core's device monitor: one socket at a time,
// back-off reconnects, events of a replaced socket ignored.
import { type Device, type DeviceStatus, updateDevice } from "../inventory";
import { probePortsFor } from "../device-runs";
import { invoke } from "../platform";

export const STATUS_SOCKET_URL = "ws://127.0.0.1:8765";
export const MAX_RECONNECTS = 10;

export type SocketState = "disconnected" | "connecting" | "connected" | "error";

export interface StatusRecord {
  ip: string;
  status: string;
  latency_ms?: number | null;
  [field: string]: unknown;
}

export interface MonitoredDevice {
  ip: string;
  probe_ports: number[];
  is_enabled: boolean;
}

export const deviceProbePorts = probePortsFor;

export function toDeviceStatus(text: unknown): DeviceStatus {
  return text === "online" ? "online" : text === "warning" ? "warning" : "offline";
}

export function toMonitoredDevices(devices: readonly Device[]): MonitoredDevice[] {
  return devices
    .filter((d) => typeof d.ip === "string" && d.ip !== "")
    .map((d) => ({ ip: d.ip, probe_ports: deviceProbePorts(d), is_enabled: d.isEnabled !== false }));
}

/** Only this key (and the count) makes the socket reconnect; statuses do not. */
export function deviceListKey(devices: readonly Device[]): string {
  return devices
    .map((d) => `${d.ip}:${deviceProbePorts(d).join("|")}:${d.isEnabled !== false}`)
    .sort()
    .join(",");
}

/** 1, 2, 4, 8, 16, then 30 seconds. */
export function reconnectDelayMs(counter: number): number {
  return Math.min(1000 * 2 ** counter, 30000);
}

export async function startWebSocketMonitor(devices: readonly Device[], port?: number, interval?: number): Promise<unknown> {
  try {
    const answer = await invoke("start_websocket_monitor", {
      devices: toMonitoredDevices(devices),
      wsPort: port || 8765,
      checkInterval: interval || 60,
    });
    console.log("[WebSocket] 后台监控服务已启动:", answer);
    return answer;
  } catch (error) {
    console.error("[WebSocket] 启动监控服务失败:", error);
    throw error;
  }
}

export interface SocketLike {
  onopen: ((ev: unknown) => void) | null;
  onmessage: ((ev: { data: unknown }) => void) | null;
  onerror: ((ev: unknown) => void) | null;
  onclose: ((ev: { code: number; reason: string }) => void) | null;
  close(code?: number, reason?: string): void;
}

export interface StatusSocketOptions {
  url?: string;
  createSocket?: (url: string) => SocketLike;
  setTimer?: (fn: () => void, ms: number) => unknown;
  clearTimer?: (handle: unknown) => void;
  onState: (state: SocketState) => void;
  onRecord: (ip: string, data: StatusRecord) => void;
  log?: Pick<Console, "log" | "error">;
}

/** One client per device list; `stop` ends it with code 1000 and no reconnect. */
export class StatusSocketClient {
  private socket: SocketLike | null = null;
  private timer: unknown = null;
  private counter = 0;
  private stopped = false;
  private readonly o: Required<Omit<StatusSocketOptions, "onState" | "onRecord">> & StatusSocketOptions;

  constructor(options: StatusSocketOptions) {
    this.o = {
      url: STATUS_SOCKET_URL,
      createSocket: (url) => new WebSocket(url) as unknown as SocketLike,
      setTimer: (fn, ms) => setTimeout(fn, ms),
      clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
      log: console,
      ...options,
    };
  }

  get reconnects(): number {
    return this.counter;
  }

  start(): void {
    this.stopped = false;
    this.connect();
  }

  private connect(): void {
    const { log } = this.o;
    log.log(`[WebSocket] 正在连接到 ${this.o.url}...`);
    this.o.onState("connecting");
    let ws: SocketLike;
    try {
      ws = this.o.createSocket(this.o.url);
    } catch (error) {
      log.error("[WebSocket] 创建连接失败:", error);
      this.o.onState("error");
      return;
    }
    this.socket = ws;
    // A socket this client has replaced or closed changes nothing.
    const current = () => this.socket === ws && !this.stopped;
    ws.onopen = () => {
      if (!current()) return;
      log.log("[WebSocket] 连接成功");
      this.counter = 0;
      this.o.onState("connected");
    };
    ws.onmessage = (event) => {
      if (!current()) return;
      let message: { type?: unknown; message?: unknown; data?: unknown };
      try {
        message = JSON.parse(String(event.data));
      } catch (error) {
        log.error("[WebSocket] 解析消息失败:", error);
        return;
      }
      if (message?.type === "welcome") log.log("[WebSocket] 收到欢迎消息:", message.message);
      else if (message?.type === "device_status_update" && message.data && typeof message.data === "object") {
        const data = message.data as StatusRecord;
        log.log(`[WebSocket] 设备状态更新: ${data.ip} -> ${data.status} (${data.latency_ms ?? null}ms)`);
        this.o.onRecord(data.ip, data);
      }
    };
    ws.onerror = (event) => {
      if (!current()) return;
      log.error("[WebSocket] 连接错误:", event);
      this.o.onState("error");
    };
    ws.onclose = (event) => {
      if (!current()) return;
      log.log("[WebSocket] 连接已关闭", event.code, event.reason);
      this.socket = null;
      this.o.onState("disconnected");
      if (event.code !== 1000) this.scheduleReconnect();
    };
  }

  private scheduleReconnect(): void {
    const delay = reconnectDelayMs(this.counter);
    this.counter++;
    this.o.log.log(`[WebSocket] ${delay / 1000} 秒后重连（第 ${this.counter} 次）`);
    this.timer = this.o.setTimer(() => {
      this.timer = null;
      if (this.stopped) return;
      if (this.counter < MAX_RECONNECTS) this.connect();
      else this.o.log.error("[WebSocket] 重连次数过多或设备列表为空，已放弃");
    }, delay);
  }

  stop(): void {
    this.stopped = true;
    if (this.socket) {
      this.o.log.log("[WebSocket] 清理：关闭连接");
      const ws = this.socket;
      this.socket = null;
      ws.close(1000, "组件卸载");
    }
    if (this.timer !== null) this.o.clearTimer(this.timer);
    this.timer = null;
    this.counter = 0;
  }
}

/** The store write of one record: the first device with the address, when its status changes. */
export async function applyStatusRecord(devices: readonly Device[], data: StatusRecord): Promise<Device | null> {
  const device = devices.find((d) => d.ip === data.ip);
  const status = toDeviceStatus(data.status);
  if (!device || device.status === status) return null;
  try {
    return await updateDevice(device.id, { status });
  } catch (error) {
    console.error(`更新设备 ${data.ip} 状态失败:`, error);
    return null;
  }
}
