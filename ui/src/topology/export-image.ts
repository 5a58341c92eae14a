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

/** Parts of the page that are controls, not drawing. */
const LEFT_OUT = ["react-flow__controls", "react-flow__minimap", "topo-no-export"];

/**
 * Each edge is its own SVG element of the default size at the flow's
 * origin, its path drawn outside it (overflow: visible). A renderer that
 * clips to the element's box would cut the edges, so in the copy each one
 * gets the box of what it draws.
 */
function boxesOfEdges(element: HTMLElement): { x: number; y: number; width: number; height: number }[] {
  return [...element.querySelectorAll<SVGSVGElement>(".react-flow__edges svg")].map((svg) => {
    try {
      const box = svg.getBBox();
      const pad = 8;
      return { x: box.x - pad, y: box.y - pad, width: box.width + 2 * pad, height: box.height + 2 * pad };
    } catch {
      return { x: 0, y: 0, width: 0, height: 0 };
    }
  });
}

async function render(element: HTMLElement): Promise<HTMLCanvasElement> {
  const { default: html2canvas } = await import("html2canvas-pro");
  const boxes = boxesOfEdges(element);
  return html2canvas(element, {
    backgroundColor: "#ffffff",
    logging: false,
    scale: 1,
    ignoreElements: (el) => LEFT_OUT.some((c) => el.classList?.contains(c)),
    onclone: (_doc, copy) => {
      copy.querySelectorAll<SVGSVGElement>(".react-flow__edges svg").forEach((svg, i) => {
        const box = boxes[i];
        if (!box || box.width <= 0 || box.height <= 0) return;
        svg.setAttribute("viewBox", `${box.x} ${box.y} ${box.width} ${box.height}`);
        svg.setAttribute("width", String(box.width));
        svg.setAttribute("height", String(box.height));
        svg.style.left = `${box.x}px`;
        svg.style.top = `${box.y}px`;
      });
    },
  });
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
 * Asks for the file, lets `prepare` fit the drawing into view, renders it
 * and writes the file; answers the written path, or null when the user
 * cancelled. `prepare` answers the undo of what it changed.
 */
export async function exportDrawing(
  element: HTMLElement,
  kind: ExportKind,
  title: string,
  prepare: () => Promise<() => void> = async () => () => {},
): Promise<string | null> {
  const path = await saveDialog({
    title,
    defaultPath: `topology.${kind}`,
    filters: [kind === "png" ? { name: "PNG", extensions: ["png"] } : { name: "PDF", extensions: ["pdf"] }],
  });
  if (!path) return null;
  const undo = await prepare();
  let canvas: HTMLCanvasElement;
  try {
    canvas = await render(element);
  } finally {
    undo();
  }
  await writeFile(path, kind === "png" ? pngBytesOf(canvas.toDataURL("image/png")) : await pdfBytesOf(canvas, title));
  return path;
}
