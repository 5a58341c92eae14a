// Layers: named groups of devices (core, distribution, access...) drawn as
// labelled frames around their members. A device belongs to one layer at most.
import type { Point } from "./graph";

export interface Layer {
  id: string;
  name: string;
  deviceIds: string[];
}

export interface LayerFrame {
  id: string;
  name: string;
  x: number;
  y: number;
  width: number;
  height: number;
}

export function validLayers(value: unknown): Layer[] {
  if (!Array.isArray(value)) return [];
  const out: Layer[] = [];
  for (const v of value as Partial<Layer>[]) {
    if (!v || typeof v.id !== "string" || !v.id || typeof v.name !== "string") continue;
    const ids = Array.isArray(v.deviceIds) ? v.deviceIds.filter((d): d is string => typeof d === "string") : [];
    out.push({ id: v.id, name: v.name, deviceIds: [...new Set(ids)] });
  }
  return out;
}

/** Answers the new list, or an error key when the name is empty or taken. */
export function addLayer(layers: readonly Layer[], name: string, id: string): Layer[] | "layerNameEmpty" | "layerNameTaken" {
  const trimmed = name.trim();
  if (!trimmed) return "layerNameEmpty";
  if (layers.some((l) => l.name === trimmed)) return "layerNameTaken";
  return [...layers, { id, name: trimmed, deviceIds: [] }];
}

export function removeLayer(layers: readonly Layer[], id: string): Layer[] {
  return layers.filter((l) => l.id !== id);
}

/** Puts the device into the layer (out of any other), or into none with "". */
export function assignLayer(layers: readonly Layer[], deviceId: string, layerId: string): Layer[] {
  return layers.map((l) => {
    const others = l.deviceIds.filter((d) => d !== deviceId);
    return { ...l, deviceIds: l.id === layerId ? [...others, deviceId] : others };
  });
}

export function layerOf(layers: readonly Layer[], deviceId: string): Layer | undefined {
  return layers.find((l) => l.deviceIds.includes(deviceId));
}

/** The room a frame keeps above its members for its label. */
const LABEL_ROOM = 18;

/** Frames around each layer's members present on the drawing; empty layers get none. */
export function layerFrames(layers: readonly Layer[], positions: ReadonlyMap<string, Point>, node: { width: number; height: number }, pad = 24): LayerFrame[] {
  const frames: LayerFrame[] = [];
  for (const layer of layers) {
    const points = layer.deviceIds.map((id) => positions.get(id)).filter((p): p is Point => !!p);
    if (points.length === 0) continue;
    const left = Math.min(...points.map((p) => p.x)) - pad;
    const top = Math.min(...points.map((p) => p.y)) - pad - LABEL_ROOM;
    const right = Math.max(...points.map((p) => p.x)) + node.width + pad;
    const bottom = Math.max(...points.map((p) => p.y)) + node.height + pad;
    frames.push({ id: layer.id, name: layer.name, x: left, y: top, width: right - left, height: bottom - top });
  }
  return frames;
}

/**
 * Places the devices one band per layer, in the layers' order, and the
 * devices of no layer in a last band, each band a row centred on x = 0.
 * Bands lie a frame's height plus `gap` apart, so no two frames (drawn by
 * `layerFrames` with the same `pad`) overlap, whatever each layer holds.
 */
export function layeredPositions(
  layers: readonly Layer[],
  deviceIds: readonly string[],
  node: { width: number; height: number },
  pad = 24,
  gap = 40,
): Map<string, Point> {
  const present = new Set(deviceIds);
  const placed = new Set<string>();
  const bands: string[][] = [];
  for (const layer of layers) {
    const members = layer.deviceIds.filter((id) => present.has(id) && !placed.has(id));
    members.forEach((id) => placed.add(id));
    if (members.length > 0) bands.push(members);
  }
  const rest = deviceIds.filter((id) => !placed.has(id));
  if (rest.length > 0) bands.push(rest);
  const step = node.width + 2 * pad + gap;
  const pitch = node.height + 2 * pad + LABEL_ROOM + gap;
  const out = new Map<string, Point>();
  bands.forEach((band, row) => {
    const left = -((band.length - 1) * step) / 2;
    band.forEach((id, i) => out.set(id, { x: Math.round(left + i * step), y: row * pitch }));
  });
  return out;
}
