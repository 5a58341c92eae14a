import { Terminal } from "@xterm/xterm";
import { describe, expect, it, vi } from "vitest";
import { holdScrollSyncWhilePaused, holdSelectionDrawWhilePaused, type RenderServiceShape } from "./paused-render";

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

describe("holdScrollSyncWhilePaused", () => {
  /** The scroll bar, selection and text input syncs of an opened widget, watched. */
  function watched() {
    const { term, rs } = openedWidget();
    const core = (term as unknown as { _core: { _viewport: { setScrollDimensions?: unknown }; _selectionService: object; textarea: HTMLTextAreaElement } })._core;
    const scrollable = (core._viewport as unknown as { _scrollableElement: { setScrollDimensions: () => void } })._scrollableElement;
    const dims = vi.spyOn(scrollable, "setScrollDimensions");
    const frame = vi.spyOn(window, "requestAnimationFrame");
    return { term, rs, core, dims, frame };
  }
  const lines = (n: number) => Array.from({ length: n }, (_, i) => `line ${i}\r\n`).join("");
  const written = (term: Terminal, data: string) => new Promise<void>((r) => term.write(data, r));

  it("finds the parts of the widget this page ships", () => {
    const { term } = openedWidget();
    expect(holdScrollSyncWhilePaused(term)).toBe(true);
    term.dispose();
  });

  it("a covered widget's scrolling syncs nothing and asks for no frame; shown again it syncs once to where the output is", async () => {
    const { term, rs, core, dims, frame } = watched();
    holdScrollSyncWhilePaused(term);
    rs._handleIntersectionChange({ isIntersecting: false });
    dims.mockClear();
    frame.mockClear();
    await written(term, lines(50));
    expect(dims).not.toHaveBeenCalled();
    expect(frame).not.toHaveBeenCalled();
    const left = core.textarea.style.top;
    rs._handleIntersectionChange({ isIntersecting: true });
    expect(dims).toHaveBeenCalledTimes(1);
    // The hidden input follows the cursor, on the last row after the scroll.
    expect(core.textarea.style.top).not.toBe(left);
    // In view, scrolling syncs at once again, and nothing more is owed.
    await written(term, lines(5));
    expect(dims.mock.calls.length).toBeGreaterThan(1);
    const count = dims.mock.calls.length;
    rs._handleIntersectionChange({ isIntersecting: false });
    rs._handleIntersectionChange({ isIntersecting: true });
    expect(dims).toHaveBeenCalledTimes(count);
    term.dispose();
    frame.mockRestore();
  });

  it("leaves a widget of another shape as it is", () => {
    expect(holdScrollSyncWhilePaused({ _core: {} })).toBe(false);
    expect(holdScrollSyncWhilePaused(null)).toBe(false);
  });
});
