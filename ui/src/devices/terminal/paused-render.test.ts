import { Terminal } from "@xterm/xterm";
import { describe, expect, it, vi } from "vitest";
import { holdSelectionDrawWhilePaused, type RenderServiceShape } from "./paused-render";

// jsdom has no media queries; the widget asks one for the pixel ratio.
window.matchMedia ??= ((query: string) =>
  ({ matches: false, media: query, addListener() {}, removeListener() {}, addEventListener() {}, removeEventListener() {} }) as unknown as MediaQueryList) as typeof window.matchMedia;

/** A widget opened in the test's document, with its DOM renderer's selection redraw watched. */
function openedWidget() {
  const el = document.createElement("div");
  document.body.appendChild(el);
  const term = new Terminal({ cols: 40, rows: 10 });
  term.open(el);
  const rs = (term as unknown as { _core: { _renderService: RenderServiceShape & { _renderer: { value: { handleSelectionChanged: () => void } } } } })._core._renderService;
  const draw = vi.spyOn(rs._renderer.value, "handleSelectionChanged");
  return { term, rs, draw };
}

describe("holdSelectionDrawWhilePaused", () => {
  it("finds the render service of the widget this page ships", () => {
    const { term } = openedWidget();
    expect(holdSelectionDrawWhilePaused(term)).toBe(true);
    term.dispose();
  });

  it("holds selection redraws while out of view and does the last one when back in view", () => {
    const { term, rs, draw } = openedWidget();
    holdSelectionDrawWhilePaused(term);
    rs._handleIntersectionChange({ isIntersecting: false });
    rs.handleSelectionChanged(undefined, undefined, false);
    rs.handleSelectionChanged([0, 1], [3, 1], false);
    expect(draw).not.toHaveBeenCalled();
    rs._handleIntersectionChange({ isIntersecting: true });
    expect(draw.mock.calls).toEqual([[[0, 1], [3, 1], false]]);
    // In view, every redraw goes through at once; nothing is owed afterwards.
    rs.handleSelectionChanged(undefined, undefined, false);
    expect(draw).toHaveBeenCalledTimes(2);
    rs._handleIntersectionChange({ isIntersecting: false });
    rs._handleIntersectionChange({ isIntersecting: true });
    expect(draw).toHaveBeenCalledTimes(2);
    term.dispose();
  });

  it("leaves a widget of another shape as it is", () => {
    expect(holdSelectionDrawWhilePaused({ _core: {} })).toBe(false);
    expect(holdSelectionDrawWhilePaused(null)).toBe(false);
  });
});
