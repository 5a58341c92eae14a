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


export interface StackPlace {
  /** The one backdrop of the stack lies under its top window. */
  backdrop: boolean;
  /** Wholly hidden by a window above it: the widget need not draw. */
  covered: boolean;
}

/**
 * Open windows lie on top of each other, the last one on top. A window is
 * covered when one above it is full screen, or when both are at the
 * centred size; a full-screen window under a centred one shows around it.
 */
export function stackPlaces(entries: Pick<TerminalSessionEntry, "id" | "viewState">[]): Map<string, StackPlace> {
  const places = new Map<string, StackPlace>();
  let above: ViewState | null = null;
  for (let i = entries.length - 1; i >= 0; i--) {
    const { id, viewState } = entries[i];
    if (viewState === "minimized") {
      places.set(id, { backdrop: false, covered: false });
      continue;
    }
    const covered = above === "fullscreen" || (above === "open" && viewState === "open");
    places.set(id, { backdrop: above === null, covered });
    if (above !== "fullscreen") above = viewState;
  }
  return places;
}
