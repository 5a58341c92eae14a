// The page asks for a terminal; the manager at the application root opens it.
import type { Device } from "../inventory";

export const OPEN_TERMINAL_EVENT = "tessaline:open-remote-terminal";
export type TerminalProtocol = "ssh" | "telnet";

export function openRemoteTerminal(device: Device, protocol: TerminalProtocol): void {
  window.dispatchEvent(new CustomEvent(OPEN_TERMINAL_EVENT, { detail: { device, protocol } }));
}
