// The manager's list of open terminals, one per device and protocol.
import type { Device } from "../../inventory";
import type { TerminalProtocol } from "../terminal-events";

export type ViewState = "open" | "fullscreen" | "minimized";
export type SessionStatus = "connecting" | "connected" | "disconnected" | "error";

export interface TerminalSessionEntry {
  id: string;
  device: Device;
  protocol: TerminalProtocol;
  viewState: ViewState;
  status: SessionStatus;
  createdAt: string;
  lastActiveAt: string;
}

/** Opening an open terminal brings it back instead of making a second one. */
export function openEntry(entries: TerminalSessionEntry[], device: Device, protocol: TerminalProtocol, now = new Date().toISOString()): TerminalSessionEntry[] {
  const id = `${protocol}:${device.id}`;
  if (entries.some((e) => e.id === id)) return entries.map((e) => (e.id === id ? { ...e, device, viewState: "open", lastActiveAt: now } : e));
  return [...entries, { id, device, protocol, viewState: "open", status: "connecting", createdAt: now, lastActiveAt: now }];
}

