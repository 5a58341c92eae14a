// The shell's native dialogs: open, save and message. In a browser tab on
// the bridge the open and save dialogs are the browser's (browser-files.ts).
import { dialogsInBrowser, downloadPath, pickInBrowser } from "./browser-files";
import type { OpenDialogOptions, SaveDialogOptions } from "./dialog-options";
import { definedArgs, invoke } from "./invoke";

export type { DialogFilter, OpenDialogOptions, SaveDialogOptions } from "./dialog-options";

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
