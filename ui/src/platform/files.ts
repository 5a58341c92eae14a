// Files on the user's machine (bytes travel as Base64) and opening a path
// or URL with the system's default application.
import { definedArgs, invoke } from "./invoke";

export interface FileInfo {
  isFile: boolean;
  isDirectory: boolean;
  size: number;
  mtime: number;
}

export interface DirEntry {
  name: string;
  isFile: boolean;
  isDirectory: boolean;
}

export function bytesToBase64(bytes: Uint8Array): string {
  let binary = "";
  const step = 0x8000;
  for (let i = 0; i < bytes.length; i += step) {
    binary += String.fromCharCode(...bytes.subarray(i, i + step));
  }
  return btoa(binary);
}

export function base64ToBytes(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

export async function readFile(path: string): Promise<Uint8Array> {
  return base64ToBytes(await invoke<string>("plugin:fs|read_file", { path }));
}
export const readTextFile = (path: string) => invoke<string>("plugin:fs|read_text_file", { path });
export async function writeFile(path: string, data: Uint8Array): Promise<void> {
  await invoke("plugin:fs|write_file", { path, data: bytesToBase64(data) });
}
export async function writeTextFile(path: string, data: string): Promise<void> {
  await invoke("plugin:fs|write_text_file", { path, data });
}
export const exists = (path: string) => invoke<boolean>("plugin:fs|exists", { path });
export const stat = (path: string) => invoke<FileInfo>("plugin:fs|stat", { path });
export async function mkdir(path: string, options: { recursive?: boolean } = {}): Promise<void> {
  await invoke("plugin:fs|mkdir", definedArgs({ path, recursive: options.recursive }));
}
export async function remove(path: string): Promise<void> {
  await invoke("plugin:fs|remove", { path });
}
export const readDir = (path: string) => invoke<DirEntry[]>("plugin:fs|read_dir", { path });

/** Opens a path or URL with the system's default application. */
export async function shellOpen(path: string): Promise<void> {
  await invoke("plugin:shell|open", { path });
}
