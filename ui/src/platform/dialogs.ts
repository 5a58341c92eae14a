// The shell's native dialogs: open, save and message. In a browser tab on
// the bridge the open and save dialogs are the browser's (browser-files.ts).
import { dialogsInBrowser, downloadPath, pickInBrowser } from "./browser-files";
import { definedArgs, invoke } from "./invoke";

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  directory?: boolean;
  multiple?: boolean;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface MessageDialogOptions {
  title?: string;
  kind?: "info" | "warning" | "error";
}

/** Answers the picked path, the list of paths (multiple), or null when cancelled. */
export async function openDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  if (await dialogsInBrowser()) return pickInBrowser(options);
  return invoke<string | string[] | null>("plugin:dialog|open", definedArgs({ ...options }));
}
/** Answers the chosen path, or null when cancelled; in a browser the path of a download. */
export async function saveDialog(options: SaveDialogOptions = {}): Promise<string | null> {
  if (await dialogsInBrowser()) return downloadPath(options);
  return invoke<string | null>("plugin:dialog|save", definedArgs({ ...options }));
}
export async function messageDialog(message: string, options: MessageDialogOptions = {}): Promise<void> {
  await invoke("plugin:dialog|message", definedArgs({ message, ...options }));
}
