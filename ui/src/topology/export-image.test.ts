import { describe, expect, it } from "vitest";
import { MARGIN, pictureOf, toFlow, unionOf } from "./export-image";

describe("the exported picture holds the whole drawing", () => {
  it("unites every drawn box, ignoring empty ones", () => {
    const cases = [
      { boxes: [], want: { x: 0, y: 0, width: 0, height: 0 } },
      { boxes: [{ x: 10, y: 20, width: 30, height: 40 }], want: { x: 10, y: 20, width: 30, height: 40 } },
      {
        boxes: [
          { x: -50, y: 0, width: 132, height: 92 },
          { x: 2000, y: 1500, width: 132, height: 92 },
          { x: 5000, y: 5000, width: 0, height: 0 },
        ],
        want: { x: -50, y: 0, width: 2182, height: 1592 },
      },
    ];
    for (const { boxes, want } of cases) expect(unionOf(boxes)).toEqual(want);
  });

  it("undoes the view's pan and zoom", () => {
    // A node drawn at flow (100, 40), seen at zoom 0.5 with the view panned by (30, 10) in a pane at (200, 100).
    expect(toFlow({ x: 280, y: 130, width: 66, height: 46 }, { x: 200, y: 100 }, { x: 30, y: 10, zoom: 0.5 })).toEqual({ x: 100, y: 40, width: 132, height: 92 });
  });

  it("sizes the picture to the drawing at full scale, not to the view", () => {
    const drawing = { x: -40, y: -10, width: 2200, height: 1600 };
    const p = pictureOf(drawing, { width: 100, height: 150 });
    expect(p).toEqual({ width: 2200 + 2 * MARGIN + 100 + MARGIN, height: 1600 + 2 * MARGIN, shiftX: MARGIN + 40, shiftY: MARGIN + 10, scale: 1 });
    // A legend taller than a flat drawing still fits.
    expect(pictureOf({ x: 0, y: 0, width: 300, height: 20 }, { width: 100, height: 150 }).height).toBe(150 + 2 * MARGIN);
  });

  it("scales a huge drawing down to what a canvas holds", () => {
    const p = pictureOf({ x: 0, y: 0, width: 9000, height: 6000 }, { width: 0, height: 0 });
    expect(p.scale).toBeLessThan(1);
    expect(p.width * p.height * p.scale * p.scale).toBeLessThanOrEqual(16_000_000 + 1);
  });
});
