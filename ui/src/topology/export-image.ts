// The drawing as a PNG file the user picks: the export libraries load only here.
import { saveDialog, writeFile } from "../platform";

export function pngBytesOf(dataUrl: string): Uint8Array {
  const comma = dataUrl.indexOf(",");
  if (!dataUrl.startsWith("data:image/png;base64,") || comma < 0) throw new Error("not a PNG data URL");
  const binary = atob(dataUrl.slice(comma + 1));
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/** Answers the written path, or null when the user cancelled the dialog. */
export async function exportElementAsPng(element: HTMLElement, title: string, defaultName = "topology.png"): Promise<string | null> {
  const path = await saveDialog({ title, defaultPath: defaultName, filters: [{ name: "PNG", extensions: ["png"] }] });
  if (!path) return null;
  const { default: html2canvas } = await import("html2canvas-pro");
  const canvas = await html2canvas(element, { backgroundColor: "#ffffff", logging: false, scale: 1 });
  await writeFile(path, pngBytesOf(canvas.toDataURL("image/png")));
  return path;
}
