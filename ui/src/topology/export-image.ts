// The drawing as a PNG picture or a one-page PDF document, in a file the
// user picks (a download in a browser): the export libraries load only here.
import { saveDialog, writeFile } from "../platform";

export type ExportKind = "png" | "pdf";

export function pngBytesOf(dataUrl: string): Uint8Array {
  const comma = dataUrl.indexOf(",");
  if (!dataUrl.startsWith("data:image/png;base64,") || comma < 0) throw new Error("not a PNG data URL");
  const binary = atob(dataUrl.slice(comma + 1));
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/** Parts of the page that are controls or the pane's grid, not drawing. */
const LEFT_OUT = ["react-flow__controls", "react-flow__minimap", "react-flow__background", "react-flow__edges", "topo-no-export"];

export type Box = { x: number; y: number; width: number; height: number };
export type Viewport = { x: number; y: number; zoom: number };

/** The smallest box holding every box (none: an empty box at the origin). */
export function unionOf(boxes: Box[]): Box {
  const real = boxes.filter((b) => b.width > 0 && b.height > 0);
  if (real.length === 0) return { x: 0, y: 0, width: 0, height: 0 };
  const left = Math.min(...real.map((b) => b.x));
  const top = Math.min(...real.map((b) => b.y));
  const right = Math.max(...real.map((b) => b.x + b.width));
  const bottom = Math.max(...real.map((b) => b.y + b.height));
  return { x: left, y: top, width: right - left, height: bottom - top };
}

/** A box on the screen, in the drawing's own units (the view undone). */
export function toFlow(rect: Box, origin: { x: number; y: number }, view: Viewport): Box {
  return { x: (rect.x - origin.x - view.x) / view.zoom, y: (rect.y - origin.y - view.y) / view.zoom, width: rect.width / view.zoom, height: rect.height / view.zoom };
}

/** Room around the drawing, and the largest picture a browser canvas takes safely. */
export const MARGIN = 24;
const MAX_PIXELS = 16_000_000;

/**
 * Where the whole drawing goes in the picture: its size at full scale with a
 * margin, room on the right for the legend, the shift that brings the
 * drawing's corner to the margin, and the scale that keeps the picture
 * within what a canvas holds.
 */
export function pictureOf(drawing: Box, legend: { width: number; height: number }) {
  const side = legend.width > 0 ? legend.width + MARGIN : 0;
  const width = Math.ceil(drawing.width + 2 * MARGIN + side);
  const height = Math.ceil(Math.max(drawing.height + 2 * MARGIN, legend.height + 2 * MARGIN));
  const scale = Math.min(1, Math.sqrt(MAX_PIXELS / Math.max(1, width * height)));
  return { width, height, shiftX: Math.round(MARGIN - drawing.x), shiftY: Math.round(MARGIN - drawing.y), scale };
}

/** One link as drawn: its path in the drawing's units and its stroke. */
type Stroke = { d: string; colour: string; width: number; dash: number[] };

/**
 * The links are painted by the export itself, under the rest: a renderer
 * of the page copies each link's SVG element at its default size and clips
 * whatever of the path lies outside it.
 */
function strokesOf(element: HTMLElement): { strokes: Stroke[]; boxes: Box[] } {
  const paths = [...element.querySelectorAll<SVGPathElement>(".react-flow__edges path.react-flow__edge-path")];
  const strokes = paths.map((path) => {
    const style = getComputedStyle(path);
    const dash = style.strokeDasharray && style.strokeDasharray !== "none" ? style.strokeDasharray.split(/[\s,]+/).map(parseFloat).filter(Number.isFinite) : [];
    return { d: path.getAttribute("d") ?? "", colour: style.stroke || "#94a3b8", width: parseFloat(style.strokeWidth) || 1, dash };
  });
  const boxes = paths.map((path) => {
    try {
      const box = path.getBBox();
      const pad = 4;
      return { x: box.x - pad, y: box.y - pad, width: box.width + 2 * pad, height: box.height + 2 * pad };
    } catch {
      return { x: 0, y: 0, width: 0, height: 0 };
    }
  });
  return { strokes, boxes };
}

/** The view of the flow inside `element` as its viewport element's transform says. */
function viewportOf(element: HTMLElement): Viewport {
  const viewport = element.querySelector<HTMLElement>(".react-flow__viewport");
  const m = viewport && /translate\(\s*([-\d.e]+)px,\s*([-\d.e]+)px\)\s*scale\(\s*([-\d.e]+)\s*\)/.exec(viewport.style.transform);
  return m ? { x: Number(m[1]), y: Number(m[2]), zoom: Number(m[3]) || 1 } : { x: 0, y: 0, zoom: 1 };
}

/** Every drawn thing (nodes with the layer frames, links, their labels) in the drawing's units. */
function drawingBox(element: HTMLElement, edgeBoxes: Box[]): Box {
  const pane = element.querySelector<HTMLElement>(".react-flow") ?? element;
  const at = pane.getBoundingClientRect();
  const view = viewportOf(element);
  const shown = [...element.querySelectorAll<HTMLElement>(".react-flow__node, .react-flow__edgelabel-renderer > *")].map((el) => {
    const r = el.getBoundingClientRect();
    return toFlow({ x: r.left, y: r.top, width: r.width, height: r.height }, { x: at.left, y: at.top }, view);
  });
  return unionOf([...shown, ...edgeBoxes]);
}

/** Every style rule the page holds now, as text. */
function pageRules(): string {
  return [...document.styleSheets]
    .map((sheet) => {
      try {
        return [...sheet.cssRules].map((rule) => rule.cssText).join("\n");
      } catch {
        return "";
      }
    })
    .join("\n");
}

async function render(element: HTMLElement): Promise<HTMLCanvasElement> {
  const { default: html2canvas } = await import("html2canvas-pro");
  const { strokes, boxes } = strokesOf(element);
  const legend = element.querySelector<HTMLElement>(".topo-legend");
  const picture = pictureOf(drawingBox(element, boxes), { width: legend?.offsetWidth ?? 0, height: legend?.offsetHeight ?? 0 });
  const { scale } = picture;
  const out = document.createElement("canvas");
  out.width = Math.ceil(picture.width * scale);
  out.height = Math.ceil(picture.height * scale);
  const pen = out.getContext("2d");
  if (!pen) throw new Error("canvas 2d");
  pen.fillStyle = "#ffffff";
  pen.fillRect(0, 0, out.width, out.height);
  pen.setTransform(scale, 0, 0, scale, picture.shiftX * scale, picture.shiftY * scale);
  for (const s of strokes) {
    if (!s.d) continue;
    pen.strokeStyle = s.colour;
    pen.lineWidth = s.width;
    pen.setLineDash(s.dash);
    pen.stroke(new Path2D(s.d));
  }
  pen.setTransform(1, 0, 0, 1, 0, 0);
  const top = await html2canvas(element, {
    backgroundColor: null,
    logging: false,
    scale,
    width: picture.width,
    height: picture.height,
    windowWidth: picture.width,
    windowHeight: picture.height,
    x: 0,
    y: 0,
    scrollX: 0,
    scrollY: 0,
    ignoreElements: (el) => LEFT_OUT.some((c) => el.classList?.contains(c)),
    onclone: (doc, copy) => {
      // The page's rules go into the copy as they are: a linked style sheet
      // would be fetched again by the copy and may come too late.
      const rules = doc.createElement("style");
      rules.textContent = pageRules();
      doc.head.appendChild(rules);
      // The copy is the whole drawing at full size, whatever the user's view, over the links already painted.
      Object.assign(copy.style, { position: "fixed", left: "0px", top: "0px", width: `${picture.width}px`, height: `${picture.height}px`, margin: "0", border: "none", borderRadius: "0", background: "transparent" });
      copy.querySelectorAll<HTMLElement>(".react-flow, .react-flow__renderer, .react-flow__pane").forEach((el) => (el.style.background = "transparent"));
      const viewport = copy.querySelector<HTMLElement>(".react-flow__viewport");
      if (viewport) viewport.style.transform = `translate(${picture.shiftX}px, ${picture.shiftY}px) scale(1)`;
    },
  });
  pen.drawImage(top, 0, 0);
  return out;
}

async function pdfBytesOf(canvas: HTMLCanvasElement, title: string): Promise<Uint8Array> {
  const { jsPDF } = await import("jspdf");
  const width = canvas.width;
  const height = canvas.height;
  const pdf = new jsPDF({ orientation: width >= height ? "landscape" : "portrait", unit: "px", format: [width, height], hotfixes: ["px_scaling"], compress: true });
  pdf.setProperties({ title });
  pdf.addImage(canvas.toDataURL("image/png"), "PNG", 0, 0, width, height);
  return new Uint8Array(pdf.output("arraybuffer"));
}

/**
 * Asks for the file, renders the whole drawing (every node, link, label and
 * layer frame, at full size whatever the view) and writes the file; answers
 * the written path, or null when the user cancelled.
 */
export async function exportDrawing(element: HTMLElement, kind: ExportKind, title: string): Promise<string | null> {
  const path = await saveDialog({
    title,
    defaultPath: `topology.${kind}`,
    filters: [kind === "png" ? { name: "PNG", extensions: ["png"] } : { name: "PDF", extensions: ["pdf"] }],
  });
  if (!path) return null;
  const canvas = await render(element);
  await writeFile(path, kind === "png" ? pngBytesOf(canvas.toDataURL("image/png")) : await pdfBytesOf(canvas, title));
  return path;
}
