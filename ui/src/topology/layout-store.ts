// The saved node layout in topology.json, mirrored in browser storage: both
// copies are written on every save and the newer one wins on reading.
import { isDesktopShell } from "../platform";
import { readFallback, readStoreKey, STORE_FILES, writeFallback, writeStoreKeys } from "../shared/store-files";
import type { Point } from "./graph";

export interface LayoutSnapshot {
  positions: Record<string, Point>;
  /** Unix milliseconds of the save. */
  savedAt: number;
}

const FILE = STORE_FILES.topology;
const KEY = "layoutSnapshot";
const FALLBACK = FILE.fallbackKeys.layoutSnapshot;

function valid(value: unknown): LayoutSnapshot | null {
  const v = value as Partial<LayoutSnapshot> | null;
  if (!v || typeof v !== "object" || !v.positions || typeof v.positions !== "object") return null;
  const positions: Record<string, Point> = {};
  for (const [id, p] of Object.entries(v.positions)) {
    if (p && Number.isFinite(p.x) && Number.isFinite(p.y)) positions[id] = { x: p.x, y: p.y };
  }
  return { positions, savedAt: Number.isFinite(v.savedAt) ? Number(v.savedAt) : 0 };
}

function browserCopy(): LayoutSnapshot | null {
  try {
    return valid(readFallback(FALLBACK));
  } catch {
    return null;
  }
}

export async function loadLayout(): Promise<LayoutSnapshot | null> {
  const local = browserCopy();
  if (!isDesktopShell()) return local;
  let stored: LayoutSnapshot | null = null;
  try {
    stored = valid(await readStoreKey(FILE.path, KEY));
  } catch (error) {
    console.warn("读取拓扑布局失败，使用浏览器存储中的副本:", error);
  }
  if (stored && local) return local.savedAt > stored.savedAt ? local : stored;
  return stored ?? local;
}

/** Writes both copies; a failed file write is thrown after the browser copy is kept. */
export async function saveLayout(positions: Record<string, Point>, now = Date.now()): Promise<LayoutSnapshot> {
  const snapshot: LayoutSnapshot = { positions, savedAt: now };
  try {
    writeFallback(FALLBACK, snapshot);
  } catch (error) {
    console.warn("无法写入浏览器存储中的拓扑布局:", error);
  }
  if (isDesktopShell()) await writeStoreKeys(FILE.path, { [KEY]: snapshot });
  return snapshot;
}
