// Files on the user's machine (bytes travel as Base64) and opening a path
// or URL with the system's default application. Paths from the browser's
// picker and download paths (browser-files.ts) are served in the page.
import {
  browserFileName,
  download,
  isBrowserPath,
  isDownloadPath,
  isPickedPath,
  pickedExists,
  readPicked,
  statPicked,
} from "./browser-files";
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
  if (isBrowserPath(path)) return readPicked(path);
  return base64ToBytes(await invoke<string>("plugin:fs|read_file", { path }));
}
export async function readTextFile(path: string): Promise<string> {
  if (isBrowserPath(path)) return new TextDecoder("utf-8").decode(await readPicked(path));
  return invoke<string>("plugin:fs|read_text_file", { path });
}
export async function writeFile(path: string, data: Uint8Array): Promise<void> {
  if (isDownloadPath(path)) return download(path, data);
  await invoke("plugin:fs|write_file", { path, data: bytesToBase64(data) });
}
export async function writeTextFile(path: string, data: string): Promise<void> {
  if (isDownloadPath(path)) return download(path, data);
  await invoke("plugin:fs|write_text_file", { path, data });
}
export async function exists(path: string): Promise<boolean> {
  if (isBrowserPath(path)) return pickedExists(path);
  return invoke<boolean>("plugin:fs|exists", { path });
}
export async function stat(path: string): Promise<FileInfo> {
  if (isBrowserPath(path)) return statPicked(path);
  return invoke<FileInfo>("plugin:fs|stat", { path });
}

// A core command that reads or writes a file by path cannot reach the
// page's own files: they cross through a file of the data folder.
async function transferPath(name: string): Promise<string> {
  const folder = (await invoke<string>("get_data_folder")).replace(/\/+$/, "");
  const safe = name.replace(/[^A-Za-z0-9._-]/g, "_").slice(-80);
  return `${folder}/.browser-transfer-${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 8)}-${safe}`;
}

/** Runs `read` (a core command reading the file at a path) on `path`; a picked file is copied into the data folder for the call. */
export async function readThroughCore<T>(path: string, read: (path: string) => Promise<T>): Promise<T> {
  if (!isPickedPath(path)) return read(path);
  const real = await transferPath(browserFileName(path));
  await invoke("plugin:fs|write_file", { path: real, data: bytesToBase64(await readPicked(path)) });
  try {
    return await read(real);
  } finally {
    await invoke("plugin:fs|remove", { path: real }).catch(() => undefined);
  }
}

/** Runs `write` (a core command writing the file at a path) for `path`; a download path is written in the data folder first and then downloaded. */
export async function writeThroughCore<T>(path: string, write: (path: string) => Promise<T>): Promise<T> {
  if (!isDownloadPath(path)) return write(path);
  const real = await transferPath(browserFileName(path));
  try {
    const result = await write(real);
    download(path, base64ToBytes(await invoke<string>("plugin:fs|read_file", { path: real })));
    return result;
  } finally {
    await invoke("plugin:fs|remove", { path: real }).catch(() => undefined);
  }
}

/** How a chosen path reads on a page: a browser path by its file name. */
export const shownPath = (path: string) => (isBrowserPath(path) ? browserFileName(path) : path);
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
