// Saving and copying configuration texts, and which devices support
// configuration management and backups.
import { hasCommandChannel, isNetworkDevice } from "../device-jobs/plan";
import type { Device } from "../inventory";
import { saveDialog, writeTextFile } from "../platform";

export const TEXT_FILTERS = [{ name: "Text Files", extensions: ["txt", "cfg", "conf"] }];

/** A network device with an SSH or Telnet connection, as the backups decide it. */
export function supportsConfigBackup(device: Device): boolean {
  return isNetworkDevice(device) && hasCommandChannel(device);
}

export function browserDownload(name: string, text: string): void {
  const url = URL.createObjectURL(new Blob([text], { type: "text/plain;charset=utf-8" }));
  try {
    const a = document.createElement("a");
    a.href = url;
    a.download = name;
    a.rel = "noopener";
    document.body.appendChild(a);
    a.click();
    a.remove();
  } finally {
    setTimeout(() => URL.revokeObjectURL(url), 1000);
  }
}

export type ExportOutcome = { kind: "saved"; path: string } | { kind: "downloaded" } | { kind: "cancelled" };

/** Save dialog and file write; when either fails, a browser download; rejects only when that fails too. */
export async function exportText(name: string, text: string): Promise<ExportOutcome> {
  try {
    const path = await saveDialog({ defaultPath: name, filters: TEXT_FILTERS });
    if (path === null) return { kind: "cancelled" };
    if (typeof path !== "string" || path === "") throw new Error("no path");
    await writeTextFile(path, text);
    return { kind: "saved", path };
  } catch (error) {
    console.warn("保存文件失败，改用浏览器下载:", error);
    browserDownload(name, text);
    return { kind: "downloaded" };
  }
}

export async function copyText(text: string): Promise<void> {
  if (!navigator.clipboard?.writeText) throw new Error("clipboard unavailable");
  await navigator.clipboard.writeText(text);
}

/** "YYYY-MM-DD" of the UTC date. */
export function utcDate(at: Date = new Date()): string {
  return at.toISOString().slice(0, 10);
}
