// Status polling of the device list: each address is probed by the core
// (ICMP, then TCP on the device's ports) and probed again after a pause that
// depends on its status: online 60 s, warning 30 s, offline 5 minutes.
import * as core from "./commands";
import { errorText } from "../platform";
import { updateDevice, type Device, type DeviceStatus } from "../inventory";
import { RUN_TEXTS } from "./texts";

export interface DeviceProbeResult {
  ip: string;
  status: string;
  method: string;
  latency_ms?: number | null;
  reachable_port?: number | null;
  message?: string | null;
}

export type PolledDevice = Pick<Device, "id" | "ip" | "sshConfig" | "telnetConfig" | "snmpConfig" | "deviceType" | "isEnabled">;

const validPort = (p: unknown): p is number => typeof p === "number" && Number.isInteger(p) && p >= 1 && p <= 65535;

export function probePortsFor(device: Pick<PolledDevice, "sshConfig" | "telnetConfig" | "snmpConfig" | "deviceType">): number[] {
  const ports: number[] = [];
  for (const p of [device.sshConfig?.port, device.telnetConfig?.port, device.snmpConfig?.port]) {
    if (validPort(p) && !ports.includes(p)) ports.push(p);
  }
  if (ports.length > 0) return ports;
  const type = device.deviceType ?? "";
  if (type.includes("防火墙")) return [443, 22, 161];
  if (type.includes("负载均衡")) return [443, 22];
  if (type.includes("无线控制器")) return [443, 22, 161];
  return [22, 161];
}

/** Never fails: a failing probe is an offline result carrying the error text. */
export async function probeDeviceStatus(ip: string, ports: number[] = [22, 161], timeoutSecs = 3): Promise<DeviceProbeResult> {
  try {
    return await core.probeDeviceStatus<DeviceProbeResult>(ip, ports, timeoutSecs);
  } catch (error) {
    console.error(`探测设备 ${ip} 失败:`, error);
    return { ip, status: "offline", method: RUN_TEXTS.probeFailedMethod, message: errorText(error) };
  }
}

export function statusOfResult(result: Pick<DeviceProbeResult, "status">): "online" | "warning" | "offline" {
  return result.status === "online" || result.status === "warning" ? result.status : "offline";
}

export const NEXT_PROBE_MS = { online: 60_000, warning: 30_000, offline: 300_000 } as const;

export type ProbeListener = (ip: string, result: DeviceProbeResult) => void;

export class StatusPoller {
  private timers = new Map<string, ReturnType<typeof setTimeout>>();
  private running = false;
  // Bumped by stop(): a probe answered after it belongs to an older run.
  private generation = 0;

  isPolling(): boolean {
    return this.running;
  }

  start(devices: PolledDevice[], onResult: ProbeListener): void {
    if (this.running) {
      console.warn(RUN_TEXTS.pollerRunning);
      return;
    }
    this.running = true;
    const generation = this.generation;
    for (const device of devices) void this.probeAndSchedule(device, onResult, generation);
  }

  stop(): void {
    this.running = false;
    this.generation++;
    for (const timer of this.timers.values()) clearTimeout(timer);
    this.timers.clear();
  }

  async probeNow(device: PolledDevice): Promise<DeviceProbeResult> {
    return probeDeviceStatus(device.ip, probePortsFor(device), 3);
  }

  private async probeAndSchedule(device: PolledDevice, onResult: ProbeListener, generation: number): Promise<void> {
    const result = await this.probeNow(device);
    if (generation !== this.generation) return;
    onResult(device.ip, result);
    if (generation !== this.generation) return;
    const old = this.timers.get(device.ip);
    if (old) clearTimeout(old);
    this.timers.set(
      device.ip,
      setTimeout(() => {
        this.timers.delete(device.ip);
        if (generation === this.generation) void this.probeAndSchedule(device, onResult, generation);
      }, NEXT_PROBE_MS[statusOfResult(result)]),
    );
  }
}

/** What restarts the polling: the devices' ids, ports and enabled flags. */
export function pollingSignature(devices: PolledDevice[]): string {
  return JSON.stringify(devices.map((d) => [d.id, probePortsFor(d), d.isEnabled ?? null]));
}

/**
 * The device page's polling, outside React: `update` restarts the poller
 * when the signature of the list changed and stops it for an empty list.
 * A changed status is written to the store and told to `onStatusChange`.
 */
export class DeviceStatusPolling {
  private readonly poller = new StatusPoller();
  private signature: string | null = null;
  private devices: PolledDevice[] = [];
  private statuses = new Map<string, string | undefined>();

  constructor(private onStatusChange: ProbeListener) {}

  setListener(listener: ProbeListener): void {
    this.onStatusChange = listener;
  }

  update(devices: Array<PolledDevice & { status?: DeviceStatus }>): void {
    const signature = devices.length === 0 ? null : pollingSignature(devices);
    for (const d of devices) if (!this.statuses.has(d.id)) this.statuses.set(d.id, d.status);
    if (signature === this.signature) return;
    this.poller.stop();
    this.signature = signature;
    this.devices = devices;
    this.statuses = new Map(devices.map((d) => [d.id, d.status]));
    if (signature !== null) this.poller.start(devices, (ip, result) => void this.onResult(ip, result));
  }

  stop(): void {
    this.poller.stop();
    this.signature = null;
  }

  private async onResult(ip: string, result: DeviceProbeResult): Promise<void> {
    const status = statusOfResult(result);
    for (const device of this.devices.filter((d) => d.ip === ip)) {
      if (this.statuses.get(device.id) === status) continue;
      console.info(`设备 ${ip} 状态变化: ${this.statuses.get(device.id) ?? "-"} → ${status}`);
      this.statuses.set(device.id, status);
      try {
        await updateDevice(device.id, { status });
      } catch (error) {
        // A refused write (no device.write) keeps the stored status; polling goes on.
        console.warn("更新设备状态失败:", errorText(error));
      }
      this.onStatusChange(ip, result);
    }
  }
}
