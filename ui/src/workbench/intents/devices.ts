// Which device a question is about: the page's selection, the address in
// the question, a name/vendor/model look-up, or a device the assistant
// named earlier ("这个设备"). When an intent needs a device and none is
// found, the first five devices are offered as clarification options.
import type { Device } from "../../inventory";
import { ipv4Of, needsDevice, type Intent } from "./rules";

export interface ConversationMessage {
  role: string;
  content: string;
  /** The device the answer's run worked on, when it locked one. */
  device?: { id: string; name?: string; ip?: string };
}

export interface SelectionContext {
  devices: Device[];
  selectedDevice?: Device | null;
  history?: ConversationMessage[];
}

export interface DeviceSelection {
  device: Device | null;
  options: string[];
}

export const UNKNOWN_IP = "未知IP";

/** "name (ip)", the form of candidate lists and clarification options. */
export const deviceOption = (d: Pick<Device, "name" | "ip">) => `${d.name} (${d.ip || UNKNOWN_IP})`;

const lower = (value: unknown) => (typeof value === "string" ? value.toLowerCase() : "");

/**
 * The device whose name the text names ("sw-1 的状态"): the longest name of
 * at least two characters that the text contains, so "sw-10" wins over "sw-1".
 */
export function deviceNamedIn(devices: Device[], text: string): Device | null {
  const low = text.toLowerCase();
  let best: Device | null = null;
  for (const d of devices) {
    const name = lower(d.name).trim();
    if (name.length >= 2 && low.includes(name) && (!best || name.length > lower(best.name).trim().length)) best = d;
  }
  return best;
}

/**
 * The first device whose ip equals the text, else name equals, else name,
 * vendor or model contains it; else a device the text names.
 */
export function lookUpDevice(devices: Device[], text: string): Device | null {
  const wanted = text.trim();
  if (wanted === "") return null;
  const low = wanted.toLowerCase();
  return (
    devices.find((d) => d.ip === wanted) ??
    devices.find((d) => lower(d.name) === low) ??
    devices.find((d) => lower(d.name).includes(low)) ??
    devices.find((d) => lower(d.vendor).includes(low)) ??
    devices.find((d) => lower(d.model).includes(low)) ??
    deviceNamedIn(devices, wanted)
  );
}

const REFERS_BACK = /该设备|这个设备|此设备|上面那个|刚才那个|它(?:的)?/;
const NAMED_DEVICE = /^[ \t]*[-*]?[ \t]*([^\s(（]+)[ \t]+[(（](\d{1,3}(?:\.\d{1,3}){3})[)）]/m;

function deviceFromHistory(devices: Device[], history: ConversationMessage[]): Device | null {
  for (let i = history.length - 1; i >= 0; i--) {
    const message = history[i];
    if (message?.role !== "assistant" || typeof message.content !== "string") continue;
    const named = NAMED_DEVICE.exec(message.content);
    const found = named ? (lookUpDevice(devices, named[1]) ?? lookUpDevice(devices, named[2])) : null;
    if (found) return found;
    // A diagnosis answer names no "name (address)" line: the device its run locked stands for it.
    const locked = message.device ? devices.find((d) => d.id === message.device!.id) : undefined;
    if (locked) return locked;
  }
  return null;
}

export function selectDevice(query: string, context: SelectionContext, intent: Intent): DeviceSelection {
  const devices = context.devices ?? [];
  const selected = context.selectedDevice ?? null;
  if (devices.length === 0) return { device: selected, options: [] };
  if (selected) return { device: selected, options: [] };
  const ip = ipv4Of(query);
  let device = (ip ? devices.find((d) => d.ip === ip) : undefined) ?? lookUpDevice(devices, query);
  if (!device && REFERS_BACK.test(query)) device = deviceFromHistory(devices, context.history ?? []);
  if (device) return { device, options: [] };
  return { device: null, options: needsDevice(intent) ? devices.slice(0, 5).map(deviceOption) : [] };
}
