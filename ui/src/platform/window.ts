// The application window: show, hide, focus, minimise and the close policy.
import { invoke } from "./invoke";

const windowArgs = (label?: string) => (label === undefined ? {} : { label });

export async function showWindow(label?: string): Promise<void> {
  await invoke("plugin:window|show", windowArgs(label));
}
export async function hideWindow(label?: string): Promise<void> {
  await invoke("plugin:window|hide", windowArgs(label));
}
export async function setFocus(label?: string): Promise<void> {
  await invoke("plugin:window|set_focus", windowArgs(label));
}
export async function minimizeWindow(label?: string): Promise<void> {
  await invoke("plugin:window|minimize", windowArgs(label));
}
export async function unminimizeWindow(label?: string): Promise<void> {
  await invoke("plugin:window|unminimize", windowArgs(label));
}
export const isMinimized = (label?: string) => invoke<boolean>("plugin:window|is_minimized", windowArgs(label));
export const isVisible = (label?: string) => invoke<boolean>("plugin:window|is_visible", windowArgs(label));
export const windowTitle = (label?: string) => invoke<string>("plugin:window|title", windowArgs(label));

/**
 * Asks the shell to hide the window instead of closing it (while scheduled
 * backups run) or to let the close end the process. The shell decides at the
 * close request itself, so nothing has to answer from the page in time.
 */
export async function setHideOnClose(enabled: boolean, label?: string): Promise<void> {
  await invoke("plugin:window|set_hide_on_close", { ...windowArgs(label), enabled });
}
