// The shell's native dialogs: open, save and message.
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
export const openDialog = (options: OpenDialogOptions = {}) =>
  invoke<string | string[] | null>("plugin:dialog|open", definedArgs({ ...options }));
export const saveDialog = (options: SaveDialogOptions = {}) =>
  invoke<string | null>("plugin:dialog|save", definedArgs({ ...options }));
export async function messageDialog(message: string, options: MessageDialogOptions = {}): Promise<void> {
  await invoke("plugin:dialog|message", definedArgs({ message, ...options }));
}
