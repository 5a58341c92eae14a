// The topology's own file, topology.json: the saved node layout and the
// layers, each mirrored in browser storage. Both copies are written on every
// save and on reading the newer one wins.
import { isDesktopShell } from "../platform";
import { readFallback, readStoreKey, STORE_FILES, writeFallback, writeStoreKeys } from "../shared/store-files";
import type { Point } from "./graph";
import { type Layer, validLayers } from "./layers";

export interface LayoutSnapshot {
  positions: Record<string, Point>;
  /** Unix milliseconds of the save. */
  savedAt: number;
}

export interface LayerSet {
  layers: Layer[];
  /** Unix milliseconds of the last change; 0 when never saved. */
  updatedAt: number;
}

const FILE = STORE_FILES.topology;
const KEYS = FILE.fallbackKeys;

function validLayout(value: unknown): LayoutSnapshot | null {
  const v = value as Partial<LayoutSnapshot> | null;
  if (!v || typeof v !== "object" || !v.positions || typeof v.positions !== "object") return null;
  const positions: Record<string, Point> = {};
  for (const [id, p] of Object.entries(v.positions)) {
    if (p && Number.isFinite(p.x) && Number.isFinite(p.y)) positions[id] = { x: p.x, y: p.y };
  }
  return { positions, savedAt: Number.isFinite(v.savedAt) ? Number(v.savedAt) : 0 };
}

const stamp = (v: unknown) => (Number.isFinite(Number(v)) ? Number(v) : 0);

/** The browser copy, or null when missing or unreadable. */
function browser<T>(read: () => T | null): T | null {
  try {
    return read();
  } catch {
    return null;
  }
}

async function fileCopy<T>(read: () => Promise<T | null>, what: string): Promise<T | null> {
  if (!isDesktopShell()) return null;
  try {
    return await read();
  } catch (error) {
    console.warn(`读取${what}失败，使用浏览器存储中的副本:`, error);
    return null;
  }
}

const newer = <T extends object>(a: T | null, b: T | null, at: (v: T) => number) => (a && b ? (at(b) > at(a) ? b : a) : (a ?? b));

export async function loadLayout(): Promise<LayoutSnapshot | null> {
  const local = browser(() => validLayout(readFallback(KEYS.layoutSnapshot)));
  const stored = await fileCopy(async () => validLayout(await readStoreKey(FILE.path, "layoutSnapshot")), "拓扑布局");
  return newer(stored, local, (v) => v.savedAt);
}

/** Both copies; a failed file write is thrown after the browser copy is kept. */
async function writeBoth(values: Record<string, unknown>, what: string): Promise<void> {
  try {
    for (const [key, value] of Object.entries(values)) writeFallback(KEYS[key as keyof typeof KEYS], value);
  } catch (error) {
    console.warn(`无法写入浏览器存储中的${what}:`, error);
  }
  if (isDesktopShell()) await writeStoreKeys(FILE.path, values);
}

export async function saveLayout(positions: Record<string, Point>, now = Date.now()): Promise<LayoutSnapshot> {
  const snapshot: LayoutSnapshot = { positions, savedAt: now };
  await writeBoth({ layoutSnapshot: snapshot }, "拓扑布局");
  return snapshot;
}

export async function loadLayers(): Promise<LayerSet> {
  const local = browser(() => {
    const layers = readFallback(KEYS.layers);
    return layers === null ? null : { layers: validLayers(layers), updatedAt: stamp(readFallback(KEYS.layersUpdatedAt)) };
  });
  const stored = await fileCopy(async () => {
    const layers = await readStoreKey(FILE.path, "layers");
    return layers === null || layers === undefined ? null : { layers: validLayers(layers), updatedAt: stamp(await readStoreKey(FILE.path, "layersUpdatedAt")) };
  }, "拓扑图层");
  return newer(stored, local, (v) => v.updatedAt) ?? { layers: [], updatedAt: 0 };
}

export async function saveLayers(layers: Layer[], now = Date.now()): Promise<LayerSet> {
  await writeBoth({ layers, layersUpdatedAt: now }, "拓扑图层");
  return { layers, updatedAt: now };
}
