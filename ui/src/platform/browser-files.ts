// A browser tab on the bridge has no file dialogs of the shell's: there an
// open dialog is the browser's file picker and a save dialog a download. The
// pages keep their calls (openDialog then readFile, saveDialog then
// writeFile); the paths handed out here name files the page itself holds.
import type { DialogFilter, OpenDialogOptions, SaveDialogOptions } from "./dialog-options";
import { invoke } from "./invoke";

const PICKED = "browser-file:";
const DOWNLOAD = "browser-download:";

const picked = new Map<string, File>();
let serial = 0;

/** Texts of refusals (the page shows them as the call's error). */
export const BROWSER_FILE_TEXTS = {
  noFolders: "浏览器中无法选择文件夹，请在桌面应用中操作。",
  gone: "浏览器中选择的文件已不可用，请重新选择。",
  downloadOnly: "浏览器中只能下载此文件，无法读取。",
} as const;

export const isPickedPath = (path: string) => path.startsWith(PICKED);
export const isDownloadPath = (path: string) => path.startsWith(DOWNLOAD);
export const isBrowserPath = (path: string) => isPickedPath(path) || isDownloadPath(path);

/** The file name a browser path carries: "browser-file:3/devices.csv" gives "devices.csv". */
export function browserFileName(path: string): string {
  const rest = path.slice(path.indexOf(":") + 1);
  return rest.slice(rest.indexOf("/") + 1);
}

const baseName = (path: string) => path.split(/[\\/]/).pop() ?? "";

/** The picker's `accept` list: every named extension with its dot ("*" accepts anything). */
export function acceptOf(filters: DialogFilter[] = []): string {
  const extensions = filters.flatMap((f) => f.extensions);
  if (extensions.length === 0 || extensions.some((e) => e === "*" || e === "")) return "";
  return [...new Set(extensions.map((e) => `.${e.replace(/^\./, "")}`))].join(",");
}

/** Whether the shell answers dialogs itself, or leaves them to the page (a bridge without a test's answer). */
export async function dialogsInBrowser(): Promise<boolean> {
  // A shell that cannot say answers dialogs itself.
  return (await invoke<string>("get_dialog_kind").catch(() => "native")) === "browser";
}

function remember(file: File): string {
  const path = `${PICKED}${++serial}/${file.name}`;
  picked.set(path, file);
  return path;
}

/** The browser's file picker for an open dialog: paths of the chosen files, or null when cancelled. */
export function pickInBrowser(options: OpenDialogOptions): Promise<string | string[] | null> {
  if (options.directory) return Promise.reject(new Error(BROWSER_FILE_TEXTS.noFolders));
  return new Promise((resolve) => {
    const input = document.createElement("input");
    input.type = "file";
    input.multiple = options.multiple === true;
    const accept = acceptOf(options.filters);
    if (accept) input.accept = accept;
    input.style.display = "none";
    const done = (answer: string | string[] | null) => {
      input.remove();
      resolve(answer);
    };
    input.addEventListener("change", () => {
      const files = [...(input.files ?? [])].map(remember);
      if (files.length === 0) done(null);
      else done(options.multiple ? files : files[0]);
    });
    input.addEventListener("cancel", () => done(null));
    document.body.append(input);
    input.click();
  });
}

/** A save dialog in the browser: the path of a download named after the suggested file. */
export function downloadPath(options: SaveDialogOptions): string {
  const name = baseName(options.defaultPath ?? "").trim() || "download";
  return `${DOWNLOAD}${++serial}/${name}`;
}

function pickedFile(path: string): File {
  if (isDownloadPath(path)) throw new Error(BROWSER_FILE_TEXTS.downloadOnly);
  const file = picked.get(path);
  if (!file) throw new Error(BROWSER_FILE_TEXTS.gone);
  return file;
}

export async function readPicked(path: string): Promise<Uint8Array> {
  return new Uint8Array(await pickedFile(path).arrayBuffer());
}

export function statPicked(path: string): { isFile: boolean; isDirectory: boolean; size: number; mtime: number } {
  const file = pickedFile(path);
  return { isFile: true, isDirectory: false, size: file.size, mtime: file.lastModified };
}

export const pickedExists = (path: string) => picked.has(path);

/** Hands the bytes to the browser as a download named after the path. */
export function download(path: string, data: Uint8Array | string): void {
  const url = URL.createObjectURL(new Blob([data as BlobPart]));
  const link = document.createElement("a");
  link.href = url;
  link.download = browserFileName(path);
  link.style.display = "none";
  document.body.append(link);
  link.click();
  link.remove();
  // Kept a while: the download reads the bytes after the click returns.
  setTimeout(() => URL.revokeObjectURL(url), 30000);
}
